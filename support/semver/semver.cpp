/*
 * Parses, prints and orders semantic versions. The parser moves one position forward through three
 * numbers, an optional pre-release and optional build metadata, and stops at the first fault.
 * compare() works down the same parts, and the first difference decides. Numeric identifiers stay
 * text, so they may be longer than any integer type holds, and leading zeros in build metadata
 * survive printing and count in the order.
 */
#include "support/semver/semver.h"

#include <algorithm>

#include <fmt/format.h>

namespace fenmar::semver {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_identifier_char(char c) {
  return is_digit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-';
}
// Also true for an empty string, but identifiers() refuses empty segments, so a parsed version
// holds none.
bool is_numeric(std::string_view s) { return std::all_of(s.begin(), s.end(), is_digit); }

std::string quoted(char c) {
  const auto b = static_cast<unsigned char>(c);
  if (b >= 0x20 && b < 0x7F) return fmt::format("'{}'", c);
  return fmt::format("'\\x{:02X}'", b);
}

class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  Result<Version> run() {
    if (text_.empty()) return fail(std::string(kEmpty));
    Version v;
    auto major = number(kMajor);
    if (!major) return std::unexpected(major.error());
    if (auto dot = expect('.', kMajor); !dot) return std::unexpected(dot.error());
    auto minor = number(kMinor);
    if (!minor) return std::unexpected(minor.error());
    if (auto dot = expect('.', kMinor); !dot) return std::unexpected(dot.error());
    auto patch = number(kPatch);
    if (!patch) return std::unexpected(patch.error());
    v.major = *major;
    v.minor = *minor;
    v.patch = *patch;

    if (at_end()) return v;
    // Only the first hyphen separates. It is an identifier character as well, so "1.0.0-a-b" has
    // the single pre-release identifier "a-b".
    if (peek() == '-') {
      ++pos_;
      auto pre = identifiers(kPreRelease, true);
      if (!pre) return std::unexpected(pre.error());
      v.pre = std::move(*pre);
    }
    if (at_end()) return v;
    // Reached after a pre-release or straight after the patch number, as in "1.0.0+5".
    if (peek() == '+') {
      ++pos_;
      auto build = identifiers(kBuild, false);
      if (!build) return std::unexpected(build.error());
      v.build = std::move(*build);
    }
    if (at_end()) return v;
    // Only reachable right after the patch number: identifiers stop at nothing but "+" or
    // the end.
    return fail(fmt::format(kUnexpectedAfterPatch, quoted(peek())));
  }

 private:
  bool at_end() const { return pos_ == text_.size(); }
  char peek() const { return text_[pos_]; }

  Result<void> expect(char c, std::string_view part) {
    if (at_end()) return fail(fmt::format(kUnexpectedEnd, part));
    if (peek() != c) return fail(fmt::format(kUnexpectedCharacter, quoted(peek()), part));
    ++pos_;
    return {};
  }

  Result<std::uint64_t> number(std::string_view part) {
    if (at_end()) return fail(fmt::format(kUnexpectedEnd, part));
    if (!is_digit(peek())) return fail(fmt::format(kUnexpectedCharacter, quoted(peek()), part));
    const std::size_t start = pos_;
    std::uint64_t value = 0;
    bool overflow = false;
    while (!at_end() && is_digit(peek())) {
      const std::uint64_t digit = static_cast<std::uint64_t>(peek() - '0');
      // Tests whether value * 10 + digit would pass the maximum before computing it. With value
      // 1844674407370955161 a next digit of 5 still fits, and 6 does not.
      if (value > (UINT64_MAX - digit) / 10) overflow = true;
      // May wrap around after an overflow; the flag stays set, so the wrapped value is not
      // returned. The loop runs on to take in the whole number.
      value = value * 10 + digit;
      ++pos_;
    }
    // A leading zero is reported ahead of the size. "0" alone passes, "01" does not.
    if (pos_ - start > 1 && text_[start] == '0') return fail(fmt::format(kLeadingZero, part));
    if (overflow) return fail(fmt::format(kTooLarge, part));
    return value;
  }

