/*
 * Picks a proxy from environment variables and checks that the HTTP client can use it.
 * environment_proxy first tests the target host against the exemption list, then tries the
 * variable for the scheme, then the general one. Variables are read through an EnvLookup passed
 * in, so the choice depends only on the target and that function. Values are trimmed, given a
 * scheme if they lack one, and dropped if check_proxy_url refuses them.
 */
#include "update/proxy.h"

#include <array>
#include <cstdint>
#include <cstdlib>

#include "update/http.h"

namespace fenmar::update {
namespace {

// Changes ASCII letters only, so the result does not depend on the locale.
std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// An IPv6 host is bracketed in a URL but may be listed bare, so both sides are compared without
// brackets.
std::string_view strip_brackets(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') return host.substr(1, host.size() - 2);
  return host;
}

// Dotted-quad IPv4 only, as host names come out of the URL parser in that form.
std::optional<uint32_t> ipv4(std::string_view text) {
  uint32_t value = 0;
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (text.empty() || text.front() != '.') return std::nullopt;
      text.remove_prefix(1);
    }
    size_t digits = 0;
    uint32_t number = 0;
    // Stopping at four digits keeps number from overflowing and still lets the test below reject a
    // part that is too long.
    while (digits < text.size() && digits < 4 && text[digits] >= '0' && text[digits] <= '9')
      number = number * 10 + static_cast<uint32_t>(text[digits++] - '0');
    if (digits == 0 || digits > 3 || number > 255) return std::nullopt;
    text.remove_prefix(digits);
    value = value << 8 | number;
  }
  if (!text.empty()) return std::nullopt;
  return value;
}

bool cidr_matches(std::string_view entry, std::string_view host) {
  auto slash = entry.find('/');
  if (slash == std::string_view::npos) return false;
  auto network = ipv4(entry.substr(0, slash));
  auto address = ipv4(host);
  if (!network || !address) return false;
  auto bits_text = entry.substr(slash + 1);
  if (bits_text.empty() || bits_text.size() > 2) return false;
  int bits = 0;
  for (char c : bits_text) {
    if (c < '0' || c > '9') return false;
    bits = bits * 10 + (c - '0');
  }
  if (bits > 32) return false;
  // Shifting a 32-bit value by 32 is undefined, so /0 gets its own mask, which matches every IPv4
  // address. For /24 the shift is 8 and the mask 0xFFFFFF00.
  uint32_t mask = bits == 0 ? 0 : ~uint32_t{0} << (32 - bits);
  return (*network & mask) == (*address & mask);
}

// The order of names is the priority. A variable that is empty or blank counts as unset, so the
// next name is tried.
std::optional<std::string> first_set(const EnvLookup& env, std::initializer_list<std::string_view> names) {
  for (auto name : names) {
    auto value = env(name);
    if (value && !trim(*value).empty()) return std::string(trim(*value));
  }
  return std::nullopt;
}

std::optional<std::string> usable(std::optional<std::string> proxy) {
  if (!proxy) return std::nullopt;
  // A bare "host:port" means an HTTP proxy.
  if (proxy->find("://") == std::string::npos) *proxy = "http://" + *proxy;
  // An unusable value becomes nullopt rather than an error, which lets the caller go on to its
  // next variable.
  if (!check_proxy_url(*proxy)) return std::nullopt;
  return proxy;
}

}  // namespace

EnvLookup process_environment() {
  return [](std::string_view name) -> std::optional<std::string> {
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  };
}

Result<void> check_proxy_url(std::string_view proxy) {
  static constexpr std::array<std::string_view, 6> schemes{"http", "https", "socks4", "socks4a", "socks5",
                                                           "socks5h"};
  auto parsed = url::parse(proxy);
  bool ok = parsed && parsed->host() && !parsed->host()->empty();
  if (ok) {
    // Accepts the address if its scheme equals any in the list.
    ok = false;
    for (auto scheme : schemes) ok = ok || parsed->scheme() == scheme;
  }
  if (!ok) return fail(http_error_text(HttpErrorKind::Builder, std::nullopt));
  return {};
}

bool no_proxy_matches(std::string_view list, std::string_view host) {
  std::string wanted = lower(strip_brackets(host));
  // A fully qualified "example.com." is the same host as "example.com". Only the host loses this
  // dot, not the list entries.
  if (!wanted.empty() && wanted.back() == '.') wanted.pop_back();
  while (!list.empty()) {
    auto comma = list.find(',');
    std::string entry = lower(trim(list.substr(0, comma)));
    // The rest of the list is cut off before any continue below; otherwise an empty entry would
    // repeat forever.
    list = comma == std::string_view::npos ? std::string_view{} : list.substr(comma + 1);
    if (entry.empty()) continue;
    if (entry == "*") return true;
    std::string_view name = strip_brackets(entry);
    while (!name.empty() && name.front() == '.') name.remove_prefix(1);
    // An entry made only of dots is skipped, since an empty name would otherwise be compared as a
    // suffix.
    if (name.empty()) continue;
    if (wanted == name) return true;
    // The character before the suffix must be a dot: "example.com" covers "api.example.com" but
    // not "badexample.com".
    if (wanted.size() > name.size() && wanted.ends_with(name) && wanted[wanted.size() - name.size() - 1] == '.')
      return true;
    if (cidr_matches(name, wanted)) return true;
  }
  return false;
}

std::optional<std::string> environment_proxy(const url::Url& target, const EnvLookup& env) {
  if (!target.host()) return std::nullopt;
  if (auto exempt = first_set(env, {"no_proxy", "NO_PROXY"}); exempt && no_proxy_matches(*exempt, *target.host()))
    return std::nullopt;
  std::optional<std::string> proxy;
  if (target.scheme() == "https") {
    // first_set settles on one variable before usable checks it, so an unusable https_proxy leads
    // to the general variables below, not to HTTPS_PROXY.
    proxy = usable(first_set(env, {"https_proxy", "HTTPS_PROXY"}));
  } else if (target.scheme() == "http") {
    proxy = usable(first_set(env, {"http_proxy"}));
    if (!proxy && !env("REQUEST_METHOD")) proxy = usable(first_set(env, {"HTTP_PROXY"}));
  }
  // Also reached for schemes other than http and https, and when the scheme's own variable held an
  // unusable value.
  if (!proxy) proxy = usable(first_set(env, {"all_proxy", "ALL_PROXY"}));
  return proxy;
}

}  // namespace fenmar::update
