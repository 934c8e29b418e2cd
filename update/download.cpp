/*
 * Fetches the update file into a temporary folder of its own and hands it over only once its
 * signature has been verified. download chains the two halves: receive streams the body to disk
 * while feeding the same bytes to the signature verifier, and verify asks that verifier for its
 * verdict. DownloadedFile owns the folder throughout and deletes it when destroyed, so a failure
 * at either stage leaves cleanup to the destructors.
 */
#include "update/download.h"

#include <cerrno>
#include <cstdio>
#include <system_error>

#include <fmt/format.h>

#include "platform/folders.h"
#include "platform/path_text.h"
#include "platform/unique_dir.h"
#include "support/minisign/minisign.h"
#include "update/proxy.h"

namespace fenmar::update {
namespace fs = std::filesystem;

std::string download_too_large_text(std::uint64_t limit) {
  return fmt::format("The update file is larger than the download limit of {} bytes", limit);
}

std::string longer_than_announced_text(std::uint64_t announced) {
  return fmt::format("The update file is longer than its announced length of {} bytes", announced);
}

Result<fs::path> make_download_folder() {
  return platform::make_unique_directory(platform::temp_dir(), "fenmar-update-");
}

DownloadedFile::DownloadedFile(fs::path folder) : folder_(std::move(folder)) {}

DownloadedFile::~DownloadedFile() {
  // An empty folder_ marks an object that owns nothing, such as one that was moved from.
  if (folder_.empty()) return;
  std::error_code ignored;
  // The error_code overload reports failure without throwing, which a destructor must not do.
  fs::remove_all(folder_, ignored);
}

// exchange empties the source explicitly. A plain move may leave a path in an unspecified state,
// and a leftover value would make the old object delete the folder its new owner is using.
DownloadedFile::DownloadedFile(DownloadedFile&& other) noexcept
    : folder_(std::exchange(other.folder_, {})), size_(std::exchange(other.size_, 0)) {}

DownloadedFile& DownloadedFile::operator=(DownloadedFile&& other) noexcept {
  if (this != &other) {
    // Takes over the folder held so far and removes it when this block ends.
    DownloadedFile old(std::move(*this));
    folder_ = std::exchange(other.folder_, {});
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

Result<platform::MappedFile> DownloadedFile::map() const { return platform::MappedFile::open(path()); }

// Defined here, after minisign.h, where StreamVerifier is complete, as deleting the verifier
// requires.
ReceivedFile::ReceivedFile() = default;
ReceivedFile::~ReceivedFile() = default;
ReceivedFile::ReceivedFile(ReceivedFile&&) noexcept = default;
ReceivedFile& ReceivedFile::operator=(ReceivedFile&&) noexcept = default;

Result<HeaderList> download_headers(const UpdateRecord& record, const DownloadOptions& options) {
  HeaderList headers;
  // Headers in the options replace the record's rather than adding to them; even an empty list
  // does so.
  if (options.headers) {
    for (const auto& [name, value] : *options.headers)
      if (auto added = append_header(headers, name, value); !added) return std::unexpected(added.error());
  } else {
    headers = record.headers;
  }
  if (!has_header(headers, "accept")) headers.emplace_back("accept", "application/octet-stream");
  return headers;
}

namespace {

std::string system_text(int error) { return std::system_category().message(error); }

// Covers the early returns; the normal path in receive closes the file itself to see the result.
struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

}  // namespace

// The file returned is not yet verified: its verifier travels with it and must be finished by
// verify.
Result<ReceivedFile> receive(const UpdateRecord& record, const DownloadOptions& options, const ProgressSink& sink,
                             std::string_view pubkey, HttpTransport& transport) {
  auto headers = download_headers(record, options);
  if (!headers) return std::unexpected(headers.error());
  if (record.proxy)
    if (auto usable = check_proxy_url(*record.proxy); !usable) return std::unexpected(usable.error());

  auto folder = make_download_folder();
  if (!folder) return std::unexpected(folder.error());
  ReceivedFile received;
  // Ownership is taken before the file is opened, so each later return removes the folder. out is
  // declared afterwards and is therefore closed first, which matters where open files cannot be
  // deleted.
  received.file = DownloadedFile(*folder);
  std::unique_ptr<std::FILE, FileCloser> out(platform::open_file(received.file.path(), "wb"));
  if (!out) return fail(system_text(errno));
  std::error_code denied;
  // Access is narrowed to the owner before any content is written.
  fs::permissions(received.file.path(), fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace,
                  denied);
  if (denied) return fail(denied.message());

  HttpRequest request{record.download_url, std::move(*headers), options.timeout, record.proxy,
                      record.accept_invalid_certs, record.accept_invalid_hostnames};
  std::optional<ResponseHead> head;
  std::optional<std::uint64_t> length;
  std::uint64_t count = 0;
  std::optional<std::string> refusal;  // why we stopped the transfer ourselves
  // The digest of a prehashed signature is taken as the file arrives, so its verdict needs no
  // second pass over the file.
  received.verifier = std::make_unique<minisign::StreamVerifier>(record.signature, pubkey);
  auto sent = transport.get(
      request,
      [&](const ResponseHead& h) {
        head = h;
        length = content_length(h.headers);
        if (h.status < 200 || h.status > 299) return false;
        if (length && *length > options.max_length) {
          refusal = download_too_large_text(options.max_length);
          return false;
        }
        return true;
      },
      [&](std::span<const std::uint8_t> piece) {
        // Holds the limit when no length was announced. With a limit of 1000 and 900 bytes
        // received, a piece of 200 is refused before any of it is written.
        if (count + piece.size() > options.max_length) {
          refusal = download_too_large_text(options.max_length);
          return false;
        }
        if (length && count + piece.size() > *length) {
          refusal = longer_than_announced_text(*length);
          return false;
        }
        // Must precede the increment, since a zero count is what identifies the first piece. This
        // counts on pieces not being empty, as CurlTransport's are not.
        if (count == 0) sink(Started{length});
        count += piece.size();
        sink(Progress{piece.size()});
        received.verifier->update(piece);
        if (std::fwrite(piece.data(), 1, piece.size(), out.get()) != piece.size()) {
          refusal = system_text(errno);
          return false;
        }
        return true;
      });
  // release keeps the deleter from closing the file twice. Closing flushes buffered bytes, so a
  // full disk may show only here; errno is saved at once, before another call can change it.
  const bool closed = std::fclose(out.release()) == 0;
  const int close_error = errno;
  // Comes before the transport's result, because refusing a piece also makes CurlTransport report
  // a body error, which would hide the real reason.
  if (refusal) return fail(std::move(*refusal));
  if (!sent) return std::unexpected(sent.error());
  if (!head || head->status < 200 || head->status > 299) {
    int status = head ? head->status : 0;
    std::string_view reason = head ? std::string_view(head->reason) : reason_phrase(0);
    return fail(fmt::format("`Download request failed with status: {} {}`", status, reason));
  }
  if (!closed) return fail(system_text(close_error));
  received.file.set_size(count);
  // Marks the end of the transfer, not of the signature check, which follows in verify.
  sink(Finished{});
  return received;
}

// Taking received by value means a failed check destroys it, and the folder with it.
Result<DownloadedFile> verify(ReceivedFile received) {
  // The digest already covers the whole file here, so finish needs no bytes.
  if (received.verifier->streaming()) {
    if (auto verified = received.verifier->finish({}); !verified) return std::unexpected(verified.error());
    return std::move(received.file);
  }
  // Legacy signatures sign the whole file: it is verified from its pages, not from a copy.
  auto mapped = received.file.map();
  if (!mapped) return std::unexpected(mapped.error());
  if (auto verified = received.verifier->finish(mapped->bytes()); !verified) return std::unexpected(verified.error());
  // Only ownership moves, not the file on disk, so the mapping still open at this point is not
  // disturbed.
  return std::move(received.file);
}

Result<DownloadedFile> download(const UpdateRecord& record, const DownloadOptions& options, const ProgressSink& sink,
                                std::string_view pubkey, HttpTransport& transport) {
  auto received = receive(record, options, sink, pubkey, transport);
  if (!received) return std::unexpected(received.error());
  return verify(std::move(*received));
}

}  // namespace fenmar::update
