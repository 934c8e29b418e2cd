#pragma once
// A file's content as read-only memory, without copying it into the heap: the pages come from
// the file and can be dropped again by the system at any time.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>

#include "support/core/error.h"

namespace fenmar::platform {

class MappedFile {
 public:
  MappedFile() = default;
  ~MappedFile();
  MappedFile(MappedFile&& other) noexcept;
  MappedFile& operator=(MappedFile&& other) noexcept;
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;

  // An empty file maps to an empty span. Fails with the system's text.
  static Result<MappedFile> open(const std::filesystem::path& path);

  std::span<const std::uint8_t> bytes() const { return {static_cast<const std::uint8_t*>(data_), size_}; }

 private:
  void release();
  void* data_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace fenmar::platform
