/*
 * Gathers a token's operands and applies its predicate, either directly to the instructions that
 * compute the result or, if its swizzle is too complex, through one assembler for each written
 * channel.
 */
#include "norl3d/kernels/vertex/vector_operation.h"

#include <algorithm>

namespace norl3d {

VectorOperation::VectorOperation(VsNativeWriter& writer, const TokenInstruction& instruction, OperandBuilder& operands,
                                 u32 at)
    : code(writer), a(writer.vectors()), token(instruction) {
  for (u32 slot = 0; slot < token.getSourceCount(); ++slot) sources[slot] = operands.prepareSource(at, slot);
  for (u32 slot = token.getDestinationCount(); slot-- > 0;) destinations[slot] = operands.prepareDestination(at, slot);
}

bool VectorOperation::isAlsoSource(const NativeOperand& destination) const {
  // Compares whole registers, so a source in other channels of the same register counts too.
  return std::ranges::any_of(
      sources, [&](const NativeOperand& source) { return source.isGrf() && source.number == destination.number; });
}

Assembler VectorOperation::predicated() const {
  return token.predicate ? a.withPredicate(nativePredicateOf(*token.predicate)) : a;
}

Assembler VectorOperation::predicatedFor(u32 channel) const {
  // Needs a predicate. If its swizzle has y in first place, channel x is decided by flag y alone.
  const Swizzle deciding = Swizzle::replicate(token.predicate->swizzle[channel]);
  return a.withPredicate(isa::onSwizzledFlag(PREDICATE_FLAG, deciding, token.predicate->negate));
}

void VectorOperation::copyPredicated(const NativeOperand& destination, const NativeOperand& source) const {
  // Both sides take the destination's type, so the bits move without conversion.
  underPredicate(destination, [&](const Assembler& p, const NativeOperand& d) { p.mov(d, source.as(d.type)); });
}

}  // namespace norl3d
