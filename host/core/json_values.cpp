/*
 * Turns host sizes, positions, themes and monitors into the JSON that pages receive; the monitor
 * overload nests the size and position ones, and the optional and list overloads reuse it.
 */
#include "host/core/json_values.h"

namespace fenmar::host::core {

PageJson to_json(PhysicalSize size) { return {{"width", size.width}, {"height", size.height}}; }

PageJson to_json(PhysicalPosition position) { return {{"x", position.x}, {"y", position.y}}; }

PageJson to_json(Theme theme) { return theme == Theme::Dark ? "dark" : "light"; }

PageJson to_json(const Monitor& monitor) {
  return {{"name", monitor.name},
          {"position", to_json(monitor.position)},
          {"size", to_json(monitor.size)},
          {"workArea", {{"position", to_json(monitor.work_position)}, {"size", to_json(monitor.work_size)}}},
          {"scaleFactor", monitor.scale_factor}};
}

PageJson to_json(const std::optional<Monitor>& monitor) {
  return monitor ? to_json(*monitor) : PageJson();
}

PageJson to_json(const std::vector<Monitor>& monitors) {
  // Starting from an explicit array makes an empty monitor list come out as [] rather than null.
  PageJson list = PageJson::array();
  for (const auto& monitor : monitors) list.push_back(to_json(monitor));
  return list;
}

}  // namespace fenmar::host::core
