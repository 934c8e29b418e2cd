#pragma once
// Serves the embedded local content on app://localhost/. Free of GTK so that unit tests reach it.
#include <string>

#include "host/local_content.h"
#include "host/ipc.h"

namespace fenmar::host::gtk {

// The answer for one request on the local content scheme: the looked-up file with its media
// type, 404 for another host or a path that finds nothing, 405 for methods other than GET/HEAD.
SchemeResponse serve_local_content(const config::LocalContent& content, const SchemeRequest& request);

// serve_local_content as a scheme handler (answers at once, on the calling thread).
SchemeHandler local_content_handler(config::LocalContent content);

}  // namespace fenmar::host::gtk
