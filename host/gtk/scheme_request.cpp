/*
 * Carries a WebKit scheme request to a handler and its answer back. The request is copied into
 * plain values, while a PendingRequest shared by the responder's copies keeps the WebKit object
 * alive. An atomic flag lets exactly one outcome through, either the first answer or the error
 * sent when the last copy goes away. That outcome is posted to the main loop, where the request is
 * finished and its reference released.
 */
#include "host/gtk/scheme_request.h"

#include <atomic>
#include <memory>

#include "host/gtk/main_loop.h"

namespace fenmar::host::gtk {

namespace {

// Owns one reference to the request until it is finished.
class PendingRequest {
 public:
  explicit PendingRequest(WebKitURISchemeRequest* request)
      : request_(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request))) {}

  ~PendingRequest() {
    // The task runs after this object is gone, so it captures the pointer and not `this`.
    WebKitURISchemeRequest* request = request_;
    // Once answered, the reference belongs to the task that answer() queued; releasing it here too
    // would drop it twice.
    if (answered_.exchange(true)) return;
    post_to_main([request] {
      GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, "the host gave no answer");
      webkit_uri_scheme_request_finish_error(request, error);
      g_error_free(error);
      g_object_unref(request);
    });
  }
  PendingRequest(const PendingRequest&) = delete;
  PendingRequest& operator=(const PendingRequest&) = delete;

  void answer(SchemeResponse response) {
    // The exchange is one atomic step, so of two threads answering together only one sees false
    // and goes on.
    if (answered_.exchange(true)) return;  // a second answer is a caller's bug; the first stands
    WebKitURISchemeRequest* request = request_;
    post_to_main([request, response = std::move(response)]() mutable {
      finish(request, std::move(response));
      g_object_unref(request);
    });
  }

 private:
  static void finish(WebKitURISchemeRequest* request, SchemeResponse response) {
    // The stream may be read after this function returns, so the bytes move to a heap vector that
    // the GBytes frees with its last reference.
    auto* body = new std::vector<uint8_t>(std::move(response.body));
    GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(),
                                               [](gpointer data) { delete static_cast<std::vector<uint8_t>*>(data); },
                                               body);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* answer =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
    webkit_uri_scheme_response_set_status(answer, static_cast<guint>(response.status), nullptr);
    webkit_uri_scheme_response_set_content_type(answer, response.mime_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& [name, value] : response.headers) soup_message_headers_append(headers, name.c_str(), value.c_str());
    // The headers given here are all the page sees: without this the media type would reach
    // the loader but not response.headers.get("content-type").
    if (!soup_message_headers_get_one(headers, "Content-Type")) {
      soup_message_headers_replace(headers, "Content-Type", response.mime_type.c_str());
    }
    webkit_uri_scheme_response_set_http_headers(answer, headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, answer);
    g_object_unref(answer);
    g_object_unref(stream);
    // These three calls drop only the local references; WebKit holds its own for as long as it
    // needs the answer.
    g_bytes_unref(bytes);
  }

  WebKitURISchemeRequest* request_;
  std::atomic<bool> answered_{false};
};

std::vector<uint8_t> read_body(WebKitURISchemeRequest* request) {
  std::vector<uint8_t> body;
  GInputStream* stream = webkit_uri_scheme_request_get_http_body(request);
  if (!stream) return body;
  // WebKit hands the body over in memory; reading it here does not wait on the page.
  uint8_t buffer[16384];
  for (;;) {
    gssize n = g_input_stream_read(stream, buffer, sizeof buffer, nullptr, nullptr);
    // Zero is the end of the stream and a negative count an error; either way the body keeps what
    // was read so far.
    if (n <= 0) break;
    body.insert(body.end(), buffer, buffer + n);
  }
  g_object_unref(stream);
  return body;
}

}  // namespace

SchemeRequest read_scheme_request(WebKitURISchemeRequest* request) {
  SchemeRequest out;
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  out.method = method ? method : "GET";
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  out.uri = uri ? uri : "";
  if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
    SoupMessageHeadersIter iter;
    soup_message_headers_iter_init(&iter, headers);
    const char* name = nullptr;
    const char* value = nullptr;
    while (soup_message_headers_iter_next(&iter, &name, &value)) out.headers.emplace_back(name, value);
  }
  out.body = read_body(request);
  return out;
}

SchemeResponder make_scheme_responder(WebKitURISchemeRequest* request) {
  // Copies of the lambda share this one object, so dropping a copy does not finish the request
  // while another remains.
  auto pending = std::make_shared<PendingRequest>(request);
  return [pending](SchemeResponse response) { pending->answer(std::move(response)); };
}

}  // namespace fenmar::host::gtk
