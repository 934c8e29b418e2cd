#include "app/startup.h"

#include <optional>

#include "app/config/identity.h"
#include "app/facilities.h"
#include "bridge/bridge.h"
#include "host/builder.h"
#include "platform/thread.h"
#ifndef _WIN32
#include "platform/instance.h"
#endif
#include "support/log/log.h"

namespace fenmar::app {
namespace {

// The generated constructor builds large tables on the stack, more than a default thread may
// have; it gets a thread of its own with a known stack.
Result<Result<config::Context>> create_context(const ContextFactory& make_context) {
  std::optional<Result<config::Context>> context;
  auto ran = platform::run_on_thread("generate-ctx", kContextStackSize, [&] { context = make_context(); });
  if (!ran) return std::unexpected(ran.error());
  return std::move(*context);
}

}  // namespace

#ifndef _WIN32
std::shared_ptr<links::InstanceGuard> take_over_front_guard(const FenmarFrontGuard* front,
                                                            const Result<std::filesystem::path>& runtime_dir) {
  if (!front) return nullptr;
  if (front->role == kFrontIndependent) return std::make_shared<links::InstanceGuard>();
  if (front->role != kFrontFirst) return nullptr;
  auto adopted = platform::adopt_instance_guard(front->lock_fd, front->listener, runtime_dir, config::kAppIdentifier);
  if (!adopted) {
    log::warn(links::kLogTarget, "single instance guard not taken over: {}", adopted.error().message);
    return nullptr;
  }
  return std::make_shared<links::InstanceGuard>(std::move(*adopted));
}
#endif

int run_startup(std::vector<std::string> args, const ContextFactory& make_context,
                const BackendFactory& make_backend, std::ostream& errors,
                std::shared_ptr<links::LaunchGuard> prepared) {
  host::Builder builder = assemble(std::move(prepared));
  host::SetupHook hook = builder.take_setup_hook();

  auto created = create_context(make_context);
  if (!created) {
    errors << "unable to create thread with 8MiB stack: " << created.error().message << std::endl;
    return kFatalStatus;
  }
  if (!*created) {
    errors << "the generated context failed during its creation: " << created->error().message << std::endl;
    return kFatalStatus;
  }
  config::Context context = std::move(**created);

  auto backend = make_backend(context);
  if (!backend) {
    errors << "error while running fenmar desktop: " << backend.error().message << std::endl;
    return kFatalStatus;
  }
  auto app = std::move(builder).build(std::move(*backend), std::move(context), std::move(args));
  if (!app) {
    errors << "error while running fenmar desktop: " << app.error().message << std::endl;
    return kFatalStatus;
  }
  // The page bridge: its scripts, the ipc scheme and the message channel reach every web view,
  // so it goes in before the loop creates the first window.
  if (auto installed = bridge::install(**app); !installed) {
    errors << "error while running fenmar desktop: " << installed.error().message << std::endl;
    return kFatalStatus;
  }
  auto status = (*app)->run(hook);
  if (!status) {
    errors << "Failed to setup app: " << status.error().message << std::endl;
    return kFatalStatus;
  }
  return *status;
}

}  // namespace fenmar::app
