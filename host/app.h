#pragma once
// The running application: windows by label, application events, facility state, the
// asynchronous runtime and the way out. Shared as std::shared_ptr<App>; facilities keep their
// own handle when they need one later.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/config.h"
#include "host/backend.h"
#include "host/event_target.h"
#include "host/facility.h"
#include "host/resources.h"
#include "host/runtime.h"
#include "host/window.h"

namespace fenmar::host {

using EventId = uint64_t;
using EventListener = std::function<void(const PageJson& payload)>;
// Delivers an application event to the page listeners that its target reaches; installed by
// the event facility.
using PageEventSink = std::function<void(std::string_view event, const PageJson& payload, const EventTarget& target)>;

class App : public std::enable_shared_from_this<App> {
 public:
  // The first core_facility_count facilities are the host's own: the tray icon is created after
  // their setup and before that of the rest.
  App(std::unique_ptr<Backend> backend, config::Context context, std::vector<std::string> args,
      std::vector<Facility> facilities, size_t core_facility_count = 0);
  ~App();

  const config::Context& context() const { return context_; }
  const config::Config& config() const { return context_.config; }
  // The process's own command line as captured at start (first element: the program path).
  const std::vector<std::string>& args() const { return args_; }

  // Windows, by label.
  std::shared_ptr<Window> window(std::string_view label) const;
  std::vector<std::shared_ptr<Window>> windows() const;
  // Creates a window from a definition with the page setup of every facility; runs the
  // facilities' window-created hooks, then shows (and focuses) the window if the definition
  // says so.
  Result<std::shared_ptr<Window>> create_window(const config::WindowConfig& definition);

  // Application events. Host listeners run synchronously, on the emitting thread (the main
  // thread for everything the program emits), in registration order; then the page sink. A
  // listener hears the emissions whose target reaches its own (by default: every emission).
  EventId listen(std::string event, EventListener listener, EventTarget target = {});
  void unlisten(EventId id);
  // To every listener.
  void emit(std::string_view event, const PageJson& payload);
  // To the listeners that `target` reaches.
  void emit_to(const EventTarget& target, std::string_view event, const PageJson& payload);
  void set_page_event_sink(PageEventSink sink);

  // Facility state: one value per type, owned by the app and shared with whoever asks.
  template <class T>
  void manage(std::shared_ptr<T> state) {
    std::lock_guard lock(state_mutex_);
    state_[std::type_index(typeid(T))] = std::move(state);
  }
  template <class T>
  std::shared_ptr<T> state() const {
    std::lock_guard lock(state_mutex_);
    auto it = state_.find(std::type_index(typeid(T)));
    return it == state_.end() ? nullptr : std::static_pointer_cast<T>(it->second);
  }

  // Facilities in registration order (core facilities first).
  const std::vector<Facility>& facilities() const { return facilities_; }
  const Facility* facility(std::string_view name) const;

  // Page handles of one web view.
  std::shared_ptr<ResourceTable> resources(std::string_view webview_label);

  // The page setup given to every new web view (scripts, schemes, message handler). The bridge
  // adds to it while the app is assembled.
  WebViewSetup& webview_setup() { return webview_setup_; }

  Runtime& runtime() { return runtime_; }
  Backend& backend() { return *backend_; }

  // Runs a task on the main loop. Thread-safe.
  void post(std::function<void()> task);
  // Whether the caller runs on the main loop's thread (the one that built the app and runs it).
  bool on_main_thread() const { return std::this_thread::get_id() == main_thread_.load(); }
  // Ends the main loop; run() then delivers the exit event and returns the code.
  void exit(int code);
  // Removes the tray icon, releases every page handle, hides the windows and gives every
  // facility its process-end step: for ends of the process that bypass the exit event (hand-off,
  // installer launch, update).
  void cleanup_before_exit();
  // Ends the process at once with the code, without the exit event.
  [[noreturn]] void end_process(int code);
  // The session ends (logoff, shutdown) and the process may end as soon as this returns: the
  // exit event runs now, on the main thread, the tray icon goes and the loop ends. run() then
  // returns the exit code without delivering the event again.
  void end_session();

  // Sets up the facilities (in order, each once) and creates the tray icon: the build step.
  Result<void> setup();
  // Runs the main loop: on ready, creates the configured windows, then runs the setup hook.
  // Returns the exit code after the exit event has reached every facility. An error is a failure
  // at the ready event (window creation or the setup hook); the exit event is not delivered then.
  // The last window to be destroyed ends the loop with code 0.
  Result<int> run(std::function<Result<void>(App&)> setup_hook);

 private:
  void forget_window(const std::string& label);
  // Delivers the exit event to every facility, once.
  void deliver_exit_event();
  Result<void> create_tray_icon();

  std::unique_ptr<Backend> backend_;
  config::Context context_;
  std::vector<std::string> args_;
  std::vector<Facility> facilities_;
  size_t core_facility_count_ = 0;
  bool set_up_ = false;
  std::atomic<std::thread::id> main_thread_{std::this_thread::get_id()};
  WebViewSetup webview_setup_;
  Runtime runtime_;

  mutable std::mutex windows_mutex_;
  std::map<std::string, std::shared_ptr<Window>, std::less<>> windows_;

  mutable std::mutex events_mutex_;
  struct HostListener {
    EventId id;
    std::string event;
    EventTarget target;
    EventListener listener;
  };
  std::vector<HostListener> listeners_;
  EventId next_event_id_ = 1;
  PageEventSink page_sink_;

  mutable std::mutex state_mutex_;
  // Hashed, not ordered: the Windows C++ runtime orders the type information of a type without
  // linkage (an unnamed namespace's) against that of others inconsistently, by address one way
  // and by name the other, so an ordered map loses such a type once both kinds are in it.
  std::unordered_map<std::type_index, std::shared_ptr<void>> state_;

  std::mutex resources_mutex_;
  std::map<std::string, std::shared_ptr<ResourceTable>, std::less<>> resources_;

  std::atomic<int> exit_code_{0};
  bool exit_delivered_ = false;  // main thread only
};

}  // namespace fenmar::host
