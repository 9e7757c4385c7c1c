/*
 * Runs loops, branches, forks and calls on a simulated thread and checks what the lanes computed.
 * One loop is built twice, first from structured tokens through a small translator and then with
 * the explicit jump targets of platform 8, and both must reach the sums that expectLoopResult
 * works out in plain C++. The call tests lay out a main part, a jump over the subroutines and the
 * subroutines themselves, and tell from a sum whether the returns came back to the right place.
 * The last two tests check operand fixups and recorded block ends without running a thread.
 */
#include "norl3d/compiler/il/kinds/alu_instruction.h"
#include "norl3d/compiler/il/kinds/call_instruction.h"
#include "norl3d/compiler/il/kinds/compare_instruction.h"
#include "norl3d/compiler/il/kinds/flow_instruction.h"
#include "norl3d/compiler/il/kinds/marker_instructions.h"
#include "norl3d/compiler/il/payload_layout.h"
#include "norl3d/compiler/il/translator.h"
#include "norl3d/compiler/native/assembler.h"
#include "norl3d/tokens/token_instruction.h"
#include "tests/compiler/il/il_rig.h"

namespace norl3d {
namespace {

using enum CompareCondition;
using testkit::Executor;

// Register numbers, two apart because 16 lanes of 32 bits fill two registers. run() clears just
// the registers below STACK.
constexpr u32 LIMIT = 2, COUNTER = 4, SUM = 6, STACK = 10;

// Adds in place and only in running lanes, so the sums show which way each lane went.
void addConstant(IlInstructionList& list, u32 width, u32 reg, i32 value) {
  auto& add = list.add<IlAluInstruction>(AluOpcode::IADD_I, width, width / 8);
  add.setSource(0, reg);
  add.setDestination(0, reg);
  add.setImmediate(0, static_cast<u32>(value));
}

// Compares the counter, into flag 1, with the limit or with a constant.
void compareCounter(IlInstructionList& list, u32 width, CompareCondition condition, std::optional<u32> constant = {}) {
  auto& compare =
      list.add<IlCompareInstruction>(constant ? CompareOpcode::ICMP_I : CompareOpcode::ICMP, width, width / 8);
  compare.setSource(0, COUNTER);
  constant ? compare.setImmediate(0, *constant) : compare.setSource(1, LIMIT);
  compare.setCondition(condition);
  // Every compare overwrites flag 1, so the flow instruction that reads it must come before the
  // next compare.
  compare.setDestFlag(0, 1);
}

// The limit of lane n is n modulo 7.
Executor run(IlRig& rig, u32 width) {
  Executor thread = rig.thread((1u << width) - 1);
  // The emitted loops count on COUNTER and SUM starting at zero. LIMIT lies in the cleared range
  // too, so the limits are stored afterwards.
  fillRows(thread.grf, 0, STACK, [] { return 0u; });
  for (u32 c = 0; c < width; ++c) thread.grf.set(LIMIT, c, c % 7);
  thread.runFragment();
  return thread;
}

// What the loop tests below are to compute.
void expectLoopResult(const Executor& thread, u32 width) {
  for (u32 c = 0; c < width; ++c) {
    u32 sum = 0;
    // A lane with limit 6 gets 1 for counter 1, nothing for 2, 1 for 3 and 100 each for 4, 5 and
    // 6, which makes 302. Lanes 0 and 7 have limit 0 and must leave at once with a sum of 0.
    for (u32 counter = 1; counter <= c % 7; ++counter) {
      if (counter == 2) continue;
      sum += counter < 4 ? 1 : 100;
    }
    EXPECT_EQ(thread.grf.u(SUM, c), sum) << "lane " << c;
  }
}

// A translator with one loop, whose function n has label 10 + n.
class SmallTranslator final : public Translator {
 public:
  SmallTranslator(const FeatureWords& features, PlatformId platform, u32 width, PayloadLayout& layout)
      : Translator(features, platform, width, layout) {}

  void translate(TokenOpcode opcode, IlInstructionList& list, u32 function = 0) {
    EXPECT_OK(translateFlowInstruction({.opcode = opcode, .label = function}, list));
  }

