#pragma once
// The program's own facilities, in the order the application registers them.
#include <array>
#include <memory>
#include <string_view>

#include "host/builder.h"
#include "links/single_instance.h"

namespace fenmar::app {

inline constexpr std::array<std::string_view, 5> kFacilityOrder = {
    "single-instance", "deep-link", "updater", "shell", "window-state"};

// Registers the five facilities in kFacilityOrder, each with the program's settings. `prepared`
// is the single-instance guard when the program's front already took it.
void register_facilities(host::Builder& builder, std::shared_ptr<links::LaunchGuard> prepared = nullptr);

// The program's setup hook: registers the new-URL listener through the deep-link facility.
Result<void> setup_hook(host::App& app);

// A builder with the facilities registered and the setup hook set: start-up steps 1 to 3.
host::Builder assemble(std::shared_ptr<links::LaunchGuard> prepared = nullptr);

}  // namespace fenmar::app
