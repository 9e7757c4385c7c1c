#pragma once

#include <optional>

#include "norl3d/compiler/il/il_instruction_list.h"
#include "norl3d/compiler/il/kernel_code_emitter.h"
#include "testkit/executor/executor.h"
#include "testkit/support/expect.h"
#include "testkit/support/seeds.h"

namespace norl3d {

constexpr PlatformId IL_PLATFORMS[] = {PlatformId::P3, PlatformId::P4, PlatformId::P6, PlatformId::P7, PlatformId::P8};

// Emits hand-made IL, whose register numbers are already the chip's, and sets up a thread to run it.
class IlRig {
 public:
  IlRig(PlatformId platform, u32 dispatchWidth, const FeatureWords& features = {},
        const TokenProgram* program = nullptr)
      : code(features, platform, kernelLimitsFor(platform), &buffer, program) {
    code.setDispatchWidth(dispatchWidth);
  }

  Status emit() {
    RETURN_IF_FAILED(list.status());
    for (const IlInstruction* instruction : list) RETURN_IF_FAILED(instruction->emitNativeCode(code));
    return code.resolveJumpTargets();
  }

  // Emits the list on the first call.
  testkit::Executor thread(u32 lanes) {
    if (!kernel_) {
      EXPECT_OK(emit());
      kernel_.emplace(code.platform(), buffer.bytes());
    }
    testkit::Executor thread(*kernel_);
    thread.dispatchMask = lanes;
    return thread;
  }

  const std::vector<testkit::Step>& steps() const { return kernel_->steps(); }

  KernelBuffer buffer;
  KernelCodeEmitter code;
  IlInstructionList list;

 private:
  std::optional<testkit::KernelCode> kernel_;
};

// Fills registers with what `value` gives, dword by dword.
template <typename Value>
void fillRows(testkit::Memory& memory, u32 firstRow, u32 rowCount, Value value) {
  for (u32 dword = 0; dword < rowCount * testkit::Memory::ROW_DWORDS; ++dword) memory.set(firstRow, dword, value());
}

// Names the first dword in which two register files differ.
inline testing::AssertionResult sameRegisters(const testkit::Memory& expected, const testkit::Memory& actual) {
  if (expected == actual) return testing::AssertionSuccess();
  u32 dword = 0;
  while (expected.at(0, dword) == actual.at(0, dword)) ++dword;
  return testing::AssertionFailure() << "register " << dword / 8 << "." << dword % 8 << std::hex << " holds "
                                     << actual.at(0, dword).bits << " (known " << actual.at(0, dword).known << "), not "
                                     << expected.at(0, dword).bits;
}

}  // namespace norl3d
