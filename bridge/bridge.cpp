/*
 * Connects one Dispatcher to the application's web view setup, so that calls arriving as requests
 * to the ipc scheme and those arriving as native messages end in the same object. Each step that
 * can return an error comes before the first change to the setup, so a refused install leaves the
 * setup as it was. Both handlers share ownership of the dispatcher, which holds the application
 * only weakly.
 */
#include "bridge/bridge.h"

#include <memory>

#include "bridge/grants.h"
#include "bridge/dispatcher.h"
#include "bridge/scripts.h"
#include "bridge/test_probe.h"
#include "host/app.h"

namespace fenmar::bridge {

namespace {
constexpr std::string_view kIpcScheme = "ipc";
}

Result<void> install(host::App& app) {
  host::WebViewSetup& setup = app.webview_setup();
  // The scheme entry added further down doubles as the mark of an earlier install.
  if (setup.schemes.contains(kIpcScheme)) return fail("the page bridge is already installed");
  std::weak_ptr<host::App> weak = app.weak_from_this();
  if (weak.expired()) return fail("the page bridge needs an application owned by a shared pointer");

  auto key = InvokeKey::generate();
  if (!key) return std::unexpected(key.error());

  const config::Config& config = app.config();
  ScriptSettings settings;
  // The first configured window supplies both labels; without windows both keep their defaults.
  if (!config.windows.empty()) settings.window_label = settings.webview_label = config.windows.front().label;
  settings.freeze_prototype = config.security.freeze_prototype;
  // The scripts must get the key before it is moved into the dispatcher, which compares the key of
  // each call with this same one.
  auto scripts = initialization_scripts(*key, settings, app.facilities());
  if (!scripts) return std::unexpected(scripts.error());

  std::vector<std::string> protocols;
  for (const auto& [scheme, handler] : setup.schemes) protocols.push_back(scheme);
  // The ipc scheme is registered only at the end, so the loop above cannot have found it.
  protocols.emplace_back(kIpcScheme);
  // A record that names no origin (a test's) has this system's.
  const std::string_view origin =
      config.local_content_origin.empty() ? host::kThisSystem.local_content_origin : config.local_content_origin;
  auto local = config::local_origin(origin, host::kThisSystem.protocol_form, std::move(protocols));
  if (!local) return std::unexpected(local.error());

  config::GrantTables grants = config::compiled_grants();
  std::vector<host::Facility> own;
#ifdef FENMAR_TEST_PAGES
  own.push_back(test_probe_facility());
  add_test_probe_grants(grants);
#endif
  auto dispatcher =
      std::make_shared<Dispatcher>(weak, std::move(*key), std::move(grants), std::move(*local), std::move(own));

  // Scripts someone gave the web views before the bridge run after the bridge's and the
  // facilities' scripts.
  std::vector<std::string> earlier = std::move(setup.scripts);
  setup.scripts = std::move(*scripts);
  setup.scripts.insert(setup.scripts.end(), std::make_move_iterator(earlier.begin()),
                       std::make_move_iterator(earlier.end()));

  setup.schemes.emplace(std::string(kIpcScheme),
                        [dispatcher](std::shared_ptr<host::Window> window, host::SchemeRequest request,
                                     host::SchemeResponder respond) {
                          dispatcher->on_scheme_request(window, std::move(request), std::move(respond));
                        });
  // The message's source is passed on because the dispatcher classifies the call's origin by it.
  setup.on_message = [dispatcher](std::shared_ptr<host::Window> window, std::string message, std::string source) {
    dispatcher->on_message(window, message, source);
  };
  return {};
}

}  // namespace fenmar::bridge
