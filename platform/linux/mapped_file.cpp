/*
 * Maps a whole file read-only and unmaps it on release. The descriptor is needed only while
 * mapping: a mapping stays valid after its descriptor is closed.
 */
#include "platform/mapped_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace fenmar::platform {

// Clearing both fields makes a repeated call do nothing.
void MappedFile::release() {
  if (data_ != nullptr) ::munmap(data_, size_);
  data_ = nullptr;
  size_ = 0;
}

Result<MappedFile> MappedFile::open(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(std::system_category().message(errno));
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    // close may overwrite errno, so the code is saved first.
    const int error = errno;
    ::close(fd);
    return fail(std::system_category().message(error));
  }
  MappedFile mapped;
  // mmap rejects a length of zero, so an empty file keeps the null pointer and size 0.
  if (info.st_size > 0) {
    void* data = ::mmap(nullptr, static_cast<std::size_t>(info.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
    const int error = errno;
    if (data == MAP_FAILED) {
      ::close(fd);
      return fail(std::system_category().message(error));
    }
    ::madvise(data, static_cast<std::size_t>(info.st_size), MADV_SEQUENTIAL);
    mapped.data_ = data;
    mapped.size_ = static_cast<std::size_t>(info.st_size);
  }
  ::close(fd);
  return mapped;
}

}  // namespace fenmar::platform
