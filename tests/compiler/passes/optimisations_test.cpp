/*
 * Checks single optimisation passes. The first tests compile toy shaders with chosen options,
 * count or order the instructions that result, and in the table also check that the kernel still
 * computes what the shader means. The later ones build a few instructions by hand in a ProgramRig,
 * call one pass directly and look at the registers and immediates that it leaves.
 */
#include "norl3d/compiler/passes/optimisations.h"

#include <gmock/gmock.h>

#include "norl3d/compiler/il/kinds/alu_instruction.h"
#include "norl3d/compiler/il/use_def_chain.h"
#include "norl3d/compiler/passes/instruction_makers.h"
#include "norl3d/compiler/passes/ssa.h"
#include "norl3d/core/kernel_limits.h"
#include "tests/compiler/passes/program_rig.h"
#include "tests/compiler/passes/toy_kernel.h"

namespace norl3d::toy {
namespace {

using enum Op;
using enum CompileOption;
using testing::ElementsAre;

using Matcher = bool (*)(const IlInstruction&);

template <AluOpcode OPCODE>
bool isAlu(const IlInstruction& instruction) {
  return instruction.kind() == IlKind::ALU && instruction.as<IlAluInstruction>()->opcode() == OPCODE;
}
template <MoveOpcode OPCODE>
bool isMove(const IlInstruction& instruction) {
  return hasOpcode(instruction, OPCODE);
}
bool isSaturatingMove(const IlInstruction& instruction) {
  return isAlu<AluOpcode::FMOV>(instruction) && instruction.getSaturate(0);
}
bool isForwarded(const IlInstruction& instruction) { return instruction.forwardedCount() != 0; }
bool isMovingSplit(const IlInstruction& instruction) { return instruction.isSplitRegister(); }

u32 count(const Kernel& kernel, Matcher matches) {
  return static_cast<u32>(std::ranges::count_if(kernel.instructions(), [&](auto* i) { return matches(*i); }));
}

TEST(Optimisations, EachRemovesWhatItIsFor) {
  const Operand uniformIndexed{Operand::UNIFORM_INDEXED, 1};
  // Each row switches on one option alone. The count without it shows that the shader really gives
  // the pass something to do.
  const struct {
    CompileOption option;
    Body body;
    // This picks out the instructions that are counted. Usually they should become fewer, but
    // forwarding is counted by its successes and rises from 0.
    Matcher matches;
    u32 without;
    u32 with;
  } CASES[] = {
      {ELIMINATE_COMMON_SUBEXPRESSIONS,
       {{MULTIPLY, var(0), input(0), input(1)},
        {.op = IF,
         .a = var(2),
         .b = input(1),
         .body = {{MULTIPLY, var(4), input(0), input(1)}, {ADD, var(1), var(4), var(0)}}}},
       isAlu<AluOpcode::FMUL>,
       2,
       1},
      // Constants 3 and 4 share a register, 6 is in the same line and 9 in the next.
      {MERGE_DIRECT_CONSTANT_LOADS,
       {{ADD, var(0), buffer(17), buffer(14)}, {ADD, var(1), buffer(27), buffer(36)}},
       isMove<MoveOpcode::LOADBLOCKCONSTANT_I>,
       4,
       2},
      {FOLD_REPLICATES, {{ADD, var(0), pushed(5), buffer(6)}}, isMove<MoveOpcode::REPLICATECOMPONENT>, 2, 0},
      {PROPAGATE_COPIES,
       {{ADD, var(4), input(0), input(1)}, {.op = MOVE, .to = var(0), .a = var(4), .saturate = true}},
       isSaturatingMove,
       1,
       0},
      {FORWARD_TO_MESSAGES,
       {{FRACTION, var(4), input(1)}, {RECIPROCAL, var(0), var(4)}},
       isForwarded,
       0,
       1 + RESULT_COUNT},
      {LOWER_SCALAR_CONSTANT_LOADS,
       {{ADD, var(0), uniformIndexed, {Operand::UNIFORM_INDEXED, 10}}, {MOVE, var(1), {Operand::LANE_INDEXED, 1}}},
       isMove<MoveOpcode::LOADSCATTEREDCONSTANT>,
       3,
       1},
  };
  for (const auto& [option, body, matches, without, with] : CASES) {
    SCOPED_TRACE(static_cast<u32>(option));
    const Shader shader{body};
    const Kernel optimised(shader, {.options = option});
    EXPECT_EQ(count(Kernel(shader, {.options = {}}), matches), without);
    EXPECT_EQ(count(optimised, matches), with);
    // A lower count alone would also be reached by dropping needed work.
    EXPECT_TRUE(optimised.computesWhatTheShaderMeans());
  }
}

TEST(Optimisations, CoalescingLeavesNoMovesInALoopThatSamples) {
  // The counter in var(0) is the coordinate of the sample and is updated from its result, so it
  // lives across the back edge, where leftover moves would show.
  const Shader shader{{{.op = LOOP, .body = {{SAMPLE, var(4), var(0)}, {ADD, var(0), var(4), var(5)}}}}};
  for (const u32 width : {8, 16}) {
    const Kernel kernel(shader, {.width = width});
    EXPECT_EQ(count(kernel, isMovingSplit), 0u);
    // A two-register add cannot be done in place, so the wide loop copies its counter.
    EXPECT_EQ(count(kernel, isMove<MoveOpcode::COPYREG>), width == 8 ? 0u : 1u);
  }
}

TEST(Optimisations, ASampleStartsAsSoonAsItsCoordinateIsThere) {
  const Shader shader{{{FRACTION, var(4), input(1)}, {MULTIPLY, var(0), var(2), var(3)}, {SAMPLE, var(1), var(4)}}};
  const auto order = [&](CompileOptions options) {
    std::string letters;
    const Kernel kernel(shader, {.options = options});
    for (const IlInstruction* i : kernel.instructions()) {
      // Other instructions add nothing, so the string shows just the order of fraction, multiply
      // and sample.
      letters += isAlu<AluOpcode::FFRC>(*i) ? "f" : isAlu<AluOpcode::FMUL>(*i) ? "m" : i->isSample() ? "s" : "";
    }
    return letters;
  };
  EXPECT_EQ(order({}), "fms");
  // The multiply does not depend on the sample, so it can move behind it and fill the wait for the
  // result.
  EXPECT_EQ(order(REORDER_FOR_LATENCY), "fsm");
}

TEST(Optimisations, IndexedLoadsOfOneLineBecomeOne) {
  constexpr u32 INDEX = 1;
  constexpr u32 OTHER_INDEX = 2;
  for (const u32 width : {8u, GEOMETRY_WIDTH}) {
    ProgramRig rig(width);
    const u32 unit = unitsPerRegister(width);
    const auto load = [&](u32 to, u32 index, i32 offset) {
      rig.add<IlMoveInstruction>({to}, {0, index}, MoveOpcode::LOADDUALCONSTANT, width, unit).setImmediate(0, offset);
      // The copy is a reader for the loaded value. It is returned so that the test can see which
      // register it reads after the merge.
      return &rig.add<IlMoveInstruction>({to + 10}, {to}, MoveOpcode::COPYREG, width, unit);
    };
    // The line that starts at -4 covers offsets -4 to -1. That takes in -2 and -4, while -3 has
    // another index and 0 belongs to the next line, so those two loads stay.
    const IlInstruction* readers[] = {load(10, INDEX, -2), load(12, INDEX, -4), load(14, OTHER_INDEX, -3),
                                      load(16, INDEX, 0)};
    rig.link();
    mergeConstantLoads(rig.program, PinnedNumbers(rig.program), KERNEL_LIMITS_P4, ConstantLoadForm::INDEXED);

    ASSERT_EQ(rig.code().size(), 9u);
    const IlInstruction& wide = *rig.code()[1];
    EXPECT_EQ(static_cast<i32>(wide.getImmediate(0)), -4);
    EXPECT_EQ(wide.destination(0).span, 4 * unit);
    EXPECT_EQ(wide.getSourceComponent(1), INDEX);
    // Offset -2 is two units into the wide load, and offset -4 is its start.
    EXPECT_EQ(readers[0]->getSourceComponent(0), wide.getDestComponent(0, 2 * unit));
    EXPECT_EQ(readers[1]->getSourceComponent(0), wide.getDestComponent(0));
    EXPECT_EQ(readers[2]->getSourceComponent(0), 14u);
    EXPECT_EQ(readers[3]->getSourceComponent(0), 16u);
  }
}

TEST(Optimisations, OnlyTheHalvesOfOneValueShareAnExitCopy) {
  ProgramRig rig(16);
  // At width 16 each operand takes two registers, which makes 10 and 11 one value and 12 and 13
  // another.
  rig.add<IlAluInstruction>({30}, {10, 12}, AluOpcode::FADD, 16, 2);
  IlFunction& subroutine = rig.program.addFunction(1);
  // Registers 20 and 21 are adjacent, so the first two copies become one. 11 and 12 are neighbours
  // as well, but belong to different values, and 22 and 25 are not adjacent. Three copies remain.
  for (const auto& [to, from] : {std::pair{10u, 20u}, {11, 21}, {12, 22}, {13, 25}})
    createCopy(subroutine, 16, 1, to, from);
  rig.link();
  foldMoves(rig.program);

  const std::vector<IlInstruction*>& code = subroutine.exitBlock().instructions;
  ASSERT_EQ(code.size(), 3u);
  EXPECT_THAT(std::vector(code[0]->sourceList().begin(), code[0]->sourceList().end()), ElementsAre(20, 21));
  EXPECT_EQ(code[2]->getSourceComponent(0), 25u);
}

TEST(Optimisations, AFoldedConstantFeedsTheInstructionsAfterIt) {
  ProgramRig rig;
  rig.add<IlAluInstruction>({10}, {}, AluOpcode::MOV_I, 8, 1).setImmediateFloat(0, 1.5f);
  rig.add<IlAluInstruction>({11}, {10, 10}, AluOpcode::FADD, 8, 1);
  rig.add<IlAluInstruction>({12}, {11, 10}, AluOpcode::FMUL, 8, 1);
  rig.link();
  UseDefChain uses;
  // The chain must know the whole program before folding, which looks up definitions in it and
  // keeps it up to date.
  for (IlInstruction* instruction : rig.code()) uses.addInstruction(*instruction);
  ASSERT_OK(foldProgramConstants(rig.program, uses));

  EXPECT_TRUE(rig.code()[2]->isImmediateMove());
  // One call folds the whole chain: 1.5 + 1.5 gives 3, and 3 * 1.5 gives 4.5.
  EXPECT_EQ(rig.code()[2]->getImmediate(0), std::bit_cast<u32>(4.5f));
  EXPECT_EQ(uses.getDefinition(12), rig.code()[2]);
  // Folded instructions no longer read register 10, and the chain has to show that.
  EXPECT_EQ(uses.useCount(10), 0u);
}

}  // namespace
}  // namespace norl3d::toy
