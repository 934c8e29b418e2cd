// Images, menus and tray icons made by pages: the host keeps its one tray icon to itself and
// offers pages none of these on this platform. Every command answers with the same rejection.
#include <array>
#include <string_view>

#include "host/core/core.h"
#include "host/core/sync_command.h"

namespace fenmar::host::core {
namespace {

Facility unsupported(std::string_view name, std::span<const std::string_view> commands) {
  Facility facility;
  facility.name = std::string(name);
  for (std::string_view command : commands)
    facility.commands.emplace(std::string(command),
                              sync_command([name, command](const Invocation&) -> Result<CommandValue> {
                                return std::unexpected(not_supported(name, command));
                              }));
  return facility;
}

constexpr std::array<std::string_view, 5> kImageCommands = {"from_bytes", "from_path", "new", "rgba", "size"};

constexpr std::array<std::string_view, 22> kMenuCommands = {
    "append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new",
    "popup", "prepend", "remove", "remove_at", "set_accelerator", "set_as_app_menu",
    "set_as_help_menu_for_nsapp", "set_as_window_menu", "set_as_windows_menu_for_nsapp",
    "set_checked", "set_enabled", "set_icon", "set_text", "text"};

constexpr std::array<std::string_view, 12> kTrayCommands = {
    "get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template",
    "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip",
    "set_visible"};

}  // namespace

Facility image_facility() { return unsupported("image", kImageCommands); }
Facility menu_facility() { return unsupported("menu", kMenuCommands); }
Facility tray_facility() { return unsupported("tray", kTrayCommands); }

}  // namespace fenmar::host::core
