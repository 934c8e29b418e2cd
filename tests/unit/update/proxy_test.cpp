/*
 * Pins down how a proxy is chosen for an update request: which URLs may serve as one, which
 * environment variable wins for a scheme, and which hosts bypass it. The environment is passed in
 * as a lookup built from a map, so the results do not depend on the variables of the machine that
 * runs the tests. The exemption list is tested both through that lookup and directly.
 */
#include "update/proxy.h"

#include <gtest/gtest.h>

#include <map>

namespace fenmar::update {
namespace {

// The map is moved into the lambda, so the lookup owns its variables. An absent name gives
// nullopt, while a variable set to an empty string gives that string, which keeps the two states
// apart.
EnvLookup env(std::map<std::string, std::string> values) {
  return [values = std::move(values)](std::string_view name) -> std::optional<std::string> {
    auto it = values.find(std::string(name));
    if (it == values.end()) return std::nullopt;
    return it->second;
  };
}

TEST(ProxyUrl, ClientAcceptsHttpHttpsAndSocks) {
  for (const char* ok : {"http://p:3128", "https://p", "socks5://127.0.0.1:1080", "socks5h://p", "socks4://p",
                         "socks4a://p", "http://user:pw@p:1"})
    EXPECT_TRUE(check_proxy_url(ok)) << ok;
  for (const char* bad : {"ftp://p", "file:///tmp/x", "not a url", "mailto:x@y", "unix:/run/p.sock"}) {
    // A string that is no URL and a well-formed URL of an unsupported scheme are refused with the
    // same message.
    auto refused = check_proxy_url(bad);
    ASSERT_FALSE(refused) << bad;
    EXPECT_EQ(refused.error().message, "builder error");
  }
}

TEST(EnvironmentProxy, ByScheme) {
  const auto https = *url::parse("https://u.example/latest.json");
  const auto http = *url::parse("http://u.example/latest.json");
  struct Case {
    std::map<std::string, std::string> vars;
    std::optional<std::string> for_https;
    std::optional<std::string> for_http;
  } cases[] = {
      {{}, std::nullopt, std::nullopt},
      {{{"HTTPS_PROXY", "http://up:1"}}, "http://up:1", std::nullopt},
      {{{"https_proxy", "http://low:1"}, {"HTTPS_PROXY", "http://up:1"}}, "http://low:1", std::nullopt},
      {{{"HTTP_PROXY", "http://up:2"}}, std::nullopt, "http://up:2"},
      {{{"http_proxy", "http://low:2"}, {"HTTP_PROXY", "http://up:2"}}, std::nullopt, "http://low:2"},
      {{{"HTTP_PROXY", "http://up:2"}, {"REQUEST_METHOD", "GET"}}, std::nullopt, std::nullopt},
      {{{"ALL_PROXY", "socks5://all:3"}}, "socks5://all:3", "socks5://all:3"},
      {{{"all_proxy", "socks5://all:3"}, {"HTTPS_PROXY", "http://up:1"}}, "http://up:1", "socks5://all:3"},
      {{{"HTTPS_PROXY", "bare:8080"}}, "http://bare:8080", std::nullopt},
      {{{"HTTPS_PROXY", ""}, {"ALL_PROXY", "http://all:3"}}, "http://all:3", "http://all:3"},
      {{{"HTTPS_PROXY", "ftp://nope"}}, std::nullopt, std::nullopt},
      {{{"HTTPS_PROXY", "http://up:1"}, {"NO_PROXY", "example"}}, std::nullopt, std::nullopt},
      {{{"HTTPS_PROXY", "http://up:1"}, {"no_proxy", "other.example"}}, "http://up:1", std::nullopt},
  };
  for (const auto& c : cases) {
    std::string trace;
    for (const auto& [k, v] : c.vars) trace += k + "=" + v + " ";
    SCOPED_TRACE(trace);
    EXPECT_EQ(environment_proxy(https, env(c.vars)), c.for_https);
    EXPECT_EQ(environment_proxy(http, env(c.vars)), c.for_http);
  }
}

TEST(EnvironmentProxy, NoProxyList) {
  struct Case {
    const char* list;
    const char* host;
    bool exempt;
  } cases[] = {
      {"*", "anything", true},
      {"u.example", "u.example", true},
      {"example", "u.example", true},
      {".example", "u.example", true},
      {"example", "uexample", false},
      {"a.example, U.EXAMPLE", "u.example", true},
      {"a.example,,b.example", "u.example", false},
      {"127.0.0.1", "127.0.0.1", true},
      {"10.0.0.0/8", "10.1.2.3", true},
      {"10.0.0.0/8", "11.1.2.3", false},
      {"192.168.1.0/24", "192.168.1.77", true},
      {"0.0.0.0/0", "8.8.8.8", true},
      {"10.0.0.0/33", "10.0.0.1", false},
      {"::1", "[::1]", true},
      {"", "u.example", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.list) + " / " + c.host);
    EXPECT_EQ(no_proxy_matches(c.list, c.host), c.exempt);
  }
}

}  // namespace
}  // namespace fenmar::update
