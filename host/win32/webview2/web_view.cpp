#include "host/win32/webview2/web_view.h"

#include <ole2.h>
#include <shlwapi.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "host/win32/webview2/sdk.h"
#include "host/win32/webview2/com.h"
#include "host/win32/webview2/file_drop.h"
#include "host/win32/webview2/loader.h"
#include "host/win32/webview2/page_setup.h"
#include "platform/folders.h"
#include "support/log/log.h"

namespace fenmar::host::win32 {

using namespace webview2;

namespace {

constexpr std::string_view kLogTarget = "fenmar_desktop_lib";

// How long the runtime may take to start before create() gives up.
constexpr DWORD kStartTimeoutMs = 60'000;

std::string hresult_text(HRESULT result) {
  char text[32];
  std::snprintf(text, sizeof text, "HRESULT 0x%08lX", static_cast<unsigned long>(result));
  return text;
}

// Tasks for the thread that owns the web view, posted from any thread through a message-only
// window. After shut() nothing more runs and posting is refused.
class TaskQueue {
 public:
  static std::shared_ptr<TaskQueue> create() {
    static const ATOM atom = [] {
      WNDCLASSEXW wc{};
      wc.cbSize = sizeof wc;
      wc.lpfnWndProc = &TaskQueue::procedure;
      wc.hInstance = ::GetModuleHandleW(nullptr);
      wc.lpszClassName = L"FenmarWebViewTasks";
      return ::RegisterClassExW(&wc);
    }();
    auto queue = std::shared_ptr<TaskQueue>(new TaskQueue());
    queue->window_ = ::CreateWindowExW(0, reinterpret_cast<LPCWSTR>(static_cast<ULONG_PTR>(atom)), L"", 0, 0, 0, 0, 0,
                                       HWND_MESSAGE, nullptr, ::GetModuleHandleW(nullptr), nullptr);
    if (queue->window_) ::SetWindowLongPtrW(queue->window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(queue.get()));
    return queue;
  }

  bool on_owner_thread() const { return ::GetCurrentThreadId() == thread_; }
  bool open() const {
    std::lock_guard lock(mutex_);
    return window_ != nullptr;
  }

  bool post(std::function<void()> task) {
    std::lock_guard lock(mutex_);
    if (!window_) return false;
    tasks_.push_back(std::move(task));
    ::PostMessageW(window_, kRun, 0, 0);
    return true;
  }

  // On the owner thread.
  void shut() {
    HWND window;
    std::deque<std::function<void()>> dropped;
    {
      std::lock_guard lock(mutex_);
      window = std::exchange(window_, nullptr);
      dropped.swap(tasks_);
    }
    if (window) ::DestroyWindow(window);
  }

 private:
  static constexpr UINT kRun = WM_APP + 1;
  TaskQueue() : thread_(::GetCurrentThreadId()) {}

  static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM w, LPARAM l) {
    if (message == kRun) {
      if (auto* self = reinterpret_cast<TaskQueue*>(::GetWindowLongPtrW(window, GWLP_USERDATA))) self->run();
      return 0;
    }
    return ::DefWindowProcW(window, message, w, l);
  }

