/*
 * Brings both instruction lengths to one four-word form, so that a decoder needs to know only that
 * form. fetchInstruction tests the compaction bit and either copies 16 bytes or hands 8 to
 * expandCompact. Expansion starts from zeroed words, copies some fields straight across and looks
 * others up in the platform's tables. The tables must exist before expandCompact is called, which
 * fetchInstruction checks first.
 */
#include "testkit/executor/compaction.h"

#include <cstring>

#include "testkit/executor/memory.h"

namespace testkit::native {

namespace {

// An entry's position is the 5-bit index in the compact instruction, so the order is part of the
// encoding and entries must not be moved.
constexpr CompactionTables TABLES_P67{
    .control = {0x00000, 0x08000, 0x06000, 0x00002, 0x04000, 0x02000, 0x08020, 0x08100, 0x0A020, 0x00102, 0x18000,
                0x01102, 0x09100, 0x00100, 0x18020, 0x01100, 0x16000, 0x1A020, 0x06100, 0x04100, 0x08008, 0x08004,
                0x07800, 0x05600, 0x06010, 0x02100, 0x08024, 0x08028, 0x06006, 0x0000A, 0x0A028, 0x0A024},
    .dataType = {0x08021, 0x0B5AD, 0x08231, 0x0F7BD, 0x0B5AC, 0x081AD, 0x08020, 0x145B1, 0x0C62D, 0x08022, 0x08236,
                 0x10231, 0x08232, 0x18232, 0x0F7BC, 0x08128, 0x14631, 0x0A529, 0x08229, 0x10236, 0x28231, 0x0B62D,
                 0x08109, 0x0B62C, 0x34631, 0x083BD, 0x30231, 0x1812A, 0x28229, 0x0B58C, 0x081A1, 0x0A508},
    .subRegister = {0x0000, 0x0080, 0x0200, 0x0800, 0x0020, 0x4000, 0x0010, 0x1800, 0x1400, 0x0100, 0x1000,
                    0x0008, 0x0040, 0x0001, 0x0400, 0x00A0, 0x0007, 0x0220, 0x3000, 0x0180, 0x0002, 0x0004,
                    0x0060, 0x0802, 0x1CC6, 0x1D08, 0x0CC6, 0x0218, 0x0C84, 0x1806, 0x0086, 0x0230},
    .sourceIndex = {0x000, 0x468, 0x588, 0x690, 0x348, 0x58A, 0x570, 0x678, 0x228, 0x028, 0x450,
                    0xF6C, 0x58C, 0x46C, 0x694, 0x44C, 0x328, 0x002, 0xF4C, 0x668, 0x548, 0x004,
                    0x02C, 0x46A, 0x038, 0x558, 0x120, 0x580, 0x404, 0x438, 0x160, 0xF74},
};

constexpr CompactionTables TABLES_P8{
    .control = {0x00000, 0x08000, 0x06000, 0x00100, 0x02000, 0x01100, 0x00102, 0x00002, 0x08100, 0x0A000, 0x16000,
                0x04000, 0x1A000, 0x18000, 0x09100, 0x08008, 0x08004, 0x00008, 0x00004, 0x07100, 0x01102, 0x06100,
                0x06001, 0x04001, 0x06002, 0x06005, 0x06009, 0x06010, 0x06003, 0x06004, 0x06108, 0x04009},
    .dataType = {0x09C00, 0x08C20, 0x09C01, 0x08060, 0x0AD29, 0x081AD, 0x0C62C, 0x0BDAD, 0x081EC, 0x08061, 0x08CA5,
                 0x08041, 0x08231, 0x08229, 0x08020, 0x08232, 0x0A529, 0x0B4A5, 0x081A5, 0x0C629, 0x0B62C, 0x0B5A5,
                 0x0BDA5, 0x0F7BD, 0x0F7BC, 0x0F7BD, 0x0F79D, 0x0F7BE, 0x08021, 0x08022, 0x09FDD, 0x083BE},
    .subRegister = {0x0000, 0x0004, 0x0180, 0x7000, 0x3C08, 0x0400, 0x0010, 0x0C0C, 0x1000, 0x0200, 0x0294,
                    0x0056, 0x2000, 0x6000, 0x0800, 0x0080, 0x0008, 0x4000, 0x0280, 0x1400, 0x1800, 0x0054,
                    0x5A94, 0x2800, 0x008F, 0x3000, 0x7C00, 0x5000, 0x000F, 0x088F, 0x108F, 0x0C00},
    .sourceIndex = {0x000, 0x588, 0x468, 0x228, 0x690, 0x120, 0x46C, 0x570, 0x678, 0x328, 0x58C,
                    0x220, 0x58A, 0x002, 0x550, 0x568, 0xF4C, 0xF2C, 0x670, 0x589, 0x558, 0x348,
                    0x42C, 0x400, 0x370, 0x310, 0x300, 0x46A, 0x378, 0x070, 0x320, 0x350},
};

// Where the pieces of the table entries go in the full form.
constexpr Field CONTROL_LOW{0, 23, 8};
constexpr Field DATA_TYPE_LOW{1, 14, 0};
// Takes entry bits 15 to 17, which expandCompact brings down by shifting by DATA_TYPE_LOW's width.
constexpr Field DATA_TYPE_HIGH{1, 31, 29};
// Listed from the entry's lowest bits up, five bits each; another order would send them to the
// wrong words.
constexpr Field SUBREGISTER_PIECES[] = {{1, 20, 16}, {2, 4, 0}, {3, 4, 0}};
constexpr Field SOURCE_INDEX_BITS[] = {{2, 24, 13}, {3, 24, 13}};
constexpr u32 IMMEDIATE_BITS = 13;

}  // namespace

const CompactionTables* compactionTablesFor(PlatformId platform) {
  if (platform == PlatformId::P8) return &TABLES_P8;
  if (platform == PlatformId::P6 || platform == PlatformId::P7) return &TABLES_P67;
  return nullptr;
}

// Dereferences the tables unchecked, so the platform must have a set. The compaction bit is not
// carried over and stays clear in the result.
Words expandCompact(PlatformId platform, std::span<const u32, 2> compact) {
  const CompactionTables& tables = *compactionTablesFor(platform);
  Words full{};
  const u32 opcode = compact::OPCODE.get(compact);
  header::OPCODE.set(full, opcode);
  if (opcode == numberOf(Opcode::NENOP)) return full;

  const u32 control = tables.control[compact::CONTROL_INDEX.get(compact)];
  // The 17-bit entry goes in whole and relies on set to keep the field's 16 low bits. The next
  // step shifts bit 16 down for saturate.
  CONTROL_LOW.set(full, control);
  header::SATURATE.set(full, control >> CONTROL_LOW.width());
  header::CONDITION.set(full, compact::CONDITION.get(compact));
  header::NO_CMASK.set(full, compact::HEADER_BIT_28.get(compact));
  header::BREAKPOINT.set(full, compact::BREAKPOINT.get(compact));

  const u32 dataType = tables.dataType[compact::DATA_TYPE_INDEX.get(compact)];
  DATA_TYPE_LOW.set(full, dataType);
  DATA_TYPE_HIGH.set(full, dataType >> DATA_TYPE_LOW.width());
  const u32 subRegister = tables.subRegister[compact::SUBREGISTER_INDEX.get(compact)];
  // Each round skips the bits already placed. An entry of 0x25 puts 5 in word 1, 1 in word 2 and 0
  // in word 3.
  for (u32 shift = 0; const Field& piece : SUBREGISTER_PIECES) {
    piece.set(full, subRegister >> shift);
    shift += piece.width();
  }
  operands::DESTINATION_REGISTER.set(full, compact::DESTINATION_REGISTER.get(compact));
  for (u32 s = 0; s < 2; ++s) {
    source::of(source::REGISTER, s).set(full, compact::SOURCE_REGISTER[s].get(compact));
    SOURCE_INDEX_BITS[s].set(full, tables.sourceIndex[compact::SOURCE_INDEX[s].get(compact)]);
  }
  FLAG_SUBREGISTER.set(full, compact::FLAG_SUBREGISTER.get(compact));

  if (platform != PlatformId::P8) return full;
  // From here on the expanded words themselves are read, so the table entries must already be in
  // place. An Align16 destination uses a write mask and no stride.
  if (header::ACCESS_MODE.get<bool>(full)) operands::DESTINATION_STRIDE.set(full, 0);
  const auto isImmediate = [&](Field file) { return file.get<RegisterFile>(full) == RegisterFile::IMMEDIATE; };
  if (isImmediate(operands::SOURCE_FILE[0]) || isImmediate(operands::SOURCE_FILE[1])) {
    const u32 immediate = compact::IMMEDIATE_HIGH.get(compact) << 8 | compact::IMMEDIATE_LOW.get(compact);
    // Replaces all of word 3, including what the loops above put there. The 13 bits are
    // sign-extended: high 0x1F and low 0xFF make 0x1FFF, which is -1.
    full[3] = static_cast<u32>(Field{0, IMMEDIATE_BITS - 1, 0}.decodeSigned(immediate));
  }
  return full;
}

std::optional<FetchedInstruction> fetchInstruction(PlatformId platform, std::span<const u8> code, u32 offset) {
  // Words past the count stay zero, and memcpy does not need the bytes to be aligned for u32.
  const auto wordsAt = [&](u32 count) {
    Words words{};
    std::memcpy(words.data(), code.subspan(offset, count * sizeof(u32)).data(), count * sizeof(u32));
    return words;
  };
  if (offset + COMPACT_INSTRUCTION_BYTES > code.size()) return std::nullopt;
  const Words head = wordsAt(2);
  if (header::COMPACTED.get<bool>(head)) {
    // A fault and not an empty result, since the bytes are there but mean nothing on this
    // platform.
    if (compactionTablesFor(platform) == nullptr) throw KernelFault("a compact instruction on a platform without any");
    return FetchedInstruction{expandCompact(platform, std::span(head).first<2>()), COMPACT_INSTRUCTION_BYTES};
  }
  // A tail of 8 bytes without the compaction bit is no whole instruction.
  if (offset + INSTRUCTION_BYTES > code.size()) return std::nullopt;
  return FetchedInstruction{wordsAt(4), INSTRUCTION_BYTES};
}

}  // namespace testkit::native
