/*
 * Holds the checks that tests of unit kernels share: registers stay within the count that the
 * facts declare, a build cleans up after a failed allocation, and given instruction words appear
 * in the code. The same facts also give the dispatch state that a test starts from.
 */
#pragma once

#include <algorithm>

#include "norl3d/kernels/stage_kernels.h"
#include "testkit/support/allocations.h"
#include "testkit/support/expect.h"
#include "testkit/support/seeds.h"
#include "testkit/threads/unit_thread.h"

namespace norl3d {

inline constexpr PlatformId UNIT_PLATFORMS[] = {PlatformId::P3, PlatformId::P4, PlatformId::P6, PlatformId::P7};

// Also on the paths that a test does not take.
inline void expectOnlyDeclaredRegisters(const UnitKernel& kernel) {
  // Indirect operands are skipped, as the register they reach is known only at run time. The
  // comparison is strict, so the highest direct register 9 needs a declared count of at least 10.
  u32 highest = 0;
  const testkit::KernelCode code(kernel.target().platform, kernel.getKernelBuffer().bytes());
  for (const testkit::Step& step : code.steps()) {
    for (const testkit::Operand& operand : {step.destination, step.sources[0], step.sources[1]}) {
      if (operand.isGrf() && !operand.isIndirect) highest = std::max<u32>(highest, operand.number);
    }
  }
  EXPECT_LT(highest, kernel.facts().grfRegisterCount);
  EXPECT_LE(kernel.facts().grfRegisterCount, isa::GRF_COUNT);
}

// The unit's state as the facts program it.
inline testkit::UnitDispatch dispatchOf(const UnitKernel& kernel, const testkit::Memory& constants) {
  const UnitFacts& facts = kernel.facts();
  return {facts.grfRegisterCount, facts.dispatchGrfStart, facts.urbReadOffset, facts.urbReadLength,
          constants.copyRows(0, facts.constantGroupCount)};
}

inline testkit::ShaderValue randomVector(testkit::Random& random) {
  return testkit::ShaderValue::of(random.real(-2, 2), random.real(-2, 2), random.real(-2, 2), random.real(-2, 2));
}

// Fails each allocation of a build in turn.
template <typename Kernel, typename Create>
void expectCleanFailures(Create create) {
  // Round n lets n allocations succeed and fails the next. A build with three allocations fails in
  // rounds 0, 1 and 2, and round 3 ends the loop.
  for (u64 successes = 0;; ++successes) {
    RefPtr<Kernel> kernel;
    testkit::AllocationWatch watch;
    watch.failAfter(successes);
    const Status status = create(kernel);
    watch.stopFailing();
    // Read before the expectations, whose messages may allocate too.
    const size_t liveBlocks = watch.liveBlocks();
    if (!watch.hasFailed()) {
      EXPECT_OK(status);
      EXPECT_GT(successes, 1u);
      return;
    }
    ASSERT_EQ(status, STATUS_OUT_OF_MEMORY) << "allocation " << successes;
    ASSERT_FALSE(kernel);
    ASSERT_EQ(liveBlocks, 0u);
  }
}

// Among the instructions of a kernel, a run with exactly these words.
using Words = std::array<u32, 4>;
inline bool containsRun(std::span<const NativeInstruction> code, std::initializer_list<Words> run) {
  const auto same = [](const NativeInstruction& instruction, const Words& words) { return instruction.words == words; };
  // An empty run matches wherever there is at least one instruction.
  return std::search(code.begin(), code.end(), run.begin(), run.end(), same) != code.end();
}

}  // namespace norl3d
