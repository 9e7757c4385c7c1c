#include "norl3d/kernels/vertex/program_translator.h"

#include "norl3d/kernels/vertex/vector_operation.h"

namespace norl3d {
namespace {

// What the literals leave of the register budget: for single instructions, and for early indexed blocks as well.
constexpr u32 SPARE_FOR_INSTRUCTIONS = 4;
constexpr u32 SPARE_FOR_EARLY_BLOCKS = 12;

// Instructions between the last write of the position's w and its reciprocal, which would otherwise wait for it.
constexpr u32 RECIPROCAL_W_DELAY = 8;

constexpr NativeOperand DEFAULT_OUTPUT = isa::immVF(0x30000000);  // (0, 0, 0, 1)

}  // namespace

ProgramTranslator::ProgramTranslator(VsNativeWriter& code, const TokenProgram& program, const ProgramAnalysis& analysis,
                                     const VertexPayload& payload, const BindingTableLayout& bindings,
                                     LoopStyle loopStyle)
    : code_(code),
      program_(program),
      analysis_(analysis),
      payload_(payload),
      bindings_(bindings),
      operands_(code, program, analysis, payload, bindings),
      flow_(code, analysis, operands_, loopStyle),
      translatedEarly_(analysis.code().size()) {}

void ProgramTranslator::translateProgram(VertexFinisher& finisher) {
  operands_.constants().loadConstantBlocks();
  operands_.literals().loadLiteralPool(analysis_.earlyList().empty() ? SPARE_FOR_INSTRUCTIONS : SPARE_FOR_EARLY_BLOCKS);
  translateEarly();
  presetOutputs();
  finisher.clearVertexHeader();
  operands_.arrays().setupScratchHeader();

  for (u32 at = 0; at < analysis_.code().size() && code_.status().ok(); ++at) {
    if (translatedEarly_[at]) continue;
    translateTokens(at);
    if (at >= analysis_.positionWLastWriter() + RECIPROCAL_W_DELAY && !code_.isInFlow()) finisher.startReciprocalW();
  }
}

// This stops when the loads stop. An index thus keeps its value until all the blocks that need it have been loaded.
void ProgramTranslator::translateEarly() {
  for (const u32 at : analysis_.earlyList()) {
    if (!operands_.constants().hasRoomForBlock(true)) return;
    translateTokens(at);
    translatedEarly_[at] = true;
  }
}

void ProgramTranslator::presetOutputs() {
  for (const u32 output : program_.getOutputSet()) {
    if (analysis_.outputWriteMask(output) != MASK_XYZW)
      code_.channels().mov(*payload_.outputs.find(output), DEFAULT_OUTPUT);
  }
}

void ProgramTranslator::translateTokens(u32 at) {
  const TokenOpcode opcode = analysis_.code()[at].opcode;
  const bool known = isFlowControl(opcode) ? flow_.translate(at) : opcode == TokenOpcode::END || translateOperation(at);
  if (!known) code_.refuse();
  operands_.finishInstruction(at);
  operands_.constants().loadReadyConstantBlocks(at);
}

bool ProgramTranslator::translateOperation(u32 at) {
  const VectorOperation op(code_, analysis_.code()[at], operands_, at);
  return translateArithmetic(op) || translateMath(op) || translateComparison(op) ||
         translateSampling(op, program_.getResourceSet(), bindings_);
}

}  // namespace norl3d
