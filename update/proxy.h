#pragma once
// Which proxy a request goes through: the caller's, or the one the environment names for the
// request's scheme (HTTPS_PROXY, HTTP_PROXY, ALL_PROXY, minus NO_PROXY; either case).
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "support/core/error.h"
#include "support/url/url.h"

namespace fenmar::update {

// Reads one environment variable; nullopt when unset.
using EnvLookup = std::function<std::optional<std::string>(std::string_view name)>;
EnvLookup process_environment();

// A proxy address the HTTP client can use: http, https or socks, with a host. Anything else
// fails with the client's builder error.
Result<void> check_proxy_url(std::string_view proxy);

// The proxy the environment names for `target`, or nullopt for a direct connection. Lower case
// wins over upper case. HTTP_PROXY in upper case is ignored when REQUEST_METHOD is set, since a
// CGI request header can set it. Values that are not usable proxies are ignored.
std::optional<std::string> environment_proxy(const url::Url& target, const EnvLookup& env);

// Whether a NO_PROXY list ("*", host names matching themselves and their sub-domains, IP
// addresses and IPv4 CIDR ranges, comma separated) exempts `host`.
bool no_proxy_matches(std::string_view list, std::string_view host);

}  // namespace fenmar::update
