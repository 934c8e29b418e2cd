#pragma once
// The Linux host backend: GTK 3 windows with WebKitGTK 4.1 web views, the tray icon through
// libayatana-appindicator3 and the GLib main loop. Nothing outside host/gtk/ sees GTK.
#include <memory>

#include "host/config.h"
#include "host/backend.h"
#include "support/core/error.h"

namespace fenmar::host::gtk {

// Initializes GTK on the calling thread, which becomes the main thread. Fails when no display
// can be opened. Keeps what it needs of the context (identifier, application origin, trusted
// certificate, local content, window icon); the context's embedded data must outlive it.
Result<std::unique_ptr<Backend>> make_backend(const config::Context& context);

}  // namespace fenmar::host::gtk
