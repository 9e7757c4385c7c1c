/*
 * Numbers payload and program registers in steps that the kernels call in payload order. Each step
 * takes the next free registers and records them in the layout, so the order of calls is the order
 * in the payload. Registers outside the payload come last.
 */
#include "norl3d/kernels/stage/payload_numbering.h"

#include <algorithm>

#include "norl3d/compiler/il/vertex_layout.h"
#include "norl3d/tokens/token_program.h"

namespace norl3d {

LayoutCounts layoutCountsOf(const TokenProgram& program) {
  return {.temporaries = program.getTemporarySet().getExtent(),
          .inputs = program.getInputSet().getExtent(),
          .outputs = program.getOutputSet().getExtent(),
          .tempArrays = program.getTempArraySet().getExtent()};
}

// The main function must exist. Recursion has no depth known beforehand, so it gets the maximum,
// which also caps deep call chains.
u32 callDepthOf(const TokenProgram& program) {
  constexpr u32 MAX_CALL_DEPTH = 32;
  const ProgramFunction& main = *program.getMainFunction();
  return main.isRecursive() ? MAX_CALL_DEPTH : std::min(main.getCallDepth(), MAX_CALL_DEPTH);
}

// One dword for each level, behind that of the stack pointer.
void takeReturnStack(PayloadLayout& layout, const TokenProgram& program, const KernelLimits& limits, u32 units) {
  const u32 depth = callDepthOf(program);
  if (depth == 0) return;
  // The added 1 makes room for the stack pointer's dword. With registers of 32 bytes, 7 levels fit
  // in one register with it, while 8 levels need two.
  layout.ipStackRegisterCount = units * (depth / (limits.registerBytes / sizeof(u32)) + 1);
  layout.ipStackRegister = layout.takePayloadRegister(layout.ipStackRegisterCount);
}

void takeConstantPair(PayloadLayout& layout, u32 pair, u32 units) {
  const u32 reg = layout.takePayloadRegister(units);
  layout.constantRegisters.set(2 * pair, reg);
  // With one unit both constants lie in the same register; with two, the second constant has the
  // next IL register.
  layout.constantRegisters.set(2 * pair + 1, reg + units - 1);
}

void takeConstantGroups(PayloadLayout& layout, const TokenProgram& program, UnitFacts& facts, bool skipsLeadingPairs,
                        u32 units) {
  const RegisterUsageSet& constants = program.getPushedConstantSet();
  if (constants.getUsedCount() != 0) {
    // The set must not be empty here, as its first and highest members bound the run. Constants 4
    // and 9 give pairs 2 to 4 when leading pairs are skipped, and the unused pair 3 still takes a
    // register.
    const u32 firstPair = skipsLeadingPairs ? *constants.begin() / 2 : 0;
    facts.constantGroupStart += firstPair;
    for (u32 pair = firstPair; pair <= constants.getHighestIndex() / 2; ++pair) {
      takeConstantPair(layout, pair, units);
      ++facts.constantGroupCount;
    }
  }
  // A start without groups means nothing to read; the caller may have set one in advance.
  if (facts.constantGroupCount == 0) facts.constantGroupStart = 0;
}

void reserveTempArrays(PayloadLayout& layout, const TokenProgram& program, u32 rowsPerElement) {
  const TempArrayUsageSet& arrays = program.getTempArraySet();
  for (const u32 array : arrays) layout.reserveTempArray(array, arrays[array], rowsPerElement);
}

void takeVertexInputs(VertexPayloadLayout& layout, const TokenProgram& program) {
  const InputUsageSet& inputs = program.getInputSet();
  // Only used inputs take registers, without gaps.
  for (const u32 input : inputs) layout.inputRegisters.set(input, layout.takePayloadRegister());
  // Indexed access goes by input number, so the rows reach up to the highest number, gaps
  // included: inputs 0 and 6 need 7.
  if (inputs.hasRangeFlag()) layout.inputScratchRows = inputs.getHighestIndex() + 1;
}

void numberProgramRegisters(VertexPayloadLayout& layout, const TokenProgram& program) {
  const OutputUsageSet& outputs = program.getOutputSet();
  for (const u32 temporary : program.getTemporarySet()) layout.temporaryRegisters.set(temporary, layout.nextRegister());
  for (const u32 output : outputs) layout.outputRegisters.set(output, layout.nextRegister());
  // As for inputs, the rows cover unused numbers below the highest one.
  if (outputs.hasRangeFlag()) layout.outputScratchRows = outputs.getHighestIndex() + 1;
  reserveTempArrays(layout, program);
}

}  // namespace norl3d
