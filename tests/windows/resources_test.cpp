// The program's resources as Windows reads them: the version resource, the icon group and the
// manifest of fenmar-desktop.exe.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Each byte of the path becomes one wide character, so FENMAR_PROGRAM has to be an ASCII path.
const std::wstring kProgram = [] {
  std::string path = FENMAR_PROGRAM;
  return std::wstring(path.begin(), path.end());
}();

// SetUp copies the whole version block into data_. VerQueryValueW hands back pointers into that
// buffer, so data_ must stay unchanged while a test reads a value. A failed assertion in SetUp
// keeps the test body from running.
class VersionResource : public testing::Test {
 protected:
  void SetUp() override {
    DWORD ignored = 0;
    DWORD size = ::GetFileVersionInfoSizeW(kProgram.c_str(), &ignored);
    ASSERT_GT(size, 0u) << "no version resource, error " << ::GetLastError();
    data_.resize(size);
    ASSERT_TRUE(::GetFileVersionInfoW(kProgram.c_str(), 0, size, data_.data()));
  }
  std::wstring string_value(const std::wstring& key) {
    void* value = nullptr;
    UINT length = 0;
    // The block name is two hexadecimal words: 0409 is language 1033 and 04b0 is code page 1200
    // (Unicode). A missing or empty string comes back as "<missing>", so a comparison fails with
    // readable text.
    std::wstring query = L"\\StringFileInfo\\040904b0\\" + key;
    if (!::VerQueryValueW(data_.data(), query.c_str(), &value, &length) || length == 0) return L"<missing>";
    return std::wstring(static_cast<const wchar_t*>(value));
  }
  std::vector<BYTE> data_;
};

TEST_F(VersionResource, HoldsEveryStringInLanguage1033) {
  void* value = nullptr;
  UINT length = 0;
  ASSERT_TRUE(::VerQueryValueW(data_.data(), L"\\VarFileInfo\\Translation", &value, &length));
  // A translation is two WORDs, language then code page, so four bytes mean exactly one language.
  ASSERT_EQ(length, 4u);
  EXPECT_EQ(static_cast<const WORD*>(value)[0], 1033);
  EXPECT_EQ(string_value(L"CompanyName"), L"Fenmar LLC");
  EXPECT_EQ(string_value(L"FileDescription"), L"Fenmar");
  EXPECT_EQ(string_value(L"ProductName"), L"Fenmar");
  EXPECT_EQ(string_value(L"FileVersion"), L"0.1.2");
  EXPECT_EQ(string_value(L"ProductVersion"), L"0.1.2");
  EXPECT_NE(string_value(L"LegalCopyright").find(L"Fenmar LLC"), std::wstring::npos);
}

TEST_F(VersionResource, FixedVersionsAre0_1_2_0ForAnApplication) {
  void* value = nullptr;
  UINT length = 0;
  ASSERT_TRUE(::VerQueryValueW(data_.data(), L"\\", &value, &length));
  ASSERT_EQ(length, sizeof(VS_FIXEDFILEINFO));
  const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(value);
  EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
  // Each DWORD packs two version parts, the earlier in the high word: 0.1 gives 0x00000001 and 2.0
  // gives 0x00020000.
  EXPECT_EQ(fixed->dwFileVersionMS, 0x00000001u);
  EXPECT_EQ(fixed->dwFileVersionLS, 0x00020000u);
  EXPECT_EQ(fixed->dwProductVersionMS, 0x00000001u);
  EXPECT_EQ(fixed->dwProductVersionLS, 0x00020000u);
  EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));
}

