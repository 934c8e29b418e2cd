/*
 * Runs the desktop program as a separate process and observes it from outside. A Standin wraps a
 * folder of plain files: the test writes the mode and appends commands there, and reads the log
 * back. Program starts the executable with that folder as its working folder, names the folder to
 * it in an environment variable, and keeps the process handle for later checks and for shutdown.
 * Waiting is by polling: log searches and window searches are repeated through wait_until until
 * they succeed or a deadline passes.
 */
#include "tests/windows/e2e/harness.h"

#include <shlobj.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/windows/webview2_standin/protocol.h"

namespace fenmar::e2e {

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  auto end = std::chrono::steady_clock::now() + timeout;
  // The condition is tested before the clock, so it runs at least once even with a zero timeout,
  // and once more after the last sleep. A slow condition can overrun the timeout, as nothing
  // interrupts it.
  for (;;) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(20ms);
  }
}

std::string narrow(const std::wstring& text) {
  // The conversion call rejects a length of zero, so empty text returns early.
  if (text.empty()) return {};
  // The first call only measures. With an explicit length no terminator is counted, so the result
  // has exactly the converted bytes: L"é" is one unit and gives size 2.
  int size = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(size), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr, nullptr);
  return out;
}

std::wstring widen(const std::string& text) {
  if (text.empty()) return {};
  int size = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(size), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
  return out;
}

std::string read_text(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  // A file that does not exist yet reads as empty text, which lets callers poll for a log before
  // its first line is written.
  text << file.rdbuf();
  return text.str();
}

void write_text(const fs::path& path, const std::string& text) {
  // The temporary stream closes at the end of the statement, so the text is in the file when this
  // returns.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// --- The stand-in's folder -------------------------------------------------------------------

Standin::Standin(fs::path folder) : folder_(std::move(folder)) { fs::create_directories(folder_); }

void Standin::set_mode(const std::string& mode) const { write_text(folder_ / "mode", mode); }

std::vector<Line> Standin::log() const {
  std::vector<Line> out;
  std::istringstream text(read_text(folder_ / "log.txt"));
  for (std::string line; std::getline(text, line);)
    if (!line.empty()) out.push_back(standin::fields(line));
  return out;
}

std::vector<Line> Standin::lines(const std::string& verb) const {
  std::vector<Line> out;
  // log() returns a fresh copy, so its lines can be moved from.
  for (auto& line : log())
    if (!line.empty() && line[0] == verb) out.push_back(std::move(line));
  return out;
}

void Standin::command(const Line& fields) const {
  std::ofstream(folder_ / "commands.txt", std::ios::binary | std::ios::app) << standin::line(fields);
}

// Each poll reads the log again from its start, so a line written before the call also matches,
// and the earliest match wins. A timeout gives an empty result.
std::optional<Line> Standin::wait_for(const std::function<bool(const Line&)>& match,
                                      std::chrono::milliseconds timeout) const {
  std::optional<Line> found;
  wait_until([&] {
    for (auto& line : log()) {
      if (match(line)) {
        found = std::move(line);
        return true;
      }
    }
    return false;
  }, timeout);
  return found;
}

// --- The launched program --------------------------------------------------------------------

namespace {

// One argument as the C runtime splits a command line back into argv.
std::wstring quote(const std::wstring& arg) {
  // Backslashes are special only before a quote, so a plain path passes unchanged. An empty
  // argument needs quotes or it would vanish from the command line.
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
  std::wstring out = L"\"";
  size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // One backslash before a quote becomes 1 * 2 + 1 = 3: the first two read back as one backslash
    // and the third escapes the quote.
    if (c == L'"') out.append(backslashes * 2 + 1, L'\\');
    else out.append(backslashes, L'\\');
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, L'\\');
  return out + L"\"";
}

// Numbers the standard error files, so several launches on one folder keep separate ones.
std::atomic<int> launches{0};

// Carries the criteria into the window enumeration and the match back out, through the callback's
// LPARAM.
struct Search {
  DWORD pid;
  const wchar_t* class_name;
  HWND found = nullptr;
};

BOOL CALLBACK visit(HWND window, LPARAM data) {
  auto* search = reinterpret_cast<Search*>(data);
  DWORD pid = 0;
  ::GetWindowThreadProcessId(window, &pid);
  // TRUE continues the enumeration; FALSE, on a match, ends it.
  if (pid != search->pid) return TRUE;
  wchar_t name[64] = {};
  ::GetClassNameW(window, name, 64);
  if (std::wstring(name) != search->class_name) return TRUE;
  search->found = window;
  return FALSE;
}

}  // namespace

