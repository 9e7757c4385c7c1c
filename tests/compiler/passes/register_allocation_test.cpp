/*
 * Tries the steps of register allocation one at a time: colouring, value numbering, coalescing,
 * the removal of redundant reloads, message registers and the verifier. Colouring works on a
 * Clique, an interference graph built by hand. The other tests write a few instructions into a
 * ProgramRig, link it and hand its program to the step, then look at the registers, operands or
 * instructions that are left. Numbers 0 to 3 are the rig's payload, so operands below 4 need no
 * definition.
 */
#include <gmock/gmock.h>

#include "norl3d/compiler/il/kinds/alu_instruction.h"
#include "norl3d/compiler/il/kinds/call_instruction.h"
#include "norl3d/compiler/il/kinds/join_split_instruction.h"
#include "norl3d/compiler/il/kinds/pixel_op_instruction.h"
#include "norl3d/compiler/il/nodes/output_nodes.h"
#include "norl3d/compiler/passes/instruction_makers.h"
#include "norl3d/compiler/passes/liveness.h"
#include "norl3d/compiler/passes/message_registers.h"
#include "norl3d/compiler/passes/regalloc/coalescing.h"
#include "norl3d/compiler/passes/regalloc/colouring.h"
#include "norl3d/compiler/passes/regalloc/spill_code.h"
#include "norl3d/compiler/passes/regalloc/value_numbering.h"
#include "norl3d/compiler/passes/ssa.h"
#include "norl3d/compiler/passes/verifier.h"
#include "tests/compiler/passes/program_rig.h"

namespace norl3d {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;

// A payload register, and runs of the given lengths that all interfere with it and with each other.
struct Clique {
  explicit Clique(std::initializer_list<u16> lengths) : values(1, layOut(lengths)), graph(values) {
    values.forEachRun([this](u32 run) {
      // The run is joined to those listed so far and listed afterwards, so every pair gets its
      // edge once and no run interferes with itself.
      graph.addEdges(run, runs);
      runs.push_back(run);
    });
    graph.finish();
  }

  static std::vector<Value> layOut(std::vector<u16> lengths) {
    lengths.insert(lengths.begin(), 1);
    std::vector<Value> all;
    for (const u16 length : lengths) {
      const u32 base = static_cast<u32>(all.size());
      all.insert(all.end(), length, {base, base, length, length, ValueKind::REGISTER});
    }
    return all;
  }