class ProgramModule : public testing::Test {
 protected:
  void SetUp() override {
    // Mapped as data, the program's code does not run and its imports are not loaded. Such a
    // handle carries flag bits in its lowest bits, so it is not the exact base address.
    module_ = ::LoadLibraryExW(kProgram.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(module_, nullptr) << ::GetLastError();
  }
  void TearDown() override {
    // TearDown runs even when the assertion in SetUp failed, so the handle can be null here.
    if (module_) ::FreeLibrary(module_);
  }
  // Returns a copy of the resource's bytes, or an empty string if it is not found. The type comes
  // first here, while FindResourceW takes the name first.
  std::string resource(LPCWSTR type, LPCWSTR name) {
    HRSRC found = ::FindResourceW(module_, name, type);
    if (!found) return {};
    HGLOBAL loaded = ::LoadResource(module_, found);
    return std::string(static_cast<const char*>(::LockResource(loaded)), ::SizeofResource(module_, found));
  }
  HMODULE module_ = nullptr;
};

#pragma pack(push, 2)
// Packing to 2 keeps an entry at its stored 14 bytes; default alignment would pad it to 16 and
// shift every entry after the first.
struct GroupIconEntry {
  BYTE width, height, colors, reserved;
  WORD planes, bit_count;
  DWORD bytes;
  WORD id;
};
#pragma pack(pop)

TEST_F(ProgramModule, IconGroup32512HoldsSixImagesInOrder) {
  std::string group = resource(RT_GROUP_ICON, MAKEINTRESOURCEW(32512));
  ASSERT_GE(group.size(), 6u);
  // The group starts with three WORDs, the count being the third, at offset 4. Six entries make 6
  // + 6 * 14 = 90 bytes.
  const WORD count = *reinterpret_cast<const WORD*>(group.data() + 4);
  ASSERT_EQ(count, 6);
  ASSERT_EQ(group.size(), 6 + count * sizeof(GroupIconEntry));
  const int expected[] = {32, 16, 24, 48, 64, 256};
  for (int i = 0; i < count; ++i) {
    GroupIconEntry entry;
    // Entries start at offsets 6, 20, 34 and so on, where a DWORD member may be misaligned, hence
    // the copy.
    std::memcpy(&entry, group.data() + 6 + i * sizeof entry, sizeof entry);
    SCOPED_TRACE(i);
    // A size byte cannot hold 256, which is stored as 0.
    EXPECT_EQ(entry.width == 0 ? 256 : entry.width, expected[i]);
    EXPECT_EQ(entry.height == 0 ? 256 : entry.height, expected[i]);
    EXPECT_EQ(entry.bit_count, 32);
    EXPECT_FALSE(resource(RT_ICON, MAKEINTRESOURCEW(entry.id)).empty());
  }
}

TEST_F(ProgramModule, ManifestDependsOnlyOnCommonControls6) {
  std::string manifest = resource(RT_MANIFEST, MAKEINTRESOURCEW(1));
  ASSERT_FALSE(manifest.empty());
  auto count = [&](std::string_view needle) {
    size_t n = 0;
    // The search is case-sensitive and matches parts of words, so "dpiAware" also counts
    // "dpiAwareness".
    for (size_t at = manifest.find(needle); at != std::string::npos; at = manifest.find(needle, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("<dependency>"), 1u);
  EXPECT_EQ(count("<assemblyIdentity"), 1u);
  EXPECT_EQ(count("name=\"Microsoft.Windows.Common-Controls\""), 1u);
  EXPECT_EQ(count("version=\"6.0.0.0\""), 1u);
  EXPECT_EQ(count("requestedExecutionLevel"), 0u);
  EXPECT_EQ(count("dpiAware"), 0u);
}

TEST_F(ProgramModule, IsAGuiSubsystemProgram) {
  // Clearing the two low flag bits of the handle gives the address where the image's headers
  // start; e_lfanew is counted from there.
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(reinterpret_cast<uintptr_t>(module_) & ~uintptr_t{3});
  ASSERT_EQ(dos->e_magic, IMAGE_DOS_SIGNATURE);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS64*>(reinterpret_cast<const char*>(dos) + dos->e_lfanew);
  EXPECT_EQ(nt->FileHeader.Machine, IMAGE_FILE_MACHINE_AMD64);
  EXPECT_EQ(nt->OptionalHeader.Subsystem, IMAGE_SUBSYSTEM_WINDOWS_GUI);
}

}  // namespace
