/*
 * Checks how a downloaded update file becomes an install plan. The first bytes decide the kind,
 * the kind and the system decide whether the file is accepted, and the plan then names the written
 * installer, the program to run and its parameters. Plain tests cover the steps that need no disk:
 * recognition, escaping, parameter lists and the text for a failed Debian install. The
 * InstallFiles fixture runs prepare_install as a whole inside a scratch directory that serves as
 * the temporary directory.
 */
#include "update/install.h"

#include <gtest/gtest.h>
#include <zip.h>

#include <fstream>
#include <iterator>
#include <regex>

#include "fixtures.h"
#include "platform/unique_dir.h"

namespace fenmar::update {
namespace {

namespace fs = std::filesystem;
using testing::bytes;

const std::string kMsiMagic("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
// The start of a Debian package as dpkg-deb writes it: the ar magic and the first member's
// header, named "debian-binary" and padded to 16 characters.
const std::string kDebHead = "!<arch>\ndebian-binary   1734300000  0     0     100644  4         `\n2.0\n";

// The number of bytes needed depends on the kind: two suffice for Nsis, while PK with one more
// byte is not yet a Zip. The shortest Debian head accepted here has 24 bytes, 8 for the ar magic
// and 16 for the first member's name field. With 8 + 13 = 21 bytes the bare "debian-binary" is
// rejected, while the same name ended by a slash and two blanks fills the field.
TEST(InstallerKind, RecognisedFromTheFirstBytes) {
  struct Case {
    std::string head;
    std::optional<FileKind> kind;
  } cases[] = {
      {std::string("PK\x03\x04rest", 8), FileKind::Zip},
      {std::string("PK\x05\x06", 4), FileKind::Zip},
      {std::string("PK\x07\x08", 4), FileKind::Zip},
      {std::string("PK00PK\x03\x04", 8), FileKind::Zip},
      {"MZ\x90", FileKind::Nsis},
      {"MZ", FileKind::Nsis},
      {kMsiMagic + "rest", FileKind::Msi},
      {kMsiMagic.substr(0, 7), std::nullopt},
      {"M", std::nullopt},
      {"", std::nullopt},
      {"%PDF-1.7", std::nullopt},
      {"<!doctype html>", std::nullopt},
      {std::string("PK\x03", 3), std::nullopt},
      {kDebHead, FileKind::Deb},
      {"!<arch>\ndebian-binary/  ", FileKind::Deb},
      {"!<arch>\ndebian-binary", std::nullopt},          // the member header is cut short
      {"!<arch>\ndebian-binaryX  ", std::nullopt},       // another member first
      {"!<arch>\ncontrol.tar.xz  ", std::nullopt},
      {"!<arch>\n", std::nullopt},                       // an empty archive
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.head);
    auto kind = recognise(bytes(c.head));
    if (c.kind) {
      ASSERT_TRUE(kind);
      EXPECT_EQ(*kind, *c.kind);
    } else {
      ASSERT_FALSE(kind);
      EXPECT_EQ(kind.error().message, "invalid updater binary format");
    }
  }
}

TEST(InstallerArguments, NsisEscaping) {
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"fenmar://open/x", R"("fenmar://open/x")"},
      {"--flag=a b", R"("--flag=a b")"},
      {"", R"("")"},
      {"plain", "plain"},
      {"tab\there", "\"tab\there\""},
      {R"(say"hi")", R"(say\"hi\")"},
      {R"(a\"b)", R"(a\\\"b)"},
      {R"(C:\dir\)", R"(C:\dir\)"},
      {R"(C:\my dir\)", R"("C:\my dir\\")"},
      {R"(a b\\)", R"("a b\\\\")"},
      {std::string("bad\xff"), "bad\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(escape_nsis_argument(c.in), c.out);
  }
}

// The result is placed inside the quoted LAUNCHAPPARGS value, so a quote that delimits an argument
// is written twice and a literal quote four times. For say "hi" the end is therefore 4 + 2 = 6
// quotes. In an option the wrapping starts after the first =, which leaves the second = of -k=a=b
// c in the value.
TEST(InstallerArguments, PackagePropertyEscaping) {
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"", R"("""")"},
      {"plain", "plain"},
      {"fenmar://open/x", "fenmar://open/x"},
      {"--flag=a b", R"(--flag=""a b"")"},
      {"a b", R"(""a b"")"},
      {"-x", "-x"},
      {R"(say "hi")", R"(""say """"hi"""""")"},
      {R"(-k="v")", R"(-k=""""""v"""""")"},
      {"-k=a=b c", R"(-k=""a=b c"")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(escape_package_property(c.in), c.out);
  }
}

const std::vector<std::string> kExampleArgs{"fenmar://open/x", "--flag=a b"};

// The mode decides the switches before /UPDATE: /P and /R for Passive, /S and /R for Quiet, none
// for BasicUi. Program arguments are escaped and follow /ARGS; configured installer arguments come
// last and unescaped, so /D=x y keeps its blank without quotes.
TEST(InstallerArguments, SetupProgramParametersByMode) {
  using V = std::vector<std::string>;
  EXPECT_EQ(nsis_parameters(InstallMode::Passive, kExampleArgs, {}),
            (V{"/P", "/R", "/UPDATE", "/ARGS", R"("fenmar://open/x")", R"("--flag=a b")"}));
  EXPECT_EQ(nsis_parameters(InstallMode::Quiet, {}, V{"/D=x y"}), (V{"/S", "/R", "/UPDATE", "/ARGS", "/D=x y"}));
  EXPECT_EQ(nsis_parameters(InstallMode::BasicUi, V{"a"}, V{"/x"}), (V{"/UPDATE", "/ARGS", "a", "/x"}));
}

// Program arguments are escaped one by one, joined with blanks and put into a single LAUNCHAPPARGS
// property. Configured installer arguments go before the two launch properties, and the package
// path is quoted even when it holds no blank.
TEST(InstallerArguments, PackageParametersByMode) {
  using V = std::vector<std::string>;
  EXPECT_EQ(package_parameters("/tmp/d/Fenmar-1.2.0-installer.msi", InstallMode::Passive, kExampleArgs, {}),
            (V{"/i", R"("/tmp/d/Fenmar-1.2.0-installer.msi")", "/passive", "/promptrestart", "AUTOLAUNCHAPP=True",
               R"(LAUNCHAPPARGS="fenmar://open/x --flag=""a b""")"}));
  EXPECT_EQ(package_parameters("p.msi", InstallMode::Quiet, {}, V{"TARGETDIR=x y"}),
            (V{"/i", R"("p.msi")", "/quiet", "/promptrestart", "TARGETDIR=x y", "AUTOLAUNCHAPP=True",
               R"(LAUNCHAPPARGS="")"}));
  EXPECT_EQ(package_parameters("p.msi", InstallMode::BasicUi, V{""}, {})[2], "/qb+");
  // One empty argument differs from none: it adds four quotes inside the outer pair, six in a row,
  // where an empty list leaves just the outer two.
  EXPECT_EQ(package_parameters("p.msi", InstallMode::BasicUi, V{""}, {}).back(), R"(LAUNCHAPPARGS="""""")");
}

TEST(InstallerArguments, PackageInstallerFollowsSystemRoot) {
  EXPECT_EQ(package_installer_program(std::string("C:\\Windows")), "C:\\Windows\\System32\\msiexec.exe");
  EXPECT_EQ(package_installer_program(std::nullopt), "msiexec.exe");
}

// A scratch directory per test, removed afterwards.
class InstallFiles : public ::testing::Test {
 protected:
  // Handed to prepare_install as the temporary directory, so the per-install directories appear
  // directly below it and TearDown removes them too.
  fs::path root_;

  void SetUp() override {
    auto made = platform::make_unique_directory(fs::temp_directory_path(), "fenmar-install-test-");
    ASSERT_TRUE(made) << made.error().message;
    root_ = *made;
  }
  void TearDown() override { fs::remove_all(root_); }

  struct Entry {
    std::string name;
    std::string content;
    bool compressed = false;
  };
  // Builds an archive with libzip: stored entries unless asked otherwise.
  std::vector<std::uint8_t> zip(const std::vector<Entry>& entries) {
    // The archive shares root_ with the install directories and is deleted before returning,
    // because some tests check what is left in root_.
    fs::path path = root_ / "archive.zip";
    int error = 0;
    zip_t* archive = zip_open(path.string().c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    // This is no ASSERT because the fatal form returns without a value, which does not compile in
    // a function that returns one.
    EXPECT_NE(archive, nullptr);
    for (const auto& e : entries) {
      if (e.name.ends_with('/')) {
        EXPECT_GE(zip_dir_add(archive, e.name.c_str(), ZIP_FL_ENC_UTF_8), 0);
        continue;
      }
      // libzip reads the buffer when the archive is closed, and the final 0 leaves ownership with
      // the caller, so the entries must stay alive and unchanged until zip_close.
      zip_source_t* source = zip_source_buffer(archive, e.content.data(), e.content.size(), 0);
      zip_int64_t index = zip_file_add(archive, e.name.c_str(), source, ZIP_FL_ENC_UTF_8);
      EXPECT_GE(index, 0) << e.name;
      // Set explicitly because libzip may deflate an entry by default, and prepare_install refuses
      // deflated entries.
      zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), e.compressed ? ZIP_CM_DEFLATE : ZIP_CM_STORE, 0);
    }
    EXPECT_EQ(zip_close(archive), 0);
    std::vector<std::uint8_t> out;
    {
      std::ifstream in(path, std::ios::binary);
      out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }  // closed first: Windows does not remove an open file
    fs::remove(path);
    return out;
  }

  // The first argument is the path of the running program and does not appear among the expected
  // parameters. The windows settings keep their default, which yields the passive switches /P and
  // /R.
  UpdateRecord record(std::vector<std::string> args = {"/opt/fenmar/fenmar-desktop", "fenmar://open/x", "--flag=a b"}) {
    UpdateRecord r;
    r.product_name = "Fenmar";
    r.version = "1.2.0";
    r.current_version = "0.1.2";
    r.program_args = std::move(args);
    return r;
  }

  // The system field keeps its default, under which setup programs and msi packages are accepted
  // and Debian packages refused, whatever system the test runs on.
  InstallEnvironment environment(std::optional<std::string> systemroot = std::nullopt) {
    return {root_, std::move(systemroot)};
  }

  static std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  size_t entries_in_root() const { return static_cast<size_t>(std::distance(fs::directory_iterator(root_), {})); }
};

TEST_F(InstallFiles, SetupProgramIsWrittenUnderItsOwnName) {
  const std::string file = "MZ setup program";
  auto plan = prepare_install(record(), bytes(file), environment());
  ASSERT_TRUE(plan) << plan.error().message;
  EXPECT_EQ(plan->directory.parent_path(), root_);
  EXPECT_TRUE(std::regex_match(plan->directory.filename().string(), std::regex("Fenmar-1\\.2\\.0-updater-[A-Za-z0-9]{6}")))
      << plan->directory;
  EXPECT_EQ(plan->installer, plan->directory / "Fenmar-1.2.0-installer.exe");
  EXPECT_EQ(read(plan->installer), file);
  EXPECT_EQ(plan->kind, InstallerKind::Nsis);
  EXPECT_EQ(plan->program, plan->installer.string());
  // command_line() joins the parameters with blanks and leaves out the program; the earlier
  // escaping keeps the argument with a blank in one piece.
  EXPECT_EQ(plan->command_line(), R"(/P /R /UPDATE /ARGS "fenmar://open/x" "--flag=a b")");
#ifndef _WIN32  // Windows folders below the user's temporary folder are the user's already
  // The mask leaves the nine permission bits, so an inherited set-group-ID bit does not matter.
  // The installer is run from this directory, so other users must have no access to it.
  EXPECT_EQ(fs::status(plan->directory).permissions() & fs::perms::all, fs::perms::owner_all);
#endif

  // Every install gets a directory of its own.
  auto again = prepare_install(record(), bytes(file), environment());
  ASSERT_TRUE(again);
  EXPECT_NE(again->directory, plan->directory);
}

TEST_F(InstallFiles, PackageGoesToTheSystemsInstaller) {
  const std::string file = kMsiMagic + "package";
  auto with_root = prepare_install(record(), bytes(file), environment("C:\\Windows"));
  ASSERT_TRUE(with_root) << with_root.error().message;
  EXPECT_EQ(with_root->installer, with_root->directory / "Fenmar-1.2.0-installer.msi");
  EXPECT_EQ(read(with_root->installer), file);
  EXPECT_EQ(with_root->program, "C:\\Windows\\System32\\msiexec.exe");
  EXPECT_EQ(with_root->parameters,
            (std::vector<std::string>{"/i", "\"" + with_root->installer.string() + "\"", "/passive", "/promptrestart",
                                      "AUTOLAUNCHAPP=True", R"(LAUNCHAPPARGS="fenmar://open/x --flag=""a b""")"}));

