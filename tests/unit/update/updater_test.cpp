/*
 * Drives the updater facility's commands as a page would, through a host app with a memory
 * backend. `build()` creates the app with hooks that replace the network, the installers and the
 * process end, and `call()` sends an invocation whose reply lands in an `Answer`. Transfers are
 * answered from a shared `FakeTransport` keyed by URL, except where a test asks for libcurl. A
 * check puts an update record in the web view's resource table, a download adds a file, and
 * install takes both handles. Commands run on other threads, so recorded state is read under the
 * mutex that its writers take.
 */
#include "update/updater.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <future>
#include <mutex>

#include "downloaded.h"
#include "fake_transport.h"
#include "fixtures.h"
#include "host/builder.h"
#include "host/testing/memory_backend.h"
#include "test_servers.h"
#include "update/curl_transport.h"

namespace fenmar::update {
namespace {

using namespace testing;
using json = nlohmann::ordered_json;
namespace fs = std::filesystem;

// Both addresses are keys into the fake transport's answers. Names under `.test` are reserved, so
// they cannot lead to a real server.
constexpr const char* kEndpoint = "https://app.fenmar.test/desktop/updater/latest.json";
constexpr const char* kFile = "https://dl.fenmar.test/Fenmar-0.2.0.exe";

// Settles once; the test waits for it (the commands run on the runtime's threads).
class Answer final : public host::Responder {
 public:
  // The reply must hold the JSON alternative: `std::get` throws on another one.
  void resolve(host::CommandValue value) override { settle(std::get<json>(value), std::nullopt); }
  void reject(std::string message) override { settle(json(), std::move(message)); }

  // True when the call was settled within a generous bound (a hung command fails the test).
  bool wait() {
    std::unique_lock lock(mutex_);
    // The predicate covers an answer that was settled before the wait began, when the notification
    // is already over.
    return settled_cv_.wait_for(lock, std::chrono::seconds(20), [this] { return settled_; });
  }
  // Read without the lock, so call this and `error()` only after `wait()` has returned true. A
  // rejected call also has a null value, so `error()` is what tells it from a null result.
  json value() const { return value_; }
  std::optional<std::string> error() const { return error_; }

 private:
  void settle(json value, std::optional<std::string> error) {
    std::lock_guard lock(mutex_);
    // A command has to answer exactly once. A second answer fails the test even if it equals the
    // first.
    EXPECT_FALSE(settled_) << "settled twice";
    settled_ = true;
    value_ = std::move(value);
    error_ = std::move(error);
    settled_cv_.notify_all();
  }
  std::mutex mutex_;
  std::condition_variable settled_cv_;
  bool settled_ = false;
  json value_;
  std::optional<std::string> error_;
};

class RecordingChannel final : public host::Channel {
 public:
  // The same number as in the `__CHANNEL__:7` argument that the tests pass.
  uint32_t id() const override { return 7; }
  bool send(host::CommandValue message) override {
    std::lock_guard lock(mutex_);
    messages_.push_back(std::get<json>(message));
    return false;  // as if the page had gone: the download must carry on
  }
  std::vector<std::string> events() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& m : messages_) out.push_back(m.at("event").get<std::string>());
    return out;
  }
  // Returns a copy, so a test can look at the messages without holding the lock against the
  // sending thread.
  std::vector<json> messages() const {
    std::lock_guard lock(mutex_);
    return messages_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<json> messages_;
};

// Hands every operation's transport to one shared fake.
class SharedTransport final : public HttpTransport {
 public:
  explicit SharedTransport(std::shared_ptr<FakeTransport> fake) : fake_(std::move(fake)) {}
  Result<void> get(const HttpRequest& r, const HeadHandler& h, const ChunkHandler& c) override {
    // The lock is held for the whole transfer, handlers included. So the fake serves one request
    // at a time, and a handler must not take this mutex itself.
    std::lock_guard lock(mutex());
    return fake_->get(r, h, c);
  }
  // Shared by the whole process because each operation gets a new `SharedTransport` around the
  // same fake. A mutex per object would not keep two operations apart.
  static std::mutex& mutex() {
    static std::mutex m;
    return m;
  }

