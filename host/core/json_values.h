#pragma once
// Host values as the page's client library reads them.
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/types.h"

namespace fenmar::host::core {

nlohmann::json to_json(PhysicalSize size);          // {"width", "height"}
nlohmann::json to_json(PhysicalPosition position);  // {"x", "y"}
nlohmann::json to_json(Theme theme);                // "light" or "dark"
// {"name", "position", "size", "workArea": {"position", "size"}, "scaleFactor"}
nlohmann::json to_json(const Monitor& monitor);
nlohmann::json to_json(const std::optional<Monitor>& monitor);  // null when there is none
nlohmann::json to_json(const std::vector<Monitor>& monitors);
inline nlohmann::json to_json(bool value) { return value; }
inline nlohmann::json to_json(double value) { return value; }
inline nlohmann::json to_json(const std::string& value) { return value; }

}  // namespace fenmar::host::core
