// The Win32 host backend, run under Wine on the test session's Xvfb display: real windows with a
// stand-in web view that records what the window asks of it, the message loop and its task
// queue, the monitors and the notification-area icon.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "host/app.h"
#include "host/builder.h"
#include "host/win32/dpi.h"
#include "platform/dpi.h"
#include "host/win32/icon.h"
#include "host/win32/win32_backend.h"
#include "window_state/restore.h"

namespace fenmar::host::win32 {
namespace {

using namespace std::chrono_literals;

// No window manager runs on the test display, and Wine waits up to 2 s on every hide of a
// window that a manager would handle for the manager's answer. Windows that Wine places itself
// skip the wait; what the program sees through Win32 is the same. The setting is Wine's own,
// for this program only, and must be in place before the first window loads the display driver.
const bool kWineManagesItsWindows = [] {
  wchar_t path[MAX_PATH];
  DWORD length = ::GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring name(path, length);
  name = name.substr(name.find_last_of(L"\\/") + 1);
  std::wstring key = L"Software\\Wine\\AppDefaults\\" + name + L"\\X11 Driver";
  HKEY handle = nullptr;
  if (::RegCreateKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &handle, nullptr))
    return false;
  ::RegSetValueExW(handle, L"Managed", 0, REG_SZ, reinterpret_cast<const BYTE*>(L"N"), 2 * sizeof(wchar_t));
  ::RegCloseKey(handle);
  return true;
}();

// The test programs of a session share one display, where a window shown by one takes the
// focus from another's: the tests that show windows take turns, across processes.
class DisplayTurn {
 public:
  DisplayTurn() : mutex_(::CreateMutexW(nullptr, FALSE, L"fenmar-host-win32-test-display")) {
    if (mutex_) ::WaitForSingleObject(mutex_, INFINITE);  // an abandoned turn is ours too
  }
  ~DisplayTurn() {
    if (!mutex_) return;
    ::ReleaseMutex(mutex_);
    ::CloseHandle(mutex_);
  }
  DisplayTurn(const DisplayTurn&) = delete;
  DisplayTurn& operator=(const DisplayTurn&) = delete;

 private:
  HANDLE mutex_;
};

// What the window asked of its web view, in order, in one log shared with the window events.
struct Journal {
  std::vector<std::string> entries;
  void add(std::string entry) { entries.push_back(std::move(entry)); }
};

class RecordingWebView final : public WebView {
 public:
  RecordingWebView(std::shared_ptr<Journal> journal, HWND parent, std::string url)
      : journal_(std::move(journal)), parent_(parent), url_(std::move(url)) {}
  void set_bounds(RECT client) override { bounds = client; }
  void set_visible(bool shown) override { visible = shown; }
  void parent_moved() override {}
  void focus() override { ++focus_calls; }
  Result<void> navigate(std::string_view url) override {
    url_ = url;
    navigations.emplace_back(url);
    return {};
  }
  void eval(std::string script) override {
    journal_->add("eval " + script + (::GetWindowThreadProcessId(parent_, nullptr) == ::GetCurrentThreadId()
                                          ? " on the window's thread"
                                          : " on another thread"));
  }
  std::string url() const override { return url_; }
  void close() override {
    journal_->add("web view closed, parent " + std::string(::IsWindow(parent_) ? "alive" : "gone"));
  }

  RECT bounds{};
  bool visible = false;
  int focus_calls = 0;
  std::vector<std::string> navigations;  // after the first page

 private:
  std::shared_ptr<Journal> journal_;
  HWND parent_;
  std::string url_;
};

std::string describe(const WindowEvent& event) {
  switch (event.kind) {
    case WindowEventKind::Resized:
      return "Resized " + std::to_string(event.size.width) + "x" + std::to_string(event.size.height);
    case WindowEventKind::Moved:
      return "Moved " + std::to_string(event.position.x) + "," + std::to_string(event.position.y);
    case WindowEventKind::CloseRequested: return "CloseRequested";
    case WindowEventKind::Destroyed: return "Destroyed";
    case WindowEventKind::Focused: return "Focused";
    case WindowEventKind::Blurred: return "Blurred";
    case WindowEventKind::ScaleFactorChanged:
      return "ScaleFactorChanged " + std::to_string(event.scale_factor).substr(0, 4) + " " +
             std::to_string(event.size.width) + "x" + std::to_string(event.size.height);
    case WindowEventKind::ThemeChanged: return event.theme == Theme::Dark ? "ThemeChanged dark" : "ThemeChanged light";
    default: return "drag";
  }
}

// Handles the messages that are waiting, for a little while: the display's answers come
// asynchronously.
void pump(std::chrono::milliseconds for_how_long = 50ms) {
  auto end = std::chrono::steady_clock::now() + for_how_long;
  do {
    MSG message;
    while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      ::TranslateMessage(&message);
      ::DispatchMessageW(&message);
    }
    std::this_thread::sleep_for(5ms);
  } while (std::chrono::steady_clock::now() < end);
}

class Win32BackendTest : public ::testing::Test {
 protected:
  void SetUp() override {
    turn_ = std::make_unique<DisplayTurn>();
    // A 32-pixel window icon and a larger tray image, both opaque blue.
    icon_pixels_.assign(32 * 32 * 4, 0);
    tray_pixels_.assign(64 * 64 * 4, 0);
    for (auto* pixels : {&icon_pixels_, &tray_pixels_})
      for (size_t i = 0; i < pixels->size(); i += 4) (*pixels)[i + 2] = (*pixels)[i + 3] = 255;
    context_.default_window_icon = {32, 32, icon_pixels_};
    context_.tray_icon_image = {64, 64, tray_pixels_};
    auto backend = Win32Backend::create(context_, [this](HWND parent, std::shared_ptr<Window>, const WebViewSetup&,
                                                         const config::WindowConfig&, std::string_view url,
                                                         WebViewEvents events) -> Result<std::unique_ptr<WebView>> {
      if (web_view_failure_) return fail(*web_view_failure_);
      auto view = std::make_unique<RecordingWebView>(journal_, parent, std::string(url));
      web_view_ = view.get();
      web_view_events_ = std::move(events);
      made_on_.emplace_back(url);
      return std::unique_ptr<WebView>(std::move(view));
    });
    ASSERT_TRUE(backend) << backend.error().message;
    backend_ = std::move(*backend);
  }

