/*
 * Asks the display's EGL driver for the name of its renderer and turns that name into a
 * compositing policy. The render node check is a plain directory scan that can spare the caller
 * the EGL work; the driver query sets up a short-lived context and tears it down again. A query
 * that fails at some step yields an empty string, which the policy function maps to Never. The
 * functions share no state of their own.
 */
#include "host/gtk/acceleration.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <gdk/gdkwayland.h>
#include <gdk/gdkx.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <filesystem>

namespace fenmar::host::gtk {

namespace {

constexpr unsigned kGlRenderer = 0x1F01;  // GL_RENDERER
using GetString = const unsigned char* (*)(unsigned);

}  // namespace

Acceleration acceleration_for(std::string_view renderer) {
  std::string text(renderer);
  // The names in the list below are lower case, so the text must be too. Taking unsigned char
  // keeps bytes above 127 from reaching tolower as negative values, which is undefined.
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  if (text.find_first_not_of(" \t") == std::string::npos) return Acceleration::Never;
  // Renderers that draw on the CPU. "LLVM" alone is no sign: GPU drivers name the compiler
  // they build shaders with ("AMD Radeon RX 580 (polaris10, LLVM 15.0.6, DRM 3.49, ...)").
  constexpr std::array<std::string_view, 7> software = {
      "llvmpipe", "softpipe", "swrast", "software rasterizer", "swiftshader", "basic render driver", "lavapipe"};
  // Matches anywhere in the text: "llvmpipe (LLVM 15.0.6, 256 bits)" contains llvmpipe and gives
  // Never, while "Mesa Intel(R) UHD Graphics 620 (KBL GT2)" contains none of the names and gives
  // Default.
  for (auto name : software)
    if (text.find(name) != std::string::npos) return Acceleration::Never;
  return Acceleration::Default;
}

bool gpu_render_node_present() {
  std::error_code error;
  // With the error code overloads a missing or unreadable /dev/dri ends the loop and gives false
  // instead of throwing.
  for (std::filesystem::directory_iterator it("/dev/dri", error), end; !error && it != end; it.increment(error))
    if (it->path().filename().string().starts_with("renderD")) return true;
  return false;
}

const char* acceleration_name(Acceleration acceleration) {
  return acceleration == Acceleration::Never ? "never" : "default";
}

std::string display_renderer(_GdkDisplay* display) {
  if (!display) return {};
  auto get_platform_display =
      reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
  if (!get_platform_display) return {};
  EGLDisplay egl = EGL_NO_DISPLAY;
  if (GDK_IS_WAYLAND_DISPLAY(display)) {
    egl = get_platform_display(EGL_PLATFORM_WAYLAND_EXT, gdk_wayland_display_get_wl_display(display), nullptr);
  } else if (GDK_IS_X11_DISPLAY(display)) {
    egl = get_platform_display(EGL_PLATFORM_X11_EXT, gdk_x11_display_get_xdisplay(display), nullptr);
  }
  if (egl == EGL_NO_DISPLAY) return {};
  if (!eglInitialize(egl, nullptr, nullptr)) return {};
  std::string renderer;
  // A context without a surface is enough to ask the driver its name.
  const char* extensions = eglQueryString(egl, EGL_EXTENSIONS);
  std::string_view available = extensions ? extensions : "";
  // Both extensions are needed: one allows a context without a config, the other allows it to be
  // made current without a surface.
  if (available.find("EGL_KHR_surfaceless_context") != std::string_view::npos &&
      available.find("EGL_KHR_no_config_context") != std::string_view::npos && eglBindAPI(EGL_OPENGL_ES_API)) {
    const EGLint attributes[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
    EGLContext context = eglCreateContext(egl, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, attributes);
    if (context != EGL_NO_CONTEXT) {
      if (eglMakeCurrent(egl, EGL_NO_SURFACE, EGL_NO_SURFACE, context)) {
        auto get_string = reinterpret_cast<GetString>(eglGetProcAddress("glGetString"));
        const unsigned char* name = get_string ? get_string(kGlRenderer) : nullptr;
        // Copied while the context is still current, because the string belongs to the driver.
        if (name) renderer = reinterpret_cast<const char*>(name);
        // Unbound first, since EGL puts off destroying a context that is still current.
        eglMakeCurrent(egl, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
      }
      eglDestroyContext(egl, context);
    }
  }
  eglTerminate(egl);
  eglReleaseThread();
  return renderer;
}

}  // namespace fenmar::host::gtk
