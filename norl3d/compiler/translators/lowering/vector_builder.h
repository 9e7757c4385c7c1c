#pragma once

#include <optional>

#include "norl3d/compiler/il/il_instruction_list.h"
#include "norl3d/compiler/il/kinds/flow_instruction.h"
#include "norl3d/compiler/il/kinds/move_instruction.h"
#include "norl3d/compiler/il/nodes/node_opcode.h"
#include "norl3d/compiler/il/vertex_layout.h"
#include "norl3d/core/shader_enums.h"

namespace norl3d {

// A register of four components, and how it is read or written. An operand of several registers starts with it.
struct VectorValue {
  u32 reg = 0;

  // As a source.
  Swizzle swizzle;
  bool negate = false;
  bool absolute = false;  // applied before `negate`

  // As a destination.
  ChannelMask mask = MASK_XYZW;
  bool saturate = false;

  bool hasModifier() const { return negate || absolute; }
  bool isPlainSource() const { return !hasModifier() && swizzle.isIdentity(); }
  bool isPlainDestination() const { return mask == MASK_XYZW && !saturate; }

  VectorValue swizzled(Swizzle outer) const { return {reg, swizzle.then(outer), negate, absolute}; }
  VectorValue channel(u32 which) const { return swizzled(Swizzle::replicate(which)); }
  VectorValue x() const { return channel(CHANNEL_X); }
  VectorValue y() const { return channel(CHANNEL_Y); }
  VectorValue z() const { return channel(CHANNEL_Z); }
  VectorValue w() const { return channel(CHANNEL_W); }
  VectorValue negatedIf(bool condition) const { return {reg, swizzle, negate != condition, absolute}; }
  VectorValue operator-() const { return negatedIf(true); }
  VectorValue abs() const { return {reg, swizzle, false, true}; }
  VectorValue unmodified() const { return {reg, swizzle}; }
  VectorValue unswizzled() const { return {reg, {}, negate, absolute}; }
  VectorValue readLike(const VectorValue& other) const { return {reg, other.swizzle, other.negate, other.absolute}; }

  // Narrows the mask.
  VectorValue only(ChannelMask channels) const {
    return {.reg = reg, .mask = static_cast<ChannelMask>(mask & channels), .saturate = saturate};
  }
  VectorValue saturated(bool on = true) const { return {.reg = reg, .mask = mask, .saturate = on}; }

  // The k-th register from this one on, as it stands.
  VectorValue part(u32 k) const { return {reg + k}; }
};

// One bit for each component.
struct VectorFlag {
  u32 number = 0;
  Swizzle swizzle;  // the identity, or one component that decides for all
  bool inverted = false;
  ChannelMask mask = MASK_XYZW;  // as a destination

  VectorFlag channel(u32 which) const { return {number, Swizzle::replicate(which), inverted}; }
  VectorFlag invertedIf(bool condition) const { return {number, swizzle, inverted != condition}; }
  VectorFlag operator!() const { return invertedIf(true); }
  VectorFlag only(ChannelMask channels) const { return {.number = number, .mask = channels}; }
};

// The instruction that a VectorBuilder has just added. Its operands are filled in order, each sort by itself.
class VectorInstruction {
 public:
  explicit VectorInstruction(IlInstruction& il) : il_(il.isWellFormed() ? &il : nullptr) {}

  VectorInstruction& to(const VectorValue& destination);
  VectorInstruction& to(const VectorFlag& destination);
  VectorInstruction& from(const VectorValue& source);
  VectorInstruction& from(const VectorFlag& source);
  VectorInstruction& from(u32 immediate);
  VectorInstruction& from(float immediate) { return from(std::bit_cast<u32>(immediate)); }
  template <class... Sources>
  VectorInstruction& fromAll(const Sources&... sources) {
    (from(sources), ...);
    return *this;
  }

  // Calls `adjust(instruction)` for what only its kind has.
  template <class Kind = IlInstruction, class Adjust>
  VectorInstruction& with(Adjust adjust) {
    if (il_) adjust(static_cast<Kind&>(*il_));
    return *this;
  }

 private:
  IlInstruction* il_;  // null when the kind has refused the operation
  u32 sources_ = 0;
  u32 flagSources_ = 0;
  u32 immediates_ = 0;
  u32 destinations_ = 0;
};

// Writes the IL of a vertex or geometry kernel:
//
//   b.compare(NodeOpcode::FCMP, CompareCondition::LESS, b.flag(), u.abs(), v.x());
//   b.when(!b.flag()).alu(NodeOpcode::FMUL, b.result(0).only(MASK_XY).saturated(), u, -v);
//
// A builder is a small view of a list with options; make as many as is convenient. They share the list's sticky status.
class VectorBuilder {
 public:
  VectorBuilder(IlInstructionList& list, const VertexPayloadLayout& layout, u32 executionWidth)
      : list_(&list), layout_(&layout), width_(executionWidth) {}

