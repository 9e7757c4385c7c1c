/*
 * Runs small kernels through the instruction scheduler and checks that the result still computes
 * the same, that the order matches one worked out by hand, and that bad input or a failed dump
 * leaves the outcome alone. A lambda writes instructions through an Assembler, assemble() collects
 * them, and scheduled() passes a copy to scheduleKernel, so that a test can compare before with
 * after. Random kernels are also executed, since their right order is not known beforehand. The
 * tests share schedKernelSerial, a global that numbers the kernels and that the dump test
 * overwrites.
 */
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gmock/gmock.h>

#include "norl3d/compiler/native/assembler.h"
#include "norl3d/compiler/native/disassembler.h"
#include "norl3d/compiler/scheduler/block_scheduler.h"
#include "norl3d/compiler/scheduler/schedule_kernel.h"
#include "testkit/executor/executor.h"
#include "testkit/support/allocations.h"
#include "testkit/support/expect.h"
#include "testkit/support/seeds.h"

namespace norl3d {
namespace {

using namespace isa;
using Code = std::vector<NativeInstruction>;
using Writer = void (*)(const Assembler&);
using enum ConditionModifier;

constexpr PlatformId P6 = PlatformId::P6;
constexpr CompileOptions REORDER = CompileOption::SCHEDULE;
// Renaming works on top of reordering, so both options are set.
constexpr CompileOptions RENAME = {CompileOption::SCHEDULE, CompileOption::RENAME_WHILE_SCHEDULING};
constexpr DataPortReadMessage READ_SCRATCH{.control = 2, .bindingTableIndex = 255};
constexpr DataPortWriteMessage WRITE_SCRATCH{.messageLength = 2, .control = 2, .bindingTableIndex = 255};

// Instructions are 8 channels wide unless the writer changes the size. A builder error fails the
// test without stopping it. The hints are set once the whole kernel is written.
template <typename Write>
Code assemble(Write write, bool withHints = false) {
  KernelBuffer buffer;
  NativeCodeBuilder builder(FeatureWords{}, P6, false, &buffer, kernelLimitsFor(P6));
  write(Assembler(builder, {.size = 8}));
  EXPECT_OK(builder.status());
  if (withHints) {
    EXPECT_OK(builder.setDependencyControl());
  }
  return {buffer.instructions().begin(), buffer.instructions().end()};
}

// Takes the code by value, because scheduleKernel edits it in place and the callers still need the
// original. With no blockEnds the code must hold at least one instruction.
Code scheduled(Code code, CompileOptions options, const SchedulerSettings& settings = {},
               std::vector<u32> blockEnds = {}) {
  // A block end is the index of the block's last instruction: three instructions without given
  // ends form one block that ends at 2.
  if (blockEnds.empty()) blockEnds.push_back(static_cast<u32>(code.size()) - 1);
  EXPECT_OK(scheduleKernel({P6, KernelKind::PS16, code, blockEnds, 57}, options, settings));
  return code;
}

// Where each instruction of `after` stood in `before`.
std::vector<u32> orderOf(const Code& before, const Code& after) {
  // Instructions are looked up by value, so equal ones share the index of the first, and a
  // rewritten one yields before.size(). The kernels passed here therefore need distinct
  // instructions.
  std::vector<u32> order;
  for (const NativeInstruction& instruction : after)
    order.push_back(std::ranges::find(before, instruction) - before.begin());
  return order;
}

// Writes blocks over a few registers, so that nearly everything depends on something.
class RandomKernel {
 public:
  // The operands come from registers 2 to 9, the same range that resultOf() fills and compares.
  static constexpr u32 FIRST = 2, COUNT = 8;

  // The constructor does all the writing, so a temporary is enough. Register-spanning kernels have
  // odd seeds, while the random test sets hints for even ones, so the two do not meet.
  RandomKernel(const Assembler& a, u32 seed) : a_(a), random_(seed), spansRegisters_(seed % 4 == 1) {
    for (u32 i = 0; i < 60; ++i) statement(0);
  }

