// The executor reads kernels with tables of its own. These hold its reading against words worked out from the format,
// and against what the compiler's compaction writes.
#include "norl3d/compiler/native/compaction.h"
#include "testkit/executor/compaction.h"
#include "testkit/executor/kernel_code.h"
#include "testkit/executor/memory.h"
#include "testkit/executor/message_descriptors.h"
#include "tests/compiler/native/native_fixture.h"

namespace testkit {
namespace {

using namespace native;
using enum norl3d::PlatformId;

Step read(PlatformId platform, const Words& words) { return decodeStep(platform, words, 0, INSTRUCTION_BYTES); }

void expectRegion(const Operand& source, u32 verticalStride, u32 width, u32 horizontalStride) {
  EXPECT_TRUE(source.shape.valid);
  EXPECT_EQ(source.shape.verticalStride, verticalStride);
  EXPECT_EQ(source.shape.width, width);
  EXPECT_EQ(source.shape.horizontalStride, horizontalStride);
}

TEST(ExecutorReading, TakesApartTheTwoSourceForms) {
  // add (1) ip:d ip<0;1,0>:d 0:d { NoMask }, which skips a block of pops.
  const Step skip = read(P6, {0x00000240, 0x34001C84, 0x00001400, 0});
  EXPECT_EQ(skip.opcode, Opcode::ADD);
  EXPECT_EQ(skip.size, 1u);
  EXPECT_TRUE(skip.noMask);
  EXPECT_TRUE(skip.destination.isArf(ArfKind::IP));
  EXPECT_EQ(skip.destination.type, DataType::D);
  EXPECT_EQ(skip.destination.destinationStride, 1u);
  EXPECT_TRUE(skip.sources[0].isArf(ArfKind::IP));
  expectRegion(skip.sources[0], 0, 1, 0);
  EXPECT_TRUE(skip.sources[1].isImmediate());
  EXPECT_EQ(skip.sources[1].type, DataType::D);

  // pop (1) istack:ud 0x40000:ud, an immediate source 0 and so no source 1.
  const Step pop = read(P4, {0x0000022F, 0x2A000060, 0, 4 << 16});
  EXPECT_EQ(pop.opcode, Opcode::POP);
  EXPECT_TRUE(pop.destination.isArf(ArfKind::MASK_STACK));
  EXPECT_EQ(pop.sources[0].immediate, 0x40000u);
  EXPECT_TRUE(pop.sources[1].isNull());

  // Platform 8: if.nz (16) null r4.0<8;8,1>:d r5.0<8;8,1>:d, jumping back 4 units.
  const Step branch = read(P8, {0x02800022, 0xFFFC14A5, 0x008D0080, 0x008D00A0});
  EXPECT_EQ(branch.opcode, Opcode::IF);
  EXPECT_EQ(branch.size, 16u);
  EXPECT_EQ(branch.condition, ConditionModifier::NZ);
  EXPECT_EQ(flow::BRANCH_COUNT_P8.getSigned(branch.words), -4);
  for (u32 s = 0; s < 2; ++s) {
    EXPECT_TRUE(branch.sources[s].isGrf());
    EXPECT_EQ(branch.sources[s].number, 4 + s);
    EXPECT_EQ(branch.sources[s].type, DataType::D);
    expectRegion(branch.sources[s], 8, 8, 1);
  }

  // Platform 8: math (8) r2.0<1>:f r3.0<8;8,1>:f r6.0<8;8,1>:f 0x02. The function is no conditional modifier.
  const Step math = read(P8, {0x02600038, 0x204077BD, 0x008D0060, 0x008D00C0});
  EXPECT_EQ(math.opcode, Opcode::MATH);
  EXPECT_EQ(math.mathFunction, MathFunction::LOG2);
  EXPECT_EQ(math.condition, ConditionModifier::NONE);
  EXPECT_EQ(math.destination.number, 2u);
  EXPECT_EQ(math.sources[1].number, 6u);
  EXPECT_EQ(math.sources[1].type, DataType::F);

  // A send before platform 8 names its first message register where others have a conditional modifier.
  const Step send = read(P4, {0x09600031, 0x00000421, 0, 0x02100000});
  EXPECT_EQ(messageRegisterOf(send.words), 9u);
  EXPECT_EQ(send.condition, ConditionModifier::NONE);
}

TEST(ExecutorReading, TakesApartAlign16AndIndirectOperands) {
  // mov (8) with the Align16 nop's fields: write mask xyzw and identity swizzles.
  Words words{0x00600101, 0x000F0000, 0x000E0004, 0x000E0004};
  Step step = read(P7, words);
  EXPECT_TRUE(step.align16);
  EXPECT_EQ(step.destination.writeMask, 0xFu);
  EXPECT_EQ(step.sources[0].selectors, (std::array<u32, 4>{0, 1, 2, 3}));
  EXPECT_EQ(step.sources[0].shape.verticalStride, 0u);

  // An Align16 sub-register keeps only its upper 16 bytes.
  for (const auto& [field, offset] : {std::pair(12u, 0u), std::pair(20u, 16u)}) {
    operands::DESTINATION_SUBREGISTER.set(words, field);
    EXPECT_EQ(read(P7, words).destination.byteOffset, offset) << field;
  }

  // Indirect: a0.2 plus 1016 bytes in Align1, a0.3 plus five 4-vectors in Align16 with the x and y selectors kept.
  const Step align1 = read(P7, {0x00600001, 0x00000421, 0x000EABF8, 0});
  EXPECT_TRUE(align1.sources[0].isIndirect);
  EXPECT_EQ(align1.sources[0].number, 2u);
  EXPECT_EQ(align1.sources[0].byteOffset, 1016u);
  const Step align16 = read(P7, {0x00600101, 0x000F0421, 0x000E8C5B, 0});
  EXPECT_TRUE(align16.sources[0].isIndirect);
  EXPECT_EQ(align16.sources[0].number, 3u);
  EXPECT_EQ(align16.sources[0].byteOffset, 5 * VECTOR_BYTES);
  EXPECT_EQ(align16.sources[0].selectors[0], 3u);
  EXPECT_EQ(align16.sources[0].selectors[1], 2u);

  // Codes 5 and 6 are packed vectors only in an immediate.
  const Step vector = read(P7, {0x00600001, 0x00000361, 0, 0x76543210});
  EXPECT_EQ(vector.sources[0].type, DataType::V);
  EXPECT_EQ(vector.destination.type, DataType::UD);
  EXPECT_EQ(read(P7, {0x00600001, 0x000002E1, 0, 0x30C04000}).sources[0].type, DataType::VF);
  EXPECT_EQ(read(P7, {0x00600001, 0x000002A5, 0x008D0020, 0}).sources[0].type, DataType::B);
}

TEST(ExecutorReading, TakesApartPlatform8sThreeSourceForm) {
  // mad (8) r3.xyzw r5.7 r255.7 r255, from the three-source template; source 2 is replicated.
  const Step mad = read(P8, {0x0060015B, 0x031E0000, 0xC00051C8 | 0x39000000, 0x3FC72400 | 0x1FF});
  EXPECT_EQ(mad.opcode, Opcode::MAD);
  EXPECT_TRUE(mad.destination.isGrf());
  EXPECT_EQ(mad.destination.number, 3u);
  EXPECT_EQ(mad.destination.writeMask, 0xFu);
  const u32 numbers[] = {5, 255, 255};
  const u32 offsets[] = {0, 28, 0};
  for (u32 s = 0; s < 3; ++s) {
    EXPECT_EQ(mad.sources[s].number, numbers[s]) << s;
    EXPECT_EQ(mad.sources[s].byteOffset, offsets[s]) << s;
    EXPECT_EQ(mad.sources[s].selectors, (std::array<u32, 4>{0, 1, 2, 3})) << s;
    EXPECT_EQ(mad.sources[s].shape.verticalStride, s == 2 ? 0u : 4u) << s;
  }

  // Modifiers, the flag and a message-register destination all live in word 1.
  const Step modified = read(P8, {0x0060015B, 0x031E0233, 0x390001C8, 0x72000});
  EXPECT_TRUE(modified.destination.isMrf());
  EXPECT_EQ(modified.predicate.flag, 1u);
  EXPECT_TRUE(modified.sources[0].isAbsolute && modified.sources[0].isNegated);
  EXPECT_FALSE(modified.sources[1].isAbsolute || modified.sources[1].isNegated);
  EXPECT_TRUE(modified.sources[2].isNegated && !modified.sources[2].isAbsolute);
}

TEST(ExecutorReading, NamesOpcodesAndMaskControlsByFamily) {
  const struct {
    PlatformId platform;
    u32 number;
    std::optional<Opcode> opcode;
  } CASES[] = {
      {P7, 38, Opcode::DO},       {P8, 38, Opcode::CASE}, {P6, 44, Opcode::MSAVE}, {P8, 44, Opcode::CALL},
      {P4, 45, Opcode::MRESTORE}, {P8, 45, Opcode::RET},  {P3, 46, Opcode::PUSH},  {P8, 46, Opcode::FORK},
      {P8, 91, Opcode::MAD},      {P7, 91, std::nullopt}, {P7, 56, std::nullopt},  {P8, 56, Opcode::MATH},
      {P8, 35, std::nullopt},     {P8, 47, std::nullopt}, {P4, 18, std::nullopt},  {P8, 19, Opcode::MAX},
      {P4, 3, std::nullopt},      {P3, 126, Opcode::NOP},
  };
  for (const auto& c : CASES) EXPECT_EQ(opcodeOf(c.platform, c.number), c.opcode) << c.number << ' ' << int(c.platform);

  // Word 0 bit 28 is a second mask-control bit before platform 8, and the accumulator write control on it.
  const Words both{0x10600201, 0x00000421, 0x008D0020, 0};
  EXPECT_THROW(read(P7, both), KernelFault);
  const Step p8 = read(P8, both);
  EXPECT_TRUE(p8.noMask);
  EXPECT_TRUE(p8.accumulatorWrite);
  EXPECT_FALSE(read(P7, {0x10600001, 0x00000421, 0x008D0020, 0}).noMask);
}

TEST(ExecutorReading, FaultsOnWhatTheFormatLeavesInvalid) {
  const struct {
    const char* name;
    PlatformId platform;
    Words words;
  } CASES[] = {
      {"execution size code 6", P7, {0x00C00001, 0x00000421, 0x008D0020, 0}},
      {"predicate control 12 in Align1", P7, {0x006C0001, 0x00000421, 0x008D0020, 0}},
      {"predicate control 8 in Align16", P7, {0x00680101, 0x000F0421, 0x000E0004, 0}},
      {"conditional modifier 9", P7, {0x09600001, 0x00000421, 0x008D0020, 0}},
      {"compression control 3", P6, {0x00603001, 0x00000421, 0x008D0020, 0}},
      {"the third quarter on platform 8", P8, {0x00602001, 0x00000421, 0x008D0020, 0}},
      {"opcode 3", P8, {0x00600003, 0x00000421, 0x008D0020, 0}},
  };
  for (const auto& c : CASES) EXPECT_THROW(read(c.platform, c.words), KernelFault) << c.name;

  // A region code outside its list faults only when the source is read.
  const Step wide = read(P7, {0x00600001, 0x00000421, 0x009D0020, 0});
  EXPECT_FALSE(wide.sources[0].shape.valid);
  const u8 compact[8] = {0x01, 0x00, 0x00, 0x20};
  EXPECT_THROW(native::fetchInstruction(P4, compact, 0), KernelFault);
}

// The full instruction whose compaction keys are these entries, with the register numbers that the compact form copies.
Words withKeys(u32 control, u32 dataType, u32 subRegister, u32 source0, u32 source1, u32 word3) {
  const bool source1Immediate = (dataType >> 10 & 3) == 3 || (dataType >> 5 & 3) == 3;
  return {numberOf(Opcode::ADD) | (control & 0xFFFF) << 8 | (control >> 16) << 31,
          (dataType & 0x7FFF) | (subRegister & 0x1F) << 16 | 7u << 21 | (dataType >> 15) << 29,
          (subRegister >> 5 & 0x1F) | 9u << 5 | source0 << 13,
          source1Immediate ? word3 : (subRegister >> 10) | 11u << 5 | source1 << 13};
}

// Every entry of every table goes through the compiler's compaction and comes back from the executor's expansion. A
// compiler table that disagrees with the chip's gives another index, which expands to another key.
TEST(ExecutorReading, ExpandsWhatTheCompilerCompacts) {
  for (PlatformId platform : {P6, P7, P8}) {
    const CompactionTables& tables = *compactionTablesFor(platform);
    // A data type without immediates, so that every key is looked up whole.
    const u32 plainType = platform == P8 ? tables.dataType[5] : tables.dataType[0];
    for (u32 table = 0; table < 4; ++table) {
      for (u32 i = 0; i < 32; ++i) {
        const u32 control = table == 0 ? tables.control[i] : tables.control[0];
        const u32 dataType = table == 1 ? tables.dataType[i] : plainType;
        const bool immediate = (dataType >> 5 & 3) == 3 || (dataType >> 10 & 3) == 3;
        if (immediate && platform != P8) continue;
        const u32 subRegister = table == 2 ? tables.subRegister[i] : 0;
        const u32 source = table == 3 ? tables.sourceIndex[i] : 0;
        Words full = withKeys(control, dataType, subRegister, (dataType >> 5 & 3) == 3 ? 0 : source, source, 0x123);
        norl3d::NativeInstruction compacted{full};
        ASSERT_TRUE(norl3d::compactInstruction(platform, compacted)) << int(platform) << ' ' << table << ' ' << i;
        ASSERT_EQ(compacted.words[2] | compacted.words[3], 0u);
        if (platform == P8 && header::ACCESS_MODE.get<bool>(full)) operands::DESTINATION_STRIDE.set(full, 0);
        const std::array<u32, 2> halves{compacted.words[0], compacted.words[1]};
        EXPECT_EQ(expandCompact(platform, halves), full) << int(platform) << ", table " << table << ", entry " << i;
      }
    }
  }
}

TEST(ExecutorReading, ExpandsPlatform8sImmediatesAndPads) {
  // mov (8) r2:ud 0x...:ud, with its 13-bit immediate's high bits at 35-39 and low ones at 56-63.
  EXPECT_EQ(expandCompact(P8, std::array<u32, 2>{0x20012201, 0x00000280}),
            (Words{0x00600001, 0x20400061, 0, 0xFFFFF000}));
  EXPECT_EQ(expandCompact(P8, std::array<u32, 2>{0x20012201, 0xFF000278}), (Words{0x00600001, 0x20400061, 0, 4095}));
  // The pad that aligns platform 6's code, and a kernel that ends in zeros.
  const u8 code[] = {0x7D, 0, 0, 0x20, 0, 0, 0, 0, 0x7E, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  const KernelCode kernel(P6, code);
  ASSERT_EQ(kernel.end(), 1u);
  EXPECT_EQ(kernel.steps()[0].opcode, Opcode::NOP);
  EXPECT_EQ(kernel.steps()[0].offset, 8u);
}

}  // namespace
}  // namespace testkit