  void run() {
    for (;;) {
      std::function<void()> task;
      {
        std::lock_guard lock(mutex_);
        if (!window_ || tasks_.empty()) return;
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
      task();
    }
  }

  DWORD thread_;
  mutable std::mutex mutex_;
  HWND window_ = nullptr;
  std::deque<std::function<void()>> tasks_;
};

// The environment options the runtime reads at start: our browser arguments; the rest empty.
class EnvironmentOptions final : public ComObject<ICoreWebView2EnvironmentOptions> {
 public:
  static Com<ICoreWebView2EnvironmentOptions> make(std::wstring arguments) {
    return Com<ICoreWebView2EnvironmentOptions>::adopt(new EnvironmentOptions(std::move(arguments)));
  }
  HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* value) override { return give_text(arguments_, value); }
  HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR value) override {
    arguments_ = value ? value : L"";
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Language(LPWSTR* value) override { return give_text(language_, value); }
  HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR value) override {
    language_ = value ? value : L"";
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(LPWSTR* value) override {
    return give_text(target_version_, value);
  }
  HRESULT STDMETHODCALLTYPE put_TargetCompatibleBrowserVersion(LPCWSTR value) override {
    target_version_ = value ? value : L"";
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* allow) override {
    if (!allow) return E_POINTER;
    *allow = FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL) override { return S_OK; }

 private:
  explicit EnvironmentOptions(std::wstring arguments) : arguments_(std::move(arguments)) {}
  std::wstring arguments_;
  std::wstring language_;
  // The oldest runtime that has every interface used here (the 1.0 release's).
  std::wstring target_version_ = L"86.0.616.0";
};

std::vector<uint8_t> read_stream(IStream* stream) {
  std::vector<uint8_t> out;
  if (!stream) return out;
  uint8_t buffer[16384];
  for (;;) {
    ULONG read = 0;
    HRESULT hr = stream->Read(buffer, sizeof buffer, &read);
    if (read > 0) out.insert(out.end(), buffer, buffer + read);
    if (FAILED(hr) || hr == S_FALSE || read == 0) break;
  }
  return out;
}

SchemeRequest read_request(ICoreWebView2WebResourceRequest* request) {
  SchemeRequest out;
  LPWSTR text = nullptr;
  if (SUCCEEDED(request->get_Method(&text))) out.method = take_text(text);
  if (out.method.empty()) out.method = "GET";
  text = nullptr;
  if (SUCCEEDED(request->get_Uri(&text))) out.uri = take_text(text);
  Com<ICoreWebView2HttpRequestHeaders> headers;
  Com<ICoreWebView2HttpHeadersCollectionIterator> iterator;
  if (SUCCEEDED(request->get_Headers(headers.put())) && headers && SUCCEEDED(headers->GetIterator(iterator.put())) &&
      iterator) {
    BOOL has = FALSE;
    while (SUCCEEDED(iterator->get_HasCurrentHeader(&has)) && has) {
      LPWSTR name = nullptr;
      LPWSTR value = nullptr;
      if (SUCCEEDED(iterator->GetCurrentHeader(&name, &value))) out.headers.emplace_back(take_text(name), take_text(value));
      BOOL next = FALSE;
      if (FAILED(iterator->MoveNext(&next)) || !next) break;
    }
  }
  Com<IStream> content;
  if (SUCCEEDED(request->get_Content(content.put()))) out.body = read_stream(content.get());
  return out;
}

SchemeResponse no_answer() {
  SchemeResponse response;
  response.status = 500;
  response.mime_type = "text/plain";
  std::string_view text = "the host gave no answer";
  response.body.assign(text.begin(), text.end());
  return response;
}

class WebViewImpl;

// The answer to one protocol request, callable once from any thread. A request that is never
// answered is answered with a 500 when its responder goes, so the page does not wait forever.
class Answer {
 public:
  Answer(std::shared_ptr<TaskQueue> queue, WebViewImpl* view, uint64_t id)
      : queue_(std::move(queue)), view_(view), id_(id) {}
  ~Answer() {
    if (!done_.exchange(true)) deliver(no_answer());
  }
  void give(SchemeResponse response) {
    if (done_.exchange(true)) return;  // a second answer is the caller's bug; the first stands
    deliver(std::move(response));
  }

 private:
  void deliver(SchemeResponse response);
  std::shared_ptr<TaskQueue> queue_;
  WebViewImpl* view_;  // touched only on the owner thread while the queue is open
  uint64_t id_;
  std::atomic<bool> done_{false};
};

class WebViewImpl final : public WebView {
 public:
  WebViewImpl(HWND parent, std::weak_ptr<Window> owner, const WebViewSetup& setup,
              const config::WindowConfig& definition, WebViewEvents events, bool ole_owned)
      : parent_(parent),
        owner_(std::move(owner)),
        setup_(setup),
        definition_(definition),
        events_(std::move(events)),
        ole_owned_(ole_owned),
        queue_(TaskQueue::create()) {}

  ~WebViewImpl() override {
    close();
    if (ole_owned_) ::OleUninitialize();
  }

