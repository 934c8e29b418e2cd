#pragma once
// The Windows program driven from outside, under Wine, on the stand-in web view runtime: a
// launched fenmar-desktop.exe with its standard error in a file, the stand-in's log and
// commands in a folder of the test's own, the program's windows found by class and process,
// and the state file in the roaming application-data folder.
#include <windows.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace fenmar::e2e {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

using Line = std::vector<std::string>;

// Polls `done` every 20 ms until it holds or `timeout` has passed.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout);

std::string narrow(const std::wstring& text);
std::wstring widen(const std::string& text);
std::string read_text(const fs::path& path);
void write_text(const fs::path& path, const std::string& text);

// The stand-in runtime's folder: its log and the page events the test raises.
class Standin {
 public:
  explicit Standin(fs::path folder);
  const fs::path& folder() const { return folder_; }
  void set_mode(const std::string& mode) const;
  std::vector<Line> log() const;
  // The log's lines whose first field is `verb`.
  std::vector<Line> lines(const std::string& verb) const;
  // Appends one page event to commands.txt; the stand-in reads it within 15 ms.
  void command(const Line& fields) const;
  // Waits until a line of the log satisfies `match`, and returns it.
  std::optional<Line> wait_for(const std::function<bool(const Line&)>& match,
                               std::chrono::milliseconds timeout = 10s) const;

 private:
  fs::path folder_;
};

struct LaunchOptions {
  std::vector<std::string> args;
  std::optional<fs::path> program;  // the built program unless given
  // Started as Explorer or the Start menu starts it: without a standard error.
  bool without_standard_error = false;
};

// A launched program. Ends it (WM_CLOSE, then TerminateProcess) if it still runs when it goes.
class Program {
 public:
  Program(const Standin& standin, const LaunchOptions& options);
  ~Program();
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  bool started() const { return process_ != nullptr; }
  DWORD pid() const { return pid_; }
  std::optional<DWORD> wait_exit(std::chrono::milliseconds timeout = 30s);
  bool running() const;
  std::string stderr_text() const;
  // The program's top-level window of this class (visible or not), once it exists.
  HWND find_window(const wchar_t* class_name) const;
  HWND wait_for_window(const wchar_t* class_name, std::chrono::milliseconds timeout = 20s) const;

 private:
  HANDLE process_ = nullptr;
  DWORD pid_ = 0;
  fs::path errors_;
};

// The text of a message box (its static control with text), or empty.
std::string message_box_text(HWND box);
std::string window_title(HWND window);

// The built program, the program's folder and the values of this build.
fs::path program_path();
std::string app_origin();
std::string version();
std::string identifier();

// Known folders of the Wine user.
fs::path roaming_app_data();
fs::path local_app_data();
fs::path state_file();

// The single-instance objects, named after the identifier: the message window that takes
// hand-offs (class "<identifier>-sic", title "<identifier>-siw") and the mutex "<identifier>-sim".
std::wstring handoff_window_class();
HWND handoff_window();
std::wstring instance_mutex_name();
bool instance_mutex_exists();

inline constexpr wchar_t kMainClass[] = L"FenmarDesktopWindow";
inline constexpr wchar_t kTrayClass[] = L"FenmarDesktopTray";

// Geometry as the system reports it (this process is not DPI-aware; Wine's screen is at 96 DPI,
// where physical and logical pixels are the same).
struct Box {
  int x = 0, y = 0, width = 0, height = 0;
  bool operator==(const Box&) const = default;
};
Box client_box(HWND window);  // the client area, in screen coordinates
Box outer_box(HWND window);   // the whole window
RECT work_area();
std::string describe(const Box& box);

// A fresh folder below the temp folder, removed with the object.
class ScratchFolder {
 public:
  ScratchFolder();
  ~ScratchFolder();
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

}  // namespace fenmar::e2e
