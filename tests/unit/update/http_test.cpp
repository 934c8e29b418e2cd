// The updater's HTTPS client and the check and download over it, against a local HTTPS origin
// on the test certificate.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>

#include <fmt/format.h>

#include "downloaded.h"
#include "fixtures.h"
#include "test_servers.h"
#include "update/check.h"
#include "update/curl_transport.h"
#include "update/download.h"

namespace fenmar::update {
namespace {

using namespace testing;
using nlohmann::json;
namespace fs = std::filesystem;

// Everything but the address stays at its default, and a test changes the returned request as it
// needs.
HttpRequest at(std::string url) {
  HttpRequest request;
  request.url = std::move(url);
  return request;
}

std::string certificate() { return read_fixture("tls/origin.pem"); }

// A transport that trusts the test certificate and sees no proxy variables of the machine.
CurlTransport trusting_transport(EnvLookup env = [](std::string_view) { return std::optional<std::string>{}; }) {
  CurlTransportOptions options;
  options.extra_ca_pem = certificate();
  options.environment = std::move(env);
  return CurlTransport(options);
}

// The handlers run on server threads, so the flags, seen_ and plain_requests_ are touched only
// under mutex_. The manifest is written once in SetUp, before a test sends its first request, and
// is only read after that.
class HttpOrigin : public ::testing::Test {
 protected:
  HttpsOrigin origin_;
  std::mutex mutex_;
  std::condition_variable released_;
  // Set only in TearDown, so during a test /slow holds its answer back until its wait of ten
  // seconds ends.
  bool release_ = false;
  std::vector<httplib::Headers> seen_;
  json manifest_;
  // Answers whose body stalls wait for the test to let them go; one that gave up waiting
  // shows that the client waited for a body it had no use for.
  bool stalls_released_ = false;
  bool stall_gave_up_ = false;
  httplib::Server plain_;  // plain http on the same machine
  int plain_port_ = 0;
  std::thread plain_thread_;
  int plain_requests_ = 0;

