#pragma once
// How an answer gets back to the page: as the response of the POST that carried the call, or
// as a script that runs the call's callback (native message channel).
#include <cstdint>
#include <memory>
#include <string>

#include "bridge/channels.h"
#include "host/facility.h"
#include "host/ipc.h"

namespace fenmar::bridge {

// Headers on every answer of the ipc scheme, so that a page on any origin may read it and its
// outcome header.
host::HeaderList cors_headers();

// The responses of the POST path.
host::SchemeResponse ok_response(const host::CommandValue& value);
host::SchemeResponse error_response(std::string_view message, int status = 200);
host::SchemeResponse options_response();

class Reply {
 public:
  virtual ~Reply() = default;
  virtual void ok(host::CommandValue value) = 0;
  virtual void error(std::string message) = 0;
};

class PostReply final : public Reply {
 public:
  explicit PostReply(host::SchemeResponder respond) : respond_(std::move(respond)) {}
  void ok(host::CommandValue value) override;
  void error(std::string message) override;

 private:
  host::SchemeResponder respond_;
};

// Native calls are answered by script. Errors and scalar results go straight to runCallback;
// objects, arrays and bytes travel as a one-message channel of the success callback, so that a
// large result is fetched rather than written into a script. The channel-fetch command itself
// is always answered inline: fetching its answer again would never end. The answer goes only
// to the page that made the call (the window's page generation when it came): a page lost with
// its web process gets none, and neither does the page that took its place.
class NativeReply final : public Reply {
 public:
  NativeReply(std::weak_ptr<host::Window> window, std::string webview, uint64_t page, uint32_t callback,
              uint32_t error, bool inline_result, std::shared_ptr<ChannelQueue> queue);
  void ok(host::CommandValue value) override;
  void error(std::string message) override;

 private:
  std::weak_ptr<host::Window> window_;
  std::string webview_;
  uint64_t page_;
  uint32_t callback_;
  uint32_t error_;
  bool inline_result_;
  std::shared_ptr<ChannelQueue> queue_;
};

// The script that reports an unreadable native message in the page console.
std::string console_error_script(std::string_view message);

}  // namespace fenmar::bridge