  static config::WindowConfig definition(double width = 640, double height = 480) {
    config::WindowConfig window;
    window.label = "main";
    window.url = "https://app.localhost/";
    window.title = "Fenmar";
    window.width = width;
    window.height = height;
    window.center = true;
    window.visible = false;
    return window;
  }

  std::shared_ptr<Win32Window> create(const config::WindowConfig& window) {
    auto created = backend_->create_window(window, WebViewSetup{});
    EXPECT_TRUE(created) << created.error().message;
    if (!created) return nullptr;
    auto native = std::static_pointer_cast<Win32Window>(*created);
    native->on_event([journal = journal_](const WindowEvent& event) { journal->add(describe(event)); });
    pump();
    return native;
  }

  // The journal's entries since the last call.
  std::vector<std::string> take() {
    pump();
    return std::exchange(journal_->entries, {});
  }

  // The entries without focus changes, which the system adds as it activates windows.
  std::vector<std::string> take_geometry() {
    auto entries = take();
    std::erase_if(entries, [](const std::string& entry) { return entry == "Focused" || entry == "Blurred"; });
    return entries;
  }

  static int dpi() { return static_cast<int>(system_dpi()); }
  static uint32_t scaled(double logical) { return static_cast<uint32_t>(physical_length(logical, system_dpi())); }

  std::vector<uint8_t> icon_pixels_, tray_pixels_;
  config::Context context_;
  std::shared_ptr<Journal> journal_ = std::make_shared<Journal>();
  std::optional<std::string> web_view_failure_;
  RecordingWebView* web_view_ = nullptr;
  WebViewEvents web_view_events_;     // those of the latest web view
  std::vector<std::string> made_on_;  // the address each web view was made on
  std::unique_ptr<DisplayTurn> turn_;  // released last, after the windows have gone
  std::unique_ptr<Win32Backend> backend_;
};

// The Windows display settings at 150 %: Wine reads them when a process starts, so a child
// process of this program checks a window there (see kScaledChild) while the parent holds the
// setting.
constexpr wchar_t kScaledChildVariable[] = L"FENMAR_TEST_SCALED_CHILD";

int scaled_child() {
  (void)platform::make_process_dpi_aware();
  int failures = 0;
  auto check = [&](bool ok, const std::string& what) {
    if (!ok) {
      std::printf("scaled child: %s\n", what.c_str());
      ++failures;
    }
  };
  check(system_dpi() == 144, "the system DPI is " + std::to_string(system_dpi()) + ", not 144");
  std::vector<uint8_t> pixels(32 * 32 * 4, 255);
  config::Context context;
  context.default_window_icon = {32, 32, pixels};
  auto backend = Win32Backend::create(context, [](HWND parent, std::shared_ptr<Window>, const WebViewSetup&,
                                                   const config::WindowConfig&, std::string_view url,
                                                   WebViewEvents) -> Result<std::unique_ptr<WebView>> {
    return std::make_unique<RecordingWebView>(std::make_shared<Journal>(), parent, std::string(url));
  });
  if (!backend) return 2;
  config::WindowConfig definition;
  definition.label = "main";
  definition.width = 640;
  definition.height = 480;
  definition.min_width = 300;
  definition.min_height = 250;
  definition.center = true;
  definition.visible = false;
  auto window = (*backend)->create_window(definition, WebViewSetup{});
  if (!window) return 3;
  auto size = (*window)->inner_size().value();
  check(size == PhysicalSize{960, 720}, "the window opened " + std::to_string(size.width) + "x" +
                                            std::to_string(size.height) + ", not 960x720");
  check((*window)->scale_factor().value() == 1.5, "the window's scale is not 1.5");
  auto monitor = (*window)->current_monitor().value();
  check(monitor && monitor->scale_factor == 1.5, "the monitor's scale is not 1.5");
  (void)(*window)->set_inner_size({10, 10});
  size = (*window)->inner_size().value();
  check(size == PhysicalSize{450, 375}, "the smallest size is " + std::to_string(size.width) + "x" +
                                            std::to_string(size.height) + ", not 450x375");
  return failures == 0 ? 0 : 1;
}

// In the child, the check runs before the test program's main and ends the process.
const bool kScaledChild = [] {
  if (::GetEnvironmentVariableW(kScaledChildVariable, nullptr, 0) == 0) return false;
  std::fflush(stdout);
  ::ExitProcess(static_cast<UINT>(scaled_child()));
  return true;
}();

TEST(Win32ScaledDisplay, SizesAreLogicalPixelsOfTheMonitor) {
  DisplayTurn turn;  // no other window test starts at 150 %
  HKEY desktop = nullptr;
  ASSERT_EQ(::RegCreateKeyExW(HKEY_CURRENT_USER, L"Control Panel\\Desktop", 0, nullptr, 0,
                              KEY_SET_VALUE | KEY_QUERY_VALUE, nullptr, &desktop, nullptr),
            ERROR_SUCCESS);
  DWORD dpi = 144;
  ASSERT_EQ(::RegSetValueExW(desktop, L"LogPixels", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&dpi), sizeof(dpi)),
            ERROR_SUCCESS);
  wchar_t path[MAX_PATH];
  ::GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring command = L"\"" + std::wstring(path) + L"\"";
  ::SetEnvironmentVariableW(kScaledChildVariable, L"1");
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process{};
  BOOL started = ::CreateProcessW(path, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process);
  ::SetEnvironmentVariableW(kScaledChildVariable, nullptr);
  DWORD status = 99;
  if (started) {
    ::WaitForSingleObject(process.hProcess, 60000);
    ::GetExitCodeProcess(process.hProcess, &status);
    ::CloseHandle(process.hProcess);
    ::CloseHandle(process.hThread);
  }
  // Back to the session's own setting before anything else starts.
  ::RegDeleteValueW(desktop, L"LogPixels");
  ::RegCloseKey(desktop);
  ASSERT_TRUE(started);
  EXPECT_EQ(status, 0u) << "the child's report is above";
}

