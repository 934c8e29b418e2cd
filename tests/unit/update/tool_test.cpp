// The release check tool, run as a program against the local HTTPS origin with files signed by
// the minisign tool at test time.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <fstream>

#include "fixtures.h"
#include "support/base64/base64.h"
#include "test_servers.h"

namespace fenmar::update {
namespace {

using namespace testing;
namespace fs = std::filesystem;

// `status` stays -1 when the tool could not be started or was ended by a signal, so it cannot be
// mistaken for one of the tool's exit codes.
struct ToolRun {
  int status = -1;
  std::string output;
};

// The command goes through the shell, so callers must quote arguments as the shell expects.
// Standard error is merged into the output, which lets the tests compare messages and report lines
// in one string.
ToolRun run_tool(const std::string& arguments) {
  std::string command = std::string(FENMAR_UPDATE_CHECK) + " " + arguments + " 2>&1";
  ToolRun run;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return run;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) run.output.append(buffer, n);
  int status = pclose(pipe);
  // `pclose` gives a wait status and not the exit code, so the code has to be taken out of it, and
  // only when the tool ended by itself.
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

// Serves a manifest and a setup file to the tool from an HTTPS origin, with a plain HTTP server
// beside it for the redirect test. Handlers run on the servers' threads, so `manifest_` and the
// stall flags are guarded by `mutex_`. A test first publishes a manifest, then runs the tool, then
// reads its status and output.
class UpdateCheckTool : public ::testing::Test {
 protected:
  HttpsOrigin origin_;
  fs::path dir_;
  std::string setup_ = "MZ a setup program for the tool test";
  std::string manifest_;
  std::mutex mutex_;
  std::condition_variable released_;
  // `release_` ends the stalled answer early. `stall_gave_up_` records that the answer timed out
  // by itself, which means that somebody was still waiting for its body.
  bool release_ = false;
  bool stall_gave_up_ = false;
  httplib::Server plain_;  // plain http beside the origin
  int plain_port_ = 0;
  std::thread plain_thread_;

  // Lets the stalled body end; true when it had not given up waiting before.
  bool release_stalls() {
    std::lock_guard lock(mutex_);
    release_ = true;
    released_.notify_all();
    return !stall_gave_up_;
  }