  Result<void> start(CreateEnvironmentWithOptions create_environment, std::string_view url) {
    if (!queue_->open()) return fail("the web view's task window cannot be created (os error " +
                                     std::to_string(::GetLastError()) + ")");
    initial_url_ = url;
    std::wstring profile = widen(profile_folder());
    auto options = EnvironmentOptions::make(widen(browser_arguments(definition_)));
    auto on_environment = Handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, HRESULT,
                                  ICoreWebView2Environment*>::make([this, alive = alive_](HRESULT result, ICoreWebView2Environment* env) {
      if (!*alive || finished_) return S_OK;
      if (FAILED(result) || !env) return stop(environment_error(FAILED(result) ? result : E_FAIL));
      environment_ = Com<ICoreWebView2Environment>::share(env);
      auto on_controller = Handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, HRESULT,
                                   ICoreWebView2Controller*>::make([this, alive](HRESULT result, ICoreWebView2Controller* c) {
        if (!*alive || finished_) return S_OK;
        if (FAILED(result) || !c) return stop(controller_error(FAILED(result) ? result : E_FAIL));
        controller_ = Com<ICoreWebView2Controller>::share(c);
        if (FAILED(controller_->get_CoreWebView2(webview_.put())) || !webview_)
          return stop(controller_error(E_NOINTERFACE));
        if (auto configured = configure(); !configured) return stop(configured.error().message);
        add_script(0);
        return S_OK;
      });
      HRESULT hr = environment_->CreateCoreWebView2Controller(parent_, on_controller.get());
      if (FAILED(hr)) return stop(controller_error(hr));
      return S_OK;
    });
    HRESULT hr = create_environment(nullptr, profile.c_str(), options.get(), on_environment.get());
    if (FAILED(hr)) return fail(environment_error(hr));
    wait_until_started();
    if (failure_) return fail(*failure_);
    return {};
  }

  void set_bounds(RECT client) override {
    if (controller_) controller_->put_Bounds(client);
  }
  void set_visible(bool visible) override {
    if (controller_) controller_->put_IsVisible(visible ? TRUE : FALSE);
  }
  void parent_moved() override {
    if (controller_) controller_->NotifyParentWindowPositionChanged();
  }
  void focus() override {
    if (controller_) controller_->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
  }

  Result<void> navigate(std::string_view url) override {
    if (!webview_) return fail("the web view is closed");
    HRESULT hr = webview_->Navigate(widen(url).c_str());
    if (hr == E_INVALIDARG) return fail("not an address the web view can load: " + std::string(url));
    if (FAILED(hr)) return fail("the web view cannot load " + std::string(url) + " (" + hresult_text(hr) + ")");
    return {};
  }

  void eval(std::string script) override {
    if (!queue_->on_owner_thread()) {
      queue_->post([this, script = std::move(script)]() mutable { eval(std::move(script)); });
      return;
    }
    if (!webview_) return;
    static const auto ignore =
        Handler<ICoreWebView2ExecuteScriptCompletedHandler, HRESULT, LPCWSTR>::make([](HRESULT, LPCWSTR) { return S_OK; });
    webview_->ExecuteScript(widen(script).c_str(), ignore.get());
  }

  std::string url() const override {
    if (!webview_) return {};
    LPWSTR source = nullptr;
    if (FAILED(webview_->get_Source(&source))) return {};
    return take_text(source);
  }

  void close() override {
    if (closed_) return;
    closed_ = true;
    *alive_ = false;
    queue_->shut();
    if (drop_target_) {
      for (HWND window : drop_windows_)
        if (::IsWindow(window)) ::RevokeDragDrop(window);
      drop_windows_.clear();
      if (drop_on_parent_) ::RevokeDragDrop(parent_);
      drop_target_->detach();
      drop_target_->Release();
      drop_target_ = nullptr;
    }
    if (webview_) {
      if (message_token_) webview_->remove_WebMessageReceived(*message_token_);
      if (resource_token_) webview_->remove_WebResourceRequested(*resource_token_);
      if (failed_token_) webview_->remove_ProcessFailed(*failed_token_);
      if (starting_token_) webview_->remove_NavigationStarting(*starting_token_);
      if (completed_token_) webview_->remove_NavigationCompleted(*completed_token_);
    }
    if (controller_) {
      if (focus_token_) controller_->remove_GotFocus(*focus_token_);
      controller_->Close();
    }
    pending_.clear();
    webview_ = nullptr;
    controller_ = nullptr;
    environment_ = nullptr;
  }

