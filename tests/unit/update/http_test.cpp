// The updater's HTTPS client and the check and download over it, against a local HTTPS origin
// on the test certificate.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>

#include "fixtures.h"
#include "test_servers.h"
#include "update/check.h"
#include "update/curl_transport.h"
#include "update/download.h"

namespace fenmar::update {
namespace {

using namespace testing;
using nlohmann::json;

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

class HttpOrigin : public ::testing::Test {
 protected:
  HttpsOrigin origin_;
  std::mutex mutex_;
  std::condition_variable released_;
  bool release_ = false;
  std::vector<httplib::Headers> seen_;
  json manifest_;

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
    s.Get("/slow", [this](const httplib::Request&, httplib::Response& res) {
      std::unique_lock lock(mutex_);
      released_.wait_for(lock, std::chrono::seconds(10), [this] { return release_; });
      res.set_content(manifest_.dump(), "application/json");
    });
    s.Get(R"(/redirect/(\d+))", [this](const httplib::Request& req, httplib::Response& res) {
      int left = std::stoi(req.matches[1]);
      // /redirect/N answers with the N-th redirect before the manifest.
      res.set_redirect(left <= 1 ? "/latest.json" : "/redirect/" + std::to_string(left - 1), 302);
    });
    s.Get("/away", [this](const httplib::Request&, httplib::Response& res) {
      res.set_redirect(origin_.url("/latest.json", "localhost"), 302);
    });
    s.Get("/payload", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(payload(), "application/octet-stream");
    });
    s.Get("/payload-chunked", [](const httplib::Request&, httplib::Response& res) {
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
    origin_.start();
    manifest_ = {{"version", "0.2.0"}, {"notes", "n"}, {"url", origin_.url("/payload")}, {"signature", payload_signature()}};
  }

  void TearDown() override {
    {
      std::lock_guard lock(mutex_);
      release_ = true;
    }
    released_.notify_all();
    origin_.stop();
  }

  void remember(const httplib::Request& req) {
    std::lock_guard lock(mutex_);
    seen_.push_back(req.headers);
  }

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
    auto got = transport.get(
        request, [&](const ResponseHead& head) { outcome = std::to_string(head.status) + " " + head.url; return false; },
        [](auto) {});
    return got ? outcome : got.error().message;
  }
};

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
    std::string outcome = !result ? result.error().message : *result ? (*result)->version : "none";
    EXPECT_EQ(outcome, c.outcome);
  }
}

TEST_F(HttpOrigin, NoContentLeavesLaterEndpointsUnasked) {
  auto transport = trusting_transport();
  auto result = check(context({origin_.url("/nocontent"), origin_.url("/latest.json")}), {}, transport);
  ASSERT_TRUE(result);
  EXPECT_FALSE(*result);
  std::lock_guard lock(mutex_);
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
  auto value = [&](const char* name) {
    auto it = headers.find(name);
    return it == headers.end() ? std::string("<absent>") : it->second;
  };
  EXPECT_EQ(value("User-Agent"), "fenmar-updater/0.1.2");
  EXPECT_EQ(value("Accept"), "application/json");
  EXPECT_EQ(value("X-Fenmar-Test"), "yes");
  EXPECT_EQ(headers.count("Accept"), 1u);
}

TEST_F(HttpOrigin, TenRedirectsAreFollowedTheEleventhFails) {
  EXPECT_EQ(fetch(at(origin_.url("/redirect/10"))), "200 " + origin_.url("/latest.json"));
  EXPECT_EQ(fetch(at(origin_.url("/redirect/11"))), "error following redirect for url (" + origin_.url("/redirect/1") + ")");
}

TEST_F(HttpOrigin, TimeOutCoversTheWholeRequest) {
  HttpRequest slow = at(origin_.url("/slow"));
  slow.timeout = std::chrono::milliseconds(1);
  EXPECT_EQ(fetch(slow), "error sending request for url (" + origin_.url("/slow") + ")");
  HttpRequest endless = at(origin_.url("/latest.json"));
  endless.timeout = std::chrono::milliseconds::max();
  EXPECT_EQ(fetch(endless), "200 " + origin_.url("/latest.json"));

  // A time-out is remembered and the next endpoint serves.
  auto transport = trusting_transport();
  CheckOptions options;
  options.timeout = std::chrono::milliseconds(1000);
  auto result = check(context({origin_.url("/slow"), origin_.url("/latest.json")}), options, transport);
  ASSERT_TRUE(result) << result.error().message;
  ASSERT_TRUE(*result);

  options.timeout = std::chrono::milliseconds(1);
  auto only = check(context({origin_.url("/slow")}), options, transport);
  ASSERT_FALSE(only);
  EXPECT_EQ(only.error().message, "error sending request for url (" + origin_.url("/slow") + ")");
}

TEST_F(HttpOrigin, RefusedConnection) {
  HttpsOrigin closed;
  closed.start();
  std::string address = closed.url("/latest.json");
  closed.stop();
  EXPECT_EQ(fetch(at(address)), "error sending request for url (" + address + ")");
}

