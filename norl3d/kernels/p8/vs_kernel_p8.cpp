/*
 * Builds platform 8's vertex kernel from a token program. The build first lays out the payload,
 * which also fills in what the unit must be told, then sets the bindings, and only then translates
 * and compiles into the kernel's buffer. Layout, translator and compiler live on the stack and
 * share the one program.
 */
#include "norl3d/kernels/p8/vs_kernel_p8.h"

#include <algorithm>

#include "norl3d/compiler/translators/lowering/vertex_translator_p8.h"
#include "norl3d/kernels/p8/payload_p8.h"
#include "norl3d/kernels/stage/payload_numbering.h"
#include "norl3d/tokens/token_program.h"

namespace norl3d {

Status createVsKernelP8(const KernelTarget& target, const TokenProgram* program, RefPtr<KernelP8Base>& out) {
  return createObject<VsKernelP8>(out, target, program);
}

// Needs a program that has a main function, since the call depth is read from it.
Status VsKernelP8::build() {
  if (target().platform != PlatformId::P8 || !program_ || !program_->getMainFunction()) return STATUS_INVALID;
  VertexCompileLayout layout(layoutCountsOf(*program_));
  layoutPayload(layout);
  // The base set beforehand goes in and the whole layout is overwritten, so the base must be read
  // in this same statement.
  facts_.bindings = programBindings(*program_, facts_.bindings.base);
  facts_.bindingTableEntryCount = facts_.bindings.programEnd();

  VertexTranslatorP8 translator(target().features, layout, *program_);
  StageCompiler compiler(target(), program_, facts_.bindings, settings_);
  CompiledCode compiled;
  RETURN_IF_FAILED(compiler.compile(KernelKind::VS, translator, Spilling::ALLOWED, getKernelBuffer(), compiled));
  recordCompile(compiled, target(), facts_);
  return compiler.finishInOrder(getKernelBuffer());
}

// A vertex's outputs replace its inputs in the same URB entry.
void VsKernelP8::layoutPayload(VertexCompileLayout& layout) {
  const u32 rowsRead = program_->getInputSet().getUsedCount();
  const u32 headerRows = vertexHeaderRowsP8(*program_);
  layout.headerRegister = layout.takePayloadRegister();
  facts_.dispatchGrfStart = layout.payloadRegisterCount;
  takeConstantPairs(layout, *program_, facts_);
  takeVertexInputs(layout, *program_);
  // Rows are read in pairs, so an odd count brings one unused row: 5 rows fill 6 registers.
  // Without this the return slots would start on that row.
  layout.takePayloadRegister(rowsRead % 2);
  takeReturnSlots(layout, *program_, target().limits);
  facts_.urbReadLength = pairsOf(rowsRead);
  // The entry must hold the larger of both uses. With 5 rows read and 3 written, header included,
  // it is 3 pairs and not 2.
  facts_.urbEntrySize = std::max(pairsOf(headerRows + program_->getOutputSet().getUsedCount()), facts_.urbReadLength);

  numberProgramRegisters(layout, *program_);
  layout.headerRows = layout.nextBlock(headerRows);
  layout.numberStagingRegisters();
}

}  // namespace norl3d