  // On the owner thread: the answer to request `id`.
  void finish(uint64_t id, SchemeResponse response) {
    if (closed_) return;
    if (handling_ && *handling_ == id) {
      // Answered inside the event handler: the response goes out without a deferral.
      handled_response_ = std::move(response);
      return;
    }
    auto found = pending_.find(id);
    if (found == pending_.end()) return;
    Pending pending = std::move(found->second);
    pending_.erase(found);
    if (auto answer = make_response(response)) pending.args->put_Response(answer.get());
    pending.deferral->Complete();
  }

 private:
  struct Pending {
    Com<ICoreWebView2WebResourceRequestedEventArgs> args;
    Com<ICoreWebView2Deferral> deferral;
  };

  std::string profile_folder() const {
    if (!setup_.data_directory.empty()) return setup_.data_directory;
    // Without a folder from the host the runtime would put the profile beside the program,
    // where a user cannot write; keep it under the local application-data folder instead.
    auto data = platform::data_dir();
    wchar_t program[MAX_PATH] = {};
    ::GetModuleFileNameW(nullptr, program, MAX_PATH);
    std::filesystem::path stem = std::filesystem::path(program).stem();
    if (!data) return {};
    return narrow((*data / stem / "WebView2").wstring());
  }

  HRESULT stop(std::string message) {
    if (!finished_) failure_ = std::move(message);
    finished_ = true;
    return S_OK;
  }

  // Pumps the thread's messages until the runtime has answered, at most kStartTimeoutMs.
  void wait_until_started() {
    DWORD started = ::GetTickCount();
    while (!finished_) {
      DWORD waited = ::GetTickCount() - started;
      if (waited >= kStartTimeoutMs) {
        stop("the WebView2 Runtime did not start within " + std::to_string(kStartTimeoutMs / 1000) + " s");
        break;
      }
      ::MsgWaitForMultipleObjects(0, nullptr, FALSE, kStartTimeoutMs - waited, QS_ALLINPUT);
      MSG message;
      while (!finished_ && ::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        if (message.message == WM_QUIT) {
          // The program is ending: stop waiting, and leave the quit for the main loop.
          stop("the program ended while the web view was starting");
          ::PostQuitMessage(static_cast<int>(message.wParam));
          break;
        }
        ::TranslateMessage(&message);
        ::DispatchMessageW(&message);
      }
    }
  }

