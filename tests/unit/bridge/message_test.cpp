/*
 * Checks how a page's invoke message becomes a call, on both ways it can arrive. A native message
 * is one JSON text: the envelope is read first and yields the invoke key, then the call is read
 * from the envelope. A POST request has its required headers read first, then the call is put
 * together from the address, headers and body. In both cases the second step takes the result of
 * the first, and a failure carries a fixed message that the tests compare word for word.
 */
#include "bridge/message.h"

#include <gtest/gtest.h>

namespace fenmar::bridge {
namespace {

using nlohmann::json;

std::string native(const json& record) { return record.dump(); }

// A complete record that reads without error; the tests change one part of it at a time. A braced
// list of pairs that start with a string becomes a JSON object, so payload and headers are objects
// here, not arrays.
json good_record() {
  return {{"cmd", "plugin:event|listen"},
          {"callback", 11},
          {"error", 12},
          {"payload", {{"event", "x"}}},
          {"options", {{"headers", {{"Fenmar-Channel-Id", "7"}}}, {"customProtocolIpcBlocked", true}}},
          {"__FENMAR_INVOKE_KEY__", "k"}};
}

TEST(NativeMessage, ReadsTheEnvelopeAndTheCall) {
  auto envelope = read_native_envelope(native(good_record()));
  ASSERT_TRUE(envelope);
  EXPECT_EQ(envelope->invoke_key, "k");
  auto call = read_native_call(*envelope);
  ASSERT_TRUE(call);
  EXPECT_EQ(call->cmd, "plugin:event|listen");
  EXPECT_EQ(call->callback, 11u);
  EXPECT_EQ(call->error, 12u);
  EXPECT_EQ(call->payload, json({{"event", "x"}}));
  EXPECT_FALSE(call->raw);
  // Header names come out in lower case, values unchanged. The other option beside the headers
  // adds nothing to the map.
  EXPECT_EQ(call->headers, (std::map<std::string, std::string>{{"fenmar-channel-id", "7"}}));
}

TEST(NativeMessage, PayloadForms) {
  // A discarded value is the mark for "no payload field", because null would be a payload of its
  // own.
  auto read = [](json payload) {
    auto record = good_record();
    if (payload.is_discarded())
      record.erase("payload");
    else
      record["payload"] = payload;
    auto envelope = read_native_envelope(native(record));
    return read_native_call(*envelope);
  };
  auto absent = read(json(json::value_t::discarded));
  ASSERT_TRUE(absent);
  // A missing payload reads as an empty object, not as null.
  EXPECT_EQ(absent->payload, json::object());
  // An array in a native record stands for binary data, so its numbers land in raw.
  auto bytes = read(json::array({0, 1, 255}));
  ASSERT_TRUE(bytes);
  EXPECT_EQ(bytes->raw, (std::vector<uint8_t>{0, 1, 255}));
  auto empty = read(json::array());
  ASSERT_TRUE(empty);
  // An empty array is still binary: raw is present with no bytes, unlike the absent raw of an
  // object payload.
  EXPECT_EQ(empty->raw, std::vector<uint8_t>{});
  auto scalar = read(5);
  ASSERT_TRUE(scalar);
  EXPECT_EQ(scalar->payload, json(5));
  // 256 and -1 lie just outside the byte range; a string or a fraction is refused as well.
  for (const json& bad : {json::array({256}), json::array({-1}), json::array({"a"}), json::array({1.5})}) {
    auto result = read(bad);
    ASSERT_FALSE(result) << bad;
    EXPECT_EQ(result.error().message, "invalid IPC message: a binary payload must hold byte values (0 to 255)");
  }
}

TEST(NativeMessage, UnreadableEnvelopes) {
  struct Case {
    std::string text;
    const char* error;
  };
  // The 300 bare arrays report the nesting and not the missing object, so depth is judged before
  // the kind of the top value. A key that is not a string counts as missing. The last text has 258
  // levels: the object and 257 arrays.
  const Case cases[] = {
      {"", "invalid IPC message: not valid JSON"},
      {"{", "invalid IPC message: not valid JSON"},
      {"[]", "invalid IPC message: expected a JSON object"},
      {"\"text\"", "invalid IPC message: expected a JSON object"},
      {"{\"cmd\":\"x\"}", "invalid IPC message: missing field `__FENMAR_INVOKE_KEY__`"},
      {"{\"__FENMAR_INVOKE_KEY__\":5}", "invalid IPC message: missing field `__FENMAR_INVOKE_KEY__`"},
      {std::string(300, '[') + std::string(300, ']'), "invalid IPC message: nested deeper than 256 levels"},
      {"{\"a\":" + std::string(257, '[') + std::string(257, ']') + "}",
       "invalid IPC message: nested deeper than 256 levels"},
  };
  for (const auto& c : cases) {
    auto result = read_native_envelope(c.text);
    ASSERT_FALSE(result) << c.text;
    EXPECT_EQ(result.error().message, c.error) << c.text;
  }
  // Brackets inside strings are no nesting.
  EXPECT_TRUE(read_native_envelope("{\"x\":\"" + std::string(1000, '[') + "\",\"__FENMAR_INVOKE_KEY__\":\"k\"}"));
  // 256 levels, the record's own included, are read.
  EXPECT_TRUE(read_native_envelope("{\"__FENMAR_INVOKE_KEY__\":\"k\",\"a\":" + std::string(255, '[') +
                                   std::string(255, ']') + "}"));
}

// Each case spoils one field of a good record. The envelope must still read, because these fields
// are not looked at until the call is read.
TEST(NativeMessage, UnreadableCalls) {
  struct Case {
    const char* field;
    json value;  // discarded: remove the field
    const char* error;
  };
  // 4294967296 is 2^32, one more than 32 bits hold. Numbers are not converted: "12" and 1.5 are
  // refused. The header error names the header as it was written, `A`, not in lower case.
  const Case cases[] = {
      {"cmd", json(json::value_t::discarded), "invalid IPC message: missing field `cmd`"},
      {"cmd", 5, "invalid IPC message: field `cmd` must be a string"},
      {"callback", json(json::value_t::discarded), "invalid IPC message: missing field `callback`"},
      {"callback", -1, "invalid IPC message: field `callback` must be an unsigned 32-bit number"},
      {"callback", 4294967296, "invalid IPC message: field `callback` must be an unsigned 32-bit number"},
      {"error", "12", "invalid IPC message: field `error` must be an unsigned 32-bit number"},
      {"error", 1.5, "invalid IPC message: field `error` must be an unsigned 32-bit number"},
      {"options", "x", "invalid IPC message: field `options` must be an object"},
      {"options", {{"headers", 5}}, "invalid IPC message: field `options.headers` must be an object"},
      {"options", {{"headers", {{"A", 1}}}}, "invalid IPC message: header `A` must be a string"},
  };
  for (const auto& c : cases) {
    auto record = good_record();
    if (c.value.is_discarded())
      record.erase(c.field);
    else
      record[c.field] = c.value;
    auto envelope = read_native_envelope(native(record));
    ASSERT_TRUE(envelope);
    auto result = read_native_call(*envelope);
    ASSERT_FALSE(result) << c.field << " = " << c.value;
    EXPECT_EQ(result.error().message, c.error);
  }
  auto record = good_record();
  // 2^32 - 1 is the largest id and is accepted. Options of null count as no options, which leaves
  // the headers empty.
  record["callback"] = 4294967295u;
  record["options"] = nullptr;
  auto call = read_native_call(*read_native_envelope(native(record)));
  ASSERT_TRUE(call);
  EXPECT_EQ(call->callback, 4294967295u);
  EXPECT_TRUE(call->headers.empty());
}

// The names are in mixed case on purpose, as their lookup must ignore case. The order matters too:
// BadCallbackIds overwrites the entry at index 1.
host::HeaderList post_headers() {
  return {{"Content-Type", "application/json"},
          {"fenmar-callback", "1"},
          {"FENMAR-ERROR", "2"},
          {"Fenmar-Invoke-Key", "key"},
          {"Origin", "https://app.fenmar.example"}};
}

TEST(PostMessage, MissingHeadersAreNamedInOrder) {
  struct Case {
    const char* drop;
    const char* error;
  };
  const Case cases[] = {
      {"fenmar-callback", "missing Fenmar-Callback header"},
      {"FENMAR-ERROR", "missing Fenmar-Error header"},
      {"Fenmar-Invoke-Key", "missing Fenmar-Invoke-Key header"},
      {"Origin", "missing Origin header"},
  };
  for (const auto& c : cases) {
    auto headers = post_headers();
    // Compares the exact spelling used in post_headers(), so each name in the table must match it
    // letter for letter.
    std::erase_if(headers, [&](const auto& header) { return header.first == c.drop; });
    auto result = read_post_headers(headers);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, c.error);
  }
  const auto complete = post_headers();
  auto all = read_post_headers(complete);
  ASSERT_TRUE(all);
  EXPECT_EQ(all->callback, "1");
  EXPECT_EQ(all->error, "2");
  EXPECT_EQ(all->invoke_key, "key");
  EXPECT_EQ(all->origin, "https://app.fenmar.example");
  // With nothing there, the first header in the order is the one named.
  EXPECT_EQ(read_post_headers({}).error().message, "missing Fenmar-Callback header");
}

TEST(PostMessage, ReadsTheCall) {
  // In the address, %3A stands for ":" and %7C for "|", so the command is plugin:event|listen.
  host::SchemeRequest request{"POST", "ipc://localhost/plugin%3Aevent%7Clisten", post_headers(), {}};
  std::string body = R"({"event":"a"})";
  request.body.assign(body.begin(), body.end());
  auto headers = read_post_headers(request.headers);
  auto call = read_post_call(request, *headers);
  ASSERT_TRUE(call);
  EXPECT_EQ(call->cmd, "plugin:event|listen");
  // The header reader gave the ids as text; they become numbers when the call is read.
  EXPECT_EQ(call->callback, 1u);
  EXPECT_EQ(call->error, 2u);
  EXPECT_EQ(call->payload, json({{"event", "a"}}));
  // The call keeps the request's headers, including those already read out, under lower-case
  // names.
  EXPECT_EQ(call->headers.at("fenmar-invoke-key"), "key");
  EXPECT_EQ(call->headers.at("origin"), "https://app.fenmar.example");
}

TEST(PostMessage, BodiesByContentType) {
  // Swaps the content type for the given one under a lower-case name; an empty type sends no such
  // header.
  auto read = [](std::string type, std::string body) {
    host::SchemeRequest request{"POST", "ipc://localhost/x", post_headers(), {body.begin(), body.end()}};
    std::erase_if(request.headers, [](const auto& h) { return h.first == "Content-Type"; });
    if (!type.empty()) request.headers.emplace_back("content-type", type);
    auto headers = read_post_headers(request.headers);
    return read_post_call(request, *headers);
  };
  // The parameter after the semicolon does not stop the body from being read as JSON. Here [1,2]
  // stays a JSON array, whereas the same array in a native record would be bytes.
  auto json_call = read("application/json; charset=utf-8", "[1,2]");
  ASSERT_TRUE(json_call);
  EXPECT_EQ(json_call->payload, json::array({1, 2}));
  // An empty body is no valid JSON text, yet it is accepted and gives an empty object.
  auto empty = read("application/json", "");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->payload, json::object());
  // The explicit length keeps the leading NUL byte in the body.
  auto binary = read("application/octet-stream", std::string("\0\xff", 2));
  ASSERT_TRUE(binary);
  EXPECT_EQ(binary->raw, (std::vector<uint8_t>{0, 255}));
  auto no_type = read("", "");
  ASSERT_TRUE(no_type);
  EXPECT_EQ(no_type->payload, json::object());
  EXPECT_FALSE(no_type->raw);
  auto bad = read("application/json", "{");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, "invalid IPC message: not valid JSON");
}