// The environment variable is set in this process and stays set; the child inherits it because no
// environment block of its own is passed.
Program::Program(const Standin& standin, const LaunchOptions& options) {
  errors_ = standin.folder() / ("stderr-" + std::to_string(++launches) + ".txt");
  fs::path program = options.program.value_or(program_path());
  std::wstring line = quote(program.wstring());
  for (const auto& arg : options.args) line += L" " + quote(widen(arg));

  // The handles must be inheritable, as must the CreateProcessW call, for the child to use them as
  // its standard streams.
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  // Sharing lets stderr_text() read the file while the child still holds it open for writing.
  HANDLE errors = ::CreateFileW(errors_.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  HANDLE nothing = ::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                 OPEN_EXISTING, 0, nullptr);
  ::SetEnvironmentVariableW(L"FENMAR_WEBVIEW2_STANDIN", standin.folder().c_str());
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = nothing;
  startup.hStdOutput = nothing;
  startup.hStdError = options.without_standard_error ? nullptr : errors;
  PROCESS_INFORMATION info{};
  // The program's working folder is the stand-in's: nothing of the build's is found there.
  if (::CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, standin.folder().c_str(),
                       &startup, &info)) {
    // If the launch fails, process_ stays null, which is what started() reports.
    process_ = info.hProcess;
    pid_ = info.dwProcessId;
    ::CloseHandle(info.hThread);
  }
  ::CloseHandle(errors);
  ::CloseHandle(nothing);
}

