// Platform 8 has a packet for each unit, and pointer packets for the records that lie in its heaps.

#include <bit>
#include <stdexcept>

#include "norl3d/mlib/arithmetic.h"
#include "norl3d/mlib/bit_field.h"
#include "testkit/batch/chip_state.h"

namespace testkit {
namespace {

using norl3d::Field;
using norl3d::valueOf;

constexpr u32 BASE_ADDRESS = ~0xFFFu;
constexpr u32 POINTER_32 = ~0x1Fu;
constexpr u32 POINTER_64 = ~0x3Fu;
constexpr u32 DYNAMIC_BASE_DWORD = 3, DYNAMIC_BOUND_DWORD = 7;

// A field is its dword, highest bit and lowest bit: this one is bits 29 to 27 of dword 2.
constexpr Field SAMPLER_FOURS{2, 29, 27};
constexpr Field BINDING_COUNT{2, 25, 18};
constexpr Field SCRATCH_BASE{3, 31, 10};
constexpr Field VS_ENABLE{5, 0, 0};
constexpr Field PS_WIDTHS{5, 2, 0};
constexpr Field PS_DISPATCH{5, 19, 19};
constexpr u32 KERNEL_DWORD = 1, KERNEL_32_DWORD = 7, KERNEL_16_DWORD = 8;

// The stage's dword in the sampler and binding-table pointer packets, and its bit in their headers.
struct StageLayout {
  const char* name;
  u32 constantsOpcode;
  u32 pointerDword;
  u32 modifyBit;
};

StageLayout stageOf(Unit unit) {
  switch (unit) {
    case Unit::VS: return {"vs", op::VS_CONSTANTS_P8, 1, 8};
    case Unit::GS: return {"gs", op::GS_CONSTANTS_P8, 2, 9};
    case Unit::PS: return {"ps", op::PS_CONSTANTS_P8, 3, 12};
    default: throw std::runtime_error("the unit runs no kernel");
  }
}

// 0 for a pointer that the header does not tell the chip to take.
u32 takenPointer(const Words& packet, u32 dword, u32 modifyBit) {
  // The 0 for an untaken pointer makes `dynamicRecord` throw, so a record that was never pointed
  // at can't be read by mistake.
  return packet[0] >> modifyBit & 1 ? packet.at(dword) & POINTER_32 : 0;
}

}  // namespace

// Offsets count from the dynamic heap's base, and the bound is an address, not a size. A record
// may end exactly on it: with base 0x1000 and bound 0x3000, two dwords fit at offset 0x1FF8 but
// not at 0x1FFC.
Words HeapReader::dynamicRecord(u32 offset, u32 dwords) const {
  const Words& bases = state_.get(op::STATE_BASE);
  const u64 address = u64{bases[DYNAMIC_BASE_DWORD] & BASE_ADDRESS} + offset;
  if (offset == 0) throw std::runtime_error("a record is needed whose pointer is null");
  if (address + dwords * sizeof(u32) > (bases[DYNAMIC_BOUND_DWORD] & BASE_ADDRESS))
    throw std::runtime_error("a record lies beyond the dynamic heap's bound");
  return readWords(memory_(address), dwords);
}

Words HeapReader::colorCalcRecord(u32 pointerDword, u32 offset, u32 dwords) const {
  const u32 pointer = state_.get(op::COLOR_CALC_POINTERS_P8)[pointerDword];
  // Bit 0 says whether the chip takes the pointer. Without it `offset` has to go as well, or the
  // entry of target 3 would be read at 24 instead of being refused as null.
  return dynamicRecord(pointer & 1 ? (pointer & POINTER_64) + offset : 0, dwords);
}

Words HeapReader::blendEntry(u32 target) const { return colorCalcRecord(1, target * 2 * sizeof(u32), 2); }

Words HeapReader::depthStencil() const { return colorCalcRecord(2, 0, 3); }

Words HeapReader::scissor() const { return dynamicRecord(state_.get(op::SCISSOR_POINTER_P8)[1] & POINTER_32, 2); }

Words HeapReader::unitRecordP8(Unit unit) const {
  // Indexed by the value of `Unit`, so the order must follow the enum. The colour calculator has
  // no packet here and is read through its pointer.
  constexpr u32 OPCODES[] = {op::VS_P8, op::GS_P8, op::CLIP_P8, op::SF_P8, op::PS_P8};
  return unit == Unit::COLOR_CALC ? colorCalcRecord(3, 0, 6) : state_.get(OPCODES[valueOf(unit)]);
}

// Each unit shows it in its own way: the vertex unit by an enable bit, the geometry unit by a
// kernel pointer that isn't 0, the pixel unit by its dispatch bit.
bool HeapReader::runsKernelP8(Unit unit) const {
  if (unit == Unit::VS) return VS_ENABLE.get(unitRecord(unit)) != 0;
  if (unit == Unit::GS) return (unitRecord(unit)[KERNEL_DWORD] & POINTER_64) != 0;
  return unit == Unit::PS && PS_DISPATCH.get(unitRecord(unit)) != 0;
}

std::span<const u8> HeapReader::kernelP8(Unit unit, u32 pointerDword) const {
  constexpr u32 INSTRUCTION_BASE_DWORD = 5;
  return memory_((state_.get(op::STATE_BASE)[INSTRUCTION_BASE_DWORD] & BASE_ADDRESS) +
                 (unitRecord(unit).at(pointerDword == 0 ? KERNEL_DWORD : pointerDword) & POINTER_64));
}

u32 HeapReader::pixelKernelDwordP8(u32 width) const {
  // A sole width has its kernel in the first pointer, whatever that width is. With width bits 010
  // the 16-wide kernel is at dword 1; with 011 the 8-wide one is there and the 16-wide one at
  // dword 8.
  if (width == 8 || std::has_single_bit(PS_WIDTHS.get(unitRecord(Unit::PS)))) return KERNEL_DWORD;
  return width == 16 ? KERNEL_16_DWORD : KERNEL_32_DWORD;
}

u32 HeapReader::stagePointerP8(u32 opcode, Unit unit) const {
  return takenPointer(state_.get(opcode), stageOf(unit).pointerDword, stageOf(unit).modifyBit);
}

Words HeapReader::viewportP8(Unit unit) const {
  const Words& pointers = state_.get(op::VIEWPORT_POINTERS_P8);
  if (unit == Unit::CLIP) return dynamicRecord(takenPointer(pointers, 1, 10), 4);
  if (unit == Unit::SF) return dynamicRecord(takenPointer(pointers, 2, 11), 6);
  // Any unit other than clip and setup gets the colour calculator's viewport.
  return dynamicRecord(takenPointer(pointers, 3, 12), 2);
}

// The first buffer lies in the dynamic heap; the other three have graphics addresses.
Words HeapReader::constantsP8(Unit unit) const {
  constexpr u32 FIRST_VALID_BIT = 12, REGISTER_DWORDS = 8;
  const Words& packet = state_.get(stageOf(unit).constantsOpcode);
  Words all;
  for (u32 buffer = 0; buffer < 4; ++buffer) {
    // A buffer that is switched off adds nothing, so the next valid one follows directly on the
    // words before it.
    if ((packet[0] >> (FIRST_VALID_BIT + buffer) & 1) == 0) continue;
    const u32 address = packet[1 + buffer] & POINTER_32;
    // The low five bits hold the length in registers of 8 dwords, less one: 0x1003 means address
    // 0x1000 and (3 + 1) * 8 = 32 dwords.
    const u32 dwords = ((packet[1 + buffer] & ~POINTER_32) + 1) * REGISTER_DWORDS;
    const Words words = buffer == 0 ? dynamicRecord(address, dwords) : readWords(memory_(address), dwords);
    all.insert(all.end(), words.begin(), words.end());
  }
  return all;
}

HeapReader::Snapshot HeapReader::snapshotP8() const {
  constexpr u32 TARGET_COUNT = 8;
  // These records are read whether or not a stage runs, so a null pointer to one of them makes the
  // whole snapshot throw.
  Snapshot snapshot{{"clip", unitRecord(Unit::CLIP)},     {"clip viewport", viewport(Unit::CLIP)},
                    {"sf", unitRecord(Unit::SF)},         {"sf viewport", viewport(Unit::SF)},
                    {"cc", unitRecord(Unit::COLOR_CALC)}, {"cc viewport", viewport(Unit::COLOR_CALC)},
                    {"depth stencil", depthStencil()},    {"scissor", scissor()}};
  for (u32 target = 0; target < TARGET_COUNT; ++target)
    snapshot["blend " + std::to_string(target)] = blendEntry(target);
  for (Unit unit : {Unit::VS, Unit::GS, Unit::PS}) addStageP8(snapshot, unit);
  return snapshot;
}

// Adds a stage's record and, if it runs a kernel, its code, constants, surfaces and samplers.
// Pointers are then taken out of the record, so that two chips whose heaps are laid out
// differently can still give equal snapshots.
void HeapReader::addStageP8(Snapshot& snapshot, Unit unit) const {
  const std::string name = stageOf(unit).name;
  // The reference stays valid while more entries are added, because a map doesn't move its
  // elements; the edits below therefore land in the snapshot.
  Words& record = snapshot[name] = unitRecord(unit);
  if (!runsKernel(unit)) return;

  if (unit == Unit::PS) {
    for (u32 bit = 0; bit < PS_WIDTHS.width(); ++bit) {
      // Bits 0, 1 and 2 stand for widths 8, 16 and 32, hence 8 << bit.
      if (PS_WIDTHS.get(record) >> bit & 1)
        snapshot[name + " kernel " + std::to_string(8 << bit)] = codeAt(kernel(unit, pixelKernelDword(8 << bit)));
    }
    // Cuts off the dwords from 7 on, among them the pointers to the 32-wide and 16-wide kernels.
    // The fields read below lie in dwords 2 and 3 and survive.
    record.resize(KERNEL_32_DWORD);
  } else {
    snapshot[name + " kernel"] = codeAt(kernel(unit));
  }
  record[KERNEL_DWORD] = 0;
  // Keeps whether there is a scratch base, as 0 or 1, but not where it is.
  SCRATCH_BASE.set(record, SCRATCH_BASE.get(record) != 0);

  snapshot[name + " constants"] = constants(unit);
  for (u32 index = 0; index < BINDING_COUNT.get(record); ++index)
    snapshot[name + " surface " + std::to_string(index)] = surface(unit, index);
  // Only the pixel unit is told how many samplers it has.
  if (stagePointerP8(op::SAMPLER_POINTERS_P8, unit) != 0)
    addSamplers(snapshot, name, unit, std::max(SAMPLER_FOURS.get(record), 1u));
}

}  // namespace testkit
