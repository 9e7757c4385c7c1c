#pragma once

#include <array>
#include <vector>

#include "norl3d/kernels/vertex/constant_blocks.h"
#include "norl3d/kernels/vertex/literal_pool.h"
#include "norl3d/kernels/vertex/temp_arrays.h"
#include "norl3d/kernels/vertex/vertex_payload.h"

namespace norl3d {

// The predicate of the chip that stands for a read of the token predicate. Only the identity and the replicates have
// one.
constexpr bool isSimplePredicate(const TokenRegister& predicate) {
  return predicate.swizzle.isIdentity() || predicate.swizzle.isReplicate();
}
constexpr NativePredicate nativePredicateOf(const TokenRegister& predicate) {
  return isa::onSwizzledFlag(PREDICATE_FLAG, predicate.swizzle, predicate.negate);
}

// Other readings of a prepared source.
constexpr NativeOperand channelOf(const NativeOperand& source, u32 channel) {
  return source.replicate(source.selectors[channel]);
}
constexpr NativeOperand withoutModifiers(NativeOperand source) {
  source.isNegated = source.isAbsolute = false;
  return source;
}
constexpr NativeOperand magnitudeOf(const NativeOperand& source) { return withoutModifiers(source).abs(); }
constexpr NativeOperand withModifiersOf(const NativeOperand& source, const NativeOperand& copy) {
  return copy.abs(source.isAbsolute).negate(source.isNegated);
}

// Turns token operands into native ones. What has no register of its own passes through a temporary, which is loaded
// before the instruction or stored after it. An operand that has no place at all fails the kernel.
class OperandBuilder {
 public:
  OperandBuilder(VsNativeWriter& code, const TokenProgram& program, const ProgramAnalysis& analysis,
                 const VertexPayload& payload, const BindingTableLayout& bindings);

  ConstantBlocks& constants() { return constants_; }
  LiteralPool& literals() { return literals_; }
  TempArrays& arrays() { return arrays_; }

  // With its swizzle and modifiers, typed as the opcode reads it. Each source is prepared exactly once. Samplers,
  // resources and the predicate give the null register.
  NativeOperand prepareSource(u32 at, u32 slot);
  // With its write mask, typed like the sources. The predicate gives the null register.
  NativeOperand prepareDestination(u32 at, u32 slot);

  // Keeps the sources that have been prepared so far for a loop that reads them on every pass.
  void holdSourcesForLoop();

  // Stores the destinations that stood in temporaries, and gives back the registers that are no longer needed.
  void finishInstruction(u32 at);

 private:
  NativeOperand locateSource(u32 at, u32 slot);
  NativeOperand locateDestination(const TokenOperand& destination, Temporary& pending);
  NativeOperand use(ResidentValue value);
  NativeOperand takeSourceTemp();
  NativeOperand require(std::optional<NativeOperand> operand);

  const AttributeRegisters& attributesOf(const TokenOperand& operand) const;
  NativeOperand plainAttribute(const TokenOperand& operand);
  void loadAddressRegister(const TokenOperand& operand);
  void loadIndexedAttribute(const NativeOperand& target, const TokenOperand& operand);
  void storeDestination(const TokenInstruction& instruction, u32 slot);

  VsNativeWriter& code_;
  const TokenCode& program_;
  const VertexPayload& payload_;
  TempRegisters temps_;
  ConstantBlocks constants_;
  LiteralPool literals_;
  TempArrays arrays_;

  std::vector<Temporary> sourceTemps_;
  std::array<Temporary, TokenInstruction::MAX_DESTINATIONS> pendingDestinations_{Temporary(), Temporary()};
  std::vector<Temporary> deferredFreeRegs_;  // until the outermost loop ends
};

}  // namespace norl3d
