#pragma once
// An application on the in-memory backend with the program's links facilities, for tests.
#include <memory>
#include <string>
#include <vector>

#include "host/builder.h"
#include "host/testing/memory_backend.h"
#include "links/links.h"

namespace fenmar::links::testing {

inline constexpr std::string_view kTestOrigin = "https://app.fenmar.test";

inline config::WindowConfig main_window() {
  config::WindowConfig window;
  window.label = "main";
  window.url = std::string(kTestOrigin) + "/";
  window.title = "Fenmar";
  return window;
}

inline config::Context links_context() {
  config::Context context;
  context.config.identifier = "com.fenmar.test";
  context.config.app_origin = std::string(kTestOrigin);
  context.config.windows = {main_window()};
  context.config.tray_icon.id = "main";
  context.config.facility_settings = {{"deep-link", {{"desktop", {{"schemes", {"fenmar"}}}}}}};
  return context;
}

struct LinksApp {
  host::testing::MemoryBackend* backend = nullptr;
  std::shared_ptr<host::App> app;
  size_t start_navigations = 0;

  std::shared_ptr<host::testing::MemoryWindow> main() const { return backend->window("main"); }
  // Navigations of `main` after its start page.
  std::vector<std::string> navigations() const {
    auto all = main()->navigations();
    return {all.begin() + static_cast<std::ptrdiff_t>(std::min(start_navigations, all.size())), all.end()};
  }
  // What the running program has once the loop is ready: `main`, and what the setup hook does
  // (the new-URL listener, then the start link and the hand-offs that waited for `main`).
  Result<void> start() {
    auto created = app->create_window(main_window());
    if (!created) return std::unexpected(created.error());
    start_navigations = main()->navigations().size();
    main()->clear_operations();
    register_new_url_listener(app);
    open_start_links(*app);
    return {};
  }
};

inline Result<LinksApp> build_app(std::vector<host::Facility> facilities, std::vector<std::string> args,
                                  config::Context context = links_context()) {
  host::Builder builder;
  for (auto& facility : facilities) builder.facility(std::move(facility));
  auto backend = std::make_unique<host::testing::MemoryBackend>();
  auto* raw = backend.get();
  auto app = std::move(builder).build(std::move(backend), std::move(context), std::move(args));
  if (!app) return std::unexpected(app.error());
  return LinksApp{raw, *app};
}

}  // namespace fenmar::links::testing