TEST(Win32Dpi, ScalesLogicalLengthsToTheNearestPixel) {
  struct Case {
    double logical;
    UINT dpi;
    int32_t physical;
  };
  for (const auto& c : {Case{1400, 96, 1400}, Case{1400, 144, 2100}, Case{1024, 120, 1280}, Case{101, 144, 152},
                        Case{700, 168, 1225}, Case{0, 192, 0}, Case{333.4, 96, 333}}) {
    EXPECT_EQ(physical_length(c.logical, c.dpi), c.physical) << c.logical << " at " << c.dpi;
  }
  EXPECT_DOUBLE_EQ(scale_of(144), 1.5);
}

TEST(Win32Icon, AveragesCoveredPixelsByTheirOpacity) {
  // Opaque red, transparent green, opaque blue, half-transparent white.
  std::vector<uint8_t> square = {255, 0, 0, 255, 0, 255, 0, 0, 0, 0, 255, 255, 255, 255, 255, 128};
  config::Image image{2, 2, square};
  // One pixel from four: the transparent green lends no colour.
  auto one = resample(image, 1);
  ASSERT_EQ(one.size(), 4u);
  EXPECT_EQ(std::vector<uint8_t>(one.begin(), one.end()), (std::vector<uint8_t>{153, 51, 153, 160}));
  // The same size gives the same pixels back, transparent ones cleared.
  auto same = resample(image, 2);
  EXPECT_EQ(same, (std::vector<uint8_t>{255, 0, 0, 255, 0, 0, 0, 0, 0, 0, 255, 255, 255, 255, 255, 128}));
  // Growing repeats pixels.
  auto grown = resample(image, 4);
  ASSERT_EQ(grown.size(), 64u);
  EXPECT_EQ(std::vector<uint8_t>(grown.begin() + 4, grown.begin() + 8), (std::vector<uint8_t>{255, 0, 0, 255}));
  // A damaged image gives nothing, and no icon.
  config::Image damaged{2, 2, std::span<const uint8_t>(square).first(12)};
  EXPECT_TRUE(resample(damaged, 1).empty());
  EXPECT_EQ(make_icon(damaged, 32), nullptr);
  EXPECT_NE(make_icon(image, 32), nullptr);
}

TEST_F(Win32BackendTest, OpensAtTheScaledSizeCentredOnTheWorkArea) {
  auto window = create(definition(640, 480));
  ASSERT_TRUE(window);
  EXPECT_EQ(window->inner_size().value(), (PhysicalSize{scaled(640), scaled(480)}));
  EXPECT_EQ(window->is_visible().value(), false);
  EXPECT_EQ(window->title().value(), "Fenmar");
  EXPECT_EQ(window->url(), "https://app.localhost/");
  auto monitor = window->current_monitor().value();
  ASSERT_TRUE(monitor);
  auto outer = window->outer_size().value();
  auto position = window->outer_position().value();
  EXPECT_EQ(position.x, monitor->work_position.x + (static_cast<int32_t>(monitor->work_size.width) -
                                                    static_cast<int32_t>(outer.width)) / 2);
  EXPECT_EQ(position.y, monitor->work_position.y + (static_cast<int32_t>(monitor->work_size.height) -
                                                    static_cast<int32_t>(outer.height)) / 2);
  // The frame lies around the client area.
  auto inner = window->inner_position().value();
  EXPECT_GT(outer.height, scaled(480));
  EXPECT_GT(inner.y, position.y);
  // The web view fills the client area.
  EXPECT_EQ(web_view_->bounds.right, static_cast<LONG>(scaled(640)));
  EXPECT_EQ(web_view_->bounds.bottom, static_cast<LONG>(scaled(480)));
  // Its icon is the context's.
  EXPECT_NE(::SendMessageW(window->handle(), WM_GETICON, ICON_BIG, 0), 0);
  EXPECT_NE(::SendMessageW(window->handle(), WM_GETICON, ICON_SMALL, 0), 0);
}

TEST_F(Win32BackendTest, KeepsWithinTheMinimumAndMaximumSize) {
  auto window_definition = definition(200, 900);
  window_definition.min_width = 300;
  window_definition.min_height = 250;
  window_definition.max_height = 600;
  auto window = create(window_definition);
  ASSERT_TRUE(window);
  // The definition's own size is held to the limits.
  EXPECT_EQ(window->inner_size().value(), (PhysicalSize{scaled(300), scaled(600)}));
  struct Case {
    PhysicalSize asked, got;
  };
  for (const auto& c : {Case{{100, 100}, {scaled(300), scaled(250)}}, Case{{1000, 2000}, {1000, scaled(600)}},
                        Case{{500, 400}, {500, 400}}}) {
    ASSERT_TRUE(window->set_inner_size(c.asked));
    EXPECT_EQ(window->inner_size().value(), c.got) << c.asked.width << "x" << c.asked.height;
  }
  // The same limits for the user dragging the edge: the system asks WM_GETMINMAXINFO.
  MINMAXINFO limits{};
  limits.ptMaxTrackSize = {100000, 100000};
  ::SendMessageW(window->handle(), WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&limits));
  RECT frame = outer_rect(static_cast<LONG>(scaled(300)), static_cast<LONG>(scaled(600)),
                          static_cast<DWORD>(::GetWindowLongPtrW(window->handle(), GWL_STYLE)),
                          static_cast<DWORD>(::GetWindowLongPtrW(window->handle(), GWL_EXSTYLE)), system_dpi());
  EXPECT_EQ(limits.ptMinTrackSize.x, frame.right - frame.left);
  EXPECT_EQ(limits.ptMaxTrackSize.y, frame.bottom - frame.top);
  EXPECT_EQ(limits.ptMaxTrackSize.x, 100000);  // no maximum width
}

