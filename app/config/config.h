#pragma once
// The compiled-in configuration of this program: the record's shape is the host's
// (host/config.h); this folder fills it in.
#include "host/config.h"
#include "support/core/error.h"

namespace fenmar::config {

// The one generated constructor (its body is written by the build from the build options).
// Fails only on a defect of the build itself, such as a damaged embedded image.
Result<Context> generate_context();

}  // namespace fenmar::config
