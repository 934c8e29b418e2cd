/*
 * Checks how values travel from the host to a callback in the page. An argument string names the
 * callback's id, and deliver turns a value into a script that either carries it inline or, from a
 * certain size on, fetches it from a ChannelQueue. The queue allows one outstanding fetch per
 * channel, so taking a value also hands back the fetch for the one waiting behind it, which must
 * then be run to keep the channel moving. PageChannel builds on this: it numbers its messages,
 * runs the scripts in a window and sends an end message when destroyed.
 */
#include "bridge/channels.h"

#include <gtest/gtest.h>

#include "host/testing/memory_window.h"

namespace fenmar::bridge {
namespace {

using host::CommandValue;
using json = nlohmann::ordered_json;

// Stops right before the channel's id, so a test can append the id and the closing text it
// expects.
constexpr std::string_view kFetchPrefix =
    "window.__FENMAR_BRIDGE__.invoke('plugin:__fenmar_channel__|fetch', {}, { headers: { 'Fenmar-Channel-Id': '";

// A JSON string whose text (quotes included) has exactly `size` bytes.
json json_of_size(size_t size) { return json(std::string(size - 2, 'a')); }

TEST(ChannelArgument, Parsing) {
  struct Case {
    json value;
    const char* error;  // nullptr: valid
    uint32_t id = 0;
  };
  // The two errors separate a missing prefix, which includes values that are not strings, from a
  // bad number after it. The digits must fill the rest of the string, without sign or space, and
  // fit 32 bits: 4294967295 is the last valid id.
  const Case cases[] = {
      {"__CHANNEL__:0", nullptr, 0},
      {"__CHANNEL__:4294967295", nullptr, 4294967295u},
      {"__CHANNEL__:4294967296", "invalid channel ID"},
      {"__CHANNEL__:", "invalid channel ID"},
      {"__CHANNEL__:-1", "invalid channel ID"},
      {"__CHANNEL__:12x", "invalid channel ID"},
      {"__CHANNEL__: 1", "invalid channel ID"},
      {"__CHANNEL__1", "invalid channel string"},
      {"__channel__:1", "invalid channel string"},
      {"", "invalid channel string"},
      {5, "invalid channel string"},
      {json::object({{"id", 1}}), "invalid channel string"},
      {nullptr, "invalid channel string"},
  };
  for (const auto& c : cases) {
    auto id = parse_channel_argument(c.value);
    if (c.error) {
      ASSERT_FALSE(id) << c.value;
      EXPECT_EQ(id.error().message, c.error) << c.value;
    } else {
      ASSERT_TRUE(id) << c.value;
      EXPECT_EQ(*id, c.id);
    }
  }
}

TEST(ChannelDelivery, ThresholdsBetweenInlineAndFetched) {
  struct Case {
    CommandValue value;
    bool queued;
  };
  // Bytes are fetched from 1024 on, JSON from 8192 bytes of serialised text, quotes included. Each
  // limit is tested with the last inline size and the first queued one.
  const Case cases[] = {
      {std::vector<uint8_t>(1023, 7), false},
      {std::vector<uint8_t>(1024, 7), true},
      {std::vector<uint8_t>{}, false},
      {json_of_size(8191), false},
      {json_of_size(8192), true},
      {json::array(), false},
  };
  for (const auto& c : cases) {
    ChannelQueue queue;
    auto script = deliver(queue, "main", 0, 9, 3, c.value);
    ASSERT_TRUE(script);
    EXPECT_EQ(queue.size(), c.queued ? 1u : 0u);
    if (c.queued) {
      EXPECT_TRUE(script->starts_with(std::string(kFetchPrefix) + "9' } })")) << *script;
      EXPECT_NE(script->find("runCallback(9, { message: message, index: 3 })"), std::string::npos) << *script;
      // The label, the number and the channel id given to deliver together form the key under
      // which the value is found again.
      auto taken = queue.take("main", 0, 9);
      ASSERT_TRUE(taken);
      EXPECT_EQ(taken->value, c.value);
    } else {
      EXPECT_EQ(*script, "window.__FENMAR_BRIDGE__.runCallback(9, { message: " + value_expression(c.value) +
                             ", index: 3 })");
    }
  }
}

TEST(ChannelDelivery, ValueExpressions) {
  EXPECT_EQ(value_expression(CommandValue(std::vector<uint8_t>{0, 1, 255})), "new Uint8Array([0,1,255]).buffer");
  EXPECT_EQ(value_expression(CommandValue(std::vector<uint8_t>{})), "new Uint8Array([]).buffer");
  EXPECT_EQ(value_expression(CommandValue(json{{"a", "</script>\u2028"}})), "{\"a\":\"</script>\u2028\"}");
  // Text that is not UTF-8 still makes a script.
  EXPECT_EQ(value_expression(CommandValue(json(std::string("\xff")))), "\"\xEF\xBF\xBD\"");
}

// Without an index the callback gets the value itself, not a { message, index } record, and this
// holds for the inline and the fetched form alike.
TEST(ChannelDelivery, BareValuesForACallsOwnResult) {
  ChannelQueue queue;
  auto small = deliver(queue, "main", 0, 4, std::nullopt, json{{"ok", true}});
  ASSERT_TRUE(small);
  EXPECT_EQ(*small, "window.__FENMAR_BRIDGE__.runCallback(4, {\"ok\":true})");
  auto large = deliver(queue, "main", 0, 4, std::nullopt, std::vector<uint8_t>(5000, 1));
  ASSERT_TRUE(large);
  EXPECT_NE(large->find("runCallback(4, message)"), std::string::npos) << *large;
}

TEST(ChannelQueue, OneFetchOutstandingPerChannel) {
  ChannelQueue queue;
  // A fetch script comes back only if its channel has none outstanding. Channels are told apart by
  // label as well as id, so "c" and "d" do not wait for "a".
  auto first = queue.push("main", 0, 1, json("a"), "fetch-a");
  auto second = queue.push("main", 0, 1, json("b"), "fetch-b");
  auto other = queue.push("main", 0, 2, json("c"), "fetch-c");
  auto elsewhere = queue.push("second", 0, 1, json("d"), "fetch-d");
  EXPECT_EQ(first, "fetch-a");
  EXPECT_FALSE(second);  // starts when "a" has been fetched
  EXPECT_EQ(other, "fetch-c");
  EXPECT_EQ(elsewhere, "fetch-d");

  auto a = queue.take("main", 0, 1);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->value, CommandValue(json("a")));
  EXPECT_EQ(a->next_fetch, "fetch-b");
  auto b = queue.take("main", 0, 1);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->value, CommandValue(json("b")));
  EXPECT_FALSE(b->next_fetch);
  EXPECT_FALSE(queue.take("main", 0, 1));
  // After the queue ran dry, the next message's fetch goes out at once again.
  EXPECT_EQ(queue.push("main", 0, 1, json("e"), "fetch-e"), "fetch-e");

