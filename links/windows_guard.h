#pragma once
// The single-instance guard on Windows: the first launch of a logon session creates the
// instance mutex and then its message window; a later launch finds that window, hands it its
// working directory and command line, and ends with status 0. A later launch that finds the
// mutex but no window (the first is still starting, or has none) runs as an independent
// instance. Windows only.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "links/handoff_payload.h"
#include "links/instance_names.h"
#include "platform/instance_window.h"

namespace fenmar::links {

struct WindowsGuard {
  enum class Role { HandedOff, First, Independent };
  Role role = Role::Independent;
  InstanceNames names;
  std::optional<platform::InstanceMutex> mutex;  // First: owned; Independent: the opened handle
};

// Takes the guard with this launch's working directory (empty when unknown) and arguments.
// Failures are logged and leave an independent instance, never a failed start.
WindowsGuard take_windows_guard(std::string_view identifier, const std::string& working_directory,
                                const std::vector<std::string>& args);

// The first instance's message window: every hand-off it receives is decoded and given to
// `on_handoff` on the window's thread; messages of another kind are ignored.
Result<std::unique_ptr<platform::HandoffWindow>> open_handoff_window(const InstanceNames& names,
                                                                      std::function<void(Handoff)> on_handoff);

}  // namespace fenmar::links
