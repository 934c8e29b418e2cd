#pragma once
// Facilities are the unit of extension: a name, an optional setup step, page commands, page
// scripts, and hooks for window creation and application exit.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/page_json.h"
#include "support/core/error.h"

namespace fenmar::host {

class App;
class Window;

// What a page command answers with: JSON, or raw bytes (delivered to the page as an ArrayBuffer).
using CommandValue = std::variant<PageJson, std::vector<uint8_t>>;

// Settles one page call. Thread-safe and callable from any thread, exactly once; the bridge
// takes the answer back to the page on the main loop.
class Responder {
 public:
  virtual ~Responder() = default;
  virtual void resolve(CommandValue value) = 0;
  virtual void reject(std::string message) = 0;
};

// A page-to-host message channel ("onEvent" and friends). Thread-safe.
class Channel {
 public:
  virtual ~Channel() = default;
  virtual uint32_t id() const = 0;
  // Returns false when the page can no longer be reached (the caller may carry on regardless).
  virtual bool send(CommandValue message) = 0;
};

struct Invocation {
  std::shared_ptr<App> app;
  std::shared_ptr<Window> window;       // the calling window
  std::string webview_label;            // the calling web view (same as the window's label)
  std::string command;                  // the command name within the facility
  nlohmann::json args;                  // the named arguments (an object), or null
  std::optional<std::vector<uint8_t>> raw;  // set instead of args for a binary payload
  std::map<std::string, std::string> headers;  // request headers the page set (lower-case names)
  std::shared_ptr<Responder> responder;
  // Turns a channel argument (as the page's client library serialises it) into a channel
  // that reaches this web view. Fails with "invalid channel string" / "invalid channel ID".
  std::function<Result<std::shared_ptr<Channel>>(const nlohmann::json&)> channel;
};

using CommandHandler = std::function<void(Invocation)>;

struct Facility {
  std::string name;                                      // kebab-case, unique
  std::function<Result<void>(App&)> setup;               // once, while the app is built
  std::map<std::string, CommandHandler, std::less<>> commands;  // snake_case command names
  std::vector<std::string> scripts;                      // page initialization scripts
  std::function<void(App&, Window&)> on_window_created;
  std::function<void(App&)> on_exit;                     // the application's exit event
  // The process ends without the exit event (App::cleanup_before_exit): what must not outlive
  // it is let go here, since the system releases a process's files in no set order as it ends.
  std::function<void(App&)> on_process_end;
};

}  // namespace fenmar::host