 private:
  std::shared_ptr<FakeTransport> fake_;
};

// Holds the app under test, the scripted network and a record of what the install hooks were asked
// to do. `SetUp` builds an app that finds an update, and tests change the answers or build again
// with other settings.
class UpdaterFacility : public ::testing::Test {
 protected:
  std::shared_ptr<FakeTransport> fake_ = std::make_shared<FakeTransport>();
  // Owned by the app once it is built, so this pointer may be used only while `app_` is set.
  host::testing::MemoryBackend* backend_ = nullptr;
  std::shared_ptr<host::App> app_;
  fs::path temp_;
  // Guards what the hooks record below, since they can run on a worker or in the main loop's
  // tasks.
  std::mutex launch_mutex_;
  std::vector<InstallPlan> launched_;
  // This and the tray flag start with values that a finished install must change, so a hook that
  // did not run cannot pass for a clean one.
  size_t handles_at_launch_ = 99;
  bool tray_at_launch_ = true;
  int ended_ = 0;
  // The system the install runs on, what the package installer answers and what was started
  // for after the end.
  std::string os_ = "windows";
  Result<void> package_result_;
  std::vector<InstallPlan> packages_;
  std::vector<std::vector<std::string>> started_after_exit_;
  std::shared_ptr<RecordingChannel> channel_ = std::make_shared<RecordingChannel>();
  bool real_transport_ = false;  // libcurl against a local origin instead of the fake

  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "fenmar-updater-test-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    temp_ = pattern;
    // The app is version 0.1.2, so by default a check finds 0.2.0, and its file carries a matching
    // signature.
    serve_manifest(json{{"version", "0.2.0"}, {"url", kFile}, {"signature", payload_signature()}});
    serve_file(payload());
    ASSERT_TRUE(build(settings()));
  }
  void TearDown() override {
    // The app goes first, because a task that is still running may use the directory.
    release_app();
    fs::remove_all(temp_);
  }

