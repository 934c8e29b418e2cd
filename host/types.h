#pragma once
// Geometry and screen values shared by every host backend. Physical pixels throughout:
// logical sizes are multiplied by the monitor's scale factor before they reach these types.
#include <cstdint>
#include <string>

namespace fenmar::host {

struct PhysicalPosition {
  int32_t x = 0;
  int32_t y = 0;
  bool operator==(const PhysicalPosition&) const = default;
};

struct PhysicalSize {
  uint32_t width = 0;
  uint32_t height = 0;
  bool operator==(const PhysicalSize&) const = default;
};

struct Monitor {
  std::string name;
  PhysicalPosition position;       // top-left corner in virtual-screen coordinates
  PhysicalSize size;
  PhysicalPosition work_position;  // the area not covered by panels
  PhysicalSize work_size;
  double scale_factor = 1.0;
  bool operator==(const Monitor&) const = default;
};

enum class Theme { Light, Dark };

}  // namespace fenmar::host
