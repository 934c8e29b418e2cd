/*
 * Turns an embedded RGBA image into a Windows icon in two steps. resample scales the pixels to the
 * wanted square, whatever the source's proportions, and make_icon copies the result into a bitmap
 * and has the system build the icon from it. An empty vector from resample is the signal for bad
 * input, and make_icon passes it on as a null handle.
 */
#include "host/win32/icon.h"

#include <algorithm>

namespace fenmar::host::win32 {

std::vector<uint8_t> resample(const config::Image& image, uint32_t side) {
  // The byte count is checked here because the loops below index rgba by width and height with no
  // further bounds check.
  if (side == 0 || image.width == 0 || image.height == 0 ||
      image.rgba.size() != static_cast<size_t>(image.width) * image.height * 4)
    return {};
  std::vector<uint8_t> out(static_cast<size_t>(side) * side * 4);
  for (uint32_t ty = 0; ty < side; ++ty) {
    // The source rows and columns that this target pixel covers, at least one of each.
    uint32_t y0 = static_cast<uint32_t>(uint64_t{ty} * image.height / side);
    // With 100 source rows and side 32, ty = 1 covers rows 3 to 5 (100 / 32 = 3, 200 / 32 = 6).
    // When enlarging 4 rows to 32, ty = 5 gives 0 for both ends, and the max makes it row 0. The
    // 64-bit product cannot overflow.
    uint32_t y1 = std::max(y0 + 1, static_cast<uint32_t>(uint64_t{ty + 1} * image.height / side));
    for (uint32_t tx = 0; tx < side; ++tx) {
      uint32_t x0 = static_cast<uint32_t>(uint64_t{tx} * image.width / side);
      uint32_t x1 = std::max(x0 + 1, static_cast<uint32_t>(uint64_t{tx + 1} * image.width / side));
      uint64_t r = 0, g = 0, b = 0, a = 0, count = 0;
      for (uint32_t y = y0; y < y1; ++y) {
        const uint8_t* row = image.rgba.data() + (static_cast<size_t>(y) * image.width) * 4;
        for (uint32_t x = x0; x < x1; ++x) {
          const uint8_t* p = row + static_cast<size_t>(x) * 4;
          r += uint64_t{p[0]} * p[3];
          g += uint64_t{p[1]} * p[3];
          b += uint64_t{p[2]} * p[3];
          a += p[3];
          ++count;
        }
      }
      uint8_t* q = out.data() + (static_cast<size_t>(ty) * side + tx) * 4;
      // One opaque red and one transparent pixel give r = 65025, a = 255, count = 2: red stays 255
      // and alpha becomes 128. With a = 0 there is nothing to divide by, and the colour stays
      // zero.
      if (a > 0) {
        q[0] = static_cast<uint8_t>((r + a / 2) / a);
        q[1] = static_cast<uint8_t>((g + a / 2) / a);
        q[2] = static_cast<uint8_t>((b + a / 2) / a);
      }
      q[3] = static_cast<uint8_t>((a + count / 2) / count);
    }
  }
  return out;
}

IconHandle make_icon(const config::Image& image, uint32_t side) {
  std::vector<uint8_t> pixels = resample(image, side);
  if (pixels.empty()) return nullptr;
  BITMAPV5HEADER header{};
  header.bV5Size = sizeof(header);
  header.bV5Width = static_cast<LONG>(side);
  header.bV5Height = -static_cast<LONG>(side);  // rows top to bottom
  header.bV5Planes = 1;
  header.bV5BitCount = 32;
  header.bV5Compression = BI_BITFIELDS;
  header.bV5RedMask = 0x00FF0000;
  header.bV5GreenMask = 0x0000FF00;
  header.bV5BlueMask = 0x000000FF;
  header.bV5AlphaMask = 0xFF000000;
  void* bits = nullptr;
  HDC screen = ::GetDC(nullptr);
  HBITMAP color = ::CreateDIBSection(screen, reinterpret_cast<BITMAPINFO*>(&header), DIB_RGB_COLORS, &bits, nullptr, 0);
  ::ReleaseDC(nullptr, screen);
  if (!color) return nullptr;
  auto* bgra = static_cast<uint8_t*>(bits);
  // RGBA becomes BGRA, the byte order that the masks above describe. Rows of 32-bit pixels need no
  // padding, so one index serves both buffers.
  for (size_t i = 0; i < pixels.size(); i += 4) {
    bgra[i] = pixels[i + 2];
    bgra[i + 1] = pixels[i + 1];
    bgra[i + 2] = pixels[i];
    bgra[i + 3] = pixels[i + 3];
  }
  // The alpha channel decides; the mask only has to exist.
  std::vector<uint8_t> mask_bits(static_cast<size_t>((side + 15) / 16 * 2) * side, 0);
  HBITMAP mask = ::CreateBitmap(static_cast<int>(side), static_cast<int>(side), 1, 1, mask_bits.data());
  HICON icon = nullptr;
  if (mask) {
    ICONINFO info{};
    info.fIcon = TRUE;
    info.hbmMask = mask;
    info.hbmColor = color;
    // The system copies both bitmaps into the icon, so they are deleted here whether or not this
    // succeeds.
    icon = ::CreateIconIndirect(&info);
    ::DeleteObject(mask);
  }
  ::DeleteObject(color);
  return IconHandle(icon);
}

}  // namespace fenmar::host::win32
