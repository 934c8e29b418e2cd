/*
 * Checks a peer by user id alone and builds the hand-off frame, header before payload.
 */
#include "platform/instance.h"

namespace fenmar::platform {

bool accepts_peer(const PeerCredentials& peer, uint32_t own_uid) { return peer.uid == own_uid; }

std::vector<uint8_t> encode_handoff_frame(uint64_t kind, std::span<const uint8_t> payload) {
  std::vector<uint8_t> frame;
  frame.reserve(kHandoffHeaderSize + payload.size());
  // Shifting out the low byte first gives little-endian on any host: kind 0x0102 becomes 02 01,
  // then six zeros.
  for (int i = 0; i < 8; ++i) frame.push_back(static_cast<uint8_t>(kind >> (8 * i)));
  const auto length = static_cast<uint32_t>(payload.size());
  for (int i = 0; i < 4; ++i) frame.push_back(static_cast<uint8_t>(length >> (8 * i)));
  frame.insert(frame.end(), payload.begin(), payload.end());
  return frame;
}

}  // namespace fenmar::platform
