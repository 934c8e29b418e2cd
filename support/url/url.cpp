/*
 * Turns a parsed Url back into strings and works out its origin. The serialisers only join the
 * stored components, which the parser has already encoded, so nothing is encoded here. The origin
 * functions all go through tuple_origin(), which looks inside a blob URL by parsing its path
 * again; no tuple means an opaque origin. The scheme functions also steer the parser: they decide
 * which schemes are special and which ports are dropped.
 */
#include "support/url/url.h"

namespace fenmar::url {

std::optional<uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

bool is_special_scheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
         scheme == "ftp" || scheme == "file";
}

bool Url::is_special() const { return is_special_scheme(scheme_); }

std::string Url::protocol() const { return scheme_ + ":"; }

std::string Url::host_with_port() const {
  if (!host_) return {};
  std::string out = *host_;
  if (port_) {
    out.push_back(':');
    out += std::to_string(*port_);
  }
  return out;
}

// An empty query gives the same result as none; href() keeps the difference and prints the bare
// '?'.
std::string Url::search() const {
  if (!query_ || query_->empty()) return {};
  return "?" + *query_;
}

std::string Url::hash() const {
  if (!fragment_ || fragment_->empty()) return {};
  return "#" + *fragment_;
}

std::string Url::href() const {
  std::string out;
  // The 16 covers the rest: ':', "//", the ':' and '@' of the credentials and a port of up to six
  // characters with its ':' make 11.
  out.reserve(scheme_.size() + username_.size() + password_.size() + path_.size() + 16 +
              (host_ ? host_->size() : 0) + (query_ ? query_->size() + 1 : 0) +
              (fragment_ ? fragment_->size() + 1 : 0));
  out += scheme_;
  out.push_back(':');
  if (host_) {
    out += "//";
    if (has_credentials()) {
      out += username_;
      if (!password_.empty()) {
        out.push_back(':');
        out += password_;
      }
      out.push_back('@');
    }
    out += host_with_port();
  } else if (!opaque_path_ && path_.size() > 1 && path_[0] == '/' && path_[1] == '/') {
    // Without this a path beginning with an empty segment would read back as a host.
    out += "/.";
  }
  out += path_;
  if (query_) {
    out.push_back('?');
    out += *query_;
  }
  if (fragment_) {
    out.push_back('#');
    out += *fragment_;
  }
  return out;
}

std::optional<Url::Origin> Url::tuple_origin(std::optional<Url>& scratch) const {
  if (scheme_ == "blob") {
    auto inner = parse(path_);
    // An inner blob URL is refused here, so the recursion goes one level deep.
    if (!inner || (inner->scheme_ != "http" && inner->scheme_ != "https")) return std::nullopt;
    scratch = std::move(*inner);
    return scratch->tuple_origin(scratch);
  }
  if (scheme_ == "http" || scheme_ == "https" || scheme_ == "ws" || scheme_ == "wss" ||
      scheme_ == "ftp")
    return Origin{scheme_, *host_, port_};
  return std::nullopt;
}

bool Url::has_opaque_origin() const {
  std::optional<Url> scratch;
  return !tuple_origin(scratch).has_value();
}

std::string Url::origin() const {
  std::optional<Url> scratch;
  auto tuple = tuple_origin(scratch);
  if (!tuple) return "null";
  std::string out(tuple->scheme);
  out += "://";
  out += tuple->host;
  if (tuple->port) {
    out.push_back(':');
    out += std::to_string(*tuple->port);
  }
  return out;
}

// An opaque origin equals nothing, so a file URL is not the same origin even as itself.
bool Url::same_origin(const Url& other) const {
  std::optional<Url> scratch_a, scratch_b;
  auto a = tuple_origin(scratch_a);
  auto b = other.tuple_origin(scratch_b);
  return a && b && a->scheme == b->scheme && a->host == b->host && a->port == b->port;
}

}  // namespace fenmar::url
