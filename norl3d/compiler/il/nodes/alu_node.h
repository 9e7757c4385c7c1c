#pragma once

#include "norl3d/compiler/il/il_instruction.h"
#include "norl3d/compiler/il/nodes/node_opcode.h"

namespace norl3d {

struct AluNodeForm;

// One vector operation. A predicated node, and every select, has its flag as flag source 0.
//
// Most nodes have one destination of one register. The exceptions: a math function writes `count` registers, of which
// FSINCOS fills the first half with the sine and the second with the cosine; a wide multiply has two destinations, the
// high and the low half; FACOS and FATAN need a flag and ten registers, the first of which is the result; and before
// platform 8 a rounding truncates and marks in a flag destination the channels that still need 1 added.
class AluNode : public IlInstruction {
 public:
  static constexpr u32 ARC_REGISTERS = 10;

  static bool isKind(IlKind kind) { return kind == IlKind::ALU_NODE; }

  AluNode(IlArena& arena, NodeOpcode opcode, u32 width, u32 count = 1, bool predicated = false);

  NodeOpcode getNodeOpcode() const { return static_cast<NodeOpcode>(subOpcode()); }

 protected:
  AluNode(IlArena& arena, const AluNodeForm* form, NodeOpcode opcode, u32 width, u32 count, bool predicated);

 private:
  Status emit(KernelCodeEmitter& emitter) const override;

  const AluNodeForm* form_;
};

// The operations for which platform 8 has instructions of its own: rounding, minimum and maximum, math, multiply-add.
class AluNodeP8 final : public AluNode {
 public:
  AluNodeP8(IlArena& arena, NodeOpcode opcode, u32 width, u32 count = 1, bool predicated = false);
};

}  // namespace norl3d
