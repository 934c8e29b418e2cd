// Behaviour that the reference corpus cannot show: our error texts, the accessors' null/empty
// distinctions, origins, invalid UTF-8 input and the size limit.
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/mman.h>
#endif

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "support/url/url.h"

namespace fenmar::url {
namespace {

Url must_parse(std::string_view text, const Url* base = nullptr) {
  auto url = parse(text, base);
  EXPECT_TRUE(url.has_value()) << text << ": " << (url ? "" : url.error().message);
  return url ? std::move(*url) : *parse("invalid:");
}

struct ErrorCase {
  std::string input;
  std::string base;  // empty: none
  std::string_view error;
};

TEST(UrlErrors, EachFailureHasItsText) {
  const std::vector<ErrorCase> cases = {
      {"http://", "", kEmptyHost},
      {"https://user:pw@/x", "", kEmptyHost},
      {"http://:80/", "", kEmptyHost},
      {"fenmar://:80/", "", kEmptyHost},
      {"fenmar://u@/", "", kEmptyHost},
      {"file://u@h/", "", kInvalidDomainCharacter},  // a file host cannot carry userinfo
      {"http://xn--a.example/", "", kInvalidDomainName},
      {"http://xn--/", "", kInvalidDomainName},
      {"http://%ef%bf%bd/", "", kInvalidDomainName},
      {"http://\xE2\x80\x8D.example/", "", kInvalidDomainName},  // lone zero-width joiner
      {"http://a:65536/", "", kInvalidPort},
      {"http://a:99999999999999999999/", "", kInvalidPort},
      {"http://a:1a/", "", kInvalidPort},
      {"fenmar://a:-1/", "", kInvalidPort},
      {"http://1.2.3.256/", "", kInvalidIpv4},
      {"http://1.2.3.4.5/", "", kInvalidIpv4},
      {"http://0x100000000/", "", kInvalidIpv4},
      {"http://1.2.3.09/", "", kInvalidIpv4},
      {"http://256.1/", "", kInvalidIpv4},
      {"http://[::1/", "", kInvalidIpv6},
      {"http://[1::2::3]/", "", kInvalidIpv6},
      {"http://[::1.2.3.04]/", "", kInvalidIpv6},
      {"fenmar://[::g]/", "", kInvalidIpv6},
      {"http://a<b/", "", kInvalidDomainCharacter},
      {"http://a%00b/", "", kInvalidDomainCharacter},
      {"http://%zz/", "", kInvalidDomainCharacter},
      {"http://\xEF\xBC\x9C" "a/", "", kInvalidDomainCharacter},  // full-width '<' maps to '<'
      {"fenmar://a b/", "", kInvalidDomainCharacter},
      {"fenmar://a^b/", "", kInvalidDomainCharacter},
      {"", "", kRelativeWithoutBase},
      {"chat/42", "", kRelativeWithoutBase},
      {"//open/chat", "", kRelativeWithoutBase},
      {"1fenmar://x", "", kRelativeWithoutBase},
      {"chat/42", "fenmar:opaque", kRelativeWithOpaqueBase},
      {"?q", "mailto:a@b", kRelativeWithOpaqueBase},
  };
  for (const auto& c : cases) {
    std::optional<Url> base;
    if (!c.base.empty()) base = must_parse(c.base);
    auto url = parse(c.input, base ? &*base : nullptr);
    ASSERT_FALSE(url.has_value()) << c.input << " parsed as " << url->href();
    EXPECT_EQ(url.error().message, c.error) << c.input;
  }
}

TEST(UrlErrors, InputsOver4GiBAreRefusedBeforeAnyByteIsRead) {
  const size_t size = (size_t{1} << 32) + 1;
#ifdef _WIN32
  // Reserved address space only: reading any byte of it faults.
  void* memory = VirtualAlloc(nullptr, size, MEM_RESERVE, PAGE_NOACCESS);
  ASSERT_NE(memory, nullptr);
  auto url = parse(std::string_view(static_cast<const char*>(memory), size));
  VirtualFree(memory, 0, MEM_RELEASE);
#else
  // An untouched anonymous mapping: nothing is committed unless the parser reads it.
  void* memory = mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(memory, MAP_FAILED);
  auto url = parse(std::string_view(static_cast<const char*>(memory), size));
  munmap(memory, size);
#endif
  ASSERT_FALSE(url.has_value());
  EXPECT_EQ(url.error().message, kTooLong);
}

TEST(Url, FragmentResolvesAgainstAnOpaqueBase) {
  Url base = must_parse("fenmar:opaque?q#old");
  Url url = must_parse("#new", &base);
  EXPECT_EQ(url.href(), "fenmar:opaque?q#new");
  EXPECT_TRUE(url.has_opaque_path());
}

TEST(Url, ComponentsKeepNullApartFromEmpty) {
  Url plain = must_parse("https://a.example/");
  EXPECT_FALSE(plain.query().has_value());
  EXPECT_FALSE(plain.fragment().has_value());
  EXPECT_EQ(plain.search(), "");

  Url marks = must_parse("https://a.example/?#");
  EXPECT_EQ(marks.query(), std::optional<std::string>(""));
  EXPECT_EQ(marks.fragment(), std::optional<std::string>(""));
  EXPECT_EQ(marks.search(), "");
  EXPECT_EQ(marks.hash(), "");
  EXPECT_EQ(marks.href(), "https://a.example/?#");

  Url opaque = must_parse("mailto:someone@example.com");
  EXPECT_FALSE(opaque.host().has_value());
  EXPECT_TRUE(opaque.has_opaque_path());
  EXPECT_FALSE(opaque.is_special());
  EXPECT_EQ(opaque.pathname(), "someone@example.com");
  EXPECT_EQ(opaque.host_with_port(), "");

  Url file = must_parse("file:///etc/hosts");
  EXPECT_EQ(file.host(), std::optional<std::string>(""));
  EXPECT_TRUE(file.is_special());

  Url bare = must_parse("fenmar://anything");
  EXPECT_EQ(bare.pathname(), "");
  EXPECT_EQ(bare.host(), std::optional<std::string>("anything"));
}

TEST(Url, PortIsNullWhenDefault) {
  EXPECT_EQ(must_parse("https://a:443/").port(), std::nullopt);
  EXPECT_EQ(must_parse("https://a:0443/").port(), std::nullopt);
  EXPECT_EQ(must_parse("http://a:443/").port(), std::optional<uint16_t>(443));
  EXPECT_EQ(must_parse("fenmar://a:443/").port(), std::optional<uint16_t>(443));
  EXPECT_EQ(must_parse("https://a:8443/").host_with_port(), "a:8443");
  EXPECT_EQ(must_parse("http://[::1]:8080/").host_with_port(), "[::1]:8080");
}

TEST(Url, CredentialsAreKeptEncoded) {
  Url url = must_parse("https://us er:p@ss:w@a.example/");
  EXPECT_EQ(url.username(), "us%20er");
  EXPECT_EQ(url.password(), "p%40ss%3Aw");
  EXPECT_EQ(url.href(), "https://us%20er:p%40ss%3Aw@a.example/");
}

// The deep-link router takes a link's path and query as the parser leaves them.
TEST(Url, DeepLinkShapes) {
  struct Case {
    std::string input, host, path;
    std::optional<std::string> query;
  };
  const std::vector<Case> cases = {
      {"fenmar://open/chat/42?tab=files#top", "open", "/chat/42", "tab=files"},
      {"fenmar:///settings", "", "/settings", std::nullopt},
      {"fenmar://anything", "anything", "", std::nullopt},
      {"fenmar://x/a/../b?", "x", "/b", ""},
      {"FENMAR://x/y", "x", "/y", std::nullopt},
      {"fenmar://x/a b/\xC3\xA9", "x", "/a%20b/%C3%A9", std::nullopt},
      {"fenmar://x/%2e%2E/y/%2e", "x", "/y/", std::nullopt},
  };
  for (const auto& c : cases) {
    Url url = must_parse(c.input);
    EXPECT_EQ(url.scheme(), "fenmar") << c.input;
    EXPECT_EQ(url.host(), std::optional<std::string>(c.host)) << c.input;
    EXPECT_EQ(url.pathname(), c.path) << c.input;
    EXPECT_EQ(url.query(), c.query) << c.input;
  }
  Url opaque = must_parse("fenmar:chat/42");
  EXPECT_TRUE(opaque.has_opaque_path());
  EXPECT_EQ(opaque.pathname(), "chat/42");
}

TEST(Url, EmptyFirstSegmentWithoutHostIsProtectedInHref) {
  Url url = must_parse("fenmar:/.//p");
  EXPECT_EQ(url.pathname(), "//p");
  EXPECT_EQ(url.href(), "fenmar:/.//p");
  EXPECT_EQ(must_parse(url.href()).pathname(), "//p");
}

TEST(Url, IllFormedUtf8ReadsAsReplacementCharacters) {
  EXPECT_EQ(must_parse("https://a/\xFF?\xC3#\xE2\x82").href(),
            "https://a/%EF%BF%BD?%EF%BF%BD#%EF%BF%BD");
  EXPECT_EQ(must_parse("fenmar:\xF0\x9F\x98").pathname(), "%EF%BF%BD");
  // An overlong form and an encoded surrogate are each replaced byte group by byte group.
  EXPECT_EQ(must_parse("https://a/\xC0\xAF").pathname(), "/%EF%BF%BD%EF%BF%BD");
  EXPECT_EQ(must_parse("https://a/\xED\xA0\x80").pathname(),
            "/%EF%BF%BD%EF%BF%BD%EF%BF%BD");
  auto host = parse("https://\xFF/");
  ASSERT_FALSE(host.has_value());
  EXPECT_EQ(host.error().message, kInvalidDomainName);
}

// Where the URL Standard has moved on: "^" in paths, an opaque path's spaces before a query or
// fragment, and international host names, each across scheme kinds and components.
struct ComponentCase {
  std::string input;
  std::string href;
  std::string hostname;
  std::string pathname;
  std::string search;
  std::string hash;
};

TEST(Url, CaretSpacesAndHostNamesByTheCurrentStandard) {
  const std::vector<ComponentCase> cases = {
      // "^" is encoded in paths, special or not, and left alone in queries, fragments and
      // opaque paths.
      {"https://h/a^b?c^d#e^f", "https://h/a%5Eb?c^d#e^f", "h", "/a%5Eb", "?c^d", "#e^f"},
      {"fenmar://h/a^b?c^d#e^f", "fenmar://h/a%5Eb?c^d#e^f", "h", "/a%5Eb", "?c^d", "#e^f"},
      {"fenmar:/^/x", "fenmar:/%5E/x", "", "/%5E/x", "", ""},
      {"file:///C:/^", "file:///C:/%5E", "", "/C:/%5E", "", ""},
      {"fenmar:a^b", "fenmar:a^b", "", "a^b", "", ""},
      {"https://h/%5E", "https://h/%5E", "h", "/%5E", "", ""},
      // An opaque path's last space before "?" or "#" is encoded; other spaces stay.
      {"fenmar:opaque  ?hi", "fenmar:opaque %20?hi", "", "opaque %20", "?hi", ""},
      {"fenmar:opaque  #hi", "fenmar:opaque %20#hi", "", "opaque %20", "", "#hi"},
      {"fenmar:opaque  x?hi", "fenmar:opaque  x?hi", "", "opaque  x", "?hi", ""},
      {"fenmar:opaque \t\t  \t#hi", "fenmar:opaque  %20#hi", "", "opaque  %20", "", "#hi"},
      {"fenmar:a b?c d#e f", "fenmar:a b?c%20d#e%20f", "", "a b", "?c%20d", "#e%20f"},
      {"fenmar:opaque  ", "fenmar:opaque", "", "opaque", "", ""},
      {"fenmar: ?q", "fenmar:%20?q", "", "%20", "?q", ""},
      // Paths that are not opaque encode every space.
      {"fenmar://h/a ?b", "fenmar://h/a%20?b", "h", "/a%20", "?b", ""},
      {"https://h/a #b", "https://h/a%20#b", "h", "/a%20", "", "#b"},
      // Special schemes convert host names by UTS 46; other schemes keep an opaque host.
      {"https://\xE2\x98\x83.net/", "https://xn--n3h.net/", "xn--n3h.net", "/", "", ""},
      {"ftp://%e2%98%83/", "ftp://xn--n3h/", "xn--n3h", "/", "", ""},
      {"wss://\xF0\x9F\x92\xA9.la/", "wss://xn--ls8h.la/", "xn--ls8h.la", "/", "", ""},
      {"https://xn--n3h.NET/", "https://xn--n3h.net/", "xn--n3h.net", "/", "", ""},
      {"fenmar://\xE2\x98\x83.net/", "fenmar://%E2%98%83.net/", "%E2%98%83.net", "/", "", ""},
      {"fenmar://xn--a/", "fenmar://xn--a/", "xn--a", "/", "", ""},
      {"https://h/\xE2\x98\x83?\xE2\x98\x83#\xE2\x98\x83",
       "https://h/%E2%98%83?%E2%98%83#%E2%98%83", "h", "/%E2%98%83", "?%E2%98%83", "#%E2%98%83"},
  };
  for (const auto& c : cases) {
    Url u = must_parse(c.input);
    EXPECT_EQ(u.href(), c.href) << c.input;
    EXPECT_EQ(u.host().value_or(""), c.hostname) << c.input;
    EXPECT_EQ(u.pathname(), c.pathname) << c.input;
    EXPECT_EQ(u.search(), c.search) << c.input;
    EXPECT_EQ(u.hash(), c.hash) << c.input;
    // The serialisation parses back to itself: no space is lost at the end of the path.
    EXPECT_EQ(must_parse(u.href()).href(), u.href()) << c.input;
  }
}

TEST(Url, CaretResolvesIntoTheBasePath) {
  Url base = must_parse("fenmar://h/dir/page");
  EXPECT_EQ(must_parse("^", &base).href(), "fenmar://h/dir/%5E");
  Url special = must_parse("https://h/dir/page");
  EXPECT_EQ(must_parse("a^b?^#^", &special).href(), "https://h/dir/a%5Eb?^#^");
}

TEST(UrlOrigin, SerialisesTupleOrNull) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"https://a.example:8443/x?y#z", "https://a.example:8443"},
      {"HTTPS://A.EXAMPLE:443/", "https://a.example"},
      {"ws://[::1]:81/", "ws://[::1]:81"},
      {"ftp://u:p@h/", "ftp://h"},
      {"blob:https://a.example/uuid", "https://a.example"},
      {"blob:ftp://a.example/uuid", "null"},
      {"blob:not a url", "null"},
      {"file:///C:/x", "null"},
      {"fenmar://open/chat", "null"},
      {"mailto:a@b", "null"},
  };
  for (const auto& [input, origin] : cases) EXPECT_EQ(must_parse(input).origin(), origin) << input;
}

