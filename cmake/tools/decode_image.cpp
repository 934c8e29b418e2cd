// Build-time image decoder: turns an icon file into the raw pixels the program embeds, so that
// nothing is decoded at start-up.
//
//   fenmar_decode_image <in.png|in.ico> <out.rgba> [--first-ico-image]
//
// Output: width and height as little-endian 32-bit numbers, then width * height * 4 bytes of
// non-premultiplied RGBA, rows top to bottom. With --first-ico-image the input is an ICO file and
// its first directory entry is decoded (whatever the size of the others).
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <string_view>

namespace {

std::uint32_t le16(const std::string& b, std::size_t at) {
  return static_cast<unsigned char>(b[at]) | static_cast<unsigned char>(b[at + 1]) << 8;
}
std::uint32_t le32(const std::string& b, std::size_t at) {
  return le16(b, at) | le16(b, at + 2) << 16;
}
void put_le32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

GdkPixbuf* load_with(const char* type, std::string_view bytes, std::string& error) {
  GError* err = nullptr;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type(type, &err);
  GdkPixbuf* pixbuf = nullptr;
  if (loader != nullptr &&
      gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes.data()), bytes.size(), &err) &&
      gdk_pixbuf_loader_close(loader, &err)) {
    pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
    if (pixbuf != nullptr) g_object_ref(pixbuf);
  } else if (loader != nullptr) {
    gdk_pixbuf_loader_close(loader, nullptr);
  }
  if (err != nullptr) {
    error = err->message;
    g_error_free(err);
  }
  if (loader != nullptr) g_object_unref(loader);
  return pixbuf;
}

// The ICO loader picks the "best" image; the program wants the first one, so that entry alone
// is decoded: PNG data directly, bitmap data as a one-entry ICO.
GdkPixbuf* load_first_ico_image(const std::string& ico, std::string& error) {
  if (ico.size() < 22 || le16(ico, 0) != 0 || le16(ico, 2) != 1 || le16(ico, 4) == 0) {
    error = "not an ICO file with at least one image";
    return nullptr;
  }
  const std::uint32_t size = le32(ico, 6 + 8), offset = le32(ico, 6 + 12);
  if (offset > ico.size() || size > ico.size() - offset) {
    error = "the first ICO entry points outside the file";
    return nullptr;
  }
  const std::string data = ico.substr(offset, size);
  if (data.starts_with("\x89PNG\r\n\x1a\n")) return load_with("png", data, error);
  std::string single = ico.substr(0, 6);
  single[4] = 1;
  single[5] = 0;
  single += ico.substr(6, 12);
  put_le32(single, 22);
  single += data;
  return load_with("ico", single, error);
}

}  // namespace

int main(int argc, char** argv) {
  const bool first_ico = argc == 4 && std::string_view(argv[3]) == "--first-ico-image";
  if (argc != 3 && !first_ico) {
    std::cerr << "usage: fenmar_decode_image <in> <out.rgba> [--first-ico-image]\n";
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  const std::string file{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (!in && !in.eof()) {
    std::cerr << "fenmar_decode_image: cannot read " << argv[1] << "\n";
    return 1;
  }
  std::string error;
  GdkPixbuf* pixbuf = first_ico ? load_first_ico_image(file, error) : load_with("png", file, error);
  if (pixbuf == nullptr) {
    std::cerr << "fenmar_decode_image: " << argv[1] << ": " << (error.empty() ? "cannot decode" : error) << "\n";
    return 1;
  }
  if (!gdk_pixbuf_get_has_alpha(pixbuf)) {
    GdkPixbuf* with_alpha = gdk_pixbuf_add_alpha(pixbuf, FALSE, 0, 0, 0);
    g_object_unref(pixbuf);
    pixbuf = with_alpha;
  }
  const int width = gdk_pixbuf_get_width(pixbuf), height = gdk_pixbuf_get_height(pixbuf);
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  if (gdk_pixbuf_get_bits_per_sample(pixbuf) != 8 || gdk_pixbuf_get_n_channels(pixbuf) != 4) {
    std::cerr << "fenmar_decode_image: " << argv[1] << ": not 8-bit RGBA after decoding\n";
    return 1;
  }
  const guint8* pixels = gdk_pixbuf_read_pixels(pixbuf);
  std::string out;
  out.reserve(8 + static_cast<std::size_t>(width) * height * 4);
  put_le32(out, static_cast<std::uint32_t>(width));
  put_le32(out, static_cast<std::uint32_t>(height));
  for (int y = 0; y < height; ++y) {
    out.append(reinterpret_cast<const char*>(pixels + static_cast<std::size_t>(y) * stride),
               static_cast<std::size_t>(width) * 4);
  }
  g_object_unref(pixbuf);
  std::ofstream file_out(argv[2], std::ios::binary | std::ios::trunc);
  file_out << out;
  if (!file_out.flush()) {
    std::cerr << "fenmar_decode_image: cannot write " << argv[2] << "\n";
    return 1;
  }
  return 0;
}
