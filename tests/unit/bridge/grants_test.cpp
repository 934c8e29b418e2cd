/*
 * Checks the decision whether a page may call a command. A page URL is first classified as local
 * or remote against the host's own origin; resolve_access then looks for grants that fit the
 * command, window label, web view label and origin, and lets a fitting denial override them.
 * check_access turns the outcome into the error text the caller sees. Some tests hold the compiled
 * grant table to an exact content, others build small tables to exercise denials, URL patterns and
 * globs that the compiled one does not use.
 */
#include "bridge/grants.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace fenmar::config {
namespace {

const LocalOrigin kLocal{.scheme = "app", .host = "localhost", .custom_schemes = {"app", "ipc"}};

// Goes through classify_origin instead of setting the kind by hand, so the access tests also
// depend on the classification being right.
CallerOrigin local() { return classify_origin("app://localhost/index.html", kLocal); }
CallerOrigin remote() { return classify_origin("https://app.fenmar.example/", kLocal); }

// Reduces a decision to yes or no, with both labels defaulting to the one window the compiled
// grants name. Tests that need the matching grants call resolve_access themselves.
bool allowed(std::string_view command, const CallerOrigin& origin, std::string_view window = "main",
             std::string_view webview = "main") {
  // An allowed result may hold an empty grant list, so the presence of a value is what counts, not
  // its size.
  return resolve_access(compiled_grants(), {command, window, webview, origin}).has_value();
}

// Adding or removing a granted command must be matched here, in both the total and the count of
// its facility.
TEST(GrantTable, HoldsExactlyTheGrantedCommandStrings) {
  const auto& allow = compiled_grants().allow;
  EXPECT_EQ(allow.size(), 106u);
  std::map<std::string, size_t> per_facility;
  for (const auto& [command, grants] : allow) {
    // The fixed prefix is seven characters long, which the substr below relies on.
    ASSERT_TRUE(command.starts_with("plugin:")) << command;
    auto bar = command.find('|');
    ASSERT_NE(bar, std::string::npos) << command;
    // For "plugin:app|name" the bar is at index 10, so three characters from index 7 give "app".
    ++per_facility[command.substr(7, bar - 7)];
  }
  // These counts add up to the 106 above. Comparing whole maps also catches a facility that is new
  // or gone.
  const std::map<std::string, size_t> expected = {
      {"app", 8},   {"deep-link", 1}, {"event", 4},  {"image", 5},    {"menu", 22},    {"path", 8},
      {"resources", 1}, {"shell", 1}, {"tray", 12}, {"updater", 4}, {"webview", 4}, {"window", 36}};
  EXPECT_EQ(per_facility, expected);
}

TEST(GrantTable, EveryGrantIsLocalContentInMain) {
  // An empty web view list means the window label alone decides, and the absent scope adds no
  // limits to the command.
  const Grant expected{.context = {.kind = ExecutionContext::Kind::local, .url_pattern = {}},
                       .windows = {"main"},
                       .webviews = {},
                       .scope = std::nullopt};
  for (const auto& [command, grants] : compiled_grants().allow) {
    // These two commands hold the same grant twice; the table keeps the duplicates instead of
    // merging them.
    size_t want = command == "plugin:app|name" || command == "plugin:app|version" ? 2 : 1;
    EXPECT_EQ(grants.size(), want) << command;
    for (const auto& grant : grants) EXPECT_EQ(grant, expected) << command;
  }
  // With no denials compiled in, a refusal from this table comes from the lack of a fitting grant.
  EXPECT_TRUE(compiled_grants().deny.empty());
  EXPECT_TRUE(compiled_grants().command_scopes.empty());
  EXPECT_TRUE(compiled_grants().global_scope.empty());
}

TEST(GrantTable, NamesTheCommandsEachFacilityIsGranted) {
  // A sample from every facility, spelled as pages send them.
  for (const char* command :
       {"plugin:app|bundle_type", "plugin:app|host_version", "plugin:deep-link|get_current", "plugin:event|emit_to",
        "plugin:image|from_bytes", "plugin:menu|set_as_windows_menu_for_nsapp", "plugin:path|resolve_directory",
        "plugin:resources|close", "plugin:shell|open", "plugin:tray|set_temp_dir_path",
        "plugin:updater|download_and_install", "plugin:webview|internal_toggle_devtools",
        "plugin:window|internal_toggle_maximize", "plugin:window|scene_identifier"})
    EXPECT_TRUE(compiled_grants().allow.contains(command)) << command;
}

TEST(OriginClassification, Cases) {
  struct Case {
    const char* url;
    CallerOrigin::Kind kind;
  };
  // The host is compared whole, so localhost.evil.example is not localhost, and a known scheme
  // with a foreign host is remote. The http forms of app.localhost are remote here because this
  // origin uses the scheme form. Text that is no usable page URL, such as "null" or the empty
  // string, falls to remote rather than failing.
  const Case cases[] = {
      {"app://localhost/", CallerOrigin::Kind::local},
      {"app://localhost/index.html?x=1#y", CallerOrigin::Kind::local},
      {"app://localhost", CallerOrigin::Kind::local},
      {"ipc://localhost/plugin%3Aevent%7Clisten", CallerOrigin::Kind::local},
      {"https://app.fenmar.example/", CallerOrigin::Kind::remote},
      {"https://127.0.0.1:47443/page.html", CallerOrigin::Kind::remote},
      {"http://app.localhost/", CallerOrigin::Kind::remote},
      {"https://app.localhost/", CallerOrigin::Kind::remote},
      {"app://evil.example/", CallerOrigin::Kind::remote},
      {"app://localhost.evil.example/", CallerOrigin::Kind::remote},
      {"other://localhost/", CallerOrigin::Kind::remote},
      {"null", CallerOrigin::Kind::remote},
      {"", CallerOrigin::Kind::remote},
      {"about:blank", CallerOrigin::Kind::remote},
      {"data:text/html,<p>", CallerOrigin::Kind::remote},
      {"file:///home/user/page.html", CallerOrigin::Kind::remote},
  };
  for (const auto& c : cases) {
    auto origin = classify_origin(c.url, kLocal);
    EXPECT_EQ(origin.kind, c.kind) << c.url;
    // The URL is kept exactly as given, even when it cannot be parsed, because grants for remote
    // pages match against it.
    EXPECT_EQ(origin.url, c.url);
  }
}

// The subdomain form of the host's protocols: local content on http://app.localhost, custom
// protocols as http://<name>.localhost, and an https page compared with the https form.
TEST(OriginClassification, SubdomainFormCases) {
  // The origin itself is left out of the list of custom protocols: app.localhost is matched as the
  // page host, ipc and asset by their names.
  auto subdomain = local_origin("http://app.localhost", host::ProtocolForm::subdomain, {"ipc", "asset"});
  ASSERT_TRUE(subdomain) << subdomain.error().message;
  EXPECT_EQ(subdomain->scheme, "http");
  EXPECT_EQ(subdomain->host, "app.localhost");
  struct Case {
    const char* url;
    CallerOrigin::Kind kind;
  };
  // Host case and the port are ignored for the page origin, and its https form is local as well. A
  // custom protocol is recognised by the first label of a host ending in .localhost, so
  // ipc.other.localhost still counts as ipc, but its https form is remote. An empty first label,
  // an unlisted name or a longer ending such as .localhostx is remote, as are the scheme-form
  // URLs.
  const Case cases[] = {
      {"http://app.localhost/", CallerOrigin::Kind::local},
      {"http://app.localhost/index.html?x=1#y", CallerOrigin::Kind::local},
      {"http://APP.localhost/", CallerOrigin::Kind::local},
      {"https://app.localhost/", CallerOrigin::Kind::local},
      {"http://ipc.localhost/plugin%3Aevent%7Clisten", CallerOrigin::Kind::local},
      {"http://asset.localhost/C%3A%5Cx.png", CallerOrigin::Kind::local},
      {"http://ipc.other.localhost/", CallerOrigin::Kind::local},
      {"https://ipc.localhost/", CallerOrigin::Kind::remote},
      {"http://app.localhost:8080/", CallerOrigin::Kind::local},
      {"http://unknown.localhost/", CallerOrigin::Kind::remote},
      {"http://localhost/", CallerOrigin::Kind::remote},
      {"http://.localhost/", CallerOrigin::Kind::remote},
      {"http://app.localhost.evil.example/", CallerOrigin::Kind::remote},
      {"http://ipc.localhostx/", CallerOrigin::Kind::remote},
      {"app://localhost/", CallerOrigin::Kind::remote},
      {"ipc://localhost/plugin%3Aevent%7Clisten", CallerOrigin::Kind::remote},
      {"https://app.fenmar.example/", CallerOrigin::Kind::remote},
      {"null", CallerOrigin::Kind::remote},
  };
  for (const auto& c : cases) {
    auto origin = classify_origin(c.url, *subdomain);
    EXPECT_EQ(origin.kind, c.kind) << c.url;
    EXPECT_EQ(origin.url, c.url);
  }
  // The scheme form, read from its origin text, is the one of the table in Cases.
  auto scheme_form = local_origin("app://localhost", host::ProtocolForm::scheme, {"ipc"});
  // Without a value the checks below would have nothing to read.
  ASSERT_TRUE(scheme_form);
  EXPECT_EQ(scheme_form->scheme, "app");
  EXPECT_EQ(scheme_form->host, "localhost");
  EXPECT_EQ(classify_origin("ipc://localhost/x", *scheme_form).kind, CallerOrigin::Kind::local);
  EXPECT_EQ(classify_origin("http://ipc.localhost/x", *scheme_form).kind, CallerOrigin::Kind::remote);
  // An origin without a host serves no page.
  auto hostless = local_origin("app:", host::ProtocolForm::scheme, {});
  // "app:" has a scheme but no host, so building the origin fails instead of yielding one with an
  // empty host.
  ASSERT_FALSE(hostless);
  EXPECT_EQ(hostless.error().message, "the local content origin app: has no host");
}

TEST(AccessDecision, LocalContentInMainIsGrantedTheTable) {
  for (const auto& [command, grants] : compiled_grants().allow) {
    auto result = resolve_access(compiled_grants(), {command, "main", "main", local()});
    ASSERT_TRUE(result) << command;
    // The fitting grants are all returned, duplicates included, so plugin:app|name yields two.
    EXPECT_EQ(result->size(), grants.size()) << command;
  }
}

// The window and web view labels are both "main" here, so the origin is the sole reason for the
// refusal.
TEST(AccessDecision, RemotePagesAreRefusedEveryCommandOfTheTable) {
  for (const auto& [command, grants] : compiled_grants().allow) {
    EXPECT_FALSE(allowed(command, remote())) << command;
    // "null" is how browsers write an opaque origin, for example that of a sandboxed frame.
    EXPECT_FALSE(allowed(command, classify_origin("null", kLocal))) << command;
  }
}

TEST(AccessDecision, OtherWindowLabelsAreRefused) {
  // Labels are matched exactly against the pattern "main": case counts, and a longer name does not
  // fit. A "*" sent as a label is plain text, since wildcards have meaning in the grant and not in
  // the request.
  for (const char* label : {"second", "Main", "main2", "", "*"})
    for (const char* command : {"plugin:updater|check", "plugin:event|listen", "plugin:window|title"})
      EXPECT_FALSE(allowed(command, local(), label, label)) << command << " from " << label;
  // The web view label alone decides nothing while the grants hold no web view pattern.
  EXPECT_TRUE(allowed("plugin:updater|check", local(), "main", "other"));
  // The reverse pair is refused: a web view called "main" does not make up for the wrong window.
  EXPECT_FALSE(allowed("plugin:updater|check", local(), "other", "main"));
}

// Mixes real-looking commands that were not granted with misspelled ones. The lookup uses the full
// string, so a trailing space, a second bar, a capital letter or a missing command name each lead
// to a refusal.
TEST(AccessDecision, CommandsOutsideTheTableAreRefusedEverywhere) {
  for (const char* command :
       {"plugin:window|start_dragging", "plugin:window-state|save_window_state", "plugin:window-state|filename",
        "plugin:window-state|restore_state", "plugin:window|set_size", "plugin:window|create",
        "plugin:shell|execute", "plugin:shell|spawn", "plugin:deep-link|register", "plugin:app|app_hide",
        "plugin:webview|print", "plugin:single-instance|anything", "plugin:nothing|here", "plugin:event",
        "plugin:event|", "plugin:event|listen|extra", "plugin:Event|listen", "plugin:event|listen ", "plugin:"}) {
    // The local origin in "main" would satisfy any compiled grant, so this refusal can only come
    // from the command.
    EXPECT_FALSE(allowed(command, local())) << command;
    EXPECT_FALSE(allowed(command, remote())) << command;
  }
}

// This one command passes without a grant, whatever the origin or label.
TEST(AccessDecision, ChannelFetchProceedsFromAnyPage) {
  for (const auto& origin : {local(), remote(), classify_origin("null", kLocal)})
    for (const char* label : {"main", "other"}) {
      auto result = resolve_access(compiled_grants(), {kChannelFetchCommand, label, label, origin});
      ASSERT_TRUE(result);
      // The value is present but its list is empty, which sets it apart from a refusal, where
      // there is no value at all.
      EXPECT_TRUE(result->empty());
    }
}

TEST(AccessDecision, DenyTableWinsOverTheGrants) {
  GrantTables tables;
  // The "*" window pattern fits the label "any" used below, leaving the denial as the one thing
  // that changes between the calls.
  Grant grant{.context = {.kind = ExecutionContext::Kind::local, .url_pattern = {}}, .windows = {"*"},
              .webviews = {}, .scope = std::nullopt};
  tables.allow["plugin:a|b"] = {grant};
  EXPECT_TRUE(resolve_access(tables, {"plugin:a|b", "any", "any", local()}));
  // The same grant now stands in both tables, so allow and deny fit the request equally and the
  // denial has to win.
  tables.deny["plugin:a|b"] = {grant};
  EXPECT_FALSE(resolve_access(tables, {"plugin:a|b", "any", "any", local()}));
  // A denial for another execution context leaves the grant standing.
  tables.deny["plugin:a|b"][0].context = {.kind = ExecutionContext::Kind::remote, .url_pattern = "*"};
  // The denial now covers remote pages, and the caller is local, so it no longer fits.
  EXPECT_TRUE(resolve_access(tables, {"plugin:a|b", "any", "any", local()}));
}

TEST(AccessDecision, RemoteGrantsMatchByUrlPatternAndPatternsByGlob) {
  GrantTables tables;
  // Window and web view patterns are alternatives: one fitting label is enough. The URL pattern
  // has to fit in addition.
  tables.allow["plugin:a|b"] = {Grant{.context = {.kind = ExecutionContext::Kind::remote,
                                                  .url_pattern = "https://app.fenmar.example/*"},
                                      .windows = {"win-*"},
                                      .webviews = {"view"},
                                      .scope = std::nullopt}};
  // "win-1" fits "win-*", so the web view "x" does not matter.
  EXPECT_TRUE(resolve_access(tables, {"plugin:a|b", "win-1", "x", remote()}));
  // Here the window does not fit, but the web view "view" does.
  EXPECT_TRUE(resolve_access(tables, {"plugin:a|b", "other", "view", remote()}));
  // Neither label fits, so the right URL does not help.
  EXPECT_FALSE(resolve_access(tables, {"plugin:a|b", "other", "x", remote()}));
  // A remote grant does not extend to local content, even with a fitting window.
  EXPECT_FALSE(resolve_access(tables, {"plugin:a|b", "win-1", "x", local()}));
  // The window fits and the page is remote, but its host lies outside the URL pattern.
  EXPECT_FALSE(resolve_access(
      tables, {"plugin:a|b", "win-1", "x", classify_origin("https://elsewhere.example/", kLocal)}));
}

TEST(CheckAccess, RefusalTexts) {
  struct Case {
    const char* command;
    CallerOrigin origin;
    const char* error;  // nullptr: allowed
  };
  // The text depends on the prefix: names starting with "plugin:" are reported as not allowed,
  // even for a plugin that does not exist, and others as not found. The prefix is case-sensitive,
  // so "Plugin:" falls into the second group. An empty command leaves two spaces in its message.
  const Case cases[] = {
      {"plugin:event|listen", remote(), "Command plugin:event|listen not allowed by ACL"},
      {"plugin:shell|open", remote(), "Command plugin:shell|open not allowed by ACL"},
      {"plugin:updater|check", remote(), "Command plugin:updater|check not allowed by ACL"},
      {"plugin:deep-link|get_current", remote(), "Command plugin:deep-link|get_current not allowed by ACL"},
      {"plugin:updater|check", local(), nullptr},
      {"plugin:window|start_dragging", local(), "Command plugin:window|start_dragging not allowed by ACL"},
      {"plugin:window-state|save_window_state", local(),
       "Command plugin:window-state|save_window_state not allowed by ACL"},
      {"plugin:no-such|thing", local(), "Command plugin:no-such|thing not allowed by ACL"},
      {"greet", remote(), "Command greet not found"},
      {"greet", local(), "Command greet not found"},
      {"", local(), "Command  not found"},
      {"Plugin:event|listen", local(), "Command Plugin:event|listen not found"},
      {"plugin:__fenmar_channel__|fetch", remote(), nullptr},
  };
  for (const auto& c : cases) {
    // Both labels are "main" throughout, so the rows differ in command and origin alone.
    auto result = check_access(compiled_grants(), {c.command, "main", "main", c.origin});
    if (c.error) {
      // Stops before error() is read from a result that was allowed.
      ASSERT_FALSE(result) << c.command;
      EXPECT_EQ(result.error().message, c.error);
    } else {
      EXPECT_TRUE(result) << c.command;
    }
  }
}

}  // namespace
}  // namespace fenmar::config
