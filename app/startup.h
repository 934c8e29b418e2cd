#pragma once
// Start-up: assemble the application, create the compiled-in context on a large-stack thread,
// build the application on the platform's backend and run it until it ends.
#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "app/config/config.h"
#include "app/front.h"
#include "host/backend.h"
#include "links/single_instance.h"
#include "support/core/error.h"

namespace fenmar::app {

// The generated constructor runs with this much stack.
inline constexpr std::size_t kContextStackSize = 8 * 1024 * 1024;

using ContextFactory = std::function<Result<config::Context>()>;
using BackendFactory = std::function<Result<std::unique_ptr<host::Backend>>(const config::Context&)>;

// The whole start-up after the entry point. Returns the process's exit status: the
// application's own at an ordinary end, kFatalStatus after a fatal error, whose one-line report
// goes to `errors`. (A second instance never returns: it ends the process after its hand-off.)
// `prepared` is the single-instance guard when the program's front (Linux) or entry point
// (Windows) already took it.
int run_startup(std::vector<std::string> args, const ContextFactory& make_context,
                const BackendFactory& make_backend, std::ostream& errors,
                std::shared_ptr<links::LaunchGuard> prepared = nullptr);

#ifndef _WIN32

// The guard that the front handed over, as the single-instance facility takes it: null (the
// facility takes the guard itself) without a front or when the handed lock cannot be taken
// over.
std::shared_ptr<links::InstanceGuard> take_over_front_guard(const FenmarFrontGuard* front,
                                                            const Result<std::filesystem::path>& runtime_dir);

// The library entry's one call: run_startup with the generated context and the desktop backend,
// reporting on standard error.
int start(int argc, char** argv, const FenmarFrontGuard* front);
#endif

}  // namespace fenmar::app
