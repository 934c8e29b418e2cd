// Requests on the local content scheme: any address a page or the web view asks for. The input
// is the request address ("app://localhost/..."); its path is also looked up on its own.
//  - Every request is answered: with "/index.html" present nothing ends as "not found", and a
//    GET on another host is a 404.
//  - A path that names a file exactly finds that file; percent-encoding any of its bytes other
//    than "/" finds the same file; an encoded "%" is decoded once, never twice.
//  - Percent-decoding never grows a text, and decoding the fully encoded form of a text gives
//    that text back.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "host/local_content.h"
#include "host/local_content_handler.h"

namespace {

using fenmar::config::LocalContent;

// The brotli stream of "Fenmar\n" at quality 11.
const std::string kFenmarBrotli("\x0f\x03\x80\x46\x65\x6e\x6d\x61\x72\x0a\x03", 11);

// Each file's bytes are its own path, so an answer tells which file it came from.
LocalContent site(bool with_index) {
  using E = LocalContent::Encoding;
  std::vector<LocalContent::File> files = {
      {"/a.html", "/a.html", E::identity},
      {"/a/index.html", "/a/index.html", E::identity},
      {"/x.js", "/x.js", E::identity},
      {"/d/e.json", "/d/e.json", E::identity},
      {"/caf\xc3\xa9.css", "/caf\xc3\xa9.css", E::identity},
      {"/100%.html", "/100%.html", E::identity},
      {"/%41", "/%41", E::identity},
      {"/sp ace", "/sp ace", E::identity},
      {"/packed.html", kFenmarBrotli, E::brotli},
  };
  if (with_index) files.push_back({"/index.html", "/index.html", E::identity});
  return LocalContent(std::move(files));
}

std::string encode_all_but_slash(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char c : text) {
    if (c == '/') {
      out += c;
      continue;
    }
    auto byte = static_cast<unsigned char>(c);
    out += '%';
    out += kHex[byte >> 4];
    out += kHex[byte & 15];
  }
  return out;
}

bool same(const std::optional<fenmar::config::LocalAsset>& a, const std::optional<fenmar::config::LocalAsset>& b) {
  if (a.has_value() != b.has_value()) return false;
  return !a || (a->bytes == b->bytes && a->mime_type == b->mime_type);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const LocalContent full = site(true);
  static const LocalContent bare = site(false);
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  // The whole request through the scheme handler.
  for (const char* method : {"GET", "HEAD"}) {
    fenmar::host::SchemeRequest request{method, std::string(text), {}, {}};
    auto response = fenmar::host::serve_local_content(full, request, "app://localhost");
    if (response.status != 200 && response.status != 404) std::abort();
    if (response.mime_type.empty()) std::abort();
    if (std::string_view(method) == "HEAD" && response.status == 200 && !response.body.empty()) std::abort();
    const bool on_localhost = text.starts_with("app://localhost/") || text.starts_with("app://localhost?") ||
                              text.starts_with("app://localhost#") || text == "app://localhost";
    if (response.status == 200 && !on_localhost) std::abort();
  }

  // The text as a path.
  auto found = full.lookup(text);
  if (!found || found->mime_type.empty()) std::abort();
  auto in_bare = bare.lookup(text);
  if (in_bare && !same(in_bare, found)) std::abort();

  const std::string decoded = fenmar::config::percent_decode(text);
  if (decoded.size() > text.size()) std::abort();
  if (fenmar::config::percent_decode(encode_all_but_slash(decoded)) != decoded) std::abort();

  // A path without "%" and without a trailing "/" finds the same file however it is encoded.
  if (text.find('%') == std::string_view::npos && !text.ends_with('/')) {
    if (!same(bare.lookup(encode_all_but_slash(text)), in_bare)) std::abort();
  }

  // The file named exactly is the one served.
  std::string key = text.starts_with('/') ? std::string(text) : "/" + std::string(text);
  for (const auto& file : full.files()) {
    if (file.path != key || file.encoding != LocalContent::Encoding::identity || key.ends_with('/')) continue;
    if (key.find('%') != std::string::npos) break;  // "%41" itself decodes to "A"
    if (found->bytes != file.bytes) std::abort();
    auto encoded = full.lookup(encode_all_but_slash(key));
    if (!encoded || encoded->bytes != file.bytes) std::abort();
  }
  return 0;
}