  Result<void> configure() {
    Com<ICoreWebView2Settings> settings;
    if (FAILED(webview_->get_Settings(settings.put())) || !settings) return fail(controller_error(E_NOINTERFACE));
    settings->put_IsScriptEnabled(definition_.javascript_disabled ? FALSE : TRUE);
    settings->put_IsWebMessageEnabled(TRUE);
    settings->put_IsZoomControlEnabled(definition_.zoom_hotkeys_enabled ? TRUE : FALSE);
    // As the Linux web view: the developer tools only when the definition asks for them; the
    // default context menus stay.
    settings->put_AreDevToolsEnabled(definition_.devtools.value_or(false) ? TRUE : FALSE);

    EventRegistrationToken token{};
    auto on_focus = Handler<ICoreWebView2FocusChangedEventHandler, ICoreWebView2Controller*, IUnknown*>::make(
        [this](ICoreWebView2Controller*, IUnknown*) {
          if (events_.on_focus) events_.on_focus();
          return S_OK;
        });
    if (SUCCEEDED(controller_->add_GotFocus(on_focus.get(), &token))) focus_token_ = token;

    if (setup_.on_message) {
      auto on_message = Handler<ICoreWebView2WebMessageReceivedEventHandler, ICoreWebView2*,
                                ICoreWebView2WebMessageReceivedEventArgs*>::make(
          [this](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) { return on_web_message(args); });
      if (FAILED(webview_->add_WebMessageReceived(on_message.get(), &token)))
        return fail("the web view's message channel cannot be opened");
      message_token_ = token;
    }

    // The process behind the page can fail (a crash, a kill, a hang): the window shows the page
    // again. The event comes on this thread; the window acts once the handler has returned.
    auto on_failed = Handler<ICoreWebView2ProcessFailedEventHandler, ICoreWebView2*,
                             ICoreWebView2ProcessFailedEventArgs*>::make(
        [this, alive = alive_](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) {
          if (!*alive || !args || !events_.on_process_failed) return S_OK;
          COREWEBVIEW2_PROCESS_FAILED_KIND kind{};
          if (FAILED(args->get_ProcessFailedKind(&kind))) return S_OK;
          std::optional<WebProcessFailure> failure;
          if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED) failure = WebProcessFailure::BrowserExited;
          if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED) failure = WebProcessFailure::RendererExited;
          if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE)
            failure = WebProcessFailure::Unresponsive;
          // Other kinds (a frame's renderer, helper processes) leave the page shown.
          if (!failure) return S_OK;
          std::string shown = url();
          queue_->post([this, alive, failure = *failure, shown = std::move(shown)] {
            if (*alive && events_.on_process_failed) events_.on_process_failed(failure, shown);
          });
          return S_OK;
        });
    if (SUCCEEDED(webview_->add_ProcessFailed(on_failed.get(), &token))) failed_token_ = token;

    // New-window requests are the runtime's: the link interceptor takes outside links before
    // they become one, and what it leaves (a sign-in or payment pop-up of `window.open`) opens
    // as the runtime opens it anywhere else.

    if (!setup_.schemes.empty()) {
      auto on_request = Handler<ICoreWebView2WebResourceRequestedEventHandler, ICoreWebView2*,
                                ICoreWebView2WebResourceRequestedEventArgs*>::make(
          [this](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) { return on_resource(args); });
      if (FAILED(webview_->add_WebResourceRequested(on_request.get(), &token)))
        return fail("the web view's protocols cannot be served");
      resource_token_ = token;
      // A filter of the first interface sees only the requests of the page and its frames: a
      // shared or service worker's request would go to the network (port 80 of this machine).
      // A runtime that knows request source kinds is asked for every source.
      auto sources = webview_.as<ICoreWebView2_22>();
      for (const auto& [name, handler] : setup_.schemes) {
        std::wstring filter = protocol_filter(name);
        HRESULT hr = sources ? sources->AddWebResourceRequestedFilterWithRequestSourceKinds(
                                   filter.c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL,
                                   COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_ALL)
                             : webview_->AddWebResourceRequestedFilter(filter.c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
        if (FAILED(hr)) return fail("the protocol " + name + " cannot be served (" + hresult_text(hr) + ")");
      }
    }

    if (definition_.background_color) {
      if (auto controller2 = controller_.as<ICoreWebView2Controller2>()) {
        const auto& c = *definition_.background_color;
        controller2->put_DefaultBackgroundColor(COREWEBVIEW2_COLOR{c.a, c.r, c.g, c.b});
      }
    }

    if (definition_.drag_drop_enabled) {
      // The host takes file drops: the page does not get them, the window reports them.
      if (auto controller4 = controller_.as<ICoreWebView2Controller4>()) controller4->put_AllowExternalDrop(FALSE);
      drop_target_ = FileDropTarget::create(parent_, [this](WindowEvent event) {
        if (events_.on_drag) events_.on_drag(std::move(event));
      });
      drop_on_parent_ = SUCCEEDED(::RegisterDragDrop(parent_, drop_target_));
      take_drops_over_page();
      // The runtime may make its windows anew later (for another renderer process): each
      // navigation's start and end looks for windows without our target.
      auto on_starting = Handler<ICoreWebView2NavigationStartingEventHandler, ICoreWebView2*,
                                 ICoreWebView2NavigationStartingEventArgs*>::make(
          [this, alive = alive_](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs*) {
            if (*alive) take_drops_over_page();
            return S_OK;
          });
      if (SUCCEEDED(webview_->add_NavigationStarting(on_starting.get(), &token))) starting_token_ = token;
      auto on_completed = Handler<ICoreWebView2NavigationCompletedEventHandler, ICoreWebView2*,
                                  ICoreWebView2NavigationCompletedEventArgs*>::make(
          [this, alive = alive_](ICoreWebView2*, ICoreWebView2NavigationCompletedEventArgs*) {
            if (*alive) take_drops_over_page();
            return S_OK;
          });
      if (SUCCEEDED(webview_->add_NavigationCompleted(on_completed.get(), &token))) completed_token_ = token;
    }

    RECT client{};
    ::GetClientRect(parent_, &client);
    controller_->put_Bounds(client);
    controller_->put_IsVisible(TRUE);

    scripts_.reserve(setup_.scripts.size() + 1);
    for (const auto& script : setup_.scripts) scripts_.push_back(top_frame_only(script));
    if (setup_.on_message) scripts_.push_back(top_frame_only(kNativeMessageHook));
    return {};
  }

  // OLE gives a drag to the window under the pointer, or to the nearest of its ancestors that
  // has a drop target. The runtime's windows cover the client area and have a target of their
  // own (which refuses files while external drops are off), so a target on the parent alone is
  // never asked: ours replaces the runtime's on each of its windows in this process.
  void take_drops_over_page() {
    if (!drop_target_ || closed_) return;
    std::erase_if(drop_windows_, [](HWND window) { return !::IsWindow(window); });
    ::EnumChildWindows(parent_, &WebViewImpl::take_drops_on, reinterpret_cast<LPARAM>(this));
  }

  static BOOL CALLBACK take_drops_on(HWND window, LPARAM self) {
    reinterpret_cast<WebViewImpl*>(self)->take_drops_on(window);
    return TRUE;
  }

  void take_drops_on(HWND window) {
    if (std::find(drop_windows_.begin(), drop_windows_.end(), window) != drop_windows_.end()) return;
    DWORD process = 0;
    ::GetWindowThreadProcessId(window, &process);
    if (process != ::GetCurrentProcessId()) {
      // RegisterDragDrop refuses a window of another process, and its target is not ours to
      // revoke: drops over it stay the runtime's.
      if (!drop_refusal_logged_) {
        drop_refusal_logged_ = true;
        log::warn(kLogTarget, "file drops over the web view's window {} stay the runtime's: it belongs to process {}",
                  class_of(window), process);
      }
      return;
    }
    ::RevokeDragDrop(window);
    HRESULT hr = ::RegisterDragDrop(window, drop_target_);
    if (FAILED(hr)) {
      if (!drop_refusal_logged_) {
        drop_refusal_logged_ = true;
        log::warn(kLogTarget, "file drops over the web view's window {} cannot be taken ({})", class_of(window),
                  hresult_text(hr));
      }
      return;
    }
    drop_windows_.push_back(window);
  }

  static std::string class_of(HWND window) {
    wchar_t name[128] = {};
    ::GetClassNameW(window, name, 128);
    return narrow(name);
  }

  // Adds the initialization scripts one after the other: the runtime registers them
  // asynchronously, and only a chain keeps their order. The first page loads after the last.
  void add_script(size_t index) {
    if (closed_ || finished_) return;
    if (index == scripts_.size()) {
      if (!initial_url_.empty()) {
        if (auto loaded = navigate(initial_url_); !loaded) {
          stop(loaded.error().message);
          return;
        }
      }
      finished_ = true;
      return;
    }
    auto added = Handler<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler, HRESULT, LPCWSTR>::make(
        [this, index, alive = alive_](HRESULT result, LPCWSTR) {
          if (!*alive) return S_OK;
          if (FAILED(result)) return stop("an initialization script cannot be added (" + hresult_text(result) + ")");
          add_script(index + 1);
          return S_OK;
        });
    HRESULT hr = webview_->AddScriptToExecuteOnDocumentCreated(widen(scripts_[index]).c_str(), added.get());
    if (FAILED(hr)) stop("an initialization script cannot be added (" + hresult_text(hr) + ")");
  }

  HRESULT on_web_message(ICoreWebView2WebMessageReceivedEventArgs* args) {
    auto owner = owner_.lock();
    if (!args || !owner || !setup_.on_message) return S_OK;
    LPWSTR text = nullptr;
    // The channel carries text (JSON message records); anything else is not a message of ours.
    if (FAILED(args->TryGetWebMessageAsString(&text)) || !text) return S_OK;
    std::string message = take_text(text);
    LPWSTR source = nullptr;
    std::string sender = SUCCEEDED(args->get_Source(&source)) ? take_text(source) : std::string();
    setup_.on_message(owner, std::move(message), std::move(sender));
    return S_OK;
  }

  HRESULT on_resource(ICoreWebView2WebResourceRequestedEventArgs* args) {
    if (!args) return S_OK;
    Com<ICoreWebView2WebResourceRequest> request;
    if (FAILED(args->get_Request(request.put())) || !request) return S_OK;
    SchemeRequest read = read_request(request.get());
    auto name = protocol_of(read.uri);
    auto handler = name ? setup_.schemes.find(*name) : setup_.schemes.end();
    auto owner = owner_.lock();
    if (handler == setup_.schemes.end() || !owner) {
      SchemeResponse missing;
      missing.status = 404;
      missing.mime_type = "text/plain";
      std::string_view text = "no handler for this address";
      missing.body.assign(text.begin(), text.end());
      if (auto answer = make_response(missing)) args->put_Response(answer.get());
      return S_OK;
    }
    uint64_t id = next_request_++;
    handling_ = id;
    handled_response_.reset();
    auto answer = std::make_shared<Answer>(queue_, this, id);
    handler->second(owner, std::move(read), [answer](SchemeResponse response) { answer->give(std::move(response)); });
    handling_.reset();
    if (handled_response_) {
      if (auto response = make_response(*handled_response_)) args->put_Response(response.get());
      handled_response_.reset();
      return S_OK;
    }
    // Answered later, possibly from another thread: the request waits on a deferral that the
    // owner thread completes.
    Pending pending;
    pending.args = Com<ICoreWebView2WebResourceRequestedEventArgs>::share(args);
    if (FAILED(args->GetDeferral(pending.deferral.put())) || !pending.deferral) return S_OK;
    pending_.emplace(id, std::move(pending));
    return S_OK;
  }

  Com<ICoreWebView2WebResourceResponse> make_response(const SchemeResponse& response) {
    Com<ICoreWebView2WebResourceResponse> out;
    if (!environment_) return out;
    Com<IStream> body = Com<IStream>::adopt(
        ::SHCreateMemStream(response.body.empty() ? nullptr : response.body.data(), static_cast<UINT>(response.body.size())));
    std::wstring reason = widen(reason_phrase(response.status));
    std::wstring headers = widen(response_headers(response));
    environment_->CreateWebResourceResponse(body.get(), response.status, reason.c_str(), headers.c_str(), out.put());
    return out;
  }

  HWND parent_;
  std::weak_ptr<Window> owner_;
  WebViewSetup setup_;
  config::WindowConfig definition_;
  WebViewEvents events_;
  bool ole_owned_;
  std::shared_ptr<TaskQueue> queue_;

  std::string initial_url_;
  std::vector<std::string> scripts_;
  bool finished_ = false;  // the start has ended, well or not
  bool closed_ = false;
  // Read by the runtime's callbacks before they touch this object: false once it is closed.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  std::optional<std::string> failure_;

  Com<ICoreWebView2Environment> environment_;
  Com<ICoreWebView2Controller> controller_;
  Com<ICoreWebView2> webview_;
  std::optional<EventRegistrationToken> focus_token_, message_token_, resource_token_, failed_token_, starting_token_,
      completed_token_;
  FileDropTarget* drop_target_ = nullptr;
  bool drop_on_parent_ = false;
  std::vector<HWND> drop_windows_;  // the runtime's windows that have our drop target
  bool drop_refusal_logged_ = false;

  uint64_t next_request_ = 1;
  std::optional<uint64_t> handling_;
  std::optional<SchemeResponse> handled_response_;
  std::map<uint64_t, Pending> pending_;
};

void Answer::deliver(SchemeResponse response) {
  if (queue_->on_owner_thread()) {
    if (queue_->open()) view_->finish(id_, std::move(response));
    return;
  }
  queue_->post([view = view_, id = id_, response = std::move(response)]() mutable { view->finish(id, std::move(response)); });
}

}  // namespace

Result<std::unique_ptr<WebView>> WebView::create(HWND parent, std::shared_ptr<Window> owner, const WebViewSetup& setup,
                                                 const config::WindowConfig& definition, std::string_view url,
                                                 WebViewEvents events) {
  if (!parent || !::IsWindow(parent)) return fail("the web view needs a parent window");
  auto entry = load_loader_beside_program();
  if (!entry) return std::unexpected(entry.error());
  // The runtime's objects live in a single-threaded apartment; OLE also gives the file drops.
  HRESULT ole = ::OleInitialize(nullptr);
  if (FAILED(ole)) return fail(environment_error(ole));
  auto view = std::make_unique<WebViewImpl>(parent, owner, setup, definition, std::move(events), true);
  if (auto started = view->start(*entry, url); !started) return std::unexpected(started.error());
  return std::unique_ptr<WebView>(std::move(view));
}

}  // namespace fenmar::host::win32
