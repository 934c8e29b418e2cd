// The serving algorithm of the local content, on tables made here so that each fallback can be
// told apart, and the helpers it stands on.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/config.h"
#include "host/local_content.h"

namespace fenmar::config {
namespace {

// The brotli stream of "Fenmar\n" at quality 11.
const std::string kFenmarBrotli("\x0f\x03\x80\x46\x65\x6e\x6d\x61\x72\x0a\x03", 11);

// Every body in this table is different, so the body a lookup returns tells which entry served it.
// "/a" exists both as a page and as a folder to show which wins, while "/b" exists only as a
// folder.
LocalContent site() {
  using E = LocalContent::Encoding;
  // The bodies are string literals or the namespace-scope kFenmarBrotli, which outlive the
  // returned object. A std::string local to this function would leave its views dangling.
  return LocalContent({
      {"/index.html", "root", E::identity},
      {"/a.html", "a page", E::identity},
      {"/a/index.html", "a folder", E::identity},
      {"/b/index.html", "b folder", E::identity},
      {"/x.js", "script", E::identity},
      {"/d/e.json", "{}", E::identity},
      {"/pic.PNG", "png", E::identity},
      {"/caf\xc3\xa9.css", "css", E::identity},
      {"/100%.html", "percent", E::identity},
      {"/packed.html", kFenmarBrotli, E::brotli},
  });
}

TEST(LocalContent, ResolvesEachFallbackInOrder) {
  struct Case {
    const char* request;
    const char* body;
    const char* type;
  };
  // The type belongs to the file that was served, not to the request: "/packed" and
  // "/nothing/here" have no extension and still give text/html. "/b//" loses one slash and becomes
  // "/b/", which matches nothing, so it ends at the root page. "/100%25.html" and "/100%.html"
  // both decode to "/100%.html" and meet at the same entry.
  const Case cases[] = {
      {"/", "root", "text/html"},
      {"", "root", "text/html"},
      {"/index.html", "root", "text/html"},
      {"/a", "a page", "text/html"},           // ".html" comes before "/index.html"
      {"/a/", "a page", "text/html"},          // one trailing slash is dropped first
      {"/a.html", "a page", "text/html"},
      {"/a/index.html", "a folder", "text/html"},
      {"/b", "b folder", "text/html"},         // then "/index.html"
      {"/b/", "b folder", "text/html"},
      {"/b//", "root", "text/html"},           // only one slash is dropped
      {"/x.js", "script", "text/javascript"},
      {"/d/e.json", "{}", "application/json"},
      {"/pic.PNG", "png", "image/png"},
      {"/%61.html", "a page", "text/html"},    // percent-decoded before the lookup
      {"/%61%2Findex.html", "a folder", "text/html"},
      {"/caf%C3%A9.css", "css", "text/css"},
      {"/100%25.html", "percent", "text/html"},
      {"/100%.html", "percent", "text/html"},  // a lone "%" stays as it is
      {"/%2F", "root", "text/html"},           // an encoded slash is no trailing slash
      {"x.js", "script", "text/javascript"},   // no leading slash to drop
      {"/packed", "Fenmar\n", "text/html"},    // stored compressed, served expanded
      {"/nothing/here", "root", "text/html"},  // last resort
      {"/..", "root", "text/html"},
  };
  const LocalContent content = site();
  for (const auto& c : cases) {
    const auto asset = content.lookup(c.request);
    ASSERT_TRUE(asset.has_value()) << c.request;
    EXPECT_EQ(asset->bytes, c.body) << c.request;
    EXPECT_EQ(asset->mime_type, c.type) << c.request;
  }
}

// The last resort is the table's own "/index.html", so without that entry a miss stays a miss, "/"
// included. The ".html" step does not depend on it: "/only" still finds "/only.html".
TEST(LocalContent, WithoutAnIndexAMissingPathIsNotFound) {
  const LocalContent content({{"/only.html", "only", LocalContent::Encoding::identity}});
  // A failed lookup turns into an asset with empty bytes, which fails the comparison instead of
  // reading an empty result.
  EXPECT_EQ(content.lookup("/only").value_or(LocalAsset{}).bytes, "only");
  EXPECT_FALSE(content.lookup("/").has_value());
  EXPECT_FALSE(content.lookup("/other").has_value());
  EXPECT_FALSE(LocalContent().lookup("/").has_value());
}

TEST(LocalContent, DamagedCompressedFileIsNotServedHalfDecoded) {
  // Six of the stream's eleven bytes. The piece needs a name and must be declared before content,
  // as a temporary would be gone before the lookup reads it.
  const std::string truncated = kFenmarBrotli.substr(0, 6);  // LocalContent keeps views
  const LocalContent content({
      {"/index.html", "root", LocalContent::Encoding::identity},
      {"/broken.html", truncated, LocalContent::Encoding::brotli},
  });
  // The entry exists but cannot be expanded, and that ends the search: the root page is not served
  // in its place. The next line shows that the root page was available to a path that is merely
  // unknown.
  EXPECT_FALSE(content.lookup("/broken.html").has_value());
  EXPECT_EQ(content.lookup("/fine").value_or(LocalAsset{}).bytes, "root");
}

TEST(LocalContent, PercentDecodeLeavesMalformedEscapes) {
  // The expected side is a std::string because the result of "%00" is one NUL byte, which a C
  // string would lose. In "%%41" the first "%" has no two hex digits after it, so it is kept and
  // decoding resumes at the second one, giving "%A".
  const std::pair<const char*, std::string> cases[] = {
      {"", ""},
      {"plain/path", "plain/path"},
      {"%41%62", "Ab"},
      {"%e2%9C%93", "\xe2\x9c\x93"},
      {"%00", std::string(1, '\0')},
      {"%", "%"},
      {"%4", "%4"},
      {"%zz", "%zz"},
      {"%%41", "%A"},
      {"%2541", "%41"},  // decoded once only
      {"a%2", "a%2"},
  };
  for (const auto& [input, expected] : cases) {
    EXPECT_EQ(percent_decode(input), expected) << input;
  }
}

// The extension is compared without regard to case and needs its dot, so "/html" has none.
// Unlisted extensions such as ".wasm" get the same general type as a path without one.
TEST(LocalContent, MediaTypeByExtension) {
  const std::pair<const char*, const char*> cases[] = {
      {"/index.html", "text/html"},   {"/A.HTML", "text/html"},
      {"/app.js", "text/javascript"}, {"/m.mjs", "text/javascript"},
      {"/s.css", "text/css"},         {"/d.json", "application/json"},
      {"/i.png", "image/png"},        {"/v.svg", "image/svg+xml"},
      {"/w.wasm", "application/octet-stream"},
      {"/html", "application/octet-stream"},
      {"/", "application/octet-stream"},
  };
  for (const auto& [path, type] : cases) {
    EXPECT_EQ(media_type_for(path), type) << path;
  }
}

TEST(BrotliExpand, ExpandsAndReportsDamage) {
  EXPECT_EQ(brotli_expand(kFenmarBrotli).value_or("?"), "Fenmar\n");
  struct Case {
    std::string input;
    std::string error;
  };
  // An empty input counts as truncated, not as an empty result. A complete stream with one more
  // byte is refused as well, so the stream has to fill the input exactly.
  const Case cases[] = {
      {"", "brotli data is truncated"},
      {kFenmarBrotli.substr(0, 5), "brotli data is truncated"},
      {kFenmarBrotli + "x", "brotli data is followed by extra bytes"},
      {std::string("\xff\xff\xff\xff\xff\xff", 6), "brotli data is damaged: "},
  };
  for (const auto& c : cases) {
    const auto result = brotli_expand(c.input);
    ASSERT_FALSE(result.has_value()) << c.error;
    EXPECT_TRUE(result.error().message.starts_with(c.error)) << result.error().message;
    // An expected text that ends in ": " is just the fixed beginning, with a variable detail after
    // it. The others must match in full.
    if (!c.error.ends_with(": ")) {
      EXPECT_EQ(result.error().message, c.error);
    }
  }
}

TEST(EmbeddedImage, SizeHeaderMustMatchThePixels) {
  // The header is two little-endian 32-bit numbers, width then height, here 2 and 1. The pixels
  // take four bytes each, so 2 * 1 * 4 = 8 bytes must follow.
  std::vector<std::uint8_t> blob = {2, 0, 0, 0, 1, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8};
  const auto image = parse_embedded_image(blob, "probe");
  ASSERT_TRUE(image.has_value()) << image.error().message;
  EXPECT_EQ(image->width, 2u);
  EXPECT_EQ(image->height, 1u);
  // The pixels are a view into the blob behind its 8-byte header, not a copy, so the blob must
  // outlive the image.
  EXPECT_EQ(image->rgba.data(), blob.data() + 8);

  struct Case {
    std::vector<std::uint8_t> blob;
    const char* error;
  };
  // An image of 0x0 is refused although its zero pixel bytes would fit the size. In the last case
  // both sides are 2^30, so the pixels would need 2^62 bytes; worked out in 32 bits that product
  // wraps to 0 and would wrongly match the empty rest.
  const Case cases[] = {
      {{2, 0, 0}, "embedded image probe has no size header"},
      {{2, 0, 0, 0, 1, 0, 0, 0, 1, 2, 3}, "embedded image probe holds 3 bytes of pixels for 2x1"},
      {{0, 0, 0, 0, 0, 0, 0, 0}, "embedded image probe holds 0 bytes of pixels for 0x0"},
      {{0, 0, 0, 0x40, 0, 0, 0, 0x40}, "embedded image probe holds 0 bytes of pixels for 1073741824x1073741824"},
  };
  for (const auto& c : cases) {
    const auto result = parse_embedded_image(c.blob, "probe");
    ASSERT_FALSE(result.has_value()) << c.error;
    EXPECT_EQ(result.error().message, c.error);
  }
}

}  // namespace
}  // namespace fenmar::config
