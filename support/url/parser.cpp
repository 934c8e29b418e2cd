// The basic URL parser as a single pass over the input. There are no setters, so the state
// machine has no state-override branches. Components are written straight into the Url being
// built: the authority and host "buffers" are slices of the input, and path segments are encoded
// in place at the end of the serialised path, then examined for dot segments.
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "support/url/encode_set.h"
#include "support/url/host.h"
#include "support/url/url.h"

namespace fenmar::url {

using detail::append_encoded;

namespace {

// Lies outside the 0 to 255 that at() returns for a byte, so a NUL or 0xFF in the input is not
// taken for the end.
constexpr int kEof = -1;

bool is_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(int c) { return c >= '0' && c <= '9'; }
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }
bool is_tab_or_newline(char c) { return c == '\t' || c == '\n' || c == '\r'; }
// The cast matters where char is signed: a UTF-8 byte such as 0xC3 would be negative there,
// compare below 0x20 and be trimmed off the input.
bool is_c0_or_space(char c) { return static_cast<unsigned char>(c) <= 0x20; }

bool equals_ci(std::string_view a, std::string_view lower) {
  if (a.size() != lower.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (ascii_lower(a[i]) != lower[i]) return false;
  return true;
}
bool is_single_dot(std::string_view s) { return s == "." || equals_ci(s, "%2e"); }
bool is_double_dot(std::string_view s) {
  return s == ".." || equals_ci(s, ".%2e") || equals_ci(s, "%2e.") || equals_ci(s, "%2e%2e");
}
bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}
bool is_normalized_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_alpha(s[0]) && s[1] == ':';
}
bool starts_with_windows_drive_letter(std::string_view s) {
  if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
  if (s.size() == 2) return true;
  char c = s[2];
  return c == '/' || c == '\\' || c == '?' || c == '#';
}

enum class State {
  kSchemeStart,
  kScheme,
  kNoScheme,
  kSpecialRelativeOrAuthority,
  kPathOrAuthority,
  kRelative,
  kRelativeSlash,
  kSpecialAuthoritySlashes,
  kSpecialAuthorityIgnoreSlashes,
  kAuthority,
  kHost,
  kPort,
  kFile,
  kFileSlash,
  kFileHost,
  kPathStart,
  kPath,
  kOpaquePath,
  kQuery,
  kFragment,
};

}  // namespace

// Holds one parse. The input and the base are referenced, not copied, so both must outlive run(),
// and run() moves the result out, so an object serves once.
class Parser {
 public:
  Parser(std::string_view input, const Url* base) : in_(input), base_(base) {}

  Result<Url> run();

 private:
  int at(size_t i) const { return i < in_.size() ? static_cast<unsigned char>(in_[i]) : kEof; }
  std::string_view rest_from_pointer() const {
    return p_ <= in_.size() ? in_.substr(p_) : std::string_view{};
  }
  // Sets both together because special_ decides in later states whether '\' counts as '/';
  // changing scheme_ alone would leave it stale.
  void set_scheme(std::string scheme) {
    url_.scheme_ = std::move(scheme);
    special_ = is_special_scheme(url_.scheme_);
  }
  void copy_authority_from_base() {
    url_.username_ = base_->username_;
    url_.password_ = base_->password_;
    url_.host_ = base_->host_;
    url_.port_ = base_->port_;
  }
  // Removes the last path segment, except a file URL's lone drive letter.
  void shorten_path() {
    // "/a/b" becomes "/a" and "/a" becomes empty, while "/C:" stays for file. A path that is not
    // empty must contain a '/': rfind would otherwise give npos and resize would throw.
    std::string& path = url_.path_;
    if (path.empty()) return;
    size_t last = path.rfind('/');
    if (url_.scheme_ == "file" && last == 0 &&
        is_normalized_windows_drive_letter(std::string_view(path).substr(1)))
      return;
    path.resize(last);
  }
  // Appends the input from p_ up to the next `stop` byte, encoded with `encode`, copying the
  // bytes that need no encoding in runs; leaves p_ on the last byte taken.
  void append_run(std::string& out, const detail::EncodeSet& encode,
                  const detail::EncodeSet& stop);
  // Ends the segment that starts at segment_start_ (its '/' included) when the path state
  // meets a separator `c`.
  void finish_segment(int c);