  void SetUp() override {
    auto& s = origin_.server();
    s.Get("/latest.json", [this](const httplib::Request& req, httplib::Response& res) {
      remember(req);
      res.set_content(manifest_.dump(), "application/json");
    });
    s.Get("/nocontent", [this](const httplib::Request& req, httplib::Response& res) {
      remember(req);
      res.status = 204;
    });
    // The body names a version that no test expects, so a client that used it in spite of a
    // failing status would change the outcome.
    s.Get(R"(/status/(\d+))", [this](const httplib::Request& req, httplib::Response& res) {
      remember(req);
      res.status = std::stoi(req.matches[1]);
      res.set_content("{\"version\": \"9.9.9\"}", "application/json");
    });
    s.Get("/notjson", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("<html>down for maintenance</html>", "text/html");
    });
    s.Get("/noversion", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(R"({"url": "https://d/f", "signature": "S"})", "application/json");
    });
    // The wait comes before the handler returns, so not even the head goes out: the client sees
    // silence until its own time-out.
    s.Get("/slow", [this](const httplib::Request&, httplib::Response& res) {
      std::unique_lock lock(mutex_);
      released_.wait_for(lock, std::chrono::seconds(10), [this] { return release_; });
      res.set_content(manifest_.dump(), "application/json");
    });
    s.Get(R"(/redirect/(\d+))", [this](const httplib::Request& req, httplib::Response& res) {
      // /redirect/3 leads to /redirect/2, then /redirect/1, then /latest.json, which makes three
      // redirects.
      int left = std::stoi(req.matches[1]);
      // /redirect/N answers with the N-th redirect before the manifest.
      res.set_redirect(left <= 1 ? "/latest.json" : "/redirect/" + std::to_string(left - 1), 302);
    });
    // Leads back to the same origin under the name localhost, so the client has to verify the
    // certificate for a second name.
    s.Get("/away", [this](const httplib::Request&, httplib::Response& res) {
      res.set_redirect(origin_.url("/latest.json", "localhost"), 302);
    });
    s.Get("/payload", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(payload(), "application/octet-stream");
    });
    s.Get("/payload-chunked", [](const httplib::Request&, httplib::Response& res) {
      // The server calls this again with the offset reached so far until done() ends the body.
      // Steps of 16 bytes split the payload into several chunks, and the last one may be shorter.
      res.set_chunked_content_provider("application/octet-stream", [](size_t offset, httplib::DataSink& sink) {
        const std::string file = payload();
        if (offset >= file.size()) {
          sink.done();
          return true;
        }
        size_t n = std::min<size_t>(16, file.size() - offset);
        sink.write(file.data() + offset, n);
        return true;
      });
    });
    s.Get("/empty", [](const httplib::Request&, httplib::Response& res) { res.set_content("", "application/octet-stream"); });
    // The head (status N, 100 bytes announced) goes out at once; the body never comes.
    s.Get(R"(/stall/(\d+))", [this](const httplib::Request& req, httplib::Response& res) {
      res.status = std::stoi(req.matches[1]);
      res.set_content_provider(100, "application/json", [this](size_t, size_t, httplib::DataSink&) {
        std::unique_lock lock(mutex_);
        if (!released_.wait_for(lock, std::chrono::seconds(10), [this] { return stalls_released_; }))
          stall_gave_up_ = true;
        // Returning false gives the response up, so the connection ends short of the announced 100
        // bytes.
        return false;
      });
    });
    // 200 with 100 bytes announced; N of them come, then the connection closes.
    s.Get(R"(/cut/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
      size_t sent = std::stoul(req.matches[1]);
      res.set_content_provider(100, "application/json", [sent](size_t, size_t, httplib::DataSink& sink) {
        // With N = 0 the client gets a good head and not one byte of body; with N = 1 the body
        // breaks after it has begun.
        if (sent > 0) sink.write(std::string(sent, ' ').data(), sent);
        return false;
      });
    });
    // 16 MiB of white space without a length.
    s.Get("/endless", [](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("application/json", [](size_t offset, httplib::DataSink& sink) {
        // 16 MiB lies above both bounds tested with this route, the 4 MiB for a manifest and the 1
        // MiB limit set for a download.
        if (offset >= (std::size_t{16} << 20)) {
          sink.done();
          return true;
        }
        static const std::string spaces(64 * 1024, ' ');
        // The result of write() is handed back, so the body stops early once the client has closed
        // the connection.
        return sink.write(spaces.data(), spaces.size());
      });
    });
    // 100 MiB announced; the body stalls.
    s.Get("/announced-huge", [this](const httplib::Request&, httplib::Response& res) {
      // No byte of the body is sent, so a refusal for size can only rest on the length announced
      // in the head.
      res.set_content_provider(std::size_t{100} << 20, "application/json", [this](size_t, size_t, httplib::DataSink&) {
        std::unique_lock lock(mutex_);
        if (!released_.wait_for(lock, std::chrono::seconds(10), [this] { return stalls_released_; }))
          stall_gave_up_ = true;
        return false;
      });
    });
    // The captured part keeps its leading slash: /to-http/payload leads to /payload on the plain
    // server.
    s.Get(R"(/to-http(/.*))", [this](const httplib::Request& req, httplib::Response& res) {
      res.set_redirect("http://127.0.0.1:" + std::to_string(plain_port_) + req.matches[1].str(), 302);
    });
    plain_.Get("/latest.json", [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      ++plain_requests_;
      res.set_content(manifest_.dump(), "application/json");
    });
    plain_.Get("/payload", [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      ++plain_requests_;
      res.set_content(payload(), "application/octet-stream");
    });
    // Binding comes first because it yields the port the system picked. The thread then listens on
    // it, and the loop below waits until the server is running, so that no test reaches it too
    // early.
    plain_port_ = plain_.bind_to_any_port("127.0.0.1");
    plain_thread_ = std::thread([this] { plain_.listen_after_bind(); });
    while (!plain_.is_running()) std::this_thread::yield();
    origin_.start();
    // The download address points back at this origin and the signature fits what /payload serves,
    // so a record from a check can go straight into download().
    manifest_ = {{"version", "0.2.0"}, {"notes", "n"}, {"url", origin_.url("/payload")}, {"signature", payload_signature()}};
  }

  // Both release flags are set before the servers stop, so no handler is left sitting out its ten
  // seconds.
  void TearDown() override {
    release_stalls();
    {
      // The lock ends with this block. Woken handlers need the mutex to leave their wait, so it
      // must not be held while the servers stop.
      std::lock_guard lock(mutex_);
      release_ = true;
    }
    released_.notify_all();
    origin_.stop();
    plain_.stop();
    // listen_after_bind() returns only after stop(), so joining earlier would hang, and destroying
    // the thread object unjoined would end the process.
    plain_thread_.join();
  }

  // Lets stalled bodies end; true when none of them had given up waiting before.
  bool release_stalls() {
    // A test may call this before TearDown does; setting the flag a second time changes nothing.
    std::lock_guard lock(mutex_);
    stalls_released_ = true;
    released_.notify_all();
    return !stall_gave_up_;
  }

  // /latest.json, /nocontent and /status/N record their requests here. The other routes leave no
  // trace in seen_, and the plain server counts its own in plain_requests_.
  void remember(const httplib::Request& req) {
    std::lock_guard lock(mutex_);
    seen_.push_back(req.headers);
  }

  // The current version 0.1.2 is older than the manifest's 0.2.0, so a check that reads the
  // manifest offers an update. The endpoints are dereferenced right after parsing, so they must be
  // valid addresses.
  UpdaterContext context(std::vector<std::string> endpoints) {
    UpdaterContext c;
    c.settings.pubkey = test_pubkey();
    for (const auto& e : endpoints) c.settings.endpoints.push_back(*url::parse(e));
    c.current_version = *semver::parse("0.1.2");
    c.build = {"linux", "x86_64", std::nullopt};
    c.product_name = "Fenmar";
    c.program_args = {"/usr/bin/fenmar-desktop"};
    c.executable_path = [] { return Result<std::filesystem::path>("/usr/bin/fenmar-desktop"); };
    return c;
  }

  // Fetches a path with the trusting client; the status, or the client's error text.
  std::string fetch(const HttpRequest& request, CurlTransport transport = trusting_transport()) {
    std::string outcome;
    // The head handler returns false, so the body is declined and success means only that a head
    // came in. The address in the outcome is the one that answered after any redirects.
    auto got = transport.get(
        request, [&](const ResponseHead& head) { outcome = std::to_string(head.status) + " " + head.url; return false; },
        [](auto) { return true; });
    return got ? outcome : got.error().message;
  }
};

