// The self-update on the real program: a granted local page checks the test origin's endpoint,
// which serves a release made by tools/release/stage from this build's Debian package (0.1.2,
// signed with the test key), downloads the package and installs it through a stand-in pkexec
// that installs into a scratch root. The program that updates is this build as its own older
// release (0.1.1, built with the test key). The page at the application origin is refused the
// commands.
#include <signal.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <regex>
#include <string>

#include "tests/e2e/harness/e2e.h"

namespace fenmar::e2e {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr const char* kManifestPath = "/desktop/updater/latest.json";
constexpr const char* kFolder = "/desktop/updater/";

std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Whether a process that is not our child has ended (an ended one may linger as a zombie).
bool ended(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), {});
  auto close = text.rfind(')');
  return text.empty() || (close != std::string::npos && text.substr(close + 2, 1) == "Z");
}

// The program started again after an update is no child of the harness: it is ended here.
struct Relaunched {
  pid_t pid = 0;
  ~Relaunched() {
    if (pid > 0 && !ended(pid)) ::kill(pid, SIGKILL);
  }
};

class Update : public E2eTest {
 protected:
  fs::path temp_ = sandbox.home() / "tmp";
  fs::path bin_ = sandbox.home() / "bin";
  fs::path release_ = sandbox.home() / "release";
  std::string path_ = bin_.string() + ":/usr/local/bin:/usr/bin:/bin";
  std::string deb_name_;  // the release's package
  std::string package_;   // its bytes

  void SetUp() override {
    fs::create_directories(temp_);
    fs::create_directories(bin_);
    for (const auto& entry : fs::directory_iterator(FENMAR_DEB_DIR))
      if (entry.path().extension() == ".deb") deb_name_ = entry.path().filename().string();
    ASSERT_FALSE(deb_name_.empty()) << "no package in " << FENMAR_DEB_DIR << " (made by e2e.package.build)";
  }

  // This build's package released by the release tool with `key` (the test key, or another),
  // to be published under the origin's /desktop/updater/. The manifest as it was written.
  nlohmann::ordered_json make_release(const std::string& key = "test.key") {
    std::ofstream(sandbox.home() / "notes.md") << "The e2e release: \xC3\xA9t\xC3\xA9\n";
    const std::string fixtures = std::string(FENMAR_FIXTURES_DIR) + "/minisign/";
    auto staged = run_command({std::string(FENMAR_SOURCE_DIR) + "/tools/release/stage", "--key", fixtures + key,
                               "--notes", (sandbox.home() / "notes.md").string(), "--base-url", origin.url(kFolder),
                               "--out", release_.string(), "--pubkey", fixtures + "test.pub", "--tool",
                               FENMAR_RELEASE_MANIFEST, std::string(FENMAR_DEB_DIR) + "/" + deb_name_},
                              current_environment(), 60s);
    EXPECT_EQ(staged.status, (ExitStatus{0, 0})) << staged.output;
    package_ = read(release_ / deb_name_);
    return nlohmann::ordered_json::parse(read(release_ / "latest.json"));
  }

  // The release with its files as the stage wrote them, each signed with the test key; `signature`
  // replaces every entry's signature. The endpoint offers it once; then it says there is no update.
  nlohmann::ordered_json publish(std::optional<std::string> signature = std::nullopt) {
    nlohmann::ordered_json manifest = make_release();
    if (signature)
      for (auto& [key, entry] : manifest["platforms"].items()) entry["signature"] = *signature;
    origin.on_get(kManifestPath, [text = signature ? manifest.dump() : read(release_ / "latest.json"),
                                  asked = std::make_shared<std::atomic<int>>(0)](const Request&) {
      if ((*asked)++ > 0) return Response{.status = 204};
      return Response{.content_type = "application/json", .body = text};
    });
    origin.on_get(std::string(kFolder) + deb_name_, [this](const Request&) {
      return Response{.content_type = "application/octet-stream", .body = package_};
    });
    return manifest;
  }

  LaunchOptions older(Environment env) const {
    return {.env = std::move(env), .program = FENMAR_OLDER_PROGRAM};
  }

