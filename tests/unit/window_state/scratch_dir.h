#pragma once
// A fresh folder per test, removed afterwards.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace fenmar::window_state::test {

class ScratchDir {
 public:
  ScratchDir() {
    // Tests of several processes share the temporary folder: the start time of this process's
    // first scratch folder keeps their names apart.
    static const auto process_mark = std::chrono::steady_clock::now().time_since_epoch().count();
    static int counter = 0;
    path_ = std::filesystem::temp_directory_path() /
            ("fenmar-window-state-" + std::to_string(process_mark) + "-" + std::to_string(++counter));
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~ScratchDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

inline void write_file(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

}  // namespace fenmar::window_state::test
