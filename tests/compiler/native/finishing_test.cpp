/*
 * Checks the last stage of native code generation: packing 16-byte instructions into 8, unpacking
 * them, and correcting jump distances when instructions shrink or grow. The small tests compare
 * exact words. The large one lets RandomFlow write nested control flow and note which instruction
 * each jump must reach, then has followJumps read the distances back from the buffer, after
 * resolveJumpTargets and again after finishCode. Both sides count instructions and not bytes, so
 * one expected result serves before and after packing.
 */
#include <algorithm>
#include <ctime>
#include <map>

#include "norl3d/compiler/native/compaction.h"
#include "testkit/support/seeds.h"
#include "tests/compiler/native/native_fixture.h"

namespace norl3d {
namespace {

using namespace isa;
using enum PlatformId;
using A = const Assembler&;

void compactable(A a) { a.mov(grf(2).ud(), grf(3).ud()); }
void uncompactable(A a) { a.mov(grf(2).ub(), grf(3).w()); }

// Takes a byte offset because packed code can start between the 16-byte slots that TestKernel
// indexes. The copy is clipped at the end of the buffer, where only 8 bytes may be left.
NativeInstruction storedAt(const KernelBuffer& buffer, u32 offset) {
  NativeInstruction stored;
  const auto bytes = buffer.bytes().subspan(offset);
  std::copy_n(bytes.begin(), std::min<size_t>(bytes.size(), sizeof stored), reinterpret_cast<u8*>(&stored));
  return stored;
}

TEST(Compaction, PacksTableIndicesAndRefusesTheRest) {
  constexpr NativeInstruction ADD{0x00600040, 0x204077BD, 0x008D0060, 0x008D0080};
  constexpr NativeInstruction REFUSED{};
  // Platform 8 packs 13 bits of an immediate: the low 8 into the top byte of word 1, the high 5
  // into its bits 3 to 7. So 4095 gives 0xFF and 01111, hence 0xFF000278, while 4096 would need
  // 10000, which expansion takes for a sign.
  const auto movImmediate = [](u32 value) { return NativeInstruction{0x00600001, 0x20400061, 0, value}; };
  const struct {
    const char* name;
    PlatformId platform;
    NativeInstruction full, compact;
  } CASES[] = {
      {"add", P7, ADD, {0x60006240, 0x04030208}},
      {"add, by the first of two equal entries", P8, ADD, {0xA002E240, 0x04030210}},
      {"largest immediate", P8, movImmediate(4095), {0x20012201, 0xFF000278}},
      {"nenop", P8, {0x7D, 1, 2, 3}, {0x2000007D, 1, 2, 3}},
      {"large immediate", P8, movImmediate(4096), REFUSED},
      {"negative immediate", P8, movImmediate(~0u), REFUSED},
      {"any immediate", P6, movImmediate(0), REFUSED},
      {"continue point", P7, {0x10600040, 0x204077BD, 0x008D0060, 0x008D0080}, REFUSED},
      {"end of thread", P7, {0x00600031, 0x204077BD, 0x008D0060, 0x808D0080}, REFUSED},
      {"fork", P8, {0x0060002E, 0x204077BD, 0x008D0060, 0x008D0080}, REFUSED},
      {"mad", P8, {0x0060005B, 0x204077BD, 0x008D0060, 0x008D0080}, REFUSED},
      {"compact already", P8, {0x20600040, 0x204077BD, 0x008D0060, 0x008D0080}, REFUSED},
      {"platform 4", P4, ADD, REFUSED},
  };
  for (const auto& row : CASES) {
    NativeInstruction instruction = row.full;
    EXPECT_EQ(compactInstruction(row.platform, instruction), row.compact != REFUSED) << row.name;
    // A refused instruction has to come back unchanged.
    EXPECT_EQ(instruction, row.compact != REFUSED ? row.compact : row.full) << row.name;
  }
  // The high bits are 10000 and get sign-extended, so 0x1000 unpacks to 0xFFFFF000.
  EXPECT_EQ(expandInstruction(P8, {0x20012201, 0x00000280}), movImmediate(0xFFFFF000));
  // Without the compacted bit there is nothing to unpack, and the result is all zeros.
  EXPECT_EQ(expandInstruction(P7, ADD), NativeInstruction{});
}

TEST(Compaction, IsUndoneByExpansion) {
  testkit::Random random(3);
  for (u32 i = 0; i < testkit::seedCount(10000); ++i) {
    const PlatformId platform = random.pick({P6, P7, P8});
    // Starting from a random packed form yields full forms that the tables can express; random
    // full words would rarely match them.
    NativeInstruction drawn{random.next(), random.next()};
    drawn.set(field::OPCODE, NativeOpcode::MUL);
    drawn.set(field::COMPACTED, true);
    NativeInstruction full = expandInstruction(platform, drawn);
    if (platform != P8) full.set(field::NO_CMASK, false);
    // What platform 8 doesn't keep: negative immediates, the source fields under an immediate and Align16's stride.
    if (full.get<bool>(field::END_OF_THREAD)) continue;
    if (full.get<NativeRegisterFile>(field::SOURCE[0].file) == NativeRegisterFile::IMMEDIATE) continue;
    if (platform == P8 && full.get<AccessMode>(field::ACCESS_MODE) == AccessMode::ALIGN16) continue;

    NativeInstruction compact = full;
    ASSERT_TRUE(compactInstruction(platform, compact)) << testing::PrintToString(full);
    // Full forms are compared, not packed words: of two equal table entries packing takes the
    // first, so it may not return the words that were drawn.
    ASSERT_EQ(expandInstruction(platform, compact), full);
  }
}

TEST(Finishing, PadsOnPlatform6AndKeepsTheBuffersSize) {
  // Platform 6 needs the full instruction at a multiple of 16, so 8 bytes of padding follow the
  // first packed move; platform 7 lets it start at 8.
  for (const auto& [platform, fullOffset] : {std::pair(P4, 16u), std::pair(P6, 16u), std::pair(P7, 8u)}) {
    TestKernel k(platform);
    compactable(k.a);
    uncompactable(k.a);
    compactable(k.a);
    const std::vector before = k.copy();
    ASSERT_OK(k.code.finishCode());
    ASSERT_EQ(k.buffer.byteSize(), 48u);
    EXPECT_EQ(k[0].isCompacted(), platform != P4);
    EXPECT_EQ(storedAt(k.buffer, fullOffset), before[1]);
    EXPECT_EQ(k[0].words[2] == 0x2000007D, platform == P6);
    // The last move ends 24 bytes after the full one starts, at 40 on platform 6 and 32 on
    // platform 7. The rest of the 48 bytes must be zero.
    EXPECT_EQ(storedAt(k.buffer, fullOffset + 24) == NativeInstruction{}, platform != P4);
  }
}

TEST(Finishing, RewritesJumpWords) {
  // With both moves packed the else is at byte 32: 2 units of 16 on platform 6, 4 units of 8 on
  // platform 7. The else itself goes 32 bytes on, to the nop, with its pop count of 1 in the upper
  // half.
  const auto ifElse = [](A a) {
    a.if_();
    compactable(a);
    compactable(a);
    a.else_();
    a.endif();
    a.nop();
  };
  const auto toTheEnd = [](A a) {
    a.jmpiOver(2);
    compactable(a);
    uncompactable(a);
  };
  const struct {
    const char* name;
    PlatformId platform;
    void (*emit)(A);
    u32 offset, word3;
  } CASES[] = {
      {"if loses its pop count", P6, ifElse, 0, 2},
      {"in 8-byte units", P7, ifElse, 0, 4},
      {"else keeps it", P7, ifElse, 32, 0x10004},
      {"jmpi fills the word", P7,
       [](A a) {
         // A jmpi counts from its own end. It fills bytes 8 to 24 and aims at 0, so it goes back
         // 24 bytes, or -3 units.
         compactable(a);
         a.jmpiOver(-2);
       },
       8, static_cast<u32>(-3)},
      {"jmpi to the end", P8, toTheEnd, 0, 3},
      {"halt", P8,
       [](A a) {
         // Two distances in units of 8 bytes: 6 is the end at 48 and 4 the nop at 32. Packing the
         // move brings them to 40 and 24, or 5 and 3.
         a.emit(NativeOpcode::HALT, ip(), ip(), immD(0x00060004));
         compactable(a);
         a.nop();
       },
       0, 0x00050003},
      {"jmpi by a register is not followed", P8,
       [](A a) {
         compactable(a);
         a.jmpi(grf(1).d());
       },
       8, 0x20},
  };
  for (const auto& row : CASES) {
    TestKernel k(row.platform);
    row.emit(k.a);
    ASSERT_OK(k.code.finishCode());
    EXPECT_EQ(storedAt(k.buffer, row.offset).words[3], row.word3) << row.name;
  }
}

TEST(Finishing, LeavesCodeAloneWhoseJumpsItCannotFollow) {
  // One move follows each row, so jmpiOver(1) aims at the end of the code, jmpiOver(-2) before its
  // start and jmpiOver(2) past its end. The other rows take the target from a register. Finishing
  // still reports success.
  const std::pair<PlatformId, void (*)(A)> CASES[] = {
      {P7, [](A a) { a.jmpi(grf(1).d()); }},
      {P7, [](A a) { a.jmpiOver(1); }},
      {P6, [](A a) { a.jmpiOver(-2); }},
      {P8, [](A a) { a.jmpiOver(2); }},
      {P8, [](A a) { a.add(ip(), ip(), grf(0).d().scalar()); }},
  };
  for (const auto& row : CASES) {
    TestKernel k(row.first);
    row.second(k.a);
    compactable(k.a);
    const std::vector before = k.copy();
    EXPECT_OK(k.code.finishCode());
    EXPECT_EQ(k.copy(), before) << "row " << &row - CASES;
  }
}

// Random nested flow, with a note of where each jump has to arrive. Instructions are known by their ordinal among
// those written here.
class RandomFlow {
 public:
  // The trailing move gives labels bound behind the last statement an instruction to arrive at.
  RandomFlow(TestKernel& kernel, u64 seed) : a_(kernel.a), random_(seed) {
    for (u32 i = 0; i < 4; ++i) statement(0, nullptr);
    uncompactable(a_);
  }

