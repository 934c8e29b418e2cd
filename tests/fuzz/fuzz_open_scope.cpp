// Page-supplied `path` and `with` values: the open scope never lets through an address outside
// its four schemes, and a program name either maps to a listed program or is refused by name.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "bridge/shell/open_scope.h"

namespace {

bool has_allowed_scheme(std::string_view text) {
  for (std::string_view scheme : {"mailto:", "tel:", "http://", "https://"}) {
    // At least one word character and one more character follow the scheme.
    if (text.starts_with(scheme) && text.size() >= scheme.size() + 2) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (fenmar::bridge::shell::open_scope_allows(text) && !has_allowed_scheme(text)) std::abort();

  auto program = fenmar::bridge::shell::program_for(text);
  if (program) {
    if (program->empty() || program->find_first_of(" /\t") != std::string::npos) std::abort();
  } else if (program.error().message != "unknown program " + std::string(text)) {
    std::abort();
  }
  return 0;
}
