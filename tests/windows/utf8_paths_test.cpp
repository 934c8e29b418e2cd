// Paths beyond the ANSI code page, run under Wine: the text helpers, and the real code paths
// that make, name and read files below the user's folders (update download and installer
// folders, the window-state file, the path facility) with the temporary folder set to one named
// "Zoë-Ж-中" for this process.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>

#include "fake_transport.h"
#include "fixtures.h"
#include "host/builder.h"
#include "host/core/core.h"
#include "host/testing/memory_backend.h"
#include "platform/folders.h"
#include "platform/path_text.h"
#include "platform/unique_dir.h"
#include "update/download.h"
#include "update/install.h"
#include "window_state/state_file.h"

namespace fenmar {
namespace {

namespace fs = std::filesystem;

// As UTF-8 this is 11 bytes (two each for the second and third special letters' predecessors would
// not do: 1+1+2+1+2+1+3), against 7 UTF-16 units in kWideName. The tests compare the two forms, so
// the narrow literal has to be compiled to UTF-8.
const std::string kName = "Zo\u00eb-\u0416-\u4e2d";
const std::wstring kWideName = L"Zo\u00eb-\u0416-\u4e2d";

// Binary mode keeps the bytes as they are on disk, without turning CR LF into LF. A file that
// cannot be opened reads as an empty string, so a comparison with non-empty content fails instead
// of throwing.
std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Copies the value, because the buffer behind _wgetenv may change with the next _wputenv_s. An
// unset variable is nullopt, which TearDown needs to tell "remove it again" from "put the old text
// back".
std::optional<std::wstring> variable(const wchar_t* name) {
  const wchar_t* value = _wgetenv(name);
  return value ? std::optional<std::wstring>(value) : std::nullopt;
}

TEST(PathText, ConvertsThroughUtf8AndRefusesWhatIsNot) {
  auto path = platform::path_from_utf8("C:\\Users\\" + kName + "\\x.json");
  ASSERT_TRUE(path) << path.error().message;
  EXPECT_EQ(path->native(), L"C:\\Users\\" + kWideName + L"\\x.json");
  EXPECT_EQ(platform::utf8_of(*path), "C:\\Users\\" + kName + "\\x.json");
  // Empty text is a valid path, not an error, and comes back empty.
  EXPECT_EQ(platform::utf8_of(*platform::path_from_utf8("")), "");

  // A stray byte, a cut sequence, an encoded surrogate, an overlong form, beyond U+10FFFF.
  for (std::string bad : {"a\xff", "a\xc3", "\xed\xa0\x80", "\xc0\xaf", "\xf4\x90\x80\x80"}) {
    // Three of these would decode to a number if the rules were lax: ED A0 80 to U+D800, C0 AF to
    // the slash U+002F, and F4 90 80 80 to U+110000, one past the last code point.
    auto refused = platform::path_from_utf8(bad);
    ASSERT_FALSE(refused) << bad;
    EXPECT_EQ(refused.error().message, "the path is not UTF-8 text");
  }
  // Windows lets a file name hold an unpaired surrogate; its text carries U+FFFD instead.
  EXPECT_EQ(platform::utf8_of(fs::path(std::wstring{L'a', wchar_t(0xd800), L'b'})), "a\xef\xbf\xbd" "b");
}

// Needs USERPROFILE and LOCALAPPDATA to be set, since the optionals are read without a check.
TEST(PathText, HomeAndCacheAreTheProfileAndLocalData) {
  auto home = platform::home_dir();
  ASSERT_TRUE(home) << home.error().message;
  EXPECT_EQ(*home, fs::path(*variable(L"USERPROFILE")));
  auto cache = platform::cache_dir();
  ASSERT_TRUE(cache) << cache.error().message;
  EXPECT_EQ(*cache, fs::path(*variable(L"LOCALAPPDATA")));
}

// The temporary folder of this process is a fresh folder named kName.
struct NonAsciiTemp : ::testing::Test {
  // The base folder is made before the variables change, so it lies in the ordinary temporary
  // folder. If an ASSERT ends SetUp early, googletest still runs TearDown, which then restores
  // just what was saved so far.
  void SetUp() override {
    auto made = platform::make_unique_directory(platform::temp_dir(), "fenmar-utf8-");
    ASSERT_TRUE(made) << made.error().message;
    base = *made;
    folder = base / kWideName;
    ASSERT_TRUE(fs::create_directory(folder));
    for (const wchar_t* name : {L"TMP", L"TEMP"}) {
      saved.emplace_back(name, variable(name));
      ::SetEnvironmentVariableW(name, folder.c_str());
      // The CRT keeps its own copy of the environment, which _wgetenv reads, so the change goes
      // through the CRT as well as through Win32.
      _wputenv_s(name, folder.c_str());
    }
    // Appending an empty name adds a trailing separator. Path comparison goes by elements, so
    // temp_dir() has to end in a separator to be equal here.
    ASSERT_EQ(platform::temp_dir(), folder / L"");
  }
  void TearDown() override {
    // A variable that was unset is deleted again: a null value does that for Win32, an empty
    // string for _wputenv_s.
    for (const auto& [name, value] : saved) {
      ::SetEnvironmentVariableW(name, value ? value->c_str() : nullptr);
      _wputenv_s(name, value ? value->c_str() : L"");
    }
    // With the error code, remove_all reports a file still in use here instead of throwing out of
    // TearDown.
    std::error_code ignored;
    fs::remove_all(base, ignored);
  }

