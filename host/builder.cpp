/*
 * Assembles the application: build() joins the facility lists, hands everything to a new App and
 * runs its setup. The setup hook is not called here; it stays in the builder until
 * take_setup_hook().
 */
#include "host/builder.h"

#include <algorithm>

#include "host/core/core.h"

namespace fenmar::host {

Builder& Builder::facility(Facility facility) {
  std::erase_if(facilities_, [&](const Facility& f) { return f.name == facility.name; });
  facilities_.push_back(std::move(facility));
  return *this;
}

Builder& Builder::setup(SetupHook hook) {
  hook_ = std::move(hook);
  return *this;
}

Result<std::shared_ptr<App>> Builder::build(std::unique_ptr<Backend> backend, config::Context context,
                                            std::vector<std::string> args) && {
  std::vector<Facility> all = core::core_facilities();
  // Taken before the registered facilities are appended, so it marks where the core ones end in
  // the list.
  size_t core_count = all.size();
  for (auto& facility : facilities_) all.push_back(std::move(facility));
  facilities_.clear();
  auto app = std::make_shared<App>(std::move(backend), std::move(context), std::move(args), std::move(all),
                                   core_count);
  if (auto result = app->setup(); !result) return std::unexpected(result.error());
  return app;
}

}  // namespace fenmar::host
