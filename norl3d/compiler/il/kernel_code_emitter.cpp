#include "norl3d/compiler/il/kernel_code_emitter.h"

#include "norl3d/tokens/token_program.h"

namespace norl3d {

void KernelCodeEmitter::reset() {
  NativeCodeBuilder::reset();
  depthLimitExceeded_ = doubleDepthLimitExceeded_ = false;
}

// A block that has emitted nothing ends nowhere new, and a first block of one instruction is not worth a cut.
void KernelCodeEmitter::recordBlockEnd() {
  std::vector<u32>& ends = blockEndLists_[listOf(dispatchWidth_)];
  const u32 emitted = instructionCount();
  const u32 lastBlockEnd = ends.empty() ? 0 : ends.back();
  if (emitted > lastBlockEnd + 1) ends.push_back(emitted - 1);
}

u32 KernelCodeEmitter::surfaceReturnType(u32 resource) const {
  return program_ ? program_->getResourceSet()[resource].returnType : 0;
}

bool KernelCodeEmitter::inputEntryFlag(u32 input) const { return program_ && program_->getInputSet().isIndexed(input); }

u32 KernelCodeEmitter::inputCount() const { return program_ ? program_->getInputSet().getHighestIndex() : 0; }

}  // namespace norl3d
