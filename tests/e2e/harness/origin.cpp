/*
 * Runs an HTTPS server on a background thread of the test program and logs the requests it gets.
 * The server callback turns a request into a Request, records it and lets dispatch() choose the
 * answer: a handler the test installed, a built-in reply, a file of the pages folder, or a 404.
 * Server threads and the test share the log and the handler table under mutex_. Recording a
 * request wakes the waiting functions, which search the log again from its start.
 */
#include "tests/e2e/harness/origin.h"

#include <httplib.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/file.h>
#include <unistd.h>

namespace fenmar::e2e {

namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  // The unsigned char parameter matters: tolower is undefined for the negative values that bytes
  // above 127 can have as plain char.
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

std::string content_type_for(const std::filesystem::path& file) {
  static const std::map<std::string, std::string> types = {
      {".html", "text/html; charset=utf-8"}, {".js", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},   {".json", "application/json"},
      {".png", "image/png"},                 {".svg", "image/svg+xml"},
      {".txt", "text/plain; charset=utf-8"},
  };
  // The extension is compared as written, so "a.PNG" is served as application/octet-stream.
  auto it = types.find(file.extension().string());
  return it == types.end() ? "application/octet-stream" : it->second;
}

// A file of the pages folder for a request path, refusing anything that climbs out of it.
std::optional<Response> page_file(std::string_view path) {
  std::filesystem::path relative = path == "/" ? "index.html" : std::string(path.substr(1));
  for (const auto& part : relative) {
    if (part == ".." || part == ".") return std::nullopt;
  }
  auto file = std::filesystem::path(FENMAR_E2E_PAGES_DIR) / relative;
  // Folders and missing files both give nullopt, which dispatch() turns into a 404.
  if (!std::filesystem::is_regular_file(file)) return std::nullopt;
  std::ifstream in(file, std::ios::binary);
  std::stringstream body;
  body << in.rdbuf();
  return Response{.content_type = content_type_for(file), .body = body.str()};
}

}  // namespace

std::string Request::header(std::string_view name) const {
  // The keys were lowered when the request was received, so only the name asked for has to be
  // lowered here. A missing header and an empty one look the same to the caller.
  auto it = headers.find(lower(name));
  return it == headers.end() ? std::string() : it->second;
}

std::optional<std::string> Request::param(std::string_view name) const {
  // Pairs are split before decoding, so an encoded "&" or "=" stays part of its value. For
  // "a=x%26y&b", a gives "x&y" and b, which has no "=", gives "". The first of several equal names
  // wins.
  std::stringstream pairs(query);
  for (std::string pair; std::getline(pairs, pair, '&');) {
    auto eq = pair.find('=');
    std::string key = pair.substr(0, eq);
    if (httplib::detail::decode_url(key, true) == name) {
      return eq == std::string::npos ? std::string() : httplib::detail::decode_url(pair.substr(eq + 1), true);
    }
  }
  return std::nullopt;
}

// With exceptions turned off, text that is not JSON yields a discarded value instead of a throw,
// so check the type before reading members.
nlohmann::json Request::json() const { return nlohmann::json::parse(body, nullptr, false); }

