#pragma once
// Custom-scheme requests of WebKit as host::SchemeRequest, and their answers.
#include <webkit2/webkit2.h>

#include "host/ipc.h"

namespace fenmar::host::gtk {

// Method, address, headers and body of the request (read on the main thread).
SchemeRequest read_scheme_request(WebKitURISchemeRequest* request);

// A responder that may be called once from any thread; the answer is finished on the main
// loop. A responder dropped without an answer finishes the request with an error, so that the
// page's fetch settles instead of hanging.
SchemeResponder make_scheme_responder(WebKitURISchemeRequest* request);

}  // namespace fenmar::host::gtk
