#pragma once

#include <vector>

#include "norl3d/kernels/vertex/program_analysis.h"
#include "norl3d/kernels/vertex/vs_native_writer.h"

namespace norl3d {

// Every temporary that the program names has a register of its own for the whole thread.
class TempRegisters {
 public:
  TempRegisters(VsNativeWriter& code, const ProgramAnalysis& analysis) {
    registers_.reserve(analysis.temps().size());
    for (const ProgramAnalysis::TempFacts& temp : analysis.temps()) {
      registers_.push_back(temp.isNamed ? code.reserve() : isa::nullReg());
    }
    // Hardly an instruction can be translated without one more.
    if (code.registers().allocated() >= code.kernelLimits().maxGrfRegisters) code.refuse();
  }

  NativeOperand operator[](u32 temp) const { return registers_[temp]; }

  // The integer that indexes an operand, in all four channels.
  NativeOperand index(const TokenRegister& address) const {
    return registers_[address.index].d().replicate(address.swizzle[CHANNEL_X]);
  }

 private:
  std::vector<NativeOperand> registers_;
};

}  // namespace norl3d