TEST_F(Win32BackendTest, ReportsMovesAndResizesWithTheirValuesOnce) {
  auto window = create(definition());
  ASSERT_TRUE(window);
  ASSERT_TRUE(window->show());
  take();
  ASSERT_TRUE(window->set_outer_position({100, 120}));
  ASSERT_TRUE(window->set_inner_size({500, 400}));
  EXPECT_EQ(take(), (std::vector<std::string>{"Moved 100,120", "Resized 500x400"}));
  EXPECT_EQ(window->outer_position().value(), (PhysicalPosition{100, 120}));
  EXPECT_EQ(web_view_->bounds.right, 500);
  EXPECT_EQ(web_view_->bounds.bottom, 400);
  // The same place and size again change nothing and report nothing.
  ASSERT_TRUE(window->set_outer_position({100, 120}));
  ASSERT_TRUE(window->set_inner_size({500, 400}));
  EXPECT_TRUE(take().empty());
  // A move the user makes (the system moves the window) is reported the same way.
  ::SetWindowPos(window->handle(), nullptr, 40, 30, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  EXPECT_EQ(take(), (std::vector<std::string>{"Moved 40,30"}));
  // center() puts it back in the middle of the work area.
  ASSERT_TRUE(window->center());
  auto monitor = window->current_monitor().value().value();
  auto outer = window->outer_size().value();
  int32_t x = monitor.work_position.x + (static_cast<int32_t>(monitor.work_size.width) - static_cast<int32_t>(outer.width)) / 2;
  int32_t y =
      monitor.work_position.y + (static_cast<int32_t>(monitor.work_size.height) - static_cast<int32_t>(outer.height)) / 2;
  EXPECT_EQ(take(), (std::vector<std::string>{"Moved " + std::to_string(x) + "," + std::to_string(y)}));
}

TEST_F(Win32BackendTest, MaximizesMinimizesAndRestoresWithTheirEvents) {
  auto window = create(definition());
  ASSERT_TRUE(window);
  ASSERT_TRUE(window->show());
  ASSERT_TRUE(window->set_outer_position({100, 120}));
  ASSERT_TRUE(window->set_inner_size({500, 400}));
  take();

  ASSERT_TRUE(window->maximize());
  EXPECT_EQ(window->is_maximized().value(), true);
  auto monitor = window->current_monitor().value().value();
  auto maximized = window->inner_size().value();
  EXPECT_GT(maximized.width, 500u);
  auto events = take_geometry();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_TRUE(events[0].starts_with("Moved ")) << events[0];
  EXPECT_EQ(events[1], "Resized " + std::to_string(maximized.width) + "x" + std::to_string(maximized.height));
  EXPECT_EQ(web_view_->bounds.right, static_cast<LONG>(maximized.width));

  // Back to the place and size it had.
  ASSERT_TRUE(window->unmaximize());
  EXPECT_EQ(window->is_maximized().value(), false);
  EXPECT_EQ(take_geometry(), (std::vector<std::string>{"Moved 100,120", "Resized 500x400"}));

  // Minimised: no place or size of the icon's, the web view hidden, and the way back.
  ASSERT_TRUE(window->minimize());
  EXPECT_EQ(window->is_minimized().value(), true);
  EXPECT_FALSE(web_view_->visible);
  EXPECT_TRUE(take_geometry().empty());
  ASSERT_TRUE(window->unminimize());
  EXPECT_EQ(window->is_minimized().value(), false);
  EXPECT_TRUE(web_view_->visible);
  EXPECT_EQ(window->outer_position().value(), (PhysicalPosition{100, 120}));
  EXPECT_EQ(window->inner_size().value(), (PhysicalSize{500, 400}));
  EXPECT_TRUE(take_geometry().empty());

  // While maximized, a new size and place are where it returns to.
  ASSERT_TRUE(window->maximize());
  ASSERT_TRUE(window->set_outer_position({30, 40}));
  ASSERT_TRUE(window->set_inner_size({420, 300}));
  EXPECT_EQ(window->is_maximized().value(), true);
  EXPECT_EQ(window->inner_size().value(), maximized);
  ASSERT_TRUE(window->unmaximize());
  EXPECT_EQ(window->outer_position().value(), (PhysicalPosition{30, 40}));
  EXPECT_EQ(window->inner_size().value(), (PhysicalSize{420, 300}));
  (void)monitor;
}

TEST_F(Win32BackendTest, AHiddenWindowTakesItsStateWhenShown) {
  auto window = create(definition());
  ASSERT_TRUE(window);
  ASSERT_TRUE(window->maximize());
  EXPECT_EQ(window->is_maximized().value(), true);
  EXPECT_EQ(window->is_visible().value(), false);
  EXPECT_FALSE(::IsWindowVisible(window->handle()));
  ASSERT_TRUE(window->show());
  EXPECT_TRUE(::IsZoomed(window->handle()));
  EXPECT_TRUE(web_view_->visible);
  // Hidden and shown again, it is still maximized.
  ASSERT_TRUE(window->hide());
  EXPECT_FALSE(web_view_->visible);
  EXPECT_EQ(window->is_maximized().value(), true);
  ASSERT_TRUE(window->show());
  EXPECT_TRUE(::IsZoomed(window->handle()));

  // A window defined maximized and visible opens maximized.
  auto second_definition = definition();
  second_definition.label = "second";
  second_definition.maximized = true;
  second_definition.visible = true;
  auto second = create(second_definition);
  ASSERT_TRUE(second);
  EXPECT_TRUE(::IsZoomed(second->handle()));
  EXPECT_TRUE(::IsWindowVisible(second->handle()));
}

TEST_F(Win32BackendTest, FocusingAMinimisedWindowLeavesItMinimised) {
  auto window = create(definition());
  ASSERT_TRUE(window);
  ASSERT_TRUE(window->show());
  ASSERT_TRUE(window->set_focus());
  EXPECT_EQ(window->is_focused().value(), true);
  ASSERT_TRUE(window->minimize());
  pump();
  // What a later launch does: show, then focus.
  ASSERT_TRUE(window->show());
  ASSERT_TRUE(window->set_focus());
  pump();
  EXPECT_EQ(window->is_minimized().value(), true);
  EXPECT_TRUE(::IsIconic(window->handle()));
  EXPECT_FALSE(web_view_->visible);
}

TEST_F(Win32BackendTest, ReportsFocusMovingBetweenWindows) {
  auto first = create(definition());
  ASSERT_TRUE(first);
  ASSERT_TRUE(first->show());
  ASSERT_TRUE(first->set_focus());
  take();
  EXPECT_EQ(first->is_focused().value(), true);
  const int focus_calls = web_view_->focus_calls;
  EXPECT_GT(focus_calls, 0);  // the keyboard goes on to the page

  auto other_definition = definition();
  other_definition.label = "other";
  auto other = create(other_definition);
  ASSERT_TRUE(other);
  take();
  ASSERT_TRUE(other->show());
  ASSERT_TRUE(other->set_focus());
  EXPECT_EQ(first->is_focused().value(), false);
  EXPECT_EQ(other->is_focused().value(), true);
  // Both windows' events go to the one journal: the first loses the focus, the other gains it.
  auto entries = take();
  std::erase_if(entries, [](const std::string& entry) { return entry != "Focused" && entry != "Blurred"; });
  EXPECT_EQ(entries, (std::vector<std::string>{"Blurred", "Focused"}));
}

TEST_F(Win32BackendTest, FullScreenCoversTheMonitorAndReturns) {
  auto window = create(definition());
  ASSERT_TRUE(window);
  ASSERT_TRUE(window->show());
  ASSERT_TRUE(window->set_outer_position({60, 70}));
  auto inner = window->inner_size().value();
  ASSERT_TRUE(window->set_fullscreen(true));
  auto monitor = window->current_monitor().value().value();
  EXPECT_EQ(window->is_fullscreen().value(), true);
  EXPECT_EQ(window->outer_position().value(), monitor.position);
  EXPECT_EQ(window->outer_size().value(), monitor.size);
  EXPECT_EQ(window->inner_size().value(), monitor.size);
  ASSERT_TRUE(window->set_fullscreen(false));
  EXPECT_EQ(window->is_fullscreen().value(), false);
  EXPECT_EQ(window->outer_position().value(), (PhysicalPosition{60, 70}));
  EXPECT_EQ(window->inner_size().value(), inner);
  EXPECT_EQ(window->is_decorated().value(), true);
}

TEST_F(Win32BackendTest, TakesDecorationsTitleAndWindowFunctionsFromTheDefinition) {
  auto window_definition = definition();
  window_definition.title = "Fenmar — caf\u00e9 \u2713";
  window_definition.resizable = false;
  window_definition.maximizable = false;
  window_definition.closable = false;
  window_definition.always_on_top = true;
  auto window = create(window_definition);
  ASSERT_TRUE(window);
  EXPECT_EQ(window->title().value(), "Fenmar — caf\u00e9 \u2713");
  LONG_PTR style = ::GetWindowLongPtrW(window->handle(), GWL_STYLE);
  EXPECT_EQ(style & WS_THICKFRAME, 0);
  EXPECT_EQ(style & WS_MAXIMIZEBOX, 0);
  EXPECT_NE(style & WS_MINIMIZEBOX, 0);
  EXPECT_EQ(window->is_resizable().value(), false);
  EXPECT_EQ(window->is_maximizable().value(), false);
  EXPECT_EQ(window->is_minimizable().value(), true);
  EXPECT_EQ(window->is_closable().value(), false);
  EXPECT_EQ(window->is_always_on_top().value(), true);
  UINT close_state = ::GetMenuState(::GetSystemMenu(window->handle(), FALSE), SC_CLOSE, MF_BYCOMMAND);
  EXPECT_NE(close_state & MF_GRAYED, 0u);

  ASSERT_TRUE(window->set_title("second title"));
  EXPECT_EQ(window->title().value(), "second title");
  // Without decorations the window is its client area.
  ASSERT_TRUE(window->set_decorations(false));
  EXPECT_EQ(window->is_decorated().value(), false);
  EXPECT_EQ(window->outer_size().value(), window->inner_size().value());
  EXPECT_EQ(window->outer_position().value(), window->inner_position().value());
}

// Whether, of two windows, `upper` lies above `lower` in the z-order of the top-level windows.
bool above(HWND upper, HWND lower) {
  for (HWND window = ::GetTopWindow(nullptr); window; window = ::GetWindow(window, GW_HWNDNEXT)) {
    if (window == upper) return true;
    if (window == lower) return false;
  }
  return false;
}

TEST_F(Win32BackendTest, KeepsOutOfTheTaskbarUnfocusedAndBelowOthersWhenTheDefinitionSaysSo) {
  auto plain_definition = definition();
  plain_definition.label = "plain";
  auto plain = create(plain_definition);
  ASSERT_TRUE(plain);
  ASSERT_TRUE(plain->show());
  ASSERT_TRUE(plain->set_focus());
  pump();
  const LONG_PTR plain_ex = ::GetWindowLongPtrW(plain->handle(), GWL_EXSTYLE);
  EXPECT_NE(plain_ex & WS_EX_APPWINDOW, 0);
  EXPECT_EQ(plain_ex & (WS_EX_TOOLWINDOW | WS_EX_NOACTIVATE), 0);

  auto quiet_definition = definition();
  quiet_definition.skip_taskbar = true;
  quiet_definition.focusable = false;
  quiet_definition.always_on_bottom = true;
  auto quiet = create(quiet_definition);
  ASSERT_TRUE(quiet);
  const LONG_PTR quiet_ex = ::GetWindowLongPtrW(quiet->handle(), GWL_EXSTYLE);
  EXPECT_EQ(quiet_ex & WS_EX_APPWINDOW, 0);
  EXPECT_NE(quiet_ex & WS_EX_TOOLWINDOW, 0);
  EXPECT_NE(quiet_ex & WS_EX_NOACTIVATE, 0);
  // Shown and asked for the focus, it takes neither the focus nor the top.
  ASSERT_TRUE(quiet->show());
  ASSERT_TRUE(quiet->set_focus());
  pump();
  EXPECT_TRUE(::IsWindowVisible(quiet->handle()));
  EXPECT_EQ(quiet->is_focused().value(), false);
  EXPECT_EQ(::GetForegroundWindow(), plain->handle());
  // Put on top, it goes back to the bottom. (Where it is right after it is first shown is not
  // checked: Wine raises a window when the X server maps it, past the window's procedure.)
  ::SetWindowPos(quiet->handle(), HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  pump();
  EXPECT_TRUE(above(plain->handle(), quiet->handle()));
  // Its client area is still its size: the tool window's frame is taken into account.
  EXPECT_EQ(quiet->inner_size().value(), plain->inner_size().value());
}

TEST_F(Win32BackendTest, CloseRequestedThenTheWebViewClosesThenDestroyed) {
  auto window = create(definition());
  ASSERT_TRUE(window);
  HWND handle = window->handle();
  std::string size_during_request;
  window->on_event([&](const WindowEvent& event) {
    if (event.kind == WindowEventKind::CloseRequested)
      size_during_request = window->inner_size() ? "alive" : window->inner_size().error().message;
  });
  take();
  ASSERT_TRUE(window->close());
  EXPECT_EQ(take(), (std::vector<std::string>{"CloseRequested", "web view closed, parent alive", "Destroyed"}));
  EXPECT_EQ(size_during_request, "alive");
  EXPECT_FALSE(::IsWindow(handle));
  EXPECT_EQ(window->handle(), nullptr);
  // Every call now fails with one text.
  EXPECT_EQ(window->inner_size().error().message, "window destroyed");
  EXPECT_EQ(window->show().error().message, "window destroyed");
  EXPECT_EQ(window->close().error().message, "window destroyed");
  EXPECT_EQ(window->navigate("https://app.localhost/x").error().message, "window destroyed");

  // The user's close button: WM_CLOSE through the loop, the same sequence.
  auto other_definition = definition();
  other_definition.label = "other";
  auto other = create(other_definition);
  ASSERT_TRUE(other);
  take();
  ::PostMessageW(other->handle(), WM_CLOSE, 0, 0);
  EXPECT_EQ(take(), (std::vector<std::string>{"CloseRequested", "web view closed, parent alive", "Destroyed"}));
}

TEST_F(Win32BackendTest, AWindowDroppedByItsLastHolderGoesQuietly) {
  auto window = create(definition());
  ASSERT_TRUE(window);
  HWND handle = window->handle();
  take();
  window.reset();
  EXPECT_FALSE(::IsWindow(handle));
  EXPECT_EQ(take(), (std::vector<std::string>{"web view closed, parent alive"}));
}

TEST_F(Win32BackendTest, AFailedWebViewLeavesNoWindow) {
  web_view_failure_ = "WebView2Loader.dll could not be loaded";
  auto created = backend_->create_window(definition(), WebViewSetup{});
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error().message, "WebView2Loader.dll could not be loaded");
  EXPECT_EQ(::FindWindowW(L"FenmarDesktopWindow", L"Fenmar"), nullptr);
}

TEST_F(Win32BackendTest, FollowsTheScaleAndTheSystemTheme) {
  auto window = create(definition());
  ASSERT_TRUE(window);
  EXPECT_DOUBLE_EQ(window->scale_factor().value(), dpi() / 96.0);
  take();
  // The system moves the window to a 150 % monitor: the suggested rectangle is taken.
  RECT suggested{10, 20, 10 + 900, 20 + 700};
  ::SendMessageW(window->handle(), WM_DPICHANGED, MAKEWPARAM(144, 144), reinterpret_cast<LPARAM>(&suggested));
  auto inner = window->inner_size().value();
  EXPECT_EQ(window->outer_position().value(), (PhysicalPosition{10, 20}));
  EXPECT_EQ(window->outer_size().value(), (PhysicalSize{900, 700}));
  auto events = take();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back(),
            "ScaleFactorChanged 1.50 " + std::to_string(inner.width) + "x" + std::to_string(inner.height));

  // The theme: the user's choice for applications, and its change announced to every window.
  HKEY key = nullptr;
  ASSERT_EQ(::RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
                              0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  auto set_light = [key](DWORD light) {
    ::RegSetValueExW(key, L"AppsUseLightTheme", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&light), sizeof(light));
  };
  set_light(0);
  EXPECT_EQ(window->theme().value(), Theme::Light);  // known when it opened
  ::SendMessageW(window->handle(), WM_SETTINGCHANGE, 0, reinterpret_cast<LPARAM>(L"ImmersiveColorSet"));
  EXPECT_EQ(window->theme().value(), Theme::Dark);
  ::SendMessageW(window->handle(), WM_SETTINGCHANGE, 0, reinterpret_cast<LPARAM>(L"ImmersiveColorSet"));
  set_light(1);
  ::SendMessageW(window->handle(), WM_SETTINGCHANGE, 0, reinterpret_cast<LPARAM>(L"ImmersiveColorSet"));
  EXPECT_EQ(take(), (std::vector<std::string>{"ThemeChanged dark", "ThemeChanged light"}));

  // A window whose definition names a theme keeps it.
  set_light(0);
  auto fixed_definition = definition();
  fixed_definition.label = "fixed";
  fixed_definition.theme = config::Theme::light;
  auto fixed = create(fixed_definition);
  ASSERT_TRUE(fixed);
  ::SendMessageW(fixed->handle(), WM_SETTINGCHANGE, 0, reinterpret_cast<LPARAM>(L"ImmersiveColorSet"));
  EXPECT_EQ(fixed->theme().value(), Theme::Light);
  ::RegDeleteValueW(key, L"AppsUseLightTheme");
  ::RegCloseKey(key);
}

