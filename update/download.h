#pragma once
// Fetching the offered file with progress reports, and accepting it only once its minisign
// signature has been verified against the updater's public key.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "support/core/error.h"
#include "update/check.h"
#include "update/http.h"

namespace fenmar::update {

// The download buffer is sized from Content-Length up to this length; a longer download grows
// its buffer as it arrives.
inline constexpr std::uint64_t kReservableLength = std::uint64_t{1} << 30;

struct DownloadOptions {
  // When given (even empty) these replace the check's headers; a repeated name is sent repeatedly.
  std::optional<std::vector<std::pair<std::string, std::string>>> headers;
  std::optional<std::chrono::milliseconds> timeout;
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

// The first Content-Length header when it reads as an unsigned 64-bit decimal (an optional
// leading "+" allowed); nullopt otherwise.
std::optional<std::uint64_t> content_length(const HeaderList& headers);

// The request headers of a download: the caller's list or the check's, plus a default Accept.
Result<HeaderList> download_headers(const UpdateRecord& record, const DownloadOptions& options);

// Downloads record.download_url into memory, reporting Started (with the first piece),
// Progress (per piece) and Finished, then verifies the signature with `pubkey` (base64 of a
// minisign public key). Only a verified file is returned.
Result<std::vector<std::uint8_t>> download(const UpdateRecord& record, const DownloadOptions& options,
                                           const ProgressSink& sink, std::string_view pubkey,
                                           HttpTransport& transport);

}  // namespace fenmar::update
