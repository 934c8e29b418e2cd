// Build-time generator of the Unicode tables that host names need: the UTS 46 mapping (with the
// URL Standard's options folded in), canonical decompositions, combining classes and compositions
// for NFC, and the bidi classes, joining types and marks for the label checks.
//
// Usage: make_unicode_tables UNICODE_DIR IDNA_MAPPING_TABLE OUTPUT
// Reads UnicodeData.txt, DerivedNormalizationProps.txt, extracted/DerivedBidiClass.txt and
// extracted/DerivedJoiningType.txt from UNICODE_DIR, and refuses files of different versions.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

[[noreturn]] void die(const std::string& what) {
  std::cerr << "make_unicode_tables: " << what << "\n";
  std::exit(1);
}

std::string trim(std::string s) {
  size_t b = s.find_first_not_of(" \t");
  size_t e = s.find_last_not_of(" \t\r");
  return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string> out;
  std::string item;
  std::istringstream in(s);
  while (std::getline(in, item, sep)) out.push_back(trim(item));
  if (!s.empty() && s.back() == sep) out.push_back("");
  return out;
}

uint32_t hex(const std::string& s) {
  char* end = nullptr;
  unsigned long v = std::strtoul(s.c_str(), &end, 16);
  if (s.empty() || *end != '\0' || v > 0x10FFFF) die("bad code point '" + s + "'");
  return static_cast<uint32_t>(v);
}

void range_of(const std::string& field, uint32_t& first, uint32_t& last) {
  size_t dots = field.find("..");
  first = hex(field.substr(0, dots));
  last = dots == std::string::npos ? first : hex(field.substr(dots + 2));
}

std::vector<uint32_t> code_points(const std::string& field) {
  std::vector<uint32_t> out;
  std::istringstream in(field);
  std::string cp;
  while (in >> cp) out.push_back(hex(cp));
  return out;
}

struct DataFile {
  std::string version;  // from a "Version: x" or "Name-x.txt" header line; "" when none
  std::vector<std::vector<std::string>> rows;  // fields of each data line, comments removed
};

DataFile read_data(const std::string& path, const std::string& name) {
  std::ifstream in(path);
  if (!in) die("cannot read " + path);
  DataFile file;
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("#", 0) == 0) {
      std::string prefix = "# " + name + "-";
      if (file.version.empty() && line.rfind(prefix, 0) == 0)
        file.version = line.substr(prefix.size(), line.find(".txt") - prefix.size());
      if (file.version.empty() && line.rfind("# Version: ", 0) == 0)
        file.version = trim(line.substr(11));
      continue;
    }
    size_t hash = line.find('#');
    if (hash != std::string::npos) line.resize(hash);
    if (trim(line).empty()) continue;
    file.rows.push_back(split(line, ';'));
  }
  return file;
}

struct Range {
  uint32_t first, last, value;
};

// Merges adjacent ranges with equal values; drops those with value `skip`.
std::vector<Range> compact(std::vector<Range> in, uint32_t skip) {
  std::sort(in.begin(), in.end(), [](const Range& a, const Range& b) { return a.first < b.first; });
  std::vector<Range> out;
  for (const Range& r : in) {
    if (r.value == skip) continue;
    if (!out.empty() && out.back().value == r.value && out.back().last + 1 == r.first)
      out.back().last = r.last;
    else
      out.push_back(r);
  }
  return out;
}

void write_ranges(std::ostream& out, const char* name, const std::vector<Range>& ranges) {
  out << "inline constexpr PropertyRange " << name << "[] = {\n";
  for (const Range& r : ranges)
    out << "    {0x" << std::hex << r.first << ", 0x" << r.last << ", " << std::dec << r.value
        << "},\n";
  out << "};\n\n";
}