TestOrigin::TestOrigin() {
  std::string lock_path = "/tmp/fenmar-e2e-origin-" + std::to_string(kPort) + ".lock";
  // The lock belongs to the open descriptor, so the kernel drops it even when the program crashes,
  // and the file left behind does no harm. O_CLOEXEC keeps launched programs from inheriting the
  // descriptor and holding the lock after this program has ended.
  lock_fd_ = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (lock_fd_ < 0) throw std::runtime_error("cannot open " + lock_path + ": " + std::strerror(errno));
  // flock blocks until the other holder is gone; a signal may interrupt it, and then it is simply
  // tried again.
  while (::flock(lock_fd_, LOCK_EX) != 0) {
    if (errno != EINTR) throw std::runtime_error("cannot lock " + lock_path + ": " + std::strerror(errno));
  }

  std::string tls = FENMAR_E2E_TLS_DIR;
  server_ = std::make_unique<httplib::SSLServer>((tls + "/origin.pem").c_str(), (tls + "/origin.key").c_str());
  if (!server_->is_valid()) throw std::runtime_error("the test origin cannot load " + tls + "/origin.pem");

  // The server calls this on its own worker threads, possibly several at once, so shared state is
  // reached only through record() and dispatch().
  auto handle = [this](const httplib::Request& in, httplib::Response& out) {
    Request request{.method = in.method, .path = in.path, .target = in.target, .body = in.body};
    auto question = in.target.find('?');
    if (question != std::string::npos) request.query = in.target.substr(question + 1);
    for (const auto& [name, value] : in.headers) request.headers[lower(name)] = value;
    // Recording comes before answering, so a test can see a request whose handler is still
    // running, and a page that has its answer is already in the log.
    record(request);
    Response response = dispatch(request);
    out.status = response.status;
    for (const auto& [name, value] : response.headers) out.set_header(name, value);
    out.set_header("Access-Control-Allow-Origin", "*");
    // Without no-store a browser could answer a repeated load from its cache, and that load would
    // never reach the log.
    out.set_header("Cache-Control", "no-store");
    // A 204 without a body must not get content, while an empty 200 or 404 still gets its content
    // type.
    if (!response.body.empty() || response.status != 204) out.set_content(response.body, response.content_type);
  };
  server_->Get(".*", handle);
  server_->Post(".*", handle);
  server_->Put(".*", handle);
  server_->Patch(".*", handle);
  server_->Delete(".*", handle);
  server_->Options(".*", handle);

  // Binding here rather than on the thread lets a port failure be thrown to whoever constructs the
  // origin.
  if (!server_->bind_to_port("127.0.0.1", kPort)) {
    throw std::runtime_error("the test origin cannot listen on 127.0.0.1:" + std::to_string(kPort));
  }
  thread_ = std::thread([this] {
    server_->listen_after_bind();
    // Set however the loop ends, so a loop that fails at once cannot leave the constructor waiting
    // forever.
    listening_done_ = true;
  });
  // stop() before the loop runs would be lost, so the constructor returns only once it runs.
  while (!server_->is_running() && !listening_done_) std::this_thread::sleep_for(1ms);
}

TestOrigin::~TestOrigin() {
  // The order matters: stop() makes the loop return, join() waits until the thread no longer uses
  // the members, and only then is the lock released, so the next program finds the port free.
  if (server_) server_->stop();
  if (thread_.joinable()) thread_.join();
  if (lock_fd_ >= 0) ::close(lock_fd_);
}

std::string TestOrigin::url(std::string_view path) {
  return "https://127.0.0.1:" + std::to_string(kPort) + std::string(path);
}

void TestOrigin::on(std::string method, std::string path, Handler handler) {
  // A second handler for the same method and path replaces the first. This may be called while the
  // server runs; a request already being answered keeps its own copy of the old handler.
  std::lock_guard lock(mutex_);
  handlers_[{std::move(method), std::move(path)}] = std::move(handler);
}
void TestOrigin::on_get(std::string path, Handler handler) { on("GET", std::move(path), std::move(handler)); }
void TestOrigin::on_post(std::string path, Handler handler) { on("POST", std::move(path), std::move(handler)); }

void TestOrigin::serve_html(std::string path, std::string html) {
  on_get(std::move(path), [html = std::move(html)](const Request&) { return Response::html(html); });
}

void TestOrigin::redirect_root_to(std::string url) {
  // dump() produces a quoted and escaped string, which serves as the script's string literal.
  // location.replace leaves no history entry for this page, so going back does not land on it
  // again.
  serve_html("/", "<!doctype html><meta charset=utf-8><title>redirect</title><script>location.replace(" +
                      nlohmann::json(url).dump() + ");</script>");
}