  // A platform 8 break or continue has two targets, hence the multimap. Labels are looked up only
  // here because forward ones are bound after their jumps.
  std::multimap<u32, u32> targets() const {
    std::multimap<u32, u32> result;
    for (const auto& [jump, label] : jumps_) result.emplace(jump, places_.at(label));
    return result;
  }

 private:
  struct Loop {
    Label next, behind;
  };

  bool labels() const { return a_.code().keepsLabels(); }
  u32 here() const { return a_.code().instructionCount(); }
  Label label() { return {labelCount_++}; }
  // Call this directly before writing the jump, since here() is the ordinal that the next
  // instruction will get. Without labels the assembler finds the distance itself and label 0 is a
  // filler.
  Label aimAt(Label target) {
    jumps_.emplace_back(here(), target.id);
    return labels() ? target : Label{0};
  }
  void bind(Label target) {
    places_[target.id] = here();
    if (labels()) a_.bind(target);
  }

  void block(u32 depth, const Loop* loop) {
    for (u32 count = random_.below(4); count != 0; --count) statement(depth + 1, loop);
  }

  void statement(u32 depth, const Loop* loop) {
    // From depth 5 on only the first four cases can be drawn; none of them nests, so the recursion
    // ends.
    switch (random_.below(depth < 5 ? 8 : 4)) {
      case 0: return uncompactable(a_);
      case 1: return loop != nullptr ? leave(*loop) : compactable(a_);
      case 4:
      case 5: return a_.isP8() ? branchP8(depth, loop) : branch(depth, loop);
      case 6: return repeat(depth);
      case 7: return labels() ? skip(depth, loop) : compactable(a_);
      default: return compactable(a_);
    }
  }

