/*
 * Answers page requests from the embedded files. serve_local_content checks the method, then the
 * origin that split_uri cuts from the address, then looks up the path; the first step that fails
 * decides the status. local_content_handler wraps it in a callable that owns its content and
 * origin, so it needs nothing from the caller once it is made.
 */
#include "host/local_content_handler.h"

namespace fenmar::host {

namespace {

struct Target {
  std::string_view origin;  // "app://localhost", "http://app.localhost"
  std::string_view path;
};

// "app://localhost/a/b?q#f" gives the origin "app://localhost" and the path "/a/b" (still
// percent-encoded: the lookup decodes it).
Target split_uri(std::string_view uri) {
  Target out;
  auto scheme_end = uri.find("://");
  if (scheme_end == std::string_view::npos) return out;
  auto end = uri.find_first_of("?#", scheme_end + 3);
  std::string_view rest = uri.substr(0, end);
  auto slash = rest.find('/', scheme_end + 3);
  out.origin = rest.substr(0, slash);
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

SchemeResponse serve_local_content(const config::LocalContent& content, const SchemeRequest& request,
                                   std::string_view origin) {
  if (request.method != "GET" && request.method != "HEAD") return text(405, "method not allowed");
  Target target = split_uri(request.uri);
  if (target.origin.empty() || target.origin != origin) return text(404, "not found");
  auto asset = content.lookup(target.path);
  if (!asset) return text(404, "not found");
  SchemeResponse response;
  response.status = 200;
  response.mime_type = asset->mime_type;
  // HEAD gets the same status and media type as GET, with the body left empty.
  if (request.method == "GET") response.body.assign(asset->bytes.begin(), asset->bytes.end());
  return response;
}

SchemeHandler local_content_handler(config::LocalContent content, std::string origin) {
  return [content = std::move(content), origin = std::move(origin)](std::shared_ptr<Window>, SchemeRequest request,
                                                                    SchemeResponder respond) {
    respond(serve_local_content(content, request, origin));
  };
}

}  // namespace fenmar::host
