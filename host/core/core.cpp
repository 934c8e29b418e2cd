#include "host/core/core.h"
namespace fenmar::host::core {
std::vector<Facility> core_facilities() { return {}; }
}  // namespace fenmar::host::core
