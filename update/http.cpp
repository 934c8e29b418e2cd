/*
 * Validates and edits header lists, reads the body length a response announces, and turns status
 * codes and error kinds into text. Both set_header and append_header go through checked_name,
 * which refuses malformed input and lowers the name, and the lookups rely on this by comparing
 * names exactly. A list filled in any other way must therefore already hold lower-case names. No
 * state is kept between calls.
 */
#include "update/http.h"

#include <algorithm>

namespace fenmar::update {
namespace {

// The range test drops space, control characters, DEL and bytes from 0x80 up, so only 0x21 to 0x7E
// reach the separator search. "x-id" passes, while "x:id" fails on its colon.
bool is_token_char(unsigned char c) {
  if (c <= 0x20 || c >= 0x7f) return false;
  constexpr std::string_view separators = "\"(),/:;<=>?@[\\]{}";
  return separators.find(static_cast<char>(c)) == std::string_view::npos;
}

// Changes A to Z only, whatever the locale, so a name always gives the same key.
std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Both parts are checked before the callers touch their list, so a refused header leaves it
// unchanged. A bad name is reported ahead of a bad value.
Result<std::string> checked_name(std::string_view name, std::string_view value) {
  if (!is_valid_header_name(name)) return fail(std::string(kInvalidHeaderName));
  if (!is_valid_header_value(value)) return fail(std::string(kInvalidHeaderValue));
  return lower(name);
}

}  // namespace

bool is_valid_header_name(std::string_view name) {
  // all_of holds for an empty range, so an empty name has to be refused separately.
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return is_token_char(static_cast<unsigned char>(c));
  });
}

bool is_valid_header_value(std::string_view value) {
  return std::all_of(value.begin(), value.end(), [](char ch) {
    // char may be signed: without the cast, bytes from 0x80 up would compare below 0x20 and be
    // refused. An empty value passes.
    auto c = static_cast<unsigned char>(ch);
    return c == '\t' || (c >= 0x20 && c != 0x7f);
  });
}

Result<void> set_header(HeaderList& headers, std::string_view name, std::string_view value) {
  auto key = checked_name(name, value);
  if (!key) return std::unexpected(key.error());
  auto first = std::find_if(headers.begin(), headers.end(), [&](auto& h) { return h.first == *key; });
  if (first == headers.end()) {
    headers.emplace_back(std::move(*key), std::string(value));
    return {};
  }
  // Setting Accept to d in "accept: a, x: b, accept: c" gives "accept: d, x: b". The erase starts
  // after first, so the entry just rewritten stays.
  first->second = std::string(value);
  headers.erase(std::remove_if(std::next(first), headers.end(), [&](auto& h) { return h.first == *key; }),
                headers.end());
  return {};
}

Result<void> append_header(HeaderList& headers, std::string_view name, std::string_view value) {
  auto key = checked_name(name, value);
  if (!key) return std::unexpected(key.error());
  headers.emplace_back(std::move(*key), std::string(value));
  return {};
}

bool has_header(const HeaderList& headers, std::string_view name) {
  auto key = lower(name);
  return std::any_of(headers.begin(), headers.end(), [&](auto& h) { return h.first == key; });
}

std::optional<std::uint64_t> content_length(const HeaderList& headers) {
  for (const auto& [name, value] : headers) {
    // Only the first match counts: once it is found, every path below returns, even when its value
    // is malformed.
    if (name != "content-length") continue;
    std::string_view digits = value;
    if (digits.starts_with('+')) digits.remove_prefix(1);
    if (digits.empty()) return std::nullopt;
    std::uint64_t number = 0;
    for (char c : digits) {
      if (c < '0' || c > '9') return std::nullopt;
      auto digit = static_cast<std::uint64_t>(c - '0');
      // Tested before multiplying, since unsigned overflow would wrap silently. For
      // 18446744073709551615 the last step compares 1844674407370955161 with the same limit and
      // passes; a final 6 lowers the limit by one and gives nullopt.
      if (number > (UINT64_MAX - digit) / 10) return std::nullopt;
      number = number * 10 + digit;
    }
    return number;
  }
  return std::nullopt;
}

std::string_view canonical_reason(int status) {
  // The views refer to string literals and stay valid after the call. An unlisted code such as 306
  // gives an empty view, which reason_phrase tests for.
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 103: return "Early Hints";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return {};
  }
}

std::string_view reason_phrase(int status) {
  std::string_view canonical = canonical_reason(status);
  return canonical.empty() ? kUnknownReason : canonical;
}

std::string http_error_text(HttpErrorKind kind, std::optional<std::string_view> url) {
  std::string text;
  switch (kind) {
    case HttpErrorKind::Request: text = "error sending request"; break;
    case HttpErrorKind::Redirect: text = "error following redirect"; break;
    case HttpErrorKind::Body: text = "request or response body error"; break;
    case HttpErrorKind::Decode: text = "error decoding response body"; break;
    case HttpErrorKind::Builder: text = "builder error"; break;
  }
  // An address that is present but empty still adds " for url ()"; only nullopt leaves the suffix
  // off.
  if (url) {
    text += " for url (";
    text += *url;
    text += ")";
  }
  return text;
}

}  // namespace fenmar::update