  // The order of these members matters: the graph and the ranks are initialised from the values
  // and so must come after them.
  ValueTable values;
  InterferenceGraph graph;
  std::vector<u32> runs;
  SpillRanks ranks = SpillRanks(values.size());
};

TEST(Colouring, ARunTakesTheLowestRegistersThatItsLengthAllows) {
  // The payload holds register 0, so a run starts at 1 or above. For these lengths the start is a
  // multiple of the largest power of two that divides the length: 12 is 4 times 3 and starts at 4,
  // while 3 is odd and may start at 1.
  for (const auto& [length, first] : {std::pair<u16, u32>{1, 1}, {2, 2}, {3, 1}, {10, 2}, {12, 4}, {16, 16}}) {
    Clique clique{length};
    EXPECT_EQ(colourValues(clique.graph, clique.ranks, 64, 2).registerMap[1], first) << length;
  }
}

TEST(Colouring, SpillsTheSmallestDegreeAndNeverASpillTemporary) {
  // With the payload the lengths add up to 7, so 7 registers are enough and 6 are one short. The
  // two single registers are equal candidates and the first is spilled; once that one is ranked as
  // a spill temporary, the choice must move on to the second.
  Clique clique{1, 1, 4};
  EXPECT_FALSE(colourValues(clique.graph, clique.ranks, 7, 2).needMoreRegisters);
  EXPECT_THAT(colourValues(clique.graph, clique.ranks, 6, 2).spillSet, ElementsAre(clique.runs[1]));

  clique.ranks[clique.runs[1]] = SpillRank::SPILL_TEMPORARY;
  EXPECT_THAT(colourValues(clique.graph, clique.ranks, 6, 2).spillSet, ElementsAre(clique.runs[2]));
}

TEST(ValueNumbering, RefusesOperandsThatContradictEachOther) {
  const std::initializer_list<u32> CASES[] = {{10, 12}, {11, 10}, {3, 10}};
  for (const std::initializer_list<u32> read : CASES) {
    ProgramRig rig(16);
    rig.add<IlAluInstruction>({10}, {}, AluOpcode::MOV_I, 16, 2);
    // At this width an operand spans two numbers, and the rig would fill in consecutive ones, 10
    // and 11. The pair is therefore written straight into the list: one with a gap, one reversed,
    // and one that mixes a payload number with a defined one.
    std::ranges::copy(read, rig.add<IlAluInstruction>({20}, {0}, AluOpcode::FMOV, 16, 2).sourceList().begin());
    rig.link();
    RegisterClasses classes(rig.program.numberCount);
    ValueTable values;
    EXPECT_EQ(numberValues(rig.program, classes, values), STATUS_INVALID);
  }
}

TEST(Coalescing, AJoinTakesOverOnlySourcesThatEndThere) {
  // Number 2 belongs to the payload, so reading it afterwards keeps neither source alive. The join
  // must stay when 11 is read again later, and also when both of its sources are 10, since one
  // value cannot sit in two places of the result.
  const struct {
    u32 secondSource;
    u32 readAfterwards;
    bool coalesced;
  } CASES[] = {{11, 2, true}, {11, 11, false}, {10, 2, false}};
  for (const auto& [secondSource, readAfterwards, coalesced] : CASES) {
    ProgramRig rig(8, CompileOption::COALESCE_JOINS);
    const IlInstruction& first = rig.add<IlAluInstruction>({10}, {2}, AluOpcode::FFRC, 8, 1);
    rig.add<IlAluInstruction>({11}, {3}, AluOpcode::FFRC, 8, 1);
    const IlInstruction& join = rig.add<IlJoinRegInstruction>({12}, {10, secondSource}, 8, 1, 2);
    rig.add<IlMoveInstruction>({}, {0, 12}, MoveOpcode::WRITEBLOCKSCRATCHREG_I, 8, 2);
    rig.add<IlMoveInstruction>({}, {0, readAfterwards}, MoveOpcode::WRITEBLOCKSCRATCHREG_I, 8, 1);
    rig.link();
    RegisterClasses classes(rig.program.numberCount);
    ValueTable values;
    ASSERT_OK(numberValues(rig.program, classes, values));
    ASSERT_OK(coalesceValues(rig.program, values));
    EXPECT_EQ(first.getDestComponent(0) == join.getDestComponent(0), coalesced);
    // A coalesced join has nothing left to do and must be gone from the block, so its count is 0,
    // and 1 otherwise.
    EXPECT_EQ(std::ranges::count(rig.code(), &join), !coalesced);
  }
}

// The operands name final registers.
class Reloads : public testing::Test {
 protected:
  void spill(u32 first, u32 count, u32 row) {
    rig.add<IlMoveInstruction>({}, {0, first}, MoveOpcode::WRITEBLOCKSCRATCHREG_SPILL_I, 8, count).setImmediate(0, row);
  }
  void fill(u32 first, u32 count, u32 row) {
    rig.add<IlMoveInstruction>({first}, {0}, MoveOpcode::READBLOCKSCRATCHREG_FILL_I, 8, count).setImmediate(0, row);
  }
  // What is left of the reloads: "fill", "restore", or the register or flag that a copy reads.
  std::vector<std::string> survivors() {
    rig.link();
    eliminateRedundantReloads(rig.program, 16, 2);
    std::vector<std::string> left;
    for (const IlInstruction* instruction : rig.code()) {
      if (hasOpcode(*instruction, MoveOpcode::READBLOCKSCRATCHREG_FILL_I)) left.push_back("fill");
      if (hasOpcode(*instruction, MoveOpcode::REGTOFLAG)) left.push_back("restore");
      if (instruction->isCopy()) left.push_back(std::to_string(instruction->sourceList()[0]));
    }
    return left;
  }

