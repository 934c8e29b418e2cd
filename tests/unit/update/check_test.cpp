/*
 * Tests the update check from its parts up to the whole: version comparison, choice of a platform
 * entry, filling of endpoint placeholders, then the loop over endpoints. The loop tests share a
 * fixture that holds a context with two endpoints and a fake transport, which maps request URLs to
 * prepared answers and records what was sent. A test sets the answers, runs the check, then reads
 * the result. The count of recorded requests shows whether the loop stopped early or moved on.
 */
#include "update/check.h"

#include <gtest/gtest.h>

#include "fake_transport.h"
#include "update/placeholders.h"

namespace fenmar::update {
namespace {

using nlohmann::json;
using testing::FakeTransport;
using testing::failing;
using testing::json_answer;
using testing::status_answer;

// The parse result is dereferenced without a check, so pass only valid version text.
semver::Version version(std::string_view text) { return *semver::parse(text); }

const BuildTarget kWindowsMsi{"windows", "x86_64", "msi"};
const BuildTarget kWindowsNsis{"windows", "x86_64", "nsis"};
// Without an installer kind, only the plain system and architecture key is tried, and a bundle
// type placeholder is filled with `unknown`.
const BuildTarget kLinux{"linux", "x86_64", std::nullopt};
const BuildTarget kLinuxDeb{"linux", "x86_64", "deb"};

// Without downgrades, an update needs a strictly greater version. With them, any difference is
// enough, but equal versions still give none. Build metadata takes part in the order, although
// semver precedence ignores it: 1.0.0+2 ranks above 1.0.0+1, and 0.1.2+build.5 above 0.1.2.
TEST(UpdateDecision, ByVersionOrderOrAnyDifference) {
  // The prerelease rows fix the finer order. Numeric parts compare as numbers, so beta.2 comes
  // before beta.11, which plain text order would reverse. A prerelease comes before its own longer
  // form, and a number before a word, so 0.1.2-1 is updated to 0.1.2-alpha.
  struct Case {
    const char* current;
    const char* offered;
    bool downgrades;
    bool update;
  } cases[] = {
      {"0.1.2", "0.1.3", false, true},
      {"0.1.2", "0.2.0", false, true},
      {"0.1.2", "0.1.2", false, false},
      {"0.1.2", "0.1.1", false, false},
      {"0.1.2", "0.1.1", true, true},
      {"0.1.2", "0.1.2", true, false},
      {"0.1.2", "0.1.2-beta.1", false, false},
      {"0.1.2-beta.1", "0.1.2", false, true},
      {"0.1.2-beta.2", "0.1.2-beta.11", false, true},
      {"0.1.2-beta", "0.1.2-beta.1", false, true},
      {"0.1.2-1", "0.1.2-alpha", false, true},
      {"0.1.2", "0.1.2+build.5", false, true},
      {"1.0.0+1", "1.0.0+2", false, true},
      {"1.0.0+2", "1.0.0+1", false, false},
      {"1.0.0+2", "1.0.0+1", true, true},
      {"0.1.2", "0.1.2+b", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.current) + " -> " + c.offered);
    EXPECT_EQ(should_update(version(c.current), version(c.offered), c.downgrades), c.update);
  }
}

// Builds a manifest with one entry per platform key. The key is written into both the URL and the
// signature, so `linux-x86_64` gets `sig-linux-x86_64` and a test can tell which entry was picked.
// The parse is dereferenced unchecked, so the result must stay a valid manifest.
UpdateManifest static_manifest(std::initializer_list<const char*> keys) {
  json platforms = json::object();
  for (const char* key : keys)
    platforms[key] = {{"url", std::string("https://dl.example/") + key}, {"signature", std::string("sig-") + key}};
  return *parse_manifest(json{{"version", "1.0.0"}, {"platforms", platforms}});
}

// The order of the keys is part of the contract, since they are tried from first to last: the key
// with the installer kind comes before the general one.
TEST(PlatformChoice, FallbackKeysOfEachBuild) {
  EXPECT_EQ(fallback_platform_keys(kWindowsMsi), (std::vector<std::string>{"windows-x86_64-msi", "windows-x86_64"}));
  EXPECT_EQ(fallback_platform_keys(kWindowsNsis),
            (std::vector<std::string>{"windows-x86_64-nsis", "windows-x86_64"}));
  EXPECT_EQ(fallback_platform_keys(kLinux), (std::vector<std::string>{"linux-x86_64"}));
  EXPECT_EQ(fallback_platform_keys(kLinuxDeb), (std::vector<std::string>{"linux-x86_64-deb", "linux-x86_64"}));
  EXPECT_EQ(this_build("deb").installer_kind, "deb");
  // The operating-system name of the system this build is for.
#ifdef _WIN32
  EXPECT_EQ(this_build("").os, "windows");
  EXPECT_EQ(fallback_platform_keys(this_build("msi")), (std::vector<std::string>{"windows-x86_64-msi", "windows-x86_64"}));
#else
  EXPECT_EQ(this_build("").os, "linux");
#endif
  EXPECT_FALSE(this_build("").installer_kind);
  EXPECT_EQ(this_build("msi").installer_kind, "msi");
}

// A build with an installer kind accepts the general entry when its own is absent, and prefers its
// own when both are there. An entry for another kind is passed over: the NSIS build takes the nsis
// key although an msi key is listed beside it.
TEST(PlatformChoice, MostSpecificKeyWins) {
  struct Case {
    std::initializer_list<const char*> keys;
    BuildTarget build;
    const char* chosen;
  } cases[] = {
      {{"windows-x86_64"}, kWindowsMsi, "windows-x86_64"},
      {{"windows-x86_64-msi"}, kWindowsMsi, "windows-x86_64-msi"},
      {{"windows-x86_64", "windows-x86_64-msi"}, kWindowsMsi, "windows-x86_64-msi"},
      {{"windows-x86_64-msi", "windows-x86_64-nsis"}, kWindowsNsis, "windows-x86_64-nsis"},
      {{"linux-x86_64", "windows-x86_64"}, kLinux, "linux-x86_64"},
      {{"linux-x86_64", "windows-x86_64"}, kLinuxDeb, "linux-x86_64"},
      {{"linux-x86_64", "linux-x86_64-deb", "windows-x86_64-msi"}, kLinuxDeb, "linux-x86_64-deb"},
      {{"linux-x86_64-deb"}, kLinuxDeb, "linux-x86_64-deb"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.chosen);
    auto download = choose_download(static_manifest(c.keys), c.build, std::nullopt);
    ASSERT_TRUE(download) << download.error().message;
    EXPECT_EQ(download->url.href(), std::string("https://dl.example/") + c.chosen);
    EXPECT_EQ(download->signature, std::string("sig-") + c.chosen);
    EXPECT_EQ(download->platform_key, c.chosen);
  }
}

// The message lists the keys in the order they were tried, so its text depends on the build. A
// near match does not count: `linux-aarch64-deb` has the right system and kind but the wrong
// architecture for an x86_64 build.
TEST(PlatformChoice, MissingEntriesNameTheKeys) {
  auto none = choose_download(static_manifest({"darwin-aarch64"}), kWindowsMsi, std::nullopt);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message,
            "None of the fallback platforms `[\"windows-x86_64-msi\", \"windows-x86_64\"]` were found in the "
            "response `platforms` object");

