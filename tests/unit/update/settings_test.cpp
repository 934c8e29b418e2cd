/*
 * Checks the updater's settings in the two stages they go through. `parse_settings` turns JSON
 * into typed settings or an error with an exact text, and `validate_endpoints` then judges the
 * schemes of the parsed endpoints. The second stage is separate, so an `http` endpoint parses
 * without error and is refused only afterwards, unless the insecure-transport flag is set.
 */
#include "update/settings.h"

#include <gtest/gtest.h>

namespace fenmar::update {
namespace {

using nlohmann::json;

// Both texts must give the same settings, so one set of expectations serves the two spellings. The
// first text also carries an `unknown` member, which shows that unrecognised keys are ignored
// rather than refused.
TEST(UpdaterSettings, ReadsCamelAndKebabSpellings) {
  for (const char* text : {
           R"({"endpoints": ["https://a.example/u.json"], "pubkey": "KEY",
               "windows": {"installMode": "quiet", "installerArgs": ["/x"]},
               "dangerousInsecureTransportProtocol": true, "dangerousAcceptInvalidCerts": true,
               "dangerousAcceptInvalidHostnames": true, "unknown": 1})",
           R"({"endpoints": ["https://a.example/u.json"], "pubkey": "KEY",
               "windows": {"install-mode": "quiet", "installer-args": ["/x"]},
               "dangerous-insecure-transport-protocol": true, "dangerous-accept-invalid-certs": true,
               "dangerous-accept-invalid-hostnames": true})",
       }) {
    SCOPED_TRACE(text);
    auto settings = parse_settings(json::parse(text));
    // The assertion has to stop the test here, because the lines below dereference the result.
    ASSERT_TRUE(settings) << settings.error().message;
    ASSERT_EQ(settings->endpoints.size(), 1u);
    EXPECT_EQ(settings->endpoints[0].href(), "https://a.example/u.json");
    EXPECT_EQ(settings->pubkey, "KEY");
    ASSERT_TRUE(settings->windows);
    EXPECT_EQ(settings->windows->install_mode, InstallMode::Quiet);
    EXPECT_EQ(settings->windows->installer_args, std::vector<std::string>{"/x"});
    EXPECT_TRUE(settings->dangerous_insecure_transport_protocol);
    EXPECT_TRUE(settings->dangerous_accept_invalid_certs);
    EXPECT_TRUE(settings->dangerous_accept_invalid_hostnames);
  }
}

TEST(UpdaterSettings, DefaultsWithOnlyThePubkey) {
  // The inner braces hold a string and a value, which nlohmann reads as a member, so this is the
  // object `{"pubkey": "KEY"}` and not an array.
  auto settings = parse_settings(json{{"pubkey", "KEY"}});
  ASSERT_TRUE(settings);
  EXPECT_TRUE(settings->endpoints.empty());
  EXPECT_FALSE(settings->windows);
  EXPECT_FALSE(settings->dangerous_insecure_transport_protocol);
  EXPECT_FALSE(settings->dangerous_accept_invalid_certs);
  EXPECT_FALSE(settings->dangerous_accept_invalid_hostnames);

  // An absent `windows` leaves the optional empty, while an empty object fills it with defaults,
  // here the passive mode and no arguments.
  auto windows = parse_settings(json::parse(R"({"pubkey": "K", "windows": {}})"));
  ASSERT_TRUE(windows);
  ASSERT_TRUE(windows->windows);
  EXPECT_EQ(windows->windows->install_mode, InstallMode::Passive);
  EXPECT_TRUE(windows->windows->installer_args.empty());
}

TEST(UpdaterSettings, ReaderErrors) {
  // A null document and a null `pubkey` count as a missing field, but an array is refused by type.
  // Type errors quote the offending value with its kind, such as integer `7`. Giving one field in
  // both spellings is a duplicate, reported under the camel-case name.
  struct Case {
    const char* json;
    const char* error;
  } cases[] = {
      {R"(null)", "missing field `pubkey`"},
      {R"({})", "missing field `pubkey`"},
      {R"({"pubkey": null})", "missing field `pubkey`"},
      {R"({"pubkey": 7})", "invalid type: integer `7`, expected a string"},
      {R"({"pubkey": "K", "endpoints": "https://a"})", "invalid type: string \"https://a\", expected a sequence"},
      {R"({"pubkey": "K", "endpoints": ["not a url"]})", "relative URL without a base"},
      {R"({"pubkey": "K", "dangerousAcceptInvalidCerts": true, "dangerous-accept-invalid-certs": true})",
       "duplicate field `dangerousAcceptInvalidCerts`"},
      {R"({"pubkey": "K", "dangerousAcceptInvalidCerts": "yes"})",
       "invalid type: string \"yes\", expected a boolean"},
      {R"({"pubkey": "K", "windows": {"installMode": "silent"}})",
       "unknown variant `silent`, expected one of `basicUi`, `quiet`, `passive`"},
      {R"({"pubkey": "K", "windows": {"installerArgs": [1]}})", "invalid type: integer `1`, expected a string"},
      {R"([])", "invalid type: sequence, expected struct UpdaterSettings"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    auto settings = parse_settings(json::parse(c.json));
    ASSERT_FALSE(settings);
    EXPECT_EQ(settings.error().message, c.error);
  }
}

TEST(UpdaterSettings, EndpointsMustBeHttpsUnlessInsecureIsAllowed) {
  auto secure = parse_settings(json::parse(R"({"pubkey": "K", "endpoints": ["https://a/x", "https://b/y"]})"));
  ASSERT_TRUE(secure);
  EXPECT_TRUE(validate_endpoints(*secure));

  // One insecure endpoint is enough to refuse the list, even behind a good one.
  auto insecure = parse_settings(json::parse(R"({"pubkey": "K", "endpoints": ["https://a/x", "http://b/y"]})"));
  ASSERT_TRUE(insecure);
  auto refused = validate_endpoints(*insecure);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "The configured updater endpoint must use a secure protocol like `https`.");

  // "HTTPS" is normalised by the URL parser; anything else, such as ftp, is refused.
  auto ftp = parse_settings(json::parse(R"({"pubkey": "K", "endpoints": ["HTTPS://a/x", "ftp://b/y"]})"));
  ASSERT_TRUE(ftp);
  // The first endpoint would pass alone, so the refusal comes from the second.
  EXPECT_FALSE(validate_endpoints(*ftp));

  // The same settings object that was refused above now passes, so the flag alone makes the
  // difference.
  insecure->dangerous_insecure_transport_protocol = true;
  EXPECT_TRUE(validate_endpoints(*insecure));
}

}  // namespace
}  // namespace fenmar::update
