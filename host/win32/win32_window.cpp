/*
 * Makes and runs one top-level Win32 window whose client area is filled by a web view. The window
 * procedure finds the object through the window's user data and turns system messages into events
 * for the listeners and calls on the web view. window_ is set while the system creates the window
 * and cleared when it is destroyed; alive() turns a null one into an error for the queries and
 * operations. Maximising or minimising a hidden window is only noted in show_state_, which show()
 * applies. Work that must not run inside the current call, such as remaking or releasing a web
 * view, goes through post_ to the message loop.
 */
#include "host/win32/win32_window.h"

#include <algorithm>
#include <cmath>
#include <string_view>
#include <variant>

#include "host/win32/dpi.h"
#include "host/win32/monitors.h"
#include "host/win32/theme.h"
#include "platform/windows/win32.h"
#include "support/log/log.h"

namespace fenmar::host::win32 {

namespace {

constexpr std::string_view kLogTarget = "fenmar_desktop_lib";

constexpr wchar_t kClassName[] = L"FenmarDesktopWindow";
// Destroys a window whose object has gone on another thread (windows die on their own thread).
constexpr UINT kDestroyOrphan = WM_APP + 1;
// Style bits that say what state the window is in, not what kind of window it is.
constexpr DWORD kStateStyles = WS_VISIBLE | WS_MINIMIZE | WS_MAXIMIZE | WS_DISABLED;

// The other fields keep their defaults; the caller fills in those that belong to the kind.
WindowEvent event_of(WindowEventKind kind) {
  WindowEvent event;
  event.kind = kind;
  return event;
}

// The window class is shared by all windows of the process, so it is registered by the first one
// only. The flag has no lock: calls belong on one thread.
Result<void> register_class(WNDPROC procedure) {
  static bool registered = false;
  if (registered) return {};
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof(window_class);
  window_class.lpfnWndProc = procedure;
  window_class.hInstance = ::GetModuleHandleW(nullptr);
  window_class.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
  // A class brush may be a system colour, given as its index plus one so that index 0 cannot be
  // taken for a null brush.
  window_class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  window_class.lpszClassName = kClassName;
  // A class that already exists under this name counts as success. Any other failure leaves the
  // flag false, so the next window tries again.
  if (!::RegisterClassExW(&window_class) && ::GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
    return fail("cannot register the window class: " + platform::win32::last_error_text());
  registered = true;
  return {};
}

// WINDOWPLACEMENT's normal rectangle is in workspace coordinates: screen coordinates less the
// space a taskbar takes at the top or left of the primary monitor.
POINT workspace_offset() {
  // With a 40-pixel taskbar at the top, rcWork.top is 40 and rcMonitor.top is 0, which gives {0,
  // 40}. A taskbar at the bottom or right gives {0, 0}, and so does a monitor that cannot be read.
  MONITORINFO info{};
  info.cbSize = sizeof(info);
  if (!::GetMonitorInfoW(::MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY), &info)) return {0, 0};
  return {info.rcWork.left - info.rcMonitor.left, info.rcWork.top - info.rcMonitor.top};
}

// An inverted span gives 0 instead of wrapping round in the unsigned type: (10, 250) gives 240,
// (250, 10) gives 0.
uint32_t extent(LONG low, LONG high) { return high > low ? static_cast<uint32_t>(high - low) : 0; }

// Marks the program's own placement of a window for as long as it runs.
class Placing {
 public:
  // A depth and not a flag, so that when placements nest, the end of the inner one does not end
  // the outer one. WM_DPICHANGED takes the system's suggested rectangle only at depth 0.
  explicit Placing(int& depth) : depth_(depth) { ++depth_; }
  ~Placing() { --depth_; }
  Placing(const Placing&) = delete;
  Placing& operator=(const Placing&) = delete;

