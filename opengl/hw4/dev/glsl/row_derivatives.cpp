#include "opengl/hw4/dev/glsl/row_derivatives.h"

#include "norl3d/mlib/set_bits.h"

namespace dev {

using namespace norl3d;

namespace {

// Each register's channels as they were declared, and its place in an indexed range.
template <typename Declare, typename MarkIndexed>
void copyDeclarations(const DeclarationSet& from, Declare declare, MarkIndexed markIndexed) {
  for (const u32 index : from) {
    const Declaration declaration = from[index];
    for (const u32 channel : SetBits(declaration.mask)) {
      declare(index, declaration.kinds[channel], declaration.semantics[channel], channelBit(channel), declaration.mode);
    }
    if (declaration.indexed) markIndexed(index);
  }
}

void copyDeclarations(const FragmentTokenProgram& from, FragmentTokenProgram& to) {
  copyDeclarations(
      from.getInputSet(),
      [&](u32 index, DeclarationKind kind, u32 semantic, u32 mask, InterpolationMode mode) {
        to.declareInput(index, kind, semantic, mask, mode);
      },
      [&](u32 index) { to.markInputRange(index, index); });
  copyDeclarations(
      from.getOutputSet(),
      [&](u32 index, DeclarationKind kind, u32 semantic, u32 mask, InterpolationMode) {
        to.declareOutput(index, kind, semantic, mask);
      },
      [&](u32 index) { to.markOutputRange(index, index); });
  for (const u32 index : from.getTemporarySet()) to.markTempUsed(index);
  const TempArrayUsageSet& arrays = from.getTempArraySet();
  for (const u32 index : arrays) to.declareTempArray(index, arrays[index]);
  for (const u32 index : from.getPushedConstantSet()) to.markPushedConstantUsed(index);
  for (const u32 index : from.getConstantBufferSet()) to.markConstantBufferUsed(index);
  for (const u32 index : from.getSamplerSet()) to.markSamplerUsed(index);
  const ResourceUsageSet& resources = from.getResourceSet();
  for (const u32 index : resources) to.declareResource(index, resources[index].dimension, resources[index].returnType);
  to.setExtraValue(from.getExtraValue());
  to.setExtraWord(from.getExtraWord());
}

}  // namespace

// An immediate takes no modifier, and its derivative is zero either way.
Status devMirrorRowDerivatives(FragmentTokenProgram& program, RefPtr<FragmentTokenProgram>& out) {
  RETURN_IF_FAILED(createFragmentTokenProgram(program.getProfile(), out));
  copyDeclarations(program, *out);
  TokenStream& stream = program.getTokenStream();
  RETURN_IF_FAILED(stream.buildIndex());
  for (u32 index = 0; index < stream.getInstructionCount(); ++index) {
    TokenInstruction instruction;
    RETURN_IF_FAILED(stream.decodeAt(index, instruction));
    TokenOperand& value = instruction.sources[0];
    if (instruction.opcode == TokenOpcode::DERIVATIVE_Y && !value.isImmediate()) value.negate = !value.negate;
    RETURN_IF_FAILED(out->appendInstruction(instruction));
  }
  return STATUS_OK;
}

}  // namespace dev
