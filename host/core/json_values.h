#pragma once
// Host values as the page's client library reads them.
#include <optional>
#include <string>
#include <vector>

#include "host/page_json.h"

#include "host/types.h"

namespace fenmar::host::core {

PageJson to_json(PhysicalSize size);          // {"width", "height"}
PageJson to_json(PhysicalPosition position);  // {"x", "y"}
PageJson to_json(Theme theme);                // "light" or "dark"
// {"name", "position", "size", "workArea": {"position", "size"}, "scaleFactor"}
PageJson to_json(const Monitor& monitor);
PageJson to_json(const std::optional<Monitor>& monitor);  // null when there is none
PageJson to_json(const std::vector<Monitor>& monitors);
inline PageJson to_json(bool value) { return value; }
inline PageJson to_json(double value) { return value; }
inline PageJson to_json(const std::string& value) { return value; }

}  // namespace fenmar::host::core
