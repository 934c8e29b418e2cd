#pragma once
// Pieces of the scripts the host runs in pages.
#include <string>
#include <string_view>

#include "host/page_json.h"

namespace fenmar::host::core {

// The bridge object and its callback runner, as host scripts address them.
inline constexpr std::string_view kBridgeObject = "window.__FENMAR_BRIDGE__";

// JSON text that is also a JavaScript expression of the same value. Text that is not valid
// UTF-8 is written with replacement characters rather than failing.
std::string script_json(const PageJson& value);

// "window.__FENMAR_BRIDGE__.runCallback(<id>, <value>)".
std::string run_callback_script(uint32_t id, std::string_view value_expression);

}  // namespace fenmar::host::core