  // With a single loop the three labels below are constant, so there is nothing to push or pop.
  Status pushLoopLabels() override { return STATUS_OK; }
  Status popLoopLabels() override { return STATUS_OK; }
  u32 loopStartLabel() const override { return 1; }
  u32 loopContinueLabel() const override { return 2; }
  u32 loopExitLabel() const override { return 3; }
  bool isMainFunction() const override { return inMain; }
  Status getFunctionLabel(u32 function, u32& label) override {
    // Starting at 10 keeps function labels clear of the loop labels 1 to 3.
    label = 10 + function;
    return STATUS_OK;
  }

  // Set to false before subroutines are translated: in the main function the FUNCTION and RETURN
  // tokens add no instructions, in a subroutine they must.
  bool inMain = true;
};

const FeatureWords NO_FEATURES;

TEST(IlFlow, LanesTakeTheirOwnWaysThroughALoop) {
  for (const PlatformId platform : {PlatformId::P3, PlatformId::P4, PlatformId::P6, PlatformId::P7}) {
    for (const u32 width : {8, 16}) {
      IlRig rig(platform, width);
      PayloadLayout layout(width / 8, {});
      SmallTranslator translator(NO_FEATURES, platform, width, layout);
      const auto onFlag = [&](FlowOpcode opcode) -> IlInstruction& {
        auto& flow = rig.list.add<IlFlowInstruction>(opcode, width);
        flow.setSourceFlag(0, 1);
        return flow;
      };
      translator.translate(TokenOpcode::LOOP, rig.list);
      compareCounter(rig.list, width, LESS);
      IlInstruction& leave = onFlag(FlowOpcode::BREAK_F);
      // The flag says counter < limit, so the lanes that leave are those where it is clear.
      leave.setPredicateInverse(true);
      leave.setImmediate(0, translator.loopExitLabel());
      // The increment has to come before the CONTINUE. After it, a lane would stay at counter 2
      // and never leave the loop.
      addConstant(rig.list, width, COUNTER, 1);
      compareCounter(rig.list, width, EQUAL, 2);
      onFlag(FlowOpcode::IF_F);
      translator.translate(TokenOpcode::CONTINUE, rig.list);
      translator.translate(TokenOpcode::END_IF, rig.list);
      // Lanes at counter 2 have already gone on to the next round, so neither branch below adds to
      // their sum.
      compareCounter(rig.list, width, LESS, 4);
      onFlag(FlowOpcode::IF_F);
      addConstant(rig.list, width, SUM, 1);
      translator.translate(TokenOpcode::ELSE, rig.list);
      addConstant(rig.list, width, SUM, 100);
      translator.translate(TokenOpcode::END_IF, rig.list);
      translator.translate(TokenOpcode::END_LOOP, rig.list);
      expectLoopResult(run(rig, width), width);
    }
  }
}

TEST(IlFlow, Platform8ComparesAndJumpsInOne) {
  using enum CompareFlowOpcode;
  enum Labels : u32 { TOP = 1, NEXT, EXIT, OTHERWISE, JOIN };
  for (const auto& [width, lowered] : {std::pair{8u, false}, {16u, false}, {8u, true}}) {
    IlRig rig(PlatformId::P8, width);
    const auto flow = [&](CompareFlowOpcode opcode, std::initializer_list<u32> targets) -> IlCompareFlowInstruction& {
      auto& instruction = rig.list.add<IlCompareFlowInstruction>(opcode, width, width / 8, lowered);
      // A mismatch means that the target list given here does not fit the opcode.
      EXPECT_EQ(instruction.jumpTargetCount(), targets.size());
      for (u32 i = 0; const u32 target : targets) instruction.setJumpTarget(i++, target);
      // Sources are set only where the opcode has them, so one helper serves comparing,
      // flag-reading and plain jumps.
      if (instruction.registerSourceCount() != 0) instruction.setSource(0, COUNTER);
      if (instruction.flagSourceCount() != 0) instruction.setSourceFlag(0, 1);
      return instruction;
    };
    rig.list.add<IlLabelInstruction>(TOP);
    IlCompareFlowInstruction& head = flow(FOR_ICMP, {EXIT});
    head.setSource(1, LIMIT);
    head.setCondition(LESS);
    addConstant(rig.list, width, COUNTER, 1);
    compareCounter(rig.list, width, EQUAL, 2);
    // Both targets are NEXT, where the ENDLOOP stands, so a continuing lane still passes through
    // the end of the loop.
    flow(CONTINUE_F, {NEXT, NEXT});
    IlCompareFlowInstruction& test = flow(IF_ICMP_I, {OTHERWISE});
    // -counter > -4 means counter < 4: counter 3 gives -3 > -4, which holds, and counter 4 gives
    // -4 > -4, which does not.
    test.setSourceNegate(0, true);
    test.setImmediate(0, static_cast<u32>(-4));
    test.setCondition(GREATER);
    addConstant(rig.list, width, SUM, 1);
    // Lanes done with the first branch jump from here to JOIN. The OTHERWISE label comes after
    // this instruction, so lanes that failed the test do not meet the jump.
    flow(ELSE, {JOIN});
    rig.list.add<IlLabelInstruction>(OTHERWISE);
    addConstant(rig.list, width, SUM, 100);
    rig.list.add<IlLabelInstruction>(JOIN);
    flow(ENDIF, {NEXT});
    rig.list.add<IlLabelInstruction>(NEXT);
    flow(ENDLOOP, {TOP});
    rig.list.add<IlLabelInstruction>(EXIT);
    expectLoopResult(run(rig, width), width);
  }
}

TEST(IlFlow, AForkGoesOnWithOneHalfOfThePixels) {
  IlRig rig(PlatformId::P8, 32);
  auto& fork = rig.list.add<IlCompareFlowInstruction>(CompareFlowOpcode::FORK, 16);
  fork.setImmediate(0, valueOf(ForkMask::DISPATCH_HIGH));
  fork.setJumpTarget(0, 1);
  addConstant(rig.list, 16, SUM, 1);
  rig.list.add<IlLabelInstruction>(1);
  // Bit 0 is lane 0 of the lower half and bit 17 is lane 1 of the upper half. Going on with the
  // upper half must add 1 in lane 1 alone; the lower half would give the opposite.
  Executor thread = rig.thread(0x0002'0001);
  fillRows(thread.grf, SUM, 2, [] { return 0u; });
  thread.runFragment();
  EXPECT_EQ(thread.grf.u(SUM, 0), 0u);
  EXPECT_EQ(thread.grf.u(SUM, 1), 1u);

  // One past VECTOR_HIGH must be refused with a status.
  fork.setImmediate(0, valueOf(ForkMask::VECTOR_HIGH) + 1);
  EXPECT_EQ(fork.emitNativeCode(rig.code), STATUS_INVALID);
}

// Emits the main function, a jump over everything else, and then the subroutines.
Executor runWithSubroutines(IlRig& rig, const IlInstructionList& main, const IlInstructionList& subroutines) {
  constexpr u32 END = 99;
  for (const IlInstruction* instruction : main) EXPECT_OK(instruction->emitNativeCode(rig.code));
  // Without this jump the main part would run on into the first subroutine without a call.
  Assembler(rig.code).jmpi(Label{END});
  for (const IlInstruction* instruction : subroutines) EXPECT_OK(instruction->emitNativeCode(rig.code));
  // The label goes through rig.list while the rest was written straight to rig.code, so it must be
  // emitted last to end up behind the subroutines.
  rig.list.add<IlLabelInstruction>(END);
  return run(rig, 8);
}

TEST(IlCall, NestedCallsReturnThroughTheStack) {
  for (const PlatformId platform : {PlatformId::P3, PlatformId::P4, PlatformId::P6, PlatformId::P7}) {
    IlRig rig(platform, 8);
    // Only P4 is put over the depth limit, and the check at the end expects mode setup there and
    // on no other platform.
    rig.code.setDepthLimitExceeded(platform == PlatformId::P4);
    PayloadLayout layout(1, {});
    layout.ipStackRegister = STACK;
    layout.ipStackRegisterCount = 2;
    SmallTranslator translator(NO_FEATURES, platform, 8, layout);
    IlInstructionList main;
    auto& setUp = main.add<IlCallInstruction>(CallOpcode::SETIPSTACK, 8);
    setUp.setSource(0, STACK);
    setUp.setImmediate(0, STACK);
    translator.translate(TokenOpcode::FUNCTION, main);
    translator.translate(TokenOpcode::CALL, main, 1);
    // The stack takes registers 10 and 11, and the call must name the second one as its last
    // source.
    EXPECT_EQ(main.back().sourceList().back(), STACK + 1);
    translator.translate(TokenOpcode::CALL, main, 2);
    translator.translate(TokenOpcode::RETURN, main);
    // SETIPSTACK and the two calls.
    EXPECT_EQ(main.size(), 3u);

    translator.inMain = false;
    IlInstructionList subroutines;
    for (const u32 function : {1, 2}) {
      translator.translate(TokenOpcode::FUNCTION, subroutines, function);
      // Function 1 calls 2 before adding its own 100, so its return address must outlive an inner
      // call and return.
      if (function == 1) translator.translate(TokenOpcode::CALL, subroutines, 2);
      addConstant(subroutines, 8, SUM, function == 1 ? 100 : 1);
      translator.translate(TokenOpcode::RETURN, subroutines, function);
    }
    // Calling 1 adds 1 + 100 and calling 2 adds another 1, which makes 102.
    EXPECT_EQ(runWithSubroutines(rig, main, subroutines).grf.u(SUM, 5), 102u);
    EXPECT_EQ(rig.code.isModeSetupEmitted(), platform == PlatformId::P4);
  }
}

TEST(IlCall, Platform8ReturnsThroughASlotOrTheStack) {
  // The return address is kept in slot 2 or on the stack. The calls and the RET must name the same
  // place, or the return would look for its address elsewhere.
  for (const u32 place : {2u, IlCallInstructionP8::RETURN_ON_STACK}) {
    IlRig rig(PlatformId::P8, 8);
    const auto add = [&](IlInstructionList& list, CallOpcode opcode, std::initializer_list<u32> immediates) {
      auto& instruction = list.add<IlCallInstructionP8>(opcode, 8);
      instruction.setSource(0, STACK);
      for (u32 i = 0; const u32 value : immediates) instruction.setImmediate(i++, value);
    };
    IlInstructionList main;
    add(main, CallOpcode::SETIPSTACK, {STACK});
    add(main, CallOpcode::CALL, {1, place});
    // The second call comes from another point, so each return has to find its own caller for the
    // sum to reach 2.
    add(main, CallOpcode::CALL, {1, place});
    IlInstructionList subroutines;
    subroutines.add<IlLabelInstruction>(1);
    addConstant(subroutines, 8, SUM, 1);
    add(subroutines, CallOpcode::RET, {place});
    EXPECT_EQ(runWithSubroutines(rig, main, subroutines).grf.u(SUM, 5), 2u);
  }
}

TEST(Translator, ALoneModifierOnASignedOperandNeedsTheFixup) {
  PayloadLayout layout(1, {});
  const FeatureWords erratum{Feature::FIX_INTEGER_SOURCE_MODIFIERS};
  const Translator affected(erratum, PlatformId::P3, 8, layout);
  TokenInstruction token{.opcode = TokenOpcode::I_ADD};
  // Source 0 is only negated, while source 1 is both negated and absolute. The fixup is expected
  // for the first alone, and then only with the feature set and an integer opcode.
  token.sources[0].negate = token.sources[1].negate = token.sources[1].absolute = true;
  EXPECT_TRUE(affected.tokenNeedsFixup(token, 0));
  EXPECT_FALSE(affected.tokenNeedsFixup(token, 1));
  EXPECT_FALSE(Translator(NO_FEATURES, PlatformId::P3, 8, layout).tokenNeedsFixup(token, 0));
  token.opcode = TokenOpcode::ADD;
  EXPECT_FALSE(affected.tokenNeedsFixup(token, 0));
}

TEST(KernelCodeEmitter, RecordsEachBlockEndOnceForEachWidth) {
  IlRig rig(PlatformId::P4, 16);
  // The nops add up to 0, 1, 3, 3 and 4, so the last one has index 0, 2, 2 and 3 from the second
  // round on. The expected list holds 2 and 3: the repeated end appears once and index 0 is not
  // listed.
  for (const u32 instructions : {0, 1, 2, 0, 1}) {
    for (u32 i = 0; i < instructions; ++i) Assembler(rig.code).nop();
    rig.code.recordBlockEnd();
  }
  rig.code.reset();
  rig.code.setDispatchWidth(32);
  // Clears the ends of the current width, 32; those recorded at 16 must survive.
  rig.code.clearBlockEnds();
  EXPECT_TRUE(std::ranges::equal(rig.code.blockEnds(16), std::array{2u, 3u}));
}

}  // namespace
}  // namespace norl3d
