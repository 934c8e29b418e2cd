// The path facility: path arithmetic as this platform writes paths, and the user's folders by
// the page's directory numbers.
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "host/app.h"
#include "host/core/args.h"
#include "host/core/core.h"
#include "host/core/path_arithmetic.h"
#include "host/core/sync_command.h"
#include "platform/folders.h"
#include "platform/path_text.h"

namespace fenmar::host::core {
namespace {

namespace fs = std::filesystem;

// Fixed at compile time and handed to the path functions, which accept either syntax.
constexpr PathSyntax kSyntax = platform::native_path_syntax();

#ifdef _WIN32
// The user's profile folder, and files that may be lost in the local application-data folder.
Result<fs::path> home() { return platform::home_dir(); }
Result<fs::path> cache_dir() { return platform::cache_dir(); }
#else
// An unset, empty or relative HOME fails; for an empty value the first character is the
// terminator, so the test needs no length check.
Result<fs::path> home() {
  const char* value = std::getenv("HOME");
  if (!value || value[0] != '/') return fail("unknown path");
  return fs::path(value);
}

// An unset, empty or relative XDG_CACHE_HOME is passed over in favour of ".cache" in the home
// folder, so this fails only when home() does as well.
Result<fs::path> cache_dir() {
  const char* value = std::getenv("XDG_CACHE_HOME");
  if (value && value[0] == '/') return fs::path(value);
  auto base = home();
  if (!base) return base;
  return *base / ".cache";
}
#endif

// Takes a Result so that calls can be nested: a failed base passes through with its own error. The
// name has to be relative, because operator/ lets an absolute right side replace the base.
Result<fs::path> under(Result<fs::path> base, const std::string& name) {
  if (!base) return base;
  auto below = platform::path_from_utf8(name);
  if (!below) return std::unexpected(below.error());
  return *base / *below;
}

// The page's directory numbers. Folders this platform has no fixed place for are unknown.
Result<fs::path> directory(uint32_t number, const std::string& identifier) {
  // These numbers are what pages send, so changing one changes the folder a page gets. 4 and 5
  // share a folder, as do 14 and 15; 13 to 17 lie below a folder named by the application's
  // identifier.
  switch (number) {
    case 2: return cache_dir();
    case 3: return platform::config_dir();
    case 4: return platform::data_dir();
    case 5: return platform::data_dir();
    case 12: return platform::temp_dir();
    case 13: return under(platform::config_dir(), identifier);
    case 14: return under(platform::data_dir(), identifier);
    case 15: return under(platform::data_dir(), identifier);
    case 16: return under(cache_dir(), identifier);
    case 17: return under(under(platform::data_dir(), identifier), "logs");
    case 21: return home();
    case 22: return platform::runtime_dir();
    default: return fail("unknown path");
  }
}

// Reads the `path` argument first and rejects the call if that fails, so the body runs only with a
// path in hand. The body also gets the invocation, for further arguments such as the `ext` of
// basename, and may fail itself.
template <class Body>
CommandHandler with_path(Body body) {
  return sync_command([body](const Invocation& invocation) -> Result<CommandValue> {
    auto path = CommandArgs(invocation).required<std::string>("path");
    if (!path) return std::unexpected(path.error());
    return body(invocation, *path);
  });
}

// The body here sees only the list and returns a plain value, so reading the argument is the one
// step that can reject the call.
template <class Body>
CommandHandler with_paths(Body body) {
  return sync_command([body](const Invocation& invocation) -> Result<CommandValue> {
    auto paths = CommandArgs(invocation).required<std::vector<std::string>>("paths");
    if (!paths) return std::unexpected(paths.error());
    return CommandValue(PageJson(body(*paths)));
  });
}

}  // namespace

Facility path_facility() {
  Facility facility;
  facility.name = "path";
  auto& c = facility.commands;
  c.emplace("normalize", with_path([](const Invocation&, const std::string& path) -> Result<CommandValue> {
    return CommandValue(PageJson(normalize_path(path, kSyntax)));
  }));
  c.emplace("join", with_paths([](const std::vector<std::string>& paths) { return join_paths(paths, kSyntax); }));
  c.emplace("resolve", with_paths([](const std::vector<std::string>& paths) {
    std::error_code error;
    // The error_code overload reports a failure instead of throwing; the base is then the top of
    // the file system, or of drive C on Windows, so relative parts still have an absolute start.
    fs::path current = fs::current_path(error);
    std::string base = error ? std::string(kSyntax == PathSyntax::windows ? "C:\\" : "/") : platform::utf8_of(current);
    return resolve_paths(base, paths, kSyntax);
  }));
  c.emplace("is_absolute", with_path([](const Invocation&, const std::string& path) -> Result<CommandValue> {
    return CommandValue(PageJson(is_absolute_path(path, kSyntax)));
  }));
  c.emplace("dirname", with_path([](const Invocation&, const std::string& path) -> Result<CommandValue> {
    auto folder = path_dirname(path, kSyntax);
    if (!folder) return std::unexpected(folder.error());
    return CommandValue(PageJson(*folder));
  }));
  c.emplace("basename", with_path([](const Invocation& invocation, const std::string& path) -> Result<CommandValue> {
    // There are two levels here: the outer result fails when the argument cannot be read, and the
    // inner optional is empty when there is no value. An empty extension then makes path_basename
    // strip nothing.
    auto ext = CommandArgs(invocation).optional<std::string>("ext");
    if (!ext) return std::unexpected(ext.error());
    auto name = path_basename(path, ext->value_or(std::string()), kSyntax);
    if (!name) return std::unexpected(name.error());
    return CommandValue(PageJson(*name));
  }));
  c.emplace("extname", with_path([](const Invocation&, const std::string& path) -> Result<CommandValue> {
    auto extension = path_extname(path, kSyntax);
    if (!extension) return std::unexpected(extension.error());
    return CommandValue(PageJson(*extension));
  }));
  c.emplace("resolve_directory", sync_command([](const Invocation& invocation) -> Result<CommandValue> {
    CommandArgs args(invocation);
    auto number = args.required<uint32_t>("directory");
    if (!number) return std::unexpected(number.error());
    auto path = args.optional<std::string>("path");
    if (!path) return std::unexpected(path.error());
    // Both arguments are read before the folder is looked up, so an unreadable `path` is reported
    // ahead of an unknown number.
    auto base = directory(*number, invocation.app->config().identifier);
    if (!base) return std::unexpected(base.error());
    // Linux answers the folder as it is; Windows in its normal form (the temporary folder
    // comes with a trailing separator there).
    std::string resolved = platform::utf8_of(*base);
    if (kSyntax == PathSyntax::windows) resolved = normalize_path(resolved, kSyntax);
    // Joining, not resolving, means a leading separator in `path` does not start over: "/b" on
    // "/home/u" gives "/home/u/b". This step also normalizes the whole path, on Linux too.
    if (*path && !(*path)->empty()) resolved = join_paths({resolved, **path}, kSyntax);
    return CommandValue(PageJson(resolved));
  }));
  return facility;
}

}  // namespace fenmar::host::core
