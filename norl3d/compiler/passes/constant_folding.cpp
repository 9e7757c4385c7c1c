/*
 * Folds constants function by function, replacing instructions in their block slots and keeping
 * the use-def chain in step. Each function starts with an empty map of constants, while the chain
 * is shared by the whole program.
 */
#include "norl3d/compiler/il/constant_value_map.h"
#include "norl3d/compiler/il/use_def_chain.h"
#include "norl3d/compiler/passes/il_program.h"
#include "norl3d/compiler/passes/optimisations.h"

namespace norl3d {
namespace {

// A replacement is visited in its turn: it may fold further, and an immediate move feeds the instructions after it.
Status foldInPlace(IlInstruction*& instruction, const FoldContext& context, UseDefChain& uses) {
  // Ends only when an instruction offers no replacement, so a fold must not produce something that
  // folds forever.
  for (;;) {
    IlInstruction* replacement = nullptr;
    RETURN_IF_FAILED(instruction->foldConstants(context, replacement));
    if (!replacement) return STATUS_OK;
    uses.removeInstruction(*instruction);
    uses.addInstruction(*replacement);
    instruction = replacement;
  }
}

Status foldConstants(IlFunction& function, UseDefChain& uses) {
  ConstantValueMap constants;
  const FoldContext context{function.instructions, uses, constants};
  // Reverse postorder visits a block after its dominators, so constants defined there are known by
  // then. The dominators must have been built.
  for (const u32 block : function.dominators->reversePostorder()) {
    for (IlInstruction*& instruction : function.blocks[block].instructions) {
      RETURN_IF_FAILED(foldInPlace(instruction, context, uses));
    }
  }
  return STATUS_OK;
}

}  // namespace

Status foldProgramConstants(IlProgram& program, UseDefChain& uses) {
  return catchOutOfMemory([&] {
    for (IlFunction& function : program.functions) RETURN_IF_FAILED(foldConstants(function, uses));
    return STATUS_OK;
  });
}

}  // namespace norl3d
