#include "update/download.h"

#include <fmt/format.h>

#include "support/minisign/minisign.h"
#include "update/proxy.h"

namespace fenmar::update {

std::optional<std::uint64_t> content_length(const HeaderList& headers) {
  for (const auto& [name, value] : headers) {
    if (name != "content-length") continue;
    std::string_view digits = value;
    if (digits.starts_with('+')) digits.remove_prefix(1);
    if (digits.empty()) return std::nullopt;
    std::uint64_t number = 0;
    for (char c : digits) {
      if (c < '0' || c > '9') return std::nullopt;
      auto digit = static_cast<std::uint64_t>(c - '0');
      if (number > (UINT64_MAX - digit) / 10) return std::nullopt;
      number = number * 10 + digit;
    }
    return number;
  }
  return std::nullopt;
}

Result<HeaderList> download_headers(const UpdateRecord& record, const DownloadOptions& options) {
  HeaderList headers;
  if (options.headers) {
    for (const auto& [name, value] : *options.headers)
      if (auto added = append_header(headers, name, value); !added) return std::unexpected(added.error());
  } else {
    headers = record.headers;
  }
  if (!has_header(headers, "accept")) headers.emplace_back("accept", "application/octet-stream");
  return headers;
}

Result<std::vector<std::uint8_t>> download(const UpdateRecord& record, const DownloadOptions& options,
                                           const ProgressSink& sink, std::string_view pubkey,
                                           HttpTransport& transport) {
  auto headers = download_headers(record, options);
  if (!headers) return std::unexpected(headers.error());
  if (record.proxy)
    if (auto usable = check_proxy_url(*record.proxy); !usable) return std::unexpected(usable.error());

  HttpRequest request{record.download_url, std::move(*headers), options.timeout, record.proxy,
                      record.accept_invalid_certs, record.accept_invalid_hostnames};
  std::optional<ResponseHead> head;
  std::optional<std::uint64_t> length;
  bool first = true;
  std::vector<std::uint8_t> body;
  // The digest of a prehashed signature is taken as the file arrives; verification comes after
  // Finished all the same, with the texts of a verification of the whole file.
  minisign::StreamVerifier verifier(record.signature, pubkey);
  auto sent = transport.get(
      request,
      [&](const ResponseHead& h) {
        head = h;
        length = content_length(h.headers);
        return h.status >= 200 && h.status <= 299;
      },
      [&](std::span<const std::uint8_t> piece) {
        if (first) {
          first = false;
          // The announced length sizes the buffer once, so it is not copied as it grows; a
          // length beyond any installer's is not trusted with memory up front.
          if (length && *length <= kReservableLength) body.reserve(static_cast<std::size_t>(*length));
          sink(Started{length});
        }
        sink(Progress{piece.size()});
        verifier.update(piece);
        body.insert(body.end(), piece.begin(), piece.end());
      });
  if (!sent) return std::unexpected(sent.error());
  if (!head || head->status < 200 || head->status > 299) {
    int status = head ? head->status : 0;
    std::string reason = head ? head->reason : std::string();
    return fail(fmt::format("`Download request failed with status: {} {}`", status, reason));
  }
  sink(Finished{});

  if (auto verified = verifier.finish(body); !verified)
    return std::unexpected(verified.error());
  return body;
}

}  // namespace fenmar::update
