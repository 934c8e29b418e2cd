// The Debian package of this build (made by packaging/build-deb before these tests): its control
// fields, its files, what lintian and the desktop's own validators say of it, and the program
// installed from it into a scratch root, started, handed a deep link directly and through the
// desktop's link handling.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "tests/e2e/harness/e2e.h"

namespace fenmar::e2e {
namespace {

namespace fs = std::filesystem;

std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

CommandResult must_run(const std::vector<std::string>& argv, const Environment& env = current_environment()) {
  auto result = run_command(argv, env, 120s);
  EXPECT_EQ(result.status, (ExitStatus{0, 0})) << argv[0] << ": " << result.output;
  return result;
}

fs::path package_file() {
  const std::string arch = trimmed(run_command({"dpkg", "--print-architecture"}, current_environment()).output);
  return fs::path(FENMAR_DEB_DIR) / ("fenmar-desktop_" FENMAR_PROJECT_VERSION "_" + arch + ".deb");
}

// "https://host:port" gives "host".
std::string origin_host() {
  std::string host = std::string(TestOrigin::url("")).substr(std::string("https://").size());
  return host.substr(0, host.rfind(':'));
}

// Width and height from a PNG's header.
std::pair<std::uint32_t, std::uint32_t> png_size(const fs::path& path) {
  std::string bytes = read(path);
  if (bytes.size() < 24 || bytes.substr(1, 3) != "PNG") return {0, 0};
  auto number = [&](size_t at) {
    std::uint32_t value = 0;
    for (size_t i = 0; i < 4; ++i) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
    return value;
  };
  return {number(16), number(20)};
}

class Package : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(fs::exists(deb_)) << deb_ << " was not built (test e2e.package.build)"; }
  fs::path deb_ = package_file();
};

TEST_F(Package, ControlFieldsComeFromTheBuild) {
  std::map<std::string, std::string> fields;
  for (const char* name : {"Package", "Version", "Architecture", "Installed-Size", "Depends", "Recommends",
                           "Section", "Maintainer", "Description"})
    fields[name] = trimmed(must_run({"dpkg-deb", "--field", deb_.string(), name}).output);
  EXPECT_EQ(fields["Package"], "fenmar-desktop");
  EXPECT_EQ(fields["Version"], FENMAR_PROJECT_VERSION);
  EXPECT_EQ(fields["Architecture"], trimmed(run_command({"dpkg", "--print-architecture"}, current_environment()).output));
  EXPECT_GT(std::stoul(fields["Installed-Size"]), 1000u) << fields["Installed-Size"];
  EXPECT_EQ(fields["Section"], "web");
  EXPECT_EQ(fields["Recommends"], "pkexec");  // the updater installs through it
  EXPECT_EQ(fields["Maintainer"], "Fenmar LLC <desktop@fenmar.example>");
  // The configuration record's description, then the long one.
  EXPECT_TRUE(fields["Description"].starts_with("Fenmar desktop wrapper around " + origin_host() + "\n "))
      << fields["Description"];
  // What the binaries link against, each with the version they need.
  for (const char* library : {"libc6 (>= ", "libstdc++6 (>= ", "libgtk-3-0 (>= ", "libwebkit2gtk-4.1-0 (>= ",
                              "libayatana-appindicator3-1 (>= ", "libcurl4 (>= ", "libsodium23 (>= "})
    EXPECT_NE(fields["Depends"].find(library), std::string::npos) << library << " not in " << fields["Depends"];

  // No maintainer scripts: the control part holds the control file and the checksums only.
  auto control = must_run({"sh", "-c", "dpkg-deb --ctrl-tarfile \"$0\" | tar -t | sort", deb_.string()});
  EXPECT_EQ(control.output, "./\n./control\n./md5sums\n");
}

