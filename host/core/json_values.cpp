#include "host/core/json_values.h"

namespace fenmar::host::core {

nlohmann::json to_json(PhysicalSize size) { return {{"width", size.width}, {"height", size.height}}; }

nlohmann::json to_json(PhysicalPosition position) { return {{"x", position.x}, {"y", position.y}}; }

nlohmann::json to_json(Theme theme) { return theme == Theme::Dark ? "dark" : "light"; }

nlohmann::json to_json(const Monitor& monitor) {
  return {{"name", monitor.name},
          {"position", to_json(monitor.position)},
          {"size", to_json(monitor.size)},
          {"workArea", {{"position", to_json(monitor.work_position)}, {"size", to_json(monitor.work_size)}}},
          {"scaleFactor", monitor.scale_factor}};
}

nlohmann::json to_json(const std::optional<Monitor>& monitor) {
  return monitor ? to_json(*monitor) : nlohmann::json();
}

nlohmann::json to_json(const std::vector<Monitor>& monitors) {
  nlohmann::json list = nlohmann::json::array();
  for (const auto& monitor : monitors) list.push_back(to_json(monitor));
  return list;
}

}  // namespace fenmar::host::core
