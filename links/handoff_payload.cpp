/*
 * Packs a launch's directory and arguments into one NUL-ended byte string and unpacks it again.
 * The reader repairs UTF-8 itself rather than relying on the writer.
 */
#include "links/handoff_payload.h"

#include <algorithm>

#include "links/utf8.h"

namespace fenmar::links {

std::vector<uint8_t> build_handoff_payload(std::string_view working_directory,
                                           std::span<const std::string> args) {
  std::string text;
  if (is_valid_utf8(working_directory)) text = working_directory;
  // Added even without arguments: "/a" alone becomes "/a|", which decodes to one empty argument,
  // not none.
  text += '|';
  for (size_t i = 0; i < args.size(); ++i) {
    if (i > 0) text += '|';
    text += decode_utf8_lossy(args[i]);
  }
  std::vector<uint8_t> payload(text.begin(), text.end());
  payload.push_back(0);
  return payload;
}

std::optional<Handoff> decode_handoff(uint64_t kind, uint64_t declared_length,
                                      std::span<const uint8_t> bytes) {
  if (kind != kHandoffKind) return std::nullopt;
  // Taking the minimum in 64 bits first keeps the narrowing lossless, as the result never exceeds
  // bytes.size().
  const auto limit = static_cast<size_t>(std::min<uint64_t>(declared_length, bytes.size()));
  const auto readable = bytes.first(limit);
  // Without a NUL this is the end, so all readable bytes count.
  const auto nul = std::ranges::find(readable, uint8_t{0});
  const std::string text = decode_utf8_lossy(readable.first(static_cast<size_t>(nul - readable.begin())));

  Handoff handoff;
  size_t start = 0;
  bool first = true;
  // Empty text still yields one piece, an empty directory with no arguments.
  while (true) {
    const size_t bar = text.find('|', start);
    std::string piece = text.substr(start, bar == std::string::npos ? std::string::npos : bar - start);
    if (first) {
      handoff.working_directory = std::move(piece);
      first = false;
    } else {
      handoff.args.push_back(std::move(piece));
    }
    if (bar == std::string::npos) break;
    start = bar + 1;
  }
  return handoff;
}

}  // namespace fenmar::links