  std::string_view in_;
  // May be null. kNoScheme and the kScheme branch test it before they lead to the relative states,
  // which dereference it unchecked.
  const Url* base_;
  Url url_;
  bool special_ = false;
  // A step back from 0 wraps to the largest size_t, and the ++p_ of the loop in run() brings it
  // back to 0; unsigned arithmetic defines this.
  size_t p_ = 0;
  State state_ = State::kSchemeStart;
  size_t segment_start_ = 0;
  bool path_continues_ = false;  // a segment is open at segment_start_
};

// The byte at p_ must not be in `stop`. Otherwise nothing is taken, p_ ends one lower, and the
// loop in run() comes back to the same byte without end.
void Parser::append_run(std::string& out, const detail::EncodeSet& encode,
                        const detail::EncodeSet& stop) {
  auto byte = [&](size_t i) { return static_cast<unsigned char>(in_[i]); };
  size_t i = p_;
  while (i < in_.size()) {
    // With a space in `encode` and '?' in `stop`, "a b?q" copies "a", encodes the space, copies
    // "b" and stops at index 3.
    size_t plain = i;
    while (plain < in_.size() && !stop.contains(byte(plain)) && !encode.contains(byte(plain)))
      ++plain;
    out.append(in_.data() + i, plain - i);
    i = plain;
    if (i >= in_.size() || stop.contains(byte(i))) break;
    append_encoded(out, byte(i), encode);
    ++i;
  }
  // The loop in run() adds one, so its next turn reads the stop byte itself, or the end.
  p_ = i - 1;
}

// For "/a/b/.." segment_start_ is 4: the path is cut to "/a/b", then to "/a". If a slash follows,
// the path state writes it with the next segment; where the path ends instead, it is added here,
// giving "/a/".
void Parser::finish_segment(int c) {
  std::string& path = url_.path_;
  std::string_view segment = std::string_view(path).substr(segment_start_ + 1);
  bool slash = c == '/' || (special_ && c == '\\');
  if (is_double_dot(segment)) {
    path.resize(segment_start_);
    shorten_path();
    if (!slash) path.push_back('/');
  } else if (is_single_dot(segment)) {
    path.resize(segment_start_);
    if (!slash) path.push_back('/');
  } else if (url_.scheme_ == "file" && segment_start_ == 0 && is_windows_drive_letter(segment)) {
    // Index 0 is the '/', 1 the letter, 2 the ':' or '|', so "/C|" becomes "/C:". shorten_path()
    // recognises only the ':' form.
    path[2] = ':';
  }
}