 private:
  NativeOperand any() { return grf(FIRST + random_.below(COUNT)); }
  // The first of two neighbouring registers. It stops at 8, so that the second is at most 9.
  NativeOperand pair() { return grf(FIRST + random_.below(COUNT - 1)); }
  NativeOperand vector() { return any().swizzle(Swizzle::fromBits(random_.next())); }
  NativePredicate maybe() { return random_.oneIn(4) ? onFlag(random_.below(2)) : NativePredicate{}; }
  u32 message() { return 1 + random_.below(3); }

  void statement(u32 depth) {
    const NativeOperand d = any(), x = any(), y = any();
    const u32 m = message();
    // Spanning kernels draw cases 0 to 15. The others draw 2 to 19 and so skip the two spanning
    // cases, while 13 to 19 land in the default and make the plain add the most frequent
    // statement.
    switch (spansRegisters_ ? random_.below(16) : 2 + random_.below(18)) {
      case 0: a_.add(pair(), pair(), x.at(3).scalar()).size(16).compressed(); break;
      case 1: a_.mov(d, pair().at(3).region(8, 2, 4)).size(4); break;
      case 2: a_.cmp(L, nullReg(), x, y).flag(random_.below(2)); break;
      // A mask from 1 to 15 has at least one channel to write.
      case 3: a_.add(d.mask(1 + random_.below(15)), vector(), vector()).align16(); break;
      case 4: a_.sel(d, x, -y).pred(onFlag(random_.below(2))); break;
      case 5:
        // The mac reads the accumulator that the mul leaves behind, so the two have to stay in
        // order. One time in six a mov stands between them, which the scheduler may or may not be
        // free to move away.
        a_.mul(random_.oneIn(2) ? acc() : d, x, immF(0.5f));
        if (random_.oneIn(6)) a_.mov(any(), any());
        a_.mac(any(), y, immF(0.25f));
        break;
      case 6:
        a_.mov(mrf(m), x);
        a_.send(d, m, nullReg(), MathMessage{.function = MathFunction::SIN});
        break;
      case 7:
        // The message is two registers long, m and m + 1, and the mov fills the second. Moving it
        // past the send would store an old value.
        a_.mov(mrf(m + 1), x);
        a_.send(nullReg().ud(), m, grf(0).ud(), WRITE_SCRATCH);
        break;
      case 8: a_.send(d.ud(), m, grf(0).ud(), READ_SCRATCH); break;
      case 9:
        // Only top-level statements open an if, which limits the recursion to one level. Inside
        // one, or when the coin falls the other way, nothing is written.
        if (depth != 0 || !random_.oneIn(2)) break;
        a_.if_().pred(onFlag());
        a_.nop();
        for (u32 i = 0; i < 8; ++i) statement(depth + 1);
        a_.endif();
        break;
      case 10:
        // Without the mask, the write also reaches channels that an enclosing if has turned off.
        a_.mov(d, immF(random_.real(-1, 1))).maskControl(random_.oneIn(2) ? MaskControl::NO_MASK : MaskControl::NORMAL);
        break;
      case 11:
      case 12: a_.mov(d, -x).pred(maybe()); break;
      default: a_.add(d, x, -y).pred(maybe());
    }
  }