  // This discards "c" and "e", which were still waiting for "main", and leaves "d" of the other
  // webview. Taking "d" then empties the queue.
  queue.drop_webview("main");
  EXPECT_FALSE(queue.take("main", 0, 2));
  EXPECT_TRUE(queue.take("second", 0, 1));
  EXPECT_EQ(queue.size(), 0u);
}

TEST(PageChannel, NumbersMessagesAndEndsWhenReleased) {
  auto screen = std::make_shared<host::testing::MemoryScreen>();
  auto window = std::make_shared<host::testing::MemoryWindow>("main", screen);
  auto queue = std::make_shared<ChannelQueue>();
  {
    // The inner block ends the channel's life before the scripts are read, because its destruction
    // is what sends the end message.
    PageChannel channel(77, window, "main", 0, queue);
    EXPECT_EQ(channel.id(), 77u);
    EXPECT_TRUE(channel.send(json(1)));
    EXPECT_TRUE(channel.send(std::vector<uint8_t>(2000, 0)));
    EXPECT_TRUE(channel.send(std::vector<uint8_t>(3000, 0)));  // waits for the fetch before it
    EXPECT_TRUE(channel.send(json("x")));
  }
  auto scripts = window->scripts();
  // Five messages, counting the end, make four scripts: the one with index 2 stays in the queue
  // behind index 1. Index 3 is small and goes out inline ahead of it, so the order of the scripts
  // is not the order of the messages, and the index is what tells the page the right one.
  ASSERT_EQ(scripts.size(), 4u);
  EXPECT_EQ(scripts[0], "window.__FENMAR_BRIDGE__.runCallback(77, { message: 1, index: 0 })");
  EXPECT_TRUE(scripts[1].starts_with(kFetchPrefix)) << scripts[1];
  EXPECT_NE(scripts[1].find("index: 1 }"), std::string::npos);
  EXPECT_EQ(scripts[2], "window.__FENMAR_BRIDGE__.runCallback(77, { message: \"x\", index: 3 })");
  EXPECT_EQ(scripts[3], "window.__FENMAR_BRIDGE__.runCallback(77, { end: true, index: 4 })");
  auto first = queue->take("main", 0, 77);
  ASSERT_TRUE(first);
  EXPECT_EQ(std::get<std::vector<uint8_t>>(first->value).size(), 2000u);
  // Taking the 2000 bytes releases the fetch that was held back for index 2.
  ASSERT_TRUE(first->next_fetch);
  EXPECT_NE(first->next_fetch->find("index: 2 }"), std::string::npos);
}

TEST(PageChannel, ReportsAPageThatIsGone) {
  auto queue = std::make_shared<ChannelQueue>();
  std::weak_ptr<host::Window> gone;
  {
    auto window = std::make_shared<host::testing::MemoryWindow>("main", std::make_shared<host::testing::MemoryScreen>());
    gone = window;
  }
  // The window has already been destroyed, so the weak pointer is empty; send reports this by
  // returning false.
  PageChannel channel(1, gone, "main", 0, queue);
  EXPECT_FALSE(channel.send(json(1)));
  EXPECT_EQ(queue->size(), 0u);
}

}  // namespace
}  // namespace fenmar::bridge
