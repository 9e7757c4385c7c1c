#include "norl3d/kernels/p8/payload_p8.h"

#include "norl3d/kernels/stage/payload_numbering.h"
#include "norl3d/mlib/arithmetic.h"
#include "norl3d/tokens/token_program.h"

namespace norl3d {

void takeConstantPairs(PayloadLayout& layout, const TokenProgram& program, KernelFactsP8& facts, u32 units) {
  const RegisterUsageSet& constants = program.getPushedConstantSet();
  facts.constantPairMask = facts.constantPairCount = 0;
  for (const u32 constant : constants) {
    const u32 pair = constant / 2;
    if ((facts.constantPairMask >> pair & 1) != 0) continue;
    takeConstantPair(layout, pair, units);
    facts.constantPairMask |= 1u << pair;
    ++facts.constantPairCount;
  }
}

// No instruction of the IL defines a slot, so the slots count as payload: that keeps them in place from the start.
// A level of the stack is a slot too, behind the stack pointer and a spare dword.
void takeReturnSlots(PayloadLayout& layout, const TokenProgram& program, const KernelLimits& limits, u32 units) {
  constexpr u32 SLOT_DWORDS = 2;  // the address, and the channels that called
  const u32 depth = callDepthOf(program);
  if (depth == 0) return;
  const u32 registerDwords = limits.registerBytes / static_cast<u32>(sizeof(u32));
  layout.ipStackRegisterCount = units * divideRoundingUp(SLOT_DWORDS * (depth + 1), registerDwords);
  layout.ipStackRegister = layout.takePayloadRegister(layout.ipStackRegisterCount);

  const u32 unitDwords = registerDwords / units;
  layout.returnSlotRegisterCount =
      alignUp(divideRoundingUp(SLOT_DWORDS * program.getFunctionCount(), unitDwords), units);
  layout.returnSlotRegister = layout.takePayloadRegister(layout.returnSlotRegisterCount);
  u32 dword = 0;
  for (const RefPtr<ProgramFunction>& function : program.getFunctions()) {
    if (function->isRecursive()) continue;
    layout.mapAttribute(function->getLabel(), layout.returnSlotRegister + dword / unitDwords, dword % unitDwords);
    dword += SLOT_DWORDS;
  }
}

}  // namespace norl3d
