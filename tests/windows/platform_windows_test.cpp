// The Windows platform layer, run under Wine: folders, random bytes, atomic and mapped files,
// fresh folders, the start-up thread's stack, DPI awareness, and the instance objects within one
// process (the two-process hand-off is handoff.sh).
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>

#include "links/handoff_payload.h"
#include "links/instance_guard.h"
#include "platform/instance_guard.h"
#include "platform/instance_names.h"
#include "platform/atomic_file.h"
#include "platform/command_line.h"
#include "platform/dpi.h"
#include "platform/folders.h"
#include "platform/instance_window.h"
#include "platform/mapped_file.h"
#include "platform/random.h"
#include "platform/thread.h"
#include "platform/unique_dir.h"

namespace fenmar::platform {
namespace {

namespace fs = std::filesystem;

// A UTF-8 text as a path (Windows paths are UTF-16).
std::filesystem::path utf8_path(const std::string& text) { return std::u8string(text.begin(), text.end()); }

std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string unique_name(std::string_view stem) {
  return std::string(stem) + "-" + std::to_string(::GetCurrentProcessId()) + "-" + std::to_string(random_u32());
}

TEST(WindowsFolders, AreTheShellsKnownFolders) {
  auto roaming = config_dir();
  ASSERT_TRUE(roaming) << roaming.error().message;
  auto local = data_dir();
  ASSERT_TRUE(local) << local.error().message;
  // The shell also publishes them as APPDATA and LOCALAPPDATA.
  EXPECT_EQ(*roaming, fs::path(_wgetenv(L"APPDATA")));
  EXPECT_EQ(*local, fs::path(_wgetenv(L"LOCALAPPDATA")));
  EXPECT_NE(*roaming, *local);
  EXPECT_TRUE(fs::is_directory(*roaming));

  wchar_t buffer[MAX_PATH + 1];
  DWORD length = ::GetTempPathW(MAX_PATH + 1, buffer);
  EXPECT_EQ(temp_dir(), fs::path(std::wstring(buffer, length)));
  EXPECT_TRUE(fs::is_directory(temp_dir()));

  auto runtime = runtime_dir();
  ASSERT_FALSE(runtime);
  EXPECT_EQ(runtime.error().message, "Windows has no runtime folder");
}

TEST(WindowsRandom, FillsEveryByteFromTheSystem) {
  std::vector<uint8_t> a(4096), b(4096);
  random_bytes(a);
  random_bytes(b);
  EXPECT_NE(a, b);
  // 4096 bytes of a working generator hold almost every byte value.
  std::vector<bool> seen(256);
  for (uint8_t byte : a) seen[byte] = true;
  EXPECT_GT(std::count(seen.begin(), seen.end(), true), 240);
  EXPECT_NE(random_u32(), random_u32());
}

TEST(WindowsAtomicFile, WritesAndReplacesLeavingNothingBehind) {
  auto dir = make_unique_directory(temp_dir(), "fenmar-atomic-");
  ASSERT_TRUE(dir) << dir.error().message;
  const fs::path file = *dir / L".window-state-\u00e9.json";
  ASSERT_TRUE(write_file_atomically(file, "first"));
  EXPECT_EQ(read(file), "first");
  ASSERT_TRUE(write_file_atomically(file, std::string(100000, 'x')));
  EXPECT_EQ(read(file), std::string(100000, 'x'));
  ASSERT_TRUE(write_file_atomically(file, ""));
  EXPECT_EQ(read(file), "");
  EXPECT_EQ(std::distance(fs::directory_iterator(*dir), fs::directory_iterator()), 1);

  // A folder that does not exist: the system's text, nothing written.
  const fs::path missing = *dir / "missing" / "state.json";
  auto failed = write_file_atomically(missing, "x");
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().message.starts_with("cannot create ")) << failed.error().message;
  EXPECT_NE(failed.error().message.find("(os error 3)"), std::string::npos) << failed.error().message;
  fs::remove_all(*dir);
}

TEST(WindowsMappedFile, ShowsTheContentEmptyFilesAndTheSystemsError) {
  auto dir = make_unique_directory(temp_dir(), "fenmar-mapped-");
  ASSERT_TRUE(dir) << dir.error().message;
  const fs::path file = *dir / L"update-\u00e9.msi";
  std::string content(70000, '\0');
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7);
  ASSERT_TRUE(write_file_atomically(file, content));
  {
    auto mapped = MappedFile::open(file);
    ASSERT_TRUE(mapped) << mapped.error().message;
    EXPECT_EQ(std::string(mapped->bytes().begin(), mapped->bytes().end()), content);
    MappedFile moved = std::move(*mapped);
    EXPECT_EQ(std::string(moved.bytes().begin(), moved.bytes().end()), content);
  }

