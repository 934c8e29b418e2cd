#pragma once
// Which page may call which facility command. The grant tables are compiled in and read-only;
// the decision is a pure function of the tables, the command string, the calling window and
// web view labels and the calling page's origin, so the same question always gets the same
// answer.
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/system.h"

#include "support/core/error.h"

namespace fenmar::config {

// Where a grant applies: pages of the program's own local content, or remote pages whose
// address matches a pattern.
struct ExecutionContext {
  enum class Kind { local, remote };
  Kind kind = Kind::local;
  std::string url_pattern;  // remote only
  bool operator==(const ExecutionContext&) const = default;
};

struct Grant {
  ExecutionContext context;
  std::vector<std::string> windows;   // glob patterns over the calling window's label
  std::vector<std::string> webviews;  // glob patterns over the calling web view's label
  std::optional<std::string> scope;   // key into GrantTables::command_scopes
  bool operator==(const Grant&) const = default;
};

using GrantMap = std::map<std::string, std::vector<Grant>, std::less<>>;

struct GrantTables {
  GrantMap allow;  // command string -> its grants, in order
  GrantMap deny;
  std::map<std::string, nlohmann::json, std::less<>> command_scopes;
  nlohmann::json global_scope = nlohmann::json::object();
};

// The tables this program is built with: every grant is for local content in the window `main`.
const GrantTables& compiled_grants();

// The reserved command by which a page fetches a large queued channel message; it needs no
// grant, whatever page asks.
inline constexpr std::string_view kChannelFetchCommand = "plugin:__fenmar_channel__|fetch";

// The calling page, as far as the decision cares.
struct CallerOrigin {
  enum class Kind { local, remote };
  Kind kind = Kind::remote;
  std::string url;  // the page address the caller was classified by
  bool operator==(const CallerOrigin&) const = default;
};

// The program's local content origin and the other custom protocols its web views serve (for
// example "ipc"): pages on those are the program's own. In the scheme form a protocol is a
// scheme on "localhost" ("ipc://localhost"); in the subdomain form it is a name below
// "localhost" on the local content origin's scheme ("http://ipc.localhost").
struct LocalOrigin {
  std::string scheme;                       // "app"; "http" in the subdomain form
  std::string host = "localhost";           // "app.localhost" in the subdomain form
  std::vector<std::string> custom_schemes;  // every protocol registered with the web view
  host::ProtocolForm form = host::ProtocolForm::scheme;
};

// The local origin of a web view whose local content origin is `origin` ("app://localhost",
// "http://app.localhost") and whose custom protocols are `protocols`.
Result<LocalOrigin> local_origin(std::string_view origin, host::ProtocolForm form, std::vector<std::string> protocols);

// Local content or remote. An address that does not parse (an opaque "null" origin among
// them) is remote.
CallerOrigin classify_origin(std::string_view page_url, const LocalOrigin& local);

struct AccessRequest {
  std::string_view command;  // the full command string as the page sent it
  std::string_view window_label;
  std::string_view webview_label;
  const CallerOrigin& origin;
};

// The grants that let a "plugin:" command through, or std::nullopt when it is refused. The
// channel-fetch command passes with no grant (an empty list).
std::optional<std::vector<const Grant*>> resolve_access(const GrantTables& tables,
                                                       const AccessRequest& request);

// The whole check of one page call: facility commands are decided by resolve_access and fail
// with "Command {} not allowed by ACL"; a command string without the "plugin:" prefix names an
// application command, and the program has none: "Command {} not found".
Result<std::vector<const Grant*>> check_access(const GrantTables& tables, const AccessRequest& request);

}  // namespace fenmar::config
