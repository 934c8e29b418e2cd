#pragma once
// The stand-in runtime's script and log: lines of tab-separated fields in files of a folder
// that the test names in an environment variable. The stand-in appends what the web view did
// to log.txt and reads commands (page events to raise) from commands.txt; `mode` holds the
// failure to act out. Fields escape backslash, tab, line feed and carriage return.
#include <string>
#include <string_view>
#include <vector>

namespace standin {

inline constexpr wchar_t kFolderVariable[] = L"FENMAR_WEBVIEW2_STANDIN";

inline std::string escape(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
  return out;
}

inline std::string unescape(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 == text.size()) {
      out += text[i];
      continue;
    }
    char next = text[++i];
    out += next == 't' ? '\t' : next == 'n' ? '\n' : next == 'r' ? '\r' : next;
  }
  return out;
}

inline std::string line(const std::vector<std::string>& fields) {
  std::string out;
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i) out += '\t';
    out += escape(fields[i]);
  }
  return out + '\n';
}

inline std::vector<std::string> fields(std::string_view line) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t tab = line.find('\t', start);
    out.push_back(unescape(line.substr(start, tab == std::string_view::npos ? std::string_view::npos : tab - start)));
    if (tab == std::string_view::npos) return out;
    start = tab + 1;
  }
}

}  // namespace standin
