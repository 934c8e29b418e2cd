#include "host/core/page_script.h"

#include <fmt/format.h>

namespace fenmar::host::core {

std::string script_json(const PageJson& value) {
  return value.dump(-1, ' ', false, PageJson::error_handler_t::replace);
}

std::string run_callback_script(uint32_t id, std::string_view value_expression) {
  return fmt::format("{}.runCallback({}, {})", kBridgeObject, id, value_expression);
}

}  // namespace fenmar::host::core