  auto linux = choose_download(static_manifest({"windows-x86_64"}), kLinux, std::nullopt);
  ASSERT_FALSE(linux);
  EXPECT_EQ(linux.error().message,
            "None of the fallback platforms `[\"linux-x86_64\"]` were found in the response `platforms` object");
  auto deb = choose_download(static_manifest({"windows-x86_64-msi", "linux-aarch64-deb"}), kLinuxDeb, std::nullopt);
  ASSERT_FALSE(deb);
  EXPECT_EQ(deb.error().message,
            "None of the fallback platforms `[\"linux-x86_64-deb\", \"linux-x86_64\"]` were found in the response "
            "`platforms` object");

  // An override is the only key tried, even when the build's own keys are present.
  auto overridden = choose_download(static_manifest({"windows-x86_64-msi"}), kWindowsMsi, "darwin-aarch64");
  ASSERT_FALSE(overridden);
  EXPECT_EQ(overridden.error().message, "the platform `darwin-aarch64` was not found in the response `platforms` object");

  // The override can also reach an entry for a foreign platform, here a darwin one from a Windows
  // build.
  auto found = choose_download(static_manifest({"darwin-aarch64"}), kWindowsMsi, "darwin-aarch64");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->signature, "sig-darwin-aarch64");
}

// With the URL and signature at the top level there are no keys to match. Even an override that
// names nothing known succeeds, and the platform key of the download stays unset.
TEST(PlatformChoice, DynamicFormServesEveryKey) {
  auto manifest = *parse_manifest(json::parse(R"({"version": "1.0.0", "url": "https://d/f", "signature": "S"})"));
  for (const auto& target : {std::optional<std::string>{}, std::optional<std::string>{"anything"}}) {
    auto download = choose_download(manifest, kLinux, target);
    ASSERT_TRUE(download);
    EXPECT_EQ(download->url.href(), "https://d/f");
    EXPECT_FALSE(download->platform_key);
  }
}

TEST(Placeholders, EncodedFormsInPathPlainFormsInQuery) {
  auto endpoint = *url::parse(
      "https://u.example/{{target}}/{{arch}}/{{current_version}}/{{bundle_type}}"
      "?v={{current_version}}&t={{target}}&a={{arch}}&k={{bundle_type}}");
  // Parsing has already escaped the braces in the path, while the URL standard leaves them plain
  // in a query. The replacement therefore has to recognise both spellings of a placeholder.
  ASSERT_NE(endpoint.href().find("%7B%7Btarget%7D%7D"), std::string::npos);
  auto windows = request_url(endpoint, {"1.0.0+7", "windows", "x86_64", "msi"});
  ASSERT_TRUE(windows);
  // The plus sign of the build metadata is sent as %2B in the query too, where many servers would
  // read a bare plus as a space.
  EXPECT_EQ(windows->href(), "https://u.example/windows/x86_64/1.0.0%2B7/msi?v=1.0.0%2B7&t=windows&a=x86_64&k=msi");
  auto linux = request_url(endpoint, {"0.1.2", "linux", "x86_64", std::nullopt});
  ASSERT_TRUE(linux);
  EXPECT_EQ(linux->href(), "https://u.example/linux/x86_64/0.1.2/unknown?v=0.1.2&t=linux&a=x86_64&k=unknown");
  auto deb = request_url(endpoint, {"0.1.2", "linux", "x86_64", "deb"});
  ASSERT_TRUE(deb);
  EXPECT_EQ(deb->href(), "https://u.example/linux/x86_64/0.1.2/deb?v=0.1.2&t=linux&a=x86_64&k=deb");

  auto plain = *url::parse("https://u.example/desktop/updater/latest.json");
  // An endpoint without placeholders comes back unchanged.
  EXPECT_EQ(request_url(plain, {"0.1.2", "linux", "x86_64", std::nullopt})->href(), plain.href());
}

TEST(Placeholders, VersionEncoding) {
  EXPECT_EQ(encode_version("1.0.0+7"), "1.0.0%2B7");
  EXPECT_EQ(encode_version("1.0.0-rc.1"), "1.0.0-rc.1");
  // Control bytes, DEL and bytes above 0x7F each become one escape, so a two-byte UTF-8 character
  // gives two. The space passes through as it is.
  EXPECT_EQ(encode_version(std::string("a\x01\x7f\xc3\xa9 ", 6)), "a%01%7F%C3%A9 ");
}

// Values are put in first and the finished text goes through the URL parser afterwards, so the
// fate of `a b` depends on where it lands.
TEST(Placeholders, ResultIsParsedAgain) {
  // A space is percent-encoded in a path and refused in a host.
  auto in_path = request_url(*url::parse("https://u.example/{{target}}"), {"1.0.0", "a b", "x86_64", std::nullopt});
  ASSERT_TRUE(in_path);
  EXPECT_EQ(in_path->href(), "https://u.example/a%20b");
  auto in_host = request_url(*url::parse("https://{{target}}.example/"), {"1.0.0", "a b", "x86_64", std::nullopt});
  ASSERT_FALSE(in_host);
  EXPECT_EQ(in_host.error().message, url::kInvalidDomainCharacter);
}

// Gives each test an MSI build at version 0.1.2 and two endpoints, a.example ahead of b.example.
// GoogleTest creates a new fixture object per test, so settings can be changed freely. Within one
// test, answers stay in place between runs unless they are overwritten.
class CheckLoop : public ::testing::Test {
 protected:
  UpdaterContext context_;
  FakeTransport transport_;

  void SetUp() override {
    context_.settings.pubkey = "KEY";
    context_.current_version = version("0.1.2");
    context_.build = kWindowsMsi;
    context_.product_name = "Fenmar";
    context_.program_args = {"/opt/fenmar/fenmar-desktop", "fenmar://open/x"};
    // The path comes from a callable, so the lookup itself can fail while a check is running; the
    // preparation tests rely on this.
    context_.executable_path = [] { return Result<std::filesystem::path>("/opt/fenmar/fenmar-desktop"); };
    endpoints({"https://a.example/latest.json", "https://b.example/latest.json"});
  }

  // Replaces the whole list, in the order in which the loop will ask. Each text must be a valid
  // URL, because the parse is dereferenced unchecked.
  void endpoints(std::initializer_list<const char*> list) {
    context_.settings.endpoints.clear();
    for (const char* e : list) context_.settings.endpoints.push_back(*url::parse(e));
  }

  // Uses the form without platform keys, so the choice of a download cannot fail and the version
  // alone decides the outcome. The default 0.2.0 is newer than the fixture's 0.1.2.
  static std::string manifest(const char* version = "0.2.0") {
    return json{{"version", version}, {"url", "https://dl.example/Fenmar.msi"}, {"signature", "SIG"}}.dump();
  }

  // The result has two layers: an error means the check failed, while a success with an empty
  // optional means there is no update. Tests must look at the outer layer before they dereference
  // it.
  Result<std::optional<UpdateRecord>> run(const CheckOptions& options = {}) {
    return check(context_, options, transport_);
  }
};

// A 204 is a full answer, not a failure. The second endpoint would offer 0.2.0, but it is not
// asked, and the body of the 204 is not read.
TEST_F(CheckLoop, NoContentEndsAtOnceWithNoUpdate) {
  transport_.answers["https://a.example/latest.json"] = status_answer(204);
  transport_.answers["https://b.example/latest.json"] = json_answer(manifest());
  auto result = run();
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_FALSE(*result);
  EXPECT_EQ(transport_.requests.size(), 1u);
  EXPECT_FALSE(transport_.body_read);
}

// The first endpoint's error is held back in case a later one answers. A 204 counts as such an
// answer, so the check succeeds and the error is discarded.
TEST_F(CheckLoop, NoContentDropsARememberedError) {
  transport_.answers["https://a.example/latest.json"] = failing(HttpErrorKind::Request);
  transport_.answers["https://b.example/latest.json"] = status_answer(204);
  auto result = run();
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_FALSE(*result);
}

// A failing status moves the loop on without leaving an error of its own. When nothing else was
// remembered, the caller gets the general message about the release JSON, with no mention of the
// 404.
TEST_F(CheckLoop, FailingStatusesArePassedOver) {
  transport_.answers["https://a.example/latest.json"] = status_answer(500);
  transport_.answers["https://b.example/latest.json"] = json_answer(manifest());
  auto result = run();
  ASSERT_TRUE(result) << result.error().message;
  ASSERT_TRUE(*result);
  EXPECT_EQ((*result)->version, "0.2.0");

  endpoints({"https://a.example/latest.json"});
  transport_.answers["https://a.example/latest.json"] = status_answer(404);
  auto only = run();
  ASSERT_FALSE(only);
  EXPECT_EQ(only.error().message, "Could not fetch a valid release JSON from the remote");
}

// A failed request does not end the loop, and a good manifest from the second endpoint hides it
// completely. When that endpoint returns 503 instead, the message names a.example, whose request
// failed.
TEST_F(CheckLoop, RequestFailureIsRememberedAndTheNextEndpointAsked) {
  transport_.answers["https://a.example/latest.json"] = failing(HttpErrorKind::Request);
  transport_.answers["https://b.example/latest.json"] = json_answer(manifest());
  auto result = run();
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_TRUE(*result);

  // A later failing status leaves the remembered error as it was.
  transport_.answers["https://b.example/latest.json"] = status_answer(503);
  auto failed = run();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "error sending request for url (https://a.example/latest.json)");
}

// JSON that parses but lacks a required field is treated like a failed request: the error is kept
// and the next endpoint is asked. A body that is not JSON at all ends the check instead.
TEST_F(CheckLoop, ManifestErrorIsRememberedPastA503) {
  transport_.answers["https://a.example/latest.json"] = json_answer(R"({"url": "https://d/f", "signature": "S"})");
  transport_.answers["https://b.example/latest.json"] = status_answer(503);
  auto result = run();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "missing field `version`");

  transport_.answers["https://b.example/latest.json"] = json_answer(manifest());
  auto recovered = run();
  ASSERT_TRUE(recovered) << recovered.error().message;
  EXPECT_TRUE(*recovered);
}

// The second endpoint holds a good manifest, so the single recorded request proves that the loop
// stopped and did not fall back.
TEST_F(CheckLoop, BodyThatIsNotJsonEndsAtOnce) {
  transport_.answers["https://a.example/latest.json"] = json_answer("<html>maintenance</html>");
  transport_.answers["https://b.example/latest.json"] = json_answer(manifest());
  auto result = run();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "error decoding response body for url (https://a.example/latest.json)");
  EXPECT_EQ(transport_.requests.size(), 1u);
}