// Reading the headers succeeds even for an empty value, since that step asks just for presence.
// The number is checked when the call is read, and the whole text must be digits: " 1", "1a" and
// "0x1" fail, as does 4294967296, one past the 32-bit range.
TEST(PostMessage, BadCallbackIds) {
  for (const char* value : {"", "-1", "4294967296", "1.0", " 1", "0x1", "1a"}) {
    auto request_headers = post_headers();
    request_headers[1].second = value;
    host::SchemeRequest request{"POST", "ipc://localhost/x", request_headers, {}};
    auto headers = read_post_headers(request.headers);
    ASSERT_TRUE(headers);
    auto call = read_post_call(request, *headers);
    ASSERT_FALSE(call) << value;
    EXPECT_EQ(call.error().message, "invalid Fenmar-Callback header");
  }
}

TEST(PostMessage, CommandFromAddress) {
  struct Case {
    const char* uri;
    const char* command;  // nullptr: invalid
  };
  // Query and fragment are cut off, escapes are decoded, and "|" and ":" may also stand unescaped.
  // An address without a path gives an empty command, not an error. An escape with bad or too few
  // digits is invalid, and so is an address without a scheme.
  const Case cases[] = {
      {"ipc://localhost/plugin%3Aevent%7Clisten", "plugin:event|listen"},
      {"ipc://localhost/plugin:event|listen", "plugin:event|listen"},
      {"ipc://localhost/greet", "greet"},
      {"ipc://localhost/a%2Fb?query#fragment", "a/b"},
      {"ipc://localhost/", ""},
      {"ipc://localhost", ""},
      {"ipc://localhost/%E2%9C%93", "\xE2\x9C\x93"},
      {"ipc://localhost/%zz", nullptr},
      {"ipc://localhost/%4", nullptr},
      {"ipc://localhost/%", nullptr},
      {"localhost/x", nullptr},
      // The same protocol as a name below localhost.
      {"http://ipc.localhost/plugin%3Aevent%7Clisten", "plugin:event|listen"},
      {"http://ipc.localhost/plugin%3Aa%7Cb?x=1#f", "plugin:a|b"},
      {"http://ipc.localhost", ""},
      {"http://ipc.localhost/%G0", nullptr},
  };
  for (const auto& c : cases) {
    auto command = command_from_uri(c.uri);
    if (c.command) {
      ASSERT_TRUE(command) << c.uri;
      EXPECT_EQ(*command, c.command);
    } else {
      ASSERT_FALSE(command) << c.uri;
      EXPECT_EQ(command.error().message, "invalid IPC address");
    }
  }
}

}  // namespace
}  // namespace fenmar::bridge
