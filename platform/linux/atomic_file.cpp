#include "platform/atomic_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/random.h"

namespace fenmar::platform {
namespace {

std::string describe(std::string_view action, const std::filesystem::path& path, int code) {
  return std::string(action) + " " + path.string() + ": " + std::strerror(code);
}

std::string hex(uint32_t value) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string text(8, '0');
  for (int i = 7; i >= 0; --i, value >>= 4) text[static_cast<size_t>(i)] = digits[value & 0xf];
  return text;
}

Result<void> write_all(int fd, std::string_view bytes, const std::filesystem::path& path) {
  while (!bytes.empty()) {
    ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return fail(describe("cannot write", path, errno));
    }
    bytes.remove_prefix(static_cast<size_t>(written));
  }
  return {};
}

}  // namespace

Result<void> write_file_atomically(const std::filesystem::path& path, std::string_view bytes) {
  // Same folder, so the rename stays on one file system and is atomic.
  std::filesystem::path temp = path;
  temp += ".tmp-" + hex(random_u32());
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return fail(describe("cannot create", temp, errno));

  auto result = write_all(fd, bytes, temp);
  if (result && ::fsync(fd) != 0) result = fail(describe("cannot flush", temp, errno));
  if (::close(fd) != 0 && result) result = fail(describe("cannot close", temp, errno));
  if (result && ::rename(temp.c_str(), path.c_str()) != 0) result = fail(describe("cannot replace", path, errno));
  if (!result) {
    ::unlink(temp.c_str());
    return result;
  }
  // The rename itself reaches the disk with the folder's metadata; without it a crash may still
  // bring back the old file, which is acceptable, so a failure here is not reported.
  std::filesystem::path folder = path.parent_path().empty() ? std::filesystem::path(".") : path.parent_path();
  int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    (void)::fsync(dir);
    ::close(dir);
  }
  return {};
}

}  // namespace fenmar::platform