 private:
  int& depth_;
};

}  // namespace

// Only copies options; the system window is made later, in create(). Focus on show needs both
// options: `focus` counts for nothing when `focusable` is false.
Win32Window::Win32Window(const config::WindowConfig& definition, MainPoster post)
    : label_(definition.label),
      post_(std::move(post)),
      decorated_(definition.decorations),
      resizable_(definition.resizable),
      maximizable_(definition.maximizable),
      minimizable_(definition.minimizable),
      closable_(definition.closable),
      focus_on_show_(definition.focus && definition.focusable),
      focusable_(definition.focusable),
      skip_taskbar_(definition.skip_taskbar),
      always_on_bottom_(definition.always_on_bottom),
      min_width_(definition.min_width),
      min_height_(definition.min_height),
      max_width_(definition.max_width),
      max_height_(definition.max_height) {
  // A theme in the definition is fixed for the window's life. Without one, theme_ starts as the
  // system's and WM_SETTINGCHANGE keeps it current.
  if (definition.theme) fixed_theme_ = *definition.theme == config::Theme::dark ? Theme::Dark : Theme::Light;
  theme_ = fixed_theme_ ? *fixed_theme_ : system_theme();
}

// The order matters: the size is worked out first, then the hidden system window is made, then the
// web view inside it, and only then are the maximised, fullscreen and visible options applied, so
// that the window appears in its final state. A failure on the way returns the error and leaves no
// window behind.
Result<std::shared_ptr<Win32Window>> Win32Window::create(const config::WindowConfig& definition,
                                                         const WebViewSetup& setup, WindowIcons icons,
                                                         const WebViewFactory& make_web_view, MainPoster post) {
  if (!make_web_view) return fail("this backend makes no web views");
  if (auto registered = register_class(procedure); !registered) return std::unexpected(registered.error());
  // The object must be in a shared_ptr before CreateWindowExW runs: the window procedure locks
  // weak_from_this() for the messages sent during creation and gives them default handling when
  // that fails.
  std::shared_ptr<Win32Window> self(new Win32Window(definition, std::move(post)));

  // Sizes are logical pixels of the monitor the window opens on: the one at its given place,
  // or the primary one.
  const UINT base_dpi = system_dpi();
  // The place is in logical pixels, but the monitor's scale is not known until the monitor is. The
  // system DPI serves to find the monitor; the size and the final place are then converted with
  // that monitor's own DPI.
  HMONITOR monitor =
      definition.x && definition.y
          ? ::MonitorFromPoint(POINT{physical_length(*definition.x, base_dpi), physical_length(*definition.y, base_dpi)},
                               MONITOR_DEFAULTTOPRIMARY)
          : ::MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY);
  const UINT dpi = monitor_dpi(monitor);
  // The lower limit is applied last and so wins when the two conflict: 500 with a minimum of 800
  // and a maximum of 600 stays 500 after the first step and becomes 800 after the second.
  auto clamp_length = [](double value, std::optional<double> low, std::optional<double> high) {
    if (high) value = std::min(value, *high);
    if (low) value = std::max(value, *low);
    return value;
  };
  LONG inner_width = physical_length(clamp_length(definition.width, definition.min_width, definition.max_width), dpi);
  LONG inner_height =
      physical_length(clamp_length(definition.height, definition.min_height, definition.max_height), dpi);
  // The definition gives the size of the client area, while CreateWindowExW wants the whole window
  // with its frame. window_ is still null here, so outer_for() takes the styles from the options.
  SIZE outer = self->outer_for(inner_width, inner_height, dpi);
  int x = CW_USEDEFAULT, y = CW_USEDEFAULT;
  MONITORINFO info{};
  info.cbSize = sizeof(info);
  // Centring wins over a given place, which then only chose the monitor. On a work area 1920 wide
  // starting at 0, a window 800 wide gets x = (1920 - 800) / 2 = 560. A single coordinate without
  // the other is ignored, and x and y stay CW_USEDEFAULT.
  if (definition.center && ::GetMonitorInfoW(monitor, &info)) {
    x = info.rcWork.left + (info.rcWork.right - info.rcWork.left - outer.cx) / 2;
    y = info.rcWork.top + (info.rcWork.bottom - info.rcWork.top - outer.cy) / 2;
  } else if (definition.x && definition.y) {
    x = physical_length(*definition.x, dpi);
    y = physical_length(*definition.y, dpi);
  }

  // The object travels as the creation parameter: WM_NCCREATE arrives inside this call, stores the
  // pointer in the user data and sets window_. style() never contains WS_VISIBLE, so the window
  // starts hidden.
  HWND window = ::CreateWindowExW(self->ex_style() | (definition.always_on_top ? WS_EX_TOPMOST : 0), kClassName,
                                  platform::win32::widen(definition.title).c_str(), self->style(), x, y, outer.cx,
                                  outer.cy, nullptr, nullptr, ::GetModuleHandleW(nullptr), self.get());
  if (!window) return fail("cannot create the window: " + platform::win32::last_error_text());
  if (icons.big) ::SendMessageW(window, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icons.big));
  if (icons.small) ::SendMessageW(window, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icons.small));
  // Graying the menu's close command also disables the close button on the title bar. close()
  // still works, because it sends WM_CLOSE and does not go through the menu.
  if (!self->closable_) {
    if (HMENU menu = ::GetSystemMenu(window, FALSE)) ::EnableMenuItem(menu, SC_CLOSE, MF_BYCOMMAND | MF_GRAYED);
  }

  // Kept for make_web_view_again(), which builds a replacement from the same parts when the
  // browser process has exited.
  self->make_web_view_ = make_web_view;
  self->setup_ = setup;
  self->definition_ = definition;
  self->recovery_.emplace(definition.label, definition.url);
  // The factory may run a nested message loop, so messages reach this window while web_view_ is
  // still null. That is why the handlers check web_view_ before using it and why starting_ holds
  // back a WM_CLOSE.
  auto web_view = make_web_view(window, self, setup, definition, definition.url, self->web_view_events());
  // DestroyWindow sends WM_DESTROY, which clears window_, so the destructor of `self` then finds
  // nothing left to do.
  if (!web_view) {
    ::DestroyWindow(window);
    return std::unexpected(web_view.error());
  }
  self->web_view_ = std::move(*web_view);
  // Any WM_SIZE that came before web_view_ was set could not reach the web view, so it is given
  // its bounds once by hand.
  RECT client{};
  ::GetClientRect(window, &client);
  self->web_view_->set_bounds(client);

  // The window is still hidden, so this only notes the state for show() to apply. Fullscreen, in
  // contrast, changes the style and the rectangle at once.
  if (definition.maximized) (void)self->maximize();
  if (definition.fullscreen) (void)self->set_fullscreen(true);
  if (definition.visible) {
    if (auto shown = self->show(); !shown) return std::unexpected(shown.error());
    if (definition.focus) (void)self->set_focus();
  }
  self->starting_ = false;
  // Closed while it was being made: closed now, through the loop, once its owner listens.
  if (self->close_held_) ::PostMessageW(window, WM_CLOSE, 0, 0);
  return self;
}

// The user data is cleared first, so that messages sent during the destruction no longer reach
// this object; no Destroyed event is emitted on this path. The system lets a window be destroyed
// only by the thread that created it, hence the two branches.
Win32Window::~Win32Window() {
  if (!window_) return;
  HWND window = window_;
  ::SetWindowLongPtrW(window, GWLP_USERDATA, 0);
  if (::GetWindowThreadProcessId(window, nullptr) == ::GetCurrentThreadId()) {
    close_web_view();
    ::DestroyWindow(window);
    return;
  }
  // The last holder is another thread: the window and its web view go on the main thread.
  std::shared_ptr<WebView> web_view(std::move(web_view_));
  // The task carries the web view and the bare handle and not this object, which is gone by the
  // time the task runs. The web view is closed before its parent is destroyed, as its interface
  // asks.
  if (post_) {
    post_([web_view, window] {
      if (web_view) web_view->close();
      ::DestroyWindow(window);
    });
  } else {
    ::PostMessageW(window, kDestroyOrphan, 0, 0);
  }
}

