#include "platform/opener.h"

#include <gio/gio.h>
#include <sys/stat.h>

#include <memory>
#include <string>

namespace fenmar::platform {
namespace {

struct GErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
struct GFree {
  void operator()(char* p) const { g_free(p); }
};
using ErrorPtr = std::unique_ptr<GError, GErrorFree>;
using CharPtr = std::unique_ptr<char, GFree>;

bool is_directory(const std::string& path) {
  struct stat st{};
  return !path.empty() && path.front() == '/' && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

Result<void> open_with_default_handler(std::string_view address) {
  std::string target(address);
  if (is_directory(target)) {
    GError* raw = nullptr;
    CharPtr uri(g_filename_to_uri(target.c_str(), nullptr, &raw));
    ErrorPtr error(raw);
    if (!uri) return fail(error ? error->message : "cannot express the folder as an address");
    target = uri.get();
  }
  GError* raw = nullptr;
  // No launch context: nothing on screen is the program's "parent", as with a plain shell open.
  const gboolean ok = g_app_info_launch_default_for_uri(target.c_str(), nullptr, &raw);
  ErrorPtr error(raw);
  if (!ok) return fail(error ? error->message : "no handler accepted the address");
  return {};
}

Result<void> open_with_program(std::string_view program, std::string_view argument) {
  std::string prog(program), arg(argument);
  char* argv[] = {prog.data(), arg.data(), nullptr};
  GError* raw = nullptr;
  // Without G_SPAWN_DO_NOT_REAP_CHILD GLib reaps the child itself, so no zombie is left and
  // nothing waits for the program.
  const gboolean ok = g_spawn_async(nullptr, argv, nullptr,
                                    static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDIN_FROM_DEV_NULL),
                                    nullptr, nullptr, nullptr, &raw);
  ErrorPtr error(raw);
  if (!ok) return fail(error ? error->message : "the program could not be started");
  return {};
}

}  // namespace fenmar::platform