TEST_F(Package, HoldsTheProgramItsMenuEntryIconsAndMetadata) {
  // Every file with its mode and owner, as dpkg-deb lists the data part.
  std::map<std::string, std::string> files;
  std::istringstream listing(must_run({"dpkg-deb", "--contents", deb_.string()}).output);
  for (std::string line; std::getline(listing, line);) {
    std::istringstream fields(line);
    std::string mode, owner, size, date, time, path;
    fields >> mode >> owner >> size >> date >> time >> path;
    if (!mode.starts_with('d')) files[path] = mode + " " + owner;
  }
  const std::string metainfo = "./usr/share/metainfo/" FENMAR_APP_IDENTIFIER ".metainfo.xml";
  const std::map<std::string, std::string> expected{
      {"./usr/bin/fenmar-desktop", "-rwxr-xr-x root/root"},
      {"./usr/lib/fenmar-desktop/libfenmar-desktop-gui.so", "-rw-r--r-- root/root"},
      {"./usr/share/applications/fenmar-desktop.desktop", "-rw-r--r-- root/root"},
      {"./usr/share/doc/fenmar-desktop/changelog.gz", "-rw-r--r-- root/root"},
      {"./usr/share/doc/fenmar-desktop/copyright", "-rw-r--r-- root/root"},
      {"./usr/share/icons/hicolor/32x32/apps/fenmar-desktop.png", "-rw-r--r-- root/root"},
      {"./usr/share/icons/hicolor/128x128/apps/fenmar-desktop.png", "-rw-r--r-- root/root"},
      {"./usr/share/icons/hicolor/256x256/apps/fenmar-desktop.png", "-rw-r--r-- root/root"},
      {"./usr/share/icons/hicolor/512x512/apps/fenmar-desktop.png", "-rw-r--r-- root/root"},
      {"./usr/share/icons/hicolor/scalable/apps/fenmar-desktop.svg", "-rw-r--r-- root/root"},
      {"./usr/share/man/man1/fenmar-desktop.1.gz", "-rw-r--r-- root/root"},
      {metainfo, "-rw-r--r-- root/root"},
  };
  EXPECT_EQ(files, expected);

  TempDir root("fenmar-deb-contents");
  must_run({"dpkg-deb", "--extract", deb_.string(), root.path().string()});
  const fs::path share = root.path() / "usr/share";
  for (std::uint32_t size : {32u, 128u, 256u, 512u}) {
    const auto name = std::to_string(size) + "x" + std::to_string(size);
    EXPECT_EQ(png_size(share / "icons/hicolor" / name / "apps/fenmar-desktop.png"), std::pair(size, size)) << name;
  }
  EXPECT_NE(read(share / "icons/hicolor/scalable/apps/fenmar-desktop.svg").find("<svg"), std::string::npos);

  // The menu entry starts the program on PATH with the link, and claims the fenmar scheme.
  const fs::path entry = share / "applications/fenmar-desktop.desktop";
  const std::string text = read(entry);
  for (const char* line : {"\nExec=fenmar-desktop %u\n", "\nMimeType=x-scheme-handler/fenmar;\n", "\nIcon=fenmar-desktop\n",
                           "\nName=Fenmar\n", "\nType=Application\n"})
    EXPECT_NE(text.find(line), std::string::npos) << line << " not in\n" << text;
  must_run({"desktop-file-validate", entry.string()});

  // AppStream metadata that names this version and the menu entry, accepted by the validator.
  const fs::path appdata = root.path() / metainfo.substr(2);
  const std::string xml = read(appdata);
  EXPECT_NE(xml.find("<id>" FENMAR_APP_IDENTIFIER "</id>"), std::string::npos) << xml;
  EXPECT_NE(xml.find("<release version=\"" FENMAR_PROJECT_VERSION "\""), std::string::npos) << xml;
  EXPECT_NE(xml.find("<launchable type=\"desktop-id\">fenmar-desktop.desktop</launchable>"), std::string::npos);
  must_run({"appstreamcli", "validate", "--no-net", appdata.string()});

  // Installed binaries carry no debugging symbols.
  for (const char* binary : {"usr/bin/fenmar-desktop", "usr/lib/fenmar-desktop/libfenmar-desktop-gui.so"}) {
    auto sections = must_run({"readelf", "-S", (root.path() / binary).string()});
    EXPECT_EQ(sections.output.find(".debug_info"), std::string::npos) << binary;
  }
}

