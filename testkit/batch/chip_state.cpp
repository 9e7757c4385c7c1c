/*
 * Replays packets into a table of the state last sent, then follows the pointers in that state
 * through memory to the records, kernels and constants they name. ChipState keeps the newest words
 * for each opcode and index, so packets must be applied in the order the chip gets them.
 * HeapReader adds heap bases to the offsets in those words and reads through memory_, so the
 * memory must still hold what the state refers to. Its snapshot gathers the results under readable
 * names, with many of the followed pointers cleared. Platform 8 branches off to its own readers,
 * and platform 2 uses indirect blocks instead of unit records.
 */
#include "testkit/batch/chip_state.h"

#include <algorithm>
#include <bit>
#include <stdexcept>
#include <utility>

#include "norl3d/mlib/arithmetic.h"
#include "norl3d/mlib/bit_field.h"
#include "norl3d/mlib/set_bits.h"

namespace testkit {
namespace {

using norl3d::Field;
using norl3d::PlatformId;
using norl3d::valueOf;

constexpr u32 URB_REALLOCATION_BITS = 0x3F00;
constexpr u32 VERTEX_CACHE_INVALIDATE_P6 = 1u << 12;
constexpr u32 VERTEX_BUFFER_DWORDS = 4;

// These masks keep the address part of a word whose low bits hold other fields: 0x12345001 gives
// the base 0x12345000. Bases are aligned to 4096 bytes, other pointers to 32 or 64.
constexpr u32 BASE_ADDRESS = ~0xFFFu;
constexpr u32 POINTER_32 = ~0x1Fu;
constexpr u32 POINTER_64 = ~0x3Fu;
constexpr u32 NONE = ~0u;

struct UnitLayout {
  const char* name;
  u32 dwords;
  u32 samplerDword;
  u32 samplerCountShift;
  u32 viewportDword;
  u32 viewportDwords;
};
// The value of a Unit indexes this table, and one more than it picks the unit's dword in the
// pipelined-pointers packet, so the order must not change. NONE as a dword makes a read through
// at() throw.
constexpr UnitLayout UNITS[] = {
    {"vs", 7, 5, 0, NONE, 0}, {"gs", 7, 5, 0, NONE, 0},  {"clip", 11, NONE, 0, 6, 4},
    {"sf", 8, NONE, 0, 5, 8}, {"ps", 11, 4, 2, NONE, 0}, {"cc", 8, NONE, 0, 4, 2},
};

// A field names its dword, then its highest and lowest bit: this one is bits 25 to 18 of dword 1.
constexpr Field BINDING_COUNT{1, 25, 18};
constexpr Field SCRATCH_BASE{2, 31, 10};
constexpr Field CONSTANT_READ_OFFSET{3, 23, 18};
constexpr Field CONSTANT_READ_LENGTH{3, 30, 25};
constexpr Field CLIP_MODE{5, 15, 13};
constexpr Field PS_WIDTHS{5, 2, 0};
constexpr Field PS_DISPATCH{5, 19, 19};
constexpr Field VS_ENABLE{6, 0, 0};
constexpr u32 CLIP_REJECT_ALL = 3;
constexpr u32 URB_PARTITION_BITS = 0x00FFFC00;  // of dword 4, with the statistics bit
constexpr u32 PS_EXTRA_KERNEL_DWORD = 8;
constexpr u32 GROUP_DWORDS = 8;

// The constant URB's entries, and the fences of the URB that bound its constant region, in rows of 64 bytes.
constexpr Field CONSTANT_ENTRY_COUNT{1, 2, 0};
constexpr Field CONSTANT_ENTRY_ROWS{1, 8, 4};  // less one
constexpr Field CONSTANT_REGION_START{2, 19, 10};
constexpr Field CONSTANT_FENCE{2, 29, 20};
// One bit wider than on the other platforms, so a fence can reach row 2047 instead of 1023.
constexpr Field CONSTANT_FENCE_P7{2, 30, 20};
constexpr u32 SAMPLER_DWORDS = 4;
constexpr u32 SURFACE_DWORDS = 6;

// Render packets have 3 in their top three bits. Primitives have it too, but they draw rather than
// set state.
bool isRenderState(const Packet& packet) { return packet.opcode >> 29 == 3 && !packet.isPrimitive(); }

}  // namespace

void ChipState::apply(const Packet& packet) {
  if (platform_ == PlatformId::P2) return applyP2(packet);
  if (!isRenderState(packet) || packet.opcode == op::PIPELINE_SYNC) return;
  Words words = packet.words;
  if (packet.opcode == op::VERTEX_BUFFERS) {
    // Each four-dword entry is stored under its own buffer number, taken from its top bits, so a
    // packet that sends one buffer leaves the others as they were.
    for (auto entry = words.begin() + 1; words.end() - entry >= VERTEX_BUFFER_DWORDS; entry += VERTEX_BUFFER_DWORDS) {
      if (platform_ == PlatformId::P6) *entry &= ~VERTEX_CACHE_INVALIDATE_P6;
      packets_[packet.opcode | *entry >> (platform_ == PlatformId::P8 ? 26 : 27)].assign(entry,
                                                                                         entry + VERTEX_BUFFER_DWORDS);
    }
    return;
  }
  u32 index = 0;
  // Dropping these header bits makes two fences that differ only there count as the same state.
  if (packet.opcode == op::URB_FENCE) words[0] &= ~URB_REALLOCATION_BITS;
  // Several keys or streams share one opcode, so the selector in dword 1 becomes part of the
  // table's key. The opcode's low 16 bits are zero, which leaves room for it. A stream word of
  // 0x60000000 gives index 3.
  if (packet.opcode == op::CHROMA_KEY) index = words[1] >> 30;
  if (packet.opcode == op::STREAM_INDEX) index = words[1] >> 29 & 3;
  packets_[packet.opcode | index] = std::move(words);
}

// The header of an immediate or indirect packet has a bit for each part that follows.
void ChipState::applyP2(const Packet& packet) {
  // Walks the flags from the lowest bit up, and each set flag takes the next words for its part.
  // An indirect header with bits 8 and 10 set is followed by two dwords for part 0 and two for
  // part 2; part 1 keeps what an earlier packet gave it.
  const auto takeParts = [&](u32 firstBit, std::initializer_list<u32> lengths) {
    auto next = packet.words.begin() + 1;
    for (u32 part = 0; part < lengths.size(); ++part) {
      if ((packet[0] >> (firstBit + part) & 1) == 0) continue;
      const auto first = std::exchange(next, next + lengths.begin()[part]);
      packets_[packet.opcode | part].assign(first, next);
    }
    if (next != packet.words.end()) throw std::runtime_error("a packet's length disagrees with its parts");
  };
  switch (packet.opcode) {
    case op::IMMEDIATE_P2: return takeParts(4, {1, 1, 1, 1, 1, 1, 1, 1});
    case op::INDIRECT_P2: return takeParts(8, {2, 1, 2, 2, 2, 2});
    case op::BUFFER_P2: packets_[packet.opcode | packet[1] >> 24] = packet.words; break;
    case op::CHROMA_KEY_P2: packets_[packet.opcode | packet[1] >> 30] = packet.words; break;
    default:
      // A register load is no render state, but indirectBlock takes the heap's address from it.
      // Only the last load is kept, so that one must name the heap.
      if (isRenderState(packet) || packet.opcode == op::LOAD_REGISTER) packets_[packet.opcode] = packet.words;
  }
}

void ChipState::apply(const Batch& batch) {
  for (const Packet& packet : batch.packets()) apply(packet);
}

// Throws instead of returning empty words, so ask has() first where a packet is optional. The
// message gives the opcode's upper half in decimal: 0x78010000 appears as 30721.
const Words& ChipState::get(u32 opcode, u32 index) const {
  if (!has(opcode, index))
    throw std::runtime_error("the chip was never sent the packet " + std::to_string(opcode >> 16));
  return packets_.at(opcode | index);
}

// Every kernel is followed by zeros, and no instruction is all zero. A compacted kernel is padded at its old size.
Words HeapReader::codeAt(std::span<const u8> bytes) {
  constexpr std::size_t PADDING = 128;
  // The run of zeros may start inside the last instruction, so the end is rounded up to a whole
  // dword: 45 bytes become 12 dwords. Without such a run the whole span counts as code.
  const auto end = std::search_n(bytes.begin(), bytes.end(), PADDING, u8{0});
  return readWords(bytes, norl3d::divideRoundingUp<std::size_t>(end - bytes.begin(), sizeof(u32)));
}

std::span<const u8> HeapReader::generalHeap(u32 offset) const {
  return memory_((state_.get(op::STATE_BASE)[1] & BASE_ADDRESS) + offset);
}

std::span<const u8> HeapReader::surfaceHeap(u32 offset) const {
  return memory_((state_.get(op::STATE_BASE)[2] & BASE_ADDRESS) + offset);
}

// An empty result means the unit is switched off, which only GS and CLIP can be, through bit 0 of
// their pointer. Any other unit without a pointer throws.
Words HeapReader::unitRecord(Unit unit) const {
  if (isP8()) return unitRecordP8(unit);
  const u32 pointer = state_.get(op::PIPELINED_POINTERS)[1 + valueOf(unit)];
  if ((unit == Unit::GS || unit == Unit::CLIP) && (pointer & 1) == 0) return {};
  if ((pointer & POINTER_32) == 0)
    throw std::runtime_error(std::string("no record for the unit ") + UNITS[valueOf(unit)].name);
  return readWords(generalHeap(pointer & POINTER_32), UNITS[valueOf(unit)].dwords);
}

bool HeapReader::runsKernel(Unit unit) const {
  if (isP8()) return runsKernelP8(unit);
  const Words record = unitRecord(unit);
  if (record.empty() || unit == Unit::COLOR_CALC) return false;
  if (unit == Unit::VS) return VS_ENABLE.get(record) != 0;
  if (unit == Unit::PS) {
    // Each enabled width may have a kernel pointer of its own, so one that is set is enough.
    const auto hasKernel = [&](u32 width) { return (record[pixelKernelDword(width)] & POINTER_64) != 0; };
    return PS_DISPATCH.get(record) != 0 && std::ranges::any_of(pixelWidths(), hasKernel);
  }
  // A clip unit that rejects everything runs no kernel, even if its record still points to one.
  return (record[0] & POINTER_64) != 0 && (unit != Unit::CLIP || CLIP_MODE.get(record) != CLIP_REJECT_ALL);
}

// The low six bits of the pointer dword are no part of the address. A unit that is off has an
// empty record, so asking for its kernel throws.
std::span<const u8> HeapReader::kernel(Unit unit, u32 pointerDword) const {
  if (isP8()) return kernelP8(unit, pointerDword);
  // Platform 7 has a base of its own for kernels.
  const u32 base = state_.get(op::STATE_BASE)[state_.platform() == PlatformId::P7 ? 4 : 1] & BASE_ADDRESS;
  return memory_(base + (unitRecord(unit).at(pointerDword) & POINTER_64));
}

std::vector<u32> HeapReader::pixelWidths() const {
  std::vector<u32> widths;
  // Bit 0 stands for width 8, bit 1 for 16 and bit 2 for 32, so a field of 3 yields 8 and 16.
  for (u32 bit : norl3d::SetBits(PS_WIDTHS.get(unitRecord(Unit::PS)))) widths.push_back(8u << bit);
  return widths;
}

u32 HeapReader::pixelKernelDword(u32 width) const {
  if (isP8()) return pixelKernelDwordP8(width);
  // Only platform 7 with several widths enabled has separate pointers: width 8 in dword 0, 32 in
  // dword 8 and 16 in dword 9. Otherwise dword 0 serves whichever width is asked for.
  if (state_.platform() != PlatformId::P7 || width == 8 || std::has_single_bit(PS_WIDTHS.get(unitRecord(Unit::PS))))
    return 0;
  return PS_EXTRA_KERNEL_DWORD + (width == 16 ? 1 : 0);
}

Words HeapReader::sampler(Unit unit, u32 index) const {
  if (isP8())
    return dynamicRecord(stagePointerP8(op::SAMPLER_POINTERS_P8, unit) + index * SAMPLER_DWORDS * sizeof(u32),
                         SAMPLER_DWORDS);
  // Samplers lie 16 bytes apart, so index 3 is at the table's offset plus 48.
  const u32 table = unitRecord(unit).at(UNITS[valueOf(unit)].samplerDword) & POINTER_32;
  return readWords(generalHeap(table + index * SAMPLER_DWORDS * sizeof(u32)), SAMPLER_DWORDS);
}

Words HeapReader::borderColor(Unit unit, u32 index) const {
  if (isP8()) return dynamicRecord(sampler(unit, index)[2] & POINTER_32, 12);
  return readWords(generalHeap(sampler(unit, index)[2] & POINTER_32), state_.platform() == PlatformId::P7 ? 12 : 4);
}

Words HeapReader::viewport(Unit unit, u32 index) const {
  if (isP8()) return viewportP8(unit);
  const UnitLayout& layout = UNITS[valueOf(unit)];
  const u32 table = unitRecord(unit).at(layout.viewportDword) & POINTER_32;
  return readWords(generalHeap(table + index * layout.viewportDwords * sizeof(u32)), layout.viewportDwords);
}

// Takes two steps within the surface heap: the binding table's entry, four bytes for each index,
// then the record it points to. A zero entry gives empty words, not an error.
Words HeapReader::surface(Unit unit, u32 bindingIndex) const {
  const u32 table = isP8() ? stagePointerP8(op::BINDING_TABLE_POINTERS, unit)
                           : state_.get(op::BINDING_TABLE_POINTERS).at(1 + valueOf(unit)) & POINTER_32;
  const u32 entry = readWords(surfaceHeap(table + bindingIndex * sizeof(u32)), 1)[0] & POINTER_32;
  return entry == 0 ? Words{} : readWords(surfaceHeap(entry), SURFACE_DWORDS);
}

// The constant buffer reaches the kernels through an entry of the URB's constant region, which holds no more rows
// than the entry has. Without an entry, or with entries that the region cannot hold, no constants reach them.
Words HeapReader::constants() const {
  constexpr u32 VALID = 1u << 8;
  constexpr u32 ROW_DWORDS = 16;
  if (!state_.has(op::CONSTANT_BUFFER) || (state_.get(op::CONSTANT_BUFFER)[0] & VALID) == 0) return {};
  const u32 entryRows = constantEntryRows();
  const u32 word = state_.get(op::CONSTANT_BUFFER)[1];
  // The low six bits hold the row count less one. The word 0x1003 means four rows at offset
  // 0x1000; with an entry of two rows, only 32 dwords are read.
  const u32 rows = std::min((word & ~POINTER_64) + 1, entryRows);
  return rows == 0 ? Words{} : readWords(generalHeap(word & POINTER_64), rows * ROW_DWORDS);
}

u32 HeapReader::constantEntryRows() const {
  if (!state_.has(op::CONSTANT_URB)) return 0;
  const Words& room = state_.get(op::CONSTANT_URB);
  const u32 entries = CONSTANT_ENTRY_COUNT.get(room), entryRows = CONSTANT_ENTRY_ROWS.get(room) + 1;
  if (entries == 0) return 0;
  const Words& fences = state_.get(op::URB_FENCE);
  const Field& last = state_.platform() == PlatformId::P7 ? CONSTANT_FENCE_P7 : CONSTANT_FENCE;
  const u32 regionStart = CONSTANT_REGION_START.get(fences), regionEnd = last.get(fences);
  // The order is tested first because the unsigned difference would wrap. Four entries of two rows
  // need 8 rows: fences at 100 and 108 hold them, 100 and 107 throw.
  if (regionEnd < regionStart || entries * entryRows > regionEnd - regionStart)
    throw std::runtime_error("the constant URB's entries do not fit in the URB's constant region");
  return entryRows;
}

Words HeapReader::constants(Unit unit) const {
  if (isP8()) return constantsP8(unit);
  const Words record = unitRecord(unit);
  // Offset and length count groups of eight dwords: offset 2 and length 3 select dwords 16 up to,
  // but not including, 40.
  const u32 first = CONSTANT_READ_OFFSET.get(record) * GROUP_DWORDS;
  const u32 end = first + CONSTANT_READ_LENGTH.get(record) * GROUP_DWORDS;
  // A unit that reads no constants returns here, before constants() can demand fences or a buffer.
  if (first == end) return {};
  const Words all = constants();
  if (end > all.size())
    throw std::runtime_error(std::string("constants are missing for the unit ") + UNITS[valueOf(unit)].name);
  return {all.begin() + first, all.begin() + end};
}

// The second dword holds the count less one, so 4 reads five dwords. The part with index 1 arrives
// as a single dword without a count and must not be asked for here.
Words HeapReader::indirectBlock(IndirectBlock block) const {
  constexpr u32 VALID = 1, OFFSET = ~3u, HEAP_ADDRESS = 0x1FFFFFFC;
  const Words& pointer = state_.get(op::INDIRECT_P2, valueOf(block));
  if ((pointer[0] & VALID) == 0) return {};
  return readWords(memory_((state_.get(op::LOAD_REGISTER)[2] & HEAP_ADDRESS) + (pointer[0] & OFFSET)), pointer[1] + 1);
}

HeapReader::Snapshot HeapReader::snapshot() const {
  if (isP8()) return snapshotP8();
  Snapshot snapshot;
  if (state_.platform() == PlatformId::P2) {
    using enum IndirectBlock;
    for (IndirectBlock block : {STATIC_STATE, SAMPLERS, TEXTURES, PROGRAM, CONSTANTS})
      snapshot["block " + std::to_string(valueOf(block))] = indirectBlock(block);
    return snapshot;
  }
  for (Unit unit : {Unit::VS, Unit::GS, Unit::CLIP, Unit::SF, Unit::PS, Unit::COLOR_CALC}) {
    const UnitLayout& layout = UNITS[valueOf(unit)];
    const std::string name = layout.name;
    // This is a copy, so fields can be cleared below while the readers still fetch the untouched
    // record from memory.
    Words record = unitRecord(unit);
    if (record.empty()) continue;

    if (layout.viewportDword != NONE && (record[layout.viewportDword] & POINTER_32) != 0) {
      snapshot[name + " viewport"] = viewport(unit);
      record[layout.viewportDword] &= ~POINTER_32;
    }
    if (runsKernel(unit)) {
      addKernel(snapshot, name, unit, record);
      if (layout.samplerDword != NONE) {
        // The count is in groups of four. For the pixel unit it sits in bits 4 to 2, so low bits
        // of 0x08 give 2, meaning five to eight samplers.
        addSamplers(snapshot, name, unit, record[layout.samplerDword] >> layout.samplerCountShift & 7);
        record[layout.samplerDword] &= ~POINTER_32;
      }
    } else if (unit != Unit::COLOR_CALC) {
      // Without a kernel, the dwords that describe one are blanked, so leftovers in them do not
      // show up as differences.
      std::fill_n(record.begin(), 4, 0);
      if (unit == Unit::VS) record[4] &= URB_PARTITION_BITS;
      // Keeps only the bits below the sampler count: the lowest two for the pixel unit, none for
      // VS and GS, whose shift is 0.
      if (layout.samplerDword != NONE) record[layout.samplerDword] &= (1u << layout.samplerCountShift) - 1;
      if (unit == Unit::PS) record.resize(PS_EXTRA_KERNEL_DWORD);
    }
    snapshot[name] = record;
  }
  return snapshot;
}

void HeapReader::addKernel(Snapshot& snapshot, const std::string& name, Unit unit, Words& record) const {
  auto addCode = [&](const std::string& label, u32 dword) {
    snapshot[label] = codeAt(kernel(unit, dword));
    // The bits that share the dword with the pointer are appended to the code, because the
    // record's own copy is cleared or cut off below.
    snapshot[label].push_back(record[dword] & ~POINTER_64);
  };
  if (unit == Unit::PS) {
    for (u32 width : pixelWidths()) addCode(name + " kernel " + std::to_string(width), pixelKernelDword(width));
    // This must follow the loop, which still reads the extra pointers in dwords 8 and 9.
    record.resize(PS_EXTRA_KERNEL_DWORD);
  } else {
    addCode(name + " kernel", 0);
  }
  record[0] = 0;
  // Reduces the scratch address to whether there is one: a base of 0x5400 reads as 21 and is
  // stored as 1.
  SCRATCH_BASE.set(record, SCRATCH_BASE.get(record) != 0);

  snapshot[name + " constants"] = constants(unit);
  for (u32 index = 0; index < BINDING_COUNT.get(record); ++index)
    snapshot[name + " surface " + std::to_string(index)] = surface(unit, index);
}

// The record counts samplers in fours, so only the first of the last four is known to be there.
void HeapReader::addSamplers(Snapshot& snapshot, const std::string& name, Unit unit, u32 fours) const {
  // Two groups give indices 0 to 4. Adding 3 on the left, rather than subtracting it on the right,
  // keeps a count of 0 from wrapping.
  for (u32 index = 0; index + 3 < fours * 4; ++index) {
    Words words = sampler(unit, index);
    if ((words[2] & POINTER_32) != 0) snapshot[name + " border " + std::to_string(index)] = borderColor(unit, index);
    words[2] &= ~POINTER_32;
    snapshot[name + " sampler " + std::to_string(index)] = words;
  }
}

}  // namespace testkit