  // A command's task holds the app until the task object is gone, which is a moment after the
  // answer; the test's reference must be the last one, so that the app (and its worker pool)
  // is never torn down on one of its own workers.
  void release_app() {
    if (!app_) return;
    // Up to 2000 rounds of 5 ms, about 10 seconds. The main loop's tasks are run meanwhile, as a
    // command may be waiting for one of them before it can finish.
    for (int i = 0; i < 2000 && app_.use_count() > 1; ++i) {
      if (backend_) backend_->run_pending();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // On failure this returns without resetting, so the app is not taken down while a task still
    // holds it.
    ASSERT_EQ(app_.use_count(), 1) << "a task kept the app";
    app_.reset();
  }

  static json settings() { return {{"endpoints", {kEndpoint}}, {"pubkey", test_pubkey()}}; }

  // Replaces the parts of the updater that reach outside the test. The choice of transport is made
  // when this runs, so `real_transport_` has to be set before `build()`.
  UpdaterHooks hooks() {
    UpdaterHooks h;
    h.transport = [fake = fake_](const config::Config&) { return std::make_unique<SharedTransport>(fake); };
    if (real_transport_)
      h.transport = [](const config::Config&) -> std::unique_ptr<HttpTransport> {
        CurlTransportOptions options;
        options.extra_ca_pem = read_fixture("tls/origin.pem");
        // Reports each variable as unset, so a proxy configured on the machine cannot divert the
        // requests to the local origin.
        options.environment = [](std::string_view) { return std::optional<std::string>{}; };
        return std::make_unique<CurlTransport>(std::move(options));
      };
    h.executable_path = [] { return Result<fs::path>("/opt/fenmar/fenmar-desktop"); };
    // Evaluated at each call, so a test can set `os_` after `SetUp` has built the app.
    h.install_environment = [this] { return InstallEnvironment{temp_, std::nullopt, os_}; };
    h.install_package = [this](const InstallPlan& plan) {
      std::lock_guard lock(launch_mutex_);
      packages_.push_back(plan);
      // Also read at the call: a test chooses the outcome by assigning `package_result_`
      // beforehand.
      return package_result_;
    };
    h.start_after_exit = [this](const fs::path& program, std::span<const std::string> arguments) {
      std::lock_guard lock(launch_mutex_);
      started_after_exit_.push_back({program.string()});
      // Program and arguments are stored as one list, with the program first.
      started_after_exit_.back().insert(started_after_exit_.back().end(), arguments.begin(), arguments.end());
      // Taken at the moment of the start, to show whether the clean-up had already happened by
      // then.
      handles_at_launch_ = app_->resources("main")->size();
      tray_at_launch_ = backend_->tray_icon_present();
    };
    h.launch = [this](const InstallPlan& plan) {
      std::lock_guard lock(launch_mutex_);
      launched_.push_back(plan);
      handles_at_launch_ = app_->resources("main")->size();
      tray_at_launch_ = backend_->tray_icon_present();
    };
    // Counts instead of ending the process, so the test can go on and look at the result.
    h.end = [this](host::App&) {
      std::lock_guard lock(launch_mutex_);
      ++ended_;
    };
    return h;
  }

  // Replaces the current app. On an error there is no app, and `release_app()` then has nothing to
  // do.
  Result<void> build(std::optional<json> updater_settings) {
    release_app();
    config::Context context;
    context.config.product_name = "Fenmar";
    context.config.version = "0.1.2";
    context.config.identifier = "com.fenmar.test";
    context.config.tray_icon.id = "main";
    context.config.facility_settings = json::object();
    // Without settings the `updater` member is left out altogether, which is a different case from
    // an empty object.
    if (updater_settings) context.config.facility_settings["updater"] = *updater_settings;
    host::Builder builder;
    builder.facility(updater_facility(hooks()));
    auto backend = std::make_unique<host::testing::MemoryBackend>();
    backend_ = backend.get();
    // The second list is the command line the program was started with. It turns up again in the
    // update record, in the installer's parameters and in the restart.
    auto app = std::move(builder).build(std::move(backend), std::move(context),
                                        {"/opt/fenmar/fenmar-desktop", "fenmar://open/x"});
    if (!app) return std::unexpected(app.error());
    app_ = std::move(*app);
    return {};
  }

  void serve_manifest(const json& manifest) {
    std::lock_guard lock(SharedTransport::mutex());
    fake_->answers[kEndpoint] = json_answer(manifest.dump());
  }
  void serve_file(const std::string& content) {
    std::lock_guard lock(SharedTransport::mutex());
    // The body is cut in half to give two chunks, hence two progress events per download. The
    // announced length is that of the whole content.
    fake_->answers[kFile] = Scripted{200, {{"content-length", std::to_string(content.size())}},
                                     {content.substr(0, content.size() / 2), content.substr(content.size() / 2)}, {}, false};
  }

  // Starts a command and returns at once. The answer object is filled in later from another
  // thread.
  std::shared_ptr<Answer> call(const std::string& command, json args, const std::string& webview = "main") {
    auto answer = std::make_shared<Answer>();
    host::Invocation invocation;
    invocation.app = app_;
    invocation.webview_label = webview;
    invocation.command = command;
    invocation.args = std::move(args);
    invocation.responder = answer;
    invocation.channel = [channel = channel_](const json& value) -> Result<std::shared_ptr<host::Channel>> {
      // Accepts just the channel string the tests use, so another string exercises the error path.
      if (value != "__CHANNEL__:7") return fail("invalid channel string");
      return std::shared_ptr<host::Channel>(channel);
    };
    // An unknown command name throws here instead of giving an answer.
    app_->facility("updater")->commands.at(command)(std::move(invocation));
    return answer;
  }
  // Runs a command to its answer.
  std::shared_ptr<Answer> run(const std::string& command, json args, const std::string& webview = "main") {
    // Not for an install that succeeds: such a call is never answered, and this would wait 20
    // seconds and fail.
    auto answer = call(command, std::move(args), webview);
    EXPECT_TRUE(answer->wait()) << command << " was not answered";
    return answer;
  }
  uint32_t checked_rid() {
    auto answer = run("check", json::object());
    // The streamed part is evaluated only when the expectation fails, so the optional is not
    // dereferenced without an error in it.
    EXPECT_FALSE(answer->error()) << *answer->error();
    return answer->value().at("rid").get<uint32_t>();
  }
  size_t requests() {
    std::lock_guard lock(SharedTransport::mutex());
    return fake_->requests.size();
  }
};

// Update commands wait on the network on threads of their own: hung transfers hold up neither
// each other nor the runtime's other asynchronous commands.
TEST_F(UpdaterFacility, TransfersDoNotQueueBehindEachOther) {
  HttpsOrigin origin;
  std::mutex mutex;
  std::condition_variable changed;
  int arrived = 0;
  bool release = false;
  origin.server().Get("/held.json", [&](const httplib::Request&, httplib::Response& res) {
    std::unique_lock lock(mutex);
    ++arrived;
    changed.notify_all();
    // Waiting gives the mutex up, which is how the other two handlers can get in and be counted
    // while this one is held. The bound keeps a failed test from hanging.
    changed.wait_for(lock, std::chrono::seconds(20), [&] { return release; });
    // The version equals the app's own, so each check ends in a null answer.
    res.set_content(R"({"version": "0.1.2", "url": "https://dl.fenmar.test/f", "signature": "S"})", "application/json");
  });
  origin.start();
  real_transport_ = true;
  // The app from `SetUp` uses the fake transport, so it has to be built again for libcurl.
  ASSERT_TRUE(build(json{{"endpoints", {origin.url("/held.json")}}, {"pubkey", test_pubkey()}}));

  std::vector<std::shared_ptr<Answer>> answers;
  for (int i = 0; i < 3; ++i) answers.push_back(call("check", json::object()));
  {
    std::unique_lock lock(mutex);
    // A held answer lasts up to 20 seconds and this wait 10. If the checks queued, only one would
    // have arrived by now and the count would be 1.
    EXPECT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] { return arrived == 3; }))
        << arrived << " of 3 checks reached the endpoint";
  }
  // Shared with the task, so a task that runs late still finds the promise alive.
  auto ran = std::make_shared<std::promise<void>>();
  app_->runtime().spawn([ran] { ran->set_value(); });
  EXPECT_EQ(ran->get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready)
      << "an unrelated asynchronous command waited behind the transfers";
  {
    std::lock_guard lock(mutex);
    release = true;
  }
  changed.notify_all();
  for (auto& answer : answers) {
    ASSERT_TRUE(answer->wait());
    EXPECT_FALSE(answer->error()) << *answer->error();
    EXPECT_EQ(answer->value(), json(nullptr));
  }
  release_app();
  // The handler refers to local variables declared after the origin, which are destroyed before
  // it. It has to be stopped while they still exist.
  origin.stop();
}