  IlInstructionList& list() const { return *list_; }
  const VertexPayloadLayout& layout() const { return *layout_; }
  u32 width() const { return width_; }
  // The IL registers in one register of the chip, which is what a message takes and returns.
  u32 span() const { return layout_->span; }

  Status status() const { return list_->status(); }
  void note(Status status) const { list_->noteStatus(status); }
  void fail() const { note(STATUS_INVALID); }

  // The same builder with other options. Only ALU nodes take the predicate.
  VectorBuilder when(const VectorFlag& predicate) const;
  VectorBuilder withFlags(IlFlags flags) const;
  bool isPredicated() const { return predicate_.has_value(); }

  // The staging registers, in which the nodes of one token instruction hand values to each other. Each row has room for
  // what a message returns.
  VectorValue row(u32 row) const { return {layout_->attributeRegisters(row, 0)}; }
  VectorValue result(u32 row) const { return {layout_->resultRegisters(row, 0)}; }
  VectorValue address() const { return {layout_->addressRegisters(0)}; }
  VectorFlag flag(u32 slot = 0) const { return {layout_->flagRegisters(slot)}; }
  VectorValue header() const { return {layout_->headerRegister}; }

  // Any kind; the arguments are those of its constructor.
  template <class Kind, class... Arguments>
  VectorInstruction add(const Arguments&... arguments) const {
    Kind& instruction = list_->add<Kind>(arguments...);
    instruction.setFlags(flags_);
    return VectorInstruction(instruction);
  }

  // A flow instruction of platform 8.
  VectorInstruction branch(CompareFlowOpcode opcode, CompareCondition condition = CompareCondition::NONE) const {
    return add<IlCompareFlowInstruction>(opcode, width_, 1u, true)
        .with<IlCompareFlowInstruction>([&](IlCompareFlowInstruction& flow) { flow.setCondition(condition); });
  }

  // An ALU node of class `Node` that writes `count` registers.
  template <class Node>
  VectorInstruction node(NodeOpcode opcode, u32 count = 1) const {
    VectorInstruction added = add<Node>(opcode, width_, count, isPredicated());
    return predicate_ ? added.from(*predicate_) : added;
  }

  // The sources are values, flags and immediates.
  VectorInstruction alu(NodeOpcode opcode) const;
  template <class... Sources>
  VectorInstruction alu(NodeOpcode opcode, const VectorValue& destination, const Sources&... sources) const {
    return alu(opcode).to(destination).fromAll(sources...);
  }
  VectorInstruction compare(NodeOpcode opcode, CompareCondition condition) const;
  template <class Second>
  VectorInstruction compare(NodeOpcode opcode, CompareCondition condition, const VectorFlag& destination,
                            const VectorValue& first, const Second& second) const {
    return compare(opcode, condition).to(destination).fromAll(first, second);
  }
  VectorInstruction transfer(MoveOpcode opcode, u32 count = 1) const {
    return add<IlMoveInstruction>(opcode, width_, count);
  }

  // A copy, which the middle end removes, unless something calls for the ALU's `opcode`. Returns what was written.
  VectorValue move(const VectorValue& destination, const VectorValue& source,
                   NodeOpcode opcode = NodeOpcode::FMOV) const;
  void copy(const VectorFlag& destination, const VectorFlag& source) const;
  // All ones where the flag holds, else zero.
  void expandFlag(const VectorValue& destination, const VectorFlag& flag) const;
  // Gives both vertices of a thread the vector that starts at dword `element` of a register.
  VectorValue replicate(const VectorValue& destination, u32 reg, u32 element = 0) const;

  // Makes a register count as written, with whatever it holds.
  void define(const VectorValue& value) const;
  // Between `count` single registers and one value that consists of them, in place.
  void join(const VectorValue& first, u32 count) const;
  void split(const VectorValue& first, u32 count) const;
  // Around a `write` that fills `count` registers as one value, of which `destination` is the first.
  template <class Write>
  void writeBlock(const VectorValue& destination, u32 count, Write write) const {
    if (isPredicated() || destination.mask != MASK_XYZW) widen(destination, count);
    write();
    split(destination, count);
  }
  // Makes a register the first of a value of `count`, whose others hold nothing.
  void widen(const VectorValue& first, u32 count) const;

  void label(u32 label) const;

 private:
  IlInstructionList* list_;
  const VertexPayloadLayout* layout_;
  u32 width_;
  IlFlags flags_ = 0;
  std::optional<VectorFlag> predicate_;
};

}  // namespace norl3d