// Here the request succeeds and the failure comes while the body is being read. That makes it
// final, unlike a request that fails to be sent, which lets the loop go on.
TEST_F(CheckLoop, BrokenBodyEndsAtOnce) {
  auto broken = json_answer(manifest());
  broken.fail_in_body = true;
  transport_.answers["https://a.example/latest.json"] = broken;
  transport_.answers["https://b.example/latest.json"] = json_answer(manifest());
  auto result = run();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "request or response body error for url (https://a.example/latest.json)");
  EXPECT_EQ(transport_.requests.size(), 1u);
}

// Any valid manifest settles the check, even one that brings no update. The first endpoint serves
// 0.1.2, equal to the running version, so the 9.0.0 behind it is not seen.
TEST_F(CheckLoop, FirstGoodManifestStopsTheLoop) {
  transport_.answers["https://a.example/latest.json"] = json_answer(manifest("0.1.2"));
  transport_.answers["https://b.example/latest.json"] = json_answer(manifest("9.0.0"));
  auto result = run();
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_FALSE(*result);
  EXPECT_EQ(transport_.requests.size(), 1u);
}

TEST_F(CheckLoop, RecordCarriesTheCheckAndTheManifest) {
  context_.settings.dangerous_accept_invalid_hostnames = true;
  context_.settings.windows = WindowsSettings{InstallMode::Quiet, {"/extra"}};
  // An ordered JSON type is needed here: plain `json` sorts members by key, and the comparison of
  // dumped text below would then lose the served order.
  const nlohmann::ordered_json served = nlohmann::ordered_json::parse(R"({"version": "v0.2.0+7", "notes": "Notes", "pub_date": "2024-05-01T10:00:00Z",
    "extra": [1, 2], "platforms": {"windows-x86_64": {"url": "https://dl.example/x.msi", "signature": "SIG-X"}}})");
  transport_.answers["https://a.example/latest.json"] = json_answer(served.dump());
  CheckOptions options;
  // Header names are lowercased, and a later value replaces an earlier one of the same name in its
  // old position. The three entries become `x-token: t2` followed by `x-other: o`.
  options.headers = {{"X-Token", "t1"}, {"X-Other", "o"}, {"x-token", "t2"}};
  options.timeout = std::chrono::milliseconds(1500);
  options.proxy = "http://proxy.example:3128";
  auto result = run(options);
  ASSERT_TRUE(result) << result.error().message;
  ASSERT_TRUE(*result);
  const UpdateRecord& record = **result;
  EXPECT_EQ(record.current_version, "0.1.2");
  // The leading `v` of the served version is dropped, and the build metadata is kept.
  EXPECT_EQ(record.version, "0.2.0+7");
  ASSERT_TRUE(record.date);
  EXPECT_EQ(record.date->hour, 10);
  EXPECT_EQ(record.notes, "Notes");
  EXPECT_EQ(record.raw_json, served);
  EXPECT_EQ(record.raw_json.dump(), served.dump());  // members in the order served
  EXPECT_EQ(record.download_url, "https://dl.example/x.msi");
  EXPECT_EQ(record.signature, "SIG-X");
  // Without an override the target is the bare system name, not the `windows-x86_64` key under
  // which the entry was found.
  EXPECT_EQ(record.target, "windows");
  EXPECT_EQ(record.headers, (HeaderList{{"x-token", "t2"}, {"x-other", "o"}}));
  // The proxy is stored in its parsed form, which adds the trailing slash.
  EXPECT_EQ(record.proxy, "http://proxy.example:3128/");
  EXPECT_EQ(record.product_name, "Fenmar");
  EXPECT_EQ(record.program_args, context_.program_args);
  ASSERT_TRUE(record.windows);
  EXPECT_EQ(record.windows->install_mode, InstallMode::Quiet);
  EXPECT_FALSE(record.accept_invalid_certs);
  EXPECT_TRUE(record.accept_invalid_hostnames);

  ASSERT_EQ(transport_.requests.size(), 1u);
  const HttpRequest& sent = transport_.requests[0];
  // The default accept header goes out with the request but is not part of the record, which keeps
  // only the caller's headers.
  EXPECT_EQ(sent.headers, (HeaderList{{"x-token", "t2"}, {"x-other", "o"}, {"accept", "application/json"}}));
  EXPECT_EQ(sent.timeout, std::chrono::milliseconds(1500));
  EXPECT_EQ(sent.proxy, "http://proxy.example:3128/");
  EXPECT_TRUE(sent.accept_invalid_hostnames);
}