  // Dot-separated identifiers up to the end or, for a pre-release, up to "+".
  Result<std::vector<std::string>> identifiers(std::string_view part, bool pre_release) {
    std::vector<std::string> out;
    while (true) {
      const std::size_t start = pos_;
      while (!at_end() && is_identifier_char(peek())) ++pos_;
      const std::string_view id = text_.substr(start, pos_ - start);
      // No identifier character stands here: the text ended ("1.0.0-"), a segment is empty
      // ("1.0.0-a..b"), or a foreign character came ("1.0.0-$").
      if (id.empty()) {
        if (at_end()) return fail(fmt::format(kUnexpectedEnd, part));
        if (peek() == '.' || (pre_release && peek() == '+')) {
          return fail(fmt::format(kEmptySegment, part));
        }
        return fail(fmt::format(kUnexpectedCharacter, quoted(peek()), part));
      }
      // Numbers in a pre-release compare by value, so they get one spelling only.
      if (pre_release && id.size() > 1 && id[0] == '0' && is_numeric(id)) {
        return fail(fmt::format(kLeadingZero, part));
      }
      out.emplace_back(id);
      // A "+" ends a pre-release and is left for run() to consume. In build metadata a second "+"
      // goes on to the error below.
      if (at_end() || (pre_release && peek() == '+')) return out;
      if (peek() != '.') return fail(fmt::format(kUnexpectedCharacter, quoted(peek()), part));
      ++pos_;
    }
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

std::string_view strip_zeros(std::string_view s) {
  // A string of zeros becomes empty and so ranks below every other value.
  const std::size_t first = s.find_first_not_of('0');
  return first == std::string_view::npos ? std::string_view{} : s.substr(first);
}

// Digit strings of any length, by value; equal values with more leading zeros rank higher
// (0 < 00 < 1 < 01), which keeps the order total over distinct texts.
std::strong_ordering compare_numeric(std::string_view a, std::string_view b) {
  const std::string_view av = strip_zeros(a);
  const std::string_view bv = strip_zeros(b);
  // Without leading zeros, more digits mean a larger number, so 9 comes before 10. At equal
  // length, text order is value order.
  if (auto c = av.size() <=> bv.size(); c != 0) return c;
  if (auto c = av.compare(bv) <=> 0; c != 0) return c;
  return a.size() <=> b.size();
}

// Identifier by identifier: numeric below alphanumeric, numeric by value, alphanumeric by
// ASCII; when all shared identifiers are equal, the shorter list is lower.
std::strong_ordering compare_identifiers(const std::vector<std::string>& a,
                                         const std::vector<std::string>& b) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    const bool an = is_numeric(a[i]);
    const bool bn = is_numeric(b[i]);
    std::strong_ordering c = std::strong_ordering::equal;
    if (an && bn) {
      c = compare_numeric(a[i], b[i]);
    } else if (an != bn) {
      c = an ? std::strong_ordering::less : std::strong_ordering::greater;
    } else {
      c = a[i].compare(b[i]) <=> 0;
    }
    if (c != 0) return c;
  }
  // For example, "alpha" comes before "alpha.1".
  return a.size() <=> b.size();
}

std::string joined(const std::vector<std::string>& ids) {
  std::string out;
  for (const auto& id : ids) {
    // An empty result marks the first identifier, which holds because parsed identifiers are not
    // empty.
    if (!out.empty()) out += '.';
    out += id;
  }
  return out;
}

}  // namespace

// Prints the parts as stored, without checking them; a parsed version gives back exactly the text
// it came from.
std::string Version::to_string() const {
  std::string out = fmt::format("{}.{}.{}", major, minor, patch);
  if (!pre.empty()) out += "-" + joined(pre);
  if (!build.empty()) out += "+" + joined(build);
  return out;
}

Result<Version> parse(std::string_view text) { return Parser(text).run(); }

// The result is equal only for versions that operator== also calls equal, since even "1" and "01"
// in build metadata rank apart.
std::strong_ordering compare(const Version& a, const Version& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  // Needs its own case, because compare_identifiers() ranks the empty list lowest, while a release
  // stands above its pre-releases: 1.0.0-rc.1 is below 1.0.0.
  if (a.pre.empty() != b.pre.empty()) {
    return a.pre.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  }
  if (auto c = compare_identifiers(a.pre, b.pre); c != 0) return c;
  // No build metadata is the empty list, which ranks lowest.
  return compare_identifiers(a.build, b.build);
}

}  // namespace fenmar::semver
