// The Windows edition's program. The entry point takes the single-instance guard before
// anything else of the program is set up: a later launch hands its command line to the running
// instance and ends with status 0. The launch that runs goes through the whole start-up on the
// host's Win32 backend.
//
// A fatal start-up error is reported on standard error. A program started from Explorer or the
// Start menu has none, and the user would see nothing at all: then the same text is also shown
// in a message box, and the process ends with the same status once it is closed.
#include <windows.h>

#include <iostream>
#include <memory>
#include <streambuf>
#include <string>

#include "app/config/config.h"
#include "app/config/identity.h"
#include "app/front.h"
#include "app/startup.h"
#include "host/win32/backend.h"
#include "links/instance_guard.h"
#include "platform/command_line.h"
#include "platform/dpi.h"
#include "platform/windows/win32.h"

namespace {

// Passes everything on to `next` and keeps a copy.
class CopyingBuffer final : public std::streambuf {
 public:
  explicit CopyingBuffer(std::streambuf* next) : next_(next) {}
  const std::string& copy() const { return copy_; }

 protected:
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    copy_.push_back(traits_type::to_char_type(c));
    next_->sputc(traits_type::to_char_type(c));
    return c;
  }
  std::streamsize xsputn(const char* text, std::streamsize count) override {
    copy_.append(text, static_cast<std::size_t>(count));
    next_->sputn(text, count);
    return count;
  }
  int sync() override { return next_->pubsync(); }

 private:
  std::streambuf* next_;
  std::string copy_;
};

// Whether this process has a standard error that someone may read: a program started from
// Explorer or the Start menu has none (no handle, or one that is no file, pipe or device).
bool has_standard_error() {
  HANDLE errors = ::GetStdHandle(STD_ERROR_HANDLE);
  if (errors == nullptr || errors == INVALID_HANDLE_VALUE) return false;
  ::SetLastError(NO_ERROR);
  return ::GetFileType(errors) != FILE_TYPE_UNKNOWN || ::GetLastError() == NO_ERROR;
}

void show_fatal_error(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  if (text.empty()) text = "The program could not start.";
  std::wstring title = fenmar::platform::win32::widen(fenmar::config::kProductName);
  ::MessageBoxW(nullptr, fenmar::platform::win32::widen(text).c_str(), title.c_str(),
                MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
}

}  // namespace

int main() {
  // The event loop makes the process DPI-aware before anything else of the program runs.
  (void)fenmar::platform::make_process_dpi_aware();
  auto args = fenmar::platform::command_line_arguments();
  // The instance mutex and, right after it, the message window: a later launch is handed over
  // from here on, while the rest of the start-up runs (what it brings waits until `main` exists).
  auto guard = std::make_shared<fenmar::links::InstanceGuard>(
      fenmar::links::take_instance_guard(fenmar::config::kAppIdentifier, args));
  if (guard->role == fenmar::links::InstanceGuard::Role::HandedOff) return 0;
  CopyingBuffer report(std::cerr.rdbuf());
  std::ostream errors(&report);
  int status = fenmar::app::run_startup(std::move(args), fenmar::config::generate_context,
                                        fenmar::host::win32::make_backend, errors, std::move(guard));
  errors.flush();
  if (status == fenmar::app::kFatalStatus && !has_standard_error()) show_fatal_error(report.copy());
  return status;
}
