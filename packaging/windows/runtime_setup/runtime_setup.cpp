// webview2-runtime-setup.exe: run by both installers before they install anything, so that the
// installed program finds the WebView2 Runtime it cannot start without.
//
//   webview2-runtime-setup.exe [--show-errors] <bootstrapper address>
//
// When a WebView2 Runtime is registered (per machine or for this user: Microsoft's
// EdgeUpdate\Clients\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5} key with a version "pv" that is
// neither empty nor "0.0.0.0"), it ends with 0 and downloads nothing. Otherwise it downloads
// Microsoft's Evergreen bootstrapper from the address into a fresh folder of the temporary
// folder, runs it silently ("/silent /install"), and ends with 0 once the runtime is registered.
// Every failure is written to standard error (and, with --show-errors, shown in a message box)
// and ends it with one of the statuses below; the installer then installs nothing.
// curl's header brings winsock2.h, which must come before windows.h.
#include <curl/curl.h>
#include <windows.h>

#include <cstdio>
#include <string>
#include <string_view>

namespace {

enum Status : int {
  kReady = 0,
  kUsage = 2,
  kDownloadFailed = 3,
  kBootstrapperFailed = 4,
  kStillMissing = 5,
};

constexpr wchar_t kClientKey[] = L"Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
constexpr wchar_t kTitle[] = L"WebView2 Runtime";

bool show_errors = false;

std::wstring widen(std::string_view text) {
  if (text.empty()) return {};
  int length = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(length), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), length);
  return out;
}

std::string narrow(std::wstring_view text) {
  if (text.empty()) return {};
  int length = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(length), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), length, nullptr, nullptr);
  return out;
}

int fail(Status status, const std::string& text) {
  std::fprintf(stderr, "webview2-runtime-setup: %s\n", text.c_str());
  std::fflush(stderr);
  if (show_errors) ::MessageBoxW(nullptr, widen(text).c_str(), kTitle, MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
  return status;
}

// The registered version under one root, or empty.
std::wstring registered_version(HKEY root, const std::wstring& key) {
  wchar_t value[128];
  DWORD size = sizeof value;
  LSTATUS status =
      ::RegGetValueW(root, key.c_str(), L"pv", RRF_RT_REG_SZ | RRF_SUBKEY_WOW6464KEY, nullptr, value, &size);
  if (status != ERROR_SUCCESS) return {};
  std::wstring version(value);
  return version == L"0.0.0.0" ? std::wstring() : version;
}

// Per machine (a 64-bit system keeps it in the 32-bit view), then for this user.
bool runtime_registered() {
  return !registered_version(HKEY_LOCAL_MACHINE, std::wstring(L"SOFTWARE\\WOW6432Node\\") + kClientKey).empty() ||
         !registered_version(HKEY_CURRENT_USER, std::wstring(L"Software\\") + kClientKey).empty();
}

std::size_t write_to_file(char* data, std::size_t size, std::size_t count, void* file) {
  DWORD written = 0;
  DWORD length = static_cast<DWORD>(size * count);
  if (!::WriteFile(static_cast<HANDLE>(file), data, length, &written, nullptr) || written != length) return 0;
  return length;
}

// A folder of its own under the temporary folder, for the downloaded bootstrapper.
std::wstring fresh_folder() {
  wchar_t temp[MAX_PATH + 1];
  DWORD length = ::GetTempPathW(MAX_PATH + 1, temp);
  if (length == 0 || length > MAX_PATH) return {};
  for (unsigned attempt = 0; attempt < 100; ++attempt) {
    std::wstring folder = std::wstring(temp) + L"fenmar-webview2-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                          std::to_wstring(::GetTickCount() + attempt);
    if (::CreateDirectoryW(folder.c_str(), nullptr)) return folder;
    if (::GetLastError() != ERROR_ALREADY_EXISTS) return {};
  }
  return {};
}

// Downloads `address` into `path`; the error text, or empty.
std::string download(const std::string& address, const std::wstring& path) {
  HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return "cannot write " + narrow(path) + " (os error " + std::to_string(::GetLastError()) + ")";
  std::string error;
  CURL* curl = curl_easy_init();
  if (!curl) {
    error = "cannot start the download";
  } else {
    char reason[CURL_ERROR_SIZE] = "";
    curl_easy_setopt(curl, CURLOPT_URL, address.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 30L);
    // A stalled download ends after a minute below 1 KB/s.
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1024L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, 60L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, write_to_file);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, file);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, reason);
    CURLcode result = curl_easy_perform(curl);
    if (result != CURLE_OK) error = reason[0] ? reason : curl_easy_strerror(result);
    curl_easy_cleanup(curl);
  }
  ::CloseHandle(file);
  return error;
}

// Runs the bootstrapper silently and waits for it; its exit status, or the error text.
std::string run_bootstrapper(const std::wstring& program, DWORD& status) {
  std::wstring line = L"\"" + program + L"\" /silent /install";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!::CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
    return "cannot start it (os error " + std::to_string(::GetLastError()) + ")";
  ::CloseHandle(process.hThread);
  ::WaitForSingleObject(process.hProcess, INFINITE);
  ::GetExitCodeProcess(process.hProcess, &status);
  ::CloseHandle(process.hProcess);
  return {};
}

void remove_folder(const std::wstring& folder, const std::wstring& file) {
  ::DeleteFileW(file.c_str());
  ::RemoveDirectoryW(folder.c_str());
}

}  // namespace

int main() {
  int count = 0;
  wchar_t** args = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  std::string address;
  for (int i = 1; args && i < count; ++i) {
    std::wstring_view arg = args[i];
    if (arg == L"--show-errors") {
      show_errors = true;
    } else if (address.empty() && !arg.empty() && arg[0] != L'-') {
      address = narrow(arg);
    } else {
      return fail(kUsage, "usage: webview2-runtime-setup [--show-errors] <bootstrapper address>");
    }
  }
  if (address.empty()) return fail(kUsage, "usage: webview2-runtime-setup [--show-errors] <bootstrapper address>");
  if (runtime_registered()) return kReady;

  const std::string what = "The WebView2 Runtime, which the program needs, could not be installed: ";
  std::wstring folder = fresh_folder();
  if (folder.empty()) return fail(kDownloadFailed, what + "no folder for its setup in the temporary folder");
  std::wstring bootstrapper = folder + L"\\MicrosoftEdgeWebview2Setup.exe";
  curl_global_init(CURL_GLOBAL_DEFAULT);
  std::string error = download(address, bootstrapper);
  curl_global_cleanup();
  if (!error.empty()) {
    remove_folder(folder, bootstrapper);
    return fail(kDownloadFailed, what + "its setup could not be downloaded from " + address + " (" + error + ")");
  }
  DWORD status = 0;
  error = run_bootstrapper(bootstrapper, status);
  remove_folder(folder, bootstrapper);
  if (!error.empty()) return fail(kBootstrapperFailed, what + "its setup did not run: " + error);
  if (status != 0) {
    char code[16];
    std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(status));
    return fail(kBootstrapperFailed, what + "its setup failed with status " + code);
  }
  if (!runtime_registered()) return fail(kStillMissing, what + "its setup ended, but no runtime is registered");
  return kReady;
}