Response TestOrigin::dispatch(const Request& request) {
  // The handler is copied under the lock but called after it is released. A handler can therefore
  // call on() or requests() without deadlocking, and a slow one does not hold up other requests.
  Handler handler;
  {
    std::lock_guard lock(mutex_);
    auto it = handlers_.find({request.method, request.path});
    if (it != handlers_.end()) handler = it->second;
  }
  if (handler) return handler(request);
  if (request.method == "OPTIONS") {
    // Answers a CORS preflight by naming exactly the headers it asked for; the "*" used when it
    // named none would not cover Authorization.
    std::string wanted = request.header("access-control-request-headers");
    return Response{.status = 204,
                    .body = {},
                    .headers = {{"Access-Control-Allow-Methods", "GET, POST, PUT, PATCH, DELETE, OPTIONS"},
                                {"Access-Control-Allow-Headers", wanted.empty() ? "*" : wanted},
                                {"Access-Control-Max-Age", "600"}}};
  }
  // A report needs no further storage, since record() has already put it in the log where
  // reports() and wait_for_report() look.
  if (request.method == "POST" && request.path == "/report") return Response{.status = 204};
  if (request.method == "GET") {
    if (auto page = page_file(request.path)) return *page;
  }
  return Response::text(404, "not found: " + request.method + " " + request.path);
}

void TestOrigin::record(Request request) {
  {
    std::lock_guard lock(mutex_);
    log_.push_back(std::move(request));
  }
  // Notifying after the lock is released lets a woken waiter take the mutex at once.
  changed_.notify_all();
}

std::vector<Request> TestOrigin::requests() const {
  std::lock_guard lock(mutex_);
  return log_;
}

std::vector<Request> TestOrigin::requests(std::string_view method, std::string_view path) const {
  std::vector<Request> out;
  // The loop works on a private copy of the log, so its elements can be moved out without touching
  // log_.
  for (auto& request : requests()) {
    if (request.method == method && request.path == path) out.push_back(std::move(request));
  }
  return out;
}

std::vector<nlohmann::json> TestOrigin::reports() const {
  std::vector<nlohmann::json> out;
  for (const auto& request : requests("POST", "/report")) out.push_back(request.json());
  return out;
}

bool TestOrigin::wait_for(const std::function<bool(const std::vector<Request>&)>& predicate,
                          std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  // The predicate is tried before any waiting, so requests already logged count. It runs with
  // mutex_ held and must not call members of this object that lock it, such as requests().
  return changed_.wait_for(lock, timeout, [&] { return predicate(log_); });
}

std::optional<Request> TestOrigin::wait_for_request(std::string_view method, std::string_view path,
                                                    std::chrono::milliseconds timeout) const {
  std::optional<Request> found;
  wait_for(
      [&](const std::vector<Request>& log) {
        // The search covers the whole log, including requests from before this call; use
        // clear_log() first to wait for a new one.
        for (const auto& request : log) {
          if (request.method == method && request.path == path) {
            found = request;
            return true;
          }
        }
        return false;
      },
      timeout);
  return found;
}

std::optional<nlohmann::json> TestOrigin::wait_for_report(const std::function<bool(const nlohmann::json&)>& predicate,
                                                          std::chrono::milliseconds timeout) const {
  std::optional<nlohmann::json> found;
  wait_for(
      [&](const std::vector<Request>& log) {
        for (const auto& request : log) {
          if (request.method != "POST" || request.path != "/report") continue;
          // The log is parsed anew on every wake, so the predicate can see the same report several
          // times, and also bodies that are not JSON.
          auto body = request.json();
          if (predicate(body)) {
            found = std::move(body);
            return true;
          }
        }
        return false;
      },
      timeout);
  return found;
}

std::optional<nlohmann::json> TestOrigin::wait_for_report(std::string_view name,
                                                          std::chrono::milliseconds timeout) const {
  return wait_for_report(
      [&](const nlohmann::json& body) { return body.is_object() && body.value("name", "") == name; }, timeout);
}

void TestOrigin::clear_log() {
  // Only the log is emptied; installed handlers stay in place.
  std::lock_guard lock(mutex_);
  log_.clear();
}

}  // namespace fenmar::e2e