  // pkexec as found on the program's PATH: a shell script with this body.
  void stand_in_pkexec(const std::string& body) {
    const fs::path script = bin_ / "pkexec";
    std::ofstream(script) << "#!/bin/sh\n" << body;
    fs::permissions(script, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  }

  // The private folder that updates are downloaded into.
  std::optional<fs::path> updates_folder() const {
    std::error_code error;
    for (fs::recursive_directory_iterator it(sandbox.home() / ".cache", error), end; !error && it != end;
         it.increment(error))
      if (it->path().filename() == "updates") return it->path();
    return std::nullopt;
  }

  std::optional<fs::path> window_state_file() const {
    std::error_code error;
    for (fs::recursive_directory_iterator it(sandbox.config_home(), error), end; !error && it != end; it.increment(error))
      if (it->path().filename() == ".window-state.json") return it->path();
    return std::nullopt;
  }

  // Started, then at least one Progress, then Finished, with running indexes; the channel's
  // end-of-stream record may follow once the download has let go of it.
  static void expect_progress(json events, size_t length) {
    ASSERT_TRUE(events.is_array());
    if (!events.empty() && events.back().contains("end")) {
      EXPECT_EQ(events.back(), (json{{"end", true}, {"index", events.size() - 1}}));
      events.erase(events.size() - 1);
    }
    ASSERT_GE(events.size(), 3u) << events.dump();
    EXPECT_EQ(events.front()["message"], (json{{"event", "Started"}, {"data", {{"contentLength", length}}}}));
    EXPECT_EQ(events.back()["message"], (json{{"event", "Finished"}}));
    size_t received = 0;
    for (size_t i = 0; i < events.size(); ++i) {
      EXPECT_EQ(events[i]["index"], i) << events.dump();
      if (i > 0 && i + 1 < events.size()) {
        EXPECT_EQ(events[i]["message"]["event"], "Progress") << events.dump();
        received += events[i]["message"]["data"]["chunkLength"].get<size_t>();
      }
    }
    EXPECT_EQ(received, length);
  }
};

TEST_F(Update, CheckDownloadInstallHandsThePackageToAptAndStartsAgain) {
  json manifest = publish();
  const fs::path log = sandbox.home() / "pkexec.log";
  const fs::path scratch = sandbox.home() / "scratch-root";
  stand_in_pkexec("printf '%s\\n' \"$@\" > " + log.string() +
                  "\nfor last; do :; done\n"
                  "dpkg-deb -x \"$last\" " + scratch.string() + " || exit 100\n");
  origin.redirect_root_to("app://localhost/update-flow.html?mode=install");
  auto app = launch(older({{"TMPDIR", temp_.string()}, {"PATH", path_}}));
  Relaunched relaunched;

  auto checked = origin.wait_for_report("update-check");
  ASSERT_TRUE(checked) << app->stderr_text();
  const json& metadata = (*checked)["check"]["value"];
  ASSERT_TRUE((*checked)["check"]["ok"].get<bool>()) << checked->dump();
  EXPECT_EQ(metadata["currentVersion"], FENMAR_OLDER_VERSION);
  EXPECT_EQ(metadata["version"], FENMAR_PROJECT_VERSION);
  // The release's publication date (now, with the offset), to the second.
  EXPECT_EQ(metadata["date"].get<std::string>().substr(0, 19), manifest["pub_date"].get<std::string>().substr(0, 19));
  EXPECT_EQ(metadata["body"], "The e2e release: \u00e9t\u00e9\n");
  EXPECT_EQ(metadata["rawJson"], manifest);
  // The package's own entry and the plain one, which points at the same package.
  EXPECT_EQ(manifest["platforms"]["linux-x86_64-deb"]["url"], origin.url(kFolder) + deb_name_);
  EXPECT_EQ(manifest["platforms"]["linux-x86_64"], manifest["platforms"]["linux-x86_64-deb"]);
  EXPECT_TRUE(metadata["rid"].is_number_unsigned());
  // Member order as the page sees it (Object.keys), for the metadata and the manifest as served.
  EXPECT_EQ((*checked)["keys"], json::array({"rid", "currentVersion", "version", "date", "body", "rawJson"}));
  EXPECT_EQ((*checked)["rawKeys"], json::array({"version", "notes", "pub_date", "platforms"}));

  auto downloaded = origin.wait_for_report("update-download");
  ASSERT_TRUE(downloaded) << app->stderr_text();
  ASSERT_TRUE((*downloaded)["download"]["ok"].get<bool>()) << downloaded->dump();
  expect_progress((*downloaded)["events"], package_.size());

  auto status = app->wait_exit(60s);
  ASSERT_TRUE(status) << app->stderr_text();
  EXPECT_EQ(*status, (ExitStatus{0, 0})) << app->stderr_text();

  // The package was handed to apt-get through pkexec, from a private folder of the user's, and
  // installed (here: into the scratch root).
  auto updates = updates_folder();
  ASSERT_TRUE(updates);
  EXPECT_EQ(fs::status(*updates).permissions() & fs::perms::all, fs::perms::owner_all);
  std::vector<fs::path> made(fs::directory_iterator(*updates), {});
  ASSERT_EQ(made.size(), 1u);
  EXPECT_TRUE(std::regex_match(made[0].filename().string(), std::regex("Fenmar-" + std::regex_replace(std::string(FENMAR_PROJECT_VERSION), std::regex("\\."), "\\.") +
                                                                         "-updater-[A-Za-z0-9]{6}")))
      << made[0];
  EXPECT_EQ(fs::status(made[0]).permissions() & fs::perms::all, fs::perms::owner_all);
  const fs::path file = made[0] / ("Fenmar-" FENMAR_PROJECT_VERSION "-installer.deb");
  EXPECT_EQ(read(file), package_);
  EXPECT_EQ(read(log), "/usr/bin/apt-get\ninstall\n--yes\n--allow-downgrades\n" + file.string() + "\n");
  // The released program, as its package holds it.
  EXPECT_TRUE(fs::is_regular_file(scratch / "usr/bin/fenmar-desktop"));
  EXPECT_TRUE(fs::is_regular_file(scratch / "usr/lib/fenmar-desktop/libfenmar-desktop-gui.so"));
  EXPECT_TRUE(fs::is_empty(temp_));  // nothing in the shared temporary directory
  // The end bypassed the exit event: no window state was written, and the page had no answer.
  EXPECT_FALSE(window_state_file());
  for (const auto& report : origin.reports()) EXPECT_NE(report["name"], "update-install") << report.dump();

  // Then the program starts again, as a new first instance, and finds itself up to date.
  auto again = origin.wait_for_report([](const json& report) {
    return report["name"] == "update-check" && report["check"]["value"].is_null();
  });
  ASSERT_TRUE(again) << "the program did not start again";
  auto window = windows.find("Fenmar");
  ASSERT_TRUE(window);
  auto pid = windows.pid(*window);
  ASSERT_TRUE(pid);
  relaunched.pid = *pid;
  EXPECT_NE(*pid, app->pid());
  EXPECT_EQ(origin.requests("GET", kManifestPath).size(), 2u);
  EXPECT_EQ(origin.requests("GET", std::string(kFolder) + deb_name_).size(), 1u);
  windows.close(*window);
  EXPECT_TRUE(Windows::wait_until([&] { return ended(*pid); }, 30s));
}

TEST_F(Update, RefusedAuthenticationIsReportedAndTheProgramGoesOn) {
  publish();
  const fs::path log = sandbox.home() / "pkexec.log";
  stand_in_pkexec("printf '%s\\n' \"$@\" > " + log.string() +
                  "\necho 'Error executing command as another user: Request dismissed' >&2\nexit 126\n");
  origin.redirect_root_to("app://localhost/update-flow.html?mode=install");
  auto app = launch(older({{"TMPDIR", temp_.string()}, {"PATH", path_}}));

  auto installed = origin.wait_for_report("update-install");
  ASSERT_TRUE(installed) << app->stderr_text();
  EXPECT_EQ((*installed)["install"],
            (json{{"ok", false}, {"error", "The update was not installed: the authentication was cancelled"}}));
  EXPECT_TRUE(read(log).starts_with("/usr/bin/apt-get\ninstall\n")) << read(log);
  // Still running as it was: the window is there and closes as usual, with the exit event.
  auto window = main_window(*app);
  EXPECT_TRUE(windows.viewable(window));
  windows.close(window);
  auto status = app->wait_exit(30s);
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, (ExitStatus{0, 0}));
  EXPECT_TRUE(window_state_file());
}

