#pragma once
// A fresh folder under the temp dir, removed with everything in it when the owner goes.
// FENMAR_E2E_KEEP=1 keeps the folders for a post-mortem look.
#include <filesystem>
#include <string_view>

namespace fenmar::e2e {

class TempDir {
 public:
  explicit TempDir(std::string_view prefix);
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace fenmar::e2e
