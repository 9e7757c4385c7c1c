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
void takeReturnSlots(PayloadLayout& layout, const TokenProgram& program, const KernelLimits& limits, u32 units) {
  constexpr u32 SLOT_DWORDS = 2;  // the address, and the channels that called
  takeReturnStack(layout, program, limits, units);
  if (!layout.usesIpStack()) return;

  const u32 unitDwords = limits.registerBytes / static_cast<u32>(sizeof(u32)) / units;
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
