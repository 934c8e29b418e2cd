/*
 * Parses a JSON text into a library value in one forward pass and returns std::nullopt for
 * whatever it does not accept. That covers valid JSON outside its subset, such as fractions, so
 * std::nullopt does not prove the text malformed. Reader moves a cursor through the caller's
 * bytes: read_value picks a method by the first byte, and objects and arrays call back into it. A
 * failure is passed straight up without rewinding the cursor, so a Reader serves for one attempt.
 */
#include "bridge/json_reader.h"

#include <array>
#include <cstdint>

namespace fenmar::bridge {
namespace {

using nlohmann::json;

// Bytes a JSON string holds as they are: printable ASCII other than the quote and the backslash.
constexpr std::array<bool, 256> kPlain = [] {
  std::array<bool, 256> plain{};
  // The range includes 0x7F, which JSON allows unescaped. Control characters and bytes from 0x80
  // up stay false, which ends the run in read_string so they can be checked there.
  for (int c = 0x20; c < 0x80; ++c) plain[c] = c != '"' && c != '\\';
  return plain;
}();

// The length of the valid UTF-8 sequence at p (2 to 4 bytes), or 0: the ranges the JSON
// library accepts (no overlong forms, no surrogates, nothing above U+10FFFF).
size_t utf8_sequence(const unsigned char* p, size_t left) {
  // The bounds test comes before the read, so a sequence cut off by the end of the text yields 0.
  // Only p[0] is read unchecked, and the caller must guarantee it.
  auto in = [&](size_t i, unsigned char low, unsigned char high) { return i < left && p[i] >= low && p[i] <= high; };
  const unsigned char lead = p[0];
  if (lead >= 0xC2 && lead <= 0xDF) return in(1, 0x80, 0xBF) ? 2 : 0;
  // Narrowed second-byte ranges do the filtering: E0 80 80 would be an overlong U+0000, ED A0
  // would begin a surrogate, and F4 90 would pass U+10FFFF.
  if (lead == 0xE0) return in(1, 0xA0, 0xBF) && in(2, 0x80, 0xBF) ? 3 : 0;
  if ((lead >= 0xE1 && lead <= 0xEC) || lead == 0xEE || lead == 0xEF)
    return in(1, 0x80, 0xBF) && in(2, 0x80, 0xBF) ? 3 : 0;
  if (lead == 0xED) return in(1, 0x80, 0x9F) && in(2, 0x80, 0xBF) ? 3 : 0;
  if (lead == 0xF0) return in(1, 0x90, 0xBF) && in(2, 0x80, 0xBF) && in(3, 0x80, 0xBF) ? 4 : 0;
  if (lead >= 0xF1 && lead <= 0xF3) return in(1, 0x80, 0xBF) && in(2, 0x80, 0xBF) && in(3, 0x80, 0xBF) ? 4 : 0;
  if (lead == 0xF4) return in(1, 0x80, 0x8F) && in(2, 0x80, 0xBF) && in(3, 0x80, 0xBF) ? 4 : 0;
  return 0;
}

// Expects a code point that is no surrogate, which read_string ensures. U+20AC takes the
// three-byte branch and becomes E2 82 AC.
void append_utf8(std::string& out, uint32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

// Holds pointers into the text without copying it, so the text must outlive the reader. Bytes are
// unsigned so that table indexes and tests such as `c >= 0x80` work whatever the signedness of
// char.
class Reader {
 public:
  explicit Reader(std::string_view text)
      : p_(reinterpret_cast<const unsigned char*>(text.data())), end_(p_ + text.size()) {}

  std::optional<json> document() {
    json value;
    if (!read_value(value, 0)) return std::nullopt;
    skip_space();
    // Only whitespace may follow the value: `{} x` is refused as a whole.
    if (p_ != end_) return std::nullopt;
    return value;
  }

 private:
  void skip_space() {
    while (p_ != end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r')) ++p_;
  }

  // Looks no further than the word itself. In `truex` the leftover `x` is caught by the caller,
  // which expects a separator, a closing bracket or the end.
  bool literal(std::string_view word) {
    if (static_cast<size_t>(end_ - p_) < word.size()) return false;
    if (std::string_view(reinterpret_cast<const char*>(p_), word.size()) != word) return false;
    p_ += word.size();
    return true;
  }

  // `depth` counts the containers already open, so `[[1]]` reaches 2 and the number adds nothing.
  // The limit tested in read_object and read_array bounds the recursion and with it the stack.
  bool read_value(json& out, size_t depth) {
    skip_space();
    if (p_ == end_) return false;
    switch (*p_) {
      case '{': return read_object(out, depth + 1);
      case '[': return read_array(out, depth + 1);
      case '"': {
        std::string text;
        if (!read_string(text)) return false;
        out = std::move(text);
        return true;
      }
      case 't': out = true; return literal("true");
      case 'f': out = false; return literal("false");
      case 'n': out = nullptr; return literal("null");
      default: return read_number(out);
    }
  }

  bool read_object(json& out, size_t depth) {
    if (depth > kFastJsonDepth) return false;
    ++p_;
    out = json::object();
    skip_space();
    if (p_ != end_ && *p_ == '}') {
      ++p_;
      return true;
    }
    for (;;) {
      skip_space();
      // Also refuses `{"a":1,}`, since a closing brace without a member is accepted only before
      // the loop.
      if (p_ == end_ || *p_ != '"') return false;
      std::string key;
      if (!read_string(key)) return false;
      skip_space();
      if (p_ == end_ || *p_ != ':') return false;
      ++p_;
      json item;
      if (!read_value(item, depth)) return false;
      out[std::move(key)] = std::move(item);  // a repeated key: the last value counts, as in the library
      skip_space();
      if (p_ == end_) return false;
      if (*p_ == ',') {
        ++p_;
        continue;
      }
      if (*p_ != '}') return false;
      ++p_;
      return true;
    }
  }

  bool read_array(json& out, size_t depth) {
    if (depth > kFastJsonDepth) return false;
    ++p_;
    out = json::array();
    skip_space();
    if (p_ != end_ && *p_ == ']') {
      ++p_;
      return true;
    }
    auto& items = out.get_ref<json::array_t&>();
    for (;;) {
      // The element is filled in place, and its reference is finished with before the next
      // emplace_back can move the storage. In `[1,]` the bracket reaches read_number, which finds
      // no digits and fails.
      if (!read_value(items.emplace_back(), depth)) return false;
      skip_space();
      if (p_ == end_) return false;
      if (*p_ == ',') {
        ++p_;
        continue;
      }
      if (*p_ != ']') return false;
      ++p_;
      return true;
    }
  }

  bool hex4(uint32_t& code) {
    if (end_ - p_ < 4) return false;
    code = 0;
    for (int i = 0; i < 4; ++i) {
      const unsigned char c = *p_++;
      code <<= 4;
      if (c >= '0' && c <= '9') code |= c - '0';
      else if (c >= 'a' && c <= 'f') code |= c - 'a' + 10;
      else if (c >= 'A' && c <= 'F') code |= c - 'A' + 10;
      else return false;
    }
    return true;
  }

  // Appends to `out` without clearing it, so callers pass an empty string.
  bool read_string(std::string& out) {
    ++p_;  // the opening quote
    for (;;) {
      // Plain runs are copied at once.
      const unsigned char* run = p_;
      while (p_ != end_ && kPlain[*p_]) ++p_;
      out.append(reinterpret_cast<const char*>(run), static_cast<size_t>(p_ - run));
      if (p_ == end_) return false;
      const unsigned char c = *p_;
      if (c == '"') {
        ++p_;
        return true;
      }
      if (c < 0x20) return false;  // a control character must be escaped
      if (c >= 0x80) {
        const size_t length = utf8_sequence(p_, static_cast<size_t>(end_ - p_));
        if (length == 0) return false;
        out.append(reinterpret_cast<const char*>(p_), length);
        p_ += length;
        continue;
      }
      // A backslash.
      if (++p_ == end_) return false;
      switch (*p_++) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          uint32_t code = 0;
          if (!hex4(code)) return false;
          if (code >= 0xDC00 && code <= 0xDFFF) return false;  // a low surrogate alone
          if (code >= 0xD800 && code <= 0xDBFF) {
            uint32_t low = 0;
            if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') return false;
            p_ += 2;
            if (!hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
            code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
          }
          append_utf8(out, code);
          break;
        }
        default: return false;
      }
    }
  }

  // Plain integers only: "0", or an optional minus and 1 to 18 digits without a leading zero.
  // Fractions, exponents, "-0" and longer numbers are the library's.
  bool read_number(json& out) {
    const bool negative = *p_ == '-';
    if (negative) ++p_;
    const unsigned char* digits = p_;
    uint64_t value = 0;
    while (p_ != end_ && *p_ >= '0' && *p_ <= '9') value = value * 10 + (*p_++ - '0');
    const size_t count = static_cast<size_t>(p_ - digits);
    // Eighteen digits stay below 2^63, so the cast and negation cannot overflow. A longer run may
    // wrap the unsigned value, but it is rejected here before use.
    if (count == 0 || count > 18) return false;
    if (digits[0] == '0' && (count > 1 || negative)) return false;
    if (p_ != end_ && (*p_ == '.' || *p_ == 'e' || *p_ == 'E')) return false;
    // Keeps the library's own split, unsigned for non-negative numbers and signed for negative
    // ones, so type checks on the value give the same answer.
    if (negative) out = json::number_integer_t(-static_cast<int64_t>(value));
    else out = json::number_unsigned_t(value);
    return true;
  }

  const unsigned char* p_;
  const unsigned char* end_;
};

}  // namespace

std::optional<json> read_json_fast(std::string_view text) { return Reader(text).document(); }

}  // namespace fenmar::bridge