TEST_F(UpdaterFacility, SetupReadsAndValidatesTheSettings) {
  struct Case {
    std::optional<json> settings;
    std::string error;
  } cases[] = {
      {std::nullopt, "missing field `pubkey`"},
      {json{{"endpoints", {kEndpoint}}}, "missing field `pubkey`"},
      {json{{"endpoints", {"http://app.fenmar.test/latest.json"}}, {"pubkey", "K"}},
       "The configured updater endpoint must use a secure protocol like `https`."},
  };
  // `SetUp` has already built a good app, and `build()` drops it first, so each round tests the
  // set-up step afresh.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    auto built = build(c.settings);
    ASSERT_FALSE(built);
    EXPECT_EQ(built.error().message, c.error);
  }
  EXPECT_TRUE(build(json{{"endpoints", {"http://a/x"}}, {"pubkey", "K"}, {"dangerous-insecure-transport-protocol", true}}));
}

TEST_F(UpdaterFacility, CheckWithoutUpdateAnswersNull) {
  serve_manifest(json{{"version", "0.1.2"}, {"url", kFile}, {"signature", "S"}});
  auto answer = run("check", json::object());
  EXPECT_FALSE(answer->error());
  EXPECT_TRUE(answer->value().is_null());
  // No handle is left behind when there is nothing to install.
  EXPECT_EQ(app_->resources("main")->size(), 0u);
}

TEST_F(UpdaterFacility, CheckAnswersMetadataAndKeepsTheRecord) {
  // Some values come back changed: the `v` is dropped from the version and `.500` is shortened to
  // `.5`. The raw JSON must still be the served document, including the member the check does not
  // use.
  const json served = {{"version", "v0.2.0"}, {"notes", "Better"}, {"pub_date", "2024-05-01T10:00:00.500+02:00"},
                       {"url", kFile}, {"signature", "S"}, {"ignoredByTheCheck", {1, 2, 3}}};
  serve_manifest(served);
  auto answer = run("check", json::object());
  ASSERT_FALSE(answer->error()) << *answer->error();
  const json metadata = answer->value();
  // The table picks the number, so it is read from the answer and put into the expected value.
  uint32_t rid = metadata.at("rid").get<uint32_t>();
  EXPECT_EQ(metadata, (json{{"rid", rid}, {"currentVersion", "0.1.2"}, {"version", "0.2.0"},
                            {"date", "2024-05-01T10:00:00.5+02:00"}, {"body", "Better"}, {"rawJson", served}}));
  auto record = app_->resources("main")->get<UpdateRecord>(rid);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->program_args, (std::vector<std::string>{"/opt/fenmar/fenmar-desktop", "fenmar://open/x"}));
  EXPECT_EQ(record->product_name, "Fenmar");
  // `os_` says `windows` in this fixture, but it reaches only the install environment and not the
  // check's target.
  EXPECT_EQ(record->target, "linux");
  // Handles belong to their web view.
  EXPECT_FALSE(app_->resources("other")->get<UpdateRecord>(rid));
}

TEST_F(UpdaterFacility, MetadataWithoutDateAndNotes) {
  auto answer = run("check", json::object());
  ASSERT_FALSE(answer->error());
  // The members are present with null, not left out.
  EXPECT_TRUE(answer->value().at("date").is_null());
  EXPECT_TRUE(answer->value().at("body").is_null());
}