  auto without_root = prepare_install(record(), bytes(file), environment());
  ASSERT_TRUE(without_root);
  EXPECT_EQ(without_root->program, "msiexec.exe");
}

TEST_F(InstallFiles, DebianPackageGoesToApt) {
  const std::string file = kDebHead + "control and data";
  InstallEnvironment linux_environment{root_, std::nullopt, "linux"};
  auto plan = prepare_install(record(), bytes(file), linux_environment);
  ASSERT_TRUE(plan) << plan.error().message;
  EXPECT_EQ(plan->directory.parent_path(), root_);
  EXPECT_TRUE(std::regex_match(plan->directory.filename().string(), std::regex("Fenmar-1\\.2\\.0-updater-[A-Za-z0-9]{6}")));
#ifndef _WIN32  // POSIX permissions; Windows folders below the user's temporary folder are the user's
  EXPECT_EQ(fs::status(plan->directory).permissions() & fs::perms::all, fs::perms::owner_all);
#endif
  EXPECT_EQ(plan->kind, InstallerKind::Deb);
  EXPECT_EQ(plan->installer, plan->directory / "Fenmar-1.2.0-installer.deb");
  EXPECT_EQ(read(plan->installer), file);
  // No program argument reaches the package installer: the program starts again with them.
  EXPECT_EQ(plan->program, "pkexec");
  EXPECT_EQ(plan->parameters, (std::vector<std::string>{"/usr/bin/apt-get", "install", "--yes", "--allow-downgrades",
                                                        plan->installer.string()}));
}

TEST_F(InstallFiles, EachSystemInstallsOnlyItsOwnKind) {
  InstallEnvironment linux_environment{root_, std::nullopt, "linux"};
  // These are recognised as setup program, msi package and archive, yet on Linux they give the
  // same error as an unknown file.
  for (const std::string& windows_file : {std::string("MZ setup"), kMsiMagic, std::string("PK\x05\x06", 4)}) {
    auto refused = prepare_install(record(), bytes(windows_file), linux_environment);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "invalid updater binary format");
  }
  auto deb_on_windows = prepare_install(record(), bytes(kDebHead), environment());
  ASSERT_FALSE(deb_on_windows);
  EXPECT_EQ(deb_on_windows.error().message, "invalid updater binary format");
  EXPECT_EQ(entries_in_root(), 0u);  // refused before anything was written
}

