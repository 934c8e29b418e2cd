#pragma once
// Channels: streams of messages from a command to a page callback. Small messages are written
// straight into a page script; large ones wait here until the page fetches them with the
// channel-fetch command. A channel has at most one fetch outstanding, so every fetch takes
// exactly the message its script was written for, whatever order the page's requests arrive in.
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "host/facility.h"
#include "host/window.h"
#include "support/core/error.h"

namespace fenmar::bridge {

// Binary messages shorter than 1,024 bytes and JSON messages of at most 8,191 bytes of text go
// into the script; longer ones are fetched.
inline constexpr size_t kMaxInlineBinary = 1023;
inline constexpr size_t kMaxInlineJson = 8191;

inline constexpr std::string_view kChannelPrefix = "__CHANNEL__:";

// The channel id in a channel argument ("__CHANNEL__:<decimal id>"), or "invalid channel
// string" / "invalid channel ID".
Result<uint32_t> parse_channel_argument(const nlohmann::json& value);

// Queues are kept per web view, page generation (host::Window::page_generation) and channel: a
// page that took the place of one lost with its web process never fetches what was meant for
// the lost one.
class ChannelQueue {
 public:
  // Queues a large message with the script that fetches it. Returns that script when it is to
  // run now (no earlier fetch of the channel outstanding), else std::nullopt: the fetch of the
  // message before it will start this one's.
  std::optional<std::string> push(std::string_view webview, uint64_t page, uint32_t channel, host::CommandValue value,
                                  std::string fetch_script);

  struct Taken {
    host::CommandValue value;
    std::optional<std::string> next_fetch;  // the fetch script of the next queued message
  };
  // The oldest queued message of the channel, for the channel-fetch command of the page
  // `page`. What lost pages of the web view left is forgotten.
  std::optional<Taken> take(std::string_view webview, uint64_t page, uint32_t channel);

  // Forgets what a web view that is gone never fetched.
  void drop_webview(std::string_view webview);
  size_t size() const;

 private:
  struct Entry {
    host::CommandValue value;
    std::string fetch_script;
  };
  mutable std::mutex mutex_;
  struct Key {
    std::string webview;
    uint64_t page;
    uint32_t channel;
    auto operator<=>(const Key&) const = default;
  };
  std::map<Key, std::deque<Entry>> queues_;
};

// How one message reaches the page callback `channel`: with its index as {message, index}, or
// bare (index std::nullopt: a native call's own result). Returns the script to run now, if any.
std::optional<std::string> deliver(ChannelQueue& queue, std::string_view webview, uint64_t page, uint32_t channel,
                                   std::optional<uint32_t> index, host::CommandValue value);

// A JavaScript expression for a message value: JSON as it is, bytes as an ArrayBuffer.
std::string value_expression(const host::CommandValue& value);

// A channel of one page (the window's page generation `page`). Messages are numbered from 0;
// when the last holder lets go, the page gets the end record {end: true, index} with the next
// number. Once the window has lost that page with its web process, send() reaches nothing and
// says so.
class PageChannel final : public host::Channel {
 public:
  PageChannel(uint32_t id, std::weak_ptr<host::Window> window, std::string webview, uint64_t page,
              std::shared_ptr<ChannelQueue> queue);
  ~PageChannel() override;
  PageChannel(const PageChannel&) = delete;
  PageChannel& operator=(const PageChannel&) = delete;

  uint32_t id() const override { return id_; }
  bool send(host::CommandValue message) override;

 private:
  const uint32_t id_;
  const std::weak_ptr<host::Window> window_;
  const std::string webview_;
  const uint64_t page_;
  const std::shared_ptr<ChannelQueue> queue_;
  std::mutex mutex_;  // keeps numbering and script order the same across threads
  uint32_t next_index_ = 0;
};

}  // namespace fenmar::bridge
