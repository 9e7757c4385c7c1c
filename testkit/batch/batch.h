#pragma once

#include <span>
#include <vector>

#include "norl3d/core/platform_desc.h"

namespace testkit {

using Words = std::vector<u32>;

// A packet's header without its length and options. These hold for platforms 3 to 8.
namespace op {
constexpr u32 NO_OP = 0x00000000;
constexpr u32 FLUSH = 0x02000000;
constexpr u32 BATCH_END = 0x05000000;
constexpr u32 STORE_DATA = 0x10000000;
constexpr u32 LOAD_REGISTER = 0x11000000;
constexpr u32 STORE_REGISTER = 0x12000000;
constexpr u32 COPY_BLOCK = 0x50C00000;
constexpr u32 URB_FENCE = 0x60000000;
constexpr u32 CONSTANT_URB = 0x60010000;
constexpr u32 CONSTANT_BUFFER = 0x60020000;
constexpr u32 STATE_BASE = 0x61010000;
constexpr u32 SYSTEM_INSTRUCTION = 0x61020000;
constexpr u32 PIPELINE_SELECT_P3 = 0x61040000;
constexpr u32 STATISTICS = 0x680B0000;
constexpr u32 PIPELINE_SELECT = 0x69040000;
constexpr u32 PIPELINED_POINTERS = 0x78000000;
constexpr u32 BINDING_TABLE_POINTERS = 0x78010000;
constexpr u32 VERTEX_BUFFERS = 0x78080000;
constexpr u32 VERTEX_ELEMENTS = 0x78090000;
constexpr u32 INDEX_BUFFER = 0x780A0000;
constexpr u32 STATISTICS_P3 = 0x780B0000;
constexpr u32 DRAWING_RECTANGLE = 0x79000000;
constexpr u32 CONSTANT_COLOR = 0x79010000;
constexpr u32 PALETTE = 0x79020000;
constexpr u32 CHROMA_KEY = 0x79040000;
constexpr u32 DEPTH_BUFFER = 0x79050000;
constexpr u32 POLYGON_STIPPLE_OFFSET = 0x79060000;
constexpr u32 POLYGON_STIPPLE_PATTERN = 0x79070000;
constexpr u32 LINE_STIPPLE = 0x79080000;
constexpr u32 DEPTH_OFFSET_CLAMP = 0x79090000;
constexpr u32 ANTIALIAS_PARAMETERS = 0x790A0000;
constexpr u32 STREAM_INDEX = 0x790B0000;
constexpr u32 SEPARATE_STENCIL = 0x790E0000;
constexpr u32 DEPTH_SUMMARY = 0x790F0000;
constexpr u32 DEPTH_CLEAR_VALUE = 0x79100000;
constexpr u32 FILTER_PARAMETERS = 0x79110000;
constexpr u32 PIPELINE_SYNC = 0x7A000000;
constexpr u32 PRIMITIVE = 0x7B000000;

constexpr u32 SAMPLER_POINTERS_P8 = 0x78020000;
constexpr u32 URB_P8 = 0x78050000;
constexpr u32 VIEWPORT_POINTERS_P8 = 0x780D0000;
constexpr u32 COLOR_CALC_POINTERS_P8 = 0x780E0000;
constexpr u32 SCISSOR_POINTER_P8 = 0x780F0000;
constexpr u32 VS_P8 = 0x78100000;
constexpr u32 GS_P8 = 0x78110000;
constexpr u32 CLIP_P8 = 0x78120000;
constexpr u32 SF_P8 = 0x78130000;
constexpr u32 PS_P8 = 0x78140000;
constexpr u32 VS_CONSTANTS_P8 = 0x78150000;
constexpr u32 GS_CONSTANTS_P8 = 0x78160000;
constexpr u32 PS_CONSTANTS_P8 = 0x78170000;
constexpr u32 SAMPLE_MASK_P8 = 0x78180000;
constexpr u32 SECOND_PALETTE_P8 = 0x790C0000;
constexpr u32 MULTISAMPLE_P8 = 0x790D0000;

constexpr u32 IMMEDIATE_P2 = 0x7D040000;
constexpr u32 INDIRECT_P2 = 0x7D070000;
constexpr u32 CHROMA_KEY_P2 = 0x7D860000;
constexpr u32 BUFFER_P2 = 0x7D8E0000;
constexpr u32 PRIMITIVE_P2 = 0x7F000000;
}  // namespace op

struct Packet {
  u32 opcode = 0;
  Words words;  // the header first

  u32 operator[](u32 dword) const { return words.at(dword); }
  bool isPrimitive() const { return opcode == op::PRIMITIVE || opcode == op::PRIMITIVE_P2; }
  bool operator==(const Packet&) const = default;
};

// Commands as the chip's parser sees them. Throws std::runtime_error at a header of no known type, and at a packet that
// runs past the end.
class Batch {
 public:
  // Reads up to and including a batch end, or else all of the bytes. Padding is left out.
  Batch(norl3d::PlatformId platform, std::span<const u8> commands);

  const std::vector<Packet>& packets() const { return packets_; }
  bool isClosed() const { return !packets_.empty() && packets_.back().opcode == op::BATCH_END; }
  std::vector<Packet> all(u32 opcode) const;
  std::size_t count(u32 opcode) const { return all(opcode).size(); }

  // The address that a batch-start packet names.
  static u32 startAddress(norl3d::PlatformId platform, std::span<const u8> batchStart);

 private:
  std::vector<Packet> packets_;
};

// Throws when there are not that many.
Words readWords(std::span<const u8> bytes, std::size_t count);

}  // namespace testkit