  ProgramRig rig;
};

// Registers 4 to 7 go to rows 20 to 23, so the first fill vanishes and the second becomes a copy
// from 6. Then row 21 is rewritten from register 12. Rows 20 and 21 now sit in 4 and 12, which are
// not neighbours, so the third fill stays. It leaves row 21 in 11, from where the last one copies.
TEST_F(Reloads, MatchEachRegisterWithItsOwnRow) {
  spill(4, 4, 20);
  fill(4, 2, 20);
  fill(8, 2, 22);
  spill(12, 1, 21);
  fill(10, 2, 20);
  fill(14, 1, 21);
  EXPECT_THAT(survivors(), ElementsAre("6", "fill", "11"));
}

TEST_F(Reloads, TrustAFlagUntilItsRegisterIsWritten) {
  // Flag 0 is saved in register 5. Restoring flag 0 is needless, and restoring flag 1 becomes a
  // copy of flag 0. Once register 5 is overwritten it no longer matches the flag, so the last
  // restore must stay.
  createFlagSave(rig.program, rig.main, 5, 0);
  createFlagRestore(rig.program, rig.main, 0, 5);
  createFlagRestore(rig.program, rig.main, 1, 5);
  rig.add<IlAluInstruction>({5}, {}, AluOpcode::MOV_I, 8, 1);
  createFlagRestore(rig.program, rig.main, 0, 5);
  EXPECT_THAT(survivors(), ElementsAre("0", "restore"));
}

TEST_F(Reloads, TrustNothingAfterACall) {
  spill(4, 1, 20);
  createFlagSave(rig.program, rig.main, 5, 0);
  rig.main.instructions.add<IlCallInstruction>(CallOpcode::CALL, 8, 1);
  fill(4, 1, 20);
  createFlagRestore(rig.program, rig.main, 0, 5);
  // The callee comes last because the rig adds instructions to the newest function; added earlier,
  // it would receive the fill above.
  rig.program.addFunction(1);
  EXPECT_THAT(survivors(), ElementsAre("fill", "restore"));
}

void assignMessages(ProgramRig& rig, bool reservesSpillRegisters = true) {
  rig.link();
  solveLiveRegisters(rig.program, ChannelNarrowing::OFF);
  assignMessageRegisters(rig.program, PinnedNumbers(rig.program), 16, reservesSpillRegisters);
}

TEST(MessageRegisters, APayloadAvoidsThoseOfSpillCodeIfItCan) {
  // Twelve data registers can still start at 3, behind those kept for spill code. Thirteen cannot
  // and fall back to 1, which is also the start when nothing is reserved.
  const struct {
    u32 width;
    u32 dataRegisters;
    bool reservesSpillRegisters;
    u32 start;
  } CASES[] = {{8, 12, true, 3}, {8, 13, true, 1}, {8, 2, false, 1}, {GEOMETRY_WIDTH, 2, true, 6}};
  for (const auto& [width, dataRegisters, reserves, start] : CASES) {
    ProgramRig rig(width);
    const IlInstruction& write = rig.main.instructions.add<MessageNode>(width, dataRegisters);
    assignMessages(rig, reserves);
    EXPECT_EQ(write.messageWord(0), start) << dataRegisters;
  }
}

TEST(MessageRegisters, OnlyAValueThatNothingElseNeedsIsComputedInPlace) {
  ProgramRig rig;
  const IlInstruction& red = rig.add<IlAluInstruction>({10}, {2, 3}, AluOpcode::FADD, 8, 1);
  const IlInstruction& integerGreen = rig.add<IlAluInstruction>({11}, {2, 3}, AluOpcode::IADD, 8, 1);
  const IlInstruction& sharedBlue = rig.add<IlAluInstruction>({12}, {2, 3}, AluOpcode::FMUL, 8, 1);
  const IlInstruction& alpha = rig.add<IlAluInstruction>({13}, {12}, AluOpcode::FFRC, 8, 1);
  auto& write = rig.add<IlPixelOpInstruction>({}, {10, 11, 12, 13, 0, 1}, WriteRt::COLOR, 8, 1);
  write.setSaturateColor(true);
  assignMessages(rig);

  // Red and alpha are computed straight into the message, as bits 0 and 3, and leave the source
  // list. They must then do the write's clamping themselves. Number 12 is also read by alpha,
  // which needs it unclamped, so it stays an ordinary source, as does the integer sum.
  EXPECT_EQ(write.embeddedBits(), 0b1001u);
  EXPECT_THAT(std::vector(write.sourceList().begin(), write.sourceList().end()), ElementsAre(11, 12, 0, 1));
  EXPECT_EQ(red.messageWord(0), write.messageWord(0) + 2);
  EXPECT_EQ(alpha.messageWord(0), write.messageWord(0) + 5);
  EXPECT_TRUE(red.getSaturate(0) && alpha.getSaturate(0));
  EXPECT_FALSE(integerGreen.getSaturate(0) || sharedBlue.getSaturate(0));
}

TEST(Verifier, FindsWhatItLooksFor) {
  ProgramRig rig;
  rig.add<IlAluInstruction>({4}, {}, AluOpcode::MOV_I, 8, 1);
  IlInstruction& second = rig.add<IlAluInstruction>({5}, {4}, AluOpcode::FFRC, 8, 1);
  rig.add<IlAluInstruction>({6}, {4, 5}, AluOpcode::FADD, 8, 1);
  rig.link();
  EXPECT_EQ(verifySsaForm(rig.program), "");
  // Number 4 is last read where 6 is written, so both may have register 8. In the next map 5 takes
  // register 8 as well, while 4 is still to be read.
  EXPECT_EQ(verifyAllocation(rig.program, std::array{0u, 1u, 2u, 3u, 8u, 9u, 8u}), "");
  EXPECT_THAT(verifyAllocation(rig.program, std::array{0u, 1u, 2u, 3u, 8u, 8u, 8u}), HasSubstr("overwrites"));

  second.setSource(0, 6);
  EXPECT_THAT(verifySsaForm(rig.program), HasSubstr("not dominated"));
  second.setDestination(0, 4);
  EXPECT_THAT(verifySsaForm(rig.program), HasSubstr("second definition"));
}

}  // namespace
}  // namespace norl3d
