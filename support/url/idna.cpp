/*
 * Converts a UTF-8 domain name to its ASCII form, with NFC and Punycode as functions of their own.
 * to_ascii drives the work: it decodes the input, maps the characters through the generated
 * tables, normalises the whole text, splits it at dots, decodes and checks the labels, and encodes
 * the non-ASCII ones again. The order matters, because mapping can produce dots and unnormalised
 * sequences, and the bidi rules can only run once the labels are decoded. The tables are constant
 * and searched by bisection, so they must stay sorted. Failure is an empty optional that carries
 * no reason.
 */
#include "support/url/idna.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <vector>

namespace fenmar::url::idna {
namespace {

// Both ends are inclusive. The type has to stand before the include below, whose tables are arrays
// of it, and the look-ups need those arrays sorted by first and free of overlaps.
struct PropertyRange {
  uint32_t first, last, value;
};

#include "unicode_tables.inc"

// ---- table look-ups ------------------------------------------------------------------------

template <size_t N>
uint32_t range_value(const PropertyRange (&table)[N], char32_t cp) {
  // Finds the first range that starts after cp, so the one before it is the only one that can hold
  // cp. A code point in no range gets 0, the value that the generator leaves out: bidi class L,
  // joining type U, combining class 0 or not a mark.
  auto it = std::upper_bound(std::begin(table), std::end(table), static_cast<uint32_t>(cp),
                             [](uint32_t c, const PropertyRange& r) { return c < r.first; });
  if (it == std::begin(table)) return 0;
  --it;
  return cp <= it->last ? it->value : 0;
}

// The numbers are the status codes that the generator packs into the low two bits of kIdnaData.
enum class Status { kValid = 0, kMapped = 1, kDisallowed = 2 };

struct Mapping {
  Status status;
  // A view into the static pool, used only with kMapped; when it is empty the character is
  // dropped.
  std::u32string_view to;
};

Mapping idna_mapping(char32_t cp) {
  auto it = std::upper_bound(std::begin(kIdnaStart), std::end(kIdnaStart),
                             static_cast<uint32_t>(cp));
  // The generator insists that the table starts at code point 0, so there is an entry before `it`.
  // As an example of the packing, 649 holds status 649 & 3 = 1, length (649 >> 2) & 31 = 2 and
  // pool offset 649 >> 7 = 5.
  uint32_t data = kIdnaData[(it - std::begin(kIdnaStart)) - 1];
  return {static_cast<Status>(data & 3),
          std::u32string_view(kIdnaMappingPool + (data >> 7), (data >> 2) & 31)};
}

// No character below U+0300 has a non-zero class, so common text skips the search.
uint32_t combining_class(char32_t cp) {
  return cp < 0x300 ? 0 : range_value(kCombiningClass, cp);
}
bool is_mark(char32_t cp) { return cp >= 0x300 && range_value(kMarks, cp) != 0; }

// The order must match kBidiNames in the generator; kOtherBidi is 11, the index just past that
// list.
enum Bidi : uint32_t { L, R, AL, AN, EN, ES, CS, ET, ON, BN, NSM, kOtherBidi };
uint32_t bidi_class(char32_t cp) { return range_value(kBidiClass, cp); }

// The order must match the generator's "UCDLRT" string.
enum Joining : uint32_t { kU, kC, kD, kL, kR, kT };
uint32_t joining_type(char32_t cp) { return range_value(kJoiningType, cp); }

// The combining class of viramas, after which joiners_allowed accepts either joiner.
constexpr uint32_t kVirama = 9;

// ---- UTF-8 -----------------------------------------------------------------------------------

std::u32string decode_utf8(std::string_view s) {  // `s` is well-formed
  // The lead byte alone decides how many bytes are read, without a bounds check, which is why the
  // input has to be well-formed.
  std::u32string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char c = b(i);
    if (c < 0x80) {
      out.push_back(c);
      i += 1;
    } else if (c < 0xE0) {
      out.push_back(static_cast<char32_t>((c & 0x1F) << 6 | (b(i + 1) & 0x3F)));
      i += 2;
    } else if (c < 0xF0) {
      out.push_back(static_cast<char32_t>((c & 0x0F) << 12 | (b(i + 1) & 0x3F) << 6 |
                                          (b(i + 2) & 0x3F)));
      i += 3;
    } else {
      out.push_back(static_cast<char32_t>((c & 0x07) << 18 | (b(i + 1) & 0x3F) << 12 |
                                          (b(i + 2) & 0x3F) << 6 | (b(i + 3) & 0x3F)));
      i += 4;
    }
  }
  return out;
}

// ---- NFC ------------------------------------------------------------------------------------

constexpr char32_t kSBase = 0xAC00, kLBase = 0x1100, kVBase = 0x1161, kTBase = 0x11A7;
// kSCount is 19 * 21 * 28. kTCount includes the case of no trailing consonant, so kTBase lies one
// below the first real one.
constexpr char32_t kLCount = 19, kVCount = 21, kTCount = 28, kSCount = 11172;

// Appends the full canonical decomposition. Hangul is computed: U+AC01 has s = 1 and gives U+1100,
// U+1161 and U+11A8. Table entries are already expanded to the last level, so no recursion is
// needed.
void decompose(char32_t cp, std::u32string& out) {
  if (cp >= kSBase && cp < kSBase + kSCount) {
    char32_t s = cp - kSBase;
    out.push_back(kLBase + s / (kVCount * kTCount));
    out.push_back(kVBase + (s % (kVCount * kTCount)) / kTCount);
    if (s % kTCount) out.push_back(kTBase + s % kTCount);
    return;
  }
  auto it = std::lower_bound(std::begin(kDecompositionKeys), std::end(kDecompositionKeys),
                             static_cast<uint32_t>(cp));
  if (it == std::end(kDecompositionKeys) || *it != cp) {
    out.push_back(cp);
    return;
  }
  uint32_t data = kDecompositionData[it - std::begin(kDecompositionKeys)];
  out.append(kDecompositionPool + (data >> 4), data & 15);
}

// Returns 0 when the pair has no composite. Hangul composes in two steps, L + V and then LV + T;
// the remainder test keeps a syllable that already has a trailing consonant from taking another.
char32_t compose(char32_t a, char32_t b) {
  if (a >= kLBase && a < kLBase + kLCount && b >= kVBase && b < kVBase + kVCount)
    return kSBase + ((a - kLBase) * kVCount + (b - kVBase)) * kTCount;
  if (a >= kSBase && a < kSBase + kSCount && (a - kSBase) % kTCount == 0 && b > kTBase &&
      b < kTBase + kTCount)
    return a + (b - kTBase);
  // Code points fit in 21 bits, so each pair has its own key. The layout must match the one the
  // generator sorts by.
  uint64_t key = uint64_t{a} << 21 | b;
  auto it = std::lower_bound(std::begin(kCompositionKeys), std::end(kCompositionKeys), key);
  if (it == std::end(kCompositionKeys) || *it != key) return 0;
  return kCompositionValues[it - std::begin(kCompositionKeys)];
}

// ---- label checks ---------------------------------------------------------------------------

bool all_ascii(std::u32string_view s) {
  return std::all_of(s.begin(), s.end(), [](char32_t c) { return c < 0x80; });
}

// Testing lower case is enough, because to_ascii maps capitals to small letters before it splits
// the text.
bool starts_with_xn(std::u32string_view s) {
  return s.size() >= 4 && s[0] == 'x' && s[1] == 'n' && s[2] == '-' && s[3] == '-';
}

// The joiner rules of RFC 5892 (appendix A.1 and A.2).
bool joiners_allowed(std::u32string_view label) {
  for (size_t i = 0; i < label.size(); ++i) {
    if (label[i] != 0x200C && label[i] != 0x200D) continue;
    if (i > 0 && combining_class(label[i - 1]) == kVirama) continue;
    // Without a virama before it a zero width joiner is refused; only the non-joiner goes on to
    // the joining-type context.
    if (label[i] == 0x200D) return false;
    // Zero width non-joiner: (L|D) T* ZWNJ T* (R|D).
    size_t before = i;
    while (before > 0 && joining_type(label[before - 1]) == kT) --before;
    if (before == 0) return false;
    uint32_t left = joining_type(label[before - 1]);
    if (left != kL && left != kD) return false;
    size_t after = i + 1;
    while (after < label.size() && joining_type(label[after]) == kT) ++after;
    if (after == label.size()) return false;
    uint32_t right = joining_type(label[after]);
    if (right != kR && right != kD) return false;
  }
  return true;
}

// The six rules of RFC 5893, section 2, for one label of a bidi domain name.
bool bidi_label_allowed(std::u32string_view label) {
  if (label.empty()) return true;
  uint32_t first = bidi_class(label[0]);
  // The first character sets the direction for the whole label: R or AL makes it right-to-left, L
  // left-to-right.
  if (first != L && first != R && first != AL) return false;
  size_t end = label.size();
  while (end > 0 && bidi_class(label[end - 1]) == NSM) --end;
  if (end == 0) return false;
  uint32_t last = bidi_class(label[end - 1]);
  bool rtl = first != L;
  bool has_en = false, has_an = false;
  for (char32_t c : label) {
    uint32_t b = bidi_class(c);
    has_en = has_en || b == EN;
    has_an = has_an || b == AN;
    if (rtl && (b == L || b == kOtherBidi)) return false;
    if (!rtl && (b == R || b == AL || b == AN || b == kOtherBidi)) return false;
  }
  // A right-to-left label may end in a letter or a digit but may not mix European and Arabic
  // digits. A left-to-right label with an Arabic digit has already failed in the loop.
  if (rtl) return (last == R || last == AL || last == EN || last == AN) && !(has_en && has_an);
  return last == L || last == EN;
}

bool is_rtl_character(char32_t c) {
  uint32_t b = bidi_class(c);
  return b == R || b == AL || b == AN;
}

// The validity criteria of UTS 46 for a label, with the URL Standard's options.
bool label_valid(std::u32string_view label, bool check_nfc) {
  if (label.empty()) return true;
  // Labels that did not come from Punycode are pieces of text that to_ascii has already
  // normalised, so only decoded ones need this check.
  if (check_nfc && to_nfc(label) != label) return false;
  if (starts_with_xn(label)) return false;
  if (is_mark(label[0])) return false;
  // A decoded label has not been through the mapping. It could hold a dot, which would add a
  // label, or a capital letter; a character that the mapping would change or refuse makes the
  // label invalid.
  for (char32_t c : label)
    if (c == '.' || idna_mapping(c).status != Status::kValid) return false;
  return joiners_allowed(label);
}

// ---- Punycode -------------------------------------------------------------------------------

constexpr uint32_t kBase = 36, kTMin = 1, kTMax = 26, kSkew = 38, kDamp = 700;
constexpr uint32_t kInitialBias = 72, kInitialN = 128;
constexpr uint32_t kMaxInt = UINT32_MAX;

// Derives the next bias from the number just coded. `points` counts the new character too, so it
// is not 0. The loop leaves delta at 455 or less, which keeps the final product small. With delta
// 745, 6 points and first_time set, delta becomes 1 and the bias 36 * 1 / 39 = 0.
uint32_t adapt(uint32_t delta, uint32_t points, bool first_time) {
  delta = first_time ? delta / kDamp : delta / 2;
  delta += delta / points;
  uint32_t k = 0;
  while (delta > ((kBase - kTMin) * kTMax) / 2) {
    delta /= kBase - kTMin;
    k += kBase;
  }
  return k + (kBase - kTMin + 1) * delta / (delta + kSkew);
}

// With the initial bias of 72 the thresholds are 1 at k = 36 and 72, and 26 from k = 108 on.
uint32_t threshold(uint32_t k, uint32_t bias) {
  return k <= bias ? kTMin : k >= bias + kTMax ? kTMax : k - bias;
}

char encode_digit(uint32_t d) { return static_cast<char>(d < 26 ? 'a' + d : '0' + (d - 26)); }

// Valid digits are 0 to 35, so kBase signals a character that is not a digit.
uint32_t decode_digit(char c) {
  if (c >= '0' && c <= '9') return static_cast<uint32_t>(c - '0' + 26);
  if (c >= 'a' && c <= 'z') return static_cast<uint32_t>(c - 'a');
  if (c >= 'A' && c <= 'Z') return static_cast<uint32_t>(c - 'A');
  return kBase;
}

}  // namespace

