#pragma once
// Fetching the offered file with progress reports into a private file, and accepting it only
// once its minisign signature has been verified against the updater's public key.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "platform/mapped_file.h"
#include "support/core/error.h"
#include "update/check.h"
#include "update/http.h"

namespace fenmar::minisign {
class StreamVerifier;
}

namespace fenmar::update {

// No installer comes near this; a longer download (announced or received) is refused.
inline constexpr std::uint64_t kMaxDownloadLength = std::uint64_t{1} << 30;
// "The update file is larger than the download limit of <limit> bytes"
std::string download_too_large_text(std::uint64_t limit = kMaxDownloadLength);
// "The update file is longer than its announced length of <n> bytes"
std::string longer_than_announced_text(std::uint64_t announced);

// Makes a fresh folder for one downloaded update file: under the temp dir, named
// "fenmar-update-XXXXXX", accessible to this user only. Fails with the system's text.
Result<std::filesystem::path> make_download_folder();

// A downloaded update file: "download" in a folder of its own from make_download_folder(),
// readable and writable by this user only. The folder and the file go with their holder.
class DownloadedFile {
 public:
  DownloadedFile() = default;
  explicit DownloadedFile(std::filesystem::path folder);
  ~DownloadedFile();
  DownloadedFile(DownloadedFile&& other) noexcept;
  DownloadedFile& operator=(DownloadedFile&& other) noexcept;
  DownloadedFile(const DownloadedFile&) = delete;
  DownloadedFile& operator=(const DownloadedFile&) = delete;

  const std::filesystem::path& folder() const { return folder_; }
  std::filesystem::path path() const { return folder_ / "download"; }
  std::uint64_t size() const { return size_; }
  void set_size(std::uint64_t size) { size_ = size; }
  // The content, mapped from the file rather than read into memory.
  Result<platform::MappedFile> map() const;

 private:
  std::filesystem::path folder_;
  std::uint64_t size_ = 0;
};

struct DownloadOptions {
  // When given (even empty) these replace the check's headers; a repeated name is sent repeatedly.
  std::optional<std::vector<std::pair<std::string, std::string>>> headers;
  std::optional<std::chrono::milliseconds> timeout;
  // The longest file accepted; only tests choose another.
  std::uint64_t max_length = kMaxDownloadLength;
};

struct Started {
  std::optional<std::uint64_t> content_length;
};
struct Progress {
  std::uint64_t chunk_length = 0;
};
struct Finished {};
using ProgressEvent = std::variant<Started, Progress, Finished>;
using ProgressSink = std::function<void(const ProgressEvent&)>;

// The request headers of a download: the caller's list or the check's, plus a default Accept.
Result<HeaderList> download_headers(const UpdateRecord& record, const DownloadOptions& options);

// A file as it arrived, written to its private file, and its signature check fed on the way.
struct ReceivedFile {
  ReceivedFile();
  ~ReceivedFile();
  ReceivedFile(ReceivedFile&&) noexcept;
  ReceivedFile& operator=(ReceivedFile&&) noexcept;
  DownloadedFile file;
  std::unique_ptr<minisign::StreamVerifier> verifier;
};

// Downloads record.download_url into a private file (nothing of it is kept in memory),
// reporting Started (with the first piece), Progress (per piece) and Finished. The digest of a
// prehashed signature is taken on the way. A failure leaves no file behind.
Result<ReceivedFile> receive(const UpdateRecord& record, const DownloadOptions& options, const ProgressSink& sink,
                             std::string_view pubkey, HttpTransport& transport);
// The signature check of a received file, with `pubkey` (base64 of a minisign public key).
Result<DownloadedFile> verify(ReceivedFile received);

// receive() then verify(): only a verified file is returned.
Result<DownloadedFile> download(const UpdateRecord& record, const DownloadOptions& options, const ProgressSink& sink,
                                std::string_view pubkey, HttpTransport& transport);

}  // namespace fenmar::update
