#pragma once
// The program's own facilities, in the order the application registers them.
#include <array>
#include <string_view>

#include "host/builder.h"

namespace fenmar::app {

inline constexpr std::array<std::string_view, 5> kFacilityOrder = {
    "single-instance", "deep-link", "updater", "shell", "window-state"};

// Registers the five facilities in kFacilityOrder, each with the program's settings.
void register_facilities(host::Builder& builder);

// The program's setup hook: registers the new-URL listener through the deep-link facility.
Result<void> setup_hook(host::App& app);

// A builder with the facilities registered and the setup hook set: start-up steps 1 to 3.
host::Builder assemble();

}  // namespace fenmar::app