// A window saved on a monitor whose scale differs from the primary's comes back at its saved
// physical place and size. Moving it there brings the system's scale change, with a suggestion
// that keeps the window's logical size; delivered here while the restore moves and while it
// resizes the window, it rescales nothing. A scale change outside the program's own placement
// (the user's move) still takes the suggestion.
TEST_F(Win32BackendTest, ARestoreOnAMonitorOfAnotherScaleKeepsTheSavedPhysicalSize) {
  auto window = create(definition());
  ASSERT_TRUE(window);
  ASSERT_TRUE(window->show());
  take();
  HWND handle = window->handle();
  bool restoring = false;
  bool suggesting = false;
  std::vector<WindowEventKind> delivered_on;
  auto suggest_larger = [handle] {
    RECT now{};
    ::GetWindowRect(handle, &now);
    RECT suggested{now.left, now.top, now.left + (now.right - now.left) * 3 / 2,
                   now.top + (now.bottom - now.top) * 3 / 2};
    ::SendMessageW(handle, WM_DPICHANGED, MAKEWPARAM(144, 144), reinterpret_cast<LPARAM>(&suggested));
  };
  // Each move and resize of the restore brings one (the moves and resizes that a suggestion
  // taken would make bring none): the last comes after the restore's own resize.
  window->on_event([&](const WindowEvent& event) {
    if (!restoring || suggesting || (event.kind != WindowEventKind::Moved && event.kind != WindowEventKind::Resized))
      return;
    if (std::ranges::find(delivered_on, event.kind) == delivered_on.end()) delivered_on.push_back(event.kind);
    suggesting = true;
    suggest_larger();
    suggesting = false;
  });
  window_state::StateStore store;
  store.table["main"] = {.width = 800, .height = 600, .x = 120, .y = 90, .prev_x = 120, .prev_y = 90};
  restoring = true;
  auto restored = window_state::restore(*window, store, window_state::flag::size | window_state::flag::position);
  restoring = false;
  ASSERT_TRUE(restored) << restored.error().message;
  EXPECT_EQ(delivered_on, (std::vector<WindowEventKind>{WindowEventKind::Moved, WindowEventKind::Resized}));
  EXPECT_EQ(window->inner_size().value(), (PhysicalSize{800, 600}));
  EXPECT_EQ(window->outer_position().value(), (PhysicalPosition{120, 90}));
  pump();
  EXPECT_EQ(window->inner_size().value(), (PhysicalSize{800, 600}));

  const auto before = window->outer_size().value();
  suggest_larger();
  EXPECT_EQ(window->outer_size().value(), (PhysicalSize{before.width * 3 / 2, before.height * 3 / 2}));
}

