/*
 * Turns what a page sends, either a native message or a POST request, into a PageCall, and reports
 * bad input as an error value. On the native path the text is parsed once into an envelope, and
 * the ids and the call are then read from that tree without changing it. On the POST path the
 * command comes from the address, the ids from headers and the payload from the body. The
 * functions share no state, but PostHeaders holds views into the header list it was read from, so
 * that list must outlive it.
 */
#include "bridge/message.h"

#include <algorithm>
#include <charconv>

#include <fmt/format.h>

#include "bridge/json_reader.h"

namespace fenmar::bridge {
namespace {

using nlohmann::json;

std::string lower(std::string_view text) {
  std::string out(text);
  // The lambda takes unsigned char because std::tolower is undefined for negative values, which a
  // plain char above 127 can be.
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::ranges::equal(a, b, [](unsigned char x, unsigned char y) {
           return std::tolower(x) == std::tolower(y);
         });
}

Error invalid(std::string_view why) { return Error{fmt::format("invalid IPC message: {}", why)}; }

// Deeper values than this are refused: the JSON writer and copies recurse once per level, and
// a page must not be able to exhaust a thread's stack with "[[[[...".
constexpr size_t kMaxDepth = 256;

// Counts open brackets in one pass without building anything. Brackets inside strings do not
// count: `["[["]` reaches depth 1. Whether the kinds of brackets match is left to the parser.
bool too_deep(std::string_view text) {
  size_t depth = 0;
  bool in_string = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (in_string) {
      // Skips the escaped character, so that `\"` does not end the string. A backslash at the very
      // end just ends the loop.
      if (c == '\\') ++i;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      // 256 open levels pass; the 257th is refused.
      if (++depth > kMaxDepth) return true;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return false;
}

Result<json> parse_json(std::string_view text) {
  // Most messages are read by the fast reader, which takes nothing nested deeper than the
  // limit; what it leaves (and every error) is the library's, behind the depth check.
  static_assert(kFastJsonDepth == kMaxDepth);
  if (auto value = read_json_fast(text)) return std::move(*value);
  if (too_deep(text)) return fail(fmt::format("nested deeper than {} levels", kMaxDepth));
  // No exceptions: a syntax error gives a discarded value.
  json value = json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  // A discarded value is not a JSON null: the text `null` is valid and passes here.
  if (value.is_discarded()) return fail("not valid JSON");
  return value;
}

Result<uint32_t> read_id(const json& record, const char* field) {
  auto it = record.find(field);
  if (it == record.end()) return std::unexpected(invalid(fmt::format("missing field `{}`", field)));
  // Integers may be stored as unsigned or signed, so both forms are tried. 4294967295 passes,
  // while 4294967296, -1 and 1.0 reach the error at the end.
  if (it->is_number_unsigned() && it->get<uint64_t>() <= UINT32_MAX) return static_cast<uint32_t>(it->get<uint64_t>());
  if (it->is_number_integer() && it->get<int64_t>() >= 0 && it->get<int64_t>() <= UINT32_MAX)
    return static_cast<uint32_t>(it->get<int64_t>());
  return std::unexpected(invalid(fmt::format("field `{}` must be an unsigned 32-bit number", field)));
}

Result<std::vector<uint8_t>> bytes_of(const json& array) {
  std::vector<uint8_t> bytes;
  bytes.reserve(array.size());
  for (const auto& item : array) {
    // Unsigned values count as integers here too; one beyond the int64_t range turns negative in
    // the conversion and is refused as well. One bad item fails the whole payload.
    if (!item.is_number_integer() || item.get<int64_t>() < 0 || item.get<int64_t>() > 255)
      return std::unexpected(invalid("a binary payload must hold byte values (0 to 255)"));
    bytes.push_back(static_cast<uint8_t>(item.get<int64_t>()));
  }
  return bytes;
}

Result<std::map<std::string, std::string>> headers_of(const json& options) {
  std::map<std::string, std::string> headers;
  if (options.is_null()) return headers;
  if (!options.is_object()) return std::unexpected(invalid("field `options` must be an object"));
  auto it = options.find("headers");
  if (it == options.end() || it->is_null()) return headers;
  if (!it->is_object()) return std::unexpected(invalid("field `options.headers` must be an object"));
  for (const auto& [name, value] : it->items()) {
    if (!value.is_string()) return std::unexpected(invalid(fmt::format("header `{}` must be a string", name)));
    // Names that differ only in case fall together and the last one stays. The JSON object
    // iterates in byte order, so `x-a` wins over `X-A`.
    headers[lower(name)] = value.get<std::string>();
  }
  return headers;
}

// Gives 0 to 15, or -1 for any other character, which the caller must test before combining
// digits: 'C' gives 67 - 65 + 10 = 12.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

Result<NativeEnvelope> read_native_envelope(std::string_view text) {
  auto record = parse_json(text);
  if (!record) return std::unexpected(invalid(record.error().message));
  if (!record->is_object()) return std::unexpected(invalid("expected a JSON object"));
  auto key = record->find(kInvokeKeyField);
  if (key == record->end() || !key->is_string())
    return std::unexpected(invalid(fmt::format("missing field `{}`", kInvokeKeyField)));
  // Copied out before the record is moved below, since `key` points into that record.
  std::string invoke_key = key->get<std::string>();
  return NativeEnvelope{std::move(*record), std::move(invoke_key)};
}

Result<CallIds> read_native_ids(const NativeEnvelope& envelope) {
  auto callback = read_id(envelope.record, "callback");
  if (!callback) return std::unexpected(callback.error());
  auto error = read_id(envelope.record, "error");
  if (!error) return std::unexpected(error.error());
  return CallIds{*callback, *error};
}

Result<PageCall> read_native_call(const NativeEnvelope& envelope) {
  const json& record = envelope.record;
  PageCall call;
  auto cmd = record.find("cmd");
  if (cmd == record.end()) return std::unexpected(invalid("missing field `cmd`"));
  if (!cmd->is_string()) return std::unexpected(invalid("field `cmd` must be a string"));
  call.cmd = cmd->get<std::string>();
  auto callback = read_id(record, "callback");
  if (!callback) return std::unexpected(callback.error());
  call.callback = *callback;
  auto error = read_id(record, "error");
  if (!error) return std::unexpected(error.error());
  call.error = *error;
  auto payload = record.find("payload");
  // Without this field the payload stays the empty object PageCall starts with; an explicit null
  // makes it null.
  if (payload != record.end()) {
    // The transport writes binary payloads as arrays of byte values.
    if (payload->is_array()) {
      auto bytes = bytes_of(*payload);
      if (!bytes) return std::unexpected(bytes.error());
      call.raw = std::move(*bytes);
      // Replaces the default empty object, so a call with raw bytes has a null payload. An empty
      // array also lands here and gives raw bytes of length zero.
      call.payload = nullptr;
    } else {
      call.payload = *payload;
    }
  }
  auto options = record.find("options");
  if (options != record.end()) {
    auto headers = headers_of(*options);
    if (!headers) return std::unexpected(headers.error());
    call.headers = std::move(*headers);
  }
  return call;
}

// The view points into `headers` and is good only as long as that list is unchanged. A header that
// is present but empty gives an empty view, not nullopt.
std::optional<std::string_view> find_header(const host::HeaderList& headers, std::string_view name) {
  for (const auto& [key, value] : headers)
    if (equal_ignoring_case(key, name)) return std::string_view(value);
  return std::nullopt;
}

Result<PostHeaders> read_post_headers(const host::HeaderList& headers) {
  PostHeaders found;
  // Pairs each name with the field it fills. The order decides which name is reported when several
  // are missing. Only presence is checked: an empty callback id passes here and fails in
  // parse_callback_id.
  const std::pair<std::string_view, std::string_view*> wanted[] = {
      {kCallbackHeader, &found.callback},
      {kErrorHeader, &found.error},
      {kInvokeKeyHeader, &found.invoke_key},
      {"Origin", &found.origin},
  };
  for (const auto& [name, slot] : wanted) {
    auto value = find_header(headers, name);
    if (!value) return fail(fmt::format("missing {} header", name));
    *slot = *value;
  }
  return found;
}

Result<std::string> command_from_uri(std::string_view uri) {
  auto scheme_end = uri.find("://");
  if (scheme_end == std::string_view::npos) return fail("invalid IPC address");
  auto path_start = uri.find('/', scheme_end + 3);
  std::string_view path = path_start == std::string_view::npos ? std::string_view{} : uri.substr(path_start + 1);
  // Cut before decoding, so that an encoded %3F stays part of the command instead of starting a
  // query.
  path = path.substr(0, path.find_first_of("?#"));
  std::string command;
  command.reserve(path.size());
  for (size_t i = 0; i < path.size(); ++i) {
    if (path[i] != '%') {
      command += path[i];
      continue;
    }
    // Both digits must lie inside the path: "%3" at the end fails, "%3A" passes.
    if (i + 2 >= path.size()) return fail("invalid IPC address");
    int high = hex_value(path[i + 1]);
    int low = hex_value(path[i + 2]);
    if (high < 0 || low < 0) return fail("invalid IPC address");
    // %3A gives 3 * 16 + 10 = 58, a colon. The result is not decoded again: "%2541" becomes "%41".
    command += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return command;
}

Result<uint32_t> parse_callback_id(std::string_view text) {
  uint32_t id = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), id);
  // from_chars stops at the first character it cannot use, so the end is compared too: "12x" fails
  // there, "4294967296" by its range error. Signs and leading spaces are refused, leading zeros
  // accepted.
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return fail("invalid callback id");
  return id;
}

// Does not compare the invoke key or the origin; the caller has to do that first.
Result<PageCall> read_post_call(const host::SchemeRequest& request, const PostHeaders& headers) {
  PageCall call;
  auto cmd = command_from_uri(request.uri);
  if (!cmd) return std::unexpected(cmd.error());
  call.cmd = std::move(*cmd);
  auto callback = parse_callback_id(headers.callback);
  if (!callback) return fail(fmt::format("invalid {} header", kCallbackHeader));
  call.callback = *callback;
  auto error = parse_callback_id(headers.error);
  if (!error) return fail(fmt::format("invalid {} header", kErrorHeader));
  call.error = *error;
  // emplace keeps the first of repeated names, in step with find_header.
  for (const auto& [name, value] : request.headers) call.headers.emplace(lower(name), value);

  std::string type = lower(find_header(request.headers, "Content-Type").value_or(""));
  // A prefix test, so that "application/json; charset=utf-8" counts as JSON.
  if (type.starts_with("application/json")) {
    std::string_view body(reinterpret_cast<const char*>(request.body.data()), request.body.size());
    if (body.empty()) return call;  // a call without payload: no arguments
    auto payload = parse_json(body);
    if (!payload) return std::unexpected(invalid(payload.error().message));
    // An array stays JSON here, unlike on the native path, because the content type already tells
    // bytes apart.
    call.payload = std::move(*payload);
  } else if (!type.empty() || !request.body.empty()) {
    // Reached with another content type, even when the body is empty, or with a body that has no
    // type. With neither, the call keeps its empty object and raw stays unset.
    call.raw = request.body;
    call.payload = nullptr;
  }
  return call;
}

}  // namespace fenmar::bridge
