#pragma once
// The HTTPS test origin: the application origin of the e2e build (https://127.0.0.1:47443,
// certificate tests/fixtures/tls/origin.pem). It runs inside the test program, logs every
// request it receives, serves the scenario pages of tests/e2e/pages/ and whatever a test
// installs with on_get()/on_post(), and takes the results pages POST to /report.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace httplib {
class SSLServer;
}

namespace fenmar::e2e {

using namespace std::chrono_literals;

// One request as the origin received it.
struct Request {
  std::string method{};
  std::string path{};    // decoded path, e.g. "/desktop/updater/latest.json"
  std::string query{};   // the raw query after '?', or ""
  std::string target{};  // the request target as sent, path and query
  std::map<std::string, std::string> headers{};  // lower-case names (last value wins)
  std::string body{};

  // A header's value, or "" (name in any case).
  std::string header(std::string_view name) const;
  // The value of a query parameter, or nullopt.
  std::optional<std::string> param(std::string_view name) const;
  // The body as JSON (null when it is not JSON).
  nlohmann::json json() const;
};

struct Response {
  int status = 200;
  std::string content_type = "text/html; charset=utf-8";
  std::string body{};
  std::vector<std::pair<std::string, std::string>> headers{};

  static Response html(std::string body) { return Response{.body = std::move(body)}; }
  static Response json(const nlohmann::json& value) {
    return Response{.content_type = "application/json", .body = value.dump()};
  }
  static Response text(int status, std::string body) {
    return Response{.status = status, .content_type = "text/plain; charset=utf-8", .body = std::move(body)};
  }
};

using Handler = std::function<Response(const Request&)>;

class TestOrigin {
 public:
  static constexpr int kPort = 47443;
  static constexpr auto kDefaultTimeout = 30s;

  // Starts listening. Takes a machine-wide lock first, so that test programs of several build
  // directories never share the port at the same time (it waits for the other to finish).
  TestOrigin();
  ~TestOrigin();
  TestOrigin(const TestOrigin&) = delete;
  TestOrigin& operator=(const TestOrigin&) = delete;

  // "https://127.0.0.1:47443" followed by path.
  static std::string url(std::string_view path = "");

  // Handlers for exact paths (without query); they take precedence over the pages folder.
  void on_get(std::string path, Handler handler);
  void on_post(std::string path, Handler handler);
  void on(std::string method, std::string path, Handler handler);
  // Serves a fixed HTML text at path.
  void serve_html(std::string path, std::string html);
  // Makes "/" a page that moves the top frame to url (e.g. "app://localhost/zoom.html") by
  // script, so that `main` lands on a page of the local content origin.
  void redirect_root_to(std::string url);

  // Every request so far, in arrival order.
  std::vector<Request> requests() const;
  // Requests with this method and path.
  std::vector<Request> requests(std::string_view method, std::string_view path) const;
  // The parsed bodies POSTed to /report so far, in arrival order.
  std::vector<nlohmann::json> reports() const;

  // Waits until predicate(log) holds; false on timeout.
  bool wait_for(const std::function<bool(const std::vector<Request>&)>& predicate,
                std::chrono::milliseconds timeout = kDefaultTimeout) const;
  // The first request with this method and path (waits for it).
  std::optional<Request> wait_for_request(std::string_view method, std::string_view path,
                                          std::chrono::milliseconds timeout = kDefaultTimeout) const;
  // The first report for which predicate holds (waits for it).
  std::optional<nlohmann::json> wait_for_report(const std::function<bool(const nlohmann::json&)>& predicate,
                                                std::chrono::milliseconds timeout = kDefaultTimeout) const;
  // The first report whose "name" member equals name (pages report {"name": ..., ...}).
  std::optional<nlohmann::json> wait_for_report(std::string_view name,
                                                std::chrono::milliseconds timeout = kDefaultTimeout) const;

  // Forgets the requests logged so far.
  void clear_log();

 private:
  Response dispatch(const Request& request);
  void record(Request request);

  int lock_fd_ = -1;
  std::unique_ptr<httplib::SSLServer> server_;
  std::thread thread_;
  std::atomic<bool> listening_done_{false};
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<Request> log_;
  std::map<std::pair<std::string, std::string>, Handler> handlers_;
};

}  // namespace fenmar::e2e