// When the process behind the web view fails, the page comes back: a renderer that exited or
// hangs is reloaded on the address the web view showed; an exited browser process (the runtime
// has closed the web view for good) gives a new web view, made the same way, on that address.
// Scripts meant for the lost page are dropped. At most three recoveries in a minute: the fourth
// failure leaves the web view as it is.
TEST_F(Win32BackendTest, AFailedWebProcessBringsThePageBackAtMostThreeTimesAMinute) {
  auto window = create(definition());
  ASSERT_TRUE(window);
  ASSERT_TRUE(window->navigate("https://app.localhost/chat/7"));
  RecordingWebView* first = web_view_;
  first->navigations.clear();
  const uint64_t lost = window->page_generation();

  web_view_events_.on_process_failed(WebProcessFailure::RendererExited, "");
  EXPECT_EQ(first->navigations, std::vector<std::string>{"https://app.localhost/chat/7"});
  EXPECT_EQ(window->page_generation(), lost + 1);
  take();
  window->eval_in_page(lost, "for the lost page");
  window->eval_in_page(lost + 1, "for the page shown again");
  EXPECT_EQ(take(), std::vector<std::string>{"eval for the page shown again on the window's thread"});

  web_view_events_.on_process_failed(WebProcessFailure::BrowserExited, "https://app.localhost/chat/8");
  pump();
  ASSERT_NE(web_view_, first);
  EXPECT_EQ(made_on_, (std::vector<std::string>{"https://app.localhost/", "https://app.localhost/chat/8"}));
  EXPECT_EQ(take(), std::vector<std::string>{"web view closed, parent alive"});
  RECT client{};
  ::GetClientRect(window->handle(), &client);
  EXPECT_TRUE(::EqualRect(&web_view_->bounds, &client));

  RecordingWebView* second = web_view_;
  web_view_events_.on_process_failed(WebProcessFailure::Unresponsive, "");
  EXPECT_EQ(second->navigations, std::vector<std::string>{"https://app.localhost/chat/8"});
  EXPECT_EQ(window->page_generation(), lost + 3);

  // A fourth failure within the minute: nothing more.
  web_view_events_.on_process_failed(WebProcessFailure::BrowserExited, "https://app.localhost/chat/9");
  pump();
  EXPECT_EQ(web_view_, second);
  EXPECT_EQ(made_on_.size(), 2u);
  EXPECT_EQ(second->navigations.size(), 1u);
  EXPECT_EQ(window->page_generation(), lost + 3);
}

