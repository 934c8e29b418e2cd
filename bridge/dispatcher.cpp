#include "bridge/dispatcher.h"

#include <atomic>
#include <exception>
#include <utility>

#include <fmt/format.h>

#include "host/app.h"
#include "host/window.h"
#include "support/log/log.h"

namespace fenmar::bridge {
namespace {

constexpr std::string_view kLogTarget = "fenmar_desktop_lib";
constexpr std::string_view kPluginPrefix = "plugin:";

// Settles a call once, from any thread: the answer goes back by the reply of the transport the
// call came on, on the main loop. An answer given on the main loop while the command's handler
// runs goes out as soon as the handler has returned (and let go of its channels, which send
// their end first), without waiting for another turn of the loop.
class BridgeResponder final : public host::Responder {
 public:
  BridgeResponder(std::weak_ptr<host::App> app, std::shared_ptr<Reply> reply, std::string command)
      : app_(std::move(app)), reply_(std::move(reply)), command_(std::move(command)) {}

  ~BridgeResponder() override {
    if (!settled_.exchange(true)) {
      auto reply = reply_;
      std::string message = fmt::format("command {} ended without an answer", command_);
      post([reply, message = std::move(message)]() mutable { reply->error(std::move(message)); });
    }
  }

  void resolve(host::CommandValue value) override {
    if (settled_.exchange(true)) return;
    post([reply = reply_, value = std::move(value)]() mutable { reply->ok(std::move(value)); });
  }

  void reject(std::string message) override {
    if (settled_.exchange(true)) return;
    post([reply = reply_, message = std::move(message)]() mutable { reply->error(std::move(message)); });
  }

  // Called on the main loop around the command's handler.
  void handler_starts() { in_handler_ = true; }
  void handler_returned() {
    in_handler_ = false;
    if (auto answer = std::exchange(held_, nullptr)) answer();
  }

 private:
  void post(std::function<void()> task) {
    auto app = app_.lock();
    if (app && !app->on_main_thread()) return app->post(std::move(task));
    if (in_handler_) {
      held_ = std::move(task);
      return;
    }
    task();
  }

