/*
 * Checks compare, discard, alpha-test and kill instructions by running their emitted code on a
 * simulated thread and holding the outcome against a small model written here. In the random cases
 * addCompare builds the instruction, randomThread fills the registers and flags, and lanesThatHold
 * works out the answer on doubles from that same thread. expectEffectOf then runs the thread and
 * compares flags and registers, so a stray write fails as well. The seeds are fixed, so a failure
 * repeats.
 */
#include <cmath>

#include "norl3d/compiler/il/constant_value_map.h"
#include "norl3d/compiler/il/kinds/compare_instruction.h"
#include "norl3d/compiler/il/use_def_chain.h"
#include "tests/compiler/il/il_rig.h"

namespace norl3d {
namespace {

using enum CompareOpcode;
using enum CompareCondition;
using testkit::Executor;
using testkit::Random;

// Register numbers. A and B lie two apart because 16 lanes of 32 bits fill two 32-byte registers.
constexpr u32 PAYLOAD = 1, A = 2, B = 4, SCRATCH = 6;
constexpr CompareCondition CONDITIONS[] = {GREATER, EQUAL, GREATER_EQUAL, LESS, NOT_EQUAL, LESS_EQUAL};

enum Type { FLOAT, SIGNED, UNSIGNED };

u32 encode(Type type, i32 value) { return type == FLOAT ? std::bit_cast<u32>(float(value)) : static_cast<u32>(value); }

// A double holds every 32-bit integer and float exactly, so one comparison on doubles serves all
// three types. The bits 0xFFFFFFFE decode to -2 as SIGNED but to 4294967294 as UNSIGNED.
double decode(Type type, u32 bits) {
  return type == FLOAT ? double{std::bit_cast<float>(bits)} : type == SIGNED ? double(i32(bits)) : double(bits);
}

// The condition's value is the index and acts as a bit set: 1 for greater, 2 for equal, 4 for
// less. GREATER_EQUAL is 1 + 2 = 3 and NOT_EQUAL is 1 + 4 = 5. With a NaN operand only a != b is
// true.
bool holds(CompareCondition condition, double a, double b) {
  const bool results[] = {false, a > b, a == b, a >= b, a < b, a != b, a <= b};
  return results[valueOf(condition)];
}

// Byte address of the pixel mask in the payload register: 60 on P8, which is that register's last
// dword, and 32 elsewhere.
u32 maskByte(PlatformId platform) { return PAYLOAD * 32 + (platform == PlatformId::P8 ? 28 : 0); }

// Keeps only these pixels of the mask word at `address`.
void keepPixels(testkit::Memory& grf, u32 address, u32 pixels) {
  // Just two bytes are loaded and stored, so bits of `pixels` above 15 have no effect and callers
  // can pass a plain ~lanes.
  grf.store(address, testkit::Word::of(grf.load(address, 2).bits & pixels), 2);
}

// Lane 1 is forced on so that at least one lane runs. Operands stay within -2 to 2 so that equal
// pairs turn up often, and the flags start random so that a wrongly changed bit can show. `width`
// must be below 32, or the shift is undefined.
Executor randomThread(IlRig& rig, u32 width, Type type, Random& random) {
  Executor thread = rig.thread((random.next() & ((1u << width) - 1)) | 2);
  fillRows(thread.grf, PAYLOAD, 1, [&] { return random.next(); });
  fillRows(thread.grf, A, 4, [&] { return encode(type, random.between(-2, 2)); });
  thread.setFlag(0, static_cast<u16>(random.next()));
  thread.setFlag(1, static_cast<u16>(random.next()));
  return thread;
}

// The value lane `channel` reads for operand i. An immediate stands for operand 1 and takes no
// modifiers; a collapsed source gives its one element to every lane.
double operandOf(const IlInstruction& compare, u32 i, Type type, const Executor& thread, u32 channel) {
  if (i == 1 && !compare.immediates().empty()) return decode(type, compare.getImmediate(0));
  const SourceOperand& operand = compare.source(i);
  double value =
      decode(type, thread.grf.u(compare.getSourceComponent(i), operand.collapsed ? operand.element : channel));
  // The absolute value is taken first, so with both modifiers 2 and -2 each give -2.
  if (operand.abs) value = std::fabs(value);
  return operand.negate ? -value : value;
}

// The running lanes in which the compare holds.
u32 lanesThatHold(const IlCompareInstruction& compare, Type type, const Executor& thread) {
  u32 lanes = 0;
  for (u32 c = 0; c < compare.executionWidth(); ++c) {
    const double a = operandOf(compare, 0, type, thread, c);
    lanes |= u32{holds(compare.condition(), a, operandOf(compare, 1, type, thread, c))} << c;
  }
  return lanes & thread.dispatchMask;
}

// The type says how operands are encoded and decoded. An opcode added here is covered by both the
// plain run and the folding test.
const std::pair<CompareOpcode, Type> COMPARES[] = {
    {FCMP, FLOAT},
    {FCMPN, FLOAT},
    {ICMP, SIGNED},
    {UCMP, UNSIGNED},
    {FCMP_I, FLOAT},
    {FCMPN_I, FLOAT},
    {ICMP_I, SIGNED},
    {UCMP_I, UNSIGNED},
    {DISCARD_FCMP, FLOAT},
    {DISCARD_ICMP, SIGNED},
    {DISCARD_UCMP, UNSIGNED},
    {DISCARD_FCMP_I, FLOAT},
    {DISCARD_ICMP_I, SIGNED},
    {DISCARD_UCMP_I, UNSIGNED},
};

// Leaves the condition for the caller to set.
IlCompareInstruction& addCompare(IlInstructionList& list, CompareOpcode opcode, Type type, u32 width, Random& random) {
  auto& compare = list.add<IlCompareInstruction>(opcode, width, width / 8);
  // A discard has the payload as an extra last source. Without it, one or two register operands
  // remain, and when there is one the immediate serves as the other.
  const u32 operands = compare.registerSourceCount() - compare.hasSideEffect();
  for (u32 i = 0; i < operands; ++i) {
    compare.setSource(i, A + 2 * i);
    if (random.oneIn(4)) compare.collapseSource(i, A + 2 * i, random.below(8));
    // The model negates on doubles, where an unsigned 2 would become -2 and not wrap to
    // 0xFFFFFFFE, so unsigned operands get no modifiers.
    compare.setSourceNegate(i, type != UNSIGNED && random.oneIn(3));
    compare.setSourceAbs(i, type != UNSIGNED && random.oneIn(3));
  }
  if (operands == 1) compare.setImmediate(0, encode(type, random.between(-2, 2)));
  if (compare.hasSideEffect()) compare.setSource(operands, PAYLOAD);
  compare.setDestFlag(0, random.below(2));
  return compare;
}

// Runs `emitted` and expects of it what `model` should do.
void expectEffectOf(const IlCompareInstruction& model, Type type, PlatformId platform, Executor& thread) {
  // Has to be worked out before the run changes `thread`. `model` need not be the instruction that
  // runs: the folding test passes the original while its replacement is executed.
  const u32 lanes = lanesThatHold(model, type, thread);
  const u32 flag = model.getDestFlag(0);
  Executor expected = thread;
  thread.runFragment();
  if (model.hasSideEffect()) {
    keepPixels(expected.grf, maskByte(platform), ~lanes);
  } else {
    // Lanes that are not running keep their old bits: old flag 0b1010, dispatch mask 0b0011 and
    // lanes 0b0001 give 0b1001.
    EXPECT_EQ(thread.flag(flag).bits, (expected.flag(flag).bits & ~thread.dispatchMask) | lanes);
  }
  EXPECT_EQ(thread.flag(!flag), expected.flag(!flag));
  EXPECT_TRUE(sameRegisters(expected.grf, thread.grf));
}

TEST(IlCompare, FlagsOrDiscardsTheRunningPixelsWhereTheConditionHolds) {
  Random random(1);
  for (const auto& [opcode, type] : COMPARES) {
    for (const PlatformId platform : IL_PLATFORMS) {
      for (const CompareCondition condition : CONDITIONS) {
        SCOPED_TRACE(testing::Message() << "opcode " << +valueOf(opcode) << " on " << valueOf(platform));
        const u32 width = random.pick({8, 16});
        IlRig rig(platform, width);
        IlCompareInstruction& compare = addCompare(rig.list, opcode, type, width, random);
        compare.setCondition(condition);
        Executor thread = randomThread(rig, width, type, random);
        expectEffectOf(compare, type, platform, thread);
      }
    }
  }
}

TEST(IlCompare, AKnownOperandBecomesTheImmediate) {
  Random random(2);
  for (const auto& [opcode, type] : COMPARES) {
    for (const CompareCondition condition : CONDITIONS) {
      IlRig rig(PlatformId::P4, 16);
      // The original stays in a list of its own and only serves as the model; what runs is the
      // replacement in rig.list.
      IlInstructionList originals;
      IlCompareInstruction& compare = addCompare(originals, opcode, type, 16, random);
      compare.setCondition(condition);
      const u32 known = random.pick({A, B});
      const u32 value = encode(type, random.between(-1, 1));
      ConstantValueMap constants;
      constants.insert(known, value);
      IlInstruction* replacement = nullptr;
      ASSERT_OK(compare.foldConstants({rig.list, UseDefChain(), constants}, replacement));
      // The immediate is operand 1, so a known A calls for swapped operands and a mirrored
      // condition, as 1 > b becomes b < 1. For FCMPN with a known A no replacement is expected.
      ASSERT_EQ(replacement != nullptr, compare.immediates().empty() && !(opcode == FCMPN && known == A));
      if (!replacement) continue;
      Executor thread = randomThread(rig, 16, type, random);
      // The model still reads the original's registers, so both registers of the known operand
      // must hold the value given to the map.
      fillRows(thread.grf, known, 2, [&] { return value; });
      expectEffectOf(compare, type, PlatformId::P4, thread);
    }
  }
}

TEST(IlCompare, EqualInfinitiesMatchEvenWhenChannelZeroIsIdle) {
  // Lanes 1, 2 and 5 hold equal pairs. Lanes 3, 4 and 6 do not, as NaN differs even from itself.
  // Together the two masks make up the dispatch mask.
  for (const auto& [condition, lanes] : {std::pair{EQUAL, 0b0100110u}, {NOT_EQUAL, 0b1011000u}}) {
    IlRig rig(PlatformId::P3, 8);
    auto& compare = rig.list.add<IlCompareInstruction>(FCMP, 8, 1);
    compare.setSource(0, A);
    compare.setSource(1, B);
    compare.setCondition(condition);
    compare.setMatchEqualInfinities(true);
    Executor thread = rig.thread(0b1111110);
    thread.setFlag(0, 0);
    const float a[] = {0, INFINITY, -INFINITY, INFINITY, NAN, 2, 2};
    const float b[] = {0, INFINITY, -INFINITY, -INFINITY, NAN, 2, 3};
    for (u32 c = 0; c < std::size(a); ++c) {
      thread.grf.set(A, c, a[c]);
      thread.grf.set(B, c, b[c]);
    }
    thread.runFragment();
    EXPECT_EQ(thread.flag(0).bits & thread.dispatchMask, lanes);
  }
}

TEST(IlCompare, AlphaTestsKeepThePixelsThatPass) {
  Random random(3);
  for (const auto& [opcode, type] : {std::pair{DISCARD_FALPHATEST, FLOAT}, {DISCARD_UDALPHATEST, UNSIGNED}}) {
    for (const CompareCondition condition : CONDITIONS) {
      const u32 width = random.pick({8, 16});
      IlRig rig(PlatformId::P4, width);
      auto& test = rig.list.add<IlCompareInstruction>(opcode, width, width / 8);
      test.setSource(0, A);
      test.setSource(1, B);
      test.setSource(2, PAYLOAD);
      test.setCondition(condition);
      Executor thread = randomThread(rig, width, type, random);
      testkit::Memory expected = thread.grf;
      for (u32 c = 0; c < width; ++c) {
        // Element 3 of B is the reference for all lanes, while A is read per lane. A lane that
        // fails loses its pixel, the reverse of the discards above, which clear pixels where the
        // condition holds.
        const bool passes = holds(condition, decode(type, expected.u(A, c)), decode(type, expected.u(B, 3)));
        if (!passes && hasChannel(thread.dispatchMask, c)) keepPixels(expected, maskByte(PlatformId::P4), ~(1u << c));
      }
      thread.runFragment();
      EXPECT_TRUE(sameRegisters(expected, thread.grf));
    }
  }
}

TEST(IlCompare, KillsClearExactlyTheChosenPixels) {
  Random random(4);
  for (const PlatformId platform : {PlatformId::P4, PlatformId::P8}) {
    for (const CompareOpcode opcode : {DISCARD_KILLPIX, DISCARD_KILLPIX_PREDICATED, DISCARD_KILLALL}) {
      // `variant` picks the second half for KILLPIX and the inverted predicate for the predicated
      // form. KILLALL ignores it.
      for (const bool variant : {false, true}) {
        IlRig rig(platform, 16);
        auto& kill = rig.list.add<IlCompareInstruction>(opcode, 16, 1);
        kill.setSource(0, PAYLOAD);
        if (opcode == DISCARD_KILLPIX) {
          kill.setSource(1, SCRATCH);
          kill.setSecondHalf(variant);
        } else if (opcode == DISCARD_KILLPIX_PREDICATED) {
          kill.setSourceFlag(1, 1);
          kill.setDestination(0, SCRATCH);
          kill.setPredicateInverse(variant);
        }
        Executor thread = randomThread(rig, 16, FLOAT, random);
        const u32 keepBits = random.below(256);
        thread.grf.fill(SCRATCH, keepBits);
        const Executor before = thread;
        thread.runFragment();

        const u32 predicate = variant ? ~before.flag(1).bits : before.flag(1).bits;
        // KILLPIX clears pixels whose keep bit is 0, whatever the dispatch mask: keepBits 0xF0
        // kills 0x0F, or 0x0F00 in the second half. The predicated form kills running lanes set in
        // flag 0 that also pass the predicate from flag 1.
        const u32 killed = opcode == DISCARD_KILLALL   ? ~0u
                           : opcode == DISCARD_KILLPIX ? (keepBits ^ 0xFF) << (variant ? 8 : 0)
                                                       : before.flag(0).bits & predicate & before.dispatchMask;
        testkit::Memory expected = before.grf;
        keepPixels(expected, maskByte(platform), ~killed);
        // Whatever the code leaves in this element of SCRATCH is accepted.
        expected.put(SCRATCH, 0, thread.grf.at(SCRATCH, 0));
        EXPECT_TRUE(sameRegisters(expected, thread.grf));
        EXPECT_EQ(thread.flag(0), before.flag(0));
      }
    }
  }
}

}  // namespace
}  // namespace norl3d