  void leave(const Loop& loop) {
    const bool breaks = random_.oneIn(2);
    const Label target = breaks ? loop.behind : loop.next;
    if (a_.isP8()) {
      // Platform 8 also wants the end of the enclosing block, for which the end of the loop is
      // used. For a continue both targets are the same.
      const Label blockEnd = aimAt(loop.next);
      breaks ? a_.break_(blockEnd, aimAt(target)) : a_.cont(blockEnd, aimAt(target));
    } else {
      breaks ? a_.break_(aimAt(target)) : a_.cont(aimAt(target));
    }
  }

  void branch(u32 depth, const Loop* loop) {
    const Label atEnd = label(), behind = label();
    const bool isIff = random_.oneIn(4);
    // Here if_ and iff take no label, so only the note is made: an if arrives at its else or
    // endif, an iff behind the endif.
    aimAt(isIff ? behind : atEnd);
    isIff ? a_.iff() : a_.if_();
    block(depth, loop);
    bind(atEnd);
    if (!isIff && random_.oneIn(2)) {
      aimAt(behind);
      a_.else_();
      block(depth, loop);
    }
    a_.endif();
    bind(behind);
  }

  void branchP8(u32 depth, const Loop* loop) {
    const Label atEnd = label(), behind = label();
    random_.oneIn(3) ? a_.fork(aimAt(atEnd), nullReg().ud()) : a_.branch(NativeOpcode::IF, aimAt(atEnd));
    block(depth, loop);
    bind(atEnd);
    a_.branch(NativeOpcode::ENDIF, aimAt(behind));
    bind(behind);
  }

