#pragma once
// The hand-off message between two instances of the program: a later launch sends its working
// directory and command line to the running instance. The byte format is shared with the
// program's other platforms, so it is built and read here, independent of the transport.
//
//   payload = working directory, "|", arguments joined by "|", one NUL byte   (UTF-8)
//
// No escaping: a "|" inside the directory or an argument splits it at the receiver.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace fenmar::links {

// The kind tag that marks a hand-off among the messages the receiver may get.
inline constexpr uint64_t kHandoffKind = 1542;

struct Handoff {
  std::string working_directory;
  std::vector<std::string> args;
  bool operator==(const Handoff&) const = default;
};

// The payload bytes, the terminating NUL included. A working directory that is not valid
// UTF-8 is sent as empty; arguments are repaired to UTF-8 (U+FFFD) so the payload is text.
std::vector<uint8_t> build_handoff_payload(std::string_view working_directory,
                                           std::span<const std::string> args);

// Reads a received message: nullopt when the kind tag is not a hand-off's. Otherwise the bytes
// up to the first NUL, reading no further than declared_length (nor past the buffer), decoded
// as UTF-8 with replacement and split at every "|": first the directory, then the arguments.
std::optional<Handoff> decode_handoff(uint64_t kind, uint64_t declared_length,
                                      std::span<const uint8_t> bytes);

}  // namespace fenmar::links