std::string_view unicode_version() { return kUnicodeVersion; }

std::u32string to_nfc(std::u32string_view input) {
  // Text made up only of characters below U+0300 is already in NFC.
  if (std::all_of(input.begin(), input.end(), [](char32_t c) { return c < 0x300; }))
    return std::u32string(input);
  std::u32string d;
  d.reserve(input.size());
  for (char32_t c : input) decompose(c, d);
  // Canonical order: a stable sort of each run of non-starters by combining class (a sort,
  // not insertion, so that a long run of marks costs n log n).
  // Each key is class << 32 | position, so that equal classes keep their order.
  std::vector<uint64_t> run;
  for (size_t i = 0; i < d.size();) {
    if (combining_class(d[i]) == 0) {
      ++i;
      continue;
    }
    size_t end = i;
    run.clear();
    for (uint32_t cc; end < d.size() && (cc = combining_class(d[end])) != 0; ++end)
      run.push_back(uint64_t{cc} << 32 | end);
    std::sort(run.begin(), run.end());
    std::u32string sorted;
    for (uint64_t key : run) sorted.push_back(d[key & 0xFFFFFFFF]);
    // Sorting keeps the length of the run, so the indices after it stay valid and the scan can go
    // on at `end`.
    d.replace(i, sorted.size(), sorted);
    i = end;
  }
  std::u32string out;
  out.reserve(d.size());
  size_t starter = std::u32string::npos;
  int last_class = -1;  // class of the last character kept after the starter; -1: none
  for (char32_t c : d) {
    uint32_t cc = combining_class(c);
    // A character can join the starter if nothing was kept between them, or if the last one kept
    // has a lower class; otherwise it is blocked. For a, U+0323 (class 220) and U+0302 (class
    // 230), the first pair gives U+1EA1 and the next step U+1EAD.
    if (starter != std::u32string::npos &&
        !(last_class != -1 && (last_class == 0 || static_cast<uint32_t>(last_class) >= cc))) {
      if (char32_t composite = compose(out[starter], c)) {
        // The character is absorbed, so last_class stays as it was and the next one is tried
        // against the new composite.
        out[starter] = composite;
        continue;
      }
    }
    if (cc == 0) {
      starter = out.size();
      last_class = -1;
    } else {
      last_class = static_cast<int>(cc);
    }
    out.push_back(c);
  }
  return out;
}

