/*
 * Copies a token program one instruction at a time, toggling the negate modifier on the source of
 * each y derivative; the first step that fails ends the copy with its status.
 */
#include "opengl/hw4/dev/glsl/row_derivatives.h"

namespace dev {

using namespace norl3d;

// An immediate takes no modifier, and its derivative is zero either way.
Status devMirrorRowDerivatives(FragmentTokenProgram& program, RefPtr<FragmentTokenProgram>& out) {
  RETURN_IF_FAILED(createFragmentTokenProgram(program.getProfile(), out));
  RETURN_IF_FAILED(out->copyDeclarationsFrom(program));
  TokenStream& stream = program.getTokenStream();
  RETURN_IF_FAILED(stream.buildIndex());
  for (u32 index = 0; index < stream.getInstructionCount(); ++index) {
    TokenInstruction instruction;
    RETURN_IF_FAILED(stream.decodeAt(index, instruction));
    TokenOperand& value = instruction.sources[0];
    // Toggled rather than set, so a source that is already negated, -v, becomes v.
    if (instruction.opcode == TokenOpcode::DERIVATIVE_Y && !value.isImmediate()) value.negate = !value.negate;
    RETURN_IF_FAILED(out->appendInstruction(instruction));
  }
  return STATUS_OK;
}

}  // namespace dev
