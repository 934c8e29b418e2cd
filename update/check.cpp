/*
 * Endpoints are asked in order until one of them settles the check, and a manifest that arrives is
 * judged against the running version and this build. check_report drives this: it validates the
 * options, calls ask for each endpoint and lets the Answer decide between trying the next one,
 * stopping and failing. The first usable manifest then goes through should_update and
 * choose_download and is packed into an UpdateRecord for the download step. check is the narrower
 * entry point, which reduces that report to a record or nothing.
 */
#include "update/check.h"

#include <fmt/format.h>

#include "platform/process.h"
#include "update/placeholders.h"
#include "update/proxy.h"

namespace fenmar::update {
namespace {

// Lifts the error out of one Result so that it can be returned from a function with another value
// type. Call it only on a result that has failed.
template <class T>
std::unexpected<Error> pass(const Result<T>& failed) {
  return std::unexpected(failed.error());
}

// What one endpoint said.
enum class Answer { Failed, Skipped, NoUpdate, Manifest, Fatal };

// raw and manifest are filled together, for Manifest only.
struct EndpointResult {
  Answer answer = Answer::Failed;
  std::string error;  // Failed, Fatal
  nlohmann::ordered_json raw;
  std::optional<UpdateManifest> manifest;
};

// The callbacks only gather the head, the body and the size verdict; the answer is worked out
// after get returns. The order of the tests matters: too_large comes first because a refused chunk
// also makes the transfer fail, and the general error would hide the size message.
EndpointResult ask(HttpTransport& transport, const HttpRequest& request) {
  EndpointResult result;
  std::optional<ResponseHead> head;
  std::vector<std::uint8_t> body;
  bool too_large = false;
  auto sent = transport.get(
      request,
      [&](const ResponseHead& h) {
        head = h;
        // Refusing here skips the body. CurlTransport reports such a stop as success, so the
        // status tests further down still get to tell 204 from 404.
        if (h.status < 200 || h.status > 299 || h.status == 204) return false;
        if (auto length = content_length(h.headers); length && *length > kMaxManifestLength) {
          too_large = true;
          return false;
        }
        return true;
      },
      [&](std::span<const std::uint8_t> chunk) {
        // Tested before the insert, so body never grows past the limit even when no length was
        // announced. With 4194000 bytes held, a chunk of 400 would make 4194400, over 4194304, and
        // is refused.
        if (body.size() + chunk.size() > kMaxManifestLength) {
          too_large = true;
          return false;
        }
        body.insert(body.end(), chunk.begin(), chunk.end());
        return true;
      });
  if (too_large) {
    // Like a broken body: the endpoint answered, and what it sent cannot be a manifest.
    result.answer = Answer::Fatal;
    result.error = manifest_too_large_text(head->url);
    return result;
  }
  if (!sent) {
    // Once the head is in, the answer was given: a broken body ends the check like a bad one.
    result.answer = head ? Answer::Fatal : Answer::Failed;
    result.error = sent.error().message;
    return result;
  }
  // A status such as 404 or 500 passes to the next endpoint without leaving an error text behind.
  if (!head || head->status < 200 || head->status > 299) {
    result.answer = Answer::Skipped;
    return result;
  }
  if (head->status == 204) {
    result.answer = Answer::NoUpdate;
    return result;
  }
  // With exceptions off, malformed input gives a discarded value. An empty body counts as
  // malformed too, so a 200 without content ends the check.
  auto json = nlohmann::ordered_json::parse(body.begin(), body.end(), nullptr, false);
  if (json.is_discarded()) {
    result.answer = Answer::Fatal;
    result.error = http_error_text(HttpErrorKind::Decode, head->url);
    return result;
  }
  auto manifest = parse_manifest(nlohmann::json(json));
  if (!manifest) {
    // Valid JSON that is not a valid manifest is milder than broken JSON: the next endpoint still
    // gets its turn.
    result.answer = Answer::Failed;
    result.error = manifest.error().message;
    return result;
  }
  result.answer = Answer::Manifest;
  result.raw = std::move(json);
  result.manifest = std::move(*manifest);
  return result;
}

}  // namespace

std::string manifest_too_large_text(std::string_view url) {
  return fmt::format("the update manifest is larger than {} bytes for url ({})", kMaxManifestLength, url);
}

bool should_update(const semver::Version& current, const semver::Version& offered, bool allow_downgrades) {
  // With 2.0.0 running and 1.9.0 offered, this is true, while the strict comparison below gives
  // false.
  if (allow_downgrades) return !(offered == current);
  return semver::compare(offered, current) == std::strong_ordering::greater;
}

Result<Download> choose_download(const UpdateManifest& manifest, const BuildTarget& build,
                                 const std::optional<std::string>& target_override) {
  // Relies on a manifest without platforms carrying a download, since the optional is read
  // unchecked.
  if (!manifest.platforms) return *manifest.download;
  const auto& platforms = *manifest.platforms;
  // An override must match a key exactly; the fallback keys are not tried for it.
  if (target_override) {
    auto it = platforms.find(*target_override);
    if (it == platforms.end())
      return fail(fmt::format("the platform `{}` was not found in the response `platforms` object",
                              *target_override));
    return Download{it->second.url, it->second.signature, it->first};
  }
  auto keys = fallback_platform_keys(build);
  // The order of keys is the order of preference, as the first match wins.
  for (const auto& key : keys) {
    auto it = platforms.find(key);
    if (it != platforms.end()) return Download{it->second.url, it->second.signature, key};
  }
  std::string list;
  for (const auto& key : keys) list += fmt::format("{}\"{}\"", list.empty() ? "" : ", ", key);
  return fail(fmt::format(
      "None of the fallback platforms `[{}]` were found in the response `platforms` object", list));
}

Result<CheckReport> check_report(const UpdaterContext& context, const CheckOptions& options,
                                 HttpTransport& transport) {
  HeaderList headers;
  for (const auto& [name, value] : options.headers)
    if (auto set = set_header(headers, name, value); !set) return pass(set);

  std::optional<std::string> proxy;
  if (options.proxy) {
    auto parsed = url::parse(*options.proxy);
    if (!parsed) return pass(parsed);
    proxy = parsed->href();
  }

  const auto& endpoints = context.settings.endpoints;
  if (endpoints.empty()) return fail(std::string(kNoEndpoints));

  // An empty function in the context means the platform is asked instead.
  auto exe = context.executable_path ? context.executable_path() : platform::executable_path();
  if (!exe) return pass(exe);
  // A bare file name has no parent, and a root directory is its own parent; neither gives a folder
  // to work from.
  if (!exe->has_parent_path() || exe->parent_path() == *exe) return fail(std::string(kNoExtractPath));

  // The default Accept goes into a copy. Left in headers, it would reach the record, and
  // download_headers would then keep asking for JSON instead of adding its own type.
  HeaderList request_headers = headers;
  if (!has_header(request_headers, "accept")) request_headers.emplace_back("accept", "application/json");

  const PlaceholderValues values{context.current_version.to_string(), options.target.value_or(context.build.os),
                                 context.build.arch, context.build.installer_kind};

  // Holds the latest Failed text. A Failed endpoint followed by a Skipped one reports the first
  // one's error; if all are skipped, kNoValidRelease is used.
  std::optional<std::string> remembered;
  std::optional<EndpointResult> found;
  for (const auto& endpoint : endpoints) {
    auto address = request_url(endpoint, values);
    if (!address) return pass(address);
    if (proxy)
      if (auto usable = check_proxy_url(*proxy); !usable) return pass(usable);

    HttpRequest request{address->href(), request_headers, options.timeout, proxy,
                        context.settings.dangerous_accept_invalid_certs,
                        context.settings.dangerous_accept_invalid_hostnames};
    // A manifest asked for over https is not read from a plain http address it redirects to
    // (unless plain http is allowed altogether).
    request.https_only_redirects = !context.settings.dangerous_insecure_transport_protocol;
    auto result = ask(transport, request);
    // continue moves on to the next endpoint, while break leaves only the switch, so the break
    // after it is reached for a manifest alone and ends the loop.
    switch (result.answer) {
      case Answer::Failed: remembered = std::move(result.error); continue;
      case Answer::Skipped: continue;
      case Answer::NoUpdate: return CheckReport{};
      case Answer::Fatal: return fail(std::move(result.error));
      // Clearing remembered keeps an earlier endpoint's failure from overriding the manifest just
      // found.
      case Answer::Manifest: remembered.reset(); found = std::move(result); break;
    }
    break;
  }
  if (remembered) return fail(std::move(*remembered));
  if (!found) return fail(std::string(kNoValidRelease));

  const UpdateManifest& manifest = *found->manifest;
  CheckReport report;
  report.update = should_update(context.current_version, manifest.version, options.allow_downgrades);
  // Runs whatever should_update decided, so a manifest without an entry for this build fails the
  // check even when its version is not newer.
  auto download = choose_download(manifest, context.build, options.target);
  if (!download) return pass(download);
  report.platform_key = download->platform_key;

  UpdateRecord record;
  record.current_version = context.current_version.to_string();
  record.version = manifest.version.to_string();
  record.date = manifest.pub_date;
  record.notes = manifest.notes;
  record.raw_json = std::move(found->raw);
  record.download_url = download->url.href();
  record.signature = download->signature;
  record.target = options.target.value_or(context.build.os);
  record.headers = std::move(headers);
  record.proxy = std::move(proxy);
  record.product_name = context.product_name;
  record.program_args = context.program_args;
  record.windows = context.settings.windows;
  record.accept_invalid_certs = context.settings.dangerous_accept_invalid_certs;
  record.accept_invalid_hostnames = context.settings.dangerous_accept_invalid_hostnames;
  report.record = std::move(record);
  return report;
}

Result<std::optional<UpdateRecord>> check(const UpdaterContext& context, const CheckOptions& options,
                                          HttpTransport& transport) {
  auto report = check_report(context, options, transport);
  if (!report) return pass(report);
  // update is true only on the path that also fills the record, so the record returned below is
  // present.
  if (!report->update) return std::optional<UpdateRecord>{};
  return std::move(report->record);
}

}  // namespace fenmar::update
