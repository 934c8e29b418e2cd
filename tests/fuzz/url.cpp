// Parses arbitrary bytes alone and against a few bases, and checks the standard's promise that
// a URL's serialisation parses back to itself.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "support/url/url.h"

namespace {

void check_idempotent(const fenmar::url::Url& url) {
  std::string href = url.href();
  auto again = fenmar::url::parse(href);
  if (!again || again->href() != href) std::abort();
  // What the serialisation carries must survive the round trip.
  if (again->pathname() != url.pathname() || again->origin() != url.origin() ||
      again->host() != url.host() || again->port() != url.port() ||
      again->has_opaque_path() != url.has_opaque_path())
    std::abort();
  // A special URL's host has been through domain to ASCII (or is an address): ASCII only.
  if (url.is_special() && url.host())
    for (char c : *url.host())
      if (static_cast<unsigned char>(c) >= 0x80) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  if (auto url = fenmar::url::parse(input)) check_idempotent(*url);

  static const char* const kBases[] = {"https://user:pw@a.example:8443/dir/page?q#f",
                                       "file:///C:/dir/file", "fenmar://h/p/q", "fenmar:opaque",
                                       "fenmar:/x/y"};
  for (const char* base_text : kBases) {
    auto base = fenmar::url::parse(base_text);
    if (!base) std::abort();
    if (auto url = fenmar::url::parse(input, &*base)) check_idempotent(*url);
  }
  return 0;
}
