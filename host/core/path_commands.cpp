// The path facility: path arithmetic as this platform writes paths ("/" separated), and the
// user's folders by the page's directory numbers.
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "host/app.h"
#include "host/core/args.h"
#include "host/core/core.h"
#include "host/core/sync_command.h"
#include "platform/folders.h"

namespace fenmar::host::core {
namespace {

namespace fs = std::filesystem;

std::string strip_trailing_separators(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

std::string normalize(const std::string& path) {
  if (path.empty()) return ".";
  std::string normal = strip_trailing_separators(fs::path(path).lexically_normal().generic_string());
  return normal.empty() ? "." : normal;
}

std::string join(const std::vector<std::string>& parts) {
  std::string joined;
  for (const auto& part : parts) {
    if (part.empty()) continue;
    if (!joined.empty()) joined += '/';
    joined += part;
  }
  return normalize(joined);
}

Result<fs::path> home() {
  const char* value = std::getenv("HOME");
  if (!value || value[0] != '/') return fail("unknown path");
  return fs::path(value);
}

Result<fs::path> cache_dir() {
  const char* value = std::getenv("XDG_CACHE_HOME");
  if (value && value[0] == '/') return fs::path(value);
  auto base = home();
  if (!base) return base;
  return *base / ".cache";
}

Result<fs::path> under(Result<fs::path> base, const std::string& name) {
  if (!base) return base;
  return *base / name;
}

// The page's directory numbers. Folders this platform has no fixed place for are unknown.
Result<fs::path> directory(uint32_t number, const std::string& identifier) {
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

template <class Body>
CommandHandler with_path(Body body) {
  return sync_command([body](const Invocation& invocation) -> Result<CommandValue> {
    auto path = CommandArgs(invocation).required<std::string>("path");
    if (!path) return std::unexpected(path.error());
    return body(invocation, *path);
  });
}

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
    return CommandValue(PageJson(normalize(path)));
  }));
  c.emplace("join", with_paths([](const std::vector<std::string>& paths) { return join(paths); }));
  c.emplace("resolve", with_paths([](const std::vector<std::string>& paths) {
    std::error_code error;
    fs::path resolved = fs::current_path(error);
    if (error) resolved = "/";
    for (const auto& part : paths)
      if (!part.empty()) resolved = part.front() == '/' ? fs::path(part) : resolved / part;
    return normalize(resolved.generic_string());
  }));
  c.emplace("is_absolute", with_path([](const Invocation&, const std::string& path) -> Result<CommandValue> {
    return CommandValue(PageJson(!path.empty() && path.front() == '/'));
  }));
  c.emplace("dirname", with_path([](const Invocation&, const std::string& path) -> Result<CommandValue> {
    std::string stripped = strip_trailing_separators(path);
    if (stripped.empty() || stripped == "/") return fail("the path has no parent directory");
    auto slash = stripped.rfind('/');
    if (slash == std::string::npos) return CommandValue(PageJson("."));
    return CommandValue(PageJson(slash == 0 ? std::string("/") : stripped.substr(0, slash)));
  }));
  c.emplace("basename", with_path([](const Invocation& invocation, const std::string& path) -> Result<CommandValue> {
    auto ext = CommandArgs(invocation).optional<std::string>("ext");
    if (!ext) return std::unexpected(ext.error());
    std::string name = fs::path(strip_trailing_separators(path)).filename().generic_string();
    if (name.empty() || name == "/" || name == "." || name == "..") return fail("the path has no file name");
    if (*ext && !(*ext)->empty() && name.size() > (*ext)->size() && name.ends_with(**ext))
      name.resize(name.size() - (*ext)->size());
    return CommandValue(PageJson(name));
  }));
  c.emplace("extname", with_path([](const Invocation&, const std::string& path) -> Result<CommandValue> {
    std::string extension = fs::path(strip_trailing_separators(path)).extension().generic_string();
    if (extension.size() < 2) return fail("the path has no extension");
    return CommandValue(PageJson(extension.substr(1)));
  }));
  c.emplace("resolve_directory", sync_command([](const Invocation& invocation) -> Result<CommandValue> {
    CommandArgs args(invocation);
    auto number = args.required<uint32_t>("directory");
    if (!number) return std::unexpected(number.error());
    auto path = args.optional<std::string>("path");
    if (!path) return std::unexpected(path.error());
    auto base = directory(*number, invocation.app->config().identifier);
    if (!base) return std::unexpected(base.error());
    std::string resolved = base->generic_string();
    if (*path && !(*path)->empty()) resolved = join({resolved, **path});
    return CommandValue(PageJson(resolved));
  }));
  return facility;
}

}  // namespace fenmar::host::core
