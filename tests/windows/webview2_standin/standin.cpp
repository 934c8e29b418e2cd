// A stand-in for the WebView2 runtime, built as WebView2Loader.dll for the Windows tests: the
// same entry point and interfaces as the real loader, in process, with a scripted page. It
// records what the web view does (environment options, settings, initialization scripts,
// filters, navigations, evaluated scripts, answers to requests) in <folder>/log.txt and raises
// the page events that the test writes to <folder>/commands.txt, on the thread that created
// the environment, as the real runtime calls back on its UI thread. See protocol.h.
//
// It behaves like the runtime where our code depends on it: callbacks come later, from the
// message loop, never inside the call that asked for them; document-created scripts added
// while others are still pending are registered in an order of the runtime's choosing (here:
// the last first), so only a chain of adds keeps an order; every call from another thread is
// logged as "wrong-thread".
//
// Besides page events, a command can keep the UI thread busy ("block <ms>").
//
// Its web view answers ICoreWebView2_22 only in the "webview-22" mode; a protocol filter added
// without request source kinds sees the requests of documents only, not those of workers
// ("worker-request"). Its controller puts two windows over the parent's bounds, as the runtime
// does, the inner one with a drop target of its own that logs what reaches it; "os-drop" drops
// files on the parent as a drag from another program would.
#include <windows.h>
#include <objbase.h>
#include <ole2.h>
#include <shlobj.h>
#include <shlwapi.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "host/win32/webview2/sdk.h"
#include "host/win32/webview2/com.h"
#include "tests/windows/webview2_standin/dragged_files.h"
#include "tests/windows/webview2_standin/protocol.h"

using namespace fenmar::host::win32::webview2;

