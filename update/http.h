#pragma once
// The HTTP layer of the updater: header lists with the validation rules of HTTP, the error texts
// of the HTTP client, and the transport interface that the check and the download talk to (libcurl
// in the program, a fake in unit tests).
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/core/error.h"

namespace fenmar::update {

inline constexpr std::string_view kInvalidHeaderName = "invalid HTTP header name";
inline constexpr std::string_view kInvalidHeaderValue = "failed to parse header value";

// Header names are kept in lower case (HTTP names are case-insensitive) in the order set.
using HeaderList = std::vector<std::pair<std::string, std::string>>;

// A token of RFC 9110: one or more of the visible ASCII characters that are not separators.
bool is_valid_header_name(std::string_view name);
// Any byte but the control characters (tab excepted) and DEL.
bool is_valid_header_value(std::string_view value);

// Replaces every header of the same name (the first keeps its place), or appends.
Result<void> set_header(HeaderList& headers, std::string_view name, std::string_view value);
// Appends even when the name is present: the header is then sent once per value.
Result<void> append_header(HeaderList& headers, std::string_view name, std::string_view value);
bool has_header(const HeaderList& headers, std::string_view name);

// The first Content-Length header when it reads as an unsigned 64-bit decimal (an optional
// leading "+" allowed); nullopt otherwise.
std::optional<std::uint64_t> content_length(const HeaderList& headers);

// What the HTTP client reports. Only the kind and the address reach the text; the cause does not.
enum class HttpErrorKind {
  Request,   // connecting, TLS, sending, reading the head, time-outs
  Redirect,  // more than the allowed redirects, or a redirect to an address we cannot follow
  Body,      // reading the body failed after the head arrived
  Decode,    // the body is not what the caller expected (JSON)
  Builder,   // the client could not be made (a proxy it cannot use)
};
std::string http_error_text(HttpErrorKind kind, std::optional<std::string_view> url);

// The standard reason phrase of a status code ("Not Found" for 404); empty for unknown codes.
std::string_view canonical_reason(int status);
// What a status without a standard phrase is called in our texts (the server's phrase is not
// shown: it is the server's to choose and may say anything).
inline constexpr std::string_view kUnknownReason = "<unknown status code>";
// The standard phrase, or kUnknownReason.
std::string_view reason_phrase(int status);

struct HttpRequest {
  std::string url;  // absolute
  HeaderList headers;
  std::optional<std::chrono::milliseconds> timeout;  // the whole exchange, redirects and body
  std::optional<std::string> proxy;                  // for every request; else the environment's
  bool accept_invalid_certs = false;
  bool accept_invalid_hostnames = false;
  // A redirect from an https address to a plain http one fails with the redirect error.
  bool https_only_redirects = false;
};

struct ResponseHead {
  int status = 0;
  std::string reason;  // reason_phrase(status)
  std::string url;  // after redirects
  HeaderList headers;
};

// Called as soon as the final head is in (after redirects), before any byte of the body and
// whether or not a body follows. Return false to leave the body unread: the transfer stops at
// once and the request ends successfully without a body.
using HeadHandler = std::function<bool(const ResponseHead&)>;
// Called with each piece of the body as it arrives. Return false to stop the transfer; the
// request then fails with the body error (the handler keeps its own reason).
using ChunkHandler = std::function<bool(std::span<const std::uint8_t>)>;

class HttpTransport {
 public:
  virtual ~HttpTransport() = default;
  // Sends a GET and streams the answer into the handlers. Errors carry http_error_text(): the
  // request error before the head is complete, the body error after it, however many bytes of
  // the body came.
  virtual Result<void> get(const HttpRequest& request, const HeadHandler& on_head,
                           const ChunkHandler& on_chunk) = 0;
};

}  // namespace fenmar::update
