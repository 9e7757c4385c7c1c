/*
 * Checks how the code builder turns assembler calls into native instructions, by comparing emitted
 * words or the status left behind. A test creates a TestKernel for one platform, drives its
 * assembler and reads instructions back by index. Two passes work on code that is already there:
 * resolveJumpTargets() needs its labels bound first, and setDependencyControl() needs the
 * neighbouring instructions. Errors do not interrupt the calls but stay in the assembler's status,
 * so one look at the end covers a whole sequence.
 */
#include "testkit/support/allocations.h"
#include "tests/compiler/native/native_fixture.h"

namespace norl3d {
namespace {

using namespace isa;
using enum PlatformId;
using A = const Assembler&;

// In the top byte, 0x02 selects the if stack and 0x04 the loop stack; 0x01 turns a save into a
// restore.
constexpr u32 IF_STACK_SAVE = 0x02000000;
constexpr u32 IF_STACK_RESTORE = 0x03000000;
constexpr u32 LOOP_STACK_SAVE = 0x04000000;
constexpr u32 LOOP_STACK_RESTORE = 0x05000000;
// Word 0 differs from that of modeRequest() by 0x8000, the thread switch, so the switch comes with
// the second instruction of the pair.
constexpr NativeInstruction RAISE_EXCEPTION{0x00008206, 0x30040C00, 0x00001004, 0x20000000};

NativeInstruction modeRequest(u32 bits) { return {0x00000206, 0x201C0C21, 0x0000001C, bits}; }
// The count goes into the upper half of word 3, where branches keep their pop count too: pop(4)
// gives 0x00040000.
NativeInstruction pop(u32 levels) { return {0x0000822F, 0x2A000060, 0, levels << 16}; }
// The distance counts from the add itself, so 16 bytes would merely lead to the next instruction.
NativeInstruction addToIp(i32 bytes) { return {0x00000240, 0x34001C84, 0x00001400, static_cast<u32>(bytes)}; }

void openIfs(A a, u32 count) {
  while (count-- != 0) a.if_();
}

void closeIfs(A a, u32 count) {
  while (count-- != 0) a.endif();
}

void expectAt(const TestKernel& kernel, u32 index, const std::vector<NativeInstruction>& expected) {
  // Comes before the indexing below. A failed ASSERT leaves only this helper, and the calling test
  // goes on.
  ASSERT_LE(index + expected.size(), kernel.size());
  for (const NativeInstruction& instruction : expected) {
    EXPECT_EQ(kernel[index], instruction) << "at " << index;
    ++index;
  }
}

TEST(CodeBuilder, SwitchesThreadsWhereTheChipNeedsIt) {
  // Takes the switch away from flow instructions such as msave, but not from a mov to the control
  // register, as the rows with QUIET show.
  constexpr FeatureWords QUIET{Feature::NO_THREAD_SWITCH_ON_FLOW};
  const struct {
    PlatformId platform;
    FeatureWords features;
    NativeOpcode opcode;
    ArfKind destination;
    bool switches;
  } CASES[] = {
      {P4, {}, NativeOpcode::MOV, ArfKind::MASK, true},       {P4, {}, NativeOpcode::MOV, ArfKind::NOTIFICATION, true},
      {P4, {}, NativeOpcode::MOV, ArfKind::FLAG, false},      {P4, {}, NativeOpcode::MOV, ArfKind::IP, false},
      {P4, {}, NativeOpcode::MSAVE, ArfKind::FLAG, true},     {P4, QUIET, NativeOpcode::MSAVE, ArfKind::MASK, false},
      {P4, QUIET, NativeOpcode::MOV, ArfKind::CONTROL, true}, {P8, {}, NativeOpcode::MOV, ArfKind::CONTROL, true},
      {P8, {}, NativeOpcode::CALL, ArfKind::STATE, false},
  };
  for (const auto& row : CASES) {
    TestKernel kernel(row.platform, JumpMode::IMMEDIATE, row.features);
    kernel.a.emit(row.opcode, arf(row.destination), grf(1));
    // The field holds 2 for a switch. The pointer difference is the row's index.
    EXPECT_EQ(kernel[0].get(field::THREAD_CONTROL), row.switches ? 2u : 0u) << "row " << &row - CASES;
  }

  TestKernel kernel(P4);
  kernel.a.if_();
  kernel.a.endif();
  // The endif switches threads (0x8000 in word 0) without such a destination. Word 3 pops one
  // level and moves by 0.
  EXPECT_EQ(kernel[1], (NativeInstruction{0x00608025, 0x20000004, 0, 0x00010000}));

  // Neither a mad nor a branch has an architecture destination, though their fields read as cr0 here.
  TestKernel p8(P8, JumpMode::LABELS);
  for (u32 destination : {16, 17, 48, 113}) p8.a.mad(grf(destination), grf(1), grf(2), grf(3));
  p8.a.fork(Label{0x1000}, nullReg().ud());
  for (u32 i = 0; i < p8.size(); ++i) EXPECT_EQ(p8[i].get(field::THREAD_CONTROL), 0u) << "instruction " << i;
}

TEST(CodeBuilder, RefusesWhatTheChipCannotRun) {
  const struct {
    const char* name;
    JumpMode mode;
    // Captureless lambdas convert to this plain function pointer, so a row needs no state beyond
    // the assembler it is given.
    void (*emit)(A);
  } CASES[] = {
      {"nenop", JumpMode::IMMEDIATE, [](A a) { a.emit(NativeOpcode::NENOP); }},
      {"platform 8's opcode", JumpMode::IMMEDIATE, [](A a) { a.emit(NativeOpcode::MATH); }},
      {"unknown register", JumpMode::IMMEDIATE, [](A a) { a.mov(reg(NativeRegisterFile::ARF, 0xB0), grf(1)); }},
      {"else alone", JumpMode::LABELS, [](A a) { a.else_(); }},
      {"while alone", JumpMode::LABELS, [](A a) { a.while_(); }},
      {"crossed nesting", JumpMode::LABELS,
       [](A a) {
         // The innermost open block is the loop, so the endif finds no if that it may close.
         a.if_();
         a.do_();
         a.endif();
       }},
      {"loop closed inside its if", JumpMode::LABELS,
       [](A a) {
         a.do_();
         a.if_();
         a.while_();
       }},
      {"label without label mode", JumpMode::IMMEDIATE, [](A a) { a.bind(Label{1}); }},
      {"unmarked label", JumpMode::LABELS,
       [](A a) {
         // Only the resolving pass can notice that the label is bound nowhere. Its result is
         // handed to fail() so that the loop below finds it in the status like the others.
         a.jmpi(Label{1});
         a.fail(a.code().resolveJumpTargets());
       }},
      {"labels used up", JumpMode::LABELS,
       [](A a) {
         // Uses up the numbers to 0xFFFF, the last that fits a jump's 16 bits; the if then needs
         // one more.
         while (a.newLabel().id != 0xFFFF) {
         }
         a.if_();
       }},
      {"no buffer", JumpMode::LABELS,
       [](A a) {
         a.code().setKernelBuffer(nullptr);
         a.nop();
       }},
      {"far while", JumpMode::IMMEDIATE,
       [](A a) {
         a.do_();
         a.nop();
         // The argument is added to the natural distance of -1, back to the nop. That makes -16385
         // instructions, doubled on platform 7 to -32770, just below the 16-bit minimum of -32768.
         a.while_(-16384);
       }},
      {"far break", JumpMode::IMMEDIATE,
       [](A a) {
         a.do_();
         // The natural distance is 2, to just behind the while. With 16382 it becomes 16384,
         // doubled 32768, one more than 16 bits can hold.
         a.break_(16382);
         a.while_();
       }},
      {"fix-up without labels", JumpMode::IMMEDIATE,
       [](A a) {
         a.do_();
         // A unit of the if stack holds 14 levels, so the fifteenth if makes the continue cross
         // into a saved unit. That takes a fix-up block at the target, which needs label mode.
         openIfs(a, 15);
         a.cont();
         closeIfs(a, 15);
         a.while_();
       }},
      {"two different fix-ups", JumpMode::LABELS,
       [](A a) {
         a.do_();
         openIfs(a, 15);
         a.break_();
         // The first break has one saved unit to restore, the second, 29 ifs deep, has two. Both
         // aim at the same loop end, where one block cannot suit both.
         openIfs(a, 14);
         a.break_();
         closeIfs(a, 29);
         a.while_();
       }},
  };
  for (const auto& row : CASES) {
    TestKernel kernel(P7, row.mode);
    row.emit(kernel.a);
    EXPECT_EQ(kernel.a.status(), STATUS_INVALID) << row.name;
  }
  EXPECT_EQ(TestKernel(P5).code.appendInstruction({0x7E}), STATUS_INVALID);
}

TEST(CodeBuilder, EmitsTheModeSetupOnRequest) {
  constexpr ModeSetup LEAVE_FUNCTION{.ifStack = true, .loopStack = true, .restore = true, .oneLevel = true};
  TestKernel kernel(P4, JumpMode::IMMEDIATE, {Feature::NOP_AFTER_MODE_SETUP});
  // A suppressed request still succeeds but does not count as emitted. The reset() below lifts the
  // suppression, so the same request then goes through.
  kernel.code.setModeSetupSuppressed(true);
  EXPECT_OK(kernel.code.emitModeSetup(LEAVE_FUNCTION));
  EXPECT_FALSE(kernel.code.isModeSetupEmitted());

  kernel.code.reset();
  EXPECT_OK(kernel.code.emitModeSetup(LEAVE_FUNCTION));
  EXPECT_TRUE(kernel.code.isModeSetupEmitted());
  // Restore, if stack, loop stack and one level are 1, 2, 4 and 8 in the top byte, together 0x0F.
  // The closing nop comes from the feature set above.
  EXPECT_EQ(kernel.copy(), (std::vector{modeRequest(0x0F000000), RAISE_EXCEPTION, {0x7E, 0x20000000}}));
  EXPECT_EQ(TestKernel(P8).code.emitModeSetup(LEAVE_FUNCTION).bits(), 0u);
}

TEST(StructuredFlow, FillsInDistancesAndPopCounts) {
  // Distances count whole instructions on platform 4 and halves of them on platform 7, hence the
  // factor.
  for (const auto& [platform, scale] : {std::pair(P4, 1u), std::pair(P7, 2u)}) {
    TestKernel k(platform);
    const Assembler a = k.a;
    a.if_();
    k.padTo(5);
    a.endif();
    k.padTo(10);
    a.if_();
    k.padTo(12);
    a.else_();
    k.padTo(15);
    a.endif();
    a.iff();
    a.endif();
    k.padTo(20);
    a.do_();
    a.if_();
    a.if_();
    a.break_();
    a.endif();
    a.endif();
    a.cont(-1);
    a.cont();
    k.padTo(30);
    a.while_();
    ASSERT_OK(a.status());
    // Distances count from the jump itself. The break at 23 sits in two ifs, so it pops 2 and goes
    // 8 on to 31, behind the while at 30. The continue at 26 would need 4 to reach the while, and
    // its argument of -1 makes that 3.
    const struct {
      u32 index, popCount;
      i32 distance;
    } JUMPS[] = {{0, 0, 5},  {5, 1, 0},  {10, 1, 2}, {12, 1, 4}, {16, 0, 2},
                 {23, 2, 8}, {26, 0, 3}, {27, 0, 3}, {30, 0, -9}};
    for (const auto& jump : JUMPS) {
      // The mask keeps a backward distance out of the pop count: -9 becomes 0xFFF7, or 0xFFEE when
      // doubled.
      EXPECT_EQ(k.word3(jump.index), jump.popCount << 16 | (jump.distance * scale & 0xFFFF)) << "at " << jump.index;
    }
  }
}

TEST(StructuredFlow, GivesIfsLabelsOfTheirOwnAfterEveryReset) {
  TestKernel k(P4, JumpMode::LABELS);
  // reset() keeps the instructions already in the buffer, so the second round starts at index 3,
  // while the label numbers start again at 0x8000.
  for (u32 first : {0, 3}) {
    k.a.if_();
    k.a.else_();
    k.a.endif();
    EXPECT_EQ(k.word3(first), 0x18000u);
    EXPECT_EQ(k.word3(first + 1), 0x18001u);
    k.code.reset();
  }
}

TEST(StructuredFlow, SavesAndRestoresTheStacksAtUnitBoundaries) {
  TestKernel ifs(P4);
  openIfs(ifs.a, 15);
  closeIfs(ifs.a, 15);
  EXPECT_EQ(ifs.size(), 34u);
  // Fourteen ifs fill indexes 0 to 13, the save takes two, and the fifteenth if and its endif
  // stand at 16 and 17. The restore must precede the next endif, which closes a level of the saved
  // unit.
  expectAt(ifs, 14, {modeRequest(IF_STACK_SAVE), RAISE_EXCEPTION});
  expectAt(ifs, 18, {modeRequest(IF_STACK_RESTORE), RAISE_EXCEPTION});

  TestKernel loops(P4);
  for (u32 i = 0; i < 8; ++i) loops.a.do_();
  for (u32 i = 0; i < 8; ++i) loops.a.while_();
  EXPECT_EQ(loops.size(), 20u);
  // A loop unit holds seven levels, so the save comes between the seventh and the eighth do.
  expectAt(loops, 7, {modeRequest(LOOP_STACK_SAVE), RAISE_EXCEPTION});
  expectAt(loops, 11, {modeRequest(LOOP_STACK_RESTORE), RAISE_EXCEPTION});
}

TEST(StructuredFlow, PopsTheLevelsOfSavedUnitsInAFixupBlock) {
  const std::vector RESTORE{modeRequest(IF_STACK_RESTORE), RAISE_EXCEPTION};
  const struct {
    // popCount is what the jump itself pops, the levels in the current unit. With 10 outer and 6
    // inner ifs, 16 levels leave 2 in the second unit; the block restores the first and pops the
    // other 4. With 14 and 3, the restored unit belongs wholly to the outer ifs and nothing more
    // is popped.
    u32 outerIfs, innerIfs, popCount;
    std::vector<NativeInstruction> pops;
  } CASES[] = {
      {10, 6, 2, {pop(4)}},
      {0, 16, 2, {pop(14)}},
      {14, 3, 3, {}},
      {22, 25, 5, {pop(14), RESTORE[0], RESTORE[1], pop(6), RESTORE[0], RESTORE[1]}},
  };
  for (const auto& row : CASES) {
    for (NativeOpcode exit : {NativeOpcode::BREAK, NativeOpcode::CONT}) {
      SCOPED_TRACE(row.innerIfs);
      TestKernel k(P4, JumpMode::LABELS);
      const Label top{1}, target{2};
      openIfs(k.a, row.outerIfs);
      k.a.do_();
      k.a.bind(top);
      openIfs(k.a, row.innerIfs);
      const u32 jump = k.size();
      for (u32 i = 0; i < 2; ++i) k.a.emit(exit, ip(), ip(), immD(target.id));
      closeIfs(k.a, row.innerIfs);
      // A break's target lies behind the while, a continue's in front of it, so the label is bound
      // on different sides.
      if (exit == NativeOpcode::BREAK) k.a.while_(top);
      const u32 block = k.size();
      k.a.bind(target);
      if (exit == NativeOpcode::CONT) k.a.while_(top);
      closeIfs(k.a, row.outerIfs);
      // Without outer ifs, a break's label would have no instruction behind it.
      k.a.nop();
      ASSERT_OK(k.a.status());
      ASSERT_OK(k.code.resolveJumpTargets());

      // The jump enters one past the block's start, because the add there is for code that falls
      // through and must skip the restores and pops.
      EXPECT_EQ(k.word3(jump), row.popCount << 16 | (block + 1 - jump));
      expectAt(k, block, {addToIp(16 * (3 + row.pops.size())), RESTORE[0], RESTORE[1]});
      expectAt(k, block + 3, row.pops);
    }
  }
}

TEST(StructuredFlow, RestoresTheLoopStackOnlyBehindTheLoop) {
  TestKernel k(P4, JumpMode::LABELS);
  for (u32 i = 0; i < 8; ++i) k.a.do_();
  openIfs(k.a, 15);
  k.a.cont();
  closeIfs(k.a, 15);
  k.a.while_();
  // Taken straight after the while, when the loop stack's restore is still pending; the nop brings
  // it out.
  const u32 behind = k.size();
  k.a.nop();
  EXPECT_EQ(k[behind - 1].opcode(), NativeOpcode::WHILE);
  expectAt(k, behind, {modeRequest(LOOP_STACK_RESTORE), RAISE_EXCEPTION});
}

TEST(JumpResolution, SendsAFarJumpThroughAnAdd) {
  for (const auto& [platform, scale] : {std::pair(P4, 1u), std::pair(P7, 2u)}) {
    TestKernel k(platform, JumpMode::LABELS);
    k.a.if_();
    k.a.jmpi(Label{1});
    // Appended straight to the buffer, as mere distance: 40000 instructions exceed a 16-bit jump
    // on either platform.
    ASSERT_OK(k.buffer.appendZeros(40000 * INSTRUCTION_BYTES));
    k.a.bind(Label{1});
    k.a.else_();
    k.a.endif();
    ASSERT_OK(k.code.resolveJumpTargets());
    const NativeInstruction skip{0x00000220, 0x34001C84, 0x00001400, scale};
    EXPECT_EQ(k.size(), 40008u);
    // The if now goes to the add at 2, which leads to 2 + 40004 = 40006, the else. Code falling
    // through meets the skip at 1 and lands on 3, since jmpi counts from the instruction after it.
    EXPECT_EQ(k.word3(0), 0x10000 | 2 * scale);
    expectAt(k, 1, {skip, addToIp(16 * 40004)});
    EXPECT_EQ(k.word3(3), scale);
    expectAt(k, 4, {skip, addToIp(16 * 40001)});
    EXPECT_EQ(k.word3(40006), 0x10000 | 2 * scale);
  }

  TestKernel p8(P8, JumpMode::LABELS);
  p8.a.branch(NativeOpcode::IF, Label{1});
  ASSERT_OK(p8.buffer.appendZeros(20000 * INSTRUCTION_BYTES));
  p8.a.bind(Label{1});
  // Platform 8 gets no detour for this branch; a target out of reach is an error.
  EXPECT_EQ(p8.code.resolveJumpTargets(), STATUS_INVALID);
}

TEST(DependencyControl, HintsNeighboursThatShareOnlyTheirDestination) {
  constexpr u32 CLEAR = 1, CHECK = 2;
  constexpr FeatureWords SENDS{Feature::SEND_DEST_DEPENDENCY};
  const struct {
    const char* name;
    FeatureWords features;
    void (*emit)(A);  // after a mov to r10
    // One entry per instruction, the leading mov included. In a run the first gets CLEAR, the last
    // CHECK and those between both, which is 3.
    std::vector<u32> hints;
  } CASES[] = {
      {"three in a row",
       {},
       [](A a) {
         a.add(grf(10), grf(12), grf(13));
         a.mov(grf(10), immF(0));
       },
       {CLEAR, 3, CHECK}},
      {"another register", {}, [](A a) { a.mov(grf(11), grf(12)); }, {0, 0}},
      {"another half", {}, [](A a) { a.mov(grf(10), grf(12)).secondHalf(); }, {0, 0}},
      {"reads it", {}, [](A a) { a.add(grf(10), grf(12), grf(10)); }, {0, 0}},
      {"may read it", {}, [](A a) { a.mov(grf(10), indirect(0)); }, {0, 0}},
      {"ends just below it", {}, [](A a) { a.mov(grf(10), grf(9)); }, {CLEAR, CHECK}},
      {"reaches into it", {}, [](A a) { a.add(grf(10), grf(1), grf(9, 1)); }, {0, 0}},
      {"strides into it", {}, [](A a) { a.mov(grf(10), grf(9, 3).region(8, 2, 4)).size(4); }, {0, 0}},
      {"send", {}, [](A a) { a.send(grf(10), 1, SamplerMessage{}); }, {0, 0}},
      {"send that takes hints",
       SENDS,
       [](A a) {
         a.send(grf(10), 1, SamplerMessage{});
         a.mov(grf(10), grf(1));
       },
       {CLEAR, CHECK, 0}},
      {"a mad whose fields would read as r10", {}, [](A a) { a.mad(mrf(1, 2), grf(1), grf(2), grf(3)); }, {0, 0}},
  };
  for (const auto& row : CASES) {
    TestKernel k(P8, JumpMode::IMMEDIATE, row.features);
    k.a.mov(grf(10), grf(2));
    row.emit(k.a);
    ASSERT_OK(k.code.setDependencyControl());
    std::vector<u32> hints;
    for (const NativeInstruction& instruction : k.copy()) hints.push_back(instruction.words[0] >> 10 & 3);
    EXPECT_EQ(hints, row.hints) << row.name;
  }
}

TEST(CodeBuilder, ReportsEveryFailedAllocation) {
  KernelLimits limits = kernelLimitsFor(P6);
  // Lets a kernel of a few instructions run up against the jump limit.
  limits.jumpMax = 4;
  // Fails one allocation later in each round, until a round gets through without meeting the
  // failure.
  for (u64 successes = 0;; ++successes) {
    TestKernel k(P6, JumpMode::LABELS, {}, limits);
    testkit::AllocationWatch watch;
    watch.failAfter(successes);
    k.a.do_();
    k.a.bind(Label{1});
    k.a.if_();
    k.a.break_(Label{2});
    k.a.cont(Label{1});
    k.a.endif();
    k.a.while_(Label{1});
    k.a.bind(Label{2});
    k.a.mov(grf(1).ud(), grf(2).ud());
    Status status = k.a.status();
    if (status.ok()) status = k.code.resolveJumpTargets();
    if (status.ok()) status = k.code.finishCode();
    // Ends the failures before the assertion, which may itself allocate for its message.
    watch.stopFailing();
    ASSERT_EQ(status, watch.hasFailed() ? STATUS_OUT_OF_MEMORY : STATUS_OK) << successes;
    if (status.ok()) break;
  }
}

}  // namespace
}  // namespace norl3d
