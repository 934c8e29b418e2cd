#pragma once
// Reaching the GLib main loop from any thread.
#include <functional>

namespace fenmar::host::gtk {

// Queues the task on the default main context; it runs on the main thread at default priority,
// after what is queued already. Thread-safe.
void post_to_main(std::function<void()> task);

}  // namespace fenmar::host::gtk