// The default is added only if the caller gave no accept header. The match works on the lowercased
// name, so `Accept` replaces it and the request carries one such header, not two.
TEST_F(CheckLoop, CallersAcceptReplacesTheDefault) {
  transport_.answers["https://a.example/latest.json"] = json_answer(manifest());
  CheckOptions options;
  options.headers = {{"Accept", "application/vnd.fenmar+json"}};
  ASSERT_TRUE(run(options));
  EXPECT_EQ(transport_.requests[0].headers, (HeaderList{{"accept", "application/vnd.fenmar+json"}}));
}

// One override does three jobs: it fills the target placeholder, selects the manifest entry and is
// stored in the record. Architecture and bundle type still come from the build. The answer is
// registered under the filled URL, so a wrong replacement would miss it.
TEST_F(CheckLoop, OverrideNamesTheTargetInUrlKeyAndRecord) {
  endpoints({"https://a.example/{{target}}/{{current_version}}?arch={{arch}}&kind={{bundle_type}}"});
  transport_.answers["https://a.example/custom-key/0.1.2?arch=x86_64&kind=msi"] = json_answer(
      json{{"version", "0.2.0"}, {"platforms", {{"custom-key", {{"url", "https://d/c"}, {"signature", "C"}}}}}}.dump());
  CheckOptions options;
  options.target = "custom-key";
  auto result = run(options);
  ASSERT_TRUE(result) << result.error().message;
  ASSERT_TRUE(*result);
  EXPECT_EQ((*result)->target, "custom-key");
  EXPECT_EQ((*result)->download_url, "https://d/c");
}