TEST_F(Update, WrongSignatureShowsFinishedThenTheRejection) {
  // The release's entries with a signature made with the other fixture key.
  std::string signature = read(std::string(FENMAR_FIXTURES_DIR) + "/minisign/payload.txt.other-key.minisig.b64");
  while (!signature.empty() && signature.back() == '\n') signature.pop_back();
  publish(signature);
  origin.redirect_root_to("app://localhost/update-flow.html?mode=install");
  auto app = launch(older({{"TMPDIR", temp_.string()}}));
  auto downloaded = origin.wait_for_report("update-download");
  ASSERT_TRUE(downloaded) << app->stderr_text();
  EXPECT_EQ((*downloaded)["download"],
            (json{{"ok", false}, {"error", "The signature was created with a different key than the one provided"}}));
  expect_progress((*downloaded)["events"], package_.size());
  EXPECT_TRUE(fs::is_empty(temp_));
  EXPECT_FALSE(updates_folder());
  windows.close(main_window(*app));
  auto status = app->wait_exit(30s);
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, (ExitStatus{0, 0}));
}

TEST_F(Update, ApplicationOriginIsRefusedTheCommands) {
  publish();
  origin.serve_html("/", R"html(<!doctype html><html><head><meta charset="utf-8"><title>Fenmar</title>
<script src="/report.js"></script></head><body><script>
window.__FENMAR_BRIDGE__.invoke('plugin:updater|check').then(
  (value) => report('refused', { ok: true, value: value }),
  (error) => report('refused', { ok: false, error: String(error) }));
</script></body></html>)html");
  auto app = launch();
  auto refused = origin.wait_for_report("refused");
  ASSERT_TRUE(refused) << app->stderr_text();
  EXPECT_EQ((*refused)["error"], "Command plugin:updater|check not allowed by ACL");
  EXPECT_TRUE(origin.requests("GET", kManifestPath).empty());
  windows.close(main_window(*app));
  EXPECT_TRUE(app->wait_exit(30s));
}

}  // namespace
}  // namespace fenmar::e2e
