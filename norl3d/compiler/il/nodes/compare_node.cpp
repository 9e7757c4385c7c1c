/*
 * Emits one vector compare whose result is a flag. formOf() maps the opcode to the operand type,
 * the native instruction and whether the second operand is an immediate; the constructor shapes
 * the operands by it and emit() looks it up again. emit() first brings the old flag into the
 * destination flag and then overwrites the compared channels, through one of three paths:
 * immediate, infinity-safe or plain.
 */
#include "norl3d/compiler/il/nodes/compare_node.h"

#include <optional>

#include "norl3d/compiler/il/expression_key.h"
#include "norl3d/compiler/il/kinds/kind_emitter.h"
#include "norl3d/compiler/il/nodes/vector_emitter.h"

namespace norl3d {
namespace {

using namespace isa;

struct CompareForm {
  NativeDataType type;
  bool withImmediate = false;
  NativeOpcode instruction = NativeOpcode::CMP;
};

std::optional<CompareForm> formOf(NodeOpcode opcode) {
  switch (opcode) {
    case NodeOpcode::FCMP_I: return {{NativeDataType::F, true}};
    case NodeOpcode::ICMP_I: return {{NativeDataType::D, true}};
    case NodeOpcode::UCMP_I: return {{NativeDataType::UD, true}};
    case NodeOpcode::FCMP: return {{NativeDataType::F}};
    case NodeOpcode::FCMPN: return {{NativeDataType::F, false, NativeOpcode::CMPN}};
    case NodeOpcode::ICMP: return {{NativeDataType::D}};
    case NodeOpcode::UCMP: return {{NativeDataType::UD}};
    default: return std::nullopt;
  }
}

// The channels that the compare doesn't write keep the bits of the flag that it takes over from. The copy takes the
// bits of every channel; where channels wait, the allocator has put the old value into the destination already.
void copyOldFlag(const IlInstruction& node, KernelCodeEmitter& emitter) {
  if (node.trailingFlagSourceCount() == 0) return;
  const u32 trailing = node.getTrailingFlagSourceIndex(0);
  // Nothing needs copying without an old flag, or when it already is the destination flag.
  if (node.isEmptyTrailingFlagSource(trailing) || node.getSourceFlag(trailing) == node.getDestFlag(0)) return;
  Assembler(emitter, {.size = 1}).mov(f0(node.getDestFlag(0)), f0(node.getSourceFlag(trailing))).noMask();
}

}  // namespace

CompareNode::CompareNode(IlArena& arena, NodeOpcode opcode, u32 width)
    : IlInstruction(IlKind::COMPARE_NODE, opcode, width, il_trait::CHANNEL_NARROWING) {
  const std::optional<CompareForm> form = formOf(opcode);
  // An opcode outside formOf() leaves the node without operands; emit() doesn't test for that
  // again.
  if (!form) return;
  setupOperands(
      arena,
      OperandShape().sources(form->withImmediate ? 1 : 2, 1).immediates(form->withImmediate).flagDestinations(1));
}

// Both fields change the result, so compares of the same operands that differ in one of them must
// get different keys.
void CompareNode::appendKeyFields(ExpressionKey& key) const { key.append(condition_, infinitySafe_); }

Status CompareNode::emit(KernelCodeEmitter& emitter) const {
  if (condition_ > CompareCondition::LESS_EQUAL) return STATUS_INVALID;
  const CompareForm form = *formOf(getNodeOpcode());
  const ConditionModifier condition = conditionModifierOf(condition_);
  const VectorEmitter vectors(*this, emitter);
  const Assembler a = vectors.assembler();
  // The values go nowhere; the mask on null limits which channels of the flag are written.
  const NativeOperand null = nullReg().as(form.type).mask(flagDestination(0).effectiveMask());

  // Must come before the compare, whose new bits it would otherwise overwrite.
  copyOldFlag(*this, emitter);
  // The immediate form is tested first, so infinitySafe_ has no effect on it.
  if (form.withImmediate) {
    a.cmp(condition, null, vectors.source(0, form.type), imm(getImmediate(0), form.type))
        .flag(getDestFlag(0))
        .compression(CompressionControl::NONE);
  } else if (infinitySafe_) {
    emitInfinitySafeCompare(vectors.assembler(), form.instruction, condition, null, vectors.rawSource(0, form.type),
                            vectors.rawSource(1, form.type), getDestFlag(0));
  } else {
    a.emit(form.instruction, null, vectors.source(0, form.type), vectors.source(1, form.type))
        .cond(condition, getDestFlag(0));
  }
  return a.status();
}

}  // namespace norl3d
