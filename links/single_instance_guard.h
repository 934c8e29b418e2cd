#pragma once
// Inside the single-instance facility: the guard of each system (single_instance_linux.cpp,
// single_instance_windows.cpp) and what it shares with the system-independent part.
#include <memory>
#include <string>
#include <vector>

#include "host/app.h"
#include "links/single_instance.h"
#include "support/core/error.h"

namespace fenmar::links::detail {

// The composed callback of the app's single-instance facility, kept as application state for
// handling held hand-offs.
struct ComposedCallback {
  std::shared_ptr<const HandoffCallback> callback;
};

// The setup step: takes (or adopts) the guard; a second instance ends here, a first one keeps
// its objects as SingleInstanceState and receives hand-offs from now on.
Result<void> take_guard(host::App& app, const std::shared_ptr<const HandoffCallback>& composed,
                        const SingleInstanceOptions& options);

// The exit step: lets go of the guard's objects, when a first instance holds them.
void release_guard(host::App& app);

// Lets the sender of a held hand-off go, once it has been handled (Linux: the sender waits for
// the answer; Windows: its message was answered when the hand-off was held).
void acknowledge(HeldHandoff& handoff);

// Ends a second instance after its hand-off, as the options say.
void end_second_instance(host::App& app, const SingleInstanceOptions& options);

}  // namespace fenmar::links::detail
