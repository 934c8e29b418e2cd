#include "links/single_instance.h"

#include <utility>

#include "links/deep_link.h"
#include "links/router.h"
#include "links/single_instance_guard.h"

namespace fenmar::links {
namespace detail {

void end_second_instance(host::App& app, const SingleInstanceOptions& options) {
  if (options.end_second_instance) {
    options.end_second_instance(app);
    return;
  }
  app.cleanup_before_exit();
  app.end_process(0);
}

}  // namespace detail

HandoffCallback compose_handoff_callback(HandoffCallback program, bool forward_deep_links) {
  return [program = std::move(program), forward_deep_links](
             host::App& app, const std::vector<std::string>& args, const std::string& cwd) {
    if (forward_deep_links) accept_command_line(app, args);
    if (program) program(app, args, cwd);
  };
}

void open_start_links(host::App& app) {
  const auto state = app.state<SingleInstanceState>();
  if (state && state->serving) return;
  if (const auto deep_link = app.state<DeepLinkState>()) {
    const auto main = app.window("main");
    const auto current = deep_link->current();
    if (main && current && !current->empty()) route_deep_link(*main, current->front(), app.config().app_origin);
  }
  if (!state) return;
  state->serving = true;
  const auto composed = app.state<detail::ComposedCallback>();
  // Handling may post more work, never hold more: the list is taken first.
  auto held = std::exchange(state->held, {});
  for (auto& handoff : held) {
    if (composed && *composed->callback) (*composed->callback)(app, handoff.args, handoff.working_directory);
    detail::acknowledge(handoff);
  }
}

host::Facility single_instance_facility(HandoffCallback callback, SingleInstanceOptions options) {
  host::Facility facility;
  facility.name = std::string(kSingleInstanceFacility);
  auto composed = std::make_shared<const HandoffCallback>(
      compose_handoff_callback(std::move(callback), options.forward_deep_links));
  facility.setup = [composed = std::move(composed), options = std::move(options)](host::App& app) {
    return detail::take_guard(app, composed, options);
  };
  facility.on_exit = detail::release_guard;
  // An end that bypasses the exit event lets go too: the program an update starts once this
  // process is gone must find the instance free, and the process's own end may release it only
  // after whatever told that program to start.
  facility.on_process_end = detail::release_guard;
  return facility;
}

}  // namespace fenmar::links
