#pragma once
// The calls a web view has sent lately, so that none runs twice. The transport sends a call a
// second time, over the native channel, when its POST failed; when that POST had reached the
// host after all, the second arrival must not run the command again (a second event, a second
// installer). It gets the first arrival's answer instead: at once when that is known, or
// together with it.
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "bridge/message.h"
#include "bridge/replies.h"

namespace fenmar::host {
class Window;
}

namespace fenmar::bridge {

class RecentCalls {
 public:
  // Calls remembered per web view, and the largest answer kept for a late second arrival.
  static constexpr size_t kPerWebView = 64;
  static constexpr size_t kLargestKeptAnswer = 64 * 1024;

  RecentCalls();

  // A call that arrives for the first time is remembered and given back its reply, wrapped so
  // that its answer also reaches any later arrival. A call seen before (same callback ids and
  // command string, same web view) gives nullptr: it must not run, and `reply` gets the first
  // arrival's answer. A web view's calls are forgotten when its window is destroyed.
  std::shared_ptr<Reply> arrive(const std::shared_ptr<host::Window>& window, const PageCall& call,
                                std::shared_ptr<Reply> reply);

  // How many calls of a web view are remembered.
  size_t size(std::string_view webview) const;

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

}  // namespace fenmar::bridge