TEST_F(UpdaterFacility, CheckOptionsReachTheCheck) {
  // Older than the app's 0.1.2, so it is offered only when downgrades are allowed.
  serve_manifest(json{{"version", "0.1.1"}, {"url", kFile}, {"signature", "S"}});
  EXPECT_TRUE(run("check", json::object())->value().is_null());
  // The explicit arrays are needed: with braces alone, a pair that begins with a string would
  // become an object member. A null target counts as not given.
  auto answer = run("check", {{"allowDowngrades", true}, {"headers", json::array({json::array({"X-Token", "t"})})}, {"timeout", 2500},
                              {"proxy", "http://proxy.test:3128"}, {"target", nullptr}});
  ASSERT_FALSE(answer->error()) << *answer->error();
  EXPECT_EQ(answer->value().at("version"), "0.1.1");
  std::lock_guard lock(SharedTransport::mutex());
  // A reference into the fake's list, so the lock is kept until the comparisons are done.
  const HttpRequest& sent = fake_->requests.back();
  // The header name arrives in lower case, and the check adds its own `accept` after the caller's
  // headers.
  EXPECT_EQ(sent.headers, (HeaderList{{"x-token", "t"}, {"accept", "application/json"}}));
  EXPECT_EQ(sent.timeout, std::chrono::milliseconds(2500));
  EXPECT_EQ(sent.proxy, "http://proxy.test:3128/");
}

TEST_F(UpdaterFacility, LargestTimeoutMeansNoEnd) {
  auto answer = run("check", {{"timeout", UINT64_MAX}});
  ASSERT_FALSE(answer->error()) << *answer->error();
  std::lock_guard lock(SharedTransport::mutex());
  ASSERT_TRUE(fake_->requests.back().timeout);
  // Converted carelessly to a signed count, this value would turn into -1 ms. The test asks for
  // more than a thousand years.
  EXPECT_GT(*fake_->requests.back().timeout, std::chrono::hours(24 * 365 * 1000));
}

