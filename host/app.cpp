#include "host/app.h"

#include <cstdio>
#include <cstdlib>

namespace fenmar::host {

App::App(std::unique_ptr<Backend> backend, config::Context context, std::vector<std::string> args,
         std::vector<Facility> facilities, size_t core_facility_count)
    : backend_(std::move(backend)),
      context_(std::move(context)),
      args_(std::move(args)),
      facilities_(std::move(facilities)),
      core_facility_count_(std::min(core_facility_count, facilities_.size())) {}

App::~App() = default;

std::shared_ptr<Window> App::window(std::string_view label) const {
  std::lock_guard lock(windows_mutex_);
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second;
}

std::vector<std::shared_ptr<Window>> App::windows() const {
  std::lock_guard lock(windows_mutex_);
  std::vector<std::shared_ptr<Window>> result;
  result.reserve(windows_.size());
  for (const auto& [label, window] : windows_) result.push_back(window);
  return result;
}

Result<std::shared_ptr<Window>> App::create_window(const config::WindowConfig& definition) {
  if (window(definition.label)) return fail("a window with label `" + definition.label + "` already exists");
  // The window is created hidden and shown after the window-created hooks: what they change
  // (a restored place, size or state) is then in effect before the window first appears, and
  // a window manager reports no geometry of the window before they ran.
  config::WindowConfig hidden = definition;
  hidden.visible = false;
  auto created = backend_->create_window(hidden, webview_setup_);
  if (!created) return created;
  std::shared_ptr<Window> window = *created;
  {
    std::lock_guard lock(windows_mutex_);
    windows_[window->label()] = window;
  }
  // The app forgets a window when it is gone; the last one gone ends the application, as a
  // desktop program is expected to.
  std::weak_ptr<App> weak = weak_from_this();
  std::string label = window->label();
  window->on_event([weak, label](const WindowEvent& event) {
    if (event.kind != WindowEventKind::Destroyed) return;
    if (auto app = weak.lock()) app->forget_window(label);
  });
  for (auto& facility : facilities_)
    if (facility.on_window_created) facility.on_window_created(*this, *window);
  if (definition.visible) {
    if (auto shown = window->show(); !shown) return std::unexpected(shown.error());
    if (definition.focus) {
      if (auto focused = window->set_focus(); !focused) return std::unexpected(focused.error());
    }
  }
  return window;
}

void App::forget_window(const std::string& label) {
  bool none_left = false;
  {
    std::lock_guard lock(windows_mutex_);
    windows_.erase(label);
    none_left = windows_.empty();
  }
  std::shared_ptr<ResourceTable> dropped;
  {
    std::lock_guard lock(resources_mutex_);
    auto it = resources_.find(label);
    if (it != resources_.end()) {
      dropped = std::move(it->second);
      resources_.erase(it);
    }
  }
  if (dropped) dropped->clear();
  if (none_left) exit(0);
}

EventId App::listen(std::string event, EventListener listener, EventTarget target) {
  std::lock_guard lock(events_mutex_);
  EventId id = next_event_id_++;
  listeners_.push_back({id, std::move(event), std::move(target), std::move(listener)});
  return id;
}

void App::unlisten(EventId id) {
  std::lock_guard lock(events_mutex_);
  std::erase_if(listeners_, [id](const auto& entry) { return entry.id == id; });
}

void App::emit(std::string_view event, const PageJson& payload) { emit_to(EventTarget{}, event, payload); }

void App::emit_to(const EventTarget& target, std::string_view event, const PageJson& payload) {
  // Listeners run outside the lock so that they may listen, unlisten or emit themselves.
  std::vector<EventListener> reached;
  PageEventSink sink;
  {
    std::lock_guard lock(events_mutex_);
    for (const auto& entry : listeners_)
      if (entry.event == event && target_matches(entry.target, target)) reached.push_back(entry.listener);
    sink = page_sink_;
  }
  for (const auto& listener : reached) listener(payload);
  if (sink) sink(event, payload, target);
}

void App::set_page_event_sink(PageEventSink sink) {
  std::lock_guard lock(events_mutex_);
  page_sink_ = std::move(sink);
}

const Facility* App::facility(std::string_view name) const {
  for (const auto& facility : facilities_)
    if (facility.name == name) return &facility;
  return nullptr;
}

std::shared_ptr<ResourceTable> App::resources(std::string_view webview_label) {
  std::lock_guard lock(resources_mutex_);
  auto it = resources_.find(webview_label);
  if (it != resources_.end()) return it->second;
  auto table = std::make_shared<ResourceTable>();
  resources_.emplace(std::string(webview_label), table);
  return table;
}

void App::post(std::function<void()> task) { backend_->post(std::move(task)); }

void App::exit(int code) {
  exit_code_ = code;
  backend_->quit();
}

void App::cleanup_before_exit() {
  backend_->remove_tray_icon();
  std::vector<std::shared_ptr<ResourceTable>> tables;
  {
    std::lock_guard lock(resources_mutex_);
    for (const auto& [label, table] : resources_) tables.push_back(table);
  }
  for (const auto& table : tables) table->clear();
  // Hiding is best effort: the process ends right after, whatever a window answers.
  for (const auto& window : windows()) (void)window->hide();
  for (const auto& facility : facilities_)
    if (facility.on_process_end) facility.on_process_end(*this);
}

void App::end_process(int code) {
  std::fflush(nullptr);
  // No destructors and no atexit handlers: worker threads may still hold the app, and the exit
  // event must not run on this path.
  std::_Exit(code);
}

Result<void> App::setup() {
  if (set_up_) return {};
  set_up_ = true;
  // The host's own facilities come first, then the tray icon, then the program's facilities in
  // the order they were registered; the first failure ends the build.
  for (size_t i = 0; i < facilities_.size(); ++i) {
    if (i == core_facility_count_) {
      if (auto tray = create_tray_icon(); !tray) return tray;
    }
    auto& facility = facilities_[i];
    if (!facility.setup) continue;
    if (auto result = facility.setup(*this); !result) return result;
  }
  if (core_facility_count_ >= facilities_.size()) return create_tray_icon();
  return {};
}

Result<void> App::create_tray_icon() {
  return backend_->create_tray_icon(context_.config.tray_icon, context_.tray_icon_image);
}

Result<int> App::run(std::function<Result<void>(App&)> setup_hook) {
  main_thread_ = std::this_thread::get_id();
  std::optional<Error> ready_failure;
  auto on_ready = [&] {
    for (const auto& definition : context_.config.windows) {
      if (!definition.create) continue;
      if (auto created = create_window(definition); !created) {
        ready_failure = created.error();
        backend_->quit();
        return;
      }
    }
    if (setup_hook) {
      if (auto result = setup_hook(*this); !result) {
        ready_failure = result.error();
        backend_->quit();
      }
    }
  };
  backend_->on_session_end([this] { end_session(); });
  if (auto result = backend_->run(on_ready); !result) return std::unexpected(result.error());
  // A failed start does not go on to the exit event: the caller ends the process.
  if (ready_failure) return std::unexpected(*ready_failure);
  deliver_exit_event();
  return exit_code_.load();
}

void App::deliver_exit_event() {
  if (exit_delivered_) return;
  exit_delivered_ = true;
  for (auto& facility : facilities_)
    if (facility.on_exit) facility.on_exit(*this);
}

void App::end_session() {
  if (exit_delivered_) return;
  deliver_exit_event();
  backend_->remove_tray_icon();
  backend_->quit();
}

}  // namespace fenmar::host