// --- Helpers ----------------------------------------------------------------------------------

Result<HWND> Win32Window::alive() const {
  // window_ is null from WM_DESTROY on, while callers may still hold this object. They get an
  // error instead of a call on a dead handle.
  if (!window_) return fail("window destroyed");
  return window_;
}

// Builds the style from the options alone, without state bits. Fullscreen leaves out the caption
// and the sizing border but does not touch decorated_ or resizable_, so the same call gives the
// old frame back once fullscreen_ is false. WS_CLIPCHILDREN keeps the window from painting over
// the web view.
DWORD Win32Window::style() const {
  DWORD style = WS_CLIPCHILDREN;
  if (fullscreen_) return style | WS_POPUP | (minimizable_ ? WS_MINIMIZEBOX : 0);
  style |= decorated_ ? WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU : WS_POPUP;
  if (resizable_) style |= WS_THICKFRAME;
  if (maximizable_) style |= WS_MAXIMIZEBOX;
  if (minimizable_) style |= WS_MINIMIZEBOX;
  return style;
}

// A tool window has no taskbar button, while WS_EX_APPWINDOW asks for one. WS_EX_NOACTIVATE keeps
// a click from making the window the active one.
DWORD Win32Window::ex_style() const {
  return (skip_taskbar_ ? WS_EX_TOOLWINDOW : WS_EX_APPWINDOW) | (focusable_ ? 0 : WS_EX_NOACTIVATE);
}

// Turns a client size into the size of the whole window. An existing window is asked for its real
// styles; before creation they come from the options. State bits are masked out, since only the
// kind of window decides the frame.
SIZE Win32Window::outer_for(LONG inner_width, LONG inner_height, UINT dpi) const {
  DWORD current_style = window_ ? static_cast<DWORD>(::GetWindowLongPtrW(window_, GWL_STYLE)) : style();
  DWORD current_ex = window_ ? static_cast<DWORD>(::GetWindowLongPtrW(window_, GWL_EXSTYLE)) : ex_style();
  RECT rect = outer_rect(inner_width, inner_height, current_style & ~kStateStyles, current_ex, dpi);
  return {rect.right - rect.left, rect.bottom - rect.top};
}

// Changes the rectangle that a maximised or minimised window will return to, and leaves it
// maximised or minimised. `change` sees screen coordinates, so the offset is added before it and
// taken off after it: with a 40-pixel taskbar at the top, a stored top of 100 is shown to `change`
// as 140. Needs a live window_.
Result<void> Win32Window::change_normal_rect(std::function<void(RECT&)> change) {
  WINDOWPLACEMENT placement{};
  placement.length = sizeof(placement);
  if (!::GetWindowPlacement(window_, &placement))
    return fail("cannot read the window placement: " + platform::win32::last_error_text());
  POINT offset = workspace_offset();
  RECT& normal = placement.rcNormalPosition;
  ::OffsetRect(&normal, offset.x, offset.y);
  change(normal);
  ::OffsetRect(&normal, -offset.x, -offset.y);
  // SetWindowPlacement also carries out showCmd. The plain minimised command would activate the
  // window; this one keeps it minimised and leaves the active window alone.
  if (::IsIconic(window_)) placement.showCmd = SW_SHOWMINNOACTIVE;
  if (!::SetWindowPlacement(window_, &placement))
    return fail("cannot change the window placement: " + platform::win32::last_error_text());
  return {};
}