  Assembler a_;
  testkit::Random random_;
  bool spansRegisters_;  // such operands stop most renames
};

// The registers that the kernel was written over, the flags and the scratch space.
auto resultOf(const Code& code) {
  // Runs the kernel from a fixed start and returns what has to survive scheduling. The random
  // values use seed 0 on each call, so two versions of a kernel see the same input.
  const testkit::KernelCode kernel(P6, {reinterpret_cast<const u8*>(code.data()), code.size() * INSTRUCTION_BYTES});
  testkit::Executor thread(kernel);
  testkit::Random random(0);
  thread.grf.fill(0, 0u);
  for (u32 i = 0; i < RandomKernel::COUNT * 8; ++i) thread.grf.set(RandomKernel::FIRST, i, random.real(-1, 1));
  thread.setFlag(0, 0x5A5A);
  thread.setFlag(1, 0x3C3C);
  // Scratch memory starts with known contents, so that a read before the first write is comparable
  // too.
  thread.scratch = thread.grf.copyRows(RandomKernel::FIRST, 1);
  thread.runFragment();
  // Other registers are left out, since a renamed value may remain in one of them.
  return std::tuple(thread.grf.copyRows(RandomKernel::FIRST, RandomKernel::COUNT), thread.flag(0), thread.flag(1),
                    thread.scratch);
}

TEST(Scheduler, RandomKernelsComputeTheSameInAnyOrderItFinds) {
  // These counts prove that the scheduler did something; one that returned its input would pass
  // the checks inside the loop.
  u32 reordered = 0, renamed = 0;
  const u32 seeds = testkit::seedCount(100);
  for (u32 seed = 0; seed < seeds; ++seed) {
    SCOPED_TRACE(seed);
    const Code code = assemble([&](const Assembler& a) { RandomKernel(a, seed); }, seed % 2 == 0);
    const auto expected = resultOf(code);
    const Code permuted = scheduled(code, REORDER);
    // The node limit cycles through 0, 1 and 2.
    const Code rewritten = scheduled(code, RENAME, {.schedNodeLimit = seed % 3});
    // Reordering alone may not alter an instruction. The renamed code has no such check, as its
    // operands may change, and has to prove itself by its result.
    ASSERT_TRUE(std::ranges::is_permutation(permuted, code));
    ASSERT_TRUE(resultOf(permuted) == expected);
    ASSERT_TRUE(resultOf(rewritten) == expected);
    // The whole kernel is passed as a single block, yet each IF and ENDIF must keep its index;
    // otherwise instructions could slip into or out of a conditional part.
    for (u32 i = 0; i < code.size(); ++i) {
      const bool isFlow = code[i].opcode() == NativeOpcode::IF || code[i].opcode() == NativeOpcode::ENDIF;
      ASSERT_TRUE(!isFlow || (permuted[i] == code[i] && rewritten[i] == code[i]));
    }
    reordered += permuted != code;
    // Code that is no permutation of the original holds a rewritten instruction, so a register was
    // renamed.
    renamed += !std::ranges::is_permutation(rewritten, code);
  }
  // With 100 seeds, more than 50 kernels must be reordered and more than 12 renamed.
  EXPECT_GT(reordered, seeds / 2);
  EXPECT_GT(renamed, seeds / 8);
}

// Two instructions that wait for each other, and one that can fill the wait.
void chainAndFiller(const Assembler& a, u32 first = 10) {
  // With first = 10, register 11 waits for 10 while 12 needs only register 1. The third
  // instruction can therefore go second, which gives the order 0, 2, 1.
  a.mov(grf(first), grf(1));
  a.mov(grf(first + 1), grf(first));
  a.mov(grf(first + 2), grf(1));
}

TEST(Scheduler, OrdersWorkedByHand) {
  // Each order lists original indices by new position: {0, 2, 1} means that the last instruction
  // moved to the middle. Where a row expects the original order although it contains
  // chainAndFiller, something in it keeps the whole block from being scheduled.
  const struct {
    const char* name;
    Writer write;
    std::vector<u32> order;
  } CASES[] = {
      {"a wait is filled", [](const Assembler& a) { chainAndFiller(a); }, {0, 2, 1}},
      {"the longest path starts first",
       [](const Assembler& a) {
         // Nothing reads register 2, but the last mov waits for the send. Starting the send first
         // lets the independent mov run during that wait.
         a.mov(grf(2), grf(1));
         a.send(grf(3), 1, grf(1), MathMessage{});
         a.mov(grf(4), grf(3));
       },
       {1, 0, 2}},
      {"an accumulator chain closes up",
       [](const Assembler& a) {
         // The mov does not touch what the mac needs, so it can leave the gap between the two
         // accumulator instructions.
         a.mul(acc(), grf(1), grf(1));
         a.mov(grf(5), grf(1));
         a.mac(grf(6), grf(1), grf(2));
       },
       {0, 2, 1}},
      {"but not past what it reads",
       [](const Assembler& a) {
         // Here the mac reads register 5 from the mov, so the gap cannot close. The chain behind
         // it, which alone would become 0, 2, 1, stays as it is too.
         a.mul(acc(), grf(1), grf(1));
         a.mov(grf(5), grf(1));
         a.mac(grf(6), grf(1), grf(5));
         chainAndFiller(a);
       },
       {0, 1, 2, 3, 4, 5}},
      {"an accumulator filled in two halves",
       [](const Assembler& a) {
         // The wide mac needs both halves, so both writes have to stay before it.
         a.mov(acc(), grf(1));
         a.mov(acc(), grf(2)).secondHalf();
         a.mac(grf(6), grf(1), grf(1)).size(16).compressed();
       },
       {0, 1, 2}},
      {"an indirect access",
       [](const Assembler& a) {
         // Which register is read is known only at run time, so no dependency can be ruled out.
         chainAndFiller(a);
         a.mov(grf(5), indirect(0));
       },
       {0, 1, 2, 3}},
      {"a response beyond the last register",
       [](const Assembler& a) {
         // Two response registers from 127 on would reach 128, one past the register file.
         chainAndFiller(a);
         a.send(grf(127), 1, grf(1), MathMessage{.responseLength = 2});
       },
       {0, 1, 2, 3}},
      {"a mask-stack operation",
       [](const Assembler& a) {
         chainAndFiller(a);
         a.emit(NativeOpcode::POP);
       },
       {0, 1, 2, 3}},
      {"the end of the thread",
       [](const Assembler& a) {
         // The end of the thread must stay last, but the instructions before it can still move.
         chainAndFiller(a);
         a.send(nullReg(), 1, UrbWriteMessage{.endOfThread = true});
       },
       {0, 2, 1, 3}},
  };
  for (const auto& c : CASES) {
    const Code code = assemble(c.write);
    EXPECT_EQ(orderOf(code, scheduled(code, REORDER)), c.order) << c.name;
  }
}

TEST(Scheduler, BundlesAndTheirLatencies) {
  // The latencies add up from 2 cycles an instruction and 22 for waiting on a result. Two
  // instructions without a wait take 4, and with one 22 + 2 = 24; three writes take 6, and with
  // one wait 22 + 2 + 2 = 26; the four instructions around a0 take 8.
  const struct {
    Writer write;
    NodeGrouping grouping;
    u32 latency;
  } CASES[] = {
      {[](const Assembler& a) {
         a.mul(grf(2), grf(1), grf(1));
         a.mac(grf(3), grf(1), grf(1));
       },
       NodeGrouping::ACC_BUNDLE, 4},
      {[](const Assembler& a) {
         a.mul(grf(2), grf(1), grf(1));
         a.mac(grf(3), grf(1), grf(2));
       },
       NodeGrouping::ACC_BUNDLE, 24},
      {[](const Assembler& a) {
         for (u32 i = 0; i < 3; ++i) a.mov(grf(2, i), grf(1)).size(1);
       },
       NodeGrouping::WAW_BUNDLE, 6},
      {[](const Assembler& a) {
         a.mul(grf(2), grf(1), grf(1));
         a.mac(grf(2), grf(2), grf(1));
         a.mov(grf(2), grf(3));
       },
       NodeGrouping::WAW_BUNDLE, 26},
      {[](const Assembler& a) {
         // The second descriptor is made by adding 1 to the first in a0, so both sends and both
         // adds hang together through that register.
         const u32 descriptor = a.code().getMessageDescriptorEncoder().encode(MathMessage{}).descriptor;
         a.withSize(1).add(a0().ud(), grf(1).ub(), immUD(descriptor));
         a.emit(NativeOpcode::SEND, grf(2), grf(1), a0().ud());
         a.withSize(1).add(a0().ud(), a0().ud(), immUD(1));
         a.emit(NativeOpcode::SEND, grf(3), grf(1), a0().ud());
       },
       NodeGrouping::SEND_WITH_A0_INDIRECT, 8},
  };
  for (const auto& c : CASES) {
    // The code is built with hints, and buildDag has to group instructions that the hints tie
    // together.
    Code code = assemble(c.write, true);
    const SchedGraph graph = buildDag(P6, code);
    // Stops here on any other count, since the next line reads nodes[0].
    ASSERT_EQ(graph.nodes.size(), 1u);
    EXPECT_EQ(std::tuple(graph.nodes[0].grouping, graph.nodes[0].latency, graph.isComplete),
              std::tuple(c.grouping, c.latency, true));
  }

  // The mac joins the mul and leaves the mov, whose dependency check it has switched off, behind.
  Code split = assemble(
      [](const Assembler& a) {
        a.mul(grf(5), grf(1), grf(1));
        a.mov(grf(9), grf(1));
        a.mac(grf(6), grf(1), grf(1));
        a.mov(grf(6), grf(3));
      },
      true);
  EXPECT_FALSE(buildDag(P6, split).isComplete);
}

TEST(Scheduler, RenamesIntoTheRestOfTheLastRegisterGroup) {
  // Register 2 is read first and then written again when second is 2. The last mov overwrites it
  // once more if diesHere is set, which proves that the value in between is not needed after the
  // block.
  const auto reusing = [](u32 highest, u32 second, bool diesHere) {
    return assemble([=](const Assembler& a) {
      a.mov(grf(3), grf(2));
      a.mov(grf(second), grf(highest));
      a.mov(grf(4), grf(second));
      if (diesHere) a.mov(grf(2), grf(1));
    });
  };
  // Keeping the order leaves renaming as the only possible change, so whole kernels can be
  // compared.
  const SchedulerSettings keepOrder{.schedKeepOrder = true};
  // Registers come in groups of 16. With 37 as the highest, 38 is still in the group 32 to 47 and
  // costs nothing.
  EXPECT_EQ(scheduled(reusing(37, 2, true), RENAME, keepOrder), reusing(37, 38, true));
  // After 47 the group is full, and 48 would open the next one.
  EXPECT_EQ(scheduled(reusing(47, 2, true), RENAME, keepOrder), reusing(47, 2, true));
  // Without the last write, code after the block could still read register 2, so its name has to
  // stay.
  EXPECT_EQ(scheduled(reusing(37, 2, false), RENAME, keepOrder), reusing(37, 2, false));

  // A scalar in the thread's last register does not open another group.
  Code wide = reusing(37, 2, true);
  wide.push_back(assemble([](const Assembler& a) { a.mov(grf(10), grf(47).scalar()).size(16).compressed(); })[0]);
  Code renamed = wide;
  const u32 ends[] = {4};
  // The last number says that the thread has 48 registers, which makes 47 the last one.
  EXPECT_OK(scheduleKernel({P6, KernelKind::PS16, renamed, ends, 0, 48}, RENAME, keepOrder));
  EXPECT_TRUE(std::ranges::is_permutation(renamed, wide));
  // The same code is renamed when that number is not given.
  EXPECT_FALSE(std::ranges::is_permutation(scheduled(wide, RENAME, keepOrder), wide));
}

TEST(Scheduler, ReordersOnlyWhereItIsAskedTo) {
  const Code code = assemble([](const Assembler& a) {
    for (u32 first : {10, 20, 30}) chainAndFiller(a, first);
  });
  // The nine instructions have ends for two blocks only; the third chain, 6 to 8, belongs to no
  // block and stays in order.
  const std::vector<u32> ends = {2, 5};
  EXPECT_THAT(orderOf(code, scheduled(code, REORDER, {}, ends)), testing::ElementsAre(0, 2, 1, 3, 5, 4, 6, 7, 8));
  // Block 0 lies before the first block allowed, so only block 1 changes.
  EXPECT_THAT(orderOf(code, scheduled(code, REORDER, {.schedKernelFilter = true, .schedBlockFirst = 1}, ends)),
              testing::ElementsAre(0, 1, 2, 3, 5, 4, 6, 7, 8));
  // The serial number goes up before a kernel is compared with the range, so this one is already
  // past the last allowed.
  EXPECT_EQ(scheduled(code, REORDER, {.schedKernelFilter = true, .schedKernelLast = schedKernelSerial}), code);
  EXPECT_EQ(scheduled(code, REORDER, {.schedEnable = false}), code);
  EXPECT_EQ(scheduled(code, DEFAULT_COMPILE_OPTIONS), code);

  // The calls below all work on this one copy, and the final comparison shows that none of them
  // changed it, whether it succeeded or failed.
  Code copy = code;
  EXPECT_OK(scheduleKernel({PlatformId::P7, KernelKind::VS, copy, ends}, REORDER));
  // Ends that descend are refused, as is 9, since the last index is 8.
  for (const std::vector<u32>& bad : {std::vector<u32>{5, 2}, {9}}) {
    EXPECT_EQ(scheduleKernel({P6, KernelKind::VS, copy, bad}, REORDER), STATUS_INVALID);
  }
  for (u64 allowed : {0, 10, 40}) {
    testkit::AllocationWatch watch;
    watch.failAfter(allowed);
    EXPECT_TRUE(scheduleKernel({P6, KernelKind::VS, copy, ends}, REORDER) == STATUS_OUT_OF_MEMORY);
  }
  EXPECT_EQ(copy, code);
}

TEST(Scheduler, DumpsWhatItDid) {
  // The process number keeps parallel test runs out of each other's folder. The string must
  // outlive the settings, which hold only a pointer to it.
  const std::string folder = testing::TempDir() + "scheduler_dumps_" + std::to_string(getpid()) + '/';
  const auto read = [&](const char* name) {
    return (std::ostringstream() << std::ifstream(folder + name).rdbuf()).str();
  };
  const Code code = assemble([](const Assembler& a) { chainAndFiller(a); });
  SchedulerSettings settings{.schedDumpLevel = SchedulerSettings::DumpLevel::TIMING_AND_SUMMARY,
                             .schedDagDump = true,
                             .dumpFolder = folder.c_str()};
  // The next two kernels are then numbered 3 and 4. The second run shows that the timing and
  // summary files are appended to.
  schedKernelSerial = 2;
  const Code result = scheduled(code, REORDER, settings);
  scheduled(code, REORDER, settings);

  const auto line = [&](u32 index) { return '\t' + std::string(disassemble(P6, code[index]).view()); };
  // The cycles are the start of the last instruction. In the original order these start at 0, 22
  // and 24; scheduled, the filler starts at 2 and the end is at 22, a gain of 2 / 24 = 8.33%.
  EXPECT_EQ(read("LIS_Timing.csv"), "3,0,PS16,57,24,22,0\n4,0,PS16,57,24,22,0\n");
  EXPECT_THAT(read("LIS_Summary.txt"),
              testing::StartsWith(
                  "3    PS16  [IL:  57 ISA:   3]\n     0:     24     22   8.33%  |  ISA:    3  |  ADeps:   0\n4 "));
  EXPECT_EQ(read("LIS_DAG_57_3_0_PS16.txt"),
            "ID_0    LAT:   2|DEL:   24|ET:    0|CYC:    0    0| " + line(0) +
                "ID_1    LAT:   2|DEL:    2|ET:   22|CYC:   22   22| " + line(1) +
                "ID_2    LAT:   2|DEL:    2|ET:    0|CYC:   24    2| " + line(2) +
                "\t// Scheduling results [cycles]: Original: 24, Scheduled: 22; 8.33% improvement\n"
                "\t// Edges\nID_0 -> ID_1\t(RAW, L:22, GRF[10])\n\t// Scheduled kernel\n"
                "ID_0    T:0     :" +
                line(0) + "ID_2    T:2     :" + line(2) + "ID_1    T:22    :" + line(1));
  std::filesystem::remove_all(folder);

  // No folder can be created below a device file. The dumps fail, and the schedule has to come out
  // the same.
  settings.dumpFolder = "/dev/null/no/such/folder/";
  EXPECT_EQ(scheduled(code, REORDER, settings), result);
}

}  // namespace
}  // namespace norl3d
