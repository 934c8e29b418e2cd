#pragma once
// Serves the embedded local content on its origin: app://localhost/ on Linux, http://app.localhost/
// on Windows (host/system.h). Free of any backend, so that both backends and the unit tests use it.
#include <string>
#include <string_view>

#include "host/ipc.h"
#include "host/local_content.h"

namespace fenmar::host {

// The answer for one request on the local content origin `origin` ("app://localhost"): the
// looked-up file with its media type, 404 for another origin or a path that finds nothing, 405
// for methods other than GET/HEAD.
SchemeResponse serve_local_content(const config::LocalContent& content, const SchemeRequest& request,
                                   std::string_view origin);

// serve_local_content as a scheme handler (answers at once, on the calling thread).
SchemeHandler local_content_handler(config::LocalContent content, std::string origin);

}  // namespace fenmar::host
