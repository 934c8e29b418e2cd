#pragma once
// Whether the web view composites with the GPU: decided once at start-up from the renderer that
// the display offers. Where rendering is done in software (no GPU driver, a virtual or headless
// display), GPU compositing brings nothing but the memory of a second rendering path, so it is
// turned off; where a GPU driver renders, the web engine's default holds.
#include <string>
#include <string_view>

struct _GdkDisplay;  // GdkDisplay, without GTK's headers for those who only decide

namespace fenmar::host::gtk {

enum class Acceleration {
  Never,    // composite in software, in the web process
  Default,  // the web engine's own choice (GPU compositing where it helps)
};

// The policy for a renderer description ("" when no renderer could be asked).
Acceleration acceleration_for(std::string_view renderer);

// Whether the machine has a GPU render node (/dev/dri/renderD*). Without one every renderer is
// a software one, and asking the display's driver (tens of milliseconds of start-up) is no use.
bool gpu_render_node_present();

// The OpenGL ES renderer string of the display's EGL driver (e.g. "llvmpipe (LLVM 15.0.6, 256
// bits)", "Mesa Intel(R) UHD Graphics 620 (KBL GT2)"), or "" when the display offers no EGL.
std::string display_renderer(_GdkDisplay* display);

const char* acceleration_name(Acceleration acceleration);

}  // namespace fenmar::host::gtk