// Copies the ASCII characters, then adds the others in code point order, each as a distance from
// the previous one. For "bücher" the ASCII part is "bcher", delta is (252 - 128) * 6 + 1 = 745,
// and its digits 10, 21 and 0 give "bcher-kva".
std::optional<std::string> punycode_encode(std::u32string_view input) {
  std::string out;
  for (char32_t c : input)
    if (c < 0x80) out.push_back(static_cast<char>(c));
  uint32_t basic = static_cast<uint32_t>(out.size());
  uint32_t handled = basic;
  if (basic > 0) out.push_back('-');
  uint32_t n = kInitialN, delta = 0, bias = kInitialBias;
  while (handled < input.size()) {
    uint32_t m = kMaxInt;
    for (char32_t c : input)
      if (c >= n && c < m) m = c;
    // Tests by division that the next line cannot overflow delta.
    if (m - n > (kMaxInt - delta) / (handled + 1)) return std::nullopt;
    delta += (m - n) * (handled + 1);
    n = m;
    for (char32_t c : input) {
      // Each smaller character is one more position to step over; a wrap to 0 means overflow.
      if (c < n && ++delta == 0) return std::nullopt;
      if (c != n) continue;
      uint32_t q = delta;
      for (uint32_t k = kBase;; k += kBase) {
        uint32_t t = threshold(k, bias);
        if (q < t) break;
        out.push_back(encode_digit(t + (q - t) % (kBase - t)));
        q = (q - t) / (kBase - t);
      }
      out.push_back(encode_digit(q));
      bias = adapt(delta, handled + 1, handled == basic);
      delta = 0;
      ++handled;
    }
    ++delta;
    ++n;
  }
  return out;
}

