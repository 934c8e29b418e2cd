// The grant decision on any question a page can put: the command string and the page address
// come from the page, the window and web view labels from the program. The input is four
// lines: command, page address, window label, web view label.
//  - With the compiled tables a call passes exactly when the command is granted, the page is
//    the program's own local content and the window is "main" (any web view), or when it is the
//    channel fetch; every refusal carries its exact text.
//  - Only an address on "localhost" under one of the program's own schemes counts as local.
//  - A table that grants remote pages by address pattern, and denies one command to them, is
//    never more generous than its patterns, and the same question always gets the same answer.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "bridge/grants.h"
#include "support/glob/glob.h"

namespace {

using namespace fenmar::config;

const LocalOrigin kLocal{.scheme = "app", .host = "localhost", .custom_schemes = {"app", "ipc"}};

constexpr std::string_view kRemotePattern = "https://*.fenmar.example/*";
constexpr std::string_view kDenied = "plugin:shell|open";

GrantTables remote_tables() {
  GrantTables tables;
  const ExecutionContext remote{.kind = ExecutionContext::Kind::remote, .url_pattern = std::string(kRemotePattern)};
  for (const auto& [command, grants] : compiled_grants().allow)
    tables.allow[command].push_back(Grant{.context = remote, .windows = {"main", "pop?p-*"}, .webviews = {"side*"}, .scope = {}});
  tables.deny[std::string(kDenied)].push_back(Grant{.context = remote, .windows = {}, .webviews = {}, .scope = {}});
  return tables;
}

std::string_view next_line(std::string_view& text) {
  auto end = text.find('\n');
  std::string_view line = text.substr(0, end);
  text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
  return line;
}

bool lower_starts_with(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const GrantTables remote = remote_tables();
  std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string_view command = next_line(text);
  const std::string_view page = next_line(text);
  const std::string_view window = next_line(text);
  const std::string_view webview = text;

  const CallerOrigin origin = classify_origin(page, kLocal);
  if (origin.url != page) std::abort();
  const bool local = origin.kind == CallerOrigin::Kind::local;
  // Address parsing drops leading spaces and controls and every tab and line break, so the
  // scheme is looked for in what is left.
  std::string trimmed;
  for (char c : page)
    if (c != '\t' && c != '\r' && c != '\n' && (!trimmed.empty() || static_cast<unsigned char>(c) > 0x20))
      trimmed += c;
  if (local && !lower_starts_with(trimmed, "app:") && !lower_starts_with(trimmed, "ipc:")) std::abort();

  const AccessRequest request{command, window, webview, origin};
  auto result = check_access(compiled_grants(), request);
  const bool fetch = command == kChannelFetchCommand;
  const bool granted = compiled_grants().allow.contains(command);
  const bool expected = fetch || (granted && local && window == "main");
  if (result.has_value() != expected) std::abort();
  if (result && !fetch && result->empty()) std::abort();
  if (!result) {
    const std::string want = command.starts_with("plugin:") ? "Command " + std::string(command) + " not allowed by ACL"
                                                            : "Command " + std::string(command) + " not found";
    if (result.error().message != want) std::abort();
  }

  auto by_pattern = resolve_access(remote, request);
  if (by_pattern.has_value() != resolve_access(remote, request).has_value()) std::abort();
  if (by_pattern && !fetch) {
    if (local || command == kDenied || !granted) std::abort();
    if (!fenmar::glob::glob_match(kRemotePattern, page)) std::abort();
    if (!lower_starts_with(page, "https://")) std::abort();
    const bool label_ok = window == "main" || fenmar::glob::glob_match("pop?p-*", window) ||
                          webview.starts_with("side");
    if (!label_ok) std::abort();
    for (const Grant* grant : *by_pattern)
      if (grant->context.kind != ExecutionContext::Kind::remote) std::abort();
  }
  return 0;
}