void write_u32(std::ostream& out, const char* type, const char* name,
               const std::vector<uint32_t>& v) {
  out << "inline constexpr " << type << " " << name << "[] = {";
  for (size_t i = 0; i < v.size(); ++i) {
    if (i % 10 == 0) out << "\n   ";
    out << " 0x" << std::hex << v[i] << std::dec << ",";
  }
  out << "\n};\n\n";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) die("usage: make_unicode_tables UNICODE_DIR IDNA_MAPPING_TABLE OUTPUT");
  std::string dir = argv[1];

  DataFile idna = read_data(argv[2], "IdnaMappingTable");
  DataFile normalization = read_data(dir + "/DerivedNormalizationProps.txt",
                                     "DerivedNormalizationProps");
  DataFile bidi = read_data(dir + "/extracted/DerivedBidiClass.txt", "DerivedBidiClass");
  DataFile joining = read_data(dir + "/extracted/DerivedJoiningType.txt", "DerivedJoiningType");
  DataFile unicode_data = read_data(dir + "/UnicodeData.txt", "UnicodeData");
  for (const DataFile* f : {&idna, &normalization, &bidi, &joining})
    if (f->version.empty() || f->version != idna.version)
      die("Unicode data versions differ: IDNA mapping table " + idna.version + ", other file " +
          (f->version.empty() ? "unversioned" : f->version));

  // ---- UTS 46 mapping, non-transitional and without the STD3 rules -------------------------
  // Status 0 valid, 1 mapped (an empty mapping is "ignored"), 2 disallowed. Deviations are
  // valid in non-transitional processing; the STD3 statuses count as what they would be
  // without STD3 rules.
  std::vector<uint32_t> idna_start, idna_data, mapping_pool;
  std::map<std::vector<uint32_t>, uint32_t> pooled;
  uint32_t expected_next = 0;
  for (const auto& row : idna.rows) {
    uint32_t first, last;
    range_of(row.at(0), first, last);
    if (first != expected_next) die("IDNA mapping table has a gap before " + row.at(0));
    expected_next = last + 1;
    const std::string& status = row.at(1);
    uint32_t code;
    std::vector<uint32_t> mapping;
    if (status == "valid" || status == "deviation" || status == "disallowed_STD3_valid") {
      code = 0;
    } else if (status == "mapped" || status == "disallowed_STD3_mapped") {
      code = 1;
      mapping = code_points(row.at(2));
      if (mapping.empty()) die("mapped without a mapping at " + row.at(0));
    } else if (status == "ignored") {
      code = 1;
    } else if (status == "disallowed") {
      code = 2;
    } else {
      die("unknown IDNA status '" + status + "'");
    }
    uint32_t offset = 0;
    if (!mapping.empty()) {
      auto it = pooled.find(mapping);
      if (it == pooled.end()) {
        offset = static_cast<uint32_t>(mapping_pool.size());
        pooled.emplace(mapping, offset);
        mapping_pool.insert(mapping_pool.end(), mapping.begin(), mapping.end());
      } else {
        offset = it->second;
      }
    }
    if (mapping.size() > 31 || offset >= (1u << 25)) die("mapping too long for the packing");
    uint32_t data = code | static_cast<uint32_t>(mapping.size()) << 2 | offset << 7;
    // A range whose code points all map to one string can be one entry; so can runs of equal
    // status without mappings.
    if (!idna_data.empty() && idna_data.back() == data) continue;
    idna_start.push_back(first);
    idna_data.push_back(data);
  }
  if (expected_next != 0x110000) die("IDNA mapping table ends early");

  // ---- UnicodeData: decompositions, combining classes, marks --------------------------------
  std::map<uint32_t, std::vector<uint32_t>> canonical;  // one level, as listed
  std::vector<Range> ccc, marks;
  for (const auto& row : unicode_data.rows) {
    uint32_t cp = hex(row.at(0));
    const std::string& category = row.at(2);
    uint32_t combining = static_cast<uint32_t>(std::stoul(row.at(3)));
    if (combining) ccc.push_back({cp, cp, combining});
    if (!category.empty() && category[0] == 'M') marks.push_back({cp, cp, 1});
    const std::string& decomposition = row.at(5);
    if (!decomposition.empty() && decomposition[0] != '<')
      canonical[cp] = code_points(decomposition);
  }
  std::vector<uint32_t> exclusions;
  for (const auto& row : normalization.rows) {
    if (row.at(1) != "Full_Composition_Exclusion") continue;
    uint32_t first, last;
    range_of(row.at(0), first, last);
    for (uint32_t c = first; c <= last; ++c) exclusions.push_back(c);
  }
  std::sort(exclusions.begin(), exclusions.end());

  // Full canonical decompositions (Hangul syllables are algorithmic and left out).
  std::vector<uint32_t> decomposition_keys, decomposition_data, decomposition_pool;
  auto expand = [&](auto&& self, uint32_t cp, std::vector<uint32_t>& out) -> void {
    auto it = canonical.find(cp);
    if (it == canonical.end()) {
      out.push_back(cp);
      return;
    }
    for (uint32_t part : it->second) self(self, part, out);
  };
  for (const auto& [cp, parts] : canonical) {
    std::vector<uint32_t> full;
    expand(expand, cp, full);
    if (full.size() > 15) die("decomposition too long");
    decomposition_keys.push_back(cp);
    decomposition_data.push_back(static_cast<uint32_t>(decomposition_pool.size()) << 4 |
                                 static_cast<uint32_t>(full.size()));
    decomposition_pool.insert(decomposition_pool.end(), full.begin(), full.end());
  }
  // Primary composites: two-part canonical decompositions not excluded from composition.
  std::vector<std::pair<uint64_t, uint32_t>> compositions;
  for (const auto& [cp, parts] : canonical) {
    if (parts.size() != 2) continue;
    if (std::binary_search(exclusions.begin(), exclusions.end(), cp)) continue;
    compositions.push_back({uint64_t{parts[0]} << 21 | parts[1], cp});
  }
  std::sort(compositions.begin(), compositions.end());

  // ---- bidi classes and joining types -------------------------------------------------------
  static const std::vector<std::string> kBidiNames = {"L",  "R",  "AL", "AN", "EN", "ES",
                                                      "CS", "ET", "ON", "BN", "NSM"};
  std::vector<Range> bidi_ranges;
  for (const auto& row : bidi.rows) {
    uint32_t first, last;
    range_of(row.at(0), first, last);
    auto it = std::find(kBidiNames.begin(), kBidiNames.end(), row.at(1));
    // Classes that the label rules never allow in a bidi domain name share one value.
    uint32_t value = it == kBidiNames.end() ? static_cast<uint32_t>(kBidiNames.size())
                                            : static_cast<uint32_t>(it - kBidiNames.begin());
    bidi_ranges.push_back({first, last, value});
  }
  static const std::string kJoiningNames = "UCDLRT";
  std::vector<Range> joining_ranges;
  for (const auto& row : joining.rows) {
    uint32_t first, last;
    range_of(row.at(0), first, last);
    size_t value = kJoiningNames.find(row.at(1));
    if (row.at(1).size() != 1 || value == std::string::npos)
      die("unknown joining type '" + row.at(1) + "'");
    joining_ranges.push_back({first, last, static_cast<uint32_t>(value)});
  }

  // ---- output ---------------------------------------------------------------------------------
  std::ofstream out(argv[3]);
  if (!out) die(std::string("cannot write ") + argv[3]);
  out << "// Generated by make_unicode_tables from the Unicode " << idna.version
      << " data files. Do not edit.\n\n";
  out << "inline constexpr char kUnicodeVersion[] = \"" << idna.version << "\";\n\n";
  out << "// UTS 46: entry i covers kIdnaStart[i] up to the next start. Data: status in bits 0-1\n"
         "// (0 valid, 1 mapped, 2 disallowed), mapping length in bits 2-6, pool offset above.\n";
  write_u32(out, "uint32_t", "kIdnaStart", idna_start);
  write_u32(out, "uint32_t", "kIdnaData", idna_data);
  write_u32(out, "char32_t", "kIdnaMappingPool", mapping_pool);
  out << "// Full canonical decompositions: data is pool offset << 4 | length.\n";
  write_u32(out, "uint32_t", "kDecompositionKeys", decomposition_keys);
  write_u32(out, "uint32_t", "kDecompositionData", decomposition_data);
  write_u32(out, "char32_t", "kDecompositionPool", decomposition_pool);
  std::vector<uint64_t> composition_keys;
  std::vector<uint32_t> composition_values;
  for (const auto& [key, value] : compositions) {
    composition_keys.push_back(key);
    composition_values.push_back(value);
  }
  out << "// Canonical compositions: key is first << 21 | second.\n";
  out << "inline constexpr uint64_t kCompositionKeys[] = {";
  for (size_t i = 0; i < composition_keys.size(); ++i) {
    if (i % 6 == 0) out << "\n   ";
    out << " 0x" << std::hex << composition_keys[i] << std::dec << "ull,";
  }
  out << "\n};\n\n";
  write_u32(out, "char32_t", "kCompositionValues", composition_values);
  write_ranges(out, "kCombiningClass", compact(ccc, 0));
  write_ranges(out, "kMarks", compact(marks, 0));
  out << "// Bidi classes, by index: L R AL AN EN ES CS ET ON BN NSM, then every other class.\n";
  write_ranges(out, "kBidiClass", compact(bidi_ranges, 0));
  out << "// Joining types, by index: U C D L R T.\n";
  write_ranges(out, "kJoiningType", compact(joining_ranges, 0));
  if (!out) die(std::string("cannot write ") + argv[3]);
  return 0;
}
