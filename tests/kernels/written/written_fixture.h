#pragma once

#include <algorithm>

#include "norl3d/kernels/stage_kernels.h"
#include "testkit/support/expect.h"
#include "testkit/support/seeds.h"
#include "testkit/threads/unit_thread.h"

namespace norl3d {

inline constexpr PlatformId UNIT_PLATFORMS[] = {PlatformId::P3, PlatformId::P4, PlatformId::P6, PlatformId::P7};

// The unit's state as the facts program it.
inline testkit::UnitDispatch dispatchOf(const UnitKernel& kernel, const testkit::Memory& constants) {
  const UnitFacts& facts = kernel.facts();
  EXPECT_LE(facts.grfRegisterCount, isa::GRF_COUNT);
  return {facts.grfRegisterCount, facts.dispatchGrfStart, facts.urbReadOffset, facts.urbReadLength,
          constants.copyRows(0, facts.constantGroupCount)};
}

inline testkit::ShaderValue randomVector(testkit::Random& random) {
  return testkit::ShaderValue::of(random.real(-2, 2), random.real(-2, 2), random.real(-2, 2), random.real(-2, 2));
}

// Among the instructions of a kernel, a run with exactly these words.
using Words = std::array<u32, 4>;
inline bool containsRun(std::span<const NativeInstruction> code, std::initializer_list<Words> run) {
  const auto same = [](const NativeInstruction& instruction, const Words& words) { return instruction.words == words; };
  return std::search(code.begin(), code.end(), run.begin(), run.end(), same) != code.end();
}

}  // namespace norl3d
