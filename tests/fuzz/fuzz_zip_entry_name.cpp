// The entry names of a downloaded update archive, as the extraction maps them to names below its
// folder (update::zip_entry_names, the one place that decides), in both path syntaxes.
// POSIX: a name is refused exactly when it holds a NUL, starts with "/", or climbs above the
// folder, which is when its lexically normal form starts with ".."; otherwise its names are
// those of its normal form.
// Both: an accepted entry's names are non-empty, never "." or "..", hold no separator, stay
// below any folder they are joined to, and map to themselves when given again. On Windows they
// also hold no ":" and do not end in a dot or a space (names Windows would change on opening).
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "update/zip_path.h"

namespace fs = std::filesystem;
using fenmar::update::PathSyntax;
using fenmar::update::zip_entry_names;

namespace {

// The normal form without a trailing separator, "" for the folder itself.
std::string normal_form(std::string_view name) {
  std::string normal = fs::path(name).lexically_normal().generic_string();
  while (normal.ends_with('/')) normal.pop_back();
  if (normal == ".") normal.clear();
  return normal;
}

std::string joined(const std::vector<std::string>& names, char separator) {
  std::string out;
  for (const auto& name : names) {
    if (!out.empty()) out += separator;
    out += name;
  }
  return out;
}

void check_names(const std::vector<std::string>& names, PathSyntax syntax) {
  for (const auto& name : names) {
    if (name.empty() || name == "." || name == "..") std::abort();
    if (name.find('/') != std::string::npos) std::abort();
    if (syntax == PathSyntax::windows) {
      if (name.find('\\') != std::string::npos || name.find(':') != std::string::npos) std::abort();
      if (name.back() == '.' || name.back() == ' ') std::abort();
    }
  }
  auto again = zip_entry_names(joined(names, '/'), syntax);
  if (!again || *again != names) std::abort();
  if (syntax == PathSyntax::windows) {
    auto backslashed = zip_entry_names(joined(names, '\\'), syntax);
    if (!backslashed || *backslashed != names) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view entry(reinterpret_cast<const char*>(data), size);
  const bool has_nul = entry.find('\0') != std::string_view::npos;

  const auto posix = zip_entry_names(entry, PathSyntax::posix);
  if (has_nul || entry.starts_with('/')) {
    if (posix) std::abort();
  } else {
    const std::string normal = normal_form(entry);
    const bool climbs = normal == ".." || normal.starts_with("../");
    if (posix.has_value() == climbs) std::abort();
    if (posix && joined(*posix, '/') != normal) std::abort();
  }
  if (posix) check_names(*posix, PathSyntax::posix);

  const auto windows = zip_entry_names(entry, PathSyntax::windows);
  if ((has_nul || entry.starts_with('/') || entry.starts_with('\\')) && windows) std::abort();
  if (windows) check_names(*windows, PathSyntax::windows);
  // What Windows accepts POSIX accepts too: the Windows rule only adds refusals and separators.
  if (windows && entry.find('\\') == std::string_view::npos && !posix) std::abort();
  return 0;
}
