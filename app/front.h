#pragma once
// The program comes in two parts. The fenmar-desktop executable is a small front: it takes the
// single-instance guard, and a later launch hands its command line to the running instance and
// ends there, without loading GTK, WebKit or anything else of the program. Only the launch that
// runs loads the rest, a shared library beside the executable, and hands it the guard.
//
// Both parts come from one build; what passes between them is plain C.
#include <stdint.h>

extern "C" {

// The guard as the front took it.
struct FenmarFrontGuard {
  int role;          // kFrontFirst or kFrontIndependent
  int lock_fd;       // kFrontFirst: the descriptor that holds the instance lock; else -1
  intptr_t listener;  // kFrontFirst: the hand-off socket, already listening; else -1
};

// The library's entry: runs the program and returns the process's exit status.
using FenmarGuiEntry = int(int argc, char** argv, const FenmarFrontGuard* guard);
}

namespace fenmar::app {

inline constexpr int kFrontFirst = 1;
inline constexpr int kFrontIndependent = 2;

// Fatal start-up failures end the process with this status.
inline constexpr int kFatalStatus = 101;

// The library, looked for in the executable's own folder and then in the private folder of an
// installed program (kGuiLibraryFolder, relative to the folder above the executable's), and its
// entry (named with the interface version, so that a library of another build is refused
// rather than misread).
inline constexpr const char* kGuiLibrary = "libfenmar-desktop-gui.so";
inline constexpr const char* kGuiLibraryFolder = "lib/fenmar-desktop";
inline constexpr const char* kGuiEntry = "fenmar_desktop_gui_run_v2";

// The front's whole work: the entry point's one call.
int front(int argc, char** argv);

}  // namespace fenmar::app
