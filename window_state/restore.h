#pragma once
// The window-state table with its two locks, and the algorithms that move state between the
// table and live windows.
#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <string>

#include "host/window.h"
#include "support/core/error.h"
#include "window_state/state.h"

namespace fenmar::window_state {

// Shared by the facility's setup, window hooks, event handlers, commands and exit step.
struct StateStore {
  std::mutex table_mutex;  // guards `table` and `maximized_place`
  StateTable table;
  // Per label: whether the recorded x/y is the place of a maximized window. A further move of
  // a maximized window (the window manager settling it, X11 reporting it in steps) then keeps
  // prev_x/prev_y, which must go on holding the place from before the maximize.
  std::map<std::string, bool, std::less<>> maximized_place;
  // Labels restored maximized whose window has not yet been reported moved while maximized.
  // Until then the window system is still putting it in place (X11 may first report it at
  // places it has on the way, before the window counts as maximized): those moves change x/y
  // but never prev_x/prev_y, which hold the restored place from before the maximize.
  std::set<std::string, std::less<>> settling_maximized;
  // Labels whose window the program placed (restored to a saved place, or recorded where the
  // configuration put it) and the window system has not yet reported there, with that place.
  // On X11 a new window is reported at places on its way (one frame border and title bar off,
  // or before the configured centring) after the restore has let go of the guard; those moves
  // are the program's doing and change x/y but never prev_x/prev_y. The window is settled when
  // it is reported at that place, or maximized (a maximize still copies x/y into prev_x/prev_y,
  // so a restored maximized window un-maximizes to where it was).
  // This departs from the plain rule, that every move while no restore runs is the user's,
  // only in what prev_x/prev_y keep while the window system catches up with the program.
  std::map<std::string, host::PhysicalPosition, std::less<>> settling_at;
  // Where each window was last reported, restores included (a window system that reports
  // at once has then already reported the place the program put the window).
  std::map<std::string, host::PhysicalPosition, std::less<>> last_reported;
  // Guards `settling_at` and `last_reported`; taken after `table_mutex` when both are held, and
  // alone by the handlers while a restore runs.
  std::mutex placement_mutex;
  // Held for the whole of a restore. Event handlers only look whether it is taken, without
  // waiting: the moves and resizes a restore causes are not recorded, and a restore never waits
  // on a handler. (A flag beside the mutex, because with the in-memory backend the events of a
  // restore reach the handlers on the restoring thread itself.)
  class RestoringGuard {
   public:
    void lock() {
      mutex_.lock();
      held_ = true;
    }
    void unlock() {
      held_ = false;
      mutex_.unlock();
    }
    bool free() const { return !held_; }

   private:
    std::mutex mutex_;
    std::atomic<bool> held_{false};
  };
  RestoringGuard restoring;
};

// Applies the saved record of the window's label, or records the live window when there is
// none (or only the default record). Shows and focuses the window when the visible flag is given
// and the state says so. The first failing window operation is the result; what was done stays.
Result<void> restore(host::Window& window, StateStore& store, uint32_t flags);

// Refreshes a record from a live window. Size and position are left alone while the window is
// minimized or maximized, so they keep the last normal geometry.
Result<void> update_record(const host::Window& window, WindowRecord& record, uint32_t flags);

// Records one window event (resize, move, close request) under the window's label.
void record_event(host::Window& window, StateStore& store, uint32_t flags, const host::WindowEvent& event);

}  // namespace fenmar::window_state