TEST_F(Win32BackendTest, ListsTheMonitors) {
  auto window = create(definition());
  ASSERT_TRUE(window);
  auto monitors = window->available_monitors().value();
  ASSERT_FALSE(monitors.empty());
  auto primary = window->primary_monitor().value();
  ASSERT_TRUE(primary);
  // The primary monitor holds (0, 0) and is as large as the screen (the test display's).
  EXPECT_EQ(primary->position, (PhysicalPosition{0, 0}));
  EXPECT_EQ(primary->size, (PhysicalSize{static_cast<uint32_t>(::GetSystemMetrics(SM_CXSCREEN)),
                                         static_cast<uint32_t>(::GetSystemMetrics(SM_CYSCREEN))}));
  EXPECT_TRUE(primary->name.starts_with("\\\\.\\DISPLAY")) << primary->name;
  EXPECT_DOUBLE_EQ(primary->scale_factor, dpi() / 96.0);
  EXPECT_LE(primary->work_size.height, primary->size.height);
  EXPECT_NE(std::find(monitors.begin(), monitors.end(), *primary), monitors.end());
  EXPECT_EQ(window->current_monitor().value(), primary);
  EXPECT_EQ(window->monitor_from_point(10.5, 10).value(), primary);
  EXPECT_EQ(window->monitor_from_point(-50000, -50000).value(), std::nullopt);
  EXPECT_EQ(window->monitor_from_point(1e300, 0).value(), std::nullopt);
  POINT cursor{};
  ::GetCursorPos(&cursor);
  EXPECT_EQ(window->cursor_position().value(), (PhysicalPosition{cursor.x, cursor.y}));
}

// Whether the notification area has the icon: it modifies only icons it holds.
bool tray_has(HWND owner, UINT id) {
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof(data);
  data.hWnd = owner;
  data.uID = id;
  return ::Shell_NotifyIconW(NIM_MODIFY, &data) != FALSE;
}