// Version 0.1.0 is older than the running 0.1.2, so there would be nothing to install, yet the
// missing Windows entry is still reported as an error. A manifest has to cover the build's
// platform even when it offers no update.
TEST_F(CheckLoop, PlatformIsCheckedEvenWithoutAnUpdate) {
  transport_.answers["https://a.example/latest.json"] = json_answer(
      json{{"version", "0.1.0"}, {"platforms", {{"linux-x86_64", {{"url", "https://d/l"}, {"signature", "L"}}}}}}.dump());
  auto result = run();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message,
            "None of the fallback platforms `[\"windows-x86_64-msi\", \"windows-x86_64\"]` were found in the "
            "response `platforms` object");
}

// Both runs get the same 0.1.1 manifest, so the option alone turns the result from no update into
// an update.
TEST_F(CheckLoop, DowngradeOnlyWhenAllowed) {
  transport_.answers["https://a.example/latest.json"] = json_answer(manifest("0.1.1"));
  auto plain = run();
  ASSERT_TRUE(plain);
  EXPECT_FALSE(*plain);
  CheckOptions options;
  options.allow_downgrades = true;
  auto allowed = run(options);
  ASSERT_TRUE(allowed);
  ASSERT_TRUE(*allowed);
  EXPECT_EQ((*allowed)->version, "0.1.1");
}

