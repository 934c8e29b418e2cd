#include "platform/mapped_file.h"


#include "platform/windows/win32.h"

namespace fenmar::platform {

void MappedFile::release() {
  if (data_ != nullptr) ::UnmapViewOfFile(data_);
  data_ = nullptr;
  size_ = 0;
}

Result<MappedFile> MappedFile::open(const std::filesystem::path& path) {
  // Others may read, rename or delete the file meanwhile, as on Linux.
  HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (file == INVALID_HANDLE_VALUE) return fail(win32::last_error_text());
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(file, &size)) {
    const DWORD error = ::GetLastError();
    ::CloseHandle(file);
    return fail(win32::error_text(error));
  }
  MappedFile mapped;
  if (size.QuadPart > 0) {
    // The view keeps the mapping object alive: both handles can go once it exists.
    HANDLE mapping = ::CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
    const DWORD error = ::GetLastError();
    ::CloseHandle(file);
    if (mapping == nullptr) return fail(win32::error_text(error));
    void* data = ::MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0);
    const DWORD view_error = ::GetLastError();
    ::CloseHandle(mapping);
    if (data == nullptr) return fail(win32::error_text(view_error));
    mapped.data_ = data;
    mapped.size_ = static_cast<std::size_t>(size.QuadPart);
    return mapped;
  }
  ::CloseHandle(file);
  return mapped;
}

}  // namespace fenmar::platform
