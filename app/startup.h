#pragma once
// Start-up: assemble the application, create the compiled-in context on a large-stack thread,
// build the application on the platform's backend and run it until it ends.
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "app/config/config.h"
#include "host/backend.h"
#include "support/core/error.h"

namespace fenmar::app {

// Fatal start-up failures end the process with this status.
inline constexpr int kFatalStatus = 101;
// The generated constructor runs with this much stack.
inline constexpr std::size_t kContextStackSize = 8 * 1024 * 1024;

using ContextFactory = std::function<Result<config::Context>()>;
using BackendFactory = std::function<Result<std::unique_ptr<host::Backend>>(const config::Context&)>;

// The whole start-up after the entry point. Returns the process's exit status: the
// application's own at an ordinary end, kFatalStatus after a fatal error, whose one-line report
// goes to `errors`. (A second instance never returns: it ends the process after its hand-off.)
int run_startup(std::vector<std::string> args, const ContextFactory& make_context,
                const BackendFactory& make_backend, std::ostream& errors);

// The entry point's one call: run_startup with the generated context and the desktop backend,
// reporting on standard error.
int start(int argc, char** argv);

}  // namespace fenmar::app
