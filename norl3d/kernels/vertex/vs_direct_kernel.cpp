/*
 * Builds the kernel by laying out the payload, translating the program if there is one, and
 * emitting the finish, which both cases share. Register and scratch needs are recorded along the
 * way.
 */
#include "norl3d/kernels/vertex/vs_direct_kernel.h"

#include "norl3d/kernels/vertex/program_translator.h"

namespace norl3d {

Status VsDirectKernel::build() {
  VsNativeWriter code(target(), getKernelBuffer());
  const VertexPayload payload = assignPayload(code, program_, key_, facts_);
  VertexFinisher finisher(code, payload, key_);

  if (program_ != nullptr) {
    ProgramAnalysis analysis;
    RETURN_IF_FAILED(analysis.scanProgram(*program_, payload.positionOutput));
    const LoopStyle loopStyle =
        target().platform == PlatformId::P3 ? LoopStyle::COUNT_AT_HEAD : LoopStyle::COUNT_AT_END;
    ProgramTranslator translator(code, *program_, analysis, payload, facts_.bindings, loopStyle);
    translator.translateProgram(finisher);
    facts_.scratchSize = target().scratchSizeForRows(translator.scratchRows());
  }
  finisher.finish();
  // The writer notes failures such as running out of registers while emission goes on, so one
  // check here covers the whole body.
  RETURN_IF_FAILED(code.status());

  facts_.grfRegisterCount = code.registers().grantedCount();
  facts_.surfaceFlag = code.isModeSetupEmitted();
  RETURN_IF_FAILED(code.setDependencyControl());
  return code.finishCode();
}

}  // namespace norl3d
