/*
 * Turns messages into page scripts: deliver() writes a small one straight into a callback script
 * and leaves a larger one in the ChannelQueue together with the script that fetches it. The fetch
 * script runs at once only if nothing else waits in that queue; otherwise take() returns it when
 * the message before it is fetched. PageChannel numbers the messages and runs the scripts in its
 * window while the window still has the channel's page.
 */
#include "bridge/channels.h"

#include <charconv>

#include <fmt/format.h>

#include "bridge/grants.h"
#include "host/core/page_script.h"
#include "bridge/message.h"

namespace fenmar::bridge {
namespace {

using host::CommandValue;
using host::core::kBridgeObject;

// The text of a JSON message, or std::nullopt for bytes.
const host::PageJson* as_json(const CommandValue& value) { return std::get_if<host::PageJson>(&value); }

// A JSON value must come with its text, since std::get throws for anything but bytes. Both limits
// are inclusive: 1,023 bytes go inline, 1,024 are queued.
bool fits_inline(const CommandValue& value, const std::string* json_text) {
  if (json_text) return json_text->size() <= kMaxInlineJson;
  return std::get<std::vector<uint8_t>>(value).size() <= kMaxInlineBinary;
}

// With index 2 the expression [1] becomes { message: [1], index: 2 }; without an index the
// callback gets [1] itself.
std::string callback_script(uint32_t channel, std::optional<uint32_t> index, std::string_view expression) {
  if (!index) return host::core::run_callback_script(channel, expression);
  return host::core::run_callback_script(channel, fmt::format("{{ message: {}, index: {} }}", expression, *index));
}

// The inner script's expression is the name of the function's parameter, so the callback receives
// what the fetch brought. The index is written in now, so a message keeps its number however late
// it is fetched.
std::string fetch_script(uint32_t channel, std::optional<uint32_t> index) {
  return fmt::format(
      "{0}.invoke('{1}', {{}}, {{ headers: {{ '{2}': '{3}' }} }}).then(function (message) {{ {4}; }}, "
      "function (error) {{ console.error('[fenmar] fetching a channel message failed:', error); }});",
      kBridgeObject, config::kChannelFetchCommand, kChannelIdHeader, channel,
      callback_script(channel, index, "message"));
}

}  // namespace

Result<uint32_t> parse_channel_argument(const nlohmann::json& value) {
  if (!value.is_string()) return fail("invalid channel string");
  const auto& text = value.get_ref<const std::string&>();
  if (!std::string_view(text).starts_with(kChannelPrefix)) return fail("invalid channel string");
  std::string_view digits = std::string_view(text).substr(kChannelPrefix.size());
  uint32_t id = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), id);
  // The whole rest must be a decimal number that fits 32 bits: "__CHANNEL__:42" gives 42, while an
  // empty rest, "4x", "-1" and "4294967296" are refused.
  if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) return fail("invalid channel ID");
  return id;
}

std::string value_expression(const CommandValue& value) {
  if (const auto* json = as_json(value)) return host::core::script_json(*json);
  const auto& bytes = std::get<std::vector<uint8_t>>(value);
  // The bytes 1, 2 and 255 become new Uint8Array([1,2,255]).buffer.
  return fmt::format("new Uint8Array([{}]).buffer", fmt::join(bytes, ","));
}

std::optional<std::string> ChannelQueue::push(std::string_view webview, uint64_t page, uint32_t channel,
                                              CommandValue value, std::string fetch_script) {
  std::lock_guard lock(mutex_);
  auto& queue = queues_[Key{std::string(webview), page, channel}];
  queue.push_back(Entry{std::move(value), fetch_script});
  // A message stays queued until it is taken, so a size above 1 means that an earlier fetch is
  // still due and will lead to this one.
  if (queue.size() == 1) return fetch_script;
  return std::nullopt;
}

std::optional<ChannelQueue::Taken> ChannelQueue::take(std::string_view webview, uint64_t page, uint32_t channel) {
  std::lock_guard lock(mutex_);
  // Only lower page numbers go: a take for page 3 drops what pages 1 and 2 of this web view left.
  std::erase_if(queues_, [&](const auto& entry) { return entry.first.webview == webview && entry.first.page < page; });
  auto it = queues_.find(Key{std::string(webview), page, channel});
  if (it == queues_.end() || it->second.empty()) return std::nullopt;
  // The value is moved out before pop_front() destroys its entry.
  Taken taken{std::move(it->second.front().value), std::nullopt};
  it->second.pop_front();
  if (it->second.empty())
    queues_.erase(it);
  else
    taken.next_fetch = it->second.front().fetch_script;
  return taken;
}

void ChannelQueue::drop_webview(std::string_view webview) {
  std::lock_guard lock(mutex_);
  std::erase_if(queues_, [webview](const auto& entry) { return entry.first.webview == webview; });
}

size_t ChannelQueue::size() const {
  std::lock_guard lock(mutex_);
  size_t total = 0;
  for (const auto& [key, queue] : queues_) total += queue.size();
  return total;
}

std::optional<std::string> deliver(ChannelQueue& queue, std::string_view webview, uint64_t page, uint32_t channel,
                                   std::optional<uint32_t> index, CommandValue value) {
  // The size that counts is that of the text as it would stand in the script, so the text is made
  // first. If it is too long, the original value is queued instead.
  std::optional<std::string> json_text;
  if (const auto* json = as_json(value)) json_text = host::core::script_json(*json);
  if (fits_inline(value, json_text ? &*json_text : nullptr))
    return callback_script(channel, index, json_text ? *json_text : value_expression(value));
  return queue.push(webview, page, channel, std::move(value), fetch_script(channel, index));
}

PageChannel::PageChannel(uint32_t id, std::weak_ptr<host::Window> window, std::string webview, uint64_t page,
                         std::shared_ptr<ChannelQueue> queue)
    : id_(id), window_(std::move(window)), webview_(std::move(webview)), page_(page), queue_(std::move(queue)) {}

PageChannel::~PageChannel() {
  std::lock_guard lock(mutex_);
  // After messages 0 to 2 the end record carries index 3. It bypasses the queue, so it can arrive
  // before large messages that still wait to be fetched; the index tells the page how many belong
  // before it.
  if (auto window = window_.lock())
    window->eval_in_page(page_,
                         host::core::run_callback_script(id_, fmt::format("{{ end: true, index: {} }}", next_index_)));
}

bool PageChannel::send(CommandValue message) {
  std::lock_guard lock(mutex_);
  auto window = window_.lock();
  // Checked before numbering, so a refused message uses up no index.
  if (!window || window->page_generation() != page_) return false;
  auto script = deliver(*queue_, webview_, page_, id_, next_index_++, std::move(message));
  if (script) window->eval_in_page(page_, std::move(*script));
  // True also covers a message that was only queued; it does not mean that the page has received
  // it.
  return true;
}

}  // namespace fenmar::bridge
