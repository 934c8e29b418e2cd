#pragma once
// What a window does when the process behind its web view has ended under it (a crash, a kill,
// the system's out-of-memory killer, the engine's own memory limit): the page is gone and the
// web view shows nothing until something loads a page again. The backend hears of it from its
// web engine and asks this decision what to do: show the page again, or, when the process has
// ended too often lately, leave the web view as it is so that a page that takes its process
// down every time does not start one process after another for as long as the program runs.
//
// Platform-neutral: the backend maps its engine's notice to a call of web_process_ended() and
// carries out the answer (a reload, or a new web view with the same set-up where the engine
// closed the old one), writing the answer's log text. One object per window, used on the main
// thread only.
#include <chrono>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <variant>

namespace fenmar::host {

class WebProcessRecovery {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  // At most this many recoveries in any period of kPeriod.
  static constexpr size_t kMaxRecoveries = 3;
  static constexpr std::chrono::seconds kPeriod{60};

  // Show `url` again (in the web view the window has, or in a new one where the engine closed
  // it). `log_text` says why, for an info record.
  struct Reload {
    std::string url;
    std::string log_text;
    bool operator==(const Reload&) const = default;
  };
  // Do nothing more: the web view stays as it is. `log_text` says why, for a warning.
  struct GiveUp {
    std::string log_text;
    bool operator==(const GiveUp&) const = default;
  };
  using Decision = std::variant<Reload, GiveUp>;

  // `label` is the window's, `start_url` the address its definition opens it on. The clock is
  // the steady clock unless a test gives its own.
  WebProcessRecovery(std::string label, std::string start_url, Clock clock = &std::chrono::steady_clock::now);

  // The web view's process has ended. `reason` says how, in the engine's terms ("crashed",
  // "exceeded its memory limit"), for the log; `current_url` is the address the web view
  // showed (empty when it showed none yet). `main` comes back on the page it was on, so that
  // the user stays where they were (on its start address if it was on none); any other window
  // on its start address (on the page it was on if it has none; GiveUp without either). Every Reload
  // counts as a recovery; once kMaxRecoveries of them fall within kPeriod, each further death
  // in that period is answered with GiveUp.
  Decision web_process_ended(std::string_view reason, std::string_view current_url);

 private:
  std::string label_;
  std::string start_url_;
  Clock clock_;
  std::deque<std::chrono::steady_clock::time_point> recoveries_;  // the latest, oldest first
};

}  // namespace fenmar::host
