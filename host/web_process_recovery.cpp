/*
 * Answers each death of a window's web process from a queue of recent recovery times. Expired
 * times leave the front, the rest are counted against the limit, and only then is an address
 * chosen. A time is added only with a Reload, so refused deaths do not prolong the refusal.
 */
#include "host/web_process_recovery.h"

#include <utility>

#include <fmt/format.h>

namespace fenmar::host {

WebProcessRecovery::WebProcessRecovery(std::string label, std::string start_url, Clock clock)
    : label_(std::move(label)), start_url_(std::move(start_url)), clock_(std::move(clock)) {}

WebProcessRecovery::Decision WebProcessRecovery::web_process_ended(std::string_view reason,
                                                                   std::string_view current_url) {
  // Read once, so pruning and recording use the same instant. After recoveries at 0, 10 and 20 s,
  // a death at 59 s is refused; at 60 s the first has expired and a reload is possible.
  const auto now = clock_();
  while (!recoveries_.empty() && now - recoveries_.front() >= kPeriod) recoveries_.pop_front();
  if (recoveries_.size() >= kMaxRecoveries) {
    return GiveUp{fmt::format(
        "the web process of window {} ended ({}); not showing its page again: it was shown again {} times in the "
        "last {} seconds",
        label_, reason, recoveries_.size(), kPeriod.count())};
  }
  // `main` comes back where the user was; another window on its start address. Either falls
  // back on the other address where it has none.
  std::string url = label_ == "main" ? std::string(current_url) : start_url_;
  if (url.empty()) url = label_ == "main" ? start_url_ : std::string(current_url);
  if (url.empty())
    return GiveUp{fmt::format("the web process of window {} ended ({}); it had no page to show again", label_, reason)};
  // Recorded before the text is formatted, so its count includes this recovery.
  recoveries_.push_back(now);
  std::string text = fmt::format("the web process of window {} ended ({}); showing {} again ({} of {} in {} seconds)",
                                 label_, reason, url, recoveries_.size(), kMaxRecoveries, kPeriod.count());
  return Reload{std::move(url), std::move(text)};
}

}  // namespace fenmar::host
