/*
 * Checks how parse_manifest turns an update server's JSON into a version, optional notes and date,
 * and the place to download from. A manifest has one of two forms: a single download at the top
 * level, or a platforms map with one download per target. The tests take each form in turn, then
 * the treatment of null, and finally the exact error texts.
 */
#include "update/manifest.h"

#include <gtest/gtest.h>

namespace fenmar::update {
namespace {

using nlohmann::json;

// The leading v is dropped from the version, the unknown key extra is ignored, and the offset
// +02:00 is kept as 2 * 60 = 120 minutes.
TEST(UpdateManifest, DynamicForm) {
  auto manifest = parse_manifest(json::parse(R"({
    "version": "v2.0.0", "notes": "Fixes", "pub_date": "2024-05-01T10:00:00+02:00",
    "url": "https://dl.example/Fenmar.msi", "signature": "SIG", "extra": {"ignored": true}})"));
  ASSERT_TRUE(manifest) << manifest.error().message;
  EXPECT_EQ(manifest->version.to_string(), "2.0.0");
  EXPECT_EQ(manifest->notes, "Fixes");
  ASSERT_TRUE(manifest->pub_date);
  EXPECT_EQ(manifest->pub_date->year, 2024);
  EXPECT_EQ(manifest->pub_date->offset_minutes, 120);
  EXPECT_FALSE(manifest->platforms);
  ASSERT_TRUE(manifest->download);
  EXPECT_EQ(manifest->download->url.href(), "https://dl.example/Fenmar.msi");
  EXPECT_EQ(manifest->download->signature, "SIG");
}

// With platforms present the top-level url is not even parsed, or "not even a url" would make the
// whole manifest fail. The version comes from name, which is accepted in place of version.
TEST(UpdateManifest, StaticFormIgnoresTopLevelDownload) {
  auto manifest = parse_manifest(json::parse(R"({
    "name": "1.2.3", "url": "not even a url",
    "platforms": {"windows-x86_64": {"url": "https://dl.example/a.msi", "signature": "A", "x": 1},
                  "linux-x86_64": {"url": "https://dl.example/b", "signature": "B"}}})"));
  ASSERT_TRUE(manifest) << manifest.error().message;
  EXPECT_EQ(manifest->version.to_string(), "1.2.3");
  EXPECT_FALSE(manifest->download);
  ASSERT_TRUE(manifest->platforms);
  ASSERT_EQ(manifest->platforms->size(), 2u);
  EXPECT_EQ(manifest->platforms->at("linux-x86_64").url.href(), "https://dl.example/b");
  EXPECT_EQ(manifest->platforms->at("windows-x86_64").signature, "A");
}

// A null version beside a name is not a duplicate, and a null platforms selects the top-level
// download instead of failing as a wrong type.
TEST(UpdateManifest, NullCountsAsAbsentAndVersionLosesEveryLeadingV) {
  auto manifest = parse_manifest(json::parse(R"({
    "version": null, "name": "vvv1.0.0-rc.1+b", "notes": null, "pub_date": null, "platforms": null,
    "url": "https://dl.example/f", "signature": "S"})"));
  ASSERT_TRUE(manifest) << manifest.error().message;
  EXPECT_EQ(manifest->version.to_string(), "1.0.0-rc.1+b");
  EXPECT_FALSE(manifest->notes);
  EXPECT_FALSE(manifest->pub_date);
  EXPECT_TRUE(manifest->download);
}

TEST(UpdateManifest, Errors) {
  // The expected texts are taken from the parsers themselves, so the test checks that their errors
  // are passed on and does not depend on their wording. A bad version goes through unchanged,
  // while a bad date gets a prefix that names the field.
  const std::string bad_version = semver::parse("2.0").error().message;
  const std::string bad_date = "invalid value for `pub_date`: " + rfc3339::parse("2024-05-01").error().message;
  struct Case {
    // Each text is valid JSON, so json::parse succeeds and the error comes from parse_manifest.
    // Two cases are easy to miss: version and name together are a duplicate even with equal
    // values, and one incomplete platform entry fails the manifest although the other entry is
    // complete.
    const char* json;
    std::string error;
  } cases[] = {
      {R"({"url": "https://a/f", "signature": "S"})", "missing field `version`"},
      {R"({"version": "1.0.0", "name": "1.0.0", "url": "https://a/f", "signature": "S"})",
       "duplicate field `version`"},
      {R"({"version": 2, "url": "https://a/f", "signature": "S"})", "invalid type: integer `2`, expected a string"},
      {R"({"version": "2.0", "url": "https://a/f", "signature": "S"})", bad_version},
      {R"({"version": "1.0.0", "pub_date": "2024-05-01", "url": "https://a/f", "signature": "S"})", bad_date},
      {R"({"version": "1.0.0", "notes": ["a"], "url": "https://a/f", "signature": "S"})",
       "invalid type: sequence, expected a string"},
      {R"({"version": "1.0.0", "signature": "S"})", "the `url` field was not set on the updater response"},
      {R"({"version": "1.0.0", "url": "https://a/f"})", "the `signature` field was not set on the updater response"},
      {R"({"version": "1.0.0", "url": "/relative", "signature": "S"})", "relative URL without a base"},
      {R"({"version": "1.0.0", "platforms": {"windows-x86_64": {"url": "https://a/f", "signature": "S"},
                                              "linux-x86_64": {"url": "https://a/g"}}})",
       "missing field `signature`"},
      {R"({"version": "1.0.0", "platforms": {"linux-x86_64": {"signature": "S"}}})", "missing field `url`"},
      {R"({"version": "1.0.0", "platforms": {"linux-x86_64": "https://a/f"}})",
       "invalid type: string \"https://a/f\", expected struct PlatformEntry"},
      {R"({"version": "1.0.0", "platforms": []})", "invalid type: sequence, expected a map"},
      {R"("1.0.0")", "invalid type: string \"1.0.0\", expected a map"},
      {R"({"version": "1.0.0", "pub_date": 1.5, "url": "https://a/f", "signature": "S"})",
       "invalid type: floating point `1.5`, expected a string"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    auto manifest = parse_manifest(json::parse(c.json));
    ASSERT_FALSE(manifest);
    EXPECT_EQ(manifest.error().message, c.error);
  }
}

}  // namespace
}  // namespace fenmar::update
