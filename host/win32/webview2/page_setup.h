#pragma once
// What the web view is given as text: the initialization scripts as the page runs them, the
// browser arguments, the filters of the custom protocols and the header block of an answer.
// Plain functions, so the Windows tests check them without a runtime.
#include <optional>
#include <string>
#include <string_view>

#include "host/config.h"
#include "host/ipc.h"

namespace fenmar::host::win32::webview2 {

// The runtime runs document-created scripts in every frame; ours belong to the top frame only
// (as on Linux), so each is wrapped in a test of the frame.
std::string top_frame_only(std::string_view script);

// The page's end of the native message channel: window.ipc.postMessage(text) over
// window.chrome.webview.postMessage, captured before any script of the page runs.
extern const std::string_view kNativeMessageHook;

// The runtime's command line: the window definition's own arguments, else the default set;
// then the proxy when the definition names one.
std::string browser_arguments(const config::WindowConfig& definition);

// "http://ipc.localhost/*" for "ipc": custom protocols are http addresses under .localhost.
std::wstring protocol_filter(std::string_view name);
// The protocol an address belongs to: "ipc" for "http://ipc.localhost/plugin%3A..."; nothing for
// any other address.
std::optional<std::string> protocol_of(std::string_view uri);

// The raw header block of an answer, one "Name: value" line per header, separated by CR LF;
// the media type is added as Content-Type unless the answer has one.
std::string response_headers(const SchemeResponse& response);
// "OK" for 200, "Not Found" for 404, ...; empty for codes without a common phrase.
std::string_view reason_phrase(int status);

}  // namespace fenmar::host::win32::webview2
