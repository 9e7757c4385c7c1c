#pragma once

#include "norl3d/compiler/il/il_instruction.h"
#include "norl3d/compiler/il/nodes/node_opcode.h"
#include "norl3d/core/shader_enums.h"

namespace norl3d {

// Compares two vectors, or a vector and an immediate, into a flag.
class CompareNode final : public IlInstruction {
 public:
  static bool isKind(IlKind kind) { return kind == IlKind::COMPARE_NODE; }

  CompareNode(IlArena& arena, NodeOpcode opcode, u32 width);

  NodeOpcode getNodeOpcode() const { return static_cast<NodeOpcode>(subOpcode()); }

  // CompareCondition::NONE keeps the condition, which starts as NOT_EQUAL.
  void setCondition(CompareCondition condition) {
    if (condition != CompareCondition::NONE) condition_ = condition;
  }
  // For chips that take two equal infinities for different. The sources are then read without swizzle or modifier.
  void setInfinitySafe(bool on) { infinitySafe_ = on; }

 private:
  void appendKeyFields(ExpressionKey& key) const override;
  Status emit(KernelCodeEmitter& emitter) const override;

  CompareCondition condition_ = CompareCondition::NOT_EQUAL;
  bool infinitySafe_ = false;
};

}  // namespace norl3d