  const fs::path empty = *dir / "empty";
  ASSERT_TRUE(write_file_atomically(empty, ""));
  auto mapped_empty = MappedFile::open(empty);
  ASSERT_TRUE(mapped_empty) << mapped_empty.error().message;
  EXPECT_TRUE(mapped_empty->bytes().empty());

  auto missing = MappedFile::open(*dir / "missing");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().message.ends_with("(os error 2)")) << missing.error().message;
  mapped_empty = MappedFile();
  fs::remove_all(*dir);
}

TEST(WindowsUniqueDirectory, IsFreshWithSixRandomLettersOrDigits) {
  auto a = make_unique_directory(temp_dir(), "Fenmar-1.2.0-updater-");
  auto b = make_unique_directory(temp_dir(), "Fenmar-1.2.0-updater-");
  ASSERT_TRUE(a && b);
  EXPECT_NE(*a, *b);
  for (const auto& dir : {*a, *b}) {
    const std::string name = dir.filename().string();
    ASSERT_EQ(name.size(), std::string("Fenmar-1.2.0-updater-").size() + 6) << name;
    EXPECT_TRUE(name.starts_with("Fenmar-1.2.0-updater-"));
    EXPECT_TRUE(std::all_of(name.end() - 6, name.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)); }));
    EXPECT_TRUE(fs::is_directory(dir));
    fs::remove(dir);
  }
  auto failed = make_unique_directory(temp_dir() / "no-such-folder-here", "x-");
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().message.find("(os error 3)"), std::string::npos) << failed.error().message;
}

// The configuration is built on a thread with an 8 MiB stack; a default thread has 1 MiB here.
TEST(WindowsThread, RunsTheWorkOnAStackOfTheAskedSize) {
  std::atomic<bool> ran = false;
  auto result = run_on_thread("context", 8u << 20, [&] {
    volatile char big[6u << 20];
    big[0] = 1;
    big[sizeof big - 1] = 1;
    ran = big[0] == 1;
  });
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_TRUE(ran);
}

// A process can declare its awareness once; Wine declares every process per-monitor aware
// before it runs, so there the calls are refused with "access denied" and the outcome is the
// same.
TEST(WindowsDpi, TheProcessBecomesPerMonitorAware) {
  auto awareness = make_process_dpi_aware();
  const DWORD error = ::GetLastError();
  EXPECT_EQ(::GetAwarenessFromDpiAwarenessContext(::GetThreadDpiAwarenessContext()), DPI_AWARENESS_PER_MONITOR_AWARE);
  if (awareness == DpiAwareness::none) {
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_ACCESS_DENIED));
  } else {
    EXPECT_TRUE(awareness == DpiAwareness::per_monitor_v2 || awareness == DpiAwareness::per_monitor)
        << static_cast<int>(awareness);
    // Once declared, it stays.
    EXPECT_EQ(make_process_dpi_aware(), DpiAwareness::none);
  }
}

TEST(WindowsCommandLine, IsReadFromTheSystem) {
  auto args = command_line_arguments();
  ASSERT_FALSE(args.empty());
  EXPECT_NE(args[0].find("platform_windows_test"), std::string::npos) << args[0];
  auto cwd = working_directory_text();
  ASSERT_TRUE(cwd);
  EXPECT_EQ(utf8_path(*cwd), fs::current_path());
}

TEST(WindowsInstanceMutex, TheFirstCreatorOwnsItTheNextFindsIt) {
  const std::string name = unique_name("fenmar-test-sim");
  auto first = InstanceMutex::create(name);
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_FALSE(first->existed());
  auto second = InstanceMutex::create(name);
  ASSERT_TRUE(second);
  EXPECT_TRUE(second->existed());
  first->release();
  second->release();
  // Once every handle is closed the name is free again.
  auto again = InstanceMutex::create(name);
  ASSERT_TRUE(again);
  EXPECT_FALSE(again->existed());
}

