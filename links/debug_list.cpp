#include "links/debug_list.h"

#include "links/utf8.h"

namespace fenmar::links {
namespace {

// Decodes one code point of valid UTF-8 at text[i]; advances i.
char32_t next_code_point(std::string_view text, size_t& i) {
  const auto b = static_cast<unsigned char>(text[i]);
  size_t n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
  char32_t cp = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
  for (size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
  i += n;
  return cp;
}

void append_escaped(std::string& out, std::string_view raw) {
  // Arguments reach us repaired to UTF-8; repair again so a direct caller cannot break this.
  const std::string text = is_valid_utf8(raw) ? std::string(raw) : decode_utf8_lossy(raw);
  out += '"';
  size_t i = 0;
  while (i < text.size()) {
    const size_t start = i;
    const char32_t cp = next_code_point(text, i);
    switch (cp) {
      case '\\': out += "\\\\"; continue;
      case '"': out += "\\\""; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      case 0: out += "\\0"; continue;
      default: break;
    }
    // Control characters (C0, DEL, C1) and the line and paragraph separators.
    if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || cp == 0x2028 || cp == 0x2029) {
      out += fmt::format("\\u{{{:x}}}", static_cast<uint32_t>(cp));
    } else {
      out.append(text, start, i - start);
    }
  }
  out += '"';
}

}  // namespace

std::string debug_form(std::span<const std::string> items) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ", ";
    append_escaped(out, items[i]);
  }
  out += ']';
  return out;
}

}  // namespace fenmar::links
