/*
 * Builds an UpdateManifest from an endpoint's JSON, stopping at the first error. The version,
 * notes and date are read first, whichever form the manifest has. A non-null "platforms" then
 * selects the static form and returns early; otherwise the top-level url and signature become the
 * single download. Every field goes through find, so a null pointer means absent and the code here
 * decides whether that is an error or an empty optional.
 */
#include "update/manifest.h"

#include "update/json_read.h"

namespace fenmar::update {
namespace {

namespace jr = json_read;
using nlohmann::json;

// Carries an error over to a Result of another value type; call it only on a failed Result, since
// error() needs one.
template <class T>
std::unexpected<Error> pass(const Result<T>& failed) {
  return std::unexpected(failed.error());
}

Result<url::Url> read_url(const json& value) {
  auto text = jr::string_value(value);
  if (!text) return pass(text);
  return url::parse(*text);
}

// The url is fully read before the signature is looked at for absence, so a malformed url is the
// error reported when both are wrong.
Result<PlatformEntry> read_platform(const json& value) {
  if (auto object = jr::object(value, "struct PlatformEntry"); !object) return pass(object);
  auto url_value = jr::find(value, "url");
  if (!url_value) return pass(url_value);
  auto signature_value = jr::find(value, "signature");
  if (!signature_value) return pass(signature_value);
  if (*url_value == nullptr) return fail(jr::missing_field("url"));
  auto url = read_url(**url_value);
  if (!url) return pass(url);
  if (*signature_value == nullptr) return fail(jr::missing_field("signature"));
  auto signature = jr::string_value(**signature_value);
  if (!signature) return pass(signature);
  return PlatformEntry{std::move(*url), std::move(*signature)};
}

// The outer Result says whether reading worked, the inner optional whether the field was there. A
// value of another type is an error, not an absence.
Result<std::optional<std::string>> optional_string(const json& object, std::string_view name) {
  auto value = jr::find(object, name);
  if (!value) return pass(value);
  if (*value == nullptr) return std::optional<std::string>{};
  auto text = jr::string_value(**value);
  if (!text) return pass(text);
  return std::optional<std::string>(std::move(*text));
}

}  // namespace

Result<UpdateManifest> parse_manifest(const json& value) {
  if (auto object = jr::object(value, "a map"); !object) return pass(object);
  UpdateManifest manifest;

  auto version_value = jr::find(value, "version", {"name"});
  if (!version_value) return pass(version_value);
  if (*version_value == nullptr) return fail(jr::missing_field("version"));
  auto version_text = jr::string_value(**version_value);
  if (!version_text) return pass(version_text);
  // A view into version_text, which must stay alive until the parse below. "v1.2.3" is parsed as
  // "1.2.3".
  std::string_view trimmed = *version_text;
  while (!trimmed.empty() && trimmed.front() == 'v') trimmed.remove_prefix(1);
  auto version = semver::parse(trimmed);
  if (!version) return pass(version);
  manifest.version = std::move(*version);

  auto notes = optional_string(value, "notes");
  if (!notes) return pass(notes);
  manifest.notes = std::move(*notes);

  auto pub_date = optional_string(value, "pub_date");
  if (!pub_date) return pass(pub_date);
  // An absent date is fine, but one that is present and malformed fails the whole manifest.
  if (*pub_date) {
    auto date = rfc3339::parse(**pub_date);
    if (!date) return fail(std::string(kInvalidPubDate) + date.error().message);
    manifest.pub_date = *date;
  }

  auto platforms = jr::find(value, "platforms");
  if (!platforms) return pass(platforms);
  // An empty map also selects the static form: it yields no entries and the top-level url is not
  // consulted.
  if (*platforms != nullptr) {
    if (auto object = jr::object(**platforms, "a map"); !object) return pass(object);
    std::map<std::string, PlatformEntry, std::less<>> entries;
    // One bad entry fails the whole manifest, even when it belongs to a platform other than the
    // asking one.
    for (const auto& [key, entry] : (*platforms)->items()) {
      auto parsed = read_platform(entry);
      if (!parsed) return pass(parsed);
      entries.insert_or_assign(key, std::move(*parsed));
    }
    manifest.platforms = std::move(entries);
    return manifest;
  }

  auto url_value = jr::find(value, "url");
  if (!url_value) return pass(url_value);
  if (*url_value == nullptr) return fail(std::string(kUrlNotSet));
  auto url = read_url(**url_value);
  if (!url) return pass(url);
  auto signature = optional_string(value, "signature");
  if (!signature) return pass(signature);
  // Only absence is tested here; a signature of the wrong type has already failed above.
  if (!*signature) return fail(std::string(kSignatureNotSet));
  manifest.download = Download{std::move(*url), std::move(**signature), std::nullopt};
  return manifest;
}

}  // namespace fenmar::update