TEST_F(Package, LintianReportsNoError) {
  auto lintian = run_command({"lintian", "--fail-on", "error", "--tag-display-limit", "0", deb_.string()},
                             current_environment(), 280s);
  EXPECT_EQ(lintian.status, (ExitStatus{0, 0})) << lintian.output;
  EXPECT_EQ(lintian.output.find("\nE: "), std::string::npos) << lintian.output;
  EXPECT_FALSE(lintian.output.starts_with("E: ")) << lintian.output;
}

// The package unpacked into a scratch root stands for an installed one: the program there finds
// its library from its own location and runs against the test origin.
class InstalledPackage : public E2eTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs::exists(deb_)) << deb_ << " was not built (test e2e.package.build)";
    must_run({"dpkg-deb", "--extract", deb_.string(), root_.path().string()});
    // What the desktop database trigger does when the package is installed.
    must_run({"update-desktop-database", (root_.path() / "usr/share/applications").string()});
  }
  fs::path deb_ = package_file();
  TempDir root_{"fenmar-deb-root"};
  fs::path program_ = root_.path() / "usr/bin/fenmar-desktop";
};

TEST_F(InstalledPackage, StartsAndFollowsLinksHandedToIt) {
  // A link's host is not part of the address it leads to: fenmar://open/p opens /p.
  origin.serve_html("/from-link", "<title>Fenmar</title>");
  origin.serve_html("/from-the-desktop", "<title>Fenmar</title>");
  // Started through a symbolic link elsewhere, the program still finds its library from its
  // real location.
  const fs::path link = sandbox.home() / "bin" / "fenmar-desktop";
  fs::create_directories(link.parent_path());
  fs::create_symlink(program_, link);
  auto app = launch({.program = link});
  WindowId window = main_window(*app);
  ASSERT_NE(window, 0u) << app->stderr_text();
  ASSERT_TRUE(origin.wait_for_report("loaded")) << app->stderr_text();

  // A second launch of the installed program hands its link over and ends.
  auto second = launch({.args = {"fenmar://open/from-link?x=1"}, .program = program_});
  EXPECT_EQ(second->wait_exit(30s), (ExitStatus{0, 0})) << second->stderr_text();
  EXPECT_TRUE(origin.wait_for([](const std::vector<Request>& log) {
    for (const auto& request : log)
      if (request.path == "/from-link" && request.query == "x=1") return true;
    return false;
  }, 30s));

  // Another program opens a fenmar link: the desktop finds the package's entry as the scheme's
  // handler and starts the installed program on PATH, which hands the link over.
  Environment desktop = app->environment();
  desktop["XDG_DATA_DIRS"] = (root_.path() / "usr/share").string();
  desktop["PATH"] = (root_.path() / "usr/bin").string() + ":/usr/bin:/bin";
  auto handler = run_command({"gio", "mime", "x-scheme-handler/fenmar"}, desktop, 30s);
  EXPECT_NE(handler.output.find("fenmar-desktop.desktop"), std::string::npos) << handler.output;
  auto opened = run_command({"gio", "open", "fenmar://open/from-the-desktop"}, desktop, 30s);
  EXPECT_EQ(opened.status, (ExitStatus{0, 0})) << opened.output;
  EXPECT_TRUE(origin.wait_for_request("GET", "/from-the-desktop")) << app->stderr_text();

  windows.close(window);
  EXPECT_EQ(app->wait_exit(30s), (ExitStatus{0, 0})) << app->stderr_text();
}

}  // namespace
}  // namespace fenmar::e2e