namespace {

// --- The runtime's state: one environment at a time, on one thread ---------------------------

struct Runtime {
  // Holds log.txt, commands.txt and mode for the running test.
  std::filesystem::path folder;
  // The first line of the mode file, read once when the runtime starts. It stays empty without
  // such a file, and then no failure is acted out.
  std::string mode;
  // The thread that created the environment; check_thread compares callers with it.
  DWORD thread = 0;
  // A message-only window. Its procedure runs the tasks and polls for commands, so nothing happens
  // until the host's thread pumps messages.
  HWND queue = nullptr;
  // Work waiting for a turn of the message loop, in order. There is no lock, so it belongs to the
  // thread above.
  std::deque<std::function<void()>> tasks;
  std::deque<std::function<void()>> slow_tasks;  // run when kSlowTimer fires
  // Byte offset in commands.txt just after the last complete line that was read.
  std::uintmax_t commands_read = 0;
  // Set by the Controller's constructor, and empty while there is no open controller.
  std::function<void(const std::vector<std::string>&)> on_command;
  // Used for comparison, not to reach the object.
  const void* command_owner = nullptr;  // the controller on_command belongs to
};
// Null until the first environment is asked for; start_runtime then replaces the object for each
// new environment. Callbacks that run later therefore see the runtime of that moment, not the one
// they were queued under.
Runtime* runtime = nullptr;

constexpr UINT kRunTasks = WM_APP + 7;
// Both timers belong to the queue window, so their ids have to differ for queue_procedure to tell
// them apart.
constexpr UINT_PTR kPollTimer = 1;
constexpr UINT_PTR kSlowTimer = 2;
// How long a runtime in the "slow-environment" mode takes to start, as a cold runtime may.
constexpr UINT kSlowStartMs = 2000;

// Opens and closes the file for each line, so the line can be read by the test as soon as this
// returns. Binary mode keeps the line feed a single byte, as the protocol has it.
void log(const std::vector<std::string>& fields) {
  if (!runtime) return;
  std::ofstream out(runtime->folder / "log.txt", std::ios::app | std::ios::binary);
  out << standin::line(fields);
}

// Only records the call; it then goes on as usual. The test finds the mistake by looking for
// "wrong-thread" in the log.
void check_thread(const char* what) {
  if (runtime && ::GetCurrentThreadId() != runtime->thread) log({"wrong-thread", what});
}

// Queues the task and posts a message, so that it runs after the present call has returned to the
// message loop. One message runs everything queued by then, and the messages left over find an
// empty queue and do nothing.
void later(std::function<void()> task) {
  if (!runtime) return;
  runtime->tasks.push_back(std::move(task));
  ::PostMessageW(runtime->queue, kRunTasks, 0, 0);
}

// As `later`, after kSlowStartMs.
void slowly(std::function<void()> task) {
  if (!runtime) return;
  // Setting the timer again under the same id restarts it, so a second slow task put in before it
  // fires delays the first as well, and both then run together.
  runtime->slow_tasks.push_back(std::move(task));
  ::SetTimer(runtime->queue, kSlowTimer, kSlowStartMs, nullptr);
}

// "block <ms>": the UI thread does nothing else for that long, as a page in a long script or a
// hung runtime would keep it; anything sent to the program's windows waits.
bool runtime_command(const std::vector<std::string>& c) {
  // Answers true for a command it has dealt with, which poll_commands then does not hand on to the
  // controller.
  if (c.size() == 2 && c[0] == "block") {
    // Logged before the sleep, so a test can wait for this line and know that the thread is about
    // to stop answering.
    log({"blocking", c[1]});
    ::Sleep(static_cast<DWORD>(std::stoul(c[1])));
    log({"unblocked"});
    return true;
  }
  return false;
}

// Runs at each tick of the poll timer and takes whole lines only. With commands_read at 10 and
// "focus\nmess" waiting there, it runs "focus" and moves to 16; "mess" is read again once its line
// feed has been written.
void poll_commands() {
  std::ifstream in(runtime->folder / "commands.txt", std::ios::binary);
  // The test may not have written any command yet.
  if (!in) return;
  in.seekg(static_cast<std::streamoff>(runtime->commands_read));
  std::string rest((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  size_t used = 0;
  for (;;) {
    size_t end = rest.find('\n', used);
    if (end == std::string::npos) break;
    std::string text = rest.substr(used, end - used);
    used = end + 1;
    // An empty line is skipped but still counted in `used`, so it is not met again.
    if (text.empty()) continue;
    auto command = standin::fields(text);
    // A command that arrives while no controller is open is dropped, and the offset still moves
    // past it. A test should therefore wait for "controller" in the log before it writes page
    // events.
    if (!runtime_command(command) && runtime->on_command) runtime->on_command(command);
  }
  runtime->commands_read += used;
}

// The place where the runtime's work reaches the host: tasks on kRunTasks, page events on the poll
// timer. Other messages take the default way.
LRESULT CALLBACK queue_procedure(HWND window, UINT message, WPARAM w, LPARAM l) {
  if (message == kRunTasks && runtime) {
    while (!runtime->tasks.empty()) {
      // The task leaves the queue before it runs. It may queue more work, which this loop also
      // picks up, and if it pumps messages itself, the nested turn starts with the next task
      // instead of running this one twice.
      auto task = std::move(runtime->tasks.front());
      runtime->tasks.pop_front();
      task();
    }
    return 0;
  }
  if (message == WM_TIMER && w == kSlowTimer && runtime) {
    ::KillTimer(window, kSlowTimer);
    // Timers repeat until killed, hence the KillTimer above. The slow tasks go behind those
    // already queued and run from the same loop as the others, in the order they were added.
    while (!runtime->slow_tasks.empty()) {
      runtime->tasks.push_back(std::move(runtime->slow_tasks.front()));
      runtime->slow_tasks.pop_front();
    }
    ::PostMessageW(window, kRunTasks, 0, 0);
    return 0;
  }
  if (message == WM_TIMER && w == kPollTimer && runtime) {
    poll_commands();
    return 0;
  }
  return ::DefWindowProcW(window, message, w, l);
}

// Accepts null, since optional text parameters such as the browser folder may be null, and logs it
// as an empty field.
std::string text_of(LPCWSTR text) { return text ? narrow(text) : std::string(); }

// '*' matches any run of characters.
bool matches(std::wstring_view pattern, std::wstring_view text) {
  // The pattern has to cover the whole text, from start to end, and letters compare with their
  // case.
  if (pattern.empty()) return text.empty();
  if (pattern[0] == L'*') {
    // The bound includes text.size() so that a star can take everything that is left: for "a*" and
    // "ab" the star tries "" and then "b", and only the second leaves nothing over. "a*c" matches
    // "abc" and "ac" alike.
    for (size_t i = 0; i <= text.size(); ++i)
      if (matches(pattern.substr(1), text.substr(i))) return true;
    return false;
  }
  return !text.empty() && pattern[0] == text[0] && matches(pattern.substr(1), text.substr(1));
}

// --- COM plumbing ----------------------------------------------------------------------------

template <class I, class... Also>
using Object = ComObject<I, Also...>;

// A new object starts with one reference, which adopt takes over. Pointers that come from the host
// go through Com::share instead, which adds a reference of its own.
template <class T, class... A>
Com<T> make(A&&... args) {
  return Com<T>::adopt(new T(std::forward<A>(args)...));
}

// The subscribers of one event, called in the order they were added. Each holds a reference until
// it is removed or the list is cleared.
template <class Handler>
struct Handlers {
  std::vector<std::pair<std::int64_t, Com<Handler>>> list;
  // Grows with each add and is not reused, so an old token cannot remove a later handler.
  std::int64_t next = 1;
  HRESULT add(Handler* handler, EventRegistrationToken* token) {
    if (!handler) return E_INVALIDARG;
    list.emplace_back(next, Com<Handler>::share(handler));
    // A caller that passes no token is still subscribed, but has nothing to remove the handler
    // with.
    if (token) token->value = next;
    ++next;
    return S_OK;
  }
  HRESULT remove(EventRegistrationToken token) {
    // A token that is not in the list changes nothing and still answers S_OK.
    std::erase_if(list, [&](const auto& entry) { return entry.first == token.value; });
    return S_OK;
  }
  // A copy: a handler may remove itself.
  std::vector<Com<Handler>> all() const {
    // The copies also hold references, so a handler removed during the event stays alive to the
    // end of the loop. It follows that a handler removed by an earlier one is still called this
    // time, and one added meanwhile is not.
    std::vector<Com<Handler>> out;
    for (const auto& entry : list) out.push_back(entry.second);
    return out;
  }
};

// --- Event arguments -------------------------------------------------------------------------

class Deferral final : public Object<ICoreWebView2Deferral> {
 public:
  // Holds what is to happen on completion. For a request that is the report of its answer; if the
  // host lets the deferral go without completing it, no "response" line is logged for that
  // request.
  explicit Deferral(std::function<void()> done) : done_(std::move(done)) {}
  HRESULT STDMETHODCALLTYPE Complete() override {
    check_thread("Deferral::Complete");
    if (!done_) return E_UNEXPECTED;
    // Taken out and cleared before the call, so that a second Complete, even one made from inside
    // the first, gets E_UNEXPECTED. The closure's reference to the event arguments also ends when
    // this method returns.
    auto done = std::move(done_);
    done_ = nullptr;
    done();
    return S_OK;
  }

 private:
  std::function<void()> done_;
};

using HeaderPairs = std::vector<std::pair<std::wstring, std::wstring>>;

// Walks its own copy of the headers, so it stays valid after the request has gone. It starts on
// the first header, if there is one.
class HeaderIterator final : public Object<ICoreWebView2HttpHeadersCollectionIterator> {
 public:
  explicit HeaderIterator(HeaderPairs headers) : headers_(std::move(headers)) {}
  HRESULT STDMETHODCALLTYPE GetCurrentHeader(LPWSTR* name, LPWSTR* value) override {
    // Past the end there is no header to give; callers ask get_HasCurrentHeader or look at what
    // MoveNext answered.
    if (at_ >= headers_.size()) return E_FAIL;
    give_text(headers_[at_].first, name);
    return give_text(headers_[at_].second, value);
  }
  HRESULT STDMETHODCALLTYPE get_HasCurrentHeader(BOOL* has) override {
    *has = at_ < headers_.size();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE MoveNext(BOOL* has_next) override {
    // Stops at the end however often it is called. With two headers the first MoveNext answers
    // TRUE, and the second and later ones FALSE.
    if (at_ < headers_.size()) ++at_;
    *has_next = at_ < headers_.size();
    return S_OK;
  }

 private:
  HeaderPairs headers_;
  size_t at_ = 0;
};

class RequestHeaders final : public Object<ICoreWebView2HttpRequestHeaders> {
 public:
  explicit RequestHeaders(HeaderPairs headers) : headers_(std::move(headers)) {}
  HRESULT STDMETHODCALLTYPE GetHeader(LPCWSTR name, LPWSTR* value) override {
    // Header names compare without regard to case, so "content-type" finds "Content-Type". When a
    // name occurs twice the first one answers.
    for (const auto& [n, v] : headers_)
      if (::lstrcmpiW(n.c_str(), name) == 0) return give_text(v, value);
    return HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
  }
  HRESULT STDMETHODCALLTYPE GetHeaders(LPCWSTR, ICoreWebView2HttpHeadersCollectionIterator**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Contains(LPCWSTR name, BOOL* contains) override {
    *contains = FALSE;
    for (const auto& [n, v] : headers_)
      if (::lstrcmpiW(n.c_str(), name) == 0) *contains = TRUE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetHeader(LPCWSTR, LPCWSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE RemoveHeader(LPCWSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetIterator(ICoreWebView2HttpHeadersCollectionIterator** out) override {
    *out = new HeaderIterator(headers_);
    return S_OK;
  }

 private:
  HeaderPairs headers_;
};

class Request final : public Object<ICoreWebView2WebResourceRequest> {
 public:
  Request(std::wstring method, std::wstring uri, HeaderPairs headers, std::string body)
      : method_(std::move(method)), uri_(std::move(uri)), headers_(std::move(headers)), body_(std::move(body)) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override { return give_text(uri_, uri); }
  HRESULT STDMETHODCALLTYPE put_Uri(LPCWSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_Method(LPWSTR* method) override { return give_text(method_, method); }
  HRESULT STDMETHODCALLTYPE put_Method(LPCWSTR) override { return E_NOTIMPL; }
  // Each call makes a new stream over a copy of the body, so every reader starts at the first
  // byte.
  HRESULT STDMETHODCALLTYPE get_Content(IStream** content) override {
    // No body: no stream, as the runtime does for a GET.
    *content = body_.empty() ? nullptr
                             : ::SHCreateMemStream(reinterpret_cast<const BYTE*>(body_.data()), static_cast<UINT>(body_.size()));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Content(IStream*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_Headers(ICoreWebView2HttpRequestHeaders** headers) override {
    *headers = new RequestHeaders(headers_);
    return S_OK;
  }

 private:
  std::wstring method_, uri_;
  HeaderPairs headers_;
  std::string body_;
};

class Response final : public Object<ICoreWebView2WebResourceResponse> {
 public:
  // Adds a reference to the host's stream, which may be null for an answer without a body. The
  // stream is not read until describe runs, so its bytes must stay unchanged until then.
  Response(IStream* content, int status, std::wstring reason, std::wstring headers)
      : content_(Com<IStream>::share(content)), status_(status), reason_(std::move(reason)), headers_(std::move(headers)) {}
  // Hands out the same stream object, not a copy, so its read position is shared with everyone who
  // holds it.
  HRESULT STDMETHODCALLTYPE get_Content(IStream** content) override {
    *content = content_.get();
    if (*content) (*content)->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Content(IStream* content) override {
    content_ = Com<IStream>::share(content);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Headers(ICoreWebView2HttpResponseHeaders**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_StatusCode(int* status) override {
    *status = status_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_StatusCode(int status) override {
    status_ = status;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ReasonPhrase(LPWSTR* reason) override { return give_text(reason_, reason); }
  HRESULT STDMETHODCALLTYPE put_ReasonPhrase(LPCWSTR reason) override {
    reason_ = reason ? reason : L"";
    return S_OK;
  }

  // "response <id> <status> <reason> <headers> <body>" as the page would receive it.
  std::vector<std::string> describe(const std::string& id) const {
    // Goes back to the start first, because the host may have left the position at the end after
    // writing. The bytes are then collected in blocks of up to 4096 until a read yields none;
    // without content the body is empty.
    std::string body;
    if (content_) {
      LARGE_INTEGER zero{};
      content_->Seek(zero, STREAM_SEEK_SET, nullptr);
      char buffer[4096];
      ULONG read = 0;
      while (SUCCEEDED(content_->Read(buffer, sizeof buffer, &read)) && read > 0) body.append(buffer, read);
    }
    return {"response", id, std::to_string(status_), narrow(reason_), narrow(headers_), body};
  }

 private:
  Com<IStream> content_;
  int status_;
  std::wstring reason_, headers_;
};

// The arguments of one request. WebView::request creates them, and they outlive that call when a
// handler takes a deferral.
class ResourceArgs final : public Object<ICoreWebView2WebResourceRequestedEventArgs> {
 public:
  ResourceArgs(std::string id, Com<ICoreWebView2WebResourceRequest> request)
      : id_(std::move(id)), request_(std::move(request)) {}
  HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** request) override {
    *request = request_.get();
    request_->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Response(ICoreWebView2WebResourceResponse** response) override {
    *response = response_.get();
    if (*response) (*response)->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* response) override {
    // The answer may be set long after the event, from work done elsewhere, so this is a call
    // where the host can easily end up on the wrong thread.
    check_thread("put_Response");
    // A later response replaces an earlier one; the log shows what is set at the time of the
    // report.
    response_ = Com<ICoreWebView2WebResourceResponse>::share(response);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** deferral) override {
    if (!in_handler_) return E_UNEXPECTED;  // only while the event is being raised
    deferred_ = true;
    // A reference to itself inside the deferral keeps the arguments, and the response put into
    // them, alive until the host completes it.
    Com<ResourceArgs> self = Com<ResourceArgs>::share(this);
    *deferral = new Deferral([self] { self->report(); });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ResourceContext(COREWEBVIEW2_WEB_RESOURCE_CONTEXT* context) override {
    *context = COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL;
    return S_OK;
  }

  // request calls this with true before it invokes the handlers and with false after them, which
  // is what GetDeferral checks.
  void raised(bool in_handler) { in_handler_ = in_handler; }
  // Tells request to leave the report to the deferral.
  bool deferred() const { return deferred_; }
  // Writes the answer as the page would get it. Without a deferral request calls it right after
  // the handlers; with one, Complete does.
  void report() {
    // The cast relies on the response having been made by this runtime's
    // CreateWebResourceResponse.
    auto* response = static_cast<Response*>(response_.get());
    if (response) log(response->describe(id_));
    else log({"response", id_, "none"});
  }

 private:
  std::string id_;
  Com<ICoreWebView2WebResourceRequest> request_;
  Com<ICoreWebView2WebResourceResponse> response_;
  bool in_handler_ = false;
  bool deferred_ = false;
};

class MessageArgs final : public Object<ICoreWebView2WebMessageReceivedEventArgs> {
 public:
  // The text is present for a message posted as a string and nullopt for one posted as JSON.
  MessageArgs(std::wstring source, std::wstring json, std::optional<std::wstring> text)
      : source_(std::move(source)), json_(std::move(json)), text_(std::move(text)) {}
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* source) override { return give_text(source_, source); }
  HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR* json) override { return give_text(json_, json); }
  HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* text) override {
    // A message that is not a string is an error here, and the host has to turn to
    // get_WebMessageAsJson.
    if (!text_) {
      *text = nullptr;
      return E_INVALIDARG;
    }
    return give_text(*text_, text);
  }

 private:
  std::wstring source_, json_;
  std::optional<std::wstring> text_;
};

class ProcessFailedArgs final : public Object<ICoreWebView2ProcessFailedEventArgs> {
 public:
  explicit ProcessFailedArgs(COREWEBVIEW2_PROCESS_FAILED_KIND kind) : kind_(kind) {}
  HRESULT STDMETHODCALLTYPE get_ProcessFailedKind(COREWEBVIEW2_PROCESS_FAILED_KIND* kind) override {
    *kind = kind_;
    return S_OK;
  }

 private:
  COREWEBVIEW2_PROCESS_FAILED_KIND kind_;
};

class NewWindowArgs final : public Object<ICoreWebView2NewWindowRequestedEventArgs> {
 public:
  explicit NewWindowArgs(std::wstring uri) : uri_(std::move(uri)) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override { return give_text(uri_, uri); }
  HRESULT STDMETHODCALLTYPE put_NewWindow(ICoreWebView2*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_NewWindow(ICoreWebView2** window) override {
    *window = nullptr;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) override {
    // Kept for the command that raised the event, which reads it through handled() once the
    // handlers have run and logs "handled" or "opened".
    handled_ = handled;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Handled(BOOL* handled) override {
    *handled = handled_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* user) override {
    *user = TRUE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_WindowFeatures(ICoreWebView2WindowFeatures**) override { return E_NOTIMPL; }
  bool handled() const { return handled_; }

 private:
  std::wstring uri_;
  BOOL handled_ = FALSE;
};

// --- Settings, web view, controller, environment ---------------------------------------------

class Settings final : public Object<ICoreWebView2Settings> {
 public:
// Makes the getter, the setter and the field of one setting. Putting FALSE into IsStatusBarEnabled
// logs the fields setting, IsStatusBarEnabled and 0. Each setting starts as TRUE, and the values
// are recorded and read back without changing what the scripted page does.
#define STANDIN_SETTING(Name)                                              \
  HRESULT STDMETHODCALLTYPE get_##Name(BOOL* value) override {             \
    *value = Name##_;                                                      \
    return S_OK;                                                           \
  }                                                                        \
  HRESULT STDMETHODCALLTYPE put_##Name(BOOL value) override {              \
    check_thread("Settings");                                              \
    Name##_ = value;                                                       \
    log({"setting", #Name, value ? "1" : "0"});                            \
    return S_OK;                                                           \
  }                                                                        \
  BOOL Name##_ = TRUE;
  // `override` makes the compiler refuse a name that the settings interface does not have.
  STANDIN_SETTING(IsScriptEnabled)
  STANDIN_SETTING(IsWebMessageEnabled)
  STANDIN_SETTING(AreDefaultScriptDialogsEnabled)
  STANDIN_SETTING(IsStatusBarEnabled)
  STANDIN_SETTING(AreDevToolsEnabled)
  STANDIN_SETTING(AreDefaultContextMenusEnabled)
  STANDIN_SETTING(AreHostObjectsAllowed)
  STANDIN_SETTING(IsZoomControlEnabled)
  STANDIN_SETTING(IsBuiltInErrorPageEnabled)
#undef STANDIN_SETTING
};

// The later interfaces of the web view (_2 to _22) are offered only in the "webview-22" mode, as
// a runtime new enough has them; of their methods only the filters with request source kinds
// do anything here.
#define STANDIN_NOT_IMPLEMENTED(Name, ...) \
  HRESULT STDMETHODCALLTYPE Name(__VA_ARGS__) override { return E_NOTIMPL; }

// Implements the newest interface throughout and lets QueryInterface decide which versions the
// host gets to see. It holds the page's state; Controller::command passes the page's events to it.
class WebView final : public Object<ICoreWebView2_22> {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    // The versions that a runtime of the older kind denies. In other modes a query for one of them
    // fails, and the host has to take its way without them.
    static const IID* const later[] = {
        &IID_ICoreWebView2_2,  &IID_ICoreWebView2_3,  &IID_ICoreWebView2_4,  &IID_ICoreWebView2_5,  &IID_ICoreWebView2_6,
        &IID_ICoreWebView2_7,  &IID_ICoreWebView2_8,  &IID_ICoreWebView2_9,  &IID_ICoreWebView2_10, &IID_ICoreWebView2_11,
        &IID_ICoreWebView2_12, &IID_ICoreWebView2_13, &IID_ICoreWebView2_14, &IID_ICoreWebView2_15, &IID_ICoreWebView2_16,
        &IID_ICoreWebView2_17, &IID_ICoreWebView2_18, &IID_ICoreWebView2_19, &IID_ICoreWebView2_20, &IID_ICoreWebView2_21,
        &IID_ICoreWebView2_22};
    // These two are answered in every mode.
    bool known = IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_ICoreWebView2);
    if (runtime && runtime->mode == "webview-22")
      known = known || std::any_of(std::begin(later), std::end(later), [&](const IID* i) { return IsEqualIID(iid, *i); });
    if (!known) {
      *out = nullptr;
      return E_NOINTERFACE;
    }
    *out = static_cast<ICoreWebView2_22*>(this);
    // The interfaces extend one another in a single line, so one pointer serves for each version;
    // the caller owns the reference added here.
    AddRef();
    return S_OK;
  }

  // Gives the same settings object on each call, with a reference for the caller.
  HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** settings) override {
    *settings = settings_.get();
    settings_->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* uri) override { return give_text(source_, uri); }
  // Checks and records the address but loads nothing and raises no events. A test raises those
  // itself with the "navigation" command.
  HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override {
    check_thread("Navigate");
    // The browser process has gone: the web view is closed for good.
    if (browser_exited_) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    std::wstring_view text = uri ? uri : L"";
    // An address needs a scheme: "index.html" is refused and "about:blank" accepted. Null was
    // turned into empty text above and is refused here too.
    if (text.find(L':') == std::wstring_view::npos) return E_INVALIDARG;
    source_ = text;
    log({"navigate", narrow(text)});
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE NavigateToString(LPCWSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE add_NavigationStarting(ICoreWebView2NavigationStartingEventHandler* handler,
                                                   EventRegistrationToken* token) override {
    check_thread("add_NavigationStarting");
    return starting_.add(handler, token);
  }
  HRESULT STDMETHODCALLTYPE remove_NavigationStarting(EventRegistrationToken token) override { return starting_.remove(token); }
  HRESULT STDMETHODCALLTYPE add_ContentLoading(ICoreWebView2ContentLoadingEventHandler*, EventRegistrationToken*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE remove_ContentLoading(EventRegistrationToken) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE add_SourceChanged(ICoreWebView2SourceChangedEventHandler*, EventRegistrationToken*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE remove_SourceChanged(EventRegistrationToken) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE add_HistoryChanged(ICoreWebView2HistoryChangedEventHandler*, EventRegistrationToken*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE remove_HistoryChanged(EventRegistrationToken) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE add_NavigationCompleted(ICoreWebView2NavigationCompletedEventHandler* handler,
                                                    EventRegistrationToken* token) override {
    check_thread("add_NavigationCompleted");
    return completed_.add(handler, token);
  }
  HRESULT STDMETHODCALLTYPE remove_NavigationCompleted(EventRegistrationToken token) override { return completed_.remove(token); }
  HRESULT STDMETHODCALLTYPE add_FrameNavigationStarting(ICoreWebView2NavigationStartingEventHandler*, EventRegistrationToken*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE remove_FrameNavigationStarting(EventRegistrationToken) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE add_FrameNavigationCompleted(ICoreWebView2NavigationCompletedEventHandler*, EventRegistrationToken*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE remove_FrameNavigationCompleted(EventRegistrationToken) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE add_ScriptDialogOpening(ICoreWebView2ScriptDialogOpeningEventHandler*, EventRegistrationToken*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE remove_ScriptDialogOpening(EventRegistrationToken) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE add_PermissionRequested(ICoreWebView2PermissionRequestedEventHandler*, EventRegistrationToken*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE remove_PermissionRequested(EventRegistrationToken) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE add_ProcessFailed(ICoreWebView2ProcessFailedEventHandler* handler,
                                              EventRegistrationToken* token) override {
    check_thread("add_ProcessFailed");
    return failures_.add(handler, token);
  }
  HRESULT STDMETHODCALLTYPE remove_ProcessFailed(EventRegistrationToken token) override {
    return failures_.remove(token);
  }
  HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
      LPCWSTR script, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) override {
    check_thread("AddScriptToExecuteOnDocumentCreated");
    if (!script) return E_INVALIDARG;
    // The handler may be null. It is told of the outcome when the script is registered, not during
    // this call.
    pending_scripts_.emplace_back(narrow(script),
                                  Com<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>::share(handler));
    // Only the first script waiting asks for a turn. Those added before that turn comes join the
    // same batch, and once the batch is taken the next add finds an empty list and asks again.
    if (pending_scripts_.size() == 1) later([self = Com<WebView>::share(this)] { self->register_scripts(); });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE RemoveScriptToExecuteOnDocumentCreated(LPCWSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE ExecuteScript(LPCWSTR script, ICoreWebView2ExecuteScriptCompletedHandler* handler) override {
    check_thread("ExecuteScript");
    // The script is recorded, not run, and the answer is "null" whatever it says.
    log({"execute", text_of(script)});
    if (handler) {
      // The task owns a reference, because the host may let go of its handler as soon as this call
      // returns.
      auto done = Com<ICoreWebView2ExecuteScriptCompletedHandler>::share(handler);
      later([done] { done->Invoke(S_OK, L"null"); });
    }
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE CapturePreview(COREWEBVIEW2_CAPTURE_PREVIEW_IMAGE_FORMAT, IStream*, ICoreWebView2CapturePreviewCompletedHandler*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Reload() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE PostWebMessageAsString(LPCWSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE add_WebMessageReceived(ICoreWebView2WebMessageReceivedEventHandler* handler,
                                                   EventRegistrationToken* token) override {
    return messages_.add(handler, token);
  }
  HRESULT STDMETHODCALLTYPE remove_WebMessageReceived(EventRegistrationToken token) override {
    return messages_.remove(token);
  }
  HRESULT STDMETHODCALLTYPE CallDevToolsProtocolMethod(LPCWSTR, LPCWSTR, ICoreWebView2CallDevToolsProtocolMethodCompletedHandler*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_BrowserProcessId(UINT32* id) override {
    *id = ::GetCurrentProcessId();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_CanGoBack(BOOL* can) override {
    *can = FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_CanGoForward(BOOL* can) override {
    *can = FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GoBack() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GoForward() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetDevToolsProtocolEventReceiver(LPCWSTR, ICoreWebView2DevToolsProtocolEventReceiver**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Stop() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE add_NewWindowRequested(ICoreWebView2NewWindowRequestedEventHandler* handler,
                                                   EventRegistrationToken* token) override {
    return new_windows_.add(handler, token);
  }
  HRESULT STDMETHODCALLTYPE remove_NewWindowRequested(EventRegistrationToken token) override {
    return new_windows_.remove(token);
  }
  HRESULT STDMETHODCALLTYPE add_DocumentTitleChanged(ICoreWebView2DocumentTitleChangedEventHandler*, EventRegistrationToken*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE remove_DocumentTitleChanged(EventRegistrationToken) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_DocumentTitle(LPWSTR* title) override { return give_text(L"", title); }
  HRESULT STDMETHODCALLTYPE AddHostObjectToScript(LPCWSTR, VARIANT*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE RemoveHostObjectFromScript(LPCWSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE OpenDevToolsWindow() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE add_ContainsFullScreenElementChanged(ICoreWebView2ContainsFullScreenElementChangedEventHandler*, EventRegistrationToken*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE remove_ContainsFullScreenElementChanged(EventRegistrationToken) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_ContainsFullScreenElement(BOOL* contains) override {
    *contains = FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_WebResourceRequested(ICoreWebView2WebResourceRequestedEventHandler* handler,
                                                     EventRegistrationToken* token) override {
    return resources_.add(handler, token);
  }
  HRESULT STDMETHODCALLTYPE remove_WebResourceRequested(EventRegistrationToken token) override {
    return resources_.remove(token);
  }
  // A filter added this way sees the requests of documents (the page and its frames) only.
  HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) override {
    check_thread("AddWebResourceRequestedFilter");
    if (!uri) return E_INVALIDARG;
    // The context goes to the log but not into the filter, so matching depends on the address and
    // the source alone.
    filters_.push_back({uri, COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_DOCUMENT});
    log({"filter", narrow(uri), std::to_string(static_cast<int>(context))});
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE RemoveWebResourceRequestedFilter(LPCWSTR, COREWEBVIEW2_WEB_RESOURCE_CONTEXT) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE add_WindowCloseRequested(ICoreWebView2WindowCloseRequestedEventHandler*, EventRegistrationToken*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE remove_WindowCloseRequested(EventRegistrationToken) override { return E_NOTIMPL; }

  // ICoreWebView2_22: a filter that sees the requests of the sources it names.
  HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilterWithRequestSourceKinds(
      LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context, COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS kinds) override {
    check_thread("AddWebResourceRequestedFilterWithRequestSourceKinds");
    if (!uri) return E_INVALIDARG;
    // `kinds` is a set of bits; request compares it with the one bit of the request's source.
    filters_.push_back({uri, kinds});
    char text[16];
    // Eight digits whatever the value, so a mask of 1 is logged as 0x00000001. With the prefix and
    // the closing zero that takes 11 of the 16 characters.
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(kinds));
    log({"filter-with-source-kinds", narrow(uri), std::to_string(static_cast<int>(context)), text});
    return S_OK;
  }
  STANDIN_NOT_IMPLEMENTED(RemoveWebResourceRequestedFilterWithRequestSourceKinds, LPCWSTR, COREWEBVIEW2_WEB_RESOURCE_CONTEXT,
                          COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS)
  // The rest of ICoreWebView2_2 to _21.
  STANDIN_NOT_IMPLEMENTED(add_WebResourceResponseReceived, ICoreWebView2WebResourceResponseReceivedEventHandler*, EventRegistrationToken*)
  STANDIN_NOT_IMPLEMENTED(remove_WebResourceResponseReceived, EventRegistrationToken)
  STANDIN_NOT_IMPLEMENTED(NavigateWithWebResourceRequest, ICoreWebView2WebResourceRequest*)
  STANDIN_NOT_IMPLEMENTED(add_DOMContentLoaded, ICoreWebView2DOMContentLoadedEventHandler*, EventRegistrationToken*)
  STANDIN_NOT_IMPLEMENTED(remove_DOMContentLoaded, EventRegistrationToken)
  STANDIN_NOT_IMPLEMENTED(get_CookieManager, ICoreWebView2CookieManager**)
  STANDIN_NOT_IMPLEMENTED(get_Environment, ICoreWebView2Environment**)
  STANDIN_NOT_IMPLEMENTED(TrySuspend, ICoreWebView2TrySuspendCompletedHandler*)
  STANDIN_NOT_IMPLEMENTED(Resume)
  STANDIN_NOT_IMPLEMENTED(get_IsSuspended, BOOL*)
  STANDIN_NOT_IMPLEMENTED(SetVirtualHostNameToFolderMapping, LPCWSTR, LPCWSTR, COREWEBVIEW2_HOST_RESOURCE_ACCESS_KIND)
  STANDIN_NOT_IMPLEMENTED(ClearVirtualHostNameToFolderMapping, LPCWSTR)
  STANDIN_NOT_IMPLEMENTED(add_FrameCreated, ICoreWebView2FrameCreatedEventHandler*, EventRegistrationToken*)
  STANDIN_NOT_IMPLEMENTED(remove_FrameCreated, EventRegistrationToken)
  STANDIN_NOT_IMPLEMENTED(add_DownloadStarting, ICoreWebView2DownloadStartingEventHandler*, EventRegistrationToken*)
  STANDIN_NOT_IMPLEMENTED(remove_DownloadStarting, EventRegistrationToken)
  STANDIN_NOT_IMPLEMENTED(add_ClientCertificateRequested, ICoreWebView2ClientCertificateRequestedEventHandler*, EventRegistrationToken*)
  STANDIN_NOT_IMPLEMENTED(remove_ClientCertificateRequested, EventRegistrationToken)
  STANDIN_NOT_IMPLEMENTED(OpenTaskManagerWindow)
  STANDIN_NOT_IMPLEMENTED(PrintToPdf, LPCWSTR, ICoreWebView2PrintSettings*, ICoreWebView2PrintToPdfCompletedHandler*)
  STANDIN_NOT_IMPLEMENTED(add_IsMutedChanged, ICoreWebView2IsMutedChangedEventHandler*, EventRegistrationToken*)
  STANDIN_NOT_IMPLEMENTED(remove_IsMutedChanged, EventRegistrationToken)
  STANDIN_NOT_IMPLEMENTED(get_IsMuted, BOOL*)
  STANDIN_NOT_IMPLEMENTED(put_IsMuted, BOOL)
  STANDIN_NOT_IMPLEMENTED(add_IsDocumentPlayingAudioChanged, ICoreWebView2IsDocumentPlayingAudioChangedEventHandler*, EventRegistrationToken*)
  STANDIN_NOT_IMPLEMENTED(remove_IsDocumentPlayingAudioChanged, EventRegistrationToken)
  STANDIN_NOT_IMPLEMENTED(get_IsDocumentPlayingAudio, BOOL*)
  STANDIN_NOT_IMPLEMENTED(add_IsDefaultDownloadDialogOpenChanged, ICoreWebView2IsDefaultDownloadDialogOpenChangedEventHandler*, EventRegistrationToken*)
  STANDIN_NOT_IMPLEMENTED(remove_IsDefaultDownloadDialogOpenChanged, EventRegistrationToken)
  STANDIN_NOT_IMPLEMENTED(get_IsDefaultDownloadDialogOpen, BOOL*)
  STANDIN_NOT_IMPLEMENTED(OpenDefaultDownloadDialog)
  STANDIN_NOT_IMPLEMENTED(CloseDefaultDownloadDialog)
  STANDIN_NOT_IMPLEMENTED(get_DefaultDownloadDialogCornerAlignment, COREWEBVIEW2_DEFAULT_DOWNLOAD_DIALOG_CORNER_ALIGNMENT*)
  STANDIN_NOT_IMPLEMENTED(put_DefaultDownloadDialogCornerAlignment, COREWEBVIEW2_DEFAULT_DOWNLOAD_DIALOG_CORNER_ALIGNMENT)
  STANDIN_NOT_IMPLEMENTED(get_DefaultDownloadDialogMargin, POINT*)
  STANDIN_NOT_IMPLEMENTED(put_DefaultDownloadDialogMargin, POINT)
  STANDIN_NOT_IMPLEMENTED(add_BasicAuthenticationRequested, ICoreWebView2BasicAuthenticationRequestedEventHandler*, EventRegistrationToken*)
  STANDIN_NOT_IMPLEMENTED(remove_BasicAuthenticationRequested, EventRegistrationToken)
  STANDIN_NOT_IMPLEMENTED(CallDevToolsProtocolMethodForSession, LPCWSTR, LPCWSTR, LPCWSTR, ICoreWebView2CallDevToolsProtocolMethodCompletedHandler*)
  STANDIN_NOT_IMPLEMENTED(add_ContextMenuRequested, ICoreWebView2ContextMenuRequestedEventHandler*, EventRegistrationToken*)
  STANDIN_NOT_IMPLEMENTED(remove_ContextMenuRequested, EventRegistrationToken)
  STANDIN_NOT_IMPLEMENTED(add_StatusBarTextChanged, ICoreWebView2StatusBarTextChangedEventHandler*, EventRegistrationToken*)
  STANDIN_NOT_IMPLEMENTED(remove_StatusBarTextChanged, EventRegistrationToken)
  STANDIN_NOT_IMPLEMENTED(get_StatusBarText, LPWSTR*)
  STANDIN_NOT_IMPLEMENTED(get_Profile, ICoreWebView2Profile**)
  STANDIN_NOT_IMPLEMENTED(add_ServerCertificateErrorDetected, ICoreWebView2ServerCertificateErrorDetectedEventHandler*, EventRegistrationToken*)
  STANDIN_NOT_IMPLEMENTED(remove_ServerCertificateErrorDetected, EventRegistrationToken)
  STANDIN_NOT_IMPLEMENTED(ClearServerCertificateErrorActions, ICoreWebView2ClearServerCertificateErrorActionsCompletedHandler*)
  STANDIN_NOT_IMPLEMENTED(add_FaviconChanged, ICoreWebView2FaviconChangedEventHandler*, EventRegistrationToken*)
  STANDIN_NOT_IMPLEMENTED(remove_FaviconChanged, EventRegistrationToken)
  STANDIN_NOT_IMPLEMENTED(get_FaviconUri, LPWSTR*)
  STANDIN_NOT_IMPLEMENTED(GetFavicon, COREWEBVIEW2_FAVICON_IMAGE_FORMAT, ICoreWebView2GetFaviconCompletedHandler*)
  STANDIN_NOT_IMPLEMENTED(Print, ICoreWebView2PrintSettings*, ICoreWebView2PrintCompletedHandler*)
  STANDIN_NOT_IMPLEMENTED(ShowPrintUI, COREWEBVIEW2_PRINT_DIALOG_KIND)
  STANDIN_NOT_IMPLEMENTED(PrintToPdfStream, ICoreWebView2PrintSettings*, ICoreWebView2PrintToPdfStreamCompletedHandler*)
  STANDIN_NOT_IMPLEMENTED(PostSharedBufferToScript, ICoreWebView2SharedBuffer*, COREWEBVIEW2_SHARED_BUFFER_ACCESS, LPCWSTR)
  STANDIN_NOT_IMPLEMENTED(add_LaunchingExternalUriScheme, ICoreWebView2LaunchingExternalUriSchemeEventHandler*, EventRegistrationToken*)
  STANDIN_NOT_IMPLEMENTED(remove_LaunchingExternalUriScheme, EventRegistrationToken)
  STANDIN_NOT_IMPLEMENTED(get_MemoryUsageTargetLevel, COREWEBVIEW2_MEMORY_USAGE_TARGET_LEVEL*)
  STANDIN_NOT_IMPLEMENTED(put_MemoryUsageTargetLevel, COREWEBVIEW2_MEMORY_USAGE_TARGET_LEVEL)
  STANDIN_NOT_IMPLEMENTED(get_FrameId, UINT32*)
  STANDIN_NOT_IMPLEMENTED(ExecuteScriptWithResult, LPCWSTR, ICoreWebView2ExecuteScriptWithResultCompletedHandler*)

  // A navigation's events, without their arguments (the host reads none).
  void navigation_starting(const std::string& uri) {
    // Set before the handlers run, so a handler that asks get_Source gets the new address.
    source_ = widen(uri);
    log({"navigation", uri});
    for (auto& handler : starting_.all()) handler->Invoke(this, nullptr);
  }
  void navigation_completed() {
    for (auto& handler : completed_.all()) handler->Invoke(this, nullptr);
  }

  // The page's side, raised by commands.
  void command(const std::vector<std::string>& c) {
    // Controller::command has already turned away an empty list, so the first field exists.
    const std::string& verb = c[0];
    // A field missing at the end of a command counts as empty text instead of reading past the
    // list.
    auto arg = [&](size_t i) { return i < c.size() ? c[i] : std::string(); };
    if (verb == "message" || verb == "message-json") {
      bool text = verb == "message";
      // The fields are the source address and the message. Both verbs fill the JSON text, but only
      // "message" can also be read as a string.
      auto args = make<MessageArgs>(widen(arg(1)), widen(arg(2)),
                                    text ? std::optional<std::wstring>(widen(arg(2))) : std::nullopt);
      for (auto& handler : messages_.all()) handler->Invoke(this, args.get());
      // Written after the handlers have returned, so a test that waits for this line knows that
      // the host has seen the message.
      log({"delivered", verb, arg(1)});
    } else if (verb == "request") {
      request(COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_DOCUMENT, arg(1), arg(2), arg(3), arg(4), arg(5));
    } else if (verb == "worker-request") {
      // A request of a shared or a service worker, which a filter sees only if it names them.
      const std::map<std::string, COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS> sources{
          {"shared", COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_SHARED_WORKER},
          {"service", COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_SERVICE_WORKER}};
      auto source = sources.find(arg(1));
      // Any other source drops the command without a log line.
      if (source == sources.end()) return;
      // The source takes the first field, so id, method, address, headers and body each stand one
      // place later than in "request".
      request(source->second, arg(2), arg(3), arg(4), arg(5), arg(6));
    } else if (verb == "new-window") {
      auto args = make<NewWindowArgs>(widen(arg(1)));
      // The handlers run before the log line, which depends on what they put into Handled. No
      // window is opened in either case.
      for (auto& handler : new_windows_.all()) handler->Invoke(this, args.get());
      log({"new-window", arg(1), static_cast<NewWindowArgs*>(args.get())->handled() ? "handled" : "opened"});
    } else if (verb == "process-failed") {
      // The runtime's processes failing: "browser-exited" closes the web view for good,
      // "render-exited" and "render-unresponsive" leave it showing nothing.
      const std::map<std::string, COREWEBVIEW2_PROCESS_FAILED_KIND> kinds{
          {"browser-exited", COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED},
          {"render-exited", COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED},
          {"render-unresponsive", COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE},
          {"frame-render-exited", COREWEBVIEW2_PROCESS_FAILED_KIND_FRAME_RENDER_PROCESS_EXITED}};
      auto kind = kinds.find(arg(1));
      if (kind == kinds.end()) return;
      // Set before the handlers are told, so a handler that tries to navigate the same web view is
      // refused at once and has to make a new one.
      if (kind->second == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED) browser_exited_ = true;
      // Logged ahead of the handlers, so what the host does in answer comes after this line in the
      // log.
      log({"process-failed", arg(1)});
      auto args = make<ProcessFailedArgs>(kind->second);
      for (auto& handler : failures_.all()) handler->Invoke(this, args.get());
    } else if (verb == "page-navigated") {
      // The page's address changes without any event, so the host learns of it only by asking
      // get_Source.
      source_ = widen(arg(1));
      log({"page-navigated", arg(1)});
    }
  }

 private:
  void register_scripts() {
    // Everything added before this turn is registered now, the last first.
    if (runtime && runtime->mode == "script-fails") {
      for (auto& [text, handler] : pending_scripts_)
        if (handler) handler->Invoke(E_FAIL, nullptr);
      pending_scripts_.clear();
      return;
    }
    // The batch is taken out first. A handler that adds the next script thus finds an empty list
    // and starts a new turn, which is what keeps a chain of adds in order.
    auto pending = std::move(pending_scripts_);
    pending_scripts_.clear();
    // With A and B added in the same turn, B gets id 1 and A id 2. When B is added from A's
    // handler instead, A gets 1 and B 2.
    std::reverse(pending.begin(), pending.end());
    for (auto& [text, handler] : pending) {
      std::wstring id = std::to_wstring(++script_ids_);
      log({"script", narrow(id), text});
      // The id is a local string, valid during the call; a handler that wants to keep it has to
      // copy it.
      if (handler) handler->Invoke(S_OK, id.c_str());
    }
  }

  // One request of the page, from filter to logged answer. `source` is the single bit of the
  // document or worker that asks.
  void request(COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS source, const std::string& id, const std::string& method,
               const std::string& uri, const std::string& headers, const std::string& body) {
    std::wstring address = widen(uri);
    // One filter has to satisfy both conditions. A filter for the right address that names
    // documents alone does not catch a worker's request.
    bool filtered = std::any_of(filters_.begin(), filters_.end(),
                                [&](const Filter& f) { return (f.sources & source) != 0 && matches(f.uri, address); });
    // A filter without a handler, or a handler without a matching filter, leaves the request to
    // the runtime; the log says so, and the host does not see it.
    if (!filtered || resources_.list.empty()) {
      log({"response", id, "unfiltered"});
      return;
    }
    HeaderPairs pairs;
    // The headers come as one field with a line for each, the line feeds escaped in the command
    // file.
    std::istringstream lines(headers);
    for (std::string line; std::getline(lines, line);) {
      // Splits at the first colon and space, so "X: a: b" becomes the name "X" with the value "a:
      // b". A line without them is skipped.
      auto colon = line.find(": ");
      if (colon != std::string::npos) pairs.emplace_back(widen(line.substr(0, colon)), widen(line.substr(colon + 2)));
    }
    // The body keeps its bytes, while method, address and headers become wide text.
    auto args = make<ResourceArgs>(id, make<Request>(widen(method), address, std::move(pairs), body));
    auto* raw = static_cast<ResourceArgs*>(args.get());
    // Deferrals can be had between these two calls and not afterwards.
    raw->raised(true);
    for (auto& handler : resources_.all()) handler->Invoke(this, args.get());
    raw->raised(false);
    // A deferred request reports from Complete, even when the host completes it inside the
    // handler, so it must not be reported here as well. The deferral's reference then keeps the
    // arguments alive after this function ends.
    if (!raw->deferred()) raw->report();
  }

  Com<ICoreWebView2Settings> settings_ = make<Settings>();
  // The address before the first navigation.
  std::wstring source_ = L"about:blank";
  // The scripts that wait for register_scripts, in the order they were added, with the handlers to
  // tell.
  std::vector<std::pair<std::string, Com<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>>>
      pending_scripts_;
  // Counted up before use, so the first script gets id 1.
  int script_ids_ = 0;
  struct Filter {
    std::wstring uri;
    COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS sources;
  };
  std::vector<Filter> filters_;
  Handlers<ICoreWebView2WebMessageReceivedEventHandler> messages_;
  Handlers<ICoreWebView2NewWindowRequestedEventHandler> new_windows_;
  Handlers<ICoreWebView2WebResourceRequestedEventHandler> resources_;
  Handlers<ICoreWebView2ProcessFailedEventHandler> failures_;
  Handlers<ICoreWebView2NavigationStartingEventHandler> starting_;
  Handlers<ICoreWebView2NavigationCompletedEventHandler> completed_;
  // Is not set back: after the browser process has ended, the host needs a new web view.
  bool browser_exited_ = false;
};

#undef STANDIN_NOT_IMPLEMENTED

// The runtime's own drop target on the page's window. With external drops off it refuses them;
// every call is logged, so a test sees a drag that went to it instead of to the host.
class RuntimeDropTarget final : public Object<IDropTarget> {
 public:
  HRESULT STDMETHODCALLTYPE DragEnter(IDataObject*, DWORD, POINTL, DWORD* effect) override { return asked("enter", effect); }
  HRESULT STDMETHODCALLTYPE DragOver(DWORD, POINTL, DWORD* effect) override { return asked("over", effect); }
  HRESULT STDMETHODCALLTYPE DragLeave() override { return asked("leave", nullptr); }
  HRESULT STDMETHODCALLTYPE Drop(IDataObject*, DWORD, POINTL, DWORD* effect) override { return asked("drop", effect); }
  // Follows put_AllowExternalDrop and starts as TRUE, like the controller's own copy.
  BOOL allow = TRUE;

 private:
  // DragLeave passes null, as it has no effect to answer.
  HRESULT asked(const char* what, DWORD* effect) {
    log({"runtime-drop", what});
    if (effect) *effect = allow ? DROPEFFECT_COPY : DROPEFFECT_NONE;
    return S_OK;
  }
};

// "os-drop <x> <y> <path>...": files dragged from another program onto the point (x, y) of the
// parent's client area and dropped there, given to the drop target OLE would ask: the one of the
// window under the pointer or of its nearest ancestor that has one. Logs the effect answered.
void drop_from_outside(HWND parent, const std::vector<std::string>& c) {
  // The caller has made sure of four fields: the verb, both coordinates and at least one path.
  POINT point{std::stoi(c[1]), std::stoi(c[2])};
  ::ClientToScreen(parent, &point);
  // Without a registered target there is nobody to ask, and the log says so. The pointer comes
  // without a reference.
  IDropTarget* target = fenmar::tests::windows::drop_target_at(parent, point);
  if (!target) {
    log({"os-drop", "no-target"});
    return;
  }
  std::vector<std::wstring> paths;
  for (size_t i = 3; i < c.size(); ++i) paths.push_back(widen(c[i]));
  auto* files = new fenmar::tests::windows::DraggedFiles(std::move(paths));
  POINTL at{point.x, point.y};
  // The effect goes both ways: the caller passes in what the source allows and the target writes
  // back its choice. It is therefore filled again before each of the three calls, or a narrower
  // answer would limit the next one.
  DWORD effect = DROPEFFECT_COPY | DROPEFFECT_MOVE | DROPEFFECT_LINK;
  // Keeps the target alive if the host revokes or replaces it while it handles the drag.
  target->AddRef();
  target->DragEnter(files, MK_LBUTTON, at, &effect);
  effect = DROPEFFECT_COPY | DROPEFFECT_MOVE | DROPEFFECT_LINK;
  target->DragOver(MK_LBUTTON, at, &effect);
  // The answer to DragOver decides, and the one to DragEnter is overwritten. A target that refuses
  // gets DragLeave and no Drop, as with a real drag.
  if (effect == DROPEFFECT_NONE) {
    target->DragLeave();
  } else {
    effect = DROPEFFECT_COPY | DROPEFFECT_MOVE | DROPEFFECT_LINK;
    // No button is down any more: letting go of it is what makes the drop.
    target->Drop(files, 0, at, &effect);
  }
  target->Release();
  // Ends the reference from `new`; the data object lives on if the target has kept one.
  files->Release();
  // Copy and none are logged by name and other effects as their number, so a target that answers
  // DROPEFFECT_MOVE gives 2.
  log({"os-drop", effect == DROPEFFECT_COPY ? "copy" : effect == DROPEFFECT_NONE ? "none" : std::to_string(effect)});
}

class Controller final
    : public Object<ICoreWebView2Controller4, ICoreWebView2Controller, ICoreWebView2Controller2, ICoreWebView2Controller3> {
 public:
  // The runtime adds a child window to the parent and the page's window inside it, both filling
  // the bounds; the page's window has a drop target of the runtime's.
  explicit Controller(HWND parent) : parent_(parent) {
    // The outer window comes first, because the page's window is made as its child. The drop
    // target registered there already exists, as members are initialized before this body runs.
    child_ = make_window(parent);
    make_content_window();
    // The closure holds a bare pointer, so the controller has to take it back before it goes;
    // Close and the destructor both see to that.
    runtime->on_command = [this](const std::vector<std::string>& c) { command(c); };
    runtime->command_owner = this;
  }
  ~Controller() override {
    let_go_of_commands();
    // Gives back the reference from `new`. The one that OLE took at registration ends with
    // RevokeDragDrop.
    drop_target_->Release();
  }

  HRESULT STDMETHODCALLTYPE get_IsVisible(BOOL* visible) override {
    *visible = ::IsWindowVisible(child_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL visible) override {
    check_thread("put_IsVisible");
    ::ShowWindow(child_, visible ? SW_SHOWNA : SW_HIDE);
    log({"visible", visible ? "1" : "0"});
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Bounds(RECT* bounds) override {
    *bounds = bounds_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) override {
    check_thread("put_Bounds");
    // The rectangle holds edges in the parent's client area, not a size: 10, 20, 110, 220 gives a
    // window of 100 by 200 at (10, 20). The page's window lies inside that one, so it takes the
    // same size at (0, 0).
    bounds_ = bounds;
    ::MoveWindow(child_, bounds.left, bounds.top, bounds.right - bounds.left, bounds.bottom - bounds.top, FALSE);
    ::MoveWindow(content_, 0, 0, bounds.right - bounds.left, bounds.bottom - bounds.top, FALSE);
    log({"bounds", std::to_string(bounds.left), std::to_string(bounds.top), std::to_string(bounds.right),
         std::to_string(bounds.bottom)});
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ZoomFactor(double* factor) override {
    *factor = 1.0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_ZoomFactor(double) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE add_ZoomFactorChanged(ICoreWebView2ZoomFactorChangedEventHandler*, EventRegistrationToken*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE remove_ZoomFactorChanged(EventRegistrationToken) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetBoundsAndZoomFactor(RECT, double) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON reason) override {
    check_thread("MoveFocus");
    log({"move-focus", std::to_string(static_cast<int>(reason))});
    // The handlers hear of the focus from the message loop, after this call has returned. The
    // keyboard focus of the system does not move.
    later([self = Com<Controller>::share(this)] { self->focused(); });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_MoveFocusRequested(ICoreWebView2MoveFocusRequestedEventHandler*, EventRegistrationToken*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE remove_MoveFocusRequested(EventRegistrationToken) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE add_GotFocus(ICoreWebView2FocusChangedEventHandler* handler,
                                         EventRegistrationToken* token) override {
    return got_focus_.add(handler, token);
  }
  HRESULT STDMETHODCALLTYPE remove_GotFocus(EventRegistrationToken token) override { return got_focus_.remove(token); }
  HRESULT STDMETHODCALLTYPE add_LostFocus(ICoreWebView2FocusChangedEventHandler*, EventRegistrationToken*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE remove_LostFocus(EventRegistrationToken) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE add_AcceleratorKeyPressed(ICoreWebView2AcceleratorKeyPressedEventHandler*, EventRegistrationToken*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE remove_AcceleratorKeyPressed(EventRegistrationToken) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_ParentWindow(HWND* parent) override {
    *parent = parent_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_ParentWindow(HWND) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override {
    check_thread("NotifyParentWindowPositionChanged");
    log({"parent-moved"});
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Close() override {
    check_thread("Close");
    log({"close"});
    // The drop target is revoked while its window still exists. Destroying the outer window then
    // takes the page's window with it, so both handles are cleared, and a second Close finds
    // nothing to destroy.
    if (content_) ::RevokeDragDrop(content_);
    if (child_) ::DestroyWindow(child_);
    child_ = nullptr;
    content_ = nullptr;
    // Lets go of the host's handlers, which may themselves hold on to this controller.
    got_focus_.list.clear();
    let_go_of_commands();
    // From here on get_CoreWebView2 answers E_UNEXPECTED. The view itself lives on while the host
    // still has a reference to it.
    webview_ = nullptr;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** web_view) override {
    *web_view = webview_.get();
    if (!*web_view) return E_UNEXPECTED;
    (*web_view)->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_DefaultBackgroundColor(COREWEBVIEW2_COLOR*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_DefaultBackgroundColor(COREWEBVIEW2_COLOR color) override {
    char text[16];
    // Alpha first, then red, green and blue, two digits each: an opaque colour with green 128 and
    // nothing else is logged as FF008000.
    std::snprintf(text, sizeof text, "%02X%02X%02X%02X", color.A, color.R, color.G, color.B);
    log({"background", text});
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_RasterizationScale(double*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_RasterizationScale(double) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_ShouldDetectMonitorScaleChanges(BOOL*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_ShouldDetectMonitorScaleChanges(BOOL) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE add_RasterizationScaleChanged(ICoreWebView2RasterizationScaleChangedEventHandler*, EventRegistrationToken*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE remove_RasterizationScaleChanged(EventRegistrationToken) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_BoundsMode(COREWEBVIEW2_BOUNDS_MODE*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_BoundsMode(COREWEBVIEW2_BOUNDS_MODE) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_AllowExternalDrop(BOOL* allow) override {
    *allow = allow_drop_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_AllowExternalDrop(BOOL allow) override {
    check_thread("put_AllowExternalDrop");
    allow_drop_ = allow;
    // The page's window asks the drop target, not this controller, so the value is kept in both.
    // It survives a new page window, as the same target is registered there again.
    drop_target_->allow = allow;
    log({"external-drop", allow ? "1" : "0"});
    return S_OK;
  }

 private:
  void focused() {
    // The arguments are null, so a handler may not read them.
    for (auto& handler : got_focus_.all()) handler->Invoke(this, nullptr);
  }
  // The page's commands go to the newest controller: a closed one lets go only of its own.
  void let_go_of_commands() {
    // After a new runtime has started, or a second controller has taken over, the owner is another
    // one and its callback has to stay.
    if (!runtime || runtime->command_owner != this) return;
    runtime->on_command = nullptr;
    runtime->command_owner = nullptr;
  }

  void command(const std::vector<std::string>& c) {
    // Makes c[0] valid for the checks below and for WebView::command.
    if (c.empty()) return;
    if (c[0] == "focus") {
      focused();
      log({"focused"});
      return;
    }
    // With too few fields the command goes on to the web view, which does not know the verb and
    // ignores it.
    if (c[0] == "os-drop" && c.size() >= 4) {
      drop_from_outside(parent_, c);
      return;
    }
    if (c[0] == "navigation" && c.size() >= 2 && webview_) {
      // A navigation of the page's own; with "new-window" the runtime makes the page's window
      // anew while it loads, as it may when another renderer process takes the page over.
      auto* view = static_cast<WebView*>(webview_.get());
      // The page's window is replaced between the two events. A host that looks for it at the
      // start finds the old one and has to look again at completion to find the one with the
      // runtime's new registration.
      view->navigation_starting(c[1]);
      if (c.size() >= 3 && c[2] == "new-window") make_content_window();
      view->navigation_completed();
      return;
    }
    // What is not the controller's own goes to the page.
    if (webview_) static_cast<WebView*>(webview_.get())->command(c);
  }

  static HWND make_window(HWND parent) {
    // A class can be registered once per process, and both windows of every controller share it.
    // The static initializer runs on the first call only.
    static const ATOM atom = [] {
      WNDCLASSEXW wc{};
      wc.cbSize = sizeof wc;
      wc.lpfnWndProc = ::DefWindowProcW;
      wc.hInstance = ::GetModuleHandleW(nullptr);
      wc.lpszClassName = L"StandinWebView";
      return ::RegisterClassExW(&wc);
    }();
    // The new window fills the parent's client area from the beginning, before the host has set
    // any bounds.
    RECT area{};
    ::GetClientRect(parent, &area);
    // The class is named by its atom, passed as a pointer whose value is the atom itself.
    return ::CreateWindowExW(0, reinterpret_cast<LPCWSTR>(static_cast<ULONG_PTR>(atom)), L"", WS_CHILD | WS_VISIBLE, 0, 0,
                             area.right, area.bottom, parent, nullptr, ::GetModuleHandleW(nullptr), nullptr);
  }

  void make_content_window() {
    // On a second call the old window is revoked before it is destroyed, which also ends OLE's
    // reference to the drop target.
    if (content_) {
      ::RevokeDragDrop(content_);
      ::DestroyWindow(content_);
    }
    // Takes its size from the outer window as it is now, so a window made during a navigation
    // fills the current bounds without another put_Bounds.
    content_ = make_window(child_);
    // Registration needs OLE to be initialized on this thread. A failure is not passed on but
    // logged with its code, E_OUTOFMEMORY for example as 0x8007000E, and the page then has no drop
    // target of its own.
    HRESULT hr = ::RegisterDragDrop(content_, drop_target_);
    char text[16];
    std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(hr));
    log({"page-window", SUCCEEDED(hr) ? "drop-target" : text});
  }

  HWND parent_;
  HWND child_ = nullptr;    // the runtime's window in the parent
  HWND content_ = nullptr;  // the page's window, in child_
  // One reference, held from construction to the destructor and used for each page window in turn.
  RuntimeDropTarget* drop_target_ = new RuntimeDropTarget();
  RECT bounds_{};
  BOOL allow_drop_ = TRUE;
  // The web view exists as soon as the controller does, and Close lets go of it.
  Com<ICoreWebView2> webview_ = make<WebView>();
  Handlers<ICoreWebView2FocusChangedEventHandler> got_focus_;
};

class Environment final : public Object<ICoreWebView2Environment> {
 public:
  HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
      HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override {
    check_thread("CreateCoreWebView2Controller");
    // Bad arguments fail at once, and the handler is then not called. Later failures reach the
    // host through the handler instead, after S_OK from here.
    if (!handler || !::IsWindow(parent)) return E_INVALIDARG;
    auto done = Com<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>::share(handler);
    later([done, parent] {
      // Read when the task runs, not when it was queued.
      if (runtime->mode == "controller-fails") {
        done->Invoke(E_FAIL, nullptr);
        return;
      }
      // The local reference ends with this task, so the host has to take its own during Invoke or
      // the controller is destroyed right after it.
      auto controller = make<Controller>(parent);
      // By now the constructor has attached the controller to the command file, so a test that
      // sees this line can send page events.
      log({"controller"});
      done->Invoke(S_OK, static_cast<ICoreWebView2Controller*>(controller.get()));
    });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason, LPCWSTR headers,
                                                      ICoreWebView2WebResourceResponse** response) override {
    check_thread("CreateWebResourceResponse");
    *response = new Response(content, status, reason ? reason : L"", headers ? headers : L"");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_BrowserVersionString(LPWSTR* version) override { return give_text(L"0.0.0.0 stand-in", version); }
  HRESULT STDMETHODCALLTYPE add_NewBrowserVersionAvailable(ICoreWebView2NewBrowserVersionAvailableEventHandler*, EventRegistrationToken*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE remove_NewBrowserVersionAvailable(EventRegistrationToken) override { return E_NOTIMPL; }
};

// Reads one text option through a pointer to its getter. The log can thus tell a host that passed
// no options, "(none)", from one whose getter failed, "(failed)".
std::string option(ICoreWebView2EnvironmentOptions* options, HRESULT (STDMETHODCALLTYPE ICoreWebView2EnvironmentOptions::*get)(LPWSTR*)) {
  if (!options) return "(none)";
  LPWSTR value = nullptr;
  if (FAILED((options->*get)(&value))) return "(failed)";
  return take_text(value);
}

bool start_runtime(const std::filesystem::path& folder) {
  // The class outlives each single runtime, so it is registered on the first start and used again
  // by later ones.
  static const ATOM atom = [] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = queue_procedure;
    wc.hInstance = ::GetModuleHandleW(nullptr);
    wc.lpszClassName = L"StandinRuntimeQueue";
    return ::RegisterClassExW(&wc);
  }();
  // A runtime started again for the same test (a web view made anew after its browser process
  // ended) goes on with the commands after those the last one read.
  std::uintmax_t read = 0;
  if (runtime) {
    // A different folder means a different test with its own command file, which is read from the
    // start.
    if (runtime->folder == folder) read = runtime->commands_read;
    // Destroying the window also ends its timers, so no tick arrives for a runtime that is gone.
    // Tasks still waiting in the old one are dropped with it.
    if (runtime->queue) ::DestroyWindow(runtime->queue);
    delete runtime;
  }
  runtime = new Runtime();
  runtime->commands_read = read;
  runtime->folder = folder;
  // Whoever asks for the environment becomes the UI thread that later calls are measured against.
  runtime->thread = ::GetCurrentThreadId();
  std::ifstream mode(folder / "mode");
  // A missing file leaves the mode empty, and the runtime then behaves normally.
  std::getline(mode, runtime->mode);
  // A message-only window is not shown and does not turn up among the program's top-level windows,
  // yet messages posted to it are handled by this thread's loop.
  runtime->queue = ::CreateWindowExW(0, reinterpret_cast<LPCWSTR>(static_cast<ULONG_PTR>(atom)), L"", 0, 0, 0, 0, 0,
                                     HWND_MESSAGE, nullptr, ::GetModuleHandleW(nullptr), nullptr);
  if (!runtime->queue) return false;
  ::SetTimer(runtime->queue, kPollTimer, 15, nullptr);
  return true;
}

}  // namespace

// The loader's entry point. It checks the caller, starts a new runtime and answers S_OK at once;
// the environment, or a late failure, reaches the handler from the message loop.
extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE CreateCoreWebView2EnvironmentWithOptions(
    LPCWSTR browser_folder, LPCWSTR user_data_folder, ICoreWebView2EnvironmentOptions* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  wchar_t folder[MAX_PATH * 2] = {};
  // The length is 0 when the variable is not set, and without a folder there is nowhere to log or
  // to read commands from.
  if (!::GetEnvironmentVariableW(standin::kFolderVariable, folder, MAX_PATH * 2)) return E_UNEXPECTED;
  if (!handler) return E_POINTER;
  // As the runtime: its objects need a single-threaded apartment.
  APTTYPE type{};
  APTTYPEQUALIFIER qualifier{};
  // Fails when COM has not been initialized on this thread.
  if (FAILED(::CoGetApartmentType(&type, &qualifier))) return CO_E_NOTINITIALIZED;
  // A thread in the multithreaded apartment is refused, as the callbacks depend on one thread that
  // pumps messages.
  if (type != APTTYPE_STA && type != APTTYPE_MAINSTA) return RPC_E_CHANGED_MODE;
  if (!start_runtime(folder)) return E_FAIL;
  // Written before the failures below are acted out, so a test can check folders and options in
  // those modes too.
  log({"environment", text_of(user_data_folder), text_of(browser_folder),
       option(options, &ICoreWebView2EnvironmentOptions::get_AdditionalBrowserArguments),
       option(options, &ICoreWebView2EnvironmentOptions::get_TargetCompatibleBrowserVersion)});
  // The failure a caller sees at once: the handler is not called. In the "runtime-missing-later"
  // mode the same code arrives through the handler, after this function has answered S_OK.
  if (runtime->mode == "runtime-missing") return kRuntimeMissing;
  // The reference keeps the handler alive until the task runs, up to two seconds later in the slow
  // mode.
  auto done = Com<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>::share(handler);
  (runtime->mode == "slow-environment" ? slowly : later)([done] {
    if (runtime->mode == "runtime-missing-later") {
      done->Invoke(kRuntimeMissing, nullptr);
      return;
    }
    // The host has to take its own reference during Invoke, because this one ends with the task.
    auto environment = make<Environment>();
    done->Invoke(S_OK, environment.get());
  });
  return S_OK;
}
