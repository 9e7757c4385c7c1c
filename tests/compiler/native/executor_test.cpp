// The executor is the oracle of every kernel test, so it is held against results worked out by hand.
#include "testkit/executor/executor.h"

#include <bit>
#include <cmath>
#include <limits>

#include "norl3d/compiler/native/assembler.h"
#include "testkit/support/expect.h"

namespace norl3d {
namespace {

using namespace isa;
using testkit::Executor;
using testkit::KernelCode;
using testkit::KernelFault;
using enum ConditionModifier;

// Turns a listing into code that the executor can run. The callback gets an assembler set to eight
// lanes, so an instruction covers all of r1 or r2 unless the listing narrows it.
template <typename Write>
KernelCode assemble(PlatformId platform, Write write) {
  KernelBuffer buffer;
  NativeCodeBuilder code(FeatureWords{}, platform, true, &buffer, kernelLimitsFor(platform));
  write(Assembler(code, {.size = 8}));
  EXPECT_OK(code.status());
  // Comes after the whole listing, because a jump may name a label that is bound later, as
  // break_(end) does in the loop below. The bytes are taken only once this and finishCode are
  // done.
  EXPECT_OK(code.resolveJumpTargets());
  EXPECT_OK(code.finishCode());
  return {platform, buffer.bytes()};
}

using Row = std::array<float, 8>;

// r1 holds 0 to 7 and r2 holds 10 to 17.
Executor threadFor(const KernelCode& code) {
  Executor thread(code);
  thread.dispatchMask = 0xFF;
  // r0 serves as the header of the scratch messages below. Registers other than r0 to r2 stay
  // unwritten, which the fault tests rely on.
  thread.grf.fill(0, 0u);
  for (u32 i = 0; i < 8; ++i) {
    thread.grf.set(1, i, static_cast<float>(i));
    thread.grf.set(2, i, 10.0f + static_cast<float>(i));
  }
  return thread;
}

// Runs a listing on the standard thread and returns r3 as eight floats, one per lane. A listing
// must leave its result there.
Row resultOf(const KernelCode& code) {
  Executor thread = threadFor(code);
  thread.runFragment();
  Row row;
  for (u32 i = 0; i < 8; ++i) row[i] = thread.grf.f(3, i);
  return row;
}

TEST(Executor, ComputesWhatTheListingSays) {
  const struct {
    const char* name;
    void (*write)(const Assembler&);
    Row expected;
  } CASES[] = {
      {"region",
       [](const Assembler& a) {
         // Rows of two elements start four apart: 3, 4, then 7, 8, where element 8 is r2.0, hence
         // 3, 4, 7, 10. The last lane reaches r3.0, still unwritten, but the next mov replaces
         // lanes 4 to 7.
         a.mov(grf(3), grf(1, 3).region(4, 2, 1));
         a.mov(grf(3, 4), -grf(1, 3).region(8, 2, 4)).size(4);
       },
       {3, 4, 7, 10, -3, -7, -13, -17}},
      {"swizzle and dot product",
       [](const Assembler& a) {
         const Assembler v = a.withAccessMode(AccessMode::ALIGN16);
         v.mov(grf(3), grf(2).swizzle("wzyx").scalar());
         // Writes only y of each 4-vector: 0+1+4 = 5 and 16+25+36 = 77. The other components keep
         // the reversed r2 from the mov.
         v.dp3(grf(3).mask(0b0010), grf(1), grf(1));
       },
       {13, 5, 11, 10, 13, 77, 11, 10}},
      {"accumulator",
       [](const Assembler& a) {
         // Leaves 4x+7 in the accumulator, from r1.4 and r1.7, though the destination is null. The
         // mac adds 1 times r2, so lane 0 is 7+10 = 17.
         a.line(nullReg(), grf(1, 4).scalar(), grf(1));
         a.mac(grf(3), grf(1, 1).scalar(), grf(2));
       },
       {17, 22, 27, 32, 37, 42, 47, 52}},
      {"select",
       [](const Assembler& a) {
         a.cmp(G, nullReg(), grf(1), immF(4));
         a.sel(grf(3), grf(1), grf(2)).pred(!onFlag());
       },
       {0, 1, 2, 3, 4, 15, 16, 17}},
      {"rounding increment",
       [](const Assembler& a) {
         a.mul(grf(4), grf(1), immF(-0.5f));
         // Rounds down and flags the lanes that need one more. -2.5 becomes -3 with the flag set
         // and the add makes it -2; -1.5 becomes -2, already even, and is left alone.
         a.rnde(grf(3), grf(4)).cond(R);
         a.add(grf(3), grf(3), immF(1)).pred(onFlag());
       },
       {0, 0, -1, -2, -2, -2, -3, -4}},
      {"packed immediates",
       [](const Assembler& a) {
         a.mov(grf(4).d(), immV(0x7654321F));
         a.add(grf(3), grf(4).d(), immVF(0x30C04000));
       },
       {-1, 4, 2, 7, -1, 4, 2, 7}},
      {"indirect",
       [](const Assembler& a) {
         a.withSize(1).mov(a0(2), immUW(40));
         // The address 40 plus 8 is byte 48, which is r1.4, so the region runs on into r2.
         a.mov(grf(3), indirect(2, 8));
       },
       {4, 5, 6, 7, 10, 11, 12, 13}},
      {"math message",
       [](const Assembler& a) {
         a.mov(mrf(2), immF(2));
         // The send itself brings r1 to message register 1 as the base; the mov above put the
         // exponent in register 2.
         a.send(grf(3), 1, grf(1), MathMessage{.messageLength = 2, .function = MathFunction::POW});
       },
       {0, 1, 4, 9, 16, 25, 36, 49}},
      {"scratch under a branch",
       [](const Assembler& a) {
         const DataPortWriteMessage write{.messageLength = 2, .control = 2, .bindingTableIndex = 255};
         a.mov(mrf(2), grf(1));
         a.send(nullReg().ud(), 1, grf(0).ud(), write);
         a.cmp(L, nullReg(), grf(1), immF(2));
         a.if_().pred(onFlag());
         a.mov(mrf(2), grf(2));
         // Only lanes 0 and 1 are active here, so the write must leave the other six as the first
         // write stored them.
         a.send(nullReg().ud(), 1, grf(0).ud(), write);
         a.endif();
         a.send(grf(3).ud(), 1, grf(0).ud(), DataPortReadMessage{.control = 2, .bindingTableIndex = 255});
       },
       {10, 11, 2, 3, 4, 5, 6, 7}},
      // Each lane sums the numbers up to its own, with 3 left out and 5 counted as 100.
      {"diverging loop",
       [](const Assembler& a) {
         const Label top = a.newLabel(), next = a.newLabel(), end = a.newLabel();
         a.mov(grf(3), immF(0));
         a.mov(grf(4), immF(0));
         a.do_();
         a.bind(top);
         a.add(grf(4), grf(4), immF(1));
         a.cmp(G, nullReg(), grf(4), grf(1));
         a.if_().pred(onFlag());
         // Leaves from inside the if, so a lane must drop out of the if and the loop together.
         // Lane 0 goes in the first round, as 1 > 0.
         a.break_(end);
         a.endif();
         a.cmp(Z, nullReg(), grf(4), immF(3));
         a.cont(next).pred(onFlag());
         a.cmp(Z, nullReg(), grf(4), immF(5));
         a.if_().pred(onFlag());
         a.add(grf(3), grf(3), immF(100));
         a.else_();
         a.add(grf(3), grf(3), grf(4));
         a.endif();
         // Lanes that continued at 3 rejoin here. The counter is raised at the top of the loop, so
         // skipping the sums can't stall them.
         a.bind(next);
         a.while_(top);
         a.bind(end);
       },
       {0, 1, 3, 3, 7, 107, 113, 120}},
  };
  for (PlatformId platform : {PlatformId::P3, PlatformId::P4, PlatformId::P6, PlatformId::P7}) {
    for (const auto& c : CASES)
      EXPECT_EQ(resultOf(assemble(platform, c.write)), c.expected) << c.name << valueOf(platform);
  }
}

TEST(Executor, RunsPlatformEightsComparingBranchesAndCalls) {
  const KernelCode code = assemble(PlatformId::P8, [](const Assembler& a) {
    const Label otherwise = a.newLabel(), join = a.newLabel(), behind = a.newLabel(), twice = a.newLabel(),
                end = a.newLabel();
    a.mov(grf(3), grf(1));
    // The if compares its operands itself. Lanes 0 to 2 call the doubling routine, and the rest
    // compute r2 + r1*r1, such as 13+9 = 22 in lane 3.
    a.branch(NativeOpcode::IF, otherwise, grf(1), immF(3)).cond(L);
    a.call(grf(5).d(), twice);
    a.branch(NativeOpcode::ELSE, join);
    a.bind(otherwise);
    a.mad(grf(3), grf(2), grf(1), grf(1));
    a.bind(join);
    a.branch(NativeOpcode::ENDIF, behind);
    a.bind(behind);
    // Jumps over the subroutine, which would otherwise run again by falling through.
    a.jmpi(end);
    a.bind(twice);
    a.add(grf(3), grf(3), grf(3));
    a.ret(grf(5).d());
    a.bind(end);
  });
  EXPECT_EQ(resultOf(code), (Row{0, 2, 4, 22, 30, 40, 52, 66}));
}

// Platform 8's math unit reads its operands as they are: a modifier on one would be lost on the chip.
TEST(Executor, RefusesPlatformEightsMathWithASourceModifier) {
  const auto squareRoot = [](const NativeOperand& x) {
    return resultOf(
        assemble(PlatformId::P8, [&](const Assembler& a) { a.math(MathFunction::SQRT, grf(3), x, nullReg()); }));
  };
  EXPECT_EQ(squareRoot(grf(2))[6], 4.0f);
  // r2 is positive, so abs() below couldn't change the root; the modifier alone must fault.
  EXPECT_THROW(squareRoot(-grf(2)), KernelFault);
  EXPECT_THROW(squareRoot(grf(2).abs()), KernelFault);
}

// Platform 8's math keeps its function where other instructions have a conditional modifier; square root's code is
// that of ge, and must leave the flags alone.
TEST(Executor, RunsPlatformEightsMathWithoutWritingTheFlags) {
  const KernelCode code = assemble(PlatformId::P8, [](const Assembler& a) {
    a.cmp(L, nullReg(), grf(1), immF(4));
    a.math(MathFunction::SQRT, grf(4), grf(2), nullReg());
    // Had the math set flags as ge, every lane would pass and the result would be 0 to 7.
    a.sel(grf(3), grf(1), grf(4)).pred(onFlag());
  });
  EXPECT_EQ(resultOf(code), (Row{0, 1, 2, 3, std::sqrt(14.0f), std::sqrt(15.0f), 4, std::sqrt(17.0f)}));
}

// The chip raises a negative base as the C library's single-precision power does: an integer exponent keeps or drops
// its sign, and any other exponent has no real result. Platform 8 asks its math instruction, the others a message.
TEST(Executor, RaisesANegativeBaseAsTheCLibrarysPowerDoes) {
  constexpr float INF = std::numeric_limits<float>::infinity();
  constexpr Row BASES{-2, -2, -2, -0.5f, -0.0f, -0.0f, -INF, -4};
  constexpr Row EXPONENTS{3, 2, 0.5f, -3, -1, 2, 3, -0.5f};
  constexpr Row POWERS{-8, 4, NAN, -8, -INF, 0, -INF, NAN};
  const auto powers = [&](PlatformId platform) {
    const KernelCode code = assemble(platform, [&](const Assembler& a) {
      if (platform == PlatformId::P8) {
        a.math(MathFunction::POW, grf(3), grf(4), grf(5));
      } else {
        a.mov(mrf(2), grf(5));
        a.send(grf(3), 1, grf(4), MathMessage{.messageLength = 2, .function = MathFunction::POW});
      }
    });
    Executor thread(code);
    thread.dispatchMask = 0xFF;
    for (u32 i = 0; i < 8; ++i) thread.grf.set(4, i, BASES[i]), thread.grf.set(5, i, EXPONENTS[i]);
    thread.runFragment();
    Row row;
    for (u32 i = 0; i < 8; ++i) row[i] = thread.grf.f(3, i);
    return row;
  };
  for (PlatformId platform : {PlatformId::P4, PlatformId::P8}) {
    const Row found = powers(platform);
    for (u32 i = 0; i < 8; ++i) {
      // Compares bits, since == takes -0 for +0 and lane 5 must give +0. A NaN equals nothing, so
      // it is tested by kind.
      const bool same =
          std::isnan(POWERS[i]) ? std::isnan(found[i]) : std::bit_cast<u32>(found[i]) == std::bit_cast<u32>(POWERS[i]);
      EXPECT_TRUE(same) << BASES[i] << " to the " << EXPONENTS[i] << " gave " << found[i] << " on "
                        << valueOf(platform);
    }
  }
}

TEST(Executor, FaultsOnWhatHasNoMeaning) {
  // The second listing writes all of r3 first, so only the branch on a flag computed from
  // unwritten r9 can fault. The fourth reads one element past r127.
  void (*const CASES[])(const Assembler&) = {
      [](const Assembler& a) { a.add(grf(3), grf(1), grf(9)); },
      [](const Assembler& a) {
        a.mov(grf(3), grf(1));
        a.cmp(Z, nullReg(), grf(1), grf(9));
        a.if_().pred(onFlag());
        a.endif();
      },
      [](const Assembler& a) { a.mov(grf(3), indirect(0)); },
      [](const Assembler& a) { a.mov(grf(3), grf(127, 1)); },
      [](const Assembler& a) { a.emit(NativeOpcode::SAD2, grf(3), grf(1), grf(2)); },
  };
  for (const auto write : CASES) EXPECT_THROW(resultOf(assemble(PlatformId::P4, write)), KernelFault);

  const KernelCode endless = assemble(PlatformId::P4, [](const Assembler& a) { a.mov(grf(3), grf(1)); });
  // runFragment accepts a listing that simply stops, as the rows above do; run must fault when
  // nothing ends the thread.
  EXPECT_THROW(threadFor(endless).run(), KernelFault);
}

}  // namespace
}  // namespace norl3d
