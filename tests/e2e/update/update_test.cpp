// The self-update on the real program: a granted local page checks the test origin's endpoint,
// downloads a Debian package signed by the minisign tool with the test key, and installs it
// through a stand-in pkexec that installs into a scratch root; the page at the application
// origin is refused the commands.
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
constexpr const char* kFilePath = "/desktop/updater/fenmar-desktop_0.2.0_all.deb";
constexpr const char* kPlainPath = "/desktop/updater/fenmar-desktop_0.2.0.tar.gz";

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
  std::string package_;
  fs::path temp_ = sandbox.home() / "tmp";
  fs::path bin_ = sandbox.home() / "bin";
  std::string path_ = bin_.string() + ":/usr/local/bin:/usr/bin:/bin";

  void SetUp() override {
    fs::create_directories(temp_);
    fs::create_directories(bin_);
    package_ = build_package();
  }

  // A small Debian package, version 0.2.0, made with the packaging tool.
  std::string build_package() {
    const fs::path tree = sandbox.home() / "package";
    fs::create_directories(tree / "DEBIAN");
    fs::create_directories(tree / "usr/share/fenmar-e2e");
    std::ofstream(tree / "DEBIAN/control") << "Package: fenmar-desktop\nVersion: 0.2.0\nArchitecture: all\n"
                                              "Maintainer: Fenmar LLC <desktop@fenmar.example>\n"
                                              "Description: stand-in release of the e2e update test\n";
    std::ofstream(tree / "usr/share/fenmar-e2e/release.txt") << "0.2.0\n";
    const fs::path deb = sandbox.home() / "fenmar-desktop_0.2.0_all.deb";
    auto built = run_command({"dpkg-deb", "--root-owner-group", "--build", tree.string(), deb.string()},
                             current_environment(), 60s);
    EXPECT_EQ(built.status, (ExitStatus{0, 0})) << built.output;
    return read(deb);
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

  // Signs the package with a fixture key through the minisign tool; base64 of the .minisig.
  std::string sign(const std::string& key) {
    fs::path file = sandbox.home() / "update.deb";
    std::ofstream(file, std::ios::binary) << package_;
    auto run = run_command({"minisign", "-S", "-s", std::string(FENMAR_FIXTURES_DIR) + "/minisign/" + key, "-m",
                            file.string(), "-x", file.string() + ".minisig", "-t", "e2e update"},
                           current_environment(), 30s);
    EXPECT_EQ(run.status, (ExitStatus{0, 0})) << run.output;
    // The manifest carries the signature file as base64.
    auto encoded = run_command({"base64", "-w0", file.string() + ".minisig"}, current_environment(), 30s);
    EXPECT_EQ(encoded.status, (ExitStatus{0, 0}));
    return encoded.output;
  }

  // Served with its members in this (unsorted) order, which the page must see again in rawJson.
  // The endpoint offers the release once; afterwards it answers that there is no update.
  json publish(const std::string& signature) {
    nlohmann::ordered_json manifest = {{"version", "v0.2.0"},
                     {"notes", "The e2e release"},
                     {"pub_date", "2024-05-01T10:00:00.250+02:00"},
                     // The package's own entry wins over the plain one (never downloaded).
                     {"platforms", {{"linux-x86_64", {{"url", origin.url(kPlainPath)}, {"signature", signature}}},
                                    {"linux-x86_64-deb", {{"url", origin.url(kFilePath)}, {"signature", signature}}}}},
                     {"ignoredByTheProgram", true}};
    origin.on_get(kManifestPath, [text = manifest.dump(), asked = std::make_shared<std::atomic<int>>(0)](const Request&) {
      if ((*asked)++ > 0) return Response{.status = 204};
      return Response{.content_type = "application/json", .body = text};
    });
    origin.on_get(kFilePath, [this](const Request&) {
      return Response{.content_type = "application/octet-stream", .body = package_};
    });
    return manifest;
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
  json manifest = publish(sign("test.key"));
  const fs::path log = sandbox.home() / "pkexec.log";
  const fs::path scratch = sandbox.home() / "scratch-root";
  stand_in_pkexec("printf '%s\\n' \"$@\" > " + log.string() +
                  "\nfor last; do :; done\n"
                  "dpkg-deb -x \"$last\" " + scratch.string() + " || exit 100\n");
  origin.redirect_root_to("app://localhost/update-flow.html?mode=install");
  auto app = launch({.env = {{"TMPDIR", temp_.string()}, {"PATH", path_}}});
  Relaunched relaunched;

  auto checked = origin.wait_for_report("update-check");
  ASSERT_TRUE(checked) << app->stderr_text();
  const json& metadata = (*checked)["check"]["value"];
  ASSERT_TRUE((*checked)["check"]["ok"].get<bool>()) << checked->dump();
  EXPECT_EQ(metadata["currentVersion"], "0.1.2");
  EXPECT_EQ(metadata["version"], "0.2.0");
  EXPECT_EQ(metadata["date"], "2024-05-01T10:00:00.25+02:00");
  EXPECT_EQ(metadata["body"], "The e2e release");
  EXPECT_EQ(metadata["rawJson"], manifest);
  EXPECT_TRUE(metadata["rid"].is_number_unsigned());
  // Member order as the page sees it (Object.keys), for the metadata and the manifest as served.
  EXPECT_EQ((*checked)["keys"], json::array({"rid", "currentVersion", "version", "date", "body", "rawJson"}));
  EXPECT_EQ((*checked)["rawKeys"], json::array({"version", "notes", "pub_date", "platforms", "ignoredByTheProgram"}));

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
  EXPECT_TRUE(std::regex_match(made[0].filename().string(), std::regex("Fenmar-0\\.2\\.0-updater-[A-Za-z0-9]{6}")))
      << made[0];
  EXPECT_EQ(fs::status(made[0]).permissions() & fs::perms::all, fs::perms::owner_all);
  const fs::path file = made[0] / "Fenmar-0.2.0-installer.deb";
  EXPECT_EQ(read(file), package_);
  EXPECT_EQ(read(log), "/usr/bin/apt-get\ninstall\n--yes\n--allow-downgrades\n" + file.string() + "\n");
  EXPECT_EQ(read(scratch / "usr/share/fenmar-e2e/release.txt"), "0.2.0\n");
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
  EXPECT_EQ(origin.requests("GET", kFilePath).size(), 1u);
  EXPECT_TRUE(origin.requests("GET", kPlainPath).empty());
  windows.close(*window);
  EXPECT_TRUE(Windows::wait_until([&] { return ended(*pid); }, 30s));
}

TEST_F(Update, RefusedAuthenticationIsReportedAndTheProgramGoesOn) {
  publish(sign("test.key"));
  const fs::path log = sandbox.home() / "pkexec.log";
  stand_in_pkexec("printf '%s\\n' \"$@\" > " + log.string() +
                  "\necho 'Error executing command as another user: Request dismissed' >&2\nexit 126\n");
  origin.redirect_root_to("app://localhost/update-flow.html?mode=install");
  auto app = launch({.env = {{"TMPDIR", temp_.string()}, {"PATH", path_}}});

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
  publish(sign("other.key"));
  origin.redirect_root_to("app://localhost/update-flow.html?mode=install");
  auto app = launch({.env = {{"TMPDIR", temp_.string()}}});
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
  publish(sign("test.key"));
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
