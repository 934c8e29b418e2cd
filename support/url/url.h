#pragma once
// URLs as browsers read them: a parser and serialiser that follow the WHATWG URL Standard, so
// that a deep link or an update address means to us exactly what it means to the web view.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "support/core/error.h"

namespace fenmar::url {

// The texts of every parse failure. Callers compare against these, never against literals.
inline constexpr std::string_view kEmptyHost = "empty host";
inline constexpr std::string_view kInvalidDomainName = "invalid international domain name";
inline constexpr std::string_view kInvalidPort = "invalid port number";
inline constexpr std::string_view kInvalidIpv4 = "invalid IPv4 address";
inline constexpr std::string_view kInvalidIpv6 = "invalid IPv6 address";
inline constexpr std::string_view kInvalidDomainCharacter = "invalid domain character";
inline constexpr std::string_view kRelativeWithoutBase = "relative URL without a base";
inline constexpr std::string_view kRelativeWithOpaqueBase =
    "relative URL with a cannot-be-a-base base";
inline constexpr std::string_view kTooLong = "URLs more than 4 GB are not supported";

class Url;
Result<Url> parse(std::string_view input, const Url* base = nullptr);

// A parsed URL. Every accessor returns the component in its serialised (percent-encoded,
// ASCII host) form; the JS-style accessors (protocol, search, hash, host_with_port) add the
// punctuation that `href` puts around them.
class Url {
 public:
  std::string href() const;
  std::string protocol() const;
  const std::string& scheme() const { return scheme_; }
  const std::string& username() const { return username_; }
  const std::string& password() const { return password_; }
  const std::optional<std::string>& host() const { return host_; }
  std::optional<uint16_t> port() const { return port_; }
  std::string host_with_port() const;
  std::string pathname() const { return path_; }
  const std::optional<std::string>& query() const { return query_; }
  const std::optional<std::string>& fragment() const { return fragment_; }
  std::string search() const;
  std::string hash() const;
  bool has_opaque_path() const { return opaque_path_; }
  bool is_special() const;
  bool has_credentials() const { return !username_.empty() || !password_.empty(); }

  // The origin tuple (scheme, host, port) when there is one; opaque origins serialise as "null".
  std::string origin() const;
  bool has_opaque_origin() const;
  bool same_origin(const Url& other) const;

  friend bool operator==(const Url& a, const Url& b) { return a.href() == b.href(); }

 private:
  friend class Parser;
  Url() = default;

  struct Origin {
    std::string_view scheme;
    std::string_view host;
    std::optional<uint16_t> port;
  };
  // Null for an opaque origin. A blob URL's origin is that of the URL in its path, which is
  // parsed here on demand and therefore returned by value.
  std::optional<Origin> tuple_origin(std::optional<Url>& scratch) const;

  std::string scheme_;
  std::string username_;
  std::string password_;
  std::optional<std::string> host_;
  std::optional<uint16_t> port_;
  // The serialised path: "/a/b" for the list ["a", "b"], "" for an empty list, or the opaque
  // path itself. Keeping it serialised makes popping a segment a truncation.
  std::string path_;
  bool opaque_path_ = false;
  std::optional<std::string> query_;
  std::optional<std::string> fragment_;
};

// The default port of a special scheme, or nullopt for other schemes (and for "file").
std::optional<uint16_t> default_port(std::string_view scheme);
bool is_special_scheme(std::string_view scheme);

}  // namespace fenmar::url
