/*
 * Passes the label's number to the code emitter and returns its status.
 */
#include "norl3d/compiler/il/kinds/marker_instructions.h"

#include "norl3d/compiler/il/kernel_code_emitter.h"

namespace norl3d {

Status IlLabelInstruction::emit(KernelCodeEmitter& emitter) const { return emitter.markLabel(label()); }

}  // namespace norl3d
