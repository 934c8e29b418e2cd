/*
 * Carries a command's result or error back to the page by one of two routes. PostReply wraps it in
 * a scheme response and hands that to its responder; NativeReply has the window evaluate a script,
 * or passes larger kinds of value through the channel queue. The POST responses share one builder,
 * which adds the cross-origin headers and, when there is an outcome, the header naming it.
 */
#include "bridge/replies.h"

#include <fmt/format.h>

#include "bridge/message.h"
#include "host/core/page_script.h"
#include "host/window.h"

namespace fenmar::bridge {
namespace {

host::SchemeResponse response(int status, std::string mime_type, std::string_view outcome,
                              std::vector<uint8_t> body) {
  host::SchemeResponse answer;
  answer.status = status;
  answer.mime_type = std::move(mime_type);
  answer.headers = cors_headers();
  if (!outcome.empty()) answer.headers.emplace_back(std::string(kResponseHeader), std::string(outcome));
  answer.body = std::move(body);
  return answer;
}

std::vector<uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

}  // namespace

host::HeaderList cors_headers() {
  return {
      {"Access-Control-Allow-Origin", "*"},
      {"Access-Control-Expose-Headers", std::string(kResponseHeader)},
  };
}

host::SchemeResponse ok_response(const host::CommandValue& value) {
  if (const auto* json = std::get_if<host::PageJson>(&value))
    return response(200, "application/json", "ok", bytes_of(host::core::script_json(*json)));
  return response(200, "application/octet-stream", "ok", std::get<std::vector<uint8_t>>(value));
}

// The status is 200 unless the caller gives another, so the page tells failure from success by the
// outcome header.
host::SchemeResponse error_response(std::string_view message, int status) {
  return response(status, "text/plain", "error", bytes_of(message));
}

host::SchemeResponse options_response() {
  // The empty outcome leaves the outcome header out: no command has run.
  auto answer = response(200, "text/plain", "", {});
  answer.headers.emplace_back("Access-Control-Allow-Methods", "POST, OPTIONS");
  answer.headers.emplace_back("Access-Control-Allow-Headers", "*");
  return answer;
}

void PostReply::ok(host::CommandValue value) { respond_(ok_response(value)); }

void PostReply::error(std::string message) { respond_(error_response(message)); }

NativeReply::NativeReply(std::weak_ptr<host::Window> window, std::string webview, uint64_t page, uint32_t callback,
                         uint32_t error, bool inline_result, std::shared_ptr<ChannelQueue> queue)
    : window_(std::move(window)),
      webview_(std::move(webview)),
      page_(page),
      callback_(callback),
      error_(error),
      inline_result_(inline_result),
      queue_(std::move(queue)) {}

void NativeReply::ok(host::CommandValue value) {
  auto window = window_.lock();
  if (!window) return;
  const auto* json = std::get_if<host::PageJson>(&value);
  // No JSON means bytes, which count as structured. A string is a scalar whatever its length and
  // goes inline.
  bool structured = !json || json->is_object() || json->is_array();
  if (inline_result_ || !structured) {
    window->eval_in_page(page_, host::core::run_callback_script(callback_, value_expression(value)));
    return;
  }
  // Checked before deliver, so that an answer for a page that is gone is not handed to the queue.
  if (window->page_generation() != page_) return;
  // `value` is moved away here, so `json` must not be used after this. Nothing is evaluated when
  // deliver returns no script.
  if (auto script = deliver(*queue_, webview_, page_, callback_, std::nullopt, std::move(value)))
    window->eval_in_page(page_, std::move(*script));
}

void NativeReply::error(std::string message) {
  // Errors skip the queue whatever inline_result_ says.
  if (auto window = window_.lock())
    window->eval_in_page(page_, host::core::run_callback_script(error_, host::core::script_json(message)));
}

std::string console_error_script(std::string_view message) {
  return fmt::format("console.error({});", host::core::script_json(std::string(message)));
}

}  // namespace fenmar::bridge
