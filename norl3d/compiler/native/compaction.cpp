/*
 * Packs full instructions into the 8-byte form and unpacks them again by means of the chip's fixed
 * tables. Packing gathers groups of fields into keys, looks each key up and stores the index of
 * the entry; other fields are copied as they are. One key without an entry is enough to leave the
 * instruction in its full form. Unpacking goes through the same lists of keys and copied fields in
 * the other direction, so a change to a list affects both. Finished code is read through
 * fetchInstruction, which accepts either size and gives out full forms.
 */
#include "norl3d/compiler/native/compaction.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "norl3d/compiler/native/opcode_table.h"

namespace norl3d {
namespace {

using namespace isa;
using namespace isa::field;

using Table = std::array<u32, 32>;

// An entry's position is the index stored in the compact form, so the order is part of the
// encoding and must not change. Each index has five bits and each table 32 entries, so an index
// read from code can't run past the end.
struct CompactionTables {
  Table control, dataType, subRegister, sourceIndex;
};

// clang-format off
constexpr CompactionTables TABLES_P67{
    .control = {0x00000, 0x08000, 0x06000, 0x00002, 0x04000, 0x02000, 0x08020, 0x08100,
                0x0A020, 0x00102, 0x18000, 0x01102, 0x09100, 0x00100, 0x18020, 0x01100,
                0x16000, 0x1A020, 0x06100, 0x04100, 0x08008, 0x08004, 0x07800, 0x05600,
                0x06010, 0x02100, 0x08024, 0x08028, 0x06006, 0x0000A, 0x0A028, 0x0A024},
    .dataType = {0x08021, 0x0B5AD, 0x08231, 0x0F7BD, 0x0B5AC, 0x081AD, 0x08020, 0x145B1,
                 0x0C62D, 0x08022, 0x08236, 0x10231, 0x08232, 0x18232, 0x0F7BC, 0x08128,
                 0x14631, 0x0A529, 0x08229, 0x10236, 0x28231, 0x0B62D, 0x08109, 0x0B62C,
                 0x34631, 0x083BD, 0x30231, 0x1812A, 0x28229, 0x0B58C, 0x081A1, 0x0A508},
    .subRegister = {0x0000, 0x0080, 0x0200, 0x0800, 0x0020, 0x4000, 0x0010, 0x1800,
                    0x1400, 0x0100, 0x1000, 0x0008, 0x0040, 0x0001, 0x0400, 0x00A0,
                    0x0007, 0x0220, 0x3000, 0x0180, 0x0002, 0x0004, 0x0060, 0x0802,
                    0x1CC6, 0x1D08, 0x0CC6, 0x0218, 0x0C84, 0x1806, 0x0086, 0x0230},
    .sourceIndex = {0x000, 0x468, 0x588, 0x690, 0x348, 0x58A, 0x570, 0x678,
                    0x228, 0x028, 0x450, 0xF6C, 0x58C, 0x46C, 0x694, 0x44C,
                    0x328, 0x002, 0xF4C, 0x668, 0x548, 0x004, 0x02C, 0x46A,
                    0x038, 0x558, 0x120, 0x580, 0x404, 0x438, 0x160, 0xF74},
};

// In dataType, 0x0F7BD stands at both 23 and 25. Packing uses 23, the first match; unpacking takes
// either.
constexpr CompactionTables TABLES_P8{
    .control = {0x00000, 0x08000, 0x06000, 0x00100, 0x02000, 0x01100, 0x00102, 0x00002,
                0x08100, 0x0A000, 0x16000, 0x04000, 0x1A000, 0x18000, 0x09100, 0x08008,
                0x08004, 0x00008, 0x00004, 0x07100, 0x01102, 0x06100, 0x06001, 0x04001,
                0x06002, 0x06005, 0x06009, 0x06010, 0x06003, 0x06004, 0x06108, 0x04009},
    .dataType = {0x09C00, 0x08C20, 0x09C01, 0x08060, 0x0AD29, 0x081AD, 0x0C62C, 0x0BDAD,
                 0x081EC, 0x08061, 0x08CA5, 0x08041, 0x08231, 0x08229, 0x08020, 0x08232,
                 0x0A529, 0x0B4A5, 0x081A5, 0x0C629, 0x0B62C, 0x0B5A5, 0x0BDA5, 0x0F7BD,
                 0x0F7BC, 0x0F7BD, 0x0F79D, 0x0F7BE, 0x08021, 0x08022, 0x09FDD, 0x083BE},
    .subRegister = {0x0000, 0x0004, 0x0180, 0x7000, 0x3C08, 0x0400, 0x0010, 0x0C0C,
                    0x1000, 0x0200, 0x0294, 0x0056, 0x2000, 0x6000, 0x0800, 0x0080,
                    0x0008, 0x4000, 0x0280, 0x1400, 0x1800, 0x0054, 0x5A94, 0x2800,
                    0x008F, 0x3000, 0x7C00, 0x5000, 0x000F, 0x088F, 0x108F, 0x0C00},
    .sourceIndex = {0x000, 0x588, 0x468, 0x228, 0x690, 0x120, 0x46C, 0x570,
                    0x678, 0x328, 0x58C, 0x220, 0x58A, 0x002, 0x550, 0x568,
                    0xF4C, 0xF2C, 0x670, 0x589, 0x558, 0x348, 0x42C, 0x400,
                    0x370, 0x310, 0x300, 0x46A, 0x378, 0x070, 0x320, 0x350},
};
// clang-format on

constexpr Field through(Field first, Field last) { return {first.dword, last.high, first.low}; }

// A table's key is these fields of the full instruction side by side, the first lowest.
constexpr Field CONTROL_KEY[] = {through(ACCESS_MODE, EXEC_SIZE), SATURATE};
// Includes the register file of each source, so a matching entry also settles whether there is an
// immediate.
constexpr Field DATA_TYPE_KEY[] = {through(DST_FILE, SOURCE[1].type), through(DST_STRIDE, DST_INDIRECT)};
// The order matters: lookUp can leave out parts only from the end, as it must for a source that is
// an immediate.
constexpr Field SUB_REGISTER_KEY[] = {DST_SUB_REGISTER, SOURCE[0].subRegister, SOURCE[1].subRegister};
// Both sources share one table, hence a key of the same shape for each.
constexpr Field SOURCE_KEY[][1] = {{through(SOURCE[0].absolute, SOURCE[0].verticalStride)},
                                   {through(SOURCE[1].absolute, SOURCE[1].verticalStride)}};

// The compact form.
constexpr Field CONTROL_INDEX{0, 12, 8};
constexpr Field DATA_TYPE_INDEX{0, 17, 13};
constexpr Field SUB_REGISTER_INDEX{0, 22, 18};
// The index of source 0 straddles two words: 13, binary 01101, is stored as 1 in the low two bits
// and 3 in the high three.
constexpr Field SOURCE0_INDEX_LOW{0, 31, 30};
constexpr Field SOURCE0_INDEX_HIGH{1, 2, 0};
constexpr Field SOURCE1_INDEX{1, 7, 3};
constexpr Field SOURCE1_REGISTER{1, 31, 24};
// An immediate takes over the places of source 1's register and table index, so a compact
// instruction has either the one or the other.
constexpr Field IMMEDIATE_LOW = SOURCE1_REGISTER;
constexpr Field IMMEDIATE_HIGH = SOURCE1_INDEX;
constexpr Field COMPACT_IMMEDIATE{0, IMMEDIATE_LOW.width() + IMMEDIATE_HIGH.width() - 1, 0};  // the two joined
// The 13 joined bits are signed, so the largest value is 8191 / 2 = 4095. 4096 would set the top
// bit and come back as -4096.
constexpr u32 MAX_COMPACT_IMMEDIATE = COMPACT_IMMEDIATE.maxValue() / 2;

// Fields that bypass the tables. Packing reads `full` and writes `compact`; unpacking does the
// reverse.
constexpr struct {
  Field full, compact;
} COPIED_FIELDS[] = {
    {OPCODE, OPCODE},
    {BREAKPOINT, {0, 7, 7}},
    {ACCUMULATOR_WRITE_P8, {0, 23, 23}},
    {CONDITION, CONDITION},
    {FLAG_SUB_REGISTER, {0, 28, 28}},
    {DST_REGISTER, {1, 15, 8}},
    {SOURCE[0].number, {1, 23, 16}},
    {SOURCE[1].number, SOURCE1_REGISTER},
};

const CompactionTables& tablesOf(PlatformId platform) { return platform == PlatformId::P8 ? TABLES_P8 : TABLES_P67; }

// The first entry that agrees with the instruction in the given leading parts of the key.
std::optional<u32> lookUp(const Table& table, std::span<const Field> parts, const NativeInstruction& instruction) {
  // Parts of 3 and 2 bits that hold 5 and 2 give the key 5 | 2 << 3 = 21, which is compared under
  // the mask 31.
  u32 key = 0;
  u32 width = 0;
  for (Field part : parts) {
    key |= instruction.get(part) << width;
    width += part.width();
  }
  // With fewer parts than the table's entries have, the mask hides the upper bits of each entry,
  // so they may be anything. The total width must stay below 32 for the shift to be defined.
  const u32 compared = (1u << width) - 1;
  const auto found = std::find_if(table.begin(), table.end(), [&](u32 entry) { return (entry & compared) == key; });
  if (found == table.end()) return std::nullopt;
  return static_cast<u32>(found - table.begin());
}

// The inverse of the key building in lookUp. The parts still to come sit above the current one in
// the key, so this relies on set() taking only as many low bits as the field holds.
void scatter(u32 key, std::span<const Field> parts, NativeInstruction& instruction) {
  for (Field part : parts) {
    instruction.set(part, key);
    key >>= part.width();
  }
}

// How many sources come before the immediate: 2 if there is none.
u32 countRegisterSources(const NativeInstruction& instruction) {
  u32 count = 0;
  // An immediate in source 0 ends the count at 0, whatever the fields of source 1 contain.
  while (count < std::size(SOURCE) &&
         instruction.get<NativeRegisterFile>(SOURCE[count].file) != NativeRegisterFile::IMMEDIATE) {
    ++count;
  }
  return count;
}

bool mayCompact(PlatformId platform, const NativeInstruction& instruction) {
  if (instruction.get<bool>(END_OF_THREAD)) return false;
  if (platform != PlatformId::P8) return !instruction.get<bool>(NO_CMASK);
  // The compact form has room for the jump of a jmpi or a call, but not for those of the other flow instructions.
  const NativeOpcode opcode = instruction.opcode();
  if (opcode == NativeOpcode::JMPI || opcode == NativeOpcode::CALL) return true;
  // A mad has the three-source format on this platform, so the two-source fields of the keys don't
  // describe it.
  return opcode != NativeOpcode::MAD && jumpFields(platform, opcode).empty();
}

}  // namespace

bool compactInstruction(PlatformId platform, NativeInstruction& instruction) {
  // A compact instruction must not come through again: its bits would be read as if they were in
  // the full layout.
  if (!hasCompaction(platform) || instruction.isCompacted()) return false;
  // This one skips the tables, and its index fields are never filled in. expandInstruction
  // therefore has to recognize it by its opcode before it uses any index.
  if (platform == PlatformId::P8 && instruction.opcode() == NativeOpcode::NENOP) {
    instruction.set(COMPACTED, true);
    return true;
  }
  if (!mayCompact(platform, instruction)) return false;

  // Only platform 8's data types include immediates, so the others never get further with one.
  const CompactionTables& tables = tablesOf(platform);
  const auto dataType = lookUp(tables.dataType, DATA_TYPE_KEY, instruction);
  if (!dataType) return false;
  const u32 registerSources = countRegisterSources(instruction);
  const bool hasImmediate = registerSources < std::size(SOURCE);
  // The comparison is unsigned, so it also turns away negative immediates: -1 reads as 0xFFFFFFFF.
  if (hasImmediate && instruction.get(IMMEDIATE) > MAX_COMPACT_IMMEDIATE) return false;

  const auto sourceIndex = [&](u32 source) {
    // An immediate has no region to look up. Index 0 only fills the place, and for source 1
    // setCompactImmediate overwrites it.
    return source < registerSources ? lookUp(tables.sourceIndex, SOURCE_KEY[source], instruction) : 0u;
  };
  const auto control = lookUp(tables.control, CONTROL_KEY, instruction);
  const auto subRegister =
      lookUp(tables.subRegister, std::span(SUB_REGISTER_KEY).first(1 + registerSources), instruction);
  const auto source0 = sourceIndex(0);
  const auto source1 = sourceIndex(1);
  if (!control || !subRegister || !source0 || !source1) return false;

  // Built separately and assigned at the end, after every look-up has succeeded, so a refusal
  // leaves the caller's instruction untouched.
  NativeInstruction compact;
  for (const auto& copied : COPIED_FIELDS) compact.set(copied.compact, instruction.get(copied.full));
  compact.set(COMPACTED, true);
  compact.set(CONTROL_INDEX, *control);
  compact.set(DATA_TYPE_INDEX, *dataType);
  compact.set(SUB_REGISTER_INDEX, *subRegister);
  compact.set(SOURCE0_INDEX_LOW, SOURCE0_INDEX_HIGH, *source0);
  compact.set(SOURCE1_INDEX, *source1);
  // Has to follow the copied fields and the source 1 index, which write to the same bits. 300, or
  // 0x12C, is stored as 0x2C in the low part and 1 in the high part.
  if (hasImmediate) setCompactImmediate(compact, instruction.getSigned(IMMEDIATE));
  instruction = compact;
  return true;
}

NativeInstruction expandInstruction(PlatformId platform, const NativeInstruction& compact) {
  NativeInstruction full;
  if (!compact.isCompacted()) return full;
  if (compact.opcode() == NativeOpcode::NENOP) {
    full.set(OPCODE, NativeOpcode::NENOP);
    return full;
  }

  const CompactionTables& tables = tablesOf(platform);
  for (const auto& copied : COPIED_FIELDS) full.set(copied.full, compact.get(copied.compact));
  scatter(tables.control[compact.get(CONTROL_INDEX)], CONTROL_KEY, full);
  scatter(tables.dataType[compact.get(DATA_TYPE_INDEX)], DATA_TYPE_KEY, full);
  scatter(tables.subRegister[compact.get(SUB_REGISTER_INDEX)], SUB_REGISTER_KEY, full);
  scatter(tables.sourceIndex[compact.get(SOURCE0_INDEX_LOW, SOURCE0_INDEX_HIGH)], SOURCE_KEY[0], full);
  scatter(tables.sourceIndex[compact.get(SOURCE1_INDEX)], SOURCE_KEY[1], full);
  if (platform != PlatformId::P8) return full;

  // The data-type entry brings a destination stride with it, but Align16 has a write mask instead,
  // so the stride is cleared after the scatter.
  if (full.get<AccessMode>(ACCESS_MODE) == AccessMode::ALIGN16) full.set(DST_STRIDE, 0);
  // The count works only now that the data-type entry has restored the source files. The immediate
  // goes in last so that nothing scattered or copied can disturb it; the 13 bits 0x1FFE become -2.
  if (countRegisterSources(full) < std::size(SOURCE)) {
    full.set(IMMEDIATE, COMPACT_IMMEDIATE.decodeSigned(compact.get(IMMEDIATE_LOW, IMMEDIATE_HIGH)));
  }
  return full;
}

// The range isn't checked: a value outside -4096 to 4095 loses its upper bits. Use it only on an
// instruction with an immediate, since it replaces source 1's register and index.
void setCompactImmediate(NativeInstruction& compact, i32 value) {
  compact.set(IMMEDIATE_LOW, IMMEDIATE_HIGH, static_cast<u32>(value));
}

std::optional<FetchedInstruction> fetchInstruction(PlatformId platform, std::span<const u8> code, u32 offset) {
  // Also keeps the subtraction below from wrapping around.
  if (offset >= code.size()) return std::nullopt;
  const size_t available = std::min<size_t>(code.size() - offset, INSTRUCTION_BYTES);
  NativeInstruction stored;
  std::memcpy(stored.words.data(), &code[offset], available);
  // Near the end of the code fewer bytes than a full instruction may be left, and the rest of
  // `stored` stays zero. With 8 bytes left, a compact instruction is still returned, while a full
  // one is refused.
  if (stored.byteSize() > available) return std::nullopt;
  return FetchedInstruction{stored.isCompacted() ? expandInstruction(platform, stored) : stored, stored.byteSize()};
}

}  // namespace norl3d