std::optional<std::u32string> punycode_decode(std::string_view input) {
  std::u32string out;
  // The basic code points before the last delimiter; a delimiter with none before it is not
  // one, and then fails as a digit.
  size_t delimiter = input.rfind('-');
  size_t in = 0;
  if (delimiter != std::string_view::npos && delimiter > 0) {
    for (size_t j = 0; j < delimiter; ++j) {
      if (static_cast<unsigned char>(input[j]) >= 0x80) return std::nullopt;
      out.push_back(static_cast<unsigned char>(input[j]));
    }
    in = delimiter + 1;
  }
  uint32_t n = kInitialN, i = 0, bias = kInitialBias;
  while (in < input.size()) {
    uint32_t old_i = i, w = 1;
    for (uint32_t k = kBase;; k += kBase) {
      if (in >= input.size()) return std::nullopt;
      uint32_t digit = decode_digit(input[in++]);
      if (digit >= kBase) return std::nullopt;
      // Both divisions in this loop test for overflow before the multiplication that could cause
      // it.
      if (digit > (kMaxInt - i) / w) return std::nullopt;
      i += digit * w;
      uint32_t t = threshold(k, bias);
      if (digit < t) break;
      if (w > kMaxInt / (kBase - t)) return std::nullopt;
      w *= kBase - t;
    }
    // i combines a code point step and a position. For "bcher-kva" i is 745 and length 6, so n
    // grows by 124 to 252 and the position is 745 % 6 = 1, which puts "ü" after the "b".
    uint32_t length = static_cast<uint32_t>(out.size()) + 1;
    bias = adapt(i - old_i, length, old_i == 0);
    if (i / length > kMaxInt - n) return std::nullopt;
    n += i / length;
    i %= length;
    if (n > 0x10FFFF) return std::nullopt;
    out.insert(out.begin() + i, static_cast<char32_t>(n));
    // The next distance is counted from the place after the inserted character.
    ++i;
  }
  return out;
}

