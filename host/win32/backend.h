#pragma once
// The Windows host backend: Win32 windows with their web views, the notification-area icon
// through Shell_NotifyIconW and the thread's message loop. Nothing outside host/win32/ sees
// <windows.h> through this header.
#include <memory>

#include "host/backend.h"
#include "host/config.h"
#include "support/core/error.h"

namespace fenmar::host::win32 {

// The calling thread becomes the main thread: it owns the windows and runs the message loop.
// Make the process DPI-aware before (platform/dpi.h). Keeps what it needs of the context (the
// window icon); the context's embedded data must outlive the backend.
Result<std::unique_ptr<Backend>> make_backend(const config::Context& context);

}  // namespace fenmar::host::win32
