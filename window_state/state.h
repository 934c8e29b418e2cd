#pragma once
// What the window-state facility remembers of a window, and which parts of it a caller asks for.
#include <cstdint>
#include <map>
#include <string>

namespace fenmar::window_state {

// Bit set of the aspects that are recorded and applied.
namespace flag {
inline constexpr uint32_t size = 1;        // inner size
inline constexpr uint32_t position = 2;    // outer position
inline constexpr uint32_t maximized = 4;
inline constexpr uint32_t visible = 8;
inline constexpr uint32_t decorations = 16;
inline constexpr uint32_t fullscreen = 32;
inline constexpr uint32_t all = 63;
}  // namespace flag

// Any bit above the six known ones makes a flag set invalid.
constexpr bool valid_flags(uint32_t flags) { return flags <= flag::all; }

// One window's state in physical pixels: inner size, outer position in virtual-screen
// coordinates, and the position before the most recent recorded move.
struct WindowRecord {
  uint32_t width = 0;
  uint32_t height = 0;
  int32_t x = 0;
  int32_t y = 0;
  int32_t prev_x = 0;
  int32_t prev_y = 0;
  bool maximized = false;
  bool visible = true;
  bool decorated = true;
  bool fullscreen = false;
  bool operator==(const WindowRecord&) const = default;
};

// The default record stands for "nothing saved".
inline bool is_default(const WindowRecord& record) { return record == WindowRecord{}; }

// Records by window label. Ordered, so that the file lists labels the same way every time.
using StateTable = std::map<std::string, WindowRecord, std::less<>>;

}  // namespace fenmar::window_state
