#include "host/core/page_script.h"

#include <array>
#include <cstring>

#include <fmt/format.h>

namespace fenmar::host::core {
namespace {

// The length of the valid UTF-8 sequence at the start of `text` (1 to 4), or 0 when it is not
// one: overlong forms, surrogates and code points above U+10FFFF are not valid.
size_t utf8_sequence(const unsigned char* text, size_t left) {
  const unsigned char lead = text[0];
  auto continuation = [&](size_t i) { return i < left && (text[i] & 0xC0) == 0x80; };
  if (lead >= 0xC2 && lead <= 0xDF) return continuation(1) ? 2 : 0;
  if (lead >= 0xE0 && lead <= 0xEF) {
    if (left < 3 || !continuation(1) || !continuation(2)) return 0;
    if (lead == 0xE0 && text[1] < 0xA0) return 0;   // overlong
    if (lead == 0xED && text[1] >= 0xA0) return 0;  // a surrogate
    return 3;
  }
  if (lead >= 0xF0 && lead <= 0xF4) {
    if (left < 4 || !continuation(1) || !continuation(2) || !continuation(3)) return 0;
    if (lead == 0xF0 && text[1] < 0x90) return 0;   // overlong
    if (lead == 0xF4 && text[1] >= 0x90) return 0;  // above U+10FFFF
    return 4;
  }
  return 0;
}

// Bytes that a JSON string holds as they are: printable ASCII other than the quote and the
// backslash (DEL included, as the library writes it).
constexpr std::array<bool, 256> kPlain = [] {
  std::array<bool, 256> plain{};
  for (int c = 0x20; c < 0x80; ++c) plain[c] = c != '"' && c != '\\';
  return plain;
}();

// Appends `text` as a JSON string, byte for byte what the JSON library writes for it (escapes
// of the quote, the backslash and control characters; other text as it is). False, with
// nothing appended, when `text` is not valid UTF-8: the library's replacement is left to it.
bool append_string(std::string& out, std::string_view text) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const size_t size = text.size();
  const size_t mark = out.size();
  out.reserve(mark + size + 2);
  out += '"';
  size_t i = 0;
  while (i < size) {
    // The long runs of plain text are copied at once.
    size_t run = i;
    while (run < size && kPlain[bytes[run]]) ++run;
    out.append(text.data() + i, run - i);
    i = run;
    if (i == size) break;
    const unsigned char c = bytes[i];
    if (c >= 0x80) {
      const size_t length = utf8_sequence(bytes + i, size - i);
      if (length == 0) {
        out.resize(mark);
        return false;
      }
      out.append(text.data() + i, length);
      i += length;
      continue;
    }
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default: {
        static constexpr char kHex[] = "0123456789abcdef";
        const char escape[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
        out.append(escape, sizeof escape);
      }
    }
    ++i;
  }
  out += '"';
  return true;
}

void append_json(std::string& out, const PageJson& value) {
  switch (value.type()) {
    case PageJson::value_t::object: {
      out += '{';
      bool first = true;
      for (const auto& [key, item] : value.items()) {
        if (!first) out += ',';
        first = false;
        if (!append_string(out, key)) out += PageJson(key).dump(-1, ' ', false, PageJson::error_handler_t::replace);
        out += ':';
        append_json(out, item);
      }
      out += '}';
      return;
    }
    case PageJson::value_t::array: {
      out += '[';
      bool first = true;
      for (const auto& item : value) {
        if (!first) out += ',';
        first = false;
        append_json(out, item);
      }
      out += ']';
      return;
    }
    case PageJson::value_t::string:
      if (append_string(out, value.get_ref<const std::string&>())) return;
      break;
    default:
      break;
  }
  // Numbers, booleans, null, and text that is not valid UTF-8: as the library writes them.
  out += value.dump(-1, ' ', false, PageJson::error_handler_t::replace);
}

}  // namespace

std::string script_json(const PageJson& value) {
  // The library's writer goes through its text a character at a time; a large string (a file's
  // text, a long path) is mostly plain runs, which are copied whole here. The text is the same.
  std::string out;
  append_json(out, value);
  return out;
}

std::string run_callback_script(uint32_t id, std::string_view value_expression) {
  return fmt::format("{}.runCallback({}, {})", kBridgeObject, id, value_expression);
}

}  // namespace fenmar::host::core
