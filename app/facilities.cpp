#include "app/facilities.h"

#include "bridge/shell/shell.h"
#include "links/links.h"
#include "update/updater.h"
#include "window_state/window_state.h"

namespace fenmar::app {

void register_facilities(host::Builder& builder, std::shared_ptr<links::LaunchGuard> prepared) {
  // The hand-off callback brings `main` forward and follows a "fenmar://" argument; command-line
  // deep links of later launches go to the deep-link facility first (forwarding is on).
  links::SingleInstanceOptions single_instance;
  single_instance.forward_deep_links = true;
  single_instance.prepared = std::move(prepared);
  builder.facility(links::single_instance_facility(links::program_handoff_callback(), std::move(single_instance)));
  // Schemes come from the configuration record's facility settings.
  builder.facility(links::deep_link_facility());
  // Settings from the configuration record; the real HTTPS client and installer launch.
  builder.facility(update::updater_facility());
  builder.facility(bridge::shell::shell_facility());
  // Every aspect tracked, every window restored at creation, the default file name.
  builder.facility(window_state::window_state_facility());
}

Result<void> setup_hook(host::App& app) {
  links::register_new_url_listener(app.shared_from_this());
  // `main` exists now: the link this launch was started with, then what later launches handed
  // over while it started.
  links::open_start_links(app);
  return {};
}

host::Builder assemble(std::shared_ptr<links::LaunchGuard> prepared) {
  host::Builder builder;
  register_facilities(builder, std::move(prepared));
  builder.setup(setup_hook);
  return builder;
}

}  // namespace fenmar::app