// Status 0 is success whatever was printed, and gives no text. pkexec itself ends with 126 when
// the dialog is dismissed and with 127 when authorization fails; the other ends count as a failure
// of the package installer. The detail is one line of the error output: with status 100 the E:
// line wins over the warning before it, and the dpkg sample, which has no E: line, gives its first
// line without the carriage return.
TEST(DebInstall, HowThePackageInstallerEndedIsToldPlainly) {
  using platform::ProgramEnd;
  struct Case {
    ProgramEnd end;
    std::optional<std::string> text;
  } cases[] = {
      {{0, std::nullopt, "W: Download is performed unsandboxed as root\n"}, std::nullopt},
      {{126, std::nullopt, "Error executing command as another user: Request dismissed\n"},
       "The update was not installed: the authentication was cancelled"},
      {{127, std::nullopt, "Error executing command as another user: Not authorized\n\nThis incident has been reported.\n"},
       "The update was not installed: it was not authorized (Error executing command as another user: Not "
       "authorized)"},
      {{127, std::nullopt, ""}, "The update was not installed: it was not authorized"},
      {{100, std::nullopt,
        "W: a warning\nE: Unable to correct problems, you have held broken packages.\nN: a note\n"},
       "The update was not installed: the package installer failed: status 100 (E: Unable to correct problems, you "
       "have held broken packages.)"},
      {{1, std::nullopt, "dpkg: error processing archive x.deb (--unpack):\r\n trailing detail\n"},
       "The update was not installed: the package installer failed: status 1 (dpkg: error processing archive x.deb "
       "(--unpack):)"},
      {{std::nullopt, 9, ""}, "The update was not installed: the package installer failed: ended by signal 9"},
      {{2, std::nullopt, std::string("bad \xff byte\n")},
       "The update was not installed: the package installer failed: status 2 (bad \xEF\xBF\xBD byte)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.end.error_output);
    EXPECT_EQ(describe_deb_install(c.end), c.text);
  }
  EXPECT_EQ(deb_installer_missing("No such file or directory"),
            "The update was not installed: pkexec could not be started: No such file or directory");
}

// A list that holds just the program's path leaves no arguments. /ARGS is passed all the same, and
// LAUNCHAPPARGS is set to an empty value.
TEST_F(InstallFiles, ProgramStartedWithoutArguments) {
  auto nsis = prepare_install(record({"/opt/fenmar/fenmar-desktop"}), bytes("MZ"), environment());
  ASSERT_TRUE(nsis);
  EXPECT_EQ(nsis->parameters, (std::vector<std::string>{"/P", "/R", "/UPDATE", "/ARGS"}));
  auto msi = prepare_install(record({"/opt/fenmar/fenmar-desktop"}), bytes(kMsiMagic), environment());
  ASSERT_TRUE(msi);
  EXPECT_EQ(msi->parameters.back(), R"(LAUNCHAPPARGS="")");
}

TEST_F(InstallFiles, ConfiguredModeAndInstallerArguments) {
  UpdateRecord r = record({"/p", "a b"});
  r.windows = WindowsSettings{InstallMode::BasicUi, {"/D=C:\\x y"}};
  auto nsis = prepare_install(r, bytes("MZ"), environment());
  ASSERT_TRUE(nsis);
  // The /D switch stays last and unquoted despite its blank, as NSIS requires of it.
  EXPECT_EQ(nsis->parameters, (std::vector<std::string>{"/UPDATE", "/ARGS", R"("a b")", "/D=C:\\x y"}));
}

// An archive is unpacked whole and the installer is looked for at its top. It keeps its name from
// the archive instead of the Fenmar-1.2.0-installer name that a bare file gets.
TEST_F(InstallFiles, ArchiveSetupProgramAtTheTop) {
  auto archive = zip({{"docs/", ""}, {"docs/readme.txt", "hi"}, {"setup.exe", "MZ inside"}});
  auto plan = prepare_install(record(), archive, environment());
  ASSERT_TRUE(plan) << plan.error().message;
  EXPECT_EQ(plan->installer, plan->directory / "setup.exe");
  EXPECT_EQ(plan->kind, InstallerKind::Nsis);
  EXPECT_EQ(read(plan->installer), "MZ inside");
  EXPECT_EQ(read(plan->directory / "docs" / "readme.txt"), "hi");
  EXPECT_EQ(plan->program, plan->installer.string());

  auto package = prepare_install(record(), zip({{"Fenmar.msi", kMsiMagic}}), environment());
  ASSERT_TRUE(package) << package.error().message;
  EXPECT_EQ(package->kind, InstallerKind::Msi);
  EXPECT_EQ(package->parameters[1], "\"" + (package->directory / "Fenmar.msi").string() + "\"");

  // Names that step down and back up stay inside.
  auto round_trip = prepare_install(record(), zip({{"a/../setup.exe", "MZ"}}), environment());
  // The path a/../setup.exe goes down to depth 1 and back to 0, never above the target directory,
  // so it resolves to setup.exe at the top.
  ASSERT_TRUE(round_trip) << round_trip.error().message;
  EXPECT_EQ(round_trip->installer.filename(), "setup.exe");
}

// Each list misses by one detail: the extension is matched with its case, an installer below bin/
// does not count, and .exe is a name without an extension.
TEST_F(InstallFiles, ArchiveWithoutUsableInstaller) {
  for (const auto& entries : std::vector<std::vector<Entry>>{
           {{"Setup.EXE", "MZ"}},
           {{"bin/", ""}, {"bin/setup.exe", "MZ"}},
           {{"readme.txt", "no installer"}},
           {{".exe", "MZ"}},
       }) {
    SCOPED_TRACE(entries.back().name);
    auto plan = prepare_install(record(), zip(entries), environment());
    ASSERT_FALSE(plan);
    EXPECT_EQ(plan.error().message, "binary for the current target not found in the archive");
  }
}

// Stepping through a/../../setup.exe gives depths 1, 0 and -1, and the last one is outside the
// target directory. An absolute path is refused with the same error.
TEST_F(InstallFiles, ArchiveEntriesThatAreRefused) {
  struct Case {
    std::vector<Entry> entries;
    std::string error;
  } cases[] = {
      {{{"setup.exe", std::string(4096, 'M'), true}}, "unsupported Zip archive: Compression method not supported"},
      {{{"../setup.exe", "MZ"}}, "invalid Zip archive: Invalid file path"},
      {{{"a/../../setup.exe", "MZ"}}, "invalid Zip archive: Invalid file path"},
      {{{"/tmp/setup.exe", "MZ"}}, "invalid Zip archive: Invalid file path"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entries[0].name);
    auto plan = prepare_install(record(), zip(c.entries), environment());
    ASSERT_FALSE(plan);
    EXPECT_EQ(plan.error().message, c.error);
  }
  // Nothing escaped into the parent: only the per-install directories are there.
  for (const auto& entry : fs::directory_iterator(root_))
    EXPECT_TRUE(entry.path().filename().string().starts_with("Fenmar-1.2.0-updater-")) << entry.path();
  // An escaped ../setup.exe would land in root_ and fail the name check above. This line catches
  // the absolute entry where the temporary directory is /tmp.
  EXPECT_FALSE(fs::exists(root_.parent_path() / "setup.exe"));
}

TEST_F(InstallFiles, DamagedArchiveNamesTheReadersFault) {
  std::vector<std::uint8_t> truncated = zip({{"setup.exe", "MZ"}});
  // Half of the file still starts with the bytes that mark a Zip, so it gets past recognition, but
  // the directory at the archive's end is gone. The test compares just the prefix because the rest
  // is the reader's own wording.
  truncated.resize(truncated.size() / 2);
  auto plan = prepare_install(record(), truncated, environment());
  ASSERT_FALSE(plan);
  EXPECT_TRUE(plan.error().message.starts_with("invalid Zip archive: ")) << plan.error().message;
}

TEST_F(InstallFiles, NothingIsWrittenForAnUnknownFile) {
  auto plan = prepare_install(record(), bytes("%PDF-1.7"), environment());
  ASSERT_FALSE(plan);
  EXPECT_EQ(plan.error().message, "invalid updater binary format");
  EXPECT_EQ(entries_in_root(), 0u);
}

TEST_F(InstallFiles, MissingTemporaryDirectoryGivesTheSystemsText) {
  // The missing directory is not created on the way, so making the per-install directory below it
  // fails, and the system's text is passed on without a prefix.
  auto plan = prepare_install(record(), bytes("MZ"), {root_ / "missing", std::nullopt});
  ASSERT_FALSE(plan);
#ifdef _WIN32
  // The system's text (its wording differs between Windows and Wine) and the code of a missing path.
  EXPECT_TRUE(plan.error().message.ends_with(". (os error 3)")) << plan.error().message;
#else
  EXPECT_EQ(plan.error().message, "No such file or directory");
#endif
}

}  // namespace
}  // namespace fenmar::update
