// PLACEHOLDER until the WebView2 web view lands in this folder: a web view that shows nothing
// and only remembers its address, so that windows can be built and tested without it.
#include "host/win32/webview2/web_view.h"

namespace fenmar::host::win32 {
namespace {

class BlankWebView final : public WebView {
 public:
  explicit BlankWebView(std::string url) : url_(std::move(url)) {}
  void set_bounds(RECT) override {}
  void set_visible(bool) override {}
  void parent_moved() override {}
  void focus() override {}
  Result<void> navigate(std::string_view url) override {
    url_ = url;
    return {};
  }
  void eval(std::string) override {}
  std::string url() const override { return url_; }
  void close() override {}

 private:
  std::string url_;
};

}  // namespace

Result<std::unique_ptr<WebView>> WebView::create(HWND, std::shared_ptr<Window>, const WebViewSetup&,
                                                 const config::WindowConfig&, std::string_view url, WebViewEvents) {
  return std::unique_ptr<WebView>(new BlankWebView(std::string(url)));
}

}  // namespace fenmar::host::win32