TEST(UrlOrigin, SameOriginComparesTheTuple) {
  Url app = must_parse("https://app.example/");
  EXPECT_TRUE(app.same_origin(must_parse("https://APP.example:443/chat?x#y")));
  EXPECT_TRUE(app.same_origin(must_parse("https://u:p@app.example/")));
  EXPECT_TRUE(app.same_origin(must_parse("blob:https://app.example/1")));
  EXPECT_FALSE(app.same_origin(must_parse("http://app.example/")));
  EXPECT_FALSE(app.same_origin(must_parse("https://app.example:8443/")));
  EXPECT_FALSE(app.same_origin(must_parse("https://app.example.evil/")));
  EXPECT_FALSE(app.same_origin(must_parse("https://xn--pp-9ia.example/")));

  Url link = must_parse("fenmar://open/chat");
  EXPECT_FALSE(link.same_origin(link));  // opaque origins are never equal
  EXPECT_TRUE(link.has_opaque_origin());
  Url file = must_parse("file:///x");
  EXPECT_FALSE(file.same_origin(must_parse("file:///x")));
}

TEST(Url, ResultDoesNotDependOnTheBaseAfterwards) {
  std::optional<Url> base = must_parse("https://u:p@a.example:8443/dir/page?q#f");
  Url url = must_parse("../other?x", &*base);
  base.reset();
  EXPECT_EQ(url.href(), "https://u:p@a.example:8443/other?x");
}

}  // namespace
}  // namespace fenmar::url
