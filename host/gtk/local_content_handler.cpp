/*
 * Answers requests for embedded content by splitting the address into host and path and looking
 * the path up. The checks run in order, method first (405), then host and lookup (both 404), so a
 * POST to an unknown host gets 405. The handler owns its content and responds before it returns.
 */
#include "host/gtk/local_content_handler.h"

#include <string_view>

namespace fenmar::host::gtk {

namespace {

struct Target {
  std::string_view host;
  std::string_view path;
};

// "app://localhost/a/b?q#f" gives host "localhost" and path "/a/b" (still percent-encoded: the
// lookup decodes it).
Target split_uri(std::string_view uri) {
  // Both parts are views into the caller's string, which must outlive them. Without "://" the host
  // stays empty and the request ends as 404.
  Target out;
  auto scheme_end = uri.find("://");
  if (scheme_end == std::string_view::npos) return out;
  std::string_view rest = uri.substr(scheme_end + 3);
  auto end = rest.find_first_of("?#");
  if (end != std::string_view::npos) rest = rest.substr(0, end);
  auto slash = rest.find('/');
  out.host = rest.substr(0, slash);
  out.path = slash == std::string_view::npos ? std::string_view("/") : rest.substr(slash);
  return out;
}

SchemeResponse text(int status, std::string_view message) {
  SchemeResponse response;
  response.status = status;
  response.mime_type = "text/plain";
  response.body.assign(message.begin(), message.end());
  return response;
}

}  // namespace

SchemeResponse serve_local_content(const config::LocalContent& content, const SchemeRequest& request) {
  if (request.method != "GET" && request.method != "HEAD") return text(405, "method not allowed");
  Target target = split_uri(request.uri);
  if (target.host != "localhost") return text(404, "not found");
  auto asset = content.lookup(target.path);
  if (!asset) return text(404, "not found");
  SchemeResponse response;
  response.status = 200;
  response.mime_type = asset->mime_type;
  // HEAD gets the same status and media type as GET, with an empty body.
  if (request.method == "GET") response.body.assign(asset->bytes.begin(), asset->bytes.end());
  return response;
}

SchemeHandler local_content_handler(config::LocalContent content) {
  return [content = std::move(content)](std::shared_ptr<Window>, SchemeRequest request, SchemeResponder respond) {
    respond(serve_local_content(content, request));
  };
}

}  // namespace fenmar::host::gtk