Result<Url> Parser::run() {
  std::string buffer;  // only the scheme uses a real buffer
  size_t buffer_start = 0;
  bool at_sign_seen = false, inside_brackets = false, password_token_seen = false;

  // Each turn reads one byte, or the end, in the current state. A state that leaves a byte for the
  // next one steps p_ back, so that the ++p_ reads it again.
  for (;; ++p_) {
    const int c = at(p_);
    switch (state_) {
      case State::kSchemeStart:
        if (is_alpha(c)) {
          buffer.push_back(ascii_lower(static_cast<char>(c)));
          state_ = State::kScheme;
        } else {
          state_ = State::kNoScheme;
          --p_;
        }
        break;

      case State::kScheme:
        if (is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.') {
          buffer.push_back(ascii_lower(static_cast<char>(c)));
        } else if (c == ':') {
          set_scheme(std::move(buffer));
          buffer.clear();
          // "file" is also a special scheme, so it has to be tested before the branches on
          // special_.
          if (url_.scheme_ == "file") {
            state_ = State::kFile;
          } else if (special_ && base_ && base_->scheme_ == url_.scheme_) {
            // "http:x" against an http base with the path "/a" is relative and yields the path
            // "/x"; without such a base, x would be the host.
            state_ = State::kSpecialRelativeOrAuthority;
          } else if (special_) {
            state_ = State::kSpecialAuthoritySlashes;
          } else if (at(p_ + 1) == '/') {
            state_ = State::kPathOrAuthority;
            ++p_;
          } else {
            url_.opaque_path_ = true;
            state_ = State::kOpaquePath;
          }
        } else {
          buffer.clear();
          state_ = State::kNoScheme;
          p_ = static_cast<size_t>(-1);  // start over from the first code point
        }
        break;

      case State::kNoScheme:
        if (!base_) return fail(std::string(kRelativeWithoutBase));
        // An opaque path has no segments to resolve against, so such a base accepts a fragment and
        // nothing else, not even an empty reference.
        if (base_->opaque_path_ && c != '#') return fail(std::string(kRelativeWithOpaqueBase));
        if (base_->opaque_path_) {
          set_scheme(base_->scheme_);
          url_.path_ = base_->path_;
          url_.opaque_path_ = true;
          url_.query_ = base_->query_;
          url_.fragment_.emplace();
          state_ = State::kFragment;
        } else {
          state_ = base_->scheme_ != "file" ? State::kRelative : State::kFile;
          --p_;
        }
        break;

      case State::kSpecialRelativeOrAuthority:
        if (c == '/' && at(p_ + 1) == '/') {
          state_ = State::kSpecialAuthorityIgnoreSlashes;
          ++p_;
        } else {
          state_ = State::kRelative;
          --p_;
        }
        break;

      case State::kPathOrAuthority:
        if (c == '/') {
          state_ = State::kAuthority;
          buffer_start = p_ + 1;
        } else {
          state_ = State::kPath;
          --p_;
        }
        break;

      case State::kRelative:
        // Comes before the test of c: after kNoScheme special_ is still false, and a '\' would not
        // count as a slash for an http base.
        set_scheme(base_->scheme_);
        if (c == '/' || (special_ && c == '\\')) {
          state_ = State::kRelativeSlash;
        } else {
          copy_authority_from_base();
          url_.path_ = base_->path_;
          url_.query_ = base_->query_;
          if (c == '?') {
            url_.query_.emplace();
            state_ = State::kQuery;
          } else if (c == '#') {
            url_.fragment_.emplace();
            state_ = State::kFragment;
          } else if (c != kEof) {
            // "c" against "/a/b?q" drops the query and the last segment, leaving "/a", and kPath
            // adds "/c".
            url_.query_.reset();
            shorten_path();
            state_ = State::kPath;
            --p_;
          }
        }
        break;

      case State::kRelativeSlash:
        if (special_ && (c == '/' || c == '\\')) {
          state_ = State::kSpecialAuthorityIgnoreSlashes;
        } else if (c == '/') {
          state_ = State::kAuthority;
          buffer_start = p_ + 1;
        } else {
          copy_authority_from_base();
          state_ = State::kPath;
          --p_;
        }
        break;

      case State::kSpecialAuthoritySlashes:
        state_ = State::kSpecialAuthorityIgnoreSlashes;
        if (c == '/' && at(p_ + 1) == '/') ++p_;
        else --p_;
        break;

      case State::kSpecialAuthorityIgnoreSlashes:
        if (c != '/' && c != '\\') {
          state_ = State::kAuthority;
          buffer_start = p_;
          --p_;
        }
        break;

      // Scans to the end of the authority, since only there is it known which '@' was the last,
      // then goes back to read the host.
      case State::kAuthority:
        if (c == '@') {
          // Everything before the last '@' is userinfo; an earlier '@' belongs to it, encoded.
          std::string_view userinfo = in_.substr(buffer_start, p_ - buffer_start);
          // The "%40" stands for the previous '@' and goes to the part that was open at that
          // point: "a@b@h" gives the user name "a%40b", "u:p@q@h" the password "p%40q".
          std::string& first = password_token_seen ? url_.password_ : url_.username_;
          if (at_sign_seen) first += "%40";
          at_sign_seen = true;
          for (char ch : userinfo) {
            if (ch == ':' && !password_token_seen) {
              password_token_seen = true;
              continue;
            }
            append_encoded(password_token_seen ? url_.password_ : url_.username_,
                           static_cast<unsigned char>(ch), detail::kUserinfoSet);
          }
          buffer_start = p_ + 1;
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special_ && c == '\\')) {
          // Userinfo needs a host after it, whatever the scheme: "u@" followed by the end or a '/'
          // fails.
          if (at_sign_seen && p_ == buffer_start) return fail(std::string(kEmptyHost));
          p_ = buffer_start - 1;
          state_ = State::kHost;
        }
        break;

      case State::kHost:
        // The colons of "[::1]:80" inside the brackets belong to the address; only the last one
        // starts the port.
        if (c == ':' && !inside_brackets) {
          if (p_ == buffer_start) return fail(std::string(kEmptyHost));
          auto host = detail::parse_host(in_.substr(buffer_start, p_ - buffer_start), special_);
          if (!host) return std::unexpected(host.error());
          url_.host_ = std::move(*host);
          state_ = State::kPort;
          buffer_start = p_ + 1;
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special_ && c == '\\')) {
          // Other schemes may have an empty host here, but not in the branch above, where a port
          // follows.
          if (special_ && p_ == buffer_start) return fail(std::string(kEmptyHost));
          auto host = detail::parse_host(in_.substr(buffer_start, p_ - buffer_start), special_);
          if (!host) return std::unexpected(host.error());
          url_.host_ = std::move(*host);
          state_ = State::kPathStart;
          --p_;
        } else {
          if (c == '[') inside_brackets = true;
          if (c == ']') inside_brackets = false;
        }
        break;

      case State::kPort:
        if (is_digit(c)) {
          // digits accumulate in the input slice
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special_ && c == '\\')) {
          // A ':' with no digits, as in "h:/", leaves port_ unset and is no error.
          if (p_ != buffer_start) {
            uint32_t port = 0;
            for (char d : in_.substr(buffer_start, p_ - buffer_start)) {
              port = port * 10 + static_cast<uint32_t>(d - '0');
              // Checked at each digit, so port is at most 65535 before the next step and 655359
              // after it, which fits 32 bits however many digits come.
              if (port > 65535) return fail(std::string(kInvalidPort));
            }
            auto def = default_port(url_.scheme_);
            // The default is stored as absent, so "h:80" and "h" give the same port_ under http,
            // and same_origin() can compare the fields directly.
            if (def && *def == port) url_.port_.reset();
            else url_.port_ = static_cast<uint16_t>(port);
          }
          state_ = State::kPathStart;
          --p_;
        } else {
          return fail(std::string(kInvalidPort));
        }
        break;

      case State::kFile:
        set_scheme("file");
        // A file URL has a host even when none is written; the empty string makes href() print the
        // "//".
        url_.host_.emplace();
        if (c == '/' || c == '\\') {
          state_ = State::kFileSlash;
        } else if (base_ && base_->scheme_ == "file") {
          url_.host_ = base_->host_;
          url_.path_ = base_->path_;
          url_.query_ = base_->query_;
          if (c == '?') {
            url_.query_.emplace();
            state_ = State::kQuery;
          } else if (c == '#') {
            url_.fragment_.emplace();
            state_ = State::kFragment;
          } else if (c != kEof) {
            url_.query_.reset();
            // "C|/x" names its own drive, so nothing of the base path remains; "x" replaces the
            // last segment as in kRelative.
            if (!starts_with_windows_drive_letter(rest_from_pointer())) shorten_path();
            else url_.path_.clear();
            state_ = State::kPath;
            --p_;
          }
        } else {
          state_ = State::kPath;
          --p_;
        }
        break;

      case State::kFileSlash:
        if (c == '/' || c == '\\') {
          state_ = State::kFileHost;
          buffer_start = p_ + 1;
        } else {
          if (base_ && base_->scheme_ == "file") {
            url_.host_ = base_->host_;
            std::string_view base_path = base_->path_;
            size_t second = base_path.find('/', 1);
            std::string_view first = base_path.empty() ? base_path
                                                       : base_path.substr(1, second == base_path.npos
                                                                                 ? base_path.npos
                                                                                 : second - 1);
            // "/x" stays on the base's drive, so that a base path "/C:/a" gives "/C:/x", but
            // "/D:/x" brings a drive of its own.
            if (!starts_with_windows_drive_letter(rest_from_pointer()) && !base_path.empty() &&
                is_normalized_windows_drive_letter(first)) {
              url_.path_ = "/";
              url_.path_ += first;
            }
          }
          state_ = State::kPath;
          --p_;
        }
        break;

      case State::kFileHost:
        if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
          std::string_view text = in_.substr(buffer_start, p_ - buffer_start);
          --p_;
          if (is_windows_drive_letter(text)) {
            // "file://C|/x": what looked like a host is the path's first segment, still open,
            // so that the path state ends it (and normalises the '|').
            url_.path_ = "/";
            url_.path_ += text;
            segment_start_ = 0;
            path_continues_ = true;
            state_ = State::kPath;
          } else if (text.empty()) {
            url_.host_.emplace();
            state_ = State::kPathStart;
          } else {
            auto host = detail::parse_host(text, true);
            if (!host) return std::unexpected(host.error());
            // In a file URL "localhost" and an empty host mean the same, and both are stored as
            // the empty one.
            if (*host == "localhost") host->clear();
            url_.host_ = std::move(*host);
            state_ = State::kPathStart;
          }
        }
        break;

      case State::kPathStart:
        // A special URL goes through kPath even at the end of the input, so "http:h" gets the path
        // "/"; other schemes keep an empty path there.
        if (special_) {
          state_ = State::kPath;
          if (c != '/' && c != '\\') --p_;
        } else if (c == '?') {
          url_.query_.emplace();
          state_ = State::kQuery;
        } else if (c == '#') {
          url_.fragment_.emplace();
          state_ = State::kFragment;
        } else if (c != kEof) {
          state_ = State::kPath;
          if (c != '/') --p_;
        }
        break;

      case State::kPath:
        if (!path_continues_) {
          // Opened before c is looked at, so that a separator or the end right here leaves an
          // empty segment: "/a/" keeps its trailing '/'.
          segment_start_ = url_.path_.size();
          url_.path_.push_back('/');
          path_continues_ = true;
        }
        if (c == kEof || c == '/' || (special_ && c == '\\') || c == '?' || c == '#') {
          finish_segment(c);
          path_continues_ = false;
          if (c == '?') {
            url_.query_.emplace();
            state_ = State::kQuery;
          } else if (c == '#') {
            url_.fragment_.emplace();
            state_ = State::kFragment;
          }
        } else {
          append_run(url_.path_, detail::kPathSet,
                     special_ ? detail::kSpecialPathStops : detail::kPathStops);
        }
        break;

      case State::kOpaquePath:
        // A space right before the query or fragment is encoded, so that the path never ends
        // in a space that a later serialisation without them would lose.
        if ((c == '?' || c == '#') && !url_.path_.empty() && url_.path_.back() == ' ') {
          url_.path_.back() = '%';
          url_.path_ += "20";
        }
        if (c == '?') {
          url_.query_.emplace();
          state_ = State::kQuery;
        } else if (c == '#') {
          url_.fragment_.emplace();
          state_ = State::kFragment;
        } else if (c != kEof) {
          append_run(url_.path_, detail::kC0ControlSet, detail::kOpaquePathStops);
        }
        break;

      case State::kQuery:
        if (c == '#') {
          url_.fragment_.emplace();
          state_ = State::kFragment;
        } else if (c != kEof) {
          // query_ holds a value here: each transition into this state emplaces it first, as does
          // each into kFragment for fragment_. The emplaced empty string also records a bare '?'.
          append_run(*url_.query_, special_ ? detail::kSpecialQuerySet : detail::kQuerySet,
                     detail::kQueryStops);
        }
        break;

      case State::kFragment:
        if (c != kEof) {
          append_run(*url_.fragment_, detail::kFragmentSet, detail::kFragmentStops);
        }
        break;
    }
    // The end stops the loop only if the state did not step back. After a step back p_ is below
    // the size, or wrapped to the largest size_t for an empty input or a restart, and the next
    // state must still have its turn.
    if (c == kEof && p_ != static_cast<size_t>(-1) && p_ >= in_.size()) break;
  }
  // A member is not moved implicitly on return; without std::move the URL would be copied.
  return std::move(url_);
}

Result<Url> parse(std::string_view input, const Url* base) {
  if (input.size() > std::numeric_limits<uint32_t>::max()) return fail(std::string(kTooLong));
  while (!input.empty() && is_c0_or_space(input.front())) input.remove_prefix(1);
  while (!input.empty() && is_c0_or_space(input.back())) input.remove_suffix(1);

  // Tabs and newlines vanish wherever they are, and ill-formed UTF-8 reads as U+FFFD; copy
  // the input only when one of them is there.
  bool needs_copy = false;
  for (char c : input) needs_copy = needs_copy || is_tab_or_newline(c);
  bool valid = detail::is_valid_utf8(input);
  // Declared outside the block because `input` becomes a view of it and the parser reads it until
  // run() returns.
  std::string cleaned;
  if (needs_copy || !valid) {
    for (char c : input)
      if (!is_tab_or_newline(c)) cleaned.push_back(c);
    if (!valid) cleaned = detail::repair_utf8(cleaned);
    input = cleaned;
  }
  return Parser(input, base).run();
}

}  // namespace fenmar::url