  fs::path base;
  fs::path folder;
  // The names point to string literals, so the pointers stay valid until TearDown.
  std::vector<std::pair<const wchar_t*, std::optional<std::wstring>>> saved;
};

TEST_F(NonAsciiTemp, UpdateDownloadsAndInstallersLiveThere) {
  update::testing::FakeTransport transport;
  const std::string file = update::testing::payload();
  transport.answers["https://dl.example/Fenmar.msi"] = update::testing::Scripted{200, {}, {file}, {}, false};
  update::UpdateRecord record;
  record.product_name = "Fenmar";
  record.current_version = "0.1.2";
  record.version = "0.2.0";
  record.download_url = "https://dl.example/Fenmar.msi";
  record.signature = update::testing::payload_signature();
  auto downloaded =
      update::download(record, {}, [](const update::ProgressEvent&) {}, update::testing::test_pubkey(), transport);
  ASSERT_TRUE(downloaded) << downloaded.error().message;
  // The download's own folder must sit directly in the redirected temporary folder, which shows
  // that the non-ANSI name went through the real code.
  EXPECT_EQ(downloaded->folder().parent_path(), folder);
  EXPECT_EQ(read(downloaded->path()), file);

  const std::string package = std::string("\xd0\xcf\x11\xe0\xa1\xb1\x1a\xe1", 8) + "package";
  auto plan = update::prepare_install(record, update::testing::bytes(package), {platform::temp_dir(), std::nullopt});
  ASSERT_TRUE(plan) << plan.error().message;
  EXPECT_EQ(plan->directory.parent_path(), folder);
  EXPECT_EQ(read(plan->installer), package);
  const std::string installer = platform::utf8_of(plan->installer);
  EXPECT_TRUE(installer.starts_with(platform::utf8_of(folder) + "\\Fenmar-0.2.0-updater-")) << installer;
  ASSERT_GE(plan->parameters.size(), 2u);
  // For this package the installer file is an argument, in quotes because the path may hold
  // spaces. For the "MZ" bytes below, the file is itself the program and carries no quotes.
  EXPECT_EQ(plan->parameters[1], "\"" + installer + "\"");

  auto setup = update::prepare_install(record, update::testing::bytes("MZ setup"), {platform::temp_dir(), std::nullopt});
  ASSERT_TRUE(setup) << setup.error().message;
  EXPECT_EQ(setup->program, platform::utf8_of(setup->installer));
  EXPECT_NE(setup->program.find(kName), std::string::npos) << setup->program;
}

TEST_F(NonAsciiTemp, WindowStateFileIsWrittenReadAndNamed) {
  // The com.example.é folder does not exist yet, so writing the state file has to create it first.
  const fs::path file = folder / L"com.example.\u00e9" / L".window-state.json";
  window_state::StateTable table;
  table["main"] = window_state::WindowRecord{800, 600, 10, 20, 10, 20, false, true, true, false};
  auto written = window_state::write_state_file(file, table);
  ASSERT_TRUE(written) << written.error().message;
  auto back = window_state::read_state_file(file);
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(*back, table);

  auto missing = window_state::read_state_file(folder / L"missing.json");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "cannot open " + platform::utf8_of(folder) + "\\missing.json");
}

TEST_F(NonAsciiTemp, PathFacilityAnswersTheFolderAsUtf8) {
  config::Context context;
  context.config.identifier = "com.example.\u00e9";
  context.config.version = "0.1.2";
  context.config.package.name = "Fenmar";
  context.config.package.version = "0.1.2";
  config::WindowConfig main;
  main.label = "main";
  context.config.windows = {main};
  auto built = host::Builder().build(std::make_unique<host::testing::MemoryBackend>(), std::move(context), {});
  ASSERT_TRUE(built) << built.error().message;
  std::shared_ptr<host::App> app = *built;

  // Keeps the answer for the test to look at. std::get throws if the command resolves with another
  // kind of value than PageJson.
  struct Captured final : host::Responder {
    void resolve(host::CommandValue value) override { result = std::get<host::PageJson>(value); }
    void reject(std::string message) override { error = std::move(message); }
    std::optional<host::PageJson> result;
    std::optional<std::string> error;
  };
  // Calls the command's handler directly, without a page. The answer is read as soon as the
  // handler returns, so the command has to answer before that; "(no answer)" makes a missing one
  // show up in the comparison.
  auto ask = [&](uint32_t directory, std::string path) {
    auto responder = std::make_shared<Captured>();
    host::Invocation invocation;
    invocation.app = app;
    invocation.command = "resolve_directory";
    invocation.args = {{"directory", directory}, {"path", path}};
    invocation.responder = responder;
    app->facility("path")->commands.at("resolve_directory")(std::move(invocation));
    EXPECT_FALSE(responder->error) << *responder->error;
    return responder->result.value_or(host::PageJson("(no answer)"));
  };
  // Directory 12 answers the temporary folder and 14 the data folder with the identifier appended.
  // An empty path gives the folder without the separator that temp_dir() ends in, and "a/b" comes
  // back with backslashes.
  EXPECT_EQ(ask(12, "x.json"), host::PageJson(platform::utf8_of(folder) + "\\x.json"));
  EXPECT_EQ(ask(12, ""), host::PageJson(platform::utf8_of(folder)));
  EXPECT_EQ(ask(14, "a/b"), host::PageJson(platform::utf8_of(*platform::data_dir()) + "\\com.example.\u00e9\\a\\b"));
}

}  // namespace
}  // namespace fenmar
