/*
 * Builds a vertex kernel, either from a token program or, without one, as a pass-through that the
 * translator writes by itself. build() first numbers the payload, which also fills in the facts on
 * constants and URB entry, then compiles and finishes the code. The order of the payload must
 * match what those facts make the unit deliver: header, constants, then the rows of the entry.
 */
#include "norl3d/kernels/stage/vs_il_kernel.h"

#include <algorithm>

#include "norl3d/compiler/translators/lowering/vertex_translator.h"
#include "norl3d/kernels/stage/payload_numbering.h"
#include "norl3d/mlib/arithmetic.h"
#include "norl3d/tokens/token_program.h"

namespace norl3d {

Status VsIlKernel::build() {
  if (program_ && !program_->getMainFunction()) return STATUS_INVALID;
  VertexCompileLayout layout(program_ ? layoutCountsOf(*program_) : LayoutCounts{.inputs = passThroughInputCount()});
  layoutPayload(layout);
  // Must come before the compiler is made, as its emitter is constructed with these bindings.
  if (program_) facts_.bindings = programBindings(*program_, facts_.bindings.base);

  VertexTranslator translator(target().features, target().platform, layout, program_, key_);
  StageCompiler compiler(target(), program_, facts_.bindings, settings_);
  CompiledCode compiled;
  // There is only one width and so nothing narrower to turn to; spilling is allowed.
  RETURN_IF_FAILED(compiler.compile(KernelKind::VS, translator, Spilling::ALLOWED, getKernelBuffer(), compiled));
  facts_.bindingTableEntryCount = facts_.bindings.programEnd();
  recordCompile(compiled, target(), facts_);
  return compiler.finish(KernelKind::VS, getKernelBuffer());
}

// Up to the last element that the kernel looks at.
u32 VsIlKernel::passThroughInputCount() const {
  // A count, thus one more than the highest element: a point size in element 3 and a position in
  // element 0 make 4 inputs. With neither, it is 0.
  return std::max(key_.writesPointSize ? key_.pointSizeElement + 1u : 0,
                  key_.replacesDepth ? key_.positionElement + 1u : 0);
}

// Constant group 0 is the driver's vertex constant; the program's pairs follow.
void VsIlKernel::layoutPayload(VertexCompileLayout& layout) {
  layout.headerRegister = layout.takePayloadRegister();
  facts_.dispatchGrfStart = layout.payloadRegisterCount;
  if (key_.pushesVertexConstant()) {
    layout.vertexConstantRegister = layout.takePayloadRegister();
    facts_.constantGroupCount = 1;
  } else {
    // Group 0 is skipped, so the first group that can be pushed is the program's.
    facts_.constantGroupStart = 1;
  }
  program_ ? layoutProgram(layout) : layoutPassThrough(layout);
  layout.numberStagingRegisters();
}

void VsIlKernel::layoutPassThrough(VertexCompileLayout& layout) {
  const u32 inputs = layout.inputRegisters.size();
  layout.headerRows = layout.takePayloadBlock(BASIC_HEADER_ROWS);
  // Every element up to the last needed one gets a register, even those that the kernel ignores,
  // because the entry is read as one run.
  for (u32 input = 0; input < inputs; ++input) layout.inputRegisters.set(input, layout.takePayloadRegister());
  facts_.urbReadLength = pairsOf(BASIC_HEADER_ROWS + inputs);
  // The entry has to hold all elements, not just those read, since the rest stay in it for the
  // next stage.
  facts_.urbEntrySize = std::max(pairsOf(BASIC_HEADER_ROWS + key_.elementCount), facts_.urbReadLength);
}

// A vertex's outputs replace its inputs in the same URB entry.
void VsIlKernel::layoutProgram(VertexCompileLayout& layout) {
  const InputUsageSet& inputs = program_->getInputSet();
  // The flag is true when no driver constant precedes the program's groups, as in the pixel
  // payload.
  takeConstantGroups(layout, *program_, facts_, !key_.pushesVertexConstant());

  if (key_.passesPrimitiveId) layout.primitiveIdRegister = layout.takePayloadRegister();
  takeVertexInputs(layout, *program_);

  // The primitive ID, if passed, is a row of its own ahead of the inputs.
  const u32 rowsRead = key_.passesPrimitiveId + inputs.getUsedCount();
  const u32 rowsWritten = (key_.writesVertexHeader ? BASIC_HEADER_ROWS : 0) + key_.passesPrimitiveId +
                          program_->getOutputSet().getUsedCount();
  // Rows are read in pairs, so an odd count brings one more register. With 5 rows the length is 3
  // pairs, and the sixth register is taken here to keep the return stack clear of it.
  layout.takePayloadRegister(rowsRead % 2);
  facts_.urbReadLength = pairsOf(rowsRead);
  facts_.urbEntrySize = std::max(pairsOf(rowsWritten), facts_.urbReadLength);
  takeReturnStack(layout, *program_, target().limits);

  numberProgramRegisters(layout, *program_);
  // With a program the header is only written, not read, so its rows are ordinary registers behind
  // the payload, unlike in the pass-through.
  if (key_.writesVertexHeader) layout.headerRows = layout.nextBlock(BASIC_HEADER_ROWS);
}

}  // namespace norl3d
