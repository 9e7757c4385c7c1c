/*
 * Gives each token operand a place in a native register and keeps that place for as long as the
 * instruction, or the loop around it, needs it. The sources and destinations are prepared first,
 * the caller then emits the instruction, and finishInstruction() stores pending destinations and
 * gives registers back. sourceTemps_ owns what lasts for one instruction, and deferredFreeRegs_
 * what must outlast a loop. An operand without a place refuses the kernel but still yields the
 * null register, so that callers can carry on without a check.
 */
#include "norl3d/kernels/vertex/operand_builder.h"

#include <iterator>

namespace norl3d {

using namespace isa;

namespace {

NativeDataType nativeTypeOf(const TokenInstruction& instruction) {
  switch (instruction.getDataType()) {
    case TokenDataType::SIGNED: return NativeDataType::D;
    case TokenDataType::UNSIGNED: return NativeDataType::UD;
    default: return NativeDataType::F;
  }
}

// Index 4 with an offset of 2 is attribute 6; a missing offset counts as 0.
u32 flatIndexOf(const TokenOperand& attribute) { return attribute.index + attribute.offset.value_or(0); }

}  // namespace

// Members are initialized in the order of their declaration, so temps_ must stay declared ahead of
// constants_ and arrays_, which receive it here.
OperandBuilder::OperandBuilder(VsNativeWriter& code, const TokenProgram& program, const ProgramAnalysis& analysis,
                               const VertexPayload& payload, const BindingTableLayout& bindings)
    : code_(code),
      program_(analysis.code()),
      payload_(payload),
      temps_(code, analysis),
      constants_(code, analysis, temps_, bindings),
      literals_(code, analysis.code()),
      arrays_(code, program.getTempArraySet(), temps_) {}

NativeOperand OperandBuilder::prepareSource(u32 at, u32 slot) {
  const TokenOperand& source = program_[at].sources[slot];
  const NativeOperand place = locateSource(at, slot);
  return place.as(nativeTypeOf(program_[at])).swizzle(source.swizzle).abs(source.absolute).negate(source.negate);
}

NativeOperand OperandBuilder::locateSource(u32 at, u32 slot) {
  const TokenOperand& source = program_[at].sources[slot];
  switch (source.file) {
    case FILE_TEMP:
      if (source.isPlainTemp()) return temps_[source.index];
      arrays_.loadIndexedTemp(takeSourceTemp(), source);
      break;
    case FILE_INPUT:
    case FILE_OUTPUT:
      if (!source.address) return plainAttribute(source);
      loadIndexedAttribute(takeSourceTemp(), source);
      break;
    case FILE_CONSTANT_BUFFER:
      if (auto resident = constants_.read(at, slot)) return use(std::move(*resident));
      constants_.loadConstantDirect(takeSourceTemp(), source);
      break;
    case FILE_IMMEDIATE:
      if (auto resident = literals_.read(source)) return use(std::move(*resident));
      literals_.loadLiteral(takeSourceTemp(), source);
      break;
    case FILE_CONSTANT: return require(payload_.pushedConstant(source.index));
    case FILE_SAMPLER:
    case FILE_RESOURCE:
    case FILE_PREDICATE: return nullReg();
    default: return require(std::nullopt);
  }
  // Each case that ends in a break has just taken this temporary as the target of its load.
  return sourceTemps_.back();
}

// Within a loop, the last read in the program is not the last in time.
NativeOperand OperandBuilder::use(ResidentValue value) {
  // The caller still reads the operand after this returns, so a spent register keeps an owner here
  // until finishInstruction() at the earliest.
  if (value.spent.holdsRegisters()) {
    (code_.loopDepth() != 0 ? deferredFreeRegs_ : sourceTemps_).push_back(std::move(value.spent));
  }
  return value.operand;
}

NativeOperand OperandBuilder::takeSourceTemp() { return sourceTemps_.emplace_back(code_.takeTemp()); }

NativeOperand OperandBuilder::require(std::optional<NativeOperand> operand) {
  if (!operand) code_.refuse();
  return operand.value_or(nullReg());
}

void OperandBuilder::holdSourcesForLoop() {
  // This must run after the loop's sources are prepared and before finishInstruction() clears the
  // list.
  std::move(sourceTemps_.begin(), sourceTemps_.end(), std::back_inserter(deferredFreeRegs_));
  sourceTemps_.clear();
}

NativeOperand OperandBuilder::prepareDestination(u32 at, u32 slot) {
  const TokenInstruction& instruction = program_[at];
  const TokenOperand& destination = instruction.destinations[slot];
  // Such a comparison has no register to write. Any other write to the predicate finds no place in
  // locateDestination() and refuses the kernel.
  const bool setsPredicate = destination.file == FILE_PREDICATE &&
                             isInRange(instruction.opcode, TokenOpcode::COMPARE_MASK_F, TokenOpcode::COMPARE_MASK_U);
  const NativeOperand place = setsPredicate ? nullReg() : locateDestination(destination, pendingDestinations_[slot]);
  return place.as(nativeTypeOf(instruction)).mask(destination.writeMask);
}

NativeOperand OperandBuilder::locateDestination(const TokenOperand& destination, Temporary& pending) {
  if (destination.isPlainTemp()) return temps_[destination.index];
  if (destination.file != FILE_TEMP && destination.file != FILE_OUTPUT) return require(std::nullopt);
  if (destination.file == FILE_OUTPUT && !destination.address) return plainAttribute(destination);
  // For an output, the load below brings in the old value, so a write to x alone stores the old y,
  // z and w again. An array element needs no load, as its store is given the destination and the
  // predicate.
  pending = code_.takeTemp();
  // An indexed output is stored whole.
  if (destination.file == FILE_OUTPUT) loadIndexedAttribute(pending, destination);
  return pending;
}

void OperandBuilder::finishInstruction(u32 at) {
  if (code_.loopDepth() == 0) deferredFreeRegs_.clear();
  // The sources go back before the stores, which may need a temporary of their own for an index.
  sourceTemps_.clear();
  for (u32 slot = 0; slot < pendingDestinations_.size(); ++slot) {
    if (pendingDestinations_[slot].holdsRegisters()) storeDestination(program_[at], slot);
    pendingDestinations_[slot].release();
  }
}

void OperandBuilder::storeDestination(const TokenInstruction& instruction, u32 slot) {
  const TokenOperand& destination = instruction.destinations[slot];
  const std::optional<TokenRegister>& predicate = instruction.predicate;
  if (destination.file == FILE_OUTPUT) {
    // Destination 0 was prepared last, so the address register still points at it.
    if (slot != 0) loadAddressRegister(destination);
    code_.emitIndirectStore(pendingDestinations_[slot]);
  } else if (!predicate || isSimplePredicate(*predicate)) {
    arrays_.storeRelativeDestination(destination, pendingDestinations_[slot],
                                     predicate ? nativePredicateOf(*predicate) : NativePredicate{});
  } else {
    code_.refuse();
  }
}

const AttributeRegisters& OperandBuilder::attributesOf(const TokenOperand& operand) const {
  return operand.file == FILE_INPUT ? payload_.inputs : payload_.outputs;
}

NativeOperand OperandBuilder::plainAttribute(const TokenOperand& operand) {
  return require(attributesOf(operand).find(flatIndexOf(operand)));
}

void OperandBuilder::loadAddressRegister(const TokenOperand& operand) {
  const Temporary index = code_.takeTemp();
  // An operand with index 2, an offset of 1 and a 4 in its address temporary selects attribute 7.
  code_.vectors().add(index.d(), temps_.index(*operand.address), immD(static_cast<i32>(flatIndexOf(operand))));
  code_.emitLoadAddressRegister(require(attributesOf(operand).addressTable()), index);
}

void OperandBuilder::loadIndexedAttribute(const NativeOperand& target, const TokenOperand& operand) {
  // The address register is left pointing at the operand, which storeDestination() relies on for
  // slot 0.
  loadAddressRegister(operand);
  code_.emitMovIndirect(target);
}

}  // namespace norl3d
