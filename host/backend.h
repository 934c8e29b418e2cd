#pragma once
// What a platform must provide under the application: windows with web views, the tray icon
// and the main loop. host/gtk/ implements it for Linux; host/testing/ keeps everything in
// memory for unit tests of facilities.
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host/config.h"
#include "host/ipc.h"
#include "host/window.h"
#include "support/core/error.h"

namespace fenmar::host {

// Everything a new web view is given before its first page loads.
struct WebViewSetup {
  std::vector<std::string> scripts;                          // run at document start, in order
  std::map<std::string, SchemeHandler, std::less<>> schemes;  // custom URI schemes by name
  MessageHandler on_message;                                  // the native message channel
  std::string data_directory;                                 // persistent profile folder
};

class Backend {
 public:
  virtual ~Backend() = default;

  // Creates a window and its web view from a definition of the configuration record. The
  // window is shown only if the definition says visible.
  virtual Result<std::shared_ptr<Window>> create_window(const config::WindowConfig& definition,
                                                        const WebViewSetup& setup) = 0;
  virtual Result<void> create_tray_icon(const config::TrayIconConfig& definition,
                                        const config::Image& image) = 0;
  virtual void remove_tray_icon() = 0;

  // Runs the main loop on the calling thread. on_ready runs once when the loop is running.
  // Returns when quit() is called.
  virtual Result<void> run(std::function<void()> on_ready) = 0;
  virtual void quit() = 0;
  // Queues a task for the main loop. Thread-safe.
  virtual void post(std::function<void()> task) = 0;
  // The system is ending the user's session and may end the process as soon as the backend has
  // handled its notice: the backend calls `handler` inside that handling, on the main thread, at
  // most once. A backend whose system ends the program by a signal that quits the loop (Linux)
  // has nothing to call.
  virtual void on_session_end(std::function<void()> handler) { (void)handler; }
};

}  // namespace fenmar::host