TEST_F(Win32BackendTest, AddsAndRemovesTheTrayIcon) {
  config::TrayIconConfig tray;
  tray.id = "main";
  tray.tooltip = std::string(300, 'x');  // longer than the notification area holds
  ASSERT_TRUE(backend_->create_tray_icon(tray, context_.tray_icon_image));
  const TrayIcon* icon = backend_->tray_icon();
  ASSERT_NE(icon, nullptr);
  EXPECT_TRUE(icon->shown());
  HWND owner = icon->owner();
  UINT id = icon->id();
  EXPECT_TRUE(tray_has(owner, id));
  backend_->remove_tray_icon();
  EXPECT_EQ(backend_->tray_icon(), nullptr);
  EXPECT_FALSE(tray_has(owner, id));
  EXPECT_FALSE(::IsWindow(owner));

  // A damaged image is refused with what is wrong with it.
  std::vector<uint8_t> short_pixels(12);
  auto damaged = backend_->create_tray_icon(tray, config::Image{2, 2, short_pixels});
  ASSERT_FALSE(damaged);
  EXPECT_EQ(damaged.error().message, "the tray icon image is damaged: 12 bytes for 2x2 RGBA");

  // The backend's end removes an icon that is still there.
  ASSERT_TRUE(backend_->create_tray_icon(tray, context_.tray_icon_image));
  owner = backend_->tray_icon()->owner();
  ASSERT_TRUE(tray_has(owner, id));
  backend_.reset();
  EXPECT_FALSE(tray_has(owner, id));
}

// At logoff or shutdown Windows may end the process as soon as WM_ENDSESSION is handled: the
// application's exit event runs inside that message, once, the tray icon goes, and run() returns.
TEST_F(Win32BackendTest, TheSessionsEndRunsTheExitEventInsideItsMessage) {
  const HWND session = backend_->session_window();
  // A hidden top-level window: the system's notices reach it, the user never sees it.
  EXPECT_EQ(::GetAncestor(session, GA_PARENT), ::GetDesktopWindow());
  EXPECT_FALSE(::IsWindowVisible(session));

  Win32Backend* backend = backend_.get();
  int exits = 0;
  Facility facility;
  facility.name = "f";
  facility.on_exit = [&](App&) { ++exits; };
  context_.config.tray_icon.id = "main";
  Builder builder;
  builder.facility(facility);
  auto app = std::move(builder).build(std::move(backend_), context_, {});
  ASSERT_TRUE(app) << app.error().message;
  bool hook_ran = false;
  auto code = (*app)->run([&](App&) -> Result<void> {
    hook_ran = true;
    EXPECT_NE(backend->tray_icon(), nullptr);
    // Another program refused: the session goes on and so does the program.
    EXPECT_EQ(::SendMessageW(session, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF), TRUE);
    EXPECT_EQ(::SendMessageW(session, WM_ENDSESSION, FALSE, ENDSESSION_LOGOFF), 0);
    EXPECT_EQ(exits, 0);
    EXPECT_NE(backend->tray_icon(), nullptr);

    EXPECT_EQ(::SendMessageW(session, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF), TRUE);
    EXPECT_EQ(::SendMessageW(session, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF), 0);
    EXPECT_EQ(exits, 1);
    EXPECT_EQ(backend->tray_icon(), nullptr);
    ::SendMessageW(session, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF);
    EXPECT_EQ(exits, 1);
    return {};
  });
  EXPECT_TRUE(hook_ran);
  ASSERT_TRUE(code) << code.error().message;
  EXPECT_EQ(*code, 0);
  EXPECT_EQ(exits, 1);
}

TEST_F(Win32BackendTest, RunsPostedTasksOnTheLoopThreadInOrder) {
  const DWORD loop_thread = ::GetCurrentThreadId();
  std::vector<int> order;
  std::atomic<int> elsewhere{0};
  backend_->post([&] { order.push_back(-1); });  // before run(): runs before on_ready
  std::thread worker;
  constexpr int kTasks = 2000;
  auto run = backend_->run([&] {
    order.push_back(0);
    worker = std::thread([&] {
      for (int i = 1; i <= kTasks; ++i) {
        backend_->post([&, i] {
          if (::GetCurrentThreadId() != loop_thread) ++elsewhere;
          order.push_back(i);
        });
      }
      backend_->post([&] { backend_->quit(); });
    });
  });
  ASSERT_TRUE(run) << run.error().message;
  worker.join();
  ASSERT_EQ(order.size(), static_cast<size_t>(kTasks + 2));
  for (size_t i = 0; i < order.size(); ++i) ASSERT_EQ(order[i], static_cast<int>(i) - 1);
  EXPECT_EQ(elsewhere, 0);

  // quit() from another thread wakes the idle loop and ends run().
  auto idle = Win32Backend::create(context_, nullptr);
  ASSERT_TRUE(idle);
  std::thread quitter;
  auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE((*idle)->run([&] {
    quitter = std::thread([&] {
      std::this_thread::sleep_for(100ms);
      (*idle)->quit();
    });
  }));
  quitter.join();
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
}

TEST_F(Win32BackendTest, TasksRunInsideANestedLoopAndQuitEndsRun) {
  // A task that runs a loop of its own (as a modal dialog or the web view's start does) still
  // lets the tasks behind it run, in order, and the window's eval reaches the web view there.
  auto window = create(definition());
  ASSERT_TRUE(window);
  take();
  std::vector<std::string> order;
  bool released = false;
  auto run = backend_->run([&] {
    backend_->post([&] {
      order.push_back("nested start");
      MSG message;
      while (!released && ::GetMessageW(&message, nullptr, 0, 0) > 0) ::DispatchMessageW(&message);
      order.push_back("nested end");
      backend_->quit();
    });
    backend_->post([&] { order.push_back("second"); });
    std::thread([&] {
      window->eval("document.title");
      backend_->post([&] {
        order.push_back("release");
        released = true;
      });
    }).join();
  });
  ASSERT_TRUE(run) << run.error().message;
  EXPECT_EQ(order, (std::vector<std::string>{"nested start", "second", "release", "nested end"}));
  EXPECT_EQ(journal_->entries, (std::vector<std::string>{"eval document.title on the window's thread"}));

  // A quit before run() makes run() return without on_ready.
  auto again = Win32Backend::create(context_, nullptr);
  ASSERT_TRUE(again);
  auto no_view = (*again)->create_window(definition(), WebViewSetup{});
  ASSERT_FALSE(no_view);
  EXPECT_EQ(no_view.error().message, "this backend makes no web views");
  (*again)->quit();
  bool ready = false;
  ASSERT_TRUE((*again)->run([&] { ready = true; }));
  EXPECT_FALSE(ready);
}

}  // namespace
}  // namespace fenmar::host::win32