  void repeat(u32 depth) {
    const Label top = label();
    const Loop loop{label(), label()};
    if (!a_.isP8()) a_.do_();
    // Bound behind the do, so that the while does not return to the do itself.
    bind(top);
    block(depth, &loop);
    bind(loop.next);
    // Sometimes makes continues arrive at a NO_CMASK move ahead of the while.
    if (!a_.isP8() && random_.oneIn(2)) {
      compactable(a_.withMask(MaskControl::NO_CMASK));
      compactable(a_);
    }
    a_.isP8() ? a_.branch(NativeOpcode::WHILE, aimAt(top)) : a_.while_(aimAt(top));
    bind(loop.behind);
  }

  // On ip:ud, platform 8 can compact the jmpi.
  void skip(u32 depth, const Loop* loop) {
    const Label target = label();
    const auto jump = [&] {
      if (a_.isP8() && random_.oneIn(3)) {
        a_.call(grf(1).d(), aimAt(target));
      } else {
        a_.jmpi(aimAt(target)).operandType(random_.pick({NativeDataType::UD, NativeDataType::D}));
      }
    };
    const bool backwards = random_.oneIn(3);
    backwards ? bind(target) : jump();
    block(depth, loop);
    backwards ? jump() : bind(target);
  }

  Assembler a_;
  testkit::Random random_;
  u32 labelCount_ = 0;
  std::vector<std::pair<u32, u32>> jumps_;
  std::map<u32, u32> places_;
};

// Follows every jump as the chip would. Long forms are unmasked, unlike anything that RandomFlow writes.
std::multimap<u32, u32> followJumps(PlatformId platform, const KernelBuffer& buffer, const KernelLimits& limits) {
  const i32 unit = platform >= P7 ? 8 : 16;
  std::map<u32, FetchedInstruction> code;
  std::map<u32, u32> ordinals;
  for (u32 offset = 0; const auto fetched = fetchInstruction(platform, buffer.bytes(), offset);) {
    const u32 word0 = fetched->instruction.words[0];
    // Finishing leaves zeros behind the packed code, and they mark its end.
    if (word0 == 0) break;
    EXPECT_FALSE(platform == P6 && fetched->byteSize == 16 && offset % 16 != 0);
    // Padding and the helpers of long forms get no ordinal, so the numbers agree with those of
    // RandomFlow. They stay in code, where arrive looks them up.
    if (word0 != 0x7D && (word0 & 0x200) == 0) ordinals.emplace(offset, ordinals.size());
    code[offset] = *fetched;
    offset += fetched->byteSize;
  }

  std::multimap<u32, u32> targets;
  for (const auto& [offset, ordinal] : ordinals) {
    const auto& words = code[offset].instruction.words;
    const u32 opcode = words[0] & 0x7F;
    const auto arrive = [&, offset = offset, ordinal = ordinal](u32 bits) {
      const i32 distance = static_cast<i16>(bits);
      EXPECT_TRUE(distance >= limits.jumpMin && distance <= limits.jumpMax);
      // Only a jmpi, opcode 32, counts from its own end. Backward distances work by unsigned
      // wraparound.
      u32 target = offset + (opcode == 32 ? code[offset].byteSize : 0) + distance * unit;
      if (!ordinals.contains(target)) {
        // The jump led to a helper, whose word 3 is a byte distance from the helper's own start.
        // The instruction right behind the jump must skip the helpers and lead to the next
        // ordinal.
        const u32 skip = offset + 16;
        EXPECT_EQ(ordinals.at(skip + 16 + code.at(skip).instruction.words[3] * unit), ordinal + 1);
        target += code.at(target).instruction.words[3];
      }
      targets.emplace(ordinal, ordinals.at(target));
    };
    if (platform != P8) {
      if (opcode >= 32 && opcode <= 41 && opcode != 37 && opcode != 38) arrive(words[3]);
    } else if (opcode == 32 || opcode == 44) {
      arrive(words[3]);
    } else if (opcode == 40 || opcode == 41) {
      // The low half comes first because multimaps compare equal keys in insertion order, and
      // leave() notes the block end before the real target.
      arrive(words[3]);
      arrive(words[3] >> 16);
    } else if (opcode >= 34 && opcode <= 46) {
      arrive(words[1] >> 16);
    }
  }
  return targets;
}

TEST(Finishing, KeepsEveryJumpOnItsTarget) {
  u32 grown = 0;
  for (u64 seed = 0; seed < testkit::seedCount(400); ++seed) {
    const PlatformId platform = std::array{P4, P6, P7, P8}[seed % 4];
    // Of seed / 4 % 3, 0 means immediate distances, 1 labels with a narrow jump range and 2 labels
    // with the normal one. Seed 5, for example, is platform 6 with the narrow range. Platform 8
    // has labels and its normal range throughout.
    const JumpMode mode = platform == P8 || seed / 4 % 3 != 0 ? JumpMode::LABELS : JumpMode::IMMEDIATE;
    KernelLimits limits = kernelLimitsFor(platform);
    if (platform != P8 && seed / 4 % 3 == 1) {
      limits.jumpMin = -12;
      limits.jumpMax = 11;
    }
    SCOPED_TRACE(seed);

    TestKernel k(platform, mode, {}, limits);
    const auto expected = RandomFlow(k, seed).targets();
    const u32 written = k.size();
    ASSERT_OK(k.a.status());
    ASSERT_OK(k.code.resolveJumpTargets());
    grown += k.size() > written;
    ASSERT_EQ(followJumps(platform, k.buffer, limits), expected);
    ASSERT_OK(k.code.finishCode());
    ASSERT_EQ(followJumps(platform, k.buffer, limits), expected);
  }
  // If no kernel had grown, no jump would have needed a long form and the narrow range would have
  // tested nothing.
  EXPECT_GT(grown, 0u);
}

// One loop full of far breaks and continue points: the shape that makes a walk per jump, or per point, quadratic.
double secondsToBuild(u32 exits) {
  KernelLimits limits = kernelLimitsFor(P6);
  // Each exit writes three instructions, so breaks more than about 33 exits before the end are out
  // of range.
  limits.jumpMax = 100;
  TestKernel k(P6, JumpMode::LABELS, {}, limits);
  const std::clock_t start = std::clock();
  k.a.do_();
  k.a.bind(Label{1});
  for (u32 i = 0; i < exits; ++i) {
    k.a.break_(Label{2});
    compactable(k.a);
    k.a.nop().maskControl(MaskControl::NO_CMASK);
  }
  k.a.while_(Label{1});
  k.a.bind(Label{2});
  k.a.nop();
  EXPECT_OK(k.code.resolveJumpTargets());
  EXPECT_OK(k.code.setDependencyControl());
  EXPECT_OK(k.code.finishCode());
  return static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC;
}

TEST(Finishing, TakesTimeInProportionToTheKernelsLength) {
  constexpr u32 SHORT = 500, FACTOR = 16;
  // With 16 times the exits, 64 times the time is allowed, which leaves room for noise. Quadratic
  // work would take about 256 times as long.
  EXPECT_LT(secondsToBuild(SHORT * FACTOR), secondsToBuild(SHORT) * FACTOR * 4);
}

}  // namespace
}  // namespace norl3d
