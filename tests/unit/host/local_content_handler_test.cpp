/*
 * Checks how requests to the local content origin are answered from a small set of embedded files.
 * A request passes the origin and method checks, then its path is resolved to a file, with the
 * index page standing in for paths that match nothing. The tables run the same function with the
 * Linux and the Windows origin, since the two systems spell it differently. The last test goes
 * through the handler, which holds the content and origin and passes its answer to a callback.
 */
#include "host/local_content_handler.h"

#include <gtest/gtest.h>

#include <string>

#include "host/system.h"

namespace fenmar::host {
namespace {

using File = config::LocalContent::File;

// The page paths end in .html while the requests below ask for /about, so the lookup has to try
// that ending as well.
config::LocalContent content() {
  return config::LocalContent({
      File{"/index.html", "<title>index</title>"},
      File{"/about.html", "<title>about</title>"},
      File{"/app.js", "console.log(1)"},
  });
}

// The method is passed on as written, which lets the tests send HEAD, unsupported methods and the
// lower-case "get".
SchemeRequest get(std::string uri, std::string method = "GET") {
  SchemeRequest request;
  request.method = std::move(method);
  request.uri = std::move(uri);
  return request;
}

std::string body(const SchemeResponse& response) { return std::string(response.body.begin(), response.body.end()); }

struct Case {
  const char* uri;
  int status;
  const char* body;
};

TEST(ServeLocalContent, AnswersByPathWhateverTheQueryAndFragment) {
  const Case cases[] = {
      {"app://localhost", 200, "<title>index</title>"},
      {"app://localhost/", 200, "<title>index</title>"},
      {"app://localhost/about", 200, "<title>about</title>"},
      {"app://localhost/about?tab=1", 200, "<title>about</title>"},
      {"app://localhost/about#part", 200, "<title>about</title>"},
      {"app://localhost/about/", 200, "<title>about</title>"},
      {"app://localhost/app.js?v=2#x", 200, "console.log(1)"},
      {"app://localhost/a%62out", 200, "<title>about</title>"},
      {"app://localhost/deep/nested/file.pdf", 200, "<title>index</title>"},
      {"app://localhost?/about", 200, "<title>index</title>"},
      // Only the local content origin itself is served.
      {"app://example.com/about", 404, "not found"},
      {"app://localhost.example/", 404, "not found"},
      {"app://localhost:8080/", 404, "not found"},
      {"app:localhost/about", 404, "not found"},
      {"ipc://localhost/about", 404, "not found"},
      {"http://app.localhost/about", 404, "not found"},
      {"", 404, "not found"},
  };
  auto files = content();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uri);
    auto response = serve_local_content(files, get(c.uri), kLinux.local_content_origin);
    EXPECT_EQ(response.status, c.status);
    EXPECT_EQ(body(response), c.body);
  }
}

TEST(ServeLocalContent, OnWindowsTheOriginIsAnHttpNameBelowLocalhost) {
  const Case cases[] = {
      {"http://app.localhost", 200, "<title>index</title>"},
      {"http://app.localhost/", 200, "<title>index</title>"},
      {"http://app.localhost/about?tab=1#part", 200, "<title>about</title>"},
      {"http://app.localhost/a%62out", 200, "<title>about</title>"},
      {"http://app.localhost?/about", 200, "<title>index</title>"},
      {"http://app.localhost/deep/nested/", 200, "<title>index</title>"},
      {"http://ipc.localhost/about", 404, "not found"},
      {"https://app.localhost/about", 404, "not found"},
      {"http://app.localhost:8080/about", 404, "not found"},
      {"http://app.localhost.example/about", 404, "not found"},
      {"http://localhost/about", 404, "not found"},
      {"app://localhost/about", 404, "not found"},
      {"http://app.localhost@evil.example/about", 404, "not found"},
  };
  auto files = content();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uri);
    auto response = serve_local_content(files, get(c.uri), kWindows.local_content_origin);
    EXPECT_EQ(response.status, c.status);
    EXPECT_EQ(body(response), c.body);
  }
}

TEST(ServeLocalContent, MediaTypeFollowsTheResolvedFile) {
  auto files = content();
  // No file is called /settings, so the type comes from the index page that answers it and not
  // from the requested path. Comparing only the first nine characters leaves room for a charset
  // after "text/html".
  EXPECT_EQ(serve_local_content(files, get("app://localhost/settings"), kLinux.local_content_origin).mime_type.substr(0, 9), "text/html");
  auto script = serve_local_content(files, get("app://localhost/app.js"), kLinux.local_content_origin);
  EXPECT_NE(script.mime_type.find("javascript"), std::string::npos) << script.mime_type;
  EXPECT_EQ(serve_local_content(files, get("app://nowhere/"), kLinux.local_content_origin).mime_type, "text/plain");
}

TEST(ServeLocalContent, HeadHasNoBodyAndOtherMethodsAreRefused) {
  auto files = content();
  auto head = serve_local_content(files, get("app://localhost/about", "HEAD"), kLinux.local_content_origin);
  EXPECT_EQ(head.status, 200);
  EXPECT_TRUE(head.body.empty());
  // The lower-case "get" belongs in this list because methods are compared case-sensitively.
  for (const char* method : {"POST", "PUT", "DELETE", "OPTIONS", "get"}) {
    SCOPED_TRACE(method);
    auto response = serve_local_content(files, get("app://localhost/about", method), kLinux.local_content_origin);
    EXPECT_EQ(response.status, 405);
    EXPECT_EQ(body(response), "method not allowed");
  }
}

// Without an embedded index even the root path has nothing to fall back on, so the answer is 404.
TEST(ServeLocalContent, NothingEmbeddedIsNotFound) {
  auto response = serve_local_content(config::LocalContent{}, get("app://localhost/"), kLinux.local_content_origin);
  EXPECT_EQ(response.status, 404);
}

TEST(LocalContentHandler, AnswersOnTheCallingThreadExactlyOnce) {
  auto handler = local_content_handler(content(), std::string(kWindows.local_content_origin));
  int answers = 0;
  SchemeResponse answer;
  // The counter is read right after the call returns, with no waiting, so the callback must have
  // run before then. Counting instead of setting a flag also catches a second answer.
  handler(nullptr, get("http://app.localhost/about"), [&](SchemeResponse response) {
    ++answers;
    answer = std::move(response);
  });
  EXPECT_EQ(answers, 1);
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(body(answer), "<title>about</title>");
}

}  // namespace
}  // namespace fenmar::host