  void SetUp() override {
    // `mkdtemp` writes the unique name over the X characters, so it needs the string's own
    // writable buffer, and the result is read from the same string.
    std::string pattern = (fs::temp_directory_path() / "fenmar-tool-test-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    // The temporary stream is closed at the end of this statement, so the file is complete on disk
    // before `sign()` reads it.
    std::ofstream(dir_ / "setup.exe", std::ios::binary) << setup_;
    origin_.server().Get("/latest.json", [this](const httplib::Request&, httplib::Response& res) {
      // A handler can run while the test thread replaces the manifest, hence the lock.
      std::lock_guard lock(mutex_);
      res.set_content(manifest_, "application/json");
    });
    origin_.server().Get("/none", [](const httplib::Request&, httplib::Response& res) { res.status = 204; });
    // A 503 whose body never comes: the head is all the tool should wait for.
    origin_.server().Get("/stalled", [this](const httplib::Request&, httplib::Response& res) {
      res.status = 503;
      // The head announces 100 bytes, then the provider sleeps until the test releases it or 10
      // seconds pass. Returning false aborts the answer, so not one of the 100 bytes is sent.
      res.set_content_provider(100, "text/plain", [this](size_t, size_t, httplib::DataSink&) {
        std::unique_lock lock(mutex_);
        if (!released_.wait_for(lock, std::chrono::seconds(10), [this] { return release_; })) stall_gave_up_ = true;
        return false;
      });
    });
    // The port is read when a request arrives, not when the handler is registered, because the
    // plain server is bound further down.
    origin_.server().Get("/to-http", [this](const httplib::Request&, httplib::Response& res) {
      res.set_redirect("http://127.0.0.1:" + std::to_string(plain_port_) + "/latest.json", 302);
    });
    plain_.Get("/latest.json", [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      res.set_content(manifest_, "application/json");
    });
    // The plain server must be bound before the origin starts: `plain_port_` has no lock, and the
    // origin's thread reads it for the redirect.
    plain_port_ = plain_.bind_to_any_port("127.0.0.1");
    plain_thread_ = std::thread([this] { plain_.listen_after_bind(); });
    while (!plain_.is_running()) std::this_thread::yield();
    origin_.server().Get("/setup.exe", [this](const httplib::Request&, httplib::Response& res) {
      // Later requests return the same bytes that were signed on disk, so a signature from
      // `sign()` fits this download.
      res.set_content(setup_, "application/octet-stream");
    });
    origin_.start();
  }
  void TearDown() override {
    // Comes first so that a handler still waiting in the stalled answer wakes at once. Otherwise
    // stopping the origin could take the rest of its 10 seconds.
    release_stalls();
    plain_.stop();
    plain_thread_.join();
    origin_.stop();
    // Removed once both servers are down.
    fs::remove_all(dir_);
  }

  // Signs setup.exe with a fixture key through the minisign tool; base64 of the .minisig.
  std::string sign(const std::string& key, const std::string& extra = "") {
    // Each call overwrites the same signature file, so the signature is handed back as a string.
    // That lets a test hold signatures from two keys at once. `extra` is appended to the command
    // as further minisign options.
    fs::path sig = dir_ / "setup.exe.minisig";
    std::string command = "minisign -S -s " + std::string(FENMAR_FIXTURES_DIR) + "/minisign/" + key + " -m " +
                          (dir_ / "setup.exe").string() + " -x " + sig.string() + " -t tool-test " + extra +
                          " >/dev/null 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    std::ifstream in(sig, std::ios::binary);
    // The whole text of the signature file is encoded, comment lines included, since that is the
    // form the manifest carries.
    return base64::encode(std::string(std::istreambuf_iterator<char>(in), {}));
  }
  // Publishes a manifest with a single platform entry, replacing the former one. `key` is the
  // platform key here, not a signing key, and `path` can point at a file the origin does not have.
  void publish(const std::string& version, const std::string& key, const std::string& signature,
               const std::string& path = "/setup.exe") {
    nlohmann::json manifest = {{"version", version},
                               {"platforms", {{key, {{"url", origin_.url(path)}, {"signature", signature}}}}}};
    std::lock_guard lock(mutex_);
    manifest_ = manifest.dump();
  }
  // The options most runs share. The origin's own certificate file doubles as the CA file, which
  // is what lets the tool accept the connection.
  std::string common(const std::string& path = "/latest.json") {
    return "--endpoint " + origin_.url(path) + " --cacert " + std::string(FENMAR_FIXTURES_DIR) +
           "/tls/origin.pem --pubkey " + test_pubkey() + " --installer-kind ''";
  }
};

// The full output is compared, so a new, missing or reordered line fails the test. The manifest
// says `v0.2.0` and the report says `0.2.0`, as the leading `v` is dropped. The setup text is 36
// characters long, which gives `download: 36 bytes received`.
TEST_F(UpdateCheckTool, ReportsAnInstallableUpdate) {
  publish("v0.2.0", "linux-x86_64", sign("test.key"));
  ToolRun run = run_tool(common() + " --current 0.1.2");
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(run.output, "endpoint: " + origin_.url("/latest.json") +
                            "\ncurrent version: 0.1.2\nplatform keys tried: linux-x86_64\noffered version: 0.2.0\n"
                            "platform key: linux-x86_64\nurl: " + origin_.url("/setup.exe") +
                            "\ndecision: update: installed programs will offer this version\n"
                            "download: " + std::to_string(setup_.size()) + " bytes received\nsignature: verified\n"
                            "installer: setup program (started with the install mode's flags)\n");
}

TEST_F(UpdateCheckTool, LegacySignatureAndTargetOverride) {
  // The `-l` option makes minisign write its legacy signature format, which must verify as well.
  // The target given on the command line takes the place of the machine's own platform key.
  publish("0.2.0", "windows-x86_64-msi", sign("test.key", "-l"));
  ToolRun run = run_tool(common() + " --target windows-x86_64-msi");
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_NE(run.output.find("platform key: windows-x86_64-msi\n"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("signature: verified\n"), std::string::npos) << run.output;
}

TEST_F(UpdateCheckTool, RejectsAFileSignedWithAnotherKey) {
  // The signature is sound for this file, so the key is the only thing that can cause the
  // rejection.
  publish("0.2.0", "linux-x86_64", sign("other.key"));
  ToolRun run = run_tool(common());
  EXPECT_EQ(run.status, 1) << run.output;
  EXPECT_NE(run.output.find("signature: rejected: The signature was created with a different key than the one provided\n"),
            std::string::npos)
      << run.output;
}

TEST_F(UpdateCheckTool, VersionNotNewerIsStillVerified) {
  // The offered version equals the current one, so nothing would be installed, yet the file is
  // still downloaded and its signature checked. No update is not a failure: the status stays 0.
  publish("0.1.2", "linux-x86_64", sign("test.key"));
  ToolRun run = run_tool(common() + " --current 0.1.2");
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_NE(run.output.find("decision: no update: the offered version is not newer\n"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("signature: verified\n"), std::string::npos) << run.output;
}

TEST_F(UpdateCheckTool, CheckFailuresAndNoContent) {
  // The only entry is for Windows, while the run names no target and so looks for `linux-x86_64`.
  publish("0.2.0", "windows-x86_64", sign("test.key"));
  ToolRun missing = run_tool(common());
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.output.find("check: failed: None of the fallback platforms `[\"linux-x86_64\"]` were found in the "
                                "response `platforms` object\n"),
            std::string::npos)
      << missing.output;

  // A 204 answer means that the server has nothing to offer, which counts as success.
  ToolRun none = run_tool(common("/none"));
  EXPECT_EQ(none.status, 0) << none.output;
  EXPECT_NE(none.output.find("no update is offered"), std::string::npos) << none.output;

  // Nothing has to listen on this port: the endpoint is refused for its scheme, and the exact
  // output shows that the run ends there.
  ToolRun insecure = run_tool("--endpoint http://127.0.0.1:1/latest.json");
  EXPECT_EQ(insecure.status, 1);
  EXPECT_EQ(insecure.output,
            "endpoint: refused: The configured updater endpoint must use a secure protocol like `https`.\n");

  // Wrong usage has its own status, 2, apart from the 1 of a failed check.
  ToolRun usage = run_tool("--current 1.0.0");
  EXPECT_EQ(usage.status, 2);
  EXPECT_TRUE(usage.output.starts_with("fenmar-update-check: --endpoint is required\n")) << usage.output;
}

TEST_F(UpdateCheckTool, AsksTheEndpointsInOrderPassingOverAStalledAnswer) {
  publish("0.2.0", "linux-x86_64", sign("test.key"));
  // The option appears twice, since `common()` adds the second endpoint. The order on the command
  // line is the order in which they are asked.
  ToolRun run = run_tool("--endpoint " + origin_.url("/stalled") + " " + common() + " --current 0.1.2");
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_TRUE(run.output.starts_with("endpoint: " + origin_.url("/stalled") + "\nendpoint: " +
                                     origin_.url("/latest.json") + "\n"))
      << run.output;
  EXPECT_NE(run.output.find("decision: update: installed programs will offer this version\n"), std::string::npos)
      << run.output;
  // The stalled body gives up after 10 seconds. A tool that waited for it would come back only
  // after that, and this call would then return false.
  EXPECT_TRUE(release_stalls()) << "the tool waited for the body of a 503";
}

TEST_F(UpdateCheckTool, NeverReadsAManifestOverPlainHttp) {
  publish("0.2.0", "linux-x86_64", sign("test.key"));
  // The plain server holds the same valid manifest, so following the redirect would have produced
  // an offer. Its absence shows that the redirect itself was refused.
  ToolRun run = run_tool(common("/to-http"));
  EXPECT_EQ(run.status, 1) << run.output;
  EXPECT_NE(run.output.find("check: failed: error following redirect for url (" + origin_.url("/to-http") + ")\n"),
            std::string::npos)
      << run.output;
  EXPECT_EQ(run.output.find("offered version"), std::string::npos) << run.output;
}

TEST_F(UpdateCheckTool, ADownloadFailureIsNoSignatureVerdict) {
  // The origin has no handler for this path and answers 404. The signature is good, but without
  // the file there is nothing to judge, so no `signature:` line may appear.
  publish("0.2.0", "linux-x86_64", sign("test.key"), "/missing.exe");
  ToolRun run = run_tool(common());
  EXPECT_EQ(run.status, 1) << run.output;
  EXPECT_TRUE(run.output.ends_with(
      "download: failed after 0 bytes: `Download request failed with status: 404 Not Found`\n"))
      << run.output;
  EXPECT_EQ(run.output.find("signature:"), std::string::npos) << run.output;
}

// A published release checked whole: every entry gets its row, each failure its line.
TEST_F(UpdateCheckTool, ChecksEveryEntryOfAPublishedRelease) {
  const std::string good = sign("test.key"), other = sign("other.key");
  // The ordered JSON type keeps members as they were inserted, so the rows of the report can be
  // expected in the order written here.
  auto entry = [&](const std::string& path, const std::string& signature) {
    return nlohmann::ordered_json{{"url", origin_.url(path)}, {"signature", signature}};
  };
  // One entry passes and three fail in different ways: a setup program under a key that names an
  // installer package, a signature from another key, and a file that is not there.
  nlohmann::ordered_json manifest = {{"version", "0.3.0"},
                                     {"platforms",
                                      {{"windows-x86_64-nsis", entry("/setup.exe", good)},
                                       {"windows-x86_64-msi", entry("/setup.exe", good)},
                                       {"windows-x86_64", entry("/setup.exe", other)},
                                       {"linux-x86_64-deb", entry("/missing.deb", good)}}}};
  {
    std::lock_guard lock(mutex_);
    manifest_ = manifest.dump();
  }
  const std::string tls = " --cacert " + std::string(FENMAR_FIXTURES_DIR) + "/tls/origin.pem --pubkey " + test_pubkey();
  ToolRun run = run_tool("--release " + origin_.url("/latest.json") + tls);
  EXPECT_EQ(run.status, 1) << run.output;
  // The size column is 12 wide and right-aligned, so 36 bytes are printed after ten spaces.
  const std::string size = fmt::format("{:>12}", setup_.size());
  EXPECT_EQ(run.output,
            "manifest: " + origin_.url("/latest.json") +
                "\nplatform key             reachable         bytes  signature  installer\n"
                "windows-x86_64-nsis      yes        " + size + "  verified   setup program\n"
                "windows-x86_64-msi       yes        " + size + "  verified   setup program\n"
                "windows-x86_64           yes        " + size + "  rejected   -\n"
                "linux-x86_64-deb         no                    0  -          -\n"
                "version: 0.3.0\n"
                "problem: windows-x86_64-msi: the file is a setup program, not the installer package the key names\n"
                "problem: windows-x86_64: The signature was created with a different key than the one provided\n"
                "problem: linux-x86_64-deb: " + origin_.url("/missing.deb") +
                ": `Download request failed with status: 404 Not Found`\n"
                "release: FAILED\n");

  // One entry without its signature: the program reads no entry of such a manifest.
  manifest["platforms"]["windows-x86_64"].erase("signature");
  // With these two gone, the missing signature is the only fault left in the manifest.
  manifest["platforms"].erase("windows-x86_64-msi");
  manifest["platforms"].erase("linux-x86_64-deb");
  {
    std::lock_guard lock(mutex_);
    manifest_ = manifest.dump();
  }
  ToolRun broken = run_tool("--release " + origin_.url("/latest.json") + tls);
  EXPECT_EQ(broken.status, 1) << broken.output;
  // The first entry is unchanged and would pass alone, but it gets the same problem line as the
  // broken one. Both rows show dashes instead of yes or no, and there is no `version:` line.
  EXPECT_EQ(broken.output, "manifest: " + origin_.url("/latest.json") +
                               "\nplatform key             reachable         bytes  signature  installer\n"
                               "windows-x86_64-nsis      -                     -  -          -\n"
                               "windows-x86_64           -                     -  -          -\n"
                               "problem: windows-x86_64-nsis: missing field `signature`\n"
                               "problem: windows-x86_64: missing field `signature`\n"
                               "release: FAILED\n");

  // Every entry right: status 0.
  manifest["platforms"] = {{"windows-x86_64-nsis", entry("/setup.exe", good)}};
  {
    std::lock_guard lock(mutex_);
    manifest_ = manifest.dump();
  }
  ToolRun passed = run_tool("--release " + origin_.url("/latest.json") + tls);
  EXPECT_EQ(passed.status, 0) << passed.output;
  EXPECT_TRUE(passed.output.ends_with("version: 0.3.0\nrelease: every entry passed\n")) << passed.output;

  // The two options exclude each other, and this is reported as wrong usage although the run has
  // neither a key nor a CA file.
  ToolRun both = run_tool("--release " + origin_.url("/latest.json") + " --endpoint " + origin_.url("/latest.json"));
  EXPECT_EQ(both.status, 2);
  EXPECT_TRUE(both.output.starts_with("fenmar-update-check: --release and --endpoint do not go together\n"))
      << both.output;
}

}  // namespace
}  // namespace fenmar::update
