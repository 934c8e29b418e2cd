#include "links/program_handoff.h"

#include "links/debug_list.h"
#include "links/router.h"
#include "support/log/log.h"

namespace fenmar::links {

HandoffCallback program_handoff_callback() {
  return [](host::App& app, const std::vector<std::string>& args, const std::string& /*cwd*/) {
    log::info(kLogTarget, "second instance launched with args={}", DebugList{args});
    const auto main = app.window("main");
    if (!main) return;
    // Errors of either request change nothing about the hand-off.
    (void)main->show();
    (void)main->set_focus();
    // The comparison is exact: "FENMAR://x" is left to the deep-link facility's event.
    for (const auto& arg : args) {
      if (arg.starts_with(kHandoffLinkPrefix)) {
        route_deep_link(*main, arg, app.config().app_origin);
        break;
      }
    }
  };
}

}  // namespace fenmar::links