void Win32Window::apply_frame() {
  // Only the bits that say what kind of window it is are replaced; visible, minimised, maximised
  // and disabled are carried over. The system caches the frame, so SWP_FRAMECHANGED is needed to
  // make the new style show.
  LONG_PTR current = ::GetWindowLongPtrW(window_, GWL_STYLE);
  ::SetWindowLongPtrW(window_, GWL_STYLE, static_cast<LONG_PTR>((current & kStateStyles) | style()));
  ::SetWindowPos(window_, nullptr, 0, 0, 0, 0,
                 SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOOWNERZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
}

// A listener may close the window from inside its handler, so code that runs after an emit has to
// look at window_ again, as WM_CLOSE does.
void Win32Window::emit(const WindowEvent& event) { listeners_.deliver(event); }

ListenerId Win32Window::on_event(std::function<void(const WindowEvent&)> handler) {
  return listeners_.add(std::move(handler));
}

// A minimised window sits at (-32000, -32000) with no client area: its place and size are the
// ones it had, and it reports nothing until it comes back.
void Win32Window::report_moved() {
  if (!window_ || ::IsIconic(window_)) return;
  RECT rect{};
  if (!::GetWindowRect(window_, &rect)) return;
  PhysicalPosition position{rect.left, rect.top};
  // Only a real change is reported. The new position is stored before the event goes out, so a
  // listener that moves the window again is compared with the latest one.
  if (last_position_ == position) return;
  last_position_ = position;
  WindowEvent moved = event_of(WindowEventKind::Moved);
  moved.position = position;
  emit(moved);
}

void Win32Window::report_resized() {
  if (!window_ || ::IsIconic(window_)) return;
  RECT client{};
  if (!::GetClientRect(window_, &client)) return;
  PhysicalSize size{extent(client.left, client.right), extent(client.top, client.bottom)};
  // Minimising reports nothing, so a window restored to its former size arrives here with the size
  // already known and stays silent.
  if (last_size_ == size) return;
  last_size_ = size;
  WindowEvent resized = event_of(WindowEventKind::Resized);
  resized.size = size;
  emit(resized);
}

// WM_ACTIVATE, WM_SETFOCUS, WM_KILLFOCUS and the web view's focus callback all come here and can
// tell of the same change. The comparison makes one event of them.
void Win32Window::report_focus(bool focused) {
  if (focused_ == focused) return;
  focused_ = focused;
  if (focused && window_) ::FlashWindow(window_, FALSE);  // the user has come to the window that asked
  emit(event_of(focused ? WindowEventKind::Focused : WindowEventKind::Blurred));
}

// The callbacks hold the window weakly. The window owns the web view and the web view holds the
// callbacks, so a strong reference would close a circle and neither would ever be released.
WebViewEvents Win32Window::web_view_events() {
  WebViewEvents events;
  std::weak_ptr<Win32Window> weak = weak_from_this();
  events.on_drag = [weak](WindowEvent event) {
    if (auto window = weak.lock()) window->emit(event);
  };
  events.on_focus = [weak] {
    if (auto window = weak.lock()) window->report_focus(true);
  };
  events.on_process_failed = [weak](WebProcessFailure failure, std::string url) {
    if (auto window = weak.lock()) window->web_process_failed(failure, std::move(url));
  };
  return events;
}

// recovery_ is given the reason and the address and answers with either a reload or giving up. A
// page that crashed or hangs is loaded again in the same web view; after the browser process has
// exited a new web view is needed. Without a window or a web view there is nothing to recover.
void Win32Window::web_process_failed(WebProcessFailure failure, std::string url) {
  if (!window_ || !web_view_ || !recovery_) return;
  const char* reason = failure == WebProcessFailure::BrowserExited    ? "the browser process exited"
                       : failure == WebProcessFailure::RendererExited ? "the renderer process exited"
                                                                      : "the page stopped responding";
  // The failure event may come without an address; the web view is then asked for the one it
  // knows.
  if (url.empty()) url = web_view_->url();
  auto decision = recovery_->web_process_ended(reason, url);
  if (const auto* give_up = std::get_if<WebProcessRecovery::GiveUp>(&decision)) {
    log::warn(kLogTarget, "{}", give_up->log_text);
    return;
  }
  const auto& reload = std::get<WebProcessRecovery::Reload>(decision);
  log::info(kLogTarget, "{}", reload.log_text);
  // Whatever the lost page was still owed goes nowhere now.
  ++page_generation_;
  // The web view itself has survived, so sending it to the address is enough.
  if (failure != WebProcessFailure::BrowserExited) {
    (void)web_view_->navigate(reload.url);
    return;
  }
  // The runtime has closed this web view for good. A new one, made on the loop, once the
  // runtime's event has returned.
  if (!post_) return;
  // Held weakly, so that a pending task does not keep a dropped window alive; if the window has
  // gone by then, nothing is made.
  post_([weak = weak_from_this(), url = reload.url] {
    if (auto window = weak.lock()) window->make_web_view_again(url);
  });
}

void Win32Window::make_web_view_again(const std::string& url) {
  // The window may have been closed between the post and this call.
  if (!window_) return;
  // web_view_ is null from here until the new one is in place, as it is during create(), and
  // messages handled meanwhile skip it.
  close_web_view();
  auto made = make_web_view_(window_, shared_from_this(), setup_, definition_, url, web_view_events());
  // The window stays open without a web view: navigate() then fails and url() is empty.
  if (!made) {
    log::warn(kLogTarget, "the web view of window {} cannot be made again: {}", label_, made.error().message);
    return;
  }
  web_view_ = std::move(*made);
  RECT client{};
  ::GetClientRect(window_, &client);
  web_view_->set_bounds(client);
  // The window may be hidden or minimised at this moment, and no WM_SIZE follows to tell the new
  // web view so.
  web_view_->set_visible(::IsWindowVisible(window_) && !::IsIconic(window_));
}

// May be called twice for one window: WM_CLOSE calls it, and the WM_DESTROY that follows calls it
// again and finds web_view_ null.
void Win32Window::close_web_view() {
  if (!web_view_) return;
  web_view_->close();
  // The web view may be what called us (a page asking to close its window): it is released on
  // the loop, after the call has returned.
  std::shared_ptr<WebView> web_view(std::move(web_view_));
  // The task does nothing when run; it exists to hold the pointer, and the web view is released
  // with it. A shared_ptr is used because std::function needs a callable that can be copied.
  if (post_) post_([web_view] {});
}

// --- Messages ---------------------------------------------------------------------------------

LRESULT CALLBACK Win32Window::procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  // Ties the system window to its object. A message that comes earlier, such as the first
  // WM_GETMINMAXINFO, finds no user data and gets the default handling below.
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
    auto* self = static_cast<Win32Window*>(create->lpCreateParams);
    ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    self->window_ = window;
    return ::DefWindowProcW(window, message, wparam, lparam);
  }
  auto* self = reinterpret_cast<Win32Window*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
  // There is no object before WM_NCCREATE and none after the destructor has cleared the user data.
  // In the second case the window may still be waiting to be destroyed on its own thread.
  if (!self) {
    if (message == kDestroyOrphan) {
      ::DestroyWindow(window);
      return 0;
    }
    return ::DefWindowProcW(window, message, wparam, lparam);
  }
  // The last message a window receives. The link is cut in both directions, so neither side keeps
  // a pointer to something that is gone.
  if (message == WM_NCDESTROY) {
    ::SetWindowLongPtrW(window, GWLP_USERDATA, 0);
    self->window_ = nullptr;
    return ::DefWindowProcW(window, message, wparam, lparam);
  }
  // Handlers may drop the last other reference to this object; keep it for the message.
  auto keep = self->weak_from_this().lock();
  // No owner is left and the object is already being destroyed, so its handlers must not run.
  if (!keep) return ::DefWindowProcW(window, message, wparam, lparam);
  return self->handle(message, wparam, lparam);
}

