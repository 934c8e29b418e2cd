#pragma once
// Downloaded update files for the tests: made from a text, and read back.
#include <fstream>
#include <iterator>
#include <string>

#include "update/download.h"

namespace fenmar::update::testing {

inline std::string content(const DownloadedFile& file) {
  std::ifstream in(file.path(), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline DownloadedFile downloaded(const std::string& text) {
  DownloadedFile file(*make_download_folder());
  std::ofstream(file.path(), std::ios::binary) << text;
  file.set_size(text.size());
  return file;
}

}  // namespace fenmar::update::testing