TEST_F(UpdaterFacility, CheckRejections) {
  // Arguments of the wrong shape get a message that names the argument and the command. A
  // well-shaped value that is refused for its content, such as the header name `X A`, gives the
  // bare error.
  struct Case {
    json args;
    std::string error;
  } cases[] = {
      {{{"proxy", "not a url"}}, "relative URL without a base"},
      {{{"headers", "X-A: b"}}, "invalid args `headers` for command `check`: invalid type: string \"X-A: b\", expected a sequence"},
      {{{"headers", json::array({json::array({"X-A"})})}}, "invalid args `headers` for command `check`: invalid length 1, expected a tuple of size 2"},
      {{{"headers", json::array({json::array({"X A", "b"})})}}, "invalid HTTP header name"},
      {{{"timeout", -1}}, "invalid args `timeout` for command `check`: invalid value: integer `-1`, expected u64"},
      {{{"allowDowngrades", "yes"}}, "invalid args `allowDowngrades` for command `check`: invalid type: string \"yes\", expected a boolean"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    auto answer = run("check", c.args);
    EXPECT_EQ(answer->error(), c.error);
  }
  // Checked after the loop for all the cases together: bad arguments are refused before anything
  // is sent.
  EXPECT_EQ(requests(), 0u);
}

TEST_F(UpdaterFacility, DownloadReportsProgressAndKeepsTheUpdateHandle) {
  uint32_t rid = checked_rid();
  auto answer = run("download", {{"rid", rid}, {"onEvent", "__CHANNEL__:7"}});
  ASSERT_FALSE(answer->error()) << *answer->error();
  uint32_t file_rid = answer->value().get<uint32_t>();
  auto file = app_->resources("main")->get<DownloadedFile>(file_rid);
  ASSERT_TRUE(file);
  EXPECT_EQ(content(*file), payload());
  // The two progress events are the two halves in which the file is served.
  EXPECT_EQ(channel_->events(), (std::vector<std::string>{"Started", "Progress", "Progress", "Finished"}));
  EXPECT_EQ(channel_->messages()[0], (json{{"event", "Started"}, {"data", {{"contentLength", payload().size()}}}}));
  EXPECT_EQ(channel_->messages()[1], (json{{"event", "Progress"}, {"data", {{"chunkLength", payload().size() / 2}}}}));
  EXPECT_EQ(channel_->messages()[3], (json{{"event", "Finished"}}));
  // One check serves several downloads.
  EXPECT_TRUE(app_->resources("main")->get<UpdateRecord>(rid));
  EXPECT_FALSE(run("download", {{"rid", rid}, {"onEvent", "__CHANNEL__:7"}})->error());
}

TEST_F(UpdaterFacility, DownloadHeadersReplaceTheChecks) {
  auto checked = run("check", {{"headers", json::array({json::array({"X-Check", "1"})})}});
  uint32_t rid = checked->value().at("rid").get<uint32_t>();
  // An empty list is still a list: it replaces the check's headers with none. Below, with the
  // argument left out, the check's `x-check` is sent again.
  ASSERT_FALSE(run("download", {{"rid", rid}, {"onEvent", "__CHANNEL__:7"}, {"headers", json::array()}})->error());
  {
    // The lock must be gone before the next command, because the transport takes the same mutex
    // for its transfer.
    std::lock_guard lock(SharedTransport::mutex());
    EXPECT_EQ(fake_->requests.back().headers, (HeaderList{{"accept", "application/octet-stream"}}));
  }
  ASSERT_FALSE(run("download", {{"rid", rid}, {"onEvent", "__CHANNEL__:7"}, {"timeout", 5}})->error());
  std::lock_guard lock(SharedTransport::mutex());
  EXPECT_EQ(fake_->requests.back().headers, (HeaderList{{"x-check", "1"}, {"accept", "application/octet-stream"}}));
  EXPECT_EQ(fake_->requests.back().timeout, std::chrono::milliseconds(5));
}

TEST_F(UpdaterFacility, WrongSignatureShowsFinishedThenTheRejection) {
  serve_manifest(json{{"version", "0.2.0"}, {"url", kFile}, {"signature", other_key_signature()}});
  uint32_t rid = checked_rid();
  auto answer = run("download", {{"rid", rid}, {"onEvent", "__CHANNEL__:7"}});
  EXPECT_EQ(answer->error(), "The signature was created with a different key than the one provided");
  // The signature can be judged only when the whole file is there, so the page sees the end of the
  // transfer before the rejection.
  EXPECT_EQ(channel_->events().back(), "Finished");
  EXPECT_EQ(app_->resources("main")->size(), 1u);  // only the update handle
}

TEST_F(UpdaterFacility, InvalidHandles) {
  // One handle of each kind, to be passed where the other belongs. A number that exists but has
  // the wrong type gives the same message as one that does not exist.
  uint32_t rid = checked_rid();
  uint32_t file_rid = run("download", {{"rid", rid}, {"onEvent", "__CHANNEL__:7"}})->value().get<uint32_t>();
  auto message = [](uint32_t id) { return "The resource id " + std::to_string(id) + " is invalid."; };

  EXPECT_EQ(run("download", {{"rid", file_rid}, {"onEvent", "__CHANNEL__:7"}})->error(), message(file_rid));
  // Both handles are wrong here, and the error names the update's, so that one is looked up first.
  EXPECT_EQ(run("install", {{"updateRid", file_rid}, {"bytesRid", rid}})->error(), message(file_rid));
  EXPECT_EQ(run("install", {{"updateRid", rid}, {"bytesRid", rid}})->error(), message(rid));
  // The number is valid for `main`, but a table belongs to one web view.
  EXPECT_EQ((run("download", {{"rid", rid}, {"onEvent", "__CHANNEL__:7"}}, "other")->error()), message(rid));
  EXPECT_EQ(run("download", {{"rid", rid}, {"onEvent", "not a channel"}})->error(),
            "invalid args `onEvent` for command `download`: invalid channel string");
  EXPECT_EQ(run("download", {{"rid", rid}})->error(), "command download missing required key onEvent");
  EXPECT_EQ(run("install", {{"updateRid", rid}})->error(), "command install missing required key bytesRid");

  // A closed handle is as invalid as one that never existed.
  ASSERT_TRUE(app_->resources("main")->close(rid));
  EXPECT_EQ(run("download", {{"rid", rid}, {"onEvent", "__CHANNEL__:7"}})->error(), message(rid));
  EXPECT_TRUE(launched_.empty());
}

TEST_F(UpdaterFacility, InstallWritesLaunchesAndEnds) {
  const std::string setup = "MZ this is the setup program";
  serve_manifest(json{{"version", "0.2.0"}, {"url", kFile}, {"signature", "S"}});
  uint32_t rid = checked_rid();
  // The test keeps a reference of its own. So when the folder is gone at the end, it was removed
  // deliberately and not because the last reference went away.
  auto file = std::make_shared<DownloadedFile>(downloaded(setup));
  uint32_t file_rid = app_->resources("main")->add(file);

  auto answer = call("install", {{"updateRid", rid}, {"bytesRid", file_rid}});
  // The call is never answered; wait for the process end instead, running the main loop's
  // tasks (the clean-up) meanwhile as the program's loop would.
  for (int i = 0; i < 2000; ++i) {
    // Run without holding `launch_mutex_`, since a hook called from here would take it again. The
    // loop gives up after 2000 rounds of 10 ms, about 20 seconds.
    backend_->run_pending();
    {
      std::lock_guard lock(launch_mutex_);
      if (ended_ > 0) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::lock_guard lock(launch_mutex_);
  ASSERT_EQ(ended_, 1);
  ASSERT_EQ(launched_.size(), 1u);
  const InstallPlan& plan = launched_[0];
  EXPECT_EQ(plan.directory.parent_path(), temp_);
  EXPECT_TRUE(plan.directory.filename().string().starts_with("Fenmar-0.2.0-updater-"));
  EXPECT_EQ(plan.installer, plan.directory / "Fenmar-0.2.0-installer.exe");
  EXPECT_EQ(plan.program, plan.installer.string());
  // The arguments after `/ARGS` are those the program was started with, less its own path and in
  // quotes.
  EXPECT_EQ(plan.parameters, (std::vector<std::string>{"/P", "/R", "/UPDATE", "/ARGS", "\"fenmar://open/x\""}));
  // The installer has its copy: the downloaded file does not outlast the process.
  std::ifstream installer(plan.installer, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(installer), {}), setup);
  EXPECT_FALSE(fs::exists(file->folder()));
  // The pre-exit clean-up ran first, on the loop: the handles are released and the tray icon is gone.
  EXPECT_EQ(handles_at_launch_, 0u);
  EXPECT_FALSE(tray_at_launch_);
}

TEST_F(UpdaterFacility, DebianPackageIsInstalledThenTheProgramStartsAgain) {
  // The hook reads this when the install runs, so the app need not be built again.
  os_ = "linux";
  // A Debian package is an `ar` archive whose first member is `debian-binary`, and these opening
  // bytes are enough for the format to be recognised.
  const std::string package = std::string("!<arch>\ndebian-binary   ") + "rest of the package";
  uint32_t rid = checked_rid();
  auto file = std::make_shared<DownloadedFile>(downloaded(package));
  uint32_t file_rid = app_->resources("main")->add(file);

  auto answer = call("install", {{"updateRid", rid}, {"bytesRid", file_rid}});
  // Success is again seen by the end hook, because this install is not answered either.
  for (int i = 0; i < 2000; ++i) {
    backend_->run_pending();
    {
      std::lock_guard lock(launch_mutex_);
      if (ended_ > 0) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::lock_guard lock(launch_mutex_);
  ASSERT_EQ(ended_, 1);
  EXPECT_TRUE(launched_.empty());  // no Windows installer
  ASSERT_EQ(packages_.size(), 1u);
  EXPECT_EQ(packages_[0].program, "pkexec");
  // The copy lies in a directory of its own below the temporary one, hence two steps up.
  EXPECT_EQ(packages_[0].installer.parent_path().parent_path(), temp_);
  EXPECT_EQ(packages_[0].parameters.back(), packages_[0].installer.string());
  // The package installer had its copy: the downloaded file does not outlast the process.
  std::ifstream copy(packages_[0].installer, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(copy), {}), package);
  EXPECT_FALSE(fs::exists(file->folder()));
  // The program starts again from the file it was started from, with its arguments.
  EXPECT_EQ(started_after_exit_,
            (std::vector<std::vector<std::string>>{{"/opt/fenmar/fenmar-desktop", "fenmar://open/x"}}));
  EXPECT_EQ(handles_at_launch_, 0u);  // the clean-up came first
  EXPECT_FALSE(tray_at_launch_);
}

TEST_F(UpdaterFacility, RefusedPackageInstallIsRejectedAndTheProgramGoesOn) {
  os_ = "linux";
  // Stands for the package installer's answer, and its text must reach the page unchanged.
  package_result_ = fail("The update was not installed: the authentication was cancelled");
  uint32_t rid = checked_rid();
  auto file = std::make_shared<DownloadedFile>(downloaded("!<arch>\ndebian-binary   x"));
  uint32_t file_rid = app_->resources("main")->add(file);
  EXPECT_EQ(run("install", {{"updateRid", rid}, {"bytesRid", file_rid}})->error(),
            "The update was not installed: the authentication was cancelled");
  EXPECT_TRUE(fs::exists(file->path()));  // the downloaded file stays for another try
  std::lock_guard lock(launch_mutex_);
  // The installer was asked once, so the refusal came from it and not from an earlier step.
  EXPECT_EQ(packages_.size(), 1u);
  EXPECT_EQ(ended_, 0);
  EXPECT_TRUE(started_after_exit_.empty());
  EXPECT_EQ(app_->resources("main")->size(), 2u);  // both handles stay
  EXPECT_TRUE(backend_->tray_icon_present());
}

TEST_F(UpdaterFacility, FailedInstallIsRejectedAndChangesNothing) {
  uint32_t rid = checked_rid();
  // Neither a setup program nor a package, so the install stops before a hook is called.
  uint32_t file_rid = app_->resources("main")->add(std::make_shared<DownloadedFile>(downloaded("<html>")));
  EXPECT_EQ(run("install", {{"updateRid", rid}, {"bytesRid", file_rid}})->error(), "invalid updater binary format");
  EXPECT_EQ(app_->resources("main")->size(), 2u);
  EXPECT_TRUE(launched_.empty());
}

TEST_F(UpdaterFacility, DownloadAndInstallVerifiesBeforeInstalling) {
  // The payload fixture is text: verified, then refused as an installer.
  uint32_t rid = checked_rid();
  // Although the answer is an error, the events reach `Finished` and the error is about the
  // format. So the signature had passed by then.
  auto answer = run("download_and_install", {{"rid", rid}, {"onEvent", "__CHANNEL__:7"}});
  EXPECT_EQ(answer->error(), "invalid updater binary format");
  EXPECT_EQ(channel_->events().back(), "Finished");
  EXPECT_EQ(app_->resources("main")->size(), 1u);  // no downloaded-file handle is kept
  EXPECT_TRUE(launched_.empty());
}

TEST(UpdateMetadata, MembersInOrderAndDates) {
  UpdateRecord record;
  record.current_version = "0.1.2";
  record.version = "0.2.0";
  record.raw_json = nlohmann::ordered_json::parse(R"({"version": "0.2.0", "a": 1})");
  auto none = metadata_date(record);
  ASSERT_TRUE(none);
  // Compared as text, because the order of the members matters here and the raw JSON must keep its
  // own order too.
  EXPECT_EQ(update_metadata(42, record, *none).dump(),
            R"({"rid":42,"currentVersion":"0.1.2","version":"0.2.0","date":null,"body":null,"rawJson":{"version":"0.2.0","a":1}})");

  struct Case {
    // The last two numbers are nanoseconds and the offset in minutes. 500000000 ns is written `.5`
    // and 120 gives `+02:00`. 123000 ns is `.000123`, -330 gives `-05:30`, and a zero offset is
    // written `Z`.
    rfc3339::DateTime date;
    std::string text;
  } cases[] = {
      {{2024, 5, 1, 10, 0, 0, 0, 0}, "2024-05-01T10:00:00Z"},
      {{2024, 5, 1, 10, 0, 0, 500000000, 120}, "2024-05-01T10:00:00.5+02:00"},
      {{1999, 12, 31, 23, 59, 59, 123000, -330}, "1999-12-31T23:59:59.000123-05:30"},
  };
  for (const auto& c : cases) {
    record.date = c.date;
    auto date = metadata_date(record);
    ASSERT_TRUE(date);
    EXPECT_EQ(*date, c.text);
  }
  // A five-digit year does not fit the four digits of an RFC 3339 date, so formatting fails. This
  // is distinct from having no date, which succeeds with an empty result.
  record.date = rfc3339::DateTime{10000, 1, 1, 0, 0, 0, 0, 0};
  auto unwritable = metadata_date(record);
  ASSERT_FALSE(unwritable);
  EXPECT_EQ(unwritable.error().message, "Failed to format date");
}

TEST(ProgressMessages, PageForm) {
  // An unknown length is sent as null, so the page finds the member in either case. `Finished` has
  // no `data` at all.
  EXPECT_EQ(progress_message(Started{std::nullopt}).dump(), R"({"event":"Started","data":{"contentLength":null}})");
  EXPECT_EQ(progress_message(Started{12}).dump(), R"({"event":"Started","data":{"contentLength":12}})");
  EXPECT_EQ(progress_message(Progress{5}).dump(), R"({"event":"Progress","data":{"chunkLength":5}})");
  EXPECT_EQ(progress_message(Finished{}).dump(), R"({"event":"Finished"})");
}

}  // namespace
}  // namespace fenmar::update
