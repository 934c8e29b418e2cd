// Start-up decisions taken from the display: the acceleration policy for a renderer, and the
// text when no display opens.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "host/gtk/acceleration.h"
#include "host/gtk/no_display.h"

namespace fenmar::host::gtk {
namespace {

// The decision rests on the renderer's text alone. Letter case does not matter, blank text counts
// as no GPU, and a software name is found inside a longer one, as in "zink (llvmpipe)". Matching
// on "LLVM" would be too broad, because the AMD text also contains "LLVM 15.0.6"; "D3D12" settles
// nothing either, since the device in the brackets decides.
TEST(Acceleration, SoftwareRenderersNeverCompositeOnTheGpuAndGpuDriversKeepTheDefault) {
  struct Case {
    const char* renderer;
    Acceleration expected;
  };
  const Case cases[] = {
      {"", Acceleration::Never},  // no EGL at all (no display driver answered)
      {"   ", Acceleration::Never},
      {"llvmpipe (LLVM 15.0.6, 256 bits)", Acceleration::Never},  // Xvfb, headless weston
      {"LLVMPIPE (LLVM 11.0.1, 128 bits)", Acceleration::Never},
      {"softpipe", Acceleration::Never},
      {"Software Rasterizer", Acceleration::Never},
      {"swrast", Acceleration::Never},
      {"zink (llvmpipe)", Acceleration::Never},  // a GL-on-Vulkan layer on a software device
      {"Google SwiftShader", Acceleration::Never},
      {"D3D12 (Microsoft Basic Render Driver)", Acceleration::Never},  // WSL without a GPU
      {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", Acceleration::Default},
      {"AMD Radeon RX 580 Series (polaris10, LLVM 15.0.6, DRM 3.49, 6.1.0-13-amd64)", Acceleration::Default},
      {"NVIDIA GeForce GTX 1060 6GB/PCIe/SSE2", Acceleration::Default},
      {"NV136", Acceleration::Default},  // nouveau
      {"virgl (Intel(R) UHD Graphics 630 (CFL GT2))", Acceleration::Default},  // a VM with GPU passthrough
      {"D3D12 (NVIDIA GeForce RTX 3060)", Acceleration::Default},
      {"Mali-G52 (Panfrost)", Acceleration::Default},
  };
  // The quotes in the failure text make the empty and the blank renderer visible.
  for (const auto& c : cases)
    EXPECT_EQ(acceleration_for(c.renderer), c.expected) << '"' << c.renderer << '"';
}

// With GDK_BACKEND unset or "*", the text names Wayland first and X11 second. A list in
// GDK_BACKEND sets both the choice and the order, and the text then ends by quoting it.
TEST(NoDisplay, NamesEveryDisplaySystemTriedAndWhere) {
  struct Case {
    // An absent value means the variable is unset. An empty WAYLAND_DISPLAY is reported in the
    // same way, as "not set".
    std::optional<std::string_view> backend, wayland, x11;
    const char* expected;
  };
  // For "x11" the Wayland part is left out although WAYLAND_DISPLAY has a value; for "x11,wayland"
  // the two change places. "broadway" leaves neither to report, so the message blames the variable
  // itself.
  const Case cases[] = {
      {std::nullopt, std::nullopt, std::nullopt,
       "failed to initialize GTK: cannot open a display: tried Wayland (WAYLAND_DISPLAY not set) and X11 (DISPLAY "
       "not set)"},
      {std::nullopt, "wayland-0", ":1",
       "failed to initialize GTK: cannot open a display: tried Wayland (WAYLAND_DISPLAY 'wayland-0') and X11 "
       "(DISPLAY ':1')"},
      {std::nullopt, "", ":0",
       "failed to initialize GTK: cannot open a display: tried Wayland (WAYLAND_DISPLAY not set) and X11 (DISPLAY "
       "':0')"},
      {"*", std::nullopt, ":0",
       "failed to initialize GTK: cannot open a display: tried Wayland (WAYLAND_DISPLAY not set) and X11 (DISPLAY "
       "':0')"},
      {"x11", "wayland-0", ":0",
       "failed to initialize GTK: cannot open a display: tried X11 (DISPLAY ':0'), as GDK_BACKEND 'x11' asks"},
      {"x11,wayland", "wayland-0", std::nullopt,
       "failed to initialize GTK: cannot open a display: tried X11 (DISPLAY not set) and Wayland (WAYLAND_DISPLAY "
       "'wayland-0'), as GDK_BACKEND 'x11,wayland' asks"},
      {"broadway", std::nullopt, ":0",
       "failed to initialize GTK: cannot open a display: GDK_BACKEND 'broadway' names neither Wayland nor X11"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(no_display_text(c.backend, c.wayland, c.x11), c.expected)
        << c.backend.value_or("(unset)") << " / " << c.wayland.value_or("(unset)") << " / " << c.x11.value_or("(unset)");
}

}  // namespace
}  // namespace fenmar::host::gtk
