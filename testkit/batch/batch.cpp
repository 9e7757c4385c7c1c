/*
 * Splits a run of command bytes into packets. The constructor reads one header at a time, has
 * shapeOf work out from its top bits how long the packet is and which bits name it, then stores
 * the words under that opcode and steps past them. A wrong length would make the next header start
 * in the middle of a packet, so the shapes must be exact for each platform.
 */
#include "testkit/batch/batch.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>

namespace testkit {
namespace {

using norl3d::PlatformId;

// The mask strips lengths and options from a header, and the length counts the header too.
struct Shape {
  u32 opcodeMask;
  u32 length;  // in dwords
};

// Bits 28 to 24 give the mask (2 << 4) - 1 = 0x1F. Shifting 2 rather than 1 also covers a full
// 32-bit field, where the shift yields 0 and the subtraction all ones.
constexpr u32 bits(u32 word, u32 high, u32 low) { return word >> low & ((2u << (high - low)) - 1); }

// A length field leaves out the first two dwords.
constexpr u32 lengthIn(u32 header, u32 highBit) { return bits(header, highBit, 0) + 2; }

Shape renderShapeP2(u32 header) {
  constexpr u32 FIRST_SHORT_STATE = 0x1C, LONG_STATE = 0x1D;
  constexpr u32 LOAD_IMMEDIATE = 0x04, PROGRAM = 0x05, CONSTANTS = 0x06;
  const u32 opcode = bits(header, 28, 24);
  if (opcode < FIRST_SHORT_STATE) return {0xFF000000, 1};
  if (opcode == FIRST_SHORT_STATE) return {0xFFF80000, 1};
  if (opcode != LONG_STATE) return {0xFF000000, bits(header, 17, 17) ? 1u : 2u};  // a primitive, indexed or not
  const u32 subOpcode = bits(header, 23, 16);
  // An immediate packet's length has only bits 3 to 0, because its part flags start at bit 4.
  return {0xFFFF0000, lengthIn(header, subOpcode == LOAD_IMMEDIATE                      ? 3
                                       : subOpcode == PROGRAM || subOpcode == CONSTANTS ? 8
                                                                                        : 7)};
}

Shape renderShape(PlatformId platform, u32 header) {
  constexpr u32 SINGLE_DWORD_GROUP = 1;
  const u32 opcode = header & 0xFFFF0000;
  // Both platform 3 opcodes lie outside the single-dword group, so without this test their low
  // bits would be taken for a length.
  const bool isSingle =
      bits(header, 28, 27) == SINGLE_DWORD_GROUP ||
      (platform == PlatformId::P3 && (opcode == op::PIPELINE_SELECT_P3 || opcode == op::STATISTICS_P3));
  return {0xFFFF0000, isSingle ? 1 : lengthIn(header, 7)};
}

Shape shapeOf(PlatformId platform, u32 header) {
  constexpr u32 PARSER = 0, BLITTER = 2, RENDERER = 3;
  constexpr u32 FIRST_LONG_PARSER_OPCODE = 0x10;
  switch (bits(header, 31, 29)) {
    // A batch end, 0x05000000, has opcode 0x0A here and is one dword; a data store, 0x10000000,
    // has 0x20 and carries a length.
    case PARSER: return {0xFF800000, bits(header, 28, 23) < FIRST_LONG_PARSER_OPCODE ? 1 : lengthIn(header, 5)};
    case BLITTER: return {0xFFC00000, lengthIn(header, 7)};
    case RENDERER: return platform == PlatformId::P2 ? renderShapeP2(header) : renderShape(platform, header);
    default: throw std::runtime_error("no packet has the header " + std::to_string(header));
  }
}

}  // namespace

Words readWords(std::span<const u8> bytes, std::size_t count) {
  if (bytes.size() < count * sizeof(u32))
    throw std::runtime_error("a packet or record runs past the end of its memory");
  Words words(count);
  // Copying the bytes avoids any demand on their alignment.
  if (count != 0) std::memcpy(words.data(), bytes.data(), count * sizeof(u32));
  return words;
}

Batch::Batch(PlatformId platform, std::span<const u8> commands) {
  while (!commands.empty() && !isClosed()) {
    const u32 header = readWords(commands, 1)[0];
    const Shape shape = shapeOf(platform, header);
    // readWords throws if the packet is cut short, so the subspan below stays within the bytes.
    if (header != op::NO_OP) packets_.push_back({header & shape.opcodeMask, readWords(commands, shape.length)});
    commands = commands.subspan(shape.length * sizeof(u32));
  }
}

std::vector<Packet> Batch::all(u32 opcode) const {
  std::vector<Packet> found;
  std::copy_if(packets_.begin(), packets_.end(), std::back_inserter(found),
               [&](const Packet& packet) { return packet.opcode == opcode; });
  return found;
}

u32 Batch::startAddress(PlatformId platform, std::span<const u8> batchStart) {
  const u32 field = readWords(batchStart, 2)[1];
  // Platform 8 holds the address in units of 16 bytes: a field of 0x100 means 0x1000.
  return platform == PlatformId::P8 ? field << 4 : field;
}

}  // namespace testkit
