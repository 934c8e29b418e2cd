#pragma once
// Icons from embedded RGBA images: the window's icon and the notification-area icon.
#include <windows.h>

#include <cstdint>
#include <memory>
#include <type_traits>
#include <vector>

#include "host/config.h"

namespace fenmar::host::win32 {

struct IconDeleter {
  void operator()(HICON icon) const { ::DestroyIcon(icon); }
};
using IconHandle = std::unique_ptr<std::remove_pointer_t<HICON>, IconDeleter>;

// The image resampled to side x side RGBA pixels: each target pixel averages the source pixels
// it covers, weighted by their opacity, so that transparent pixels lend no colour to the edges.
// An image whose size does not match its pixels gives an empty vector.
std::vector<uint8_t> resample(const config::Image& image, uint32_t side);

// An icon of side x side pixels with the image's alpha; null when the image is unusable or the
// system refuses the bitmaps.
IconHandle make_icon(const config::Image& image, uint32_t side);

}  // namespace fenmar::host::win32
