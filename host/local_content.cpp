/*
 * Turns a request path into the bytes and media type of an embedded file. lookup normalizes the
 * path into a key with one leading slash, tries the key and its fallbacks through find, and
 * expands the hit with brotli_expand when it is stored compressed. The free functions keep no
 * state, and lookup reads the file list without changing it, so the order of calls does not
 * matter.
 */
#include "host/local_content.h"

#include <brotli/decode.h>

#include <array>
#include <cstdint>
#include <memory>

namespace fenmar::config {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The suffix must be given in lower case: the letters of text alone are folded, so a suffix of
// ".HTML" would match nothing.
bool ends_with_ci(std::string_view text, std::string_view suffix) {
  if (text.size() < suffix.size()) return false;
  text.remove_prefix(text.size() - suffix.size());
  for (std::size_t i = 0; i < suffix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != suffix[i]) return false;
  }
  return true;
}

// Far above anything the build embeds; stops a damaged stream from growing without end.
constexpr std::size_t kMaxExpandedSize = std::size_t{64} << 20;

}  // namespace

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Both digits must lie inside the text: "%41" becomes "A", while "%4" at the end stays as
    // written. Decoding is done once, so "%2541" gives "%41".
    if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
        hex_value(text[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::string_view media_type_for(std::string_view path) {
  struct Entry {
    std::string_view extension, type;
  };
  static constexpr std::array<Entry, 8> kTypes{{
      {".html", "text/html"},
      {".htm", "text/html"},
      {".js", "text/javascript"},
      {".mjs", "text/javascript"},
      {".css", "text/css"},
      {".json", "application/json"},
      {".png", "image/png"},
      {".svg", "image/svg+xml"},
  }};
  for (const auto& entry : kTypes) {
    if (ends_with_ci(path, entry.extension)) return entry.type;
  }
  return "application/octet-stream";
}

Result<std::string> brotli_expand(std::string_view compressed) {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> state(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!state) return fail("brotli decoder could not be created");
  std::string out;
  std::array<std::uint8_t, 16384> buffer;
  auto next_in = reinterpret_cast<const std::uint8_t*>(compressed.data());
  std::size_t available_in = compressed.size();
  for (;;) {
    std::uint8_t* next_out = buffer.data();
    std::size_t available_out = buffer.size();
    const BrotliDecoderResult result = BrotliDecoderDecompressStream(
        state.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
    // Keeps the part of the buffer that the decoder filled in this round. The size check follows
    // each round, so the text can pass the limit by at most one buffer before the call fails.
    out.append(reinterpret_cast<const char*>(buffer.data()), buffer.size() - available_out);
    if (out.size() > kMaxExpandedSize) return fail("brotli data expands beyond 64 MiB");
    switch (result) {
      case BROTLI_DECODER_RESULT_SUCCESS:
        if (available_in != 0) return fail("brotli data is followed by extra bytes");
        return out;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
        continue;
      // All input is handed over at the start, so a decoder that asks for more, as it does for
      // empty input, means the stream was cut short.
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
        return fail("brotli data is truncated");
      case BROTLI_DECODER_RESULT_ERROR:
      default:
        return fail(std::string("brotli data is damaged: ") +
                    BrotliDecoderErrorString(BrotliDecoderGetErrorCode(state.get())));
    }
  }
}

const LocalContent::File* LocalContent::find(std::string_view key) const {
  for (const auto& file : files_) {
    if (file.path == key) return &file;
  }
  return nullptr;
}

std::optional<LocalAsset> LocalContent::lookup(std::string_view request_path) const {
  if (request_path.ends_with('/')) request_path.remove_suffix(1);
  std::string path = percent_decode(request_path);
  if (path.empty()) {
    path = "index.html";
  } else if (path.front() == '/') {
    path.erase(0, 1);
  }
  const std::string key = "/" + path;
  const File* file = find(key);
  // "/docs/" has become the key "/docs" by now, so "/docs.html" and "/docs/index.html" are next.
  // The last fallback answers unknown paths with the start page, a missing script included.
  if (file == nullptr) file = find(key + ".html");
  if (file == nullptr) file = find(key + "/index.html");
  if (file == nullptr) file = find("/index.html");
  if (file == nullptr) return std::nullopt;

  LocalAsset asset;
  if (file->encoding == Encoding::brotli) {
    auto expanded = brotli_expand(file->bytes);
    // Embedded data that does not expand is a build defect; answering "not found" keeps the
    // web view's request from hanging and shows nothing half-decoded.
    if (!expanded) return std::nullopt;
    asset.bytes = std::move(*expanded);
  } else {
    asset.bytes.assign(file->bytes);
  }
  // Taken from the file found, not the path asked for: "/docs" answered by "/docs.html" is
  // "text/html".
  asset.mime_type = media_type_for(file->path);
  return asset;
}

}  // namespace fenmar::config
