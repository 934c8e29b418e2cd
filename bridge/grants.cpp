/*
 * Decides whether a page may call a command, using tables built once from the lists below. An
 * address first goes through classify_origin, which compares it with the LocalOrigin made by
 * local_origin. The resulting origin travels in an AccessRequest to check_access, which turns away
 * unprefixed names and leaves the rest to resolve_access. There denials are looked up before
 * grants, and a grant counts only if its context and at least one of its labels fit. The returned
 * pointers lead into the tables passed in, so those must outlive the result.
 */
#include "bridge/grants.h"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "support/glob/glob.h"
#include "support/url/url.h"

namespace fenmar::config {
namespace {

// Every command that the program's one capability grants: local content, window `main`, no
// web view patterns, no scope. Grouped by facility, in the facilities' own order.
constexpr std::array<std::string_view, 106> kGrantedCommands = {
    // app
    "plugin:app|bundle_type", "plugin:app|identifier", "plugin:app|name",
    "plugin:app|register_listener", "plugin:app|remove_listener",
    "plugin:app|supports_multiple_windows", "plugin:app|version", "plugin:app|host_version",
    // deep-link
    "plugin:deep-link|get_current",
    // event
    "plugin:event|emit", "plugin:event|emit_to", "plugin:event|listen", "plugin:event|unlisten",
    // image
    "plugin:image|from_bytes", "plugin:image|from_path", "plugin:image|new", "plugin:image|rgba",
    "plugin:image|size",
    // menu
    "plugin:menu|append", "plugin:menu|create_default", "plugin:menu|get", "plugin:menu|insert",
    "plugin:menu|is_checked", "plugin:menu|is_enabled", "plugin:menu|items", "plugin:menu|new",
    "plugin:menu|popup", "plugin:menu|prepend", "plugin:menu|remove", "plugin:menu|remove_at",
    "plugin:menu|set_accelerator", "plugin:menu|set_as_app_menu",
    "plugin:menu|set_as_help_menu_for_nsapp", "plugin:menu|set_as_window_menu",
    "plugin:menu|set_as_windows_menu_for_nsapp", "plugin:menu|set_checked",
    "plugin:menu|set_enabled", "plugin:menu|set_icon", "plugin:menu|set_text", "plugin:menu|text",
    // path
    "plugin:path|basename", "plugin:path|dirname", "plugin:path|extname", "plugin:path|is_absolute",
    "plugin:path|join", "plugin:path|normalize", "plugin:path|resolve",
    "plugin:path|resolve_directory",
    // resources
    "plugin:resources|close",
    // shell
    "plugin:shell|open",
    // tray
    "plugin:tray|get_by_id", "plugin:tray|new", "plugin:tray|remove_by_id", "plugin:tray|set_icon",
    "plugin:tray|set_icon_as_template", "plugin:tray|set_icon_with_as_template",
    "plugin:tray|set_menu", "plugin:tray|set_show_menu_on_left_click",
    "plugin:tray|set_temp_dir_path", "plugin:tray|set_title", "plugin:tray|set_tooltip",
    "plugin:tray|set_visible",
    // updater
    "plugin:updater|check", "plugin:updater|download", "plugin:updater|download_and_install",
    "plugin:updater|install",
    // webview
    "plugin:webview|get_all_webviews", "plugin:webview|internal_toggle_devtools",
    "plugin:webview|webview_position", "plugin:webview|webview_size",
    // window
    "plugin:window|activity_name", "plugin:window|available_monitors", "plugin:window|close",
    "plugin:window|current_monitor", "plugin:window|cursor_position",
    "plugin:window|get_all_windows", "plugin:window|hide", "plugin:window|inner_position",
    "plugin:window|inner_size", "plugin:window|internal_toggle_maximize",
    "plugin:window|is_always_on_top", "plugin:window|is_closable", "plugin:window|is_decorated",
    "plugin:window|is_enabled", "plugin:window|is_focused", "plugin:window|is_fullscreen",
    "plugin:window|is_maximizable", "plugin:window|is_maximized", "plugin:window|is_minimizable",
    "plugin:window|is_minimized", "plugin:window|is_resizable", "plugin:window|is_visible",
    "plugin:window|maximize", "plugin:window|minimize", "plugin:window|monitor_from_point",
    "plugin:window|outer_position", "plugin:window|outer_size", "plugin:window|primary_monitor",
    "plugin:window|scale_factor", "plugin:window|scene_identifier", "plugin:window|set_focus",
    "plugin:window|set_title", "plugin:window|show", "plugin:window|theme", "plugin:window|title",
    "plugin:window|toggle_maximize",
};

// Granted a second time by the application extras of the capability; the second grant is
// identical to the first and changes no decision.
constexpr std::array<std::string_view, 2> kGrantedTwice = {"plugin:app|name", "plugin:app|version"};

constexpr std::string_view kPluginPrefix = "plugin:";

// The empty webviews list can match nothing in labels_match, so this grant rests on the window
// label alone and covers whatever web view calls from `main`.
Grant local_main_grant() {
  return Grant{.context = {.kind = ExecutionContext::Kind::local, .url_pattern = {}},
               .windows = {"main"},
               .webviews = {},
               .scope = std::nullopt};
}

// A command in both lists gets two entries, so resolve_access returns two equal grants for
// `plugin:app|name`. The deny map stays empty, which means these tables refuse a command only for
// lack of a fitting grant.
GrantTables build_compiled_grants() {
  GrantTables tables;
  for (std::string_view command : kGrantedCommands)
    tables.allow[std::string(command)].push_back(local_main_grant());
  for (std::string_view command : kGrantedTwice)
    tables.allow[std::string(command)].push_back(local_main_grant());
  return tables;
}

// The two kinds never overlap: a local page fails a remote context even if its address would fit
// the pattern.
bool context_matches(const ExecutionContext& context, const CallerOrigin& origin) {
  if (context.kind == ExecutionContext::Kind::local) return origin.kind == CallerOrigin::Kind::local;
  return origin.kind == CallerOrigin::Kind::remote && glob::glob_match(context.url_pattern, origin.url);
}

// The two lists are alternatives, and one hit in either is enough. any_of over an empty range is
// false, so a grant with both lists empty admits no caller.
bool labels_match(const Grant& grant, std::string_view window, std::string_view webview) {
  auto matches = [](std::string_view label) {
    return [label](const std::string& pattern) { return glob::glob_match(pattern, label); };
  };
  return std::ranges::any_of(grant.webviews, matches(webview)) ||
         std::ranges::any_of(grant.windows, matches(window));
}

// Table order and duplicates are kept. The pointers refer to elements of `grants`, so adding to
// that vector while a result is in use could leave them dangling.
std::vector<const Grant*> matching(const std::vector<Grant>& grants, const AccessRequest& request) {
  std::vector<const Grant*> kept;
  for (const Grant& grant : grants)
    if (context_matches(grant.context, request.origin) &&
        labels_match(grant, request.window_label, request.webview_label))
      kept.push_back(&grant);
  return kept;
}

}  // namespace

const GrantTables& compiled_grants() {
  // Built on first use and never changed afterwards: every reader sees the same tables.
  static const GrantTables tables = build_compiled_grants();
  return tables;
}

// An empty host is refused because classify_origin tests hosts for equality, and an empty one
// could make host-less addresses count as local. `form` is stored without being checked against
// the shape of `origin`, so the caller has to pass a matching pair.
Result<LocalOrigin> local_origin(std::string_view origin, host::ProtocolForm form, std::vector<std::string> protocols) {
  auto parsed = url::parse(origin);
  if (!parsed || !parsed->host() || parsed->host()->empty())
    return fail("the local content origin " + std::string(origin) + " has no host");
  return LocalOrigin{.scheme = parsed->scheme(), .host = *parsed->host(), .custom_schemes = std::move(protocols), .form = form};
}

// Starts from remote and returns local only on a positive match, so an address that fits no rule
// ends on the restricted side. The full address is kept in both results because remote grants
// match their pattern against it.
CallerOrigin classify_origin(std::string_view page_url, const LocalOrigin& local) {
  CallerOrigin remote{.kind = CallerOrigin::Kind::remote, .url = std::string(page_url)};
  auto parsed = url::parse(page_url);
  if (!parsed || !parsed->host()) return remote;
  const std::string& scheme = parsed->scheme();
  const std::string& host = *parsed->host();
  const CallerOrigin local_page{CallerOrigin::Kind::local, std::string(page_url)};
  const auto registered = [&](std::string_view name) {
    return std::ranges::find(local.custom_schemes, name) != local.custom_schemes.end();
  };
  if (local.form == host::ProtocolForm::scheme) {
    // The local content origin itself; custom schemes have a single form, so there is no
    // secure/plain variant to pick between.
    if (scheme == local.scheme && host == local.host) return local_page;
    // Any other scheme that the web view serves from the host shell on the same host.
    if (host == local.host && registered(scheme)) return local_page;
    return remote;
  }
  // The local content origin in the form of the page's security: an https page against the
  // https form, any other against the plain one.
  const bool secure = scheme == "https";
  const std::string_view plain = local.scheme == "https" ? "http" : std::string_view(local.scheme);
  const std::string_view expected = secure ? std::string_view("https") : plain;
  if (scheme == expected && host == local.host) return local_page;
  // A custom protocol of the web view: "<name>.localhost" on the local origin's own scheme.
  constexpr std::string_view kLocalhost = ".localhost";
  if (scheme == local.scheme && host.size() > kLocalhost.size() && host.ends_with(kLocalhost) &&
      registered(std::string_view(host).substr(0, host.find('.'))))
    return local_page;
  return remote;
}

std::optional<std::vector<const Grant*>> resolve_access(const GrantTables& tables,
                                                       const AccessRequest& request) {
  // An empty list and std::nullopt mean opposite things to the caller: the first lets the call
  // through without a grant, the second refuses it. Test for a value, not for emptiness.
  if (request.command == kChannelFetchCommand) return std::vector<const Grant*>{};
  if (auto denied = tables.deny.find(request.command); denied != tables.deny.end()) {
    // Denials go by context alone. The label lists of a deny entry are not read, so one entry
    // refuses the command in every window of that context, however many grants exist.
    for (const Grant& entry : denied->second)
      if (context_matches(entry.context, request.origin)) return std::nullopt;
  }
  auto allowed = tables.allow.find(request.command);
  if (allowed == tables.allow.end()) return std::nullopt;
  auto kept = matching(allowed->second, request);
  // Returning the empty list here would read as permission. A local page in a window `settings`
  // asking for `plugin:app|name` finds two grants, keeps neither and is refused.
  if (kept.empty()) return std::nullopt;
  return kept;
}

// The prefix test comes first, so `greet` is reported as not found without touching the tables,
// while an unknown `plugin:app|nope` is reported as not allowed.
Result<std::vector<const Grant*>> check_access(const GrantTables& tables, const AccessRequest& request) {
  if (!request.command.starts_with(kPluginPrefix))
    return fail(fmt::format("Command {} not found", request.command));
  auto grants = resolve_access(tables, request);
  if (!grants) return fail(fmt::format("Command {} not allowed by ACL", request.command));
  return std::move(*grants);
}

}  // namespace fenmar::config
