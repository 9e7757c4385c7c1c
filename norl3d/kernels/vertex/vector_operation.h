#pragma once

#include <array>

#include "norl3d/kernels/vertex/operand_builder.h"

namespace norl3d {

// What keeps a sequence of native instructions from writing the token's destination itself.
struct SequenceTraits {
  bool usesFlag = false;           // it predicates on comparisons of its own, so cannot carry the token's predicate
  bool readsAfterWriting = false;  // it reads a source after it has written the destination
};
inline constexpr SequenceTraits PLAIN_SEQUENCE{};
inline constexpr SequenceTraits USES_FLAG{.usesFlag = true};
inline constexpr SequenceTraits READS_AFTER_WRITING{.readsAfterWriting = true};
inline constexpr SequenceTraits USES_FLAG_AND_READS_AFTER_WRITING{.usesFlag = true, .readsAfterWriting = true};

// A token instruction that computes, with its operands in registers. It takes care of the instruction's predicate.
class VectorOperation {
 public:
  VectorOperation(VsNativeWriter& writer, const TokenInstruction& instruction, OperandBuilder& operands, u32 at);

  bool saturates() const { return token.destinations[0].saturate; }
  bool hasComplexPredicate() const { return token.predicate && !isSimplePredicate(*token.predicate); }
  bool isAlsoSource(const NativeOperand& destination) const;

  // Calls `emit(p, d)` so that p, an assembler, writes d wherever the predicate lets `destination` be written: once,
  // or channel by channel for a swizzle that the chip's predicates cannot express.
  template <typename Emit>
  void underPredicate(const NativeOperand& destination, Emit emit) const {
    if (!hasComplexPredicate()) return emit(predicated(), destination);
    for (u32 channel = 0; channel < CHANNEL_COUNT; ++channel) {
      if (hasChannel(destination.writeMask, channel))
        emit(predicatedFor(channel), destination.mask(channelBit(channel)));
    }
  }

  // Calls `sequence(p, d)` once. It must leave its result in d, and write d through p. Where need be, d is a temporary
  // that is copied to the destination afterwards.
  template <typename Sequence>
  void withDestination(SequenceTraits traits, Sequence sequence, u32 slot = 0) const {
    const NativeOperand& destination = destinations[slot];
    const bool predicatesCopy = hasComplexPredicate() || (token.predicate && traits.usesFlag);
    if (!predicatesCopy && !(traits.readsAfterWriting && isAlsoSource(destination))) {
      return sequence(predicated(), destination);
    }
    const Temporary result = code.takeTemp();
    sequence(predicatesCopy ? a : predicated(), result.as(destination.type).mask(destination.writeMask));
    copyPredicated(destination.as(predicatesCopy ? NativeDataType::UD : destination.type), result);
  }

  // The same with `sequence(p, d0, d1)`, for an opcode with two results.
  template <typename Sequence>
  void withDestinations(Sequence sequence) const {
    const auto withFirst = [&](const Assembler&, const NativeOperand& second) {
      withDestination(PLAIN_SEQUENCE,
                      [&](const Assembler& p, const NativeOperand& first) { sequence(p, first, second); });
    };
    withDestination(PLAIN_SEQUENCE, withFirst, 1);
  }

  void copyPredicated(const NativeOperand& destination, const NativeOperand& source) const;

  VsNativeWriter& code;
  const Assembler a;  // without a predicate
  const TokenInstruction& token;
  std::array<NativeOperand, TokenInstruction::MAX_SOURCES> sources;
  std::array<NativeOperand, TokenInstruction::MAX_DESTINATIONS> destinations;

 private:
  Assembler predicated() const;
  Assembler predicatedFor(u32 channel) const;
};

// Each of these translates the opcodes of its family and answers false for any other.
bool translateArithmetic(const VectorOperation& op);
bool translateMath(const VectorOperation& op);
bool translateComparison(const VectorOperation& op);
bool translateSampling(const VectorOperation& op, const ResourceUsageSet& resources,
                       const BindingTableLayout& bindings);

}  // namespace norl3d
