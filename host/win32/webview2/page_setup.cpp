#include "host/win32/webview2/page_setup.h"

#include <algorithm>
#include <cctype>

#include "host/win32/webview2/com.h"

namespace fenmar::host::win32::webview2 {

namespace {

constexpr std::string_view kDefaultBrowserArguments =
    "--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection";

// The lambda takes unsigned char because std::tolower is undefined for negative values, which
// bytes above 127 would be with a signed char.
std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

}  // namespace

// Without chrome.webview the script leaves window.ipc undefined. The bind keeps webview as the
// receiver of postMessage, and the property is neither writable nor configurable, so later scripts
// can't replace it.
const std::string_view kNativeMessageHook = R"JS((function () {
  var webview = window.chrome && window.chrome.webview;
  if (!webview || typeof webview.postMessage !== "function") return;
  var send = Function.prototype.bind.call(webview.postMessage, webview);
  Object.defineProperty(window, "ipc", {
    value: Object.freeze({
      postMessage: function (message) {
        send(message);
      },
    }),
  });
})();)JS";

std::string top_frame_only(std::string_view script) {
  // The line breaks keep a script that ends in a line comment from swallowing the brace.
  std::string out = "if (window === window.top) {\n";
  out += script;
  out += "\n}";
  return out;
}

std::string browser_arguments(const config::WindowConfig& definition) {
  // The test is for presence, not content: an empty string in the definition still replaces the
  // defaults, and the proxy switch then comes first without a leading space.
  std::string out = definition.additional_browser_args ? *definition.additional_browser_args
                                                       : std::string(kDefaultBrowserArguments);
  if (definition.proxy_url) {
    if (!out.empty()) out += ' ';
    out += "--proxy-server=" + *definition.proxy_url;
  }
  return out;
}

std::wstring protocol_filter(std::string_view name) { return L"http://" + widen(name) + L".localhost/*"; }

std::optional<std::string> protocol_of(std::string_view uri) {
  constexpr std::string_view kScheme = "http://";
  constexpr std::string_view kSuffix = ".localhost";
  if (uri.size() < kScheme.size() || lower(uri.substr(0, kScheme.size())) != kScheme) return std::nullopt;
  std::string_view rest = uri.substr(kScheme.size());
  std::string host = lower(rest.substr(0, rest.find_first_of("/?#")));
  if (host.find_first_of("@:") != std::string::npos) return std::nullopt;  // user info or a port: not ours
  // A host of just ".localhost" is refused too, so the name is never empty.
  if (host.size() <= kSuffix.size() || !host.ends_with(kSuffix)) return std::nullopt;
  std::string name = host.substr(0, host.size() - kSuffix.size());
  // A name is a single label: "a.b.localhost" belongs to no protocol.
  if (name.find('.') != std::string::npos) return std::nullopt;
  return name;
}

std::string response_headers(const SchemeResponse& response) {
  std::string out;
  bool has_type = false;
  for (const auto& [name, value] : response.headers) {
    // Header names ignore case in HTTP, so "content-type" from the answer also prevents a second
    // one.
    if (lower(name) == "content-type") has_type = true;
    // The break goes before each line except the first, so the block has no trailing CR LF.
    if (!out.empty()) out += "\r\n";
    out += name + ": " + value;
  }
  if (!has_type) {
    if (!out.empty()) out += "\r\n";
    out += "Content-Type: " + response.mime_type;
  }
  return out;
}

std::string_view reason_phrase(int status) {
  switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 304: return "Not Modified";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "";
  }
}

}  // namespace fenmar::host::win32::webview2
