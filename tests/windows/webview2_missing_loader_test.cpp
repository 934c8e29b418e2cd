// The web view of a program whose folder has no WebView2Loader.dll: creation fails with the
// text that start-up reports ("Failed to setup app: ..."), and nothing is loaded from elsewhere.
#include <windows.h>

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "host/testing/memory_window.h"
#include "host/win32/webview2/web_view.h"

namespace fenmar::host::win32 {
namespace {

TEST(WebViewWithoutLoader, CreationSaysTheLoaderIsMissing) {
  HWND parent = ::CreateWindowExW(0, L"STATIC", L"test", WS_OVERLAPPEDWINDOW, 0, 0, 320, 240, nullptr, nullptr,
                                  ::GetModuleHandleW(nullptr), nullptr);
  ASSERT_TRUE(parent);
  // A loader in the current directory must not be taken either.
  ASSERT_TRUE(::SetCurrentDirectoryW(FENMAR_STANDIN_DIR));
  auto owner = std::make_shared<testing::MemoryWindow>("main", std::make_shared<testing::MemoryScreen>());
  config::WindowConfig definition;
  definition.label = "main";
  auto created = WebView::create(parent, owner, WebViewSetup{}, definition, "https://app.fenmar.example/", {});
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error().message, "the WebView2 loader is missing: WebView2Loader.dll is not in the program's folder");
  EXPECT_EQ(::GetModuleHandleW(L"WebView2Loader.dll"), nullptr);
  ::DestroyWindow(parent);
}

}  // namespace
}  // namespace fenmar::host::win32
