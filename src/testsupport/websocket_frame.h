#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace portal {

// WebSocket frame opcodes.
enum class WsOpcode : std::uint8_t {
  continuation = 0x0,
  text = 0x1,
  binary = 0x2,
  close = 0x8,
  ping = 0x9,
  pong = 0xA,
};

// The header of one WebSocket frame as it was on the wire.
struct WsFrameHeader {
  bool fin = false;
  std::uint8_t reservedBits = 0;  // RSV1..RSV3, 0 unless an extension is in use
  std::uint8_t opcode = 0;
  bool masked = false;
  std::array<unsigned char, 4> maskKey{};
  std::uint64_t payloadLength = 0;
  std::size_t headerLength = 0;  // bytes before the payload
};

// The header at the start of `bytes`, or nothing while more bytes are needed.
std::optional<WsFrameHeader> parseWsFrameHeader(std::string_view bytes);

// Removes (or applies) the masking of a payload in place.
void applyWsMask(std::string& payload, const std::array<unsigned char, 4>& key);

// One frame as a server sends it: never masked, shortest length encoding.
std::string encodeWsServerFrame(std::uint8_t opcode, bool fin, std::string_view payload);

}  // namespace portal
