#pragma once

#include "norl3d/compiler/il/il_instruction.h"
#include "norl3d/core/shader_enums.h"

namespace norl3d {

// _I: the second operand is immediate 0. The discards build the pixels to keep in their flag destination.
enum class CompareOpcode : u8 {
  FCMP_I = 24,
  FCMPN_I,
  ICMP_I,
  UCMP_I,
  FCMP = 38,
  FCMPN,
  ICMP,
  UCMP,
  DISCARD_FCMP,  // a, b, pixel mask: discards where the compare holds
  DISCARD_ICMP,
  DISCARD_UCMP,
  DISCARD_FCMP_I,  // a, pixel mask
  DISCARD_ICMP_I,
  DISCARD_UCMP_I,
  DISCARD_KILLPIX,             // pixel mask, eight keep bits
  DISCARD_KILLPIX_PREDICATED,  // pixel mask; discards where flag 0 (the condition) and flag 1 (the predicate) hold
  DISCARD_KILLALL,             // pixel mask
  DISCARD_UDALPHATEST,         // alpha, reference (in dword 3), pixel mask: keeps where the compare holds
  DISCARD_FALPHATEST,
};

// Compares into a flag, and discards, which clear bits of the pixel mask in the payload.
class IlCompareInstruction final : public IlInstruction {
 public:
  IlCompareInstruction(IlArena& arena, CompareOpcode opcode, u32 executionWidth, u32 span);

  static bool isKind(IlKind kind) { return kind == IlKind::COMPARE; }
  CompareOpcode opcode() const { return static_cast<CompareOpcode>(subOpcode()); }

  CompareCondition condition() const { return condition_; }
  void setCondition(CompareCondition condition) {
    if (condition != CompareCondition::NONE) condition_ = condition;
  }
  // For chips on which two equal infinities do not compare equal. The sequence applies no source modifiers.
  bool matchesEqualInfinities() const { return matchEqualInfinities_; }
  void setMatchEqualInfinities(bool on) { matchEqualInfinities_ = on; }

  Status foldConstants(const FoldContext& context, IlInstruction*& replacement) const override;

 private:
  void appendKeyFields(ExpressionKey& key) const override;
  Status emit(KernelCodeEmitter& emitter) const override;

  CompareCondition condition_ = CompareCondition::NOT_EQUAL;
  bool matchEqualInfinities_ = false;
};

}  // namespace norl3d
