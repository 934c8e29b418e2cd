#pragma once
// The host side of the page bridge: every page message, from either transport, is checked for
// the invoke key, classified by origin, decided by the grant tables and handed to the facility
// that owns the command. Answers go back by callback id, on the main loop.
#include <memory>
#include <string>
#include <vector>

#include "bridge/grants.h"
#include "bridge/channels.h"
#include "bridge/invoke_key.h"
#include "bridge/message.h"
#include "bridge/recent_calls.h"
#include "bridge/replies.h"
#include "host/facility.h"
#include "host/ipc.h"

namespace fenmar::host {
class App;
class Window;
}  // namespace fenmar::host

namespace fenmar::bridge {

class Dispatcher {
 public:
  // `own` are facilities of the bridge itself, found before the application's.
  Dispatcher(std::weak_ptr<host::App> app, InvokeKey key, config::GrantTables grants, config::LocalOrigin local,
             std::vector<host::Facility> own = {});

  // POST and OPTIONS on the ipc scheme.
  void on_scheme_request(const std::shared_ptr<host::Window>& window, host::SchemeRequest request,
                         host::SchemeResponder respond);
  // A text message on the native message channel, sent by the document at `source`: the
  // grant check classifies that address, not the one the window shows by the time the message
  // is read. Without a source the window's current address stands in.
  void on_message(const std::shared_ptr<host::Window>& window, std::string_view message);
  void on_message(const std::shared_ptr<host::Window>& window, std::string_view message, std::string_view source);

  const std::shared_ptr<ChannelQueue>& channels() const { return channels_; }
  const RecentCalls& recent_calls() const { return recent_; }

 private:
  void dispatch(const std::shared_ptr<host::Window>& window, PageCall call, std::string_view origin_url,
                std::shared_ptr<Reply> reply);
  void fetch_channel(const std::shared_ptr<host::Window>& window, const PageCall& call,
                     const std::shared_ptr<host::Responder>& responder);

  std::weak_ptr<host::App> app_;
  InvokeKey key_;
  const config::GrantTables grants_;
  const config::LocalOrigin local_;
  const std::vector<host::Facility> own_;
  std::shared_ptr<ChannelQueue> channels_ = std::make_shared<ChannelQueue>();
  RecentCalls recent_;
};

}  // namespace fenmar::bridge