// Endpoints are asked in order. A failing status moves on to the next, a 204 ends the check with
// no update, and a body that is not JSON ends it with an error, even though /latest.json would
// have served in both cases. The missing field of /noversion stays the outcome when only a 503
// follows it.
TEST_F(HttpOrigin, EndpointLoopCases) {
  struct Case {
    std::vector<std::string> paths;
    std::string outcome;  // the offered version, "none", or the error text
  } cases[] = {
      {{"/latest.json"}, "0.2.0"},
      {{"/nocontent", "/latest.json"}, "none"},
      {{"/status/404"}, "Could not fetch a valid release JSON from the remote"},
      {{"/status/500", "/latest.json"}, "0.2.0"},
      {{"/noversion", "/status/503"}, "missing field `version`"},
      {{"/notjson", "/latest.json"}, "error decoding response body for url (" + origin_.url("/notjson") + ")"},
      {{"/redirect/3"}, "0.2.0"},
      {{"/away"}, "0.2.0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.paths[0]);
    std::vector<std::string> endpoints;
    for (const auto& p : c.paths) endpoints.push_back(origin_.url(p));
    auto transport = trusting_transport();
    auto result = check(context(endpoints), {}, transport);
    // A good result may still hold nothing, which means no update. The failure is tested first,
    // because only a good result can be dereferenced.
    std::string outcome = !result ? result.error().message : *result ? (*result)->version : "none";
    EXPECT_EQ(outcome, c.outcome);
  }
}

// The status decides when the head arrives: an unwanted body is not waited for, and a body that
// breaks is the same error whether or not any of it came.
TEST_F(HttpOrigin, StatusDecidesAtTheHead) {
  // The stalled cases must pass while the server still holds the body back. In the cut cases the
  // status was good, so the broken body ends the check and /latest.json is not asked.
  struct Case {
    std::vector<std::string> paths;
    std::string outcome;
  } cases[] = {
      {{"/stall/503", "/latest.json"}, "0.2.0"},
      {{"/stall/404"}, "Could not fetch a valid release JSON from the remote"},
      {{"/stall/204", "/latest.json"}, "none"},
      {{"/cut/0", "/latest.json"}, "request or response body error for url (" + origin_.url("/cut/0") + ")"},
      {{"/cut/1", "/latest.json"}, "request or response body error for url (" + origin_.url("/cut/1") + ")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.paths[0]);
    std::vector<std::string> endpoints;
    for (const auto& p : c.paths) endpoints.push_back(origin_.url(p));
    auto transport = trusting_transport();
    auto result = check(context(endpoints), {}, transport);
    std::string outcome = !result ? result.error().message : *result ? (*result)->version : "none";
    EXPECT_EQ(outcome, c.outcome);
  }
  // False would mean that some handler waited its full ten seconds, so the client had not gone on
  // at the head.
  EXPECT_TRUE(release_stalls()) << "a stalled body was waited for";
}

// /endless announces no length, so the limit has to act while the body arrives, after about a
// quarter of its 16 MiB. /announced-huge is refused by its announced length. In both cases the
// check ends there and does not go on to /latest.json.
TEST_F(HttpOrigin, ManifestBodyIsBoundedAsItArrives) {
  for (const char* path : {"/endless", "/announced-huge"}) {
    SCOPED_TRACE(path);
    auto transport = trusting_transport();
    auto result = check(context({origin_.url(path), origin_.url("/latest.json")}), {}, transport);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message,
              "the update manifest is larger than 4194304 bytes for url (" + origin_.url(path) + ")");
  }
  EXPECT_TRUE(release_stalls()) << "an announced oversized body was waited for";
}

TEST_F(HttpOrigin, NoPlainHttpBehindAnHttpsEndpoint) {
  auto transport = trusting_transport();
  auto only = check(context({origin_.url("/to-http/latest.json")}), {}, transport);
  ASSERT_FALSE(only);
  // The error names the https address that sent the redirect, not the http address it pointed to.
  EXPECT_EQ(only.error().message, "error following redirect for url (" + origin_.url("/to-http/latest.json") + ")");
  // A later https endpoint serves; the refused redirect is forgotten like any request error.
  auto next = check(context({origin_.url("/to-http/latest.json"), origin_.url("/latest.json")}), {}, transport);
  ASSERT_TRUE(next) << next.error().message;
  ASSERT_TRUE(*next);
  {
    // The count is read before the part below, which does reach the plain server. The block must
    // end the lock first, because the plain handler takes the same mutex.
    std::lock_guard lock(mutex_);
    EXPECT_EQ(plain_requests_, 0);
  }

  // With plain http allowed by the settings the redirect is followed.
  auto insecure = context({origin_.url("/to-http/latest.json")});
  insecure.settings.dangerous_insecure_transport_protocol = true;
  auto followed = check(insecure, {}, transport);
  ASSERT_TRUE(followed) << followed.error().message;
  ASSERT_TRUE(*followed);

  // The download may be redirected to http: what it fetches is verified by its signature.
  UpdateRecord record = **followed;
  // Only the address changes; the signature from the manifest still fits, since the plain server
  // sends the same payload.
  record.download_url = origin_.url("/to-http/payload");
  auto file = download(record, {}, [](const ProgressEvent&) {}, test_pubkey(), transport);
  ASSERT_TRUE(file) << file.error().message;
  EXPECT_EQ(content(*file), payload());
}

TEST_F(HttpOrigin, NoContentLeavesLaterEndpointsUnasked) {
  auto transport = trusting_transport();
  auto result = check(context({origin_.url("/nocontent"), origin_.url("/latest.json")}), {}, transport);
  ASSERT_TRUE(result);
  EXPECT_FALSE(*result);
  std::lock_guard lock(mutex_);
  // Both routes record their requests, so a single entry shows that /latest.json was not asked.
  EXPECT_EQ(seen_.size(), 1u);
}

TEST_F(HttpOrigin, RequestHeaders) {
  auto transport = trusting_transport();
  CheckOptions options;
  options.headers = {{"X-Fenmar-Test", "yes"}};
  auto result = check(context({origin_.url("/latest.json")}), options, transport);
  ASSERT_TRUE(result) << result.error().message;
  std::lock_guard lock(mutex_);
  ASSERT_EQ(seen_.size(), 1u);
  const auto& headers = seen_[0];
  // httplib compares header names without regard to case, so the spelling used here need not match
  // the one sent.
  auto value = [&](const char* name) {
    auto it = headers.find(name);
    return it == headers.end() ? std::string("<absent>") : it->second;
  };
  EXPECT_EQ(value("User-Agent"), "fenmar-updater/0.1.2");
  EXPECT_EQ(value("Accept"), "application/json");
  EXPECT_EQ(value("X-Fenmar-Test"), "yes");
  // The headers are a multimap: a second Accept would be hidden from find() but raises this count
  // to 2.
  EXPECT_EQ(headers.count("Accept"), 1u);
}

// From /redirect/11 the tenth redirect lands on /redirect/1. Following that one would be the
// eleventh, so the error names /redirect/1. /redirect/10 reaches the manifest with its tenth.
TEST_F(HttpOrigin, TenRedirectsAreFollowedTheEleventhFails) {
  EXPECT_EQ(fetch(at(origin_.url("/redirect/10"))), "200 " + origin_.url("/latest.json"));
  EXPECT_EQ(fetch(at(origin_.url("/redirect/11"))), "error following redirect for url (" + origin_.url("/redirect/1") + ")");
}

TEST_F(HttpOrigin, TimeOutCoversTheWholeRequest) {
  HttpRequest slow = at(origin_.url("/slow"));
  slow.timeout = std::chrono::milliseconds(1);
  EXPECT_EQ(fetch(slow), "error sending request for url (" + origin_.url("/slow") + ")");
  HttpRequest endless = at(origin_.url("/latest.json"));
  // The largest value has to act as no practical limit. If it wrapped to a negative or tiny number
  // on conversion, this fetch would fail.
  endless.timeout = std::chrono::milliseconds::max();
  EXPECT_EQ(fetch(endless), "200 " + origin_.url("/latest.json"));

  // A time-out is remembered and the next endpoint serves.
  auto transport = trusting_transport();
  CheckOptions options;
  // The time-out applies to each request on its own: /slow uses up its whole second, and
  // /latest.json still has time to answer.
  options.timeout = std::chrono::milliseconds(1000);
  auto result = check(context({origin_.url("/slow"), origin_.url("/latest.json")}), options, transport);
  ASSERT_TRUE(result) << result.error().message;
  ASSERT_TRUE(*result);

  options.timeout = std::chrono::milliseconds(1);
  auto only = check(context({origin_.url("/slow")}), options, transport);
  ASSERT_FALSE(only);
  EXPECT_EQ(only.error().message, "error sending request for url (" + origin_.url("/slow") + ")");
}

// Starting and stopping a second origin gives a well-formed address where nothing listens any
// more.
TEST_F(HttpOrigin, RefusedConnection) {
  HttpsOrigin closed;
  closed.start();
  std::string address = closed.url("/latest.json");
  closed.stop();
  EXPECT_EQ(fetch(at(address)), "error sending request for url (" + address + ")");
}

TEST_F(HttpOrigin, CertificateAndHostNameVerification) {
  CurlTransportOptions untrusting;
  // No extra certificate is given, so the origin is not trusted. The proxy variables are still
  // hidden, so that the certificate is the cause of the failure.
  untrusting.environment = [](std::string_view) { return std::optional<std::string>{}; };
  const std::string address = origin_.url("/latest.json");
  EXPECT_EQ(fetch(at(address), CurlTransport(untrusting)), "error sending request for url (" + address + ")");
  HttpRequest relaxed = at(address);
  // The same transport now succeeds, because the permission travels with the request and not with
  // the transport.
  relaxed.accept_invalid_certs = true;
  EXPECT_EQ(fetch(relaxed, CurlTransport(untrusting)), "200 " + address);

  // 127.0.0.2 reaches this machine but is not a name of the certificate.
  HttpsOrigin other("127.0.0.2");
  other.server().Get("/x", [](const httplib::Request&, httplib::Response& res) { res.set_content("x", "text/plain"); });
  other.start();
  EXPECT_EQ(fetch(at(other.url("/x"))), "error sending request for url (" + other.url("/x") + ")");
  HttpRequest any_name = at(other.url("/x"));
  // The certificate is trusted here and only the name does not fit, so this flag is enough without
  // accept_invalid_certs.
  any_name.accept_invalid_hostnames = true;
  EXPECT_EQ(fetch(any_name), "200 " + other.url("/x"));
}

TEST_F(HttpOrigin, ThroughTheChecksProxy) {
  ConnectProxy proxy;
  auto transport = trusting_transport();
  CheckOptions options;
  options.proxy = proxy.url();
  auto result = check(context({origin_.url("/latest.json")}), options, transport);
  ASSERT_TRUE(result) << result.error().message;
  ASSERT_TRUE(*result);
  // The proxy lists the host and port it was asked to connect to, so the origin's address here
  // shows that the check went through it.
  EXPECT_EQ(proxy.targets(), std::vector<std::string>{"127.0.0.1:" + std::to_string(origin_.port())});

  // The download goes through the check's proxy too.
  std::vector<std::string> events;
  // The download options name no proxy. The record carries the one from the check, so the count of
  // targets rises from 1 to 2.
  auto file = download(**result, {}, [&](const ProgressEvent&) {}, test_pubkey(), transport);
  ASSERT_TRUE(file) << file.error().message;
  EXPECT_EQ(proxy.targets().size(), 2u);
}

// Sets proxy variables of this process for one test and puts the machine's back afterwards.
class ProxyEnvironment {
 public:
  // Clears both spellings of each variable, so that only what a test sets has an effect. Variables
  // that were not set are not saved.
  ProxyEnvironment() {
    for (const char* name : kNames) {
      const char* value = std::getenv(name);
      // Copies the value before unsetenv(), after which the pointer from getenv() may no longer be
      // valid.
      if (value) saved_.emplace_back(name, value);
      unsetenv(name);
    }
  }
  ~ProxyEnvironment() {
    // Clearing all names first also removes a variable that the test set and the machine never
    // had; the saved ones are then put back.
    for (const char* name : kNames) unsetenv(name);
    for (const auto& [name, value] : saved_) setenv(name.c_str(), value.c_str(), 1);
  }
  void set(const char* name, const std::string& value) { setenv(name, value.c_str(), 1); }

 private:
  static constexpr const char* kNames[] = {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"};
  std::vector<std::pair<std::string, std::string>> saved_;
};

TEST_F(HttpOrigin, ThroughUpperCaseHttpsProxyOfTheProcess) {
  ConnectProxy proxy;
  ProxyEnvironment environment;
  environment.set("HTTPS_PROXY", proxy.url());
  CurlTransportOptions options;
  options.extra_ca_pem = certificate();
  CurlTransport transport(options);  // the process's own environment
  auto result = check(context({origin_.url("/latest.json")}), {}, transport);
  ASSERT_TRUE(result) << result.error().message;
  // Set after the transport was built and still obeyed, so the variables are read when a request
  // is made and not at construction.
  environment.set("NO_PROXY", "127.0.0.1");
  auto exempt = check(context({origin_.url("/latest.json")}), {}, transport);
  ASSERT_TRUE(exempt) << exempt.error().message;
  // The one target comes from the first check; the exempt one went straight to the origin.
  EXPECT_EQ(proxy.targets(), std::vector<std::string>{"127.0.0.1:" + std::to_string(origin_.port())});
}

// The origin itself is up, so a success here would mean that the client had gone around the proxy.
// The error names the requested address, not the proxy's.
TEST_F(HttpOrigin, UnreachableProxyFailsTheRequest) {
  HttpRequest request = at(origin_.url("/latest.json"));
  request.proxy = "http://127.0.0.1:1";
  EXPECT_EQ(fetch(request), "error sending request for url (" + origin_.url("/latest.json") + ")");
}

// Points TMPDIR at a fresh folder for one test, and puts the machine's back afterwards.
class TempFolder {
 public:
  TempFolder() {
    // Stays empty if TMPDIR was unset, so the destructor can tell unset from set to an empty
    // value.
    if (const char* value = std::getenv("TMPDIR")) saved_ = value;
    // The system's folder is looked up while TMPDIR still has its old value. mkdtemp() writes the
    // final name over the six X characters, so the pattern has to be a writable string.
    std::string pattern = (fs::temp_directory_path() / "fenmar-http-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
    setenv("TMPDIR", path_.c_str(), 1);
  }
  ~TempFolder() {
    if (saved_) setenv("TMPDIR", saved_->c_str(), 1); else unsetenv("TMPDIR");
    // The overload with an error code keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  std::optional<std::string> saved_;
  fs::path path_;
};

// Gives octal digits without a leading zero, such as "700" for a folder open to its owner alone.
std::string permissions(fs::perms perms) {
  return fmt::format("{:o}", static_cast<unsigned>(perms & fs::perms::mask));
}

// The temporary folder is a member, so TMPDIR points at it before a test body starts. Downloads
// then land where a test can look for leftovers.
class DownloadOverHttps : public HttpOrigin {
 protected:
  TempFolder temp_;
  std::vector<std::string> events_;
  // Progress is noted without its size, because the network decides how the body is split into
  // chunks.
  ProgressSink sink_ = [this](const ProgressEvent& e) {
    if (auto* s = std::get_if<Started>(&e))
      events_.push_back(s->content_length ? "Started(" + std::to_string(*s->content_length) + ")" : "Started(null)");
    else if (std::holds_alternative<Progress>(e))
      events_.push_back("Progress");
    else
      events_.push_back("Finished");
  };

  // The transport lasts only for this call, while the returned file stays readable afterwards.
  Result<DownloadedFile> run(const std::string& path, const std::string& signature, const DownloadOptions& options = {}) {
    UpdateRecord record;
    record.download_url = origin_.url(path);
    record.signature = signature;
    auto transport = trusting_transport();
    return download(record, options, sink_, test_pubkey(), transport);
  }

  // Started, one or more Progress, Finished: in that order and nothing else.
  void expect_order(const std::string& started) {
    // Also guards front() and back() below against an empty list.
    ASSERT_GE(events_.size(), 3u);
    EXPECT_EQ(events_.front(), started);
    EXPECT_EQ(events_.back(), "Finished");
    for (size_t i = 1; i + 1 < events_.size(); ++i) EXPECT_EQ(events_[i], "Progress");
  }
};

TEST_F(DownloadOverHttps, WithContentLength) {
  auto file = run("/payload", payload_signature());
  ASSERT_TRUE(file) << file.error().message;
  EXPECT_EQ(content(*file), payload());
  expect_order("Started(" + std::to_string(payload().size()) + ")");
}

// A chunked response carries no content-length, so Started has no number.
TEST_F(DownloadOverHttps, ChunkedWithoutContentLengthAndLegacySignature) {
  auto file = run("/payload-chunked", legacy_signature());
  ASSERT_TRUE(file) << file.error().message;
  EXPECT_EQ(content(*file), payload());
  expect_order("Started(null)");
}

TEST_F(DownloadOverHttps, EmptyBody) {
  auto file = run("/empty", payload_signature());
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error().message, "The signature verification failed");
  EXPECT_EQ(events_, std::vector<std::string>{"Finished"});
}

TEST_F(DownloadOverHttps, SignedWithAnotherKey) {
  auto file = run("/payload", other_key_signature());
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error().message, "The signature was created with a different key than the one provided");
  EXPECT_EQ(events_.back(), "Finished");
}

TEST_F(DownloadOverHttps, StatusDecidesAtTheHeadAndUnknownCodesHaveAFixedReason) {
  auto stalled = run("/stall/404", payload_signature());
  ASSERT_FALSE(stalled);
  EXPECT_EQ(stalled.error().message, "`Download request failed with status: 404 Not Found`");
  // This code has no reason phrase of its own, so a fixed text takes its place in the message.
  auto unknown = run("/status/599", payload_signature());
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message, "`Download request failed with status: 599 <unknown status code>`");
  for (const char* path : {"/cut/0", "/cut/1"}) {
    auto cut = run(path, payload_signature());
    ASSERT_FALSE(cut);
    EXPECT_EQ(cut.error().message, "request or response body error for url (" + origin_.url(path) + ")");
  }
  EXPECT_TRUE(release_stalls()) << "a stalled body was waited for";
}

TEST_F(DownloadOverHttps, BoundedByTheLimitAndWrittenToAPrivateFile) {
  DownloadOptions options;
  // This is 1048576, the number in the expected message.
  options.max_length = 1 << 20;
  for (const char* path : {"/endless", "/announced-huge"}) {
    SCOPED_TRACE(path);
    // Cleared for each path, so after the loop the list holds only what /announced-huge caused;
    // /endless does report progress before it is refused.
    events_.clear();
    auto refused = run(path, payload_signature(), options);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "The update file is larger than the download limit of 1048576 bytes");
  }
  // The announced length is refused before anything arrives.
  EXPECT_TRUE(events_.empty());
  EXPECT_TRUE(release_stalls()) << "an announced oversized body was waited for";
  // A refused download leaves nothing behind.
  EXPECT_TRUE(fs::is_empty(temp_.path()));

  // While it arrives the file is this user's alone, in a folder that is this user's alone.
  std::vector<std::string> seen;
  // Takes the place of the fixture's sink so that the permissions are read while the body is still
  // arriving. run() uses whatever sink_ holds when it is called.
  sink_ = [&](const ProgressEvent& e) {
    if (!std::holds_alternative<Progress>(e)) return;
    for (const auto& folder : fs::directory_iterator(temp_.path())) {
      // "fenmar-update-" has 14 characters, so substr() drops the part of the folder name that
      // differs from run to run.
      seen.push_back(folder.path().filename().string().substr(0, 14) + " " +
                     permissions(fs::status(folder.path()).permissions()) + " " +
                     permissions(fs::status(folder.path() / "download").permissions()));
    }
  };
  auto file = run("/payload", payload_signature());
  ASSERT_TRUE(file) << file.error().message;
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen[0], "fenmar-update- 700 600");
  // The file lies in its own folder, and that folder lies directly in TMPDIR.
  EXPECT_EQ(file->path().parent_path().parent_path(), temp_.path());
  EXPECT_EQ(file->size(), payload().size());
  EXPECT_EQ(content(*file), payload());
  // The file goes with its holder.
  { DownloadedFile released = std::move(*file); }
  // Empty although `file` is still in scope: the move handed the download to `released`, and its
  // end with the block removed both the file and its folder.
  EXPECT_TRUE(fs::is_empty(temp_.path()));
}

TEST_F(DownloadOverHttps, FailingStatusAndRedirects) {
  auto missing = run("/status/404", payload_signature());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "`Download request failed with status: 404 Not Found`");
  auto unavailable = run("/status/503", payload_signature());
  ASSERT_FALSE(unavailable);
  EXPECT_EQ(unavailable.error().message, "`Download request failed with status: 503 Service Unavailable`");
  // Read before the redirect case below and covers both failing statuses, neither of which sent an
  // event.
  EXPECT_TRUE(events_.empty());

  // The download stops at the same eleventh redirect as a plain fetch, and the error names the
  // last address reached.
  auto too_many = run("/redirect/11", payload_signature());
  ASSERT_FALSE(too_many);
  EXPECT_EQ(too_many.error().message, "error following redirect for url (" + origin_.url("/redirect/1") + ")");
}

}  // namespace
}  // namespace fenmar::update
