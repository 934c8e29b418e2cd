#include "app/front.h"

#include <dlfcn.h>

#include <filesystem>
#include <iostream>
#include <string>
#include <system_error>
#include <vector>

#include "app/config/identity.h"
#include "links/instance_guard.h"
#include "platform/instance.h"

namespace fenmar::app {
namespace {

// The library sits beside the executable in a build tree, and in the private folder
// <prefix>/lib/fenmar-desktop/ when installed with the executable in <prefix>/bin. Both are found
// from the executable's real location (a symbolic link to it on PATH leads there too). When
// neither is there, the error names the one beside it.
std::filesystem::path library_path() {
  std::error_code error;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return std::filesystem::path(kGuiLibrary);
  const auto beside = exe.parent_path() / kGuiLibrary;
  const auto installed = exe.parent_path().parent_path() / kGuiLibraryFolder / kGuiLibrary;
  if (!std::filesystem::exists(beside, error) && std::filesystem::exists(installed, error)) return installed;
  return beside;
}

}  // namespace

int front(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  auto guard = links::take_instance_guard(config::kAppIdentifier, args);
  if (guard.role == links::InstanceGuard::Role::HandedOff) return 0;

  const auto path = library_path();
  // Lazy binding: of the many functions the GUI libraries import, most are never called, and
  // binding them all up front costs start-up time. (Every symbol is known to resolve: the
  // library is linked with --no-undefined.)
  void* library = ::dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL);
  void* entry = library ? ::dlsym(library, kGuiEntry) : nullptr;
  if (!entry) {
    const char* why = ::dlerror();
    std::cerr << "error while running fenmar desktop: cannot load " << path.native() << ": "
              << (why ? why : "unknown error") << std::endl;
    return kFatalStatus;
  }
  FenmarFrontGuard handed{kFrontIndependent, -1, -1};
  if (guard.role == links::InstanceGuard::Role::First && guard.hold) {
    const auto objects = platform::hand_over_instance(*guard.hold);
    if (objects.lock_fd >= 0) {
      handed.role = kFrontFirst;
      handed.lock_fd = objects.lock_fd;
      handed.listener = objects.listener;
    }
  }
  // The library stays loaded until the process ends.
  return reinterpret_cast<FenmarGuiEntry*>(entry)(argc, argv, &handed);
}

}  // namespace fenmar::app
