/*
 * Fills an endpoint's placeholders by text substitution on its serialized address and parses the
 * outcome again, so a result that is no longer a URL comes back as an error.
 */
#include "update/placeholders.h"

#include <array>
#include <utility>

#include <fmt/format.h>

namespace fenmar::update {
namespace {

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  // The search resumes behind the inserted text, so a value that itself contains the placeholder
  // cannot loop forever.
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

}  // namespace

std::string encode_version(std::string_view version) {
  std::string out;
  for (char ch : version) {
    // Where char is signed, bytes from 0x80 up would be negative and miss the range test.
    auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c >= 0x7f || c == '+')
      out += fmt::format("%{:02X}", c);
    else
      out += ch;
  }
  return out;
}

Result<url::Url> request_url(const url::Url& endpoint, const PlaceholderValues& values) {
  const std::string version = encode_version(values.current_version);
  const std::string kind = values.installer_kind.value_or("unknown");
  const std::array<std::pair<std::string_view, std::string_view>, 4> names{{
      {"current_version", version},
      {"target", values.target},
      {"arch", values.arch},
      {"bundle_type", kind},
  }};
  std::string text = endpoint.href();
  for (auto [name, value] : names) replace_all(text, fmt::format("%7B%7B{}%7D%7D", name), value);
  // Doubled braces are fmt's escape: this format yields {{arch}} for "arch".
  for (auto [name, value] : names) replace_all(text, fmt::format("{{{{{}}}}}", name), value);
  return url::parse(text);
}

}  // namespace fenmar::update
