#pragma once
// A configuration for host tests: one `main` window and a tray icon, nothing embedded.
#include "host/config.h"

namespace fenmar::host::test {

inline config::WindowConfig window_definition(std::string label, bool create = true) {
  config::WindowConfig window;
  window.label = std::move(label);
  window.create = create;
  window.url = "https://app.example/";
  window.title = "Fenmar";
  window.width = 1400;
  window.height = 900;
  window.center = true;
  return window;
}

inline config::Context context(std::vector<config::WindowConfig> windows = {window_definition("main")}) {
  config::Context context;
  context.config.identifier = "com.example.test";
  context.config.windows = std::move(windows);
  context.config.tray_icon.id = "main";
  return context;
}

}  // namespace fenmar::host::test
