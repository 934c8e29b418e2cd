#pragma once
// Raw requests that reach the host from pages: custom-scheme requests (local content,
// `ipc://localhost/...`) and native messages. The bridge gives them meaning.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace fenmar::host {

class Window;

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct SchemeRequest {
  std::string method;   // "GET", "POST", ...
  std::string uri;      // the full address, e.g. "ipc://localhost/plugin%3Aevent%7Clisten"
  HeaderList headers;   // as the page sent them
  std::vector<uint8_t> body;
};

struct SchemeResponse {
  int status = 200;
  std::string mime_type = "application/octet-stream";
  HeaderList headers;
  std::vector<uint8_t> body;
};

// Answers a scheme request. Callable once, from any thread.
using SchemeResponder = std::function<void(SchemeResponse)>;
using SchemeHandler =
    std::function<void(std::shared_ptr<Window> window, SchemeRequest request, SchemeResponder respond)>;

// A text message that a page posted on the native channel (window.ipc.postMessage), with the
// address of the document that sent it as the web view tells it: a message that arrives after
// the page has navigated still counts for the page that sent it.
using MessageHandler = std::function<void(std::shared_ptr<Window> window, std::string message, std::string source)>;

}  // namespace fenmar::host
