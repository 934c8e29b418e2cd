#pragma once
// A Wayland session for a test program: a headless weston (pixman renderer, 1920x1080, the
// desktop shell with its panel) on a socket and runtime folder of its own, with a session bus of
// its own, started on first use and stopped when the test program ends. The compositor runs
// with --debug, so weston-debug can show where it has put each window: a Wayland client itself
// never learns that. Headless weston has no input seat; GDK's complaints about the missing seat
// come from that, not from the program under test.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

#include "tests/e2e/harness/process.h"
#include "tests/e2e/harness/temp_dir.h"
#include "tests/e2e/harness/windows.h"

namespace fenmar::e2e {

// One view of weston's scene graph.
struct SceneView {
  std::string role;    // "xdg_toplevel", ...
  pid_t pid = 0;
  std::string title;   // of a top-level window
  Rect surface;        // the whole surface (client-side shadows and title bar included)
  std::optional<Rect> opaque;  // the opaque region, when the surface declares one
};

class WestonDisplay {
 public:
  static constexpr int kWidth = 1920;
  static constexpr int kHeight = 1080;

  static WestonDisplay& shared();

  WestonDisplay();
  ~WestonDisplay();
  WestonDisplay(const WestonDisplay&) = delete;
  WestonDisplay& operator=(const WestonDisplay&) = delete;

  // The compositor's socket as an absolute path: the value for WAYLAND_DISPLAY, independent of
  // the XDG_RUNTIME_DIR that a program under test is given.
  const std::string& socket() const { return socket_; }
  const std::string& bus_address() const { return bus_address_; }
  // What a program of this session is given (WAYLAND_DISPLAY, the bus; no DISPLAY).
  Environment session_environment() const;

  // The views of the scene graph now (empty when weston-debug fails; see last_scene_text()).
  std::vector<SceneView> scene() const;
  // The first top-level view of the process with this title.
  std::optional<SceneView> toplevel(std::string_view title, pid_t pid) const;
  // The raw text of the last scene() call, for failure messages.
  const std::string& last_scene_text() const { return last_scene_; }

 private:
  TempDir dir_{"fenmar-e2e-wl"};
  std::string socket_;
  std::string bus_address_;
  std::unique_ptr<ChildProcess> compositor_;
  std::unique_ptr<ChildProcess> bus_;
  mutable std::string last_scene_;
};

// Parses the text of `weston-debug scene-graph`.
std::vector<SceneView> parse_scene(std::string_view text);

}  // namespace fenmar::e2e
