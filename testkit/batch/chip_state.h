#pragma once

#include <functional>
#include <map>
#include <string>

#include "testkit/batch/batch.h"

namespace testkit {

// What the chip remembers of the packets that it has been sent: the latest of each kind. Bits that only trigger an
// action, such as a reallocation or a cache invalidation, are not remembered.
class ChipState {
 public:
  explicit ChipState(norl3d::PlatformId platform) : platform_(platform) {}

  norl3d::PlatformId platform() const { return platform_; }
  void apply(const Packet& packet);
  void apply(const Batch& batch);

  // Chroma keys and stream indices have an index. So do vertex buffers, whose words are their entry without a header,
  // and the parts of platform 2's immediate and indirect packets.
  bool has(u32 opcode, u32 index = 0) const { return packets_.contains(opcode | index); }
  // Throws when the chip has none.
  const Words& get(u32 opcode, u32 index = 0) const;
  // By opcode and index together.
  const std::map<u32, Words>& packets() const { return packets_; }

  bool operator==(const ChipState&) const = default;

 private:
  void applyP2(const Packet& packet);

  norl3d::PlatformId platform_;
  std::map<u32, Words> packets_;
};

// The bytes from a graphics address to the end of its allocation. Throws for an address that has none.
using MemoryReader = std::function<std::span<const u8>(u64 address)>;

enum class Unit : u32 { VS, GS, CLIP, SF, PS, COLOR_CALC };

// The parts of platform 2's indirect packet that have a length.
enum class IndirectBlock : u32 { STATIC_STATE = 0, SAMPLERS = 2, TEXTURES = 3, PROGRAM = 4, CONSTANTS = 5 };

// Follows the pointers of a chip into the state heaps.
class HeapReader {
 public:
  // Named records, with every pointer replaced by what it points at and without the fields that the chip ignores.
  using Snapshot = std::map<std::string, Words>;

  HeapReader(const ChipState& state, MemoryReader memory) : state_(state), memory_(std::move(memory)) {}

  // Empty for a geometry or clip unit that is switched off. On platform 8 it is the unit's packet, header included.
  Words unitRecord(Unit unit) const;
  bool runsKernel(Unit unit) const;
  // From the start pointer in that dword of the record to the end of the heap. 0 stands for the first pointer.
  std::span<const u8> kernel(Unit unit, u32 pointerDword = 0) const;
  // Those of 8, 16 and 32 that the pixel unit may dispatch.
  std::vector<u32> pixelWidths() const;
  // Which dword of the pixel unit's record has the start of the kernel that is 8, 16 or 32 wide.
  u32 pixelKernelDword(u32 width) const;

  Words sampler(Unit unit, u32 index) const;
  Words borderColor(Unit unit, u32 index) const;
  Words viewport(Unit unit, u32 index = 0) const;
  // Empty for an entry that points at no surface.
  Words surface(Unit unit, u32 bindingIndex) const;
  // The whole constant buffer, and the part of it that the unit reads. Empty without one. Platform 8 has only the
  // second.
  Words constants() const;
  Words constants(Unit unit) const;

  // Platform 8 keeps these apart from the colour calculator's record and the setup viewport.
  Words blendEntry(u32 target) const;
  Words depthStencil() const;
  Words scissor() const;

  // All that platform 2 has. Empty when the pointer names nothing.
  Words indirectBlock(IndirectBlock block) const;

  Snapshot snapshot() const;

 private:
  std::span<const u8> generalHeap(u32 offset) const;
  std::span<const u8> surfaceHeap(u32 offset) const;
  void addKernel(Snapshot& snapshot, const std::string& name, Unit unit, Words& record) const;
  void addSamplers(Snapshot& snapshot, const std::string& name, Unit unit, u32 fours) const;
  static Words codeAt(std::span<const u8> bytes);

  bool isP8() const { return state_.platform() == norl3d::PlatformId::P8; }
  Words dynamicRecord(u32 offset, u32 dwords) const;
  Words colorCalcRecord(u32 pointerDword, u32 offset, u32 dwords) const;
  // The rows of 64 bytes that an entry of the constant URB holds; 0 without an entry.
  u32 constantEntryRows() const;
  u32 stagePointerP8(u32 opcode, Unit unit) const;
  Words unitRecordP8(Unit unit) const;
  bool runsKernelP8(Unit unit) const;
  std::span<const u8> kernelP8(Unit unit, u32 pointerDword) const;
  u32 pixelKernelDwordP8(u32 width) const;
  Words viewportP8(Unit unit) const;
  Words constantsP8(Unit unit) const;
  Snapshot snapshotP8() const;
  void addStageP8(Snapshot& snapshot, Unit unit) const;

  const ChipState& state_;
  MemoryReader memory_;
};

}  // namespace testkit
