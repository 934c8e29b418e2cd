/*
 * Decides whether an address may go to an external opener, and which program a caller's name
 * starts. The address check compiles the header's pattern with PCRE2 on first use and shares the
 * result between calls. The program lookup is independent of it and compares the lower-cased name
 * with a fixed table.
 */
#include "bridge/shell/open_scope.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <array>
#include <memory>
#include <utility>

namespace fenmar::bridge::shell {
namespace {

struct CodeFree {
  void operator()(pcre2_code* code) const { pcre2_code_free(code); }
};

// Compiled once; pcre2_code is immutable and safe to share between threads.
const pcre2_code* open_scope_code() {
  // A failed compile is kept as null and not retried, so open_scope_allows then refuses every
  // address.
  static const std::unique_ptr<pcre2_code, CodeFree> code = [] {
    int error = 0;
    PCRE2_SIZE offset = 0;
    return std::unique_ptr<pcre2_code, CodeFree>(pcre2_compile(
        reinterpret_cast<PCRE2_SPTR>(kOpenScopePattern.data()), kOpenScopePattern.size(),
        PCRE2_UTF | PCRE2_UCP, &error, &offset, nullptr));
  }();
  return code.get();
}

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

bool open_scope_allows(std::string_view address) {
  const pcre2_code* code = open_scope_code();
  if (code == nullptr) return false;
  // Made per call because pcre2_match writes its results here; only the compiled code is shared.
  std::unique_ptr<pcre2_match_data, decltype(&pcre2_match_data_free)> match(
      pcre2_match_data_create_from_pattern(code, nullptr), &pcre2_match_data_free);
  if (!match) return false;
  // Invalid UTF-8 makes pcre2_match fail with a negative code: treated as no match.
  const int rc = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(address.data()), address.size(), 0, 0,
                             match.get(), nullptr);
  // Something must follow the first word character: "tel:5" gives no match, while "tel:55" passes
  // because \w+ gives the last 5 back to the final .+.
  return rc > 0;
}

std::string open_scope_rejection() {
  return "Scoped command argument at position 0 was found, but failed regex validation " +
         std::string(kOpenScopePattern);
}

Result<std::string> program_for(std::string_view name) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 12> kPrograms{{
      {"open", "open"},
      {"start", "start"},
      {"xdg-open", "xdg-open"},
      {"gio", "gio"},
      {"gnome-open", "gnome-open"},
      {"kde-open", "kde-open"},
      {"wslview", "wslview"},
      {"firefox", "firefox"},
      {"chrome", "google-chrome"},
      {"google chrome", "google-chrome"},
      {"chromium", "chromium"},
      {"safari", "safari"},
  }};
  std::string lowered(name);
  for (char& c : lowered) c = ascii_lower(c);
  for (const auto& [listed, program] : kPrograms) {
    // Whole names are compared, so "Google Chrome" yields "google-chrome", but a path or a name
    // with arguments added fails.
    if (lowered == listed) return std::string(program);
  }
  return fail("unknown program " + std::string(name));
}

}  // namespace fenmar::bridge::shell