// Another thread plays the later launch: SendMessageW returns only after the window's thread
// (this one, pumping) has run the receiver.
TEST(WindowsHandoffWindow, ReceivesCopyDataOnItsOwnThread) {
  const std::string cls = unique_name("fenmar-test-sic"), title = unique_name("fenmar-test-siw");
  const DWORD own_thread = ::GetCurrentThreadId();
  struct Received {
    uint64_t kind;
    std::vector<uint8_t> bytes;
    DWORD thread;
  };
  std::vector<Received> received;
  auto window = HandoffWindow::create(cls, title, [&](uint64_t kind, std::span<const uint8_t> bytes) {
    received.push_back({kind, {bytes.begin(), bytes.end()}, ::GetCurrentThreadId()});
  });
  ASSERT_TRUE(window) << window.error().message;
  HWND hwnd = reinterpret_cast<HWND>((*window)->handle());
  // The style was replaced by a visible popup (the system adds WS_CLIPSIBLINGS to every
  // top-level window); no frame or caption. Transparent and layered, it never shows.
  EXPECT_EQ(::GetWindowLongPtrW(hwnd, GWL_STYLE) & ~static_cast<LONG_PTR>(WS_CLIPSIBLINGS),
            static_cast<LONG_PTR>(WS_POPUP | WS_VISIBLE));
  EXPECT_EQ(::GetWindowLongPtrW(hwnd, GWL_EXSTYLE) & 0x080800A0, 0x080800A0);
  wchar_t text[256] = {};
  ::GetWindowTextW(hwnd, text, 256);
  EXPECT_EQ(std::wstring(text), std::wstring(title.begin(), title.end()));

  const std::vector<uint8_t> payload = {'C', ':', '|', 'x', 0};
  std::atomic<int> sent = 0;
  std::thread sender([&] {
    EXPECT_EQ(send_copy_data(cls, title, 1542, payload), HandoffDelivery::delivered);
    EXPECT_EQ(send_copy_data(cls, title, 7, std::span<const uint8_t>()), HandoffDelivery::delivered);
    EXPECT_EQ(send_copy_data(cls + "x", title, 1542, payload), HandoffDelivery::no_receiver);
    sent = 1;
  });
  pump_messages(std::chrono::seconds(10), [&] { return sent == 1; });
  sender.join();
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(received[0].kind, 1542u);
  EXPECT_EQ(received[0].bytes, payload);
  EXPECT_EQ(received[0].thread, own_thread);
  EXPECT_EQ(received[1].kind, 7u);
  EXPECT_TRUE(received[1].bytes.empty());
}

// The first launch makes the mutex and, at once, the message window: a later launch is handed
// over from then on, and its message waits until the instance serves. A mutex without a window
// (held by something that is not the program) leaves a launch independent.
TEST(WindowsGuard, FirstMakesMutexAndWindowTogetherAndHoldsHandOffsUntilServed) {
  const std::string id = unique_name("com.fenmar.guardtest");
  auto first = links::take_instance_guard(id, {"fenmar-desktop.exe"});
  ASSERT_EQ(first.role, InstanceGuard::Role::First);
  ASSERT_TRUE(first.hold);

  std::vector<links::Handoff> handoffs;
  auto later = [&](std::string cwd, std::vector<std::string> args) {
    std::atomic<bool> done = false;
    InstanceGuard::Role role{};
    std::thread launch([&] {
      const auto payload = links::build_handoff_payload(cwd, args);
      role = take_instance_guard(id, links::kHandoffKind, payload).role;
      done = true;
    });
    pump_messages(std::chrono::seconds(10), [&] { return done.load(); });
    launch.join();
    return role;
  };
  EXPECT_EQ(later("C:\\Users\\\xC3\xA9", {"fenmar-desktop.exe", "fenmar://open/\xE2\x9C\x93"}),
            InstanceGuard::Role::HandedOff);
  EXPECT_TRUE(handoffs.empty());
  first.hold->serve({}, [&](HandoffMessage message, HandoffDone done) {
    if (auto handoff = links::decode_handoff(message.kind, message.declared_length, message.bytes))
      handoffs.push_back(std::move(*handoff));
    done();
  });
  ASSERT_EQ(handoffs.size(), 1u);
  EXPECT_EQ(handoffs[0].working_directory, "C:\\Users\\\xC3\xA9");
  EXPECT_EQ(handoffs[0].args, (std::vector<std::string>{"fenmar-desktop.exe", "fenmar://open/\xE2\x9C\x93"}));
  EXPECT_EQ(later("C:\\work", {"fenmar-desktop.exe"}), InstanceGuard::Role::HandedOff);
  ASSERT_EQ(handoffs.size(), 2u);
  EXPECT_EQ(handoffs[1].args, (std::vector<std::string>{"fenmar-desktop.exe"}));

  // Released: the next launch is the instance.
  first.hold->release();
  auto next = links::take_instance_guard(id, {"fenmar-desktop.exe"});
  EXPECT_EQ(next.role, InstanceGuard::Role::First);
  next.hold.reset();

  auto mutex_only = InstanceMutex::create(instance_names(id).mutex);
  ASSERT_TRUE(mutex_only && !mutex_only->existed());
  auto independent = links::take_instance_guard(id, {"fenmar-desktop.exe"});
  EXPECT_EQ(independent.role, InstanceGuard::Role::Independent);
  EXPECT_TRUE(independent.hold);  // the opened mutex, kept until the launch ends
}

}  // namespace
}  // namespace fenmar::platform