  std::weak_ptr<host::App> app_;
  std::shared_ptr<Reply> reply_;
  std::string command_;
  std::atomic<bool> settled_{false};
  // Main loop only.
  bool in_handler_ = false;
  std::function<void()> held_;
};

// "plugin:<facility>|<command>[|ignored...]".
std::pair<std::string_view, std::string_view> split_command(std::string_view cmd) {
  std::string_view rest = cmd.substr(kPluginPrefix.size());
  auto bar = rest.find('|');
  if (bar == std::string_view::npos) return {rest, {}};
  std::string_view command = rest.substr(bar + 1);
  return {rest.substr(0, bar), command.substr(0, command.find('|'))};
}

// The answer to a POST with a wrong invoke key: no CORS headers, so the page cannot read
// anything of it, not even that it came.
host::SchemeResponse unreadable_response() {
  host::SchemeResponse answer;
  answer.status = 403;
  answer.mime_type = "text/plain";
  return answer;
}

}  // namespace

Dispatcher::Dispatcher(std::weak_ptr<host::App> app, InvokeKey key, config::GrantTables grants,
                       config::LocalOrigin local, std::vector<host::Facility> own)
    : app_(std::move(app)),
      key_(std::move(key)),
      grants_(std::move(grants)),
      local_(std::move(local)),
      own_(std::move(own)) {}

void Dispatcher::on_scheme_request(const std::shared_ptr<host::Window>& window, host::SchemeRequest request,
                                   host::SchemeResponder respond) {
  if (request.method == "OPTIONS") return respond(options_response());
  if (request.method != "POST") return respond(error_response("only POST and OPTIONS are allowed", 405));
  auto headers = read_post_headers(request.headers);
  if (!headers) return respond(error_response(headers.error().message, 400));
  if (!key_.matches(headers->invoke_key)) {
    log::warn(kLogTarget, "dropped a page call with a wrong invoke key");
    return respond(unreadable_response());
  }
  auto call = read_post_call(request, *headers);
  if (!call) return respond(error_response(call.error().message, 400));
  std::string origin(headers->origin);
  dispatch(window, std::move(*call), origin, std::make_shared<PostReply>(std::move(respond)));
}

void Dispatcher::on_message(const std::shared_ptr<host::Window>& window, std::string_view message) {
  if (!window) return;
  on_message(window, message, window->url());
}

void Dispatcher::on_message(const std::shared_ptr<host::Window>& window, std::string_view message,
                            std::string_view source) {
  if (!window) return;
  auto envelope = read_native_envelope(message);
  if (!envelope) return window->eval(console_error_script(envelope.error().message));
  if (!key_.matches(envelope->invoke_key)) {
    log::warn(kLogTarget, "dropped a page message with a wrong invoke key");
    return;
  }
  auto ids = read_native_ids(*envelope);
  if (!ids) return window->eval(console_error_script(ids.error().message));
  auto call = read_native_call(*envelope);
  if (!call) {
    // The call can be answered, so its refusal is its rejection: a page must not wait forever.
    NativeReply(window, window->label(), window->page_generation(), ids->callback, ids->error, true, channels_)
        .error(call.error().message);
    return;
  }
  bool fetch = call->cmd == config::kChannelFetchCommand;
  auto reply = std::make_shared<NativeReply>(window, window->label(), window->page_generation(), call->callback,
                                             call->error, fetch, channels_);
  dispatch(window, std::move(*call), source, std::move(reply));
}

void Dispatcher::dispatch(const std::shared_ptr<host::Window>& window, PageCall call, std::string_view origin_url,
                          std::shared_ptr<Reply> reply) {
  auto app = app_.lock();
  if (!app || !window) return;
  // A call that reached the host already (its POST failed only on the way back) is not run
  // again; it gets the first arrival's answer.
  reply = recent_.arrive(window, call, std::move(reply));
  if (!reply) return;
  auto responder = std::make_shared<BridgeResponder>(app_, std::move(reply), call.cmd);
  const std::string& label = window->label();
  auto origin = config::classify_origin(origin_url, local_);
  auto access = config::check_access(grants_, {call.cmd, label, label, origin});
  if (!access) return responder->reject(access.error().message);
  if (call.cmd == config::kChannelFetchCommand) return fetch_channel(window, call, responder);

  auto [facility_name, command] = split_command(call.cmd);
  const host::Facility* facility = nullptr;
  for (const auto& own : own_)
    if (own.name == facility_name) facility = &own;
  if (!facility) facility = app->facility(facility_name);
  const host::CommandHandler* handler = nullptr;
  if (facility)
    if (auto found = facility->commands.find(command); found != facility->commands.end()) handler = &found->second;
  // The grant tables name only registered commands, so this is reached only by a grant
  // without a handler.
  if (!handler) return responder->reject(fmt::format("Command {} not found", call.cmd));

  host::Invocation invocation;
  invocation.app = app;
  invocation.window = window;
  invocation.webview_label = label;
  invocation.command = std::string(command);
  invocation.args = std::move(call.payload);
  invocation.raw = std::move(call.raw);
  invocation.headers = std::move(call.headers);
  invocation.responder = responder;
  // Channels reach the page that made the call, as its answer does.
  invocation.channel = [weak = std::weak_ptr<host::Window>(window), label, page = window->page_generation(),
                        queue = channels_](const nlohmann::json& value) -> Result<std::shared_ptr<host::Channel>> {
    auto id = parse_channel_argument(value);
    if (!id) return std::unexpected(id.error());
    return std::make_shared<PageChannel>(*id, weak, label, page, queue);
  };
  responder->handler_starts();
  try {
    (*handler)(std::move(invocation));
  } catch (const std::exception& error) {
    // Facilities answer with values; an exception is a defect, but it must not take the host down.
    responder->reject(error.what());
  }
  responder->handler_returned();
}

void Dispatcher::fetch_channel(const std::shared_ptr<host::Window>& window, const PageCall& call,
                               const std::shared_ptr<host::Responder>& responder) {
  auto header = call.headers.find("fenmar-channel-id");
  if (header == call.headers.end()) return responder->reject("missing channel id header");
  auto id = parse_callback_id(header->second);
  auto taken = id ? channels_->take(window->label(), window->page_generation(), *id) : std::nullopt;
  if (!taken) return responder->reject("data not found");
  // The page hears of the next piece before it gets this one.
  if (taken->next_fetch) window->eval(std::move(*taken->next_fetch));
  responder->resolve(std::move(taken->value));
}

}  // namespace fenmar::bridge
