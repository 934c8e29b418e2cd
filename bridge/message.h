#pragma once
// Reading page messages. Both transports carry the same call: a command string, the two
// callback ids, the payload (named arguments as JSON, or bytes) and extra headers. Everything
// here is untrusted input and every failure is a value with a text for the page.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/ipc.h"
#include "support/core/error.h"

namespace fenmar::bridge {

// Names shared with the transport script.
inline constexpr std::string_view kInvokeKeyField = "__FENMAR_INVOKE_KEY__";
inline constexpr std::string_view kCallbackHeader = "Fenmar-Callback";
inline constexpr std::string_view kErrorHeader = "Fenmar-Error";
inline constexpr std::string_view kInvokeKeyHeader = "Fenmar-Invoke-Key";
inline constexpr std::string_view kChannelIdHeader = "Fenmar-Channel-Id";
inline constexpr std::string_view kResponseHeader = "Fenmar-Response";

struct PageCall {
  std::string cmd;
  uint32_t callback = 0;
  uint32_t error = 0;
  nlohmann::json payload = nlohmann::json::object();  // when raw is not set
  std::optional<std::vector<uint8_t>> raw;            // a binary payload
  std::map<std::string, std::string> headers;         // lower-case names
};

// --- The native message channel --------------------------------------------------------------
// Reading happens in two steps so that the key is compared before anything else is looked at:
// the envelope gives the key (and nothing more); only a message with the right key is read on.
struct NativeEnvelope {
  nlohmann::json record;  // the parsed top-level object
  std::string invoke_key;
};
Result<NativeEnvelope> read_native_envelope(std::string_view text);
// The callback ids alone: once they are known, whatever else is wrong with the message can be
// told to the page as the call's rejection.
struct CallIds {
  uint32_t callback = 0;
  uint32_t error = 0;
};
Result<CallIds> read_native_ids(const NativeEnvelope& envelope);
Result<PageCall> read_native_call(const NativeEnvelope& envelope);

// --- POST on the ipc scheme ------------------------------------------------------------------
// The value of a header, by name in any case (the first one when repeated).
std::optional<std::string_view> find_header(const host::HeaderList& headers, std::string_view name);

// The four headers every call must carry; the first missing one names the failure, for
// example "missing Fenmar-Invoke-Key header".
struct PostHeaders {
  std::string_view callback;
  std::string_view error;
  std::string_view invoke_key;
  std::string_view origin;
};
Result<PostHeaders> read_post_headers(const host::HeaderList& headers);

// The call itself, once the key has been found right.
Result<PageCall> read_post_call(const host::SchemeRequest& request, const PostHeaders& headers);

// The command string of an ipc address: "ipc://localhost/plugin%3Aevent%7Clisten" gives
// "plugin:event|listen".
Result<std::string> command_from_uri(std::string_view uri);

// A callback id as the page writes it: a decimal unsigned 32-bit number.
Result<uint32_t> parse_callback_id(std::string_view text);

}  // namespace fenmar::bridge
