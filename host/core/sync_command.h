#pragma once
// Commands that answer at once, on the calling thread: the handler returns the result or the
// rejection text, and the wrapper settles the page call with it.
#include <functional>
#include <memory>
#include <string_view>

#include "host/facility.h"
#include "host/window.h"
#include "support/core/error.h"

namespace fenmar::host::core {

using SyncHandler = std::function<Result<CommandValue>(const Invocation&)>;

CommandHandler sync_command(SyncHandler handler);

// The window a window or web view command is about: the one named by its optional `label`
// argument, else the calling window. Fails with "window not found" for an unknown label.
Result<std::shared_ptr<Window>> target_window(const Invocation& invocation);

// The rejection of a command this platform does not offer.
Error not_supported(std::string_view facility, std::string_view command);

}  // namespace fenmar::host::core
