/*
 * Settles a launch's role by whether the instance mutex already existed, then sends a later
 * launch's payload to the first one's window. Both ends must use the same names, which the guard
 * carries back for open_handoff_window.
 */
#include "links/windows_guard.h"

#include "links/instance_guard.h"
#include "support/log/log.h"

namespace fenmar::links {

WindowsGuard take_windows_guard(std::string_view identifier, const std::string& working_directory,
                                const std::vector<std::string>& args) {
  WindowsGuard guard;
  guard.names = instance_names(identifier);
  auto mutex = platform::InstanceMutex::create(guard.names.mutex);
  if (!mutex) {
    log::warn(kLogTarget, "single instance guard unavailable: {}", mutex.error().message);
    return guard;
  }
  if (!mutex->existed()) {
    guard.role = WindowsGuard::Role::First;
    // The guard must keep this handle: Windows destroys a named mutex with its last handle, and
    // the next launch would then become First too.
    guard.mutex = std::move(*mutex);
    return guard;
  }
  const auto payload = build_handoff_payload(working_directory, args);
  const auto delivery =
      platform::send_copy_data(guard.names.window_class, guard.names.window_title, kHandoffKind, payload);
  // Any other result leaves the role Independent, so this launch still runs.
  if (delivery == platform::HandoffDelivery::delivered) {
    guard.role = WindowsGuard::Role::HandedOff;
    return guard;
  }
  // The mutex exists but no window answers: keep the opened handle until we end.
  guard.mutex = std::move(*mutex);
  return guard;
}

Result<std::unique_ptr<platform::HandoffWindow>> open_handoff_window(const InstanceNames& names,
                                                                      std::function<void(Handoff)> on_handoff) {
  return platform::HandoffWindow::create(
      names.window_class, names.window_title,
      [on_handoff = std::move(on_handoff)](uint64_t kind, std::span<const uint8_t> bytes) {
        // A message that does not decode is dropped without calling on_handoff.
        if (auto handoff = decode_handoff(kind, bytes.size(), bytes)) on_handoff(std::move(*handoff));
      });
}

}  // namespace fenmar::links