TEST_F(HttpOrigin, CertificateAndHostNameVerification) {
  CurlTransportOptions untrusting;
  untrusting.environment = [](std::string_view) { return std::optional<std::string>{}; };
  const std::string address = origin_.url("/latest.json");
  EXPECT_EQ(fetch(at(address), CurlTransport(untrusting)), "error sending request for url (" + address + ")");
  HttpRequest relaxed = at(address);
  relaxed.accept_invalid_certs = true;
  EXPECT_EQ(fetch(relaxed, CurlTransport(untrusting)), "200 " + address);

  // 127.0.0.2 reaches this machine but is not a name of the certificate.
  HttpsOrigin other("127.0.0.2");
  other.server().Get("/x", [](const httplib::Request&, httplib::Response& res) { res.set_content("x", "text/plain"); });
  other.start();
  EXPECT_EQ(fetch(at(other.url("/x"))), "error sending request for url (" + other.url("/x") + ")");
  HttpRequest any_name = at(other.url("/x"));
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
  EXPECT_EQ(proxy.targets(), std::vector<std::string>{"127.0.0.1:" + std::to_string(origin_.port())});

  // The download goes through the check's proxy too.
  std::vector<std::string> events;
  auto file = download(**result, {}, [&](const ProgressEvent&) {}, test_pubkey(), transport);
  ASSERT_TRUE(file) << file.error().message;
  EXPECT_EQ(proxy.targets().size(), 2u);
}

// Sets proxy variables of this process for one test and puts the machine's back afterwards.
class ProxyEnvironment {
 public:
  ProxyEnvironment() {
    for (const char* name : kNames) {
      const char* value = std::getenv(name);
      if (value) saved_.emplace_back(name, value);
      unsetenv(name);
    }
  }
  ~ProxyEnvironment() {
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
  environment.set("NO_PROXY", "127.0.0.1");
  auto exempt = check(context({origin_.url("/latest.json")}), {}, transport);
  ASSERT_TRUE(exempt) << exempt.error().message;
  EXPECT_EQ(proxy.targets(), std::vector<std::string>{"127.0.0.1:" + std::to_string(origin_.port())});
}

TEST_F(HttpOrigin, UnreachableProxyFailsTheRequest) {
  HttpRequest request = at(origin_.url("/latest.json"));
  request.proxy = "http://127.0.0.1:1";
  EXPECT_EQ(fetch(request), "error sending request for url (" + origin_.url("/latest.json") + ")");
}

class DownloadOverHttps : public HttpOrigin {
 protected:
  std::vector<std::string> events_;
  ProgressSink sink_ = [this](const ProgressEvent& e) {
    if (auto* s = std::get_if<Started>(&e))
      events_.push_back(s->content_length ? "Started(" + std::to_string(*s->content_length) + ")" : "Started(null)");
    else if (std::holds_alternative<Progress>(e))
      events_.push_back("Progress");
    else
      events_.push_back("Finished");
  };

  Result<std::vector<std::uint8_t>> run(const std::string& path, const std::string& signature) {
    UpdateRecord record;
    record.download_url = origin_.url(path);
    record.signature = signature;
    auto transport = trusting_transport();
    return download(record, {}, sink_, test_pubkey(), transport);
  }

  // Started, one or more Progress, Finished: in that order and nothing else.
  void expect_order(const std::string& started) {
    ASSERT_GE(events_.size(), 3u);
    EXPECT_EQ(events_.front(), started);
    EXPECT_EQ(events_.back(), "Finished");
    for (size_t i = 1; i + 1 < events_.size(); ++i) EXPECT_EQ(events_[i], "Progress");
  }
};

TEST_F(DownloadOverHttps, WithContentLength) {
  auto file = run("/payload", payload_signature());
  ASSERT_TRUE(file) << file.error().message;
  EXPECT_EQ(*file, bytes(payload()));
  expect_order("Started(" + std::to_string(payload().size()) + ")");
}

TEST_F(DownloadOverHttps, ChunkedWithoutContentLengthAndLegacySignature) {
  auto file = run("/payload-chunked", legacy_signature());
  ASSERT_TRUE(file) << file.error().message;
  EXPECT_EQ(*file, bytes(payload()));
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

TEST_F(DownloadOverHttps, FailingStatusAndRedirects) {
  auto missing = run("/status/404", payload_signature());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "`Download request failed with status: 404 Not Found`");
  auto unavailable = run("/status/503", payload_signature());
  ASSERT_FALSE(unavailable);
  EXPECT_EQ(unavailable.error().message, "`Download request failed with status: 503 Service Unavailable`");
  EXPECT_TRUE(events_.empty());

  auto too_many = run("/redirect/11", payload_signature());
  ASSERT_FALSE(too_many);
  EXPECT_EQ(too_many.error().message, "error following redirect for url (" + origin_.url("/redirect/1") + ")");
}

}  // namespace
}  // namespace fenmar::update
