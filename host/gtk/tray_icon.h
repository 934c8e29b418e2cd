#pragma once
// The notification-area icon: libayatana-appindicator3 with the embedded image written as a PNG
// file into the runtime folder (the indicator takes a file, not pixels). No menu, no handler.
#include <filesystem>
#include <memory>

#include "host/config.h"
#include "support/core/error.h"

namespace fenmar::host::gtk {

class TrayIcon {
 public:
  // Whether the image can be shown at all (its size matches its pixels).
  static Result<void> check_image(const config::Image& image);
  // Writes the image to `folder` and shows the indicator. A desktop without a status notifier
  // host (or without a session bus) is not an error: the indicator simply stays unseen.
  static Result<std::unique_ptr<TrayIcon>> create(const config::TrayIconConfig& definition,
                                                  const config::Image& image,
                                                  const std::filesystem::path& folder,
                                                  std::string_view identifier);
  ~TrayIcon();  // hides the indicator and deletes the image file
  TrayIcon(const TrayIcon&) = delete;
  TrayIcon& operator=(const TrayIcon&) = delete;

  const std::filesystem::path& image_path() const { return image_path_; }

 private:
  TrayIcon(void* indicator, std::filesystem::path image_path);
  void* indicator_;  // AppIndicator*, kept opaque so the header needs no indicator headers
  std::filesystem::path image_path_;
};

}  // namespace fenmar::host::gtk
