#pragma once
// A scripted HTTP transport: each address answers with a head and a body in pieces, or fails
// before or after the head. Every request is recorded. Like the libcurl one, it hands on the
// head before any of the body, reads no body that the head handler declines, stops when the
// piece handler says so, and fails with the body error whenever the head was in, whether or
// not pieces came.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "update/http.h"

namespace fenmar::update::testing {

struct Scripted {
  int status = 200;
  HeaderList headers;
  std::vector<std::string> pieces;
  std::optional<HttpErrorKind> fail_before_head;  // connection refused, time-out, redirects
  bool fail_in_body = false;                      // after the head and the pieces
};

inline Scripted json_answer(std::string body) { return Scripted{200, {}, {std::move(body)}, {}, false}; }
inline Scripted status_answer(int status) { return Scripted{status, {}, {"ignored body"}, {}, false}; }
inline Scripted failing(HttpErrorKind kind) { return Scripted{0, {}, {}, kind, false}; }

class FakeTransport final : public HttpTransport {
 public:
  std::map<std::string, Scripted> answers;
  std::vector<HttpRequest> requests;
  bool body_read = false;  // whether the last request's body was asked for

  Result<void> get(const HttpRequest& request, const HeadHandler& on_head, const ChunkHandler& on_chunk) override {
    requests.push_back(request);
    body_read = false;
    auto it = answers.find(request.url);
    if (it == answers.end()) return fail(http_error_text(HttpErrorKind::Request, request.url));
    const Scripted& answer = it->second;
    if (answer.fail_before_head) return fail(http_error_text(*answer.fail_before_head, request.url));
    ResponseHead head{answer.status, std::string(reason_phrase(answer.status)), request.url, answer.headers};
    if (!on_head(head)) return {};
    body_read = true;
    for (const auto& piece : answer.pieces)
      if (!on_chunk(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(piece.data()), piece.size())))
        return fail(http_error_text(HttpErrorKind::Body, request.url));
    if (answer.fail_in_body) return fail(http_error_text(HttpErrorKind::Body, request.url));
    return {};
  }
};

}  // namespace fenmar::update::testing