Program::~Program() {
  if (!process_) return;
  if (running()) {
    // Posted rather than sent, so a program that no longer handles messages cannot block the
    // destructor here.
    if (HWND main = find_window(kMainClass)) ::PostMessageW(main, WM_CLOSE, 0, 0);
    // Termination is asynchronous, hence the second wait after it. Together the waits can take 20
    // seconds.
    if (::WaitForSingleObject(process_, 10'000) != WAIT_OBJECT_0) {
      ::TerminateProcess(process_, 99);
      ::WaitForSingleObject(process_, 10'000);
    }
  }
  ::CloseHandle(process_);
}

std::optional<DWORD> Program::wait_exit(std::chrono::milliseconds timeout) {
  // An empty result means a timeout or a program that never started. The handle stays open, so the
  // wait can be repeated.
  if (!process_ || ::WaitForSingleObject(process_, static_cast<DWORD>(timeout.count())) != WAIT_OBJECT_0)
    return std::nullopt;
  DWORD status = 0;
  ::GetExitCodeProcess(process_, &status);
  return status;
}

bool Program::running() const { return process_ && ::WaitForSingleObject(process_, 0) == WAIT_TIMEOUT; }

std::string Program::stderr_text() const { return read_text(errors_); }

HWND Program::find_window(const wchar_t* class_name) const {
  Search search{pid_, class_name};
  ::EnumWindows(visit, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

HWND Program::wait_for_window(const wchar_t* class_name, std::chrono::milliseconds timeout) const {
  HWND found = nullptr;
  wait_until([&] {
    found = find_window(class_name);
    // Also stops once the program has ended, so an early exit returns null without using up the
    // timeout.
    return found != nullptr || !running();
  }, timeout);
  return found;
}

std::string window_title(HWND window) {
  wchar_t text[512] = L"";
  ::GetWindowTextW(window, text, 512);
  return narrow(text);
}

std::string message_box_text(HWND box) {
  std::string found;
  ::EnumChildWindows(box, [](HWND child, LPARAM out) -> BOOL {
    wchar_t name[32] = L"";
    ::GetClassNameW(child, name, 32);
    // A message box's icon is a Static control too, but has no text, so the search goes on to the
    // first one that does.
    if (std::wstring_view(name) != L"Static") return TRUE;
    std::string text = window_title(child);
    if (text.empty()) return TRUE;
    *reinterpret_cast<std::string*>(out) = text;
    return FALSE;
  }, reinterpret_cast<LPARAM>(&found));
  return found;
}

// --- The build's values and the user's folders ----------------------------------------------

fs::path program_path() { return fs::path(widen(FENMAR_PROGRAM)); }
std::string app_origin() { return FENMAR_APP_ORIGIN; }
std::string version() { return FENMAR_VERSION; }
std::string identifier() { return FENMAR_IDENTIFIER; }

namespace {
fs::path known_folder(REFKNOWNFOLDERID id) {
  // Starts null so that the free below is valid after a failure too; the result is then an empty
  // path.
  PWSTR path = nullptr;
  fs::path out;
  if (SUCCEEDED(::SHGetKnownFolderPath(id, 0, nullptr, &path))) out = path;
  ::CoTaskMemFree(path);
  return out;
}
}  // namespace

fs::path roaming_app_data() { return known_folder(FOLDERID_RoamingAppData); }
fs::path local_app_data() { return known_folder(FOLDERID_LocalAppData); }
fs::path state_file() { return roaming_app_data() / widen(identifier()) / L".window-state.json"; }

std::wstring handoff_window_class() { return widen(identifier() + "-sic"); }

HWND handoff_window() {
  return ::FindWindowW(handoff_window_class().c_str(), widen(identifier() + "-siw").c_str());
}

std::wstring instance_mutex_name() { return widen(identifier() + "-sim"); }

bool instance_mutex_exists() {
  // Opening never creates the mutex, so the check cannot itself take the name. The handle is
  // closed at once because an open one would keep the mutex alive after its owner.
  HANDLE mutex = ::OpenMutexW(SYNCHRONIZE, FALSE, instance_mutex_name().c_str());
  if (!mutex) return false;
  ::CloseHandle(mutex);
  return true;
}

// --- Geometry --------------------------------------------------------------------------------

Box client_box(HWND window) {
  RECT client{};
  ::GetClientRect(window, &client);
  // A client rectangle starts at (0, 0), so only its corner needs converting to screen
  // coordinates.
  POINT corner{0, 0};
  ::ClientToScreen(window, &corner);
  return Box{corner.x, corner.y, client.right - client.left, client.bottom - client.top};
}

Box outer_box(HWND window) {
  RECT outer{};
  ::GetWindowRect(window, &outer);
  return Box{outer.left, outer.top, outer.right - outer.left, outer.bottom - outer.top};
}

RECT work_area() {
  RECT area{};
  ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0);
  return area;
}

std::string describe(const Box& box) {
  return std::to_string(box.width) + "x" + std::to_string(box.height) + " at (" + std::to_string(box.x) + ", " +
         std::to_string(box.y) + ")";
}

ScratchFolder::ScratchFolder() {
  static int made = 0;
  wchar_t temp[MAX_PATH + 1] = {};
  ::GetTempPathW(MAX_PATH + 1, temp);
  // The process id separates concurrent test programs, and the counter separates folders made
  // within the same clock tick.
  path_ = fs::path(temp) / (L"fenmar-e2e-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                            std::to_wstring(::GetTickCount64()) + L"-" + std::to_wstring(++made));
  fs::create_directories(path_);
}

ScratchFolder::~ScratchFolder() {
  // The error_code overload keeps the destructor from throwing; a folder that cannot be removed is
  // left behind.
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

}  // namespace fenmar::e2e