// Bad headers, a bad proxy, an empty endpoint list and an unusable executable path must all
// surface before the first request. A failed path lookup is passed on with its own message, while
// `/` and a bare `fenmar`, which name no containing directory, give the extract path message.
TEST_F(CheckLoop, PreparationFailuresComeBeforeAnyRequest) {
  struct Case {
    std::function<void(UpdaterContext&, CheckOptions&)> setup;
    std::string error;
  } cases[] = {
      {[](auto&, auto& o) { o.headers = {{"Bad Name", "x"}}; }, "invalid HTTP header name"},
      {[](auto&, auto& o) { o.headers = {{"", "x"}}; }, "invalid HTTP header name"},
      {[](auto&, auto& o) { o.headers = {{"X-A", "line\nbreak"}}; }, "failed to parse header value"},
      {[](auto&, auto& o) { o.proxy = "not a url"; }, "relative URL without a base"},
      {[](auto&, auto& o) { o.proxy = "ftp://proxy.example"; }, "builder error"},
      {[](auto& c, auto&) { c.settings.endpoints.clear(); }, "Updater does not have any endpoints set."},
      {[](auto& c, auto&) { c.executable_path = [] { return Result<std::filesystem::path>(fail("No such file or directory")); }; },
       "No such file or directory"},
      {[](auto& c, auto&) { c.executable_path = [] { return Result<std::filesystem::path>("/"); }; },
       "Failed to determine updater package extract path."},
      {[](auto& c, auto&) { c.executable_path = [] { return Result<std::filesystem::path>("fenmar"); }; },
       "Failed to determine updater package extract path."},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.error);
    // Each case alters a copy, so a cleared endpoint list or a failing path lookup does not carry
    // over into the next case.
    UpdaterContext context = context_;
    CheckOptions options;
    c.setup(context, options);
    transport_.requests.clear();
    auto result = check(context, options, transport_);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, c.error);
    EXPECT_TRUE(transport_.requests.empty());
  }
}

// The placeholder stands in the host, where the space in `a b` is refused. Unlike a failed
// request, this is not passed over: the second endpoint has an answer ready but is not asked.
TEST_F(CheckLoop, UnparsableRequestUrlEndsAtOnce) {
  endpoints({"https://{{target}}.example/x", "https://b.example/latest.json"});
  transport_.answers["https://b.example/latest.json"] = json_answer(manifest());
  CheckOptions options;
  options.target = "a b";
  auto result = run(options);
  ASSERT_FALSE(result);
  // The expected text is taken from the URL parser itself, which ties the check to passing the
  // parser's message on unchanged.
  EXPECT_EQ(result.error().message, url::parse("https://a b.example/x").error().message);
  EXPECT_TRUE(transport_.requests.empty());
}

}  // namespace
}  // namespace fenmar::update
