/*
 * Builds IL by hand and checks its bookkeeping without emitting or running native code. An
 * IlInstructionList creates the instructions, and the tests change them through the references it
 * hands back. An instruction keeps its operands in flat lists, flags before registers, so removing
 * an entry must shift the offsets and marks of what follows. Later tests feed instructions to the
 * consumers of that data: expression keys for merging equal computations, and the use-def chain.
 * The last one builds a long list while allocations are made to fail.
 */
#include <functional>
#include <set>

#include "norl3d/compiler/il/expression_key.h"
#include "norl3d/compiler/il/il_instruction_list.h"
#include "norl3d/compiler/il/kinds/alu_instruction.h"
#include "norl3d/compiler/il/kinds/compare_instruction.h"
#include "norl3d/compiler/il/kinds/move_instruction.h"
#include "norl3d/compiler/il/phi_instruction.h"
#include "norl3d/compiler/il/use_def_chain.h"
#include "testkit/support/allocations.h"
#include "testkit/support/expect.h"

namespace norl3d {
namespace {

using Numbers = std::vector<u32>;

Numbers numbers(std::span<const u32> list) { return {list.begin(), list.end()}; }

// Flag 7 ? round(r10) : r20, with the correction in flag 8; every value takes two registers.
IlInstruction& addPredicatedRounding(IlInstructionList& list) {
  // The final true makes the rounding predicated, which is why it has a flag source to set. With a
  // span of 2, setting source 0 to 10 yields r10 and r11.
  auto& round = list.add<IlAluInstruction>(AluOpcode::FRND_Z, 16, 2, true);
  round.setSourceFlag(0, 7);
  round.setSource(0, 10);
  round.setSource(1, 12);
  round.setDestFlag(0, 8);
  round.setDestination(0, 20);
  return round;
}

TEST(IlInstruction, TrailingSourcesComeAndGoWithoutDisturbingTheOthers) {
  IlInstructionList list;
  IlInstruction& round = addPredicatedRounding(list);
  round.setSourceNegate(1, true);
  round.addPartialWriteSources();
  round.addPartialWriteSources();
  // The flags 7 and 8 come before the registers. The second call to addPartialWriteSources must
  // find the trailing sources in place and add no duplicates, so 8, 20 and 21 appear once.
  EXPECT_EQ(numbers(round.sourceList()), (Numbers{7, 8, 10, 11, 12, 13, 20, 21}));
  EXPECT_EQ(numbers(round.sourceFlags()), (Numbers{7, 8}));
  EXPECT_TRUE(round.getSourceNegate(1));
  EXPECT_TRUE(round.sourceMatchesDestination(round.getTrailingSourceIndex(0), round, 0));
  EXPECT_EQ(round.source(2).preserveMask, MASK_XYZW);

  // Source 0 shrinks from r10 and r11 to r30 alone, and a preserve mask of 0 lets
  // releaseUnusedOperands drop flag 8. The operands behind them then start earlier in the list.
  round.collapseSource(0, 30, 5);
  round.flagSource(1).preserveMask = 0;
  round.releaseUnusedOperands();
  EXPECT_EQ(numbers(round.sourceFlags()), (Numbers{7}));
  EXPECT_EQ(numbers(round.sourceRegisters()), (Numbers{30, 12, 13, 20, 21}));
  // Element 1 of source 1 must still be r13, although collapsing source 0 moved it one place
  // forward in the list.
  EXPECT_EQ(round.getSourceComponent(1, 1), 13u);
  // The trailing flag source remains as an operand with no entry in the list, so operand indices
  // stay valid after a release.
  EXPECT_TRUE(round.isEmptyTrailingFlagSource(1));
  EXPECT_FALSE(round.isEmptyTrailingRegisterSource(2));

  round.source(2).preserveMask = 0;
  round.releaseUnusedOperands();
  EXPECT_EQ(numbers(round.sourceRegisters()), (Numbers{30, 12, 13}));
  EXPECT_TRUE(round.isSourceElementUnused(2, 0));
}

TEST(IlInstruction, APartialWriteKeepsTheOtherChannels) {
  IlInstructionList list;
  auto& add = list.add<IlAluInstruction>(AluOpcode::FADD, 8, 1);
  // The destination still writes its full default masks here, so there is nothing to preserve and
  // no trailing source is added.
  add.addPartialWriteSources();
  EXPECT_FALSE(add.hasTrailingSources());
  add.destination(0).writeMask = MASK_XYZ;
  add.destination(0).channelMask = MASK_XY;
  add.addPartialWriteSources();
  // z is in writeMask but not in channelMask, and it is preserved all the same: the mask to keep
  // is what channelMask XY leaves over, not just w.
  EXPECT_EQ(add.source(2).preserveMask, MASK_ZW);
  EXPECT_FALSE(add.hasWideSource());
  // Unlike z and w, y is a channel that the add writes itself, and with it the answer of
  // hasWideSource changes.
  add.source(2).preserveMask = MASK_Y;
  EXPECT_TRUE(add.hasWideSource());
}

TEST(IlInstruction, RemovingRegistersMovesTheirMarksAlong) {
  IlInstructionList list;
  auto& product = list.add<IlAluInstruction>(AluOpcode::IMUL, 16, 2);
  product.setDestination(0, 4);
  product.setDestination(1, 8);
  // Marks are indexed over the flat list r4, r5, r8, r9, so index 3 is r9. Removing two entries
  // from index 1 takes out r5 and r8, and the mark must follow r9 to index 1.
  product.destinationMarks()[3] = 1;
  product.removeDestinationRegisterAt(1, 2);
  product.removeDestinationRegisterAt(2);
  EXPECT_EQ(numbers(product.destinationRegisters(0)), Numbers{4});
  EXPECT_EQ(numbers(product.destinationRegisters(1)), Numbers{9});
  EXPECT_EQ(product.destinationMarks()[1], 1);
}

TEST(IlInstruction, OnlyPlainComputationsMayBeMerged) {
  IlInstructionList list;
  const auto alu = [&](AluOpcode opcode) -> IlInstruction& { return list.add<IlAluInstruction>(opcode, 8, 1); };
  const auto move = [&](MoveOpcode opcode) -> IlInstruction& { return list.add<IlMoveInstruction>(opcode, 8); };
  // The references taken here are used after further calls to add, so the list must not move
  // instructions when it grows.
  IlInstruction& forwarded = alu(AluOpcode::FADD);
  forwarded.setForwardedCount(1);
  IlInstruction& absorbing = alu(AluOpcode::FRCP);
  absorbing.setEmbeddedBit(0, true);
  IlInstruction& partial = alu(AluOpcode::FADD);
  partial.destination(0).channelMask = MASK_X;
  const struct {
    const IlInstruction& instruction;
    bool removable;
    // Compared with isCseCandidate. It is the stricter property: no row has it true where
    // removable is false.
    bool acrossBlocks;
  } CASES[] = {
      {alu(AluOpcode::FADD), true, true},
      {move(MoveOpcode::LOADSCATTEREDCONSTANT), true, true},
      {alu(AluOpcode::MOV_I), true, false},
      {move(MoveOpcode::READSCATTEREDSCRATCHREG), true, false},
      {alu(AluOpcode::FRND_Z), false, false},
      {move(MoveOpcode::COPYREG), false, false},
      {move(MoveOpcode::LOADBLOCKCONSTANT_I), false, false},
      {move(MoveOpcode::WRITEBLOCKSCRATCHREG_I), false, false},
      {list.add<PhiInstruction>(PhiOpcode::PHI_REG, 2, 5), false, false},
      {forwarded, false, false},
      {absorbing, false, false},
      {partial, false, false},
  };
  for (const auto& row : CASES) {
    // The printed number is the index of the failing row in CASES.
    EXPECT_EQ(row.instruction.isRemovable(), row.removable) << &row - CASES;
    EXPECT_EQ(row.instruction.isCseCandidate(), row.acrossBlocks) << &row - CASES;
  }
}

// Each change, made to a fresh instruction, must give a key of its own; a new destination must not.
template <typename Kind, typename... Args>
void expectDistinctKeys(std::initializer_list<std::function<void(Kind&)>> changes, Args... args) {
  IlInstructionList list;
  ExpressionKey key;
  std::set<std::size_t> hashes;
  for (const auto& change : changes) {
    // The arguments are passed as plain copies, not forwarded, because each round of the loop
    // needs them again.
    Kind& instruction = list.add<Kind>(args...);
    change(instruction);
    instruction.buildExpressionKey(key);
    // The set compares hashes, not keys, so two different keys with the same hash would fail here
    // too. The first change in a list does nothing and serves as the baseline.
    EXPECT_TRUE(hashes.insert(key.hash()).second) << "change " << list.size() - 1;
    ExpressionKey again;
    instruction.destinationList()[0] = 99;
    // `again` is fresh while `key` is reused from round to round, so their equality also shows
    // that buildExpressionKey leaves nothing behind from the previous instruction.
    instruction.buildExpressionKey(again);
    EXPECT_EQ(again, key);
  }
}

TEST(ExpressionKey, TellsApartWhateverChangesTheResult) {
  expectDistinctKeys<IlAluInstruction>(
      {[](auto&) {}, [](auto& i) { i.setSource(1, 4); }, [](auto& i) { i.setImmediate(0, 4); },
       [](auto& i) { i.setSourceNegate(0, true); }, [](auto& i) { i.setSourceNegate(1, true); },
       [](auto& i) { i.setSourceAbs(0, true); }, [](auto& i) { i.setSaturate(0, true); },
       [](auto& i) { i.setNoMask(true); }, [](auto& i) { i.setPredicateInverse(true); },
       [](auto& i) { i.collapseSource(0, 0, 0); }, [](auto& i) { i.collapseSource(0, 0, 1); }},
      AluOpcode::FMAD_IR, 16, 2);
  expectDistinctKeys<IlCompareInstruction>({[](auto&) {}, [](auto& i) { i.setCondition(CompareCondition::LESS); },
                                            [](auto& i) { i.setMatchEqualInfinities(true); }},
                                           CompareOpcode::FCMP, 8, 1);
  // With 128 among the arguments the load has more than 130 sources. The change to source 130
  // checks that the key reaches that far.
  expectDistinctKeys<IlMoveInstruction>(
      {[](auto&) {}, [](auto& i) { i.setConstantBuffer(1); }, [](auto& i) { i.setSource(130, 1); },
       [](auto& i) { i.source(0).swizzle = "yyyy"; }, [](auto& i) { i.setGeneration(ScratchArea::OUTPUTS, 1); },
       [](auto& i) { i.setGeneration(ScratchArea::SPILLS, 1); }},
      MoveOpcode::LOADINDIRECTINPUT, 8, 1, 128, 8);
}

TEST(IlInstruction, ModifiersApplyToConstantsByType) {
  const struct {
    ConstantType type;
    bool abs;
    bool negate;
    u32 value;
    u32 expected;
  } CASES[] = {
      {ConstantType::FLOAT, true, true, 0xC0000000, 0xC0000000},
      {ConstantType::FLOAT, true, false, 0x80000000, 0x80000000},
      {ConstantType::FLOAT, false, true, 0, 0x80000000},
      {ConstantType::SIGNED, true, false, 0xFFFFFFFB, 5},
      {ConstantType::SIGNED, true, false, 0x80000000, 0x80000000},
      {ConstantType::UNSIGNED, true, false, 0xFFFFFFFB, 0xFFFFFFFB},
  };
  // The rows are bound by copy because applySourceModifiers changes `value` in place. Abs comes
  // before negate: -2.0 (0xC0000000) turns into 2.0 and then back into -2.0. Signed 0x80000000 has
  // no positive counterpart and stays.
  for (auto [type, abs, negate, value, expected] : CASES) {
    EXPECT_OK(applySourceModifiers(type, abs, negate, value));
    EXPECT_EQ(value, expected);
  }
}

TEST(UseDefChain, KeepsEachUserOnceNewestFirst) {
  IlInstructionList list;
  auto& square = list.add<IlAluInstruction>(AluOpcode::FMUL, 8, 1);
  square.setDestination(0, 5);
  // Neither instruction sets its sources, so they read register 0 through several operands, yet
  // each must be listed once as its user.
  auto& phi = list.add<PhiInstruction>(PhiOpcode::PHI_REG, 3, 0);
  phi.setDestination(0, 2);
  UseDefChain chain;
  chain.addInstruction(square);
  chain.addInstruction(phi);
  EXPECT_FALSE(chain.addUse(0, square));
  EXPECT_EQ(chain.getUse(0, 0), &phi);
  EXPECT_EQ(chain.getUse(0, 1), &square);
  EXPECT_EQ(chain.getUse(0, 2), nullptr);
  EXPECT_TRUE(chain.verify());

  chain.removeInstruction(phi);
  EXPECT_EQ(chain.getDefinition(2), nullptr);
  EXPECT_EQ(chain.getDefinition(5), &square);
  EXPECT_FALSE(chain.removeUse(0, phi));
  // The square does not read register 9, so verify must notice that the chain disagrees with the
  // instruction.
  chain.addUse(9, square);
  EXPECT_FALSE(chain.verify());
}

TEST(IlInstructionList, AllocatesRarelyAndSurvivesEveryFailure) {
  constexpr u32 COUNT = 1000;
  const auto build = [] {
    IlInstructionList list;
    for (u32 i = 0; i < COUNT; ++i) addPredicatedRounding(list).addPartialWriteSources();
    return list.status();
  };
  // Each round allows one more allocation than the last, so the failure visits every allocation in
  // turn until the build succeeds.
  for (u32 allowed = 0;; ++allowed) {
    testkit::AllocationWatch watch;
    watch.failAfter(allowed);
    const Status status = catchOutOfMemory(build);
    const bool failed = watch.hasFailed();
    // Failing must stop before the checks below, since a failing expectation allocates memory for
    // its message.
    watch.stopFailing();
    EXPECT_EQ(watch.liveBlocks(), 0u);
    EXPECT_EQ(status, failed ? STATUS_OUT_OF_MEMORY : STATUS_OK);
    if (!failed) break;
    // The limit is 1000 / 40 = 25, so a build that still fails with 25 allocations allowed ends
    // the test. An allocation per instruction would exceed this at once.
    ASSERT_LT(allowed, COUNT / 40);
  }
}

}  // namespace
}  // namespace norl3d
