/*
 * Parses and builds WebSocket frame headers on byte strings and masks payloads. The parser keeps
 * no state, so a caller can retry from the frame's start with more bytes, then use headerLength
 * and payloadLength to find the payload and maskKey to unmask it.
 */
#include "testsupport/websocket_frame.h"

namespace portal {

std::optional<WsFrameHeader> parseWsFrameHeader(std::string_view bytes) {
  if (bytes.size() < 2) return std::nullopt;
  const auto b0 = static_cast<unsigned char>(bytes[0]);
  const auto b1 = static_cast<unsigned char>(bytes[1]);
  WsFrameHeader h;
  h.fin = (b0 & 0x80) != 0;
  h.reservedBits = static_cast<std::uint8_t>((b0 >> 4) & 0x7);
  h.opcode = b0 & 0x0F;
  h.masked = (b1 & 0x80) != 0;
  std::size_t pos = 2;
  const unsigned shortLength = b1 & 0x7F;
  std::size_t extended = shortLength == 126 ? 2 : shortLength == 127 ? 8 : 0;
  // A masked frame with length code 126 needs 2 + 2 + 4 = 8 bytes before anything beyond the first
  // two is read.
  if (bytes.size() < pos + extended + (h.masked ? 4 : 0)) return std::nullopt;
  if (extended == 0) {
    h.payloadLength = shortLength;
  } else {
    for (std::size_t i = 0; i < extended; ++i) {
      // Most significant byte first: 0x01 0x2C gives 1 * 256 + 44 = 300.
      h.payloadLength = (h.payloadLength << 8) | static_cast<unsigned char>(bytes[pos + i]);
    }
    pos += extended;
  }
  if (h.masked) {
    for (std::size_t i = 0; i < 4; ++i) h.maskKey[i] = static_cast<unsigned char>(bytes[pos + i]);
    pos += 4;
  }
  h.headerLength = pos;
  return h;
}

void applyWsMask(std::string& payload, const std::array<unsigned char, 4>& key) {
  for (std::size_t i = 0; i < payload.size(); ++i) {
    // XOR is its own inverse, so a second pass with the same key restores the payload.
    payload[i] = static_cast<char>(static_cast<unsigned char>(payload[i]) ^ key[i % 4]);
  }
}

std::string encodeWsServerFrame(std::uint8_t opcode, bool fin, std::string_view payload) {
  std::string out;
  out.reserve(payload.size() + 10);
  out.push_back(static_cast<char>((fin ? 0x80 : 0x00) | (opcode & 0x0F)));
  const std::uint64_t n = payload.size();
  // 125 still fits the second byte; 126 goes out as 126, 0, 126, and 65536 takes the eight-byte
  // form.
  if (n < 126) {
    out.push_back(static_cast<char>(n));
  } else if (n <= 0xFFFF) {
    out.push_back(static_cast<char>(126));
    out.push_back(static_cast<char>(n >> 8));
    out.push_back(static_cast<char>(n & 0xFF));
  } else {
    out.push_back(static_cast<char>(127));
    for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<char>((n >> shift) & 0xFF));
  }
  out.append(payload);
  return out;
}

}  // namespace portal
