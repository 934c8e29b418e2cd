// The window state file is read at every start from a folder the user (or anything running as
// the user) can write: any bytes must give a table or an error, and a table must survive a
// write and a second read unchanged.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "window_state/state_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto table = fenmar::window_state::parse_state(text);
  if (!table) return 0;
  auto again = fenmar::window_state::parse_state(fenmar::window_state::serialize_state(*table));
  if (!again || *again != *table) std::abort();
  return 0;
}