std::optional<std::string> to_ascii(std::string_view domain) {
  // Map, refusing disallowed code points, then normalise.
  std::u32string mapped;
  mapped.reserve(domain.size());
  for (char32_t c : decode_utf8(domain)) {
    if (c >= 'a' && c <= 'z') {
      mapped.push_back(c);
      continue;
    }
    Mapping m = idna_mapping(c);
    if (m.status == Status::kDisallowed) return std::nullopt;
    if (m.status == Status::kValid) mapped.push_back(c);
    else mapped.append(m.to);
  }
  // Normalising follows the mapping, which can place characters side by side that compose.
  // Splitting comes later still, so that full stops mapped to '.', such as U+3002, separate labels
  // too.
  std::u32string text = to_nfc(mapped);

  // Split into labels; decode and check each.
  std::vector<std::u32string> labels;
  size_t start = 0;
  while (true) {
    size_t dot = text.find(U'.', start);
    labels.emplace_back(text.substr(start, dot == std::u32string::npos ? dot : dot - start));
    if (dot == std::u32string::npos) break;
    start = dot + 1;
  }
  bool bidi_domain = false;
  for (std::u32string& label : labels) {
    bool decoded = false;
    if (starts_with_xn(label)) {
      if (!all_ascii(label)) return std::nullopt;
      std::string encoded(label.begin() + 4, label.end());
      auto unicode = punycode_decode(encoded);
      // A label that decodes to nothing or to plain ASCII had no need of Punycode, so "xn--abc-",
      // which decodes to "abc", is refused.
      if (!unicode || unicode->empty() || all_ascii(*unicode)) return std::nullopt;
      label = std::move(*unicode);
      decoded = true;
    }
    if (!all_ascii(label) && !label_valid(label, decoded)) return std::nullopt;
    bidi_domain = bidi_domain || std::any_of(label.begin(), label.end(), is_rtl_character);
  }
  // One right-to-left character puts every label under the bidi rules, including those before it,
  // so this has to wait until the loop above has finished.
  if (bidi_domain)
    for (const std::u32string& label : labels)
      if (!bidi_label_allowed(label)) return std::nullopt;

  std::string out;
  out.reserve(domain.size() + 8);
  for (size_t k = 0; k < labels.size(); ++k) {
    if (k) out.push_back('.');
    const std::u32string& label = labels[k];
    if (all_ascii(label)) {
      for (char32_t c : label) out.push_back(static_cast<char>(c));
      continue;
    }
    // Labels that arrived as Punycode are encoded afresh from their decoded form, so both
    // spellings of a name give the same output.
    auto encoded = punycode_encode(label);
    if (!encoded) return std::nullopt;
    out += "xn--";
    out += *encoded;
  }
  return out;
}

}  // namespace fenmar::url::idna
