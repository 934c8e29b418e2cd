// The self-update on the real program: a granted local page checks the test origin's endpoint,
// downloads a file signed by the minisign tool with the test key, and installs it; the page at
// the application origin is refused the commands.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>

#include "tests/e2e/harness/e2e.h"

namespace fenmar::e2e {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr const char* kManifestPath = "/desktop/updater/latest.json";
constexpr const char* kFilePath = "/desktop/updater/Fenmar-0.2.0-setup.exe";

std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class Update : public E2eTest {
 protected:
  const std::string setup_ = "MZ\x90 stand-in setup program of the e2e update test";
  fs::path temp_ = sandbox.home() / "tmp";

  void SetUp() override { fs::create_directories(temp_); }

  // Signs the setup program with a fixture key through the minisign tool; base64 of the .minisig.
  std::string sign(const std::string& key) {
    fs::path file = sandbox.home() / "setup.exe";
    std::ofstream(file, std::ios::binary) << setup_;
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
  json publish(const std::string& signature) {
    nlohmann::ordered_json manifest = {{"version", "v0.2.0"},
                     {"notes", "The e2e release"},
                     {"pub_date", "2024-05-01T10:00:00.250+02:00"},
                     {"platforms", {{"linux-x86_64", {{"url", origin.url(kFilePath)}, {"signature", signature}}}}},
                     {"ignoredByTheProgram", true}};
    origin.on_get(kManifestPath, [text = manifest.dump()](const Request&) {
      return Response{.content_type = "application/json", .body = text};
    });
    origin.on_get(kFilePath, [this](const Request&) {
      return Response{.content_type = "application/octet-stream", .body = setup_};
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

TEST_F(Update, CheckDownloadInstallEndsTheProgram) {
  json manifest = publish(sign("test.key"));
  origin.redirect_root_to("app://localhost/update-flow.html?mode=install");
  auto app = launch({.env = {{"TMPDIR", temp_.string()}}});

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
  expect_progress((*downloaded)["events"], setup_.size());

  auto status = app->wait_exit(60s);
  ASSERT_TRUE(status) << app->stderr_text();
  EXPECT_EQ(*status, (ExitStatus{0, 0})) << app->stderr_text();

  // One fresh directory holding the installer under its own name.
  std::vector<fs::path> made(fs::directory_iterator(temp_), {});
  ASSERT_EQ(made.size(), 1u);
  EXPECT_TRUE(std::regex_match(made[0].filename().string(), std::regex("Fenmar-0\\.2\\.0-updater-[A-Za-z0-9]{6}")))
      << made[0];
  EXPECT_EQ(read(made[0] / "Fenmar-0.2.0-installer.exe"), setup_);
  // The end bypassed the exit event: no window state was written, and the page had no answer.
  EXPECT_FALSE(window_state_file());
  EXPECT_EQ(origin.requests("GET", kManifestPath).size(), 1u);
  for (const auto& report : origin.reports()) EXPECT_NE(report["name"], "update-install") << report.dump();
}

TEST_F(Update, WrongSignatureShowsFinishedThenTheRejection) {
  publish(sign("other.key"));
  origin.redirect_root_to("app://localhost/update-flow.html?mode=install");
  auto app = launch({.env = {{"TMPDIR", temp_.string()}}});
  auto downloaded = origin.wait_for_report("update-download");
  ASSERT_TRUE(downloaded) << app->stderr_text();
  EXPECT_EQ((*downloaded)["download"],
            (json{{"ok", false}, {"error", "The signature was created with a different key than the one provided"}}));
  expect_progress((*downloaded)["events"], setup_.size());
  EXPECT_TRUE(fs::is_empty(temp_));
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