LRESULT Win32Window::handle(UINT message, WPARAM wparam, LPARAM lparam) {
  // A copy, because window_ can become null while a message is handled, and the default handling
  // at the end still needs the handle. A case that returns 0 replaces that default handling; a
  // case that breaks lets it follow.
  HWND window = window_;
  switch (message) {
    case WM_WINDOWPOSCHANGING:
      // Every placement, showing included, keeps such a window at the bottom.
      if (always_on_bottom_) {
        auto* place = reinterpret_cast<WINDOWPOS*>(lparam);
        // Clearing SWP_NOZORDER matters as much as the new position: with the flag set, the system
        // would ignore hwndInsertAfter.
        place->hwndInsertAfter = HWND_BOTTOM;
        place->flags &= ~static_cast<UINT>(SWP_NOZORDER);
      }
      break;
    case WM_GETMINMAXINFO: {
      auto* info = reinterpret_cast<MINMAXINFO*>(lparam);
      // A fullscreen window has to cover its monitor, whatever limits the definition sets.
      if (fullscreen_) break;
      const UINT dpi = window_dpi(window);
      // The limits are logical sizes of the client area, while the system wants physical sizes of
      // the whole window, so they are converted at the window's present DPI. A limit that is not
      // set goes in as 0, and its half of the result is not used.
      auto outer = [&](std::optional<double> width, std::optional<double> height) {
        return outer_for(width ? physical_length(*width, dpi) : 0, height ? physical_length(*height, dpi) : 0, dpi);
      };
      if (min_width_ || min_height_) {
        SIZE least = outer(min_width_, min_height_);
        // The limit can only raise the system's own minimum: if the system says 136 and the limit
        // comes to 100, 136 stays.
        if (min_width_) info->ptMinTrackSize.x = std::max(info->ptMinTrackSize.x, least.cx);
        if (min_height_) info->ptMinTrackSize.y = std::max(info->ptMinTrackSize.y, least.cy);
      }
      if (max_width_ || max_height_) {
        SIZE most = outer(max_width_, max_height_);
        if (max_width_) info->ptMaxTrackSize.x = most.cx;
        if (max_height_) info->ptMaxTrackSize.y = most.cy;
      }
      return 0;
    }
    case WM_MOVE:
      if (web_view_) web_view_->parent_moved();
      report_moved();
      return 0;
    case WM_SIZE: {
      // There is no client area now, so the web view keeps its last bounds and is only hidden. The
      // WM_SIZE of the restore gives it new bounds and shows it again.
      if (wparam == SIZE_MINIMIZED) {
        if (web_view_) web_view_->set_visible(false);
        return 0;
      }
      if (web_view_) {
        RECT client{};
        ::GetClientRect(window, &client);
        web_view_->set_bounds(client);
        web_view_->set_visible(::IsWindowVisible(window) != FALSE);
      }
      report_resized();
      return 0;
    }
    // The default handling follows and gives the window the keyboard focus; that brings
    // WM_SETFOCUS, which passes it on to the page.
    case WM_ACTIVATE:
      report_focus(LOWORD(wparam) != WA_INACTIVE);
      break;
    case WM_SETFOCUS:
      // The keyboard belongs to the page.
      if (web_view_) web_view_->focus();
      report_focus(true);
      return 0;
    case WM_KILLFOCUS: {
      HWND next = reinterpret_cast<HWND>(wparam);
      // Focus that moves to a window inside this one, such as the web view, has not left it. A
      // null `next` counts as a loss; if the page did take the focus, the web view's callback
      // reports it back.
      if (!next || (next != window && !::IsChild(window, next))) report_focus(false);
      return 0;
    }
    case WM_DPICHANGED: {
      // The system's suggestion keeps the window's logical size on the new monitor: taken when
      // the user moves the window or changes the scale. A window the program is placing keeps
      // what it was given (sizes are physical), or a restore on a monitor of another scale
      // would grow or shrink the window by the ratio at every start.
      if (placing_ == 0) {
        const auto* suggested = reinterpret_cast<const RECT*>(lparam);
        ::SetWindowPos(window, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                       suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
      }
      WindowEvent changed = event_of(WindowEventKind::ScaleFactorChanged);
      // The low word of wparam is the new DPI.
      changed.scale_factor = scale_of(LOWORD(wparam));
      // Read after the resize above, so the event carries the size that goes with the new scale;
      // it is zero if the size cannot be read.
      changed.size = inner_size().value_or(PhysicalSize{});
      emit(changed);
      return 0;
    }
    case WM_SETTINGCHANGE: {
      const auto* area = reinterpret_cast<const wchar_t*>(lparam);
      // lparam may be null and otherwise names the setting that changed; a switch between light
      // and dark comes as "ImmersiveColorSet". The same name can arrive several times for one
      // switch, so the theme is compared before anyone is told.
      if (!fixed_theme_ && area && std::wstring_view(area) == L"ImmersiveColorSet") {
        Theme now = system_theme();
        if (now != theme_) {
          theme_ = now;
          WindowEvent changed = event_of(WindowEventKind::ThemeChanged);
          changed.theme = now;
          emit(changed);
        }
      }
      break;
    }
    case WM_CLOSE:
      // create() has not returned yet, so nobody can be listening. The request is noted, and
      // create() posts it again at its end.
      if (starting_) {
        close_held_ = true;
        return 0;
      }
      // Listeners hear the request first; then the window goes.
      emit(event_of(WindowEventKind::CloseRequested));
      // A listener may already have destroyed the window while it heard the request.
      if (window_) {
        close_web_view();
        ::DestroyWindow(window_);
      }
      return 0;
    case WM_DESTROY:
      close_web_view();
      // Cleared before the event, so a listener that asks the window anything gets "window
      // destroyed" and not an answer from a handle on its way out.
      window_ = nullptr;
      emit(event_of(WindowEventKind::Destroyed));
      return 0;
    default:
      break;
  }
  return ::DefWindowProcW(window, message, wparam, lparam);
}

// --- Queries ----------------------------------------------------------------------------------

Result<PhysicalSize> Win32Window::inner_size() const {
  auto window = alive();
  if (!window) return std::unexpected(window.error());
  RECT client{};
  if (!::GetClientRect(*window, &client)) return fail("cannot read the window size: " + platform::win32::last_error_text());
  return PhysicalSize{extent(client.left, client.right), extent(client.top, client.bottom)};
}

Result<PhysicalSize> Win32Window::outer_size() const {
  auto window = alive();
  if (!window) return std::unexpected(window.error());
  RECT rect{};
  if (!::GetWindowRect(*window, &rect)) return fail("cannot read the window size: " + platform::win32::last_error_text());
  return PhysicalSize{extent(rect.left, rect.right), extent(rect.top, rect.bottom)};
}

Result<PhysicalPosition> Win32Window::inner_position() const {
  auto window = alive();
  if (!window) return std::unexpected(window.error());
  // The client area's top left corner taken to the screen, so the caption and the border are not
  // included, unlike in outer_position().
  POINT origin{0, 0};
  if (!::ClientToScreen(*window, &origin)) return fail("cannot read the window position");
  return PhysicalPosition{origin.x, origin.y};
}

Result<PhysicalPosition> Win32Window::outer_position() const {
  auto window = alive();
  if (!window) return std::unexpected(window.error());
  RECT rect{};
  if (!::GetWindowRect(*window, &rect))
    return fail("cannot read the window position: " + platform::win32::last_error_text());
  return PhysicalPosition{rect.left, rect.top};
}

Result<bool> Win32Window::is_maximized() const {
  auto window = alive();
  if (!window) return std::unexpected(window.error());
  // While hidden, the state that counts is the one show() will apply, not what the system says of
  // the window.
  if (!::IsWindowVisible(*window)) return show_state_ == ShowState::maximized;
  return ::IsZoomed(*window) != FALSE;
}

Result<bool> Win32Window::is_minimized() const {
  auto window = alive();
  if (!window) return std::unexpected(window.error());
  // As in is_maximized(), the noted state answers for a hidden window.
  if (!::IsWindowVisible(*window)) return show_state_ == ShowState::minimized;
  return ::IsIconic(*window) != FALSE;
}

Result<bool> Win32Window::is_fullscreen() const {
  auto window = alive();
  if (!window) return std::unexpected(window.error());
  return fullscreen_;
}

Result<bool> Win32Window::is_decorated() const {
  auto window = alive();
  if (!window) return std::unexpected(window.error());
  return decorated_;
}

Result<bool> Win32Window::is_visible() const {
  auto window = alive();
  if (!window) return std::unexpected(window.error());
  return ::IsWindowVisible(*window) != FALSE;
}

Result<bool> Win32Window::is_focused() const {
  auto window = alive();
  if (!window) return std::unexpected(window.error());
  // The foreground window is a top-level one, so this also holds while the keyboard focus is in
  // the web view inside it.
  return ::GetForegroundWindow() == *window;
}

Result<bool> Win32Window::is_resizable() const {
  auto window = alive();
  if (!window) return std::unexpected(window.error());
  return resizable_;
}

Result<bool> Win32Window::is_maximizable() const {
  auto window = alive();
  if (!window) return std::unexpected(window.error());
  return maximizable_;
}

Result<bool> Win32Window::is_minimizable() const {
  auto window = alive();
  if (!window) return std::unexpected(window.error());
  return minimizable_;
}

Result<bool> Win32Window::is_closable() const {
  auto window = alive();
  if (!window) return std::unexpected(window.error());
  return closable_;
}

Result<bool> Win32Window::is_always_on_top() const {
  auto window = alive();
  if (!window) return std::unexpected(window.error());
  // Read from the window, because no member keeps the option after creation.
  return (::GetWindowLongPtrW(*window, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0;
}

Result<bool> Win32Window::is_enabled() const {
  auto window = alive();
  if (!window) return std::unexpected(window.error());
  return ::IsWindowEnabled(*window) != FALSE;
}

Result<std::string> Win32Window::title() const {
  auto window = alive();
  if (!window) return std::unexpected(window.error());
  // One place more than the length, for the terminating null that GetWindowTextW writes. For "abc"
  // the buffer has 4 places, the call returns 3, and the resize cuts the null off.
  std::wstring text(static_cast<size_t>(::GetWindowTextLengthW(*window)) + 1, L'\0');
  int length = ::GetWindowTextW(*window, text.data(), static_cast<int>(text.size()));
  text.resize(static_cast<size_t>(std::max(length, 0)));
  return platform::win32::narrow(text);
}

Result<double> Win32Window::scale_factor() const {
  auto window = alive();
  if (!window) return std::unexpected(window.error());
  return scale_of(window_dpi(*window));
}

Result<Theme> Win32Window::theme() const {
  auto window = alive();
  if (!window) return std::unexpected(window.error());
  return theme_;
}

Result<std::vector<Monitor>> Win32Window::available_monitors() const {
  auto window = alive();
  if (!window) return std::unexpected(window.error());
  return all_monitors();
}

Result<std::optional<Monitor>> Win32Window::current_monitor() const {
  auto window = alive();
  if (!window) return std::unexpected(window.error());
  return describe_monitor(::MonitorFromWindow(*window, MONITOR_DEFAULTTONEAREST));
}

Result<std::optional<Monitor>> Win32Window::primary_monitor() const {
  auto window = alive();
  if (!window) return std::unexpected(window.error());
  // The namespace is needed: without it the name would mean this method, which would call itself.
  return win32::primary_monitor();
}

Result<std::optional<Monitor>> Win32Window::monitor_from_point(double x, double y) const {
  auto window = alive();
  if (!window) return std::unexpected(window.error());
  return monitor_at(x, y);
}

Result<PhysicalPosition> Win32Window::cursor_position() const {
  auto window = alive();
  if (!window) return std::unexpected(window.error());
  POINT point{};
  if (!::GetCursorPos(&point)) return fail("cannot read the cursor position: " + platform::win32::last_error_text());
  return PhysicalPosition{point.x, point.y};
}

// --- Operations -------------------------------------------------------------------------------

Result<void> Win32Window::show() {
  auto window = alive();
  if (!window) return std::unexpected(window.error());
  // A visible window stays as it is: showing a minimised window does not restore it.
  if (::IsWindowVisible(*window)) return {};
  // SW_SHOWNA shows the window without activating it. A state noted while the window was hidden
  // replaces either command.
  int command = focus_on_show_ ? SW_SHOW : SW_SHOWNA;
  if (show_state_ == ShowState::maximized) command = SW_SHOWMAXIMIZED;
  if (show_state_ == ShowState::minimized) command = SW_SHOWMINNOACTIVE;
  // The noted state is used up. From here the system keeps the state, until hide() notes it again.
  show_state_ = ShowState::normal;
  ::ShowWindow(*window, command);
  if (web_view_) web_view_->set_visible(!::IsIconic(*window));
  return {};
}

Result<void> Win32Window::hide() {
  auto window = alive();
  if (!window) return std::unexpected(window.error());
  // Only a visible window is asked. A second hide() would otherwise overwrite the noted state with
  // that of a hidden window.
  if (::IsWindowVisible(*window)) {
    // Shown again, it comes back as it was.
    show_state_ = ::IsZoomed(*window)   ? ShowState::maximized
                  : ::IsIconic(*window) ? ShowState::minimized
                                        : ShowState::normal;
  }
  ::ShowWindow(*window, SW_HIDE);
  if (web_view_) web_view_->set_visible(false);
  return {};
}

Result<void> Win32Window::set_focus() {
  auto window = alive();
  if (!window) return std::unexpected(window.error());
  // Not an error: a hidden window, or one that may not take the focus, is left alone.
  if (!::IsWindowVisible(*window) || !focusable_) return {};
  // Focusing a minimised window would restore it. It stays as the user left it and asks for
  // attention instead: its taskbar button flashes until the user comes to it.
  if (::IsIconic(*window) || !::SetForegroundWindow(*window)) {
    // The system may also refuse the foreground to a program the user is not working with, which
    // ends here too. Flashing goes on until the window comes to the foreground, and report_focus()
    // then clears it.
    FLASHWINFO flash{};
    flash.cbSize = sizeof(flash);
    flash.hwnd = *window;
    flash.dwFlags = FLASHW_TRAY | FLASHW_TIMERNOFG;
    ::FlashWindowEx(&flash);
    return {};
  }
  ::SetFocus(*window);
  return {};
}

Result<void> Win32Window::maximize() {
  auto window = alive();
  if (!window) return std::unexpected(window.error());
  // ShowWindow would make a hidden window visible, so the wish is only noted for show().
  if (!::IsWindowVisible(*window)) {
    show_state_ = ShowState::maximized;
    return {};
  }
  ::ShowWindow(*window, SW_MAXIMIZE);
  return {};
}

Result<void> Win32Window::unmaximize() {
  auto window = alive();
  if (!window) return std::unexpected(window.error());
  if (!::IsWindowVisible(*window)) {
    // Takes back only a noted maximise; a noted minimise stays.
    if (show_state_ == ShowState::maximized) show_state_ = ShowState::normal;
    return {};
  }
  // SW_RESTORE also brings back a minimised window, so it is used only on one that is maximised
  // now.
  if (::IsZoomed(*window)) ::ShowWindow(*window, SW_RESTORE);
  return {};
}

Result<void> Win32Window::minimize() {
  auto window = alive();
  if (!window) return std::unexpected(window.error());
  if (!::IsWindowVisible(*window)) {
    show_state_ = ShowState::minimized;
    return {};
  }
  ::ShowWindow(*window, SW_MINIMIZE);
  return {};
}

Result<void> Win32Window::unminimize() {
  auto window = alive();
  if (!window) return std::unexpected(window.error());
  if (!::IsWindowVisible(*window)) {
    if (show_state_ == ShowState::minimized) show_state_ = ShowState::normal;
    return {};
  }
  // The check keeps SW_RESTORE from undoing the maximised state of a window that is not minimised.
  if (::IsIconic(*window)) ::ShowWindow(*window, SW_RESTORE);
  return {};
}

Result<void> Win32Window::set_fullscreen(bool fullscreen) {
  auto window = alive();
  if (!window) return std::unexpected(window.error());
  if (fullscreen == fullscreen_) return {};
  if (fullscreen) {
    MONITORINFO info{};
    info.cbSize = sizeof(info);
    // The placement is taken before anything changes, since it is the whole way back: the normal
    // rectangle and whether the window was maximised.
    before_fullscreen_.length = sizeof(before_fullscreen_);
    if (!::GetWindowPlacement(*window, &before_fullscreen_) ||
        !::GetMonitorInfoW(::MonitorFromWindow(*window, MONITOR_DEFAULTTONEAREST), &info))
      return fail("cannot read the window placement: " + platform::win32::last_error_text());
    // Set before the frame and the size change: style() reads it to drop the caption, and
    // WM_GETMINMAXINFO reads it to lift the size limits.
    fullscreen_ = true;
    apply_frame();
    // The whole monitor and not its work area, so that the window covers the taskbar as well.
    const RECT& area = info.rcMonitor;
    ::SetWindowPos(*window, HWND_TOP, area.left, area.top, area.right - area.left, area.bottom - area.top,
                   SWP_NOOWNERZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
    return {};
  }
  fullscreen_ = false;
  apply_frame();
  WINDOWPLACEMENT placement = before_fullscreen_;
  // The saved command would show the window again if it has been hidden since fullscreen began.
  if (!::IsWindowVisible(*window)) placement.showCmd = SW_HIDE;
  ::SetWindowPlacement(*window, &placement);
  return {};
}

Result<void> Win32Window::set_decorations(bool decorated) {
  auto window = alive();
  if (!window) return std::unexpected(window.error());
  if (decorated == decorated_) return {};
  decorated_ = decorated;
  // In fullscreen the wish is only noted; the frame follows when fullscreen ends, because style()
  // then reads decorated_.
  if (!fullscreen_) apply_frame();
  return {};
}

Result<void> Win32Window::set_title(std::string_view title) {
  auto window = alive();
  if (!window) return std::unexpected(window.error());
  if (!::SetWindowTextW(*window, platform::win32::widen(title).c_str()))
    return fail("cannot set the window title: " + platform::win32::last_error_text());
  return {};
}

Result<void> Win32Window::set_inner_size(PhysicalSize size) {
  auto window = alive();
  if (!window) return std::unexpected(window.error());
  Placing placing(placing_);
  // Each side is held to INT32_MAX / 2, which is 1073741823, so that it fits a LONG and leaves
  // room for adding the frame without overflow.
  SIZE outer = outer_for(static_cast<LONG>(std::min<uint32_t>(size.width, INT32_MAX / 2)),
                         static_cast<LONG>(std::min<uint32_t>(size.height, INT32_MAX / 2)), window_dpi(*window));
  if (::IsZoomed(*window) || ::IsIconic(*window)) {
    // The window keeps its present state; the new size, measured from the old top left corner,
    // shows when it is restored.
    return change_normal_rect([&](RECT& normal) {
      normal.right = normal.left + outer.cx;
      normal.bottom = normal.top + outer.cy;
    });
  }
  if (!::SetWindowPos(*window, nullptr, 0, 0, outer.cx, outer.cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE))
    return fail("cannot resize the window: " + platform::win32::last_error_text());
  return {};
}

Result<void> Win32Window::set_outer_position(PhysicalPosition position) {
  auto window = alive();
  if (!window) return std::unexpected(window.error());
  // Moving to a monitor of another scale brings WM_DPICHANGED during the call. The mark makes its
  // handler leave the size alone.
  Placing placing(placing_);
  if (::IsZoomed(*window) || ::IsIconic(*window)) {
    return change_normal_rect([&](RECT& normal) {
      ::OffsetRect(&normal, position.x - normal.left, position.y - normal.top);
    });
  }
  if (!::SetWindowPos(*window, nullptr, position.x, position.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE))
    return fail("cannot move the window: " + platform::win32::last_error_text());
  return {};
}

Result<void> Win32Window::center() {
  auto window = alive();
  if (!window) return std::unexpected(window.error());
  auto monitor = current_monitor();
  if (!monitor) return std::unexpected(monitor.error());
  if (!*monitor) return fail("the window is on no monitor");
  auto outer = outer_size();
  if (!outer) return std::unexpected(outer.error());
  const Monitor& area = **monitor;
  // Signed arithmetic, because a window larger than the work area gives a negative margin: 1000
  // less 1200 is -200, and half of that puts the window 100 pixels left of the area. Unsigned
  // numbers would wrap round.
  int32_t x = area.work_position.x + (static_cast<int32_t>(area.work_size.width) - static_cast<int32_t>(outer->width)) / 2;
  int32_t y =
      area.work_position.y + (static_cast<int32_t>(area.work_size.height) - static_cast<int32_t>(outer->height)) / 2;
  return set_outer_position({x, y});
}

Result<void> Win32Window::start_dragging() {
  auto window = alive();
  if (!window) return std::unexpected(window.error());
  // As if the user had pressed the button on the title bar: the system's move loop follows the
  // pointer until the button is released.
  ::ReleaseCapture();
  // The hit-test code in the low bits marks a move begun with the mouse on the caption. The
  // command is posted, so this call returns before the system's move loop starts.
  constexpr WPARAM kDragMove = SC_MOVE | HTCAPTION;
  ::PostMessageW(*window, WM_SYSCOMMAND, kDragMove, 0);
  return {};
}

Result<void> Win32Window::close() {
  // WM_CLOSE is sent and not posted, so the listeners have been told and the window is gone when
  // this returns, unless the close was held because the window is still being made.
  auto window = alive();
  if (!window) return std::unexpected(window.error());
  ::SendMessageW(*window, WM_CLOSE, 0, 0);
  return {};
}

Result<void> Win32Window::navigate(std::string_view url) {
  // The web view can be missing while the window lives, during creation or after it could not be
  // made again.
  if (!window_ || !web_view_) return fail("window destroyed");
  return web_view_->navigate(url);
}

void Win32Window::eval(std::string script) {
  if (!post_) return;
  // The script runs later, on the loop, and holds the window weakly. A script whose window or web
  // view has gone by then is dropped, and so is any script when there is no poster.
  std::weak_ptr<Win32Window> weak = weak_from_this();
  post_([weak, script = std::move(script)]() mutable {
    auto self = weak.lock();
    if (!self || !self->web_view_) return;
    self->web_view_->eval(std::move(script));
  });
}

std::string Win32Window::url() const { return web_view_ ? web_view_->url() : std::string(); }

// For scripts meant for one particular page. web_process_failed() raises page_generation_ before
// it recovers, so a script queued with generation 3 is dropped once the count is 4 and does not
// run in the reloaded page. eval() makes no such check.
void Win32Window::eval_in_page(uint64_t generation, std::string script) {
  if (!post_) return;
  // Judged on the loop, where the page can change: a script of a page that is gone is dropped.
  post_([weak = weak_from_this(), generation, script = std::move(script)]() mutable {
    auto self = weak.lock();
    if (!self || !self->web_view_ || self->page_generation_ != generation) return;
    self->web_view_->eval(std::move(script));
  });
}

}  // namespace fenmar::host::win32
