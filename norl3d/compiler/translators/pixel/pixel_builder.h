#pragma once

#include <optional>

#include "norl3d/compiler/il/il_instruction_list.h"
#include "norl3d/compiler/il/kinds/alu_instruction.h"
#include "norl3d/compiler/il/kinds/compare_instruction.h"
#include "norl3d/compiler/il/kinds/flow_instruction.h"
#include "norl3d/compiler/il/kinds/join_split_instruction.h"
#include "norl3d/compiler/il/kinds/move_instruction.h"
#include "norl3d/compiler/il/kinds/pixel_setup_instruction.h"
#include "norl3d/compiler/il/pixel_layout.h"
#include "norl3d/core/platform_desc.h"

namespace norl3d {

template <class T>
using PerHalf = std::array<T, PixelCompileLayout::MAX_HALVES>;

// One number for every pixel, and how it is read. In each half it is a run of registers, one per group of eight pixels.
struct PixelValue {
  PerHalf<u32> first{};
  bool negate = false;
  bool absolute = false;  // applied before `negate`
  u8 element = 0;         // for an instruction that reads one dword of the register
  bool perGroup = true;   // else one register serves all the groups of a half

  bool hasModifier() const { return negate || absolute; }
  PixelValue modified(bool newNegate, bool newAbsolute) const {
    return {first, newNegate, newAbsolute, element, perGroup};
  }
  PixelValue modifiedLike(const PixelValue& other) const { return modified(other.negate, other.absolute); }
  PixelValue negatedIf(bool condition) const { return modified(negate != condition, absolute); }
  PixelValue operator-() const { return negatedIf(true); }
  PixelValue abs() const { return modified(false, true); }
  PixelValue raw() const { return modified(false, false); }
  PixelValue at(u32 dword) const { return {first, negate, absolute, static_cast<u8>(dword), perGroup}; }
  // Both halves read the first one's register.
  PixelValue ofFirstHalf() const { return {{first[0], first[0]}, negate, absolute, element, perGroup}; }

  // A register of each half, or of the whole thread, that does not hold a number for each pixel.
  static PixelValue ofHalves(u32 firstHalf, u32 secondHalf) {
    return {{firstHalf, secondHalf}, false, false, 0, false};
  }
  static PixelValue uniform(u32 reg) { return ofHalves(reg, reg); }
};

// One bit for every pixel.
struct PixelFlag {
  PerHalf<u32> number{};
  bool inverted = false;  // counts where the flag is a predicate or decides a branch

  PixelFlag invertedIf(bool condition) const { return {number, inverted != condition}; }
  PixelFlag operator!() const { return invertedIf(true); }
};

// The instructions, one for each half, that one call of a PixelBuilder has added. Their operands are filled in order.
class PixelInstructions {
 public:
  PixelInstructions& to(const PixelValue& destination);
  PixelInstructions& to(const PixelFlag& destination);
  PixelInstructions& from(const PixelValue& source);
  PixelInstructions& from(const PixelFlag& source);
  PixelInstructions& from(u32 immediate);
  PixelInstructions& from(float immediate) { return from(std::bit_cast<u32>(immediate)); }
  template <class... Sources>
  PixelInstructions& fromAll(const Sources&... sources) {
    (from(sources), ...);
    return *this;
  }

  PixelInstructions& fromEach(std::span<const PixelValue> sources) {
    for (const PixelValue& source : sources) from(source);
    return *this;
  }

  // One operand made of `registersEach` registers of one value after the other.
  PixelInstructions& toBlock(std::span<const PixelValue> parts, u32 registersEach);
  PixelInstructions& fromBlock(std::span<const PixelValue> parts, u32 registersEach);

  PixelInstructions& saturate(bool on = true, u32 destination = 0);

  // Calls `visit(instruction, half)`.
  template <class Kind = IlInstruction, class Visit>
  PixelInstructions& each(Visit visit) {
    for (u32 half = 0; half < instructions_.size(); ++half) {
      if (instructions_[half]) visit(static_cast<Kind&>(*instructions_[half]), half);
    }
    return *this;
  }

 private:
  friend class PixelBuilder;

  explicit PixelInstructions(u32 group) : group_(group) {}
  u32 firstRegister(const PixelValue& value, u32 half) const {
    return value.first[half] + (value.perGroup ? group_ : 0);
  }
  void fillBlock(std::span<u32> block, std::span<const PixelValue> parts, u32 registersEach, u32 half) const;

  PerHalf<IlInstruction*> instructions_{};  // null for a half that is left out, and for a refused operation
  u32 group_;
  u32 sources_ = 0;
  u32 flagSources_ = 0;
  u32 immediates_ = 0;
  u32 destinations_ = 0;
};

// Writes the IL of a pixel kernel, each operation once for every half of the dispatch:
//
//   b.compare(CompareOpcode::FCMP, CompareCondition::LESS, b.flag(), x.abs(), y);
//   b.when(!b.flag()).alu(AluOpcode::FMAD, b.result(0, CHANNEL_X), x, -y, z).saturate();
//
// A builder is a small view of a list with options; make as many as is convenient. They share the list's sticky status.
class PixelBuilder {
 public:
  static constexpr u32 GROUP_WIDTH = 8;

  PixelBuilder(IlInstructionList& list, const PixelCompileLayout& layout, PlatformId platform, u32 executionWidth);

  IlInstructionList& list() const { return *list_; }
  const PixelCompileLayout& layout() const { return *layout_; }
  u32 width() const { return width_; }
  u32 span() const { return span_; }

  Status status() const { return list_->status(); }
  void note(Status status) const { list_->noteStatus(status); }
  void fail() const { note(STATUS_INVALID); }

  // The same builder with other options.
  PixelBuilder when(const PixelFlag& predicate) const { return with(&PixelBuilder::predicate_, predicate); }
  PixelBuilder withFlags(IlFlags flags) const {
    return with(&PixelBuilder::flags_, static_cast<IlFlags>(flags_ | flags));
  }
  PixelBuilder withWidth(u32 width) const { return with(&PixelBuilder::width_, width); }
  PixelBuilder withSpan(u32 span) const { return with(&PixelBuilder::span_, span); }
  PixelBuilder onHalf(u32 half) const { return with(&PixelBuilder::onlyHalf_, half); }
  // Works on one register of every value. A value of two must have been split.
  PixelBuilder onGroup(u32 group) const;

  // The staging registers, in which the operations of one token instruction hand values to each other.
  PixelValue staged(u32 slot, u32 channel) const { return ofStaging(layout_->sourceStaging, slot, channel); }
  PixelValue result(u32 slot, u32 channel) const { return ofStaging(layout_->destinationStaging, slot, channel); }
  PixelFlag flag(u32 slot = 0) const { return {{layout_->flagStaging(slot, 0), layout_->flagStaging(slot, 1)}}; }
  PixelValue address() const { return {{layout_->addressStaging(0, 0), layout_->addressStaging(1, 0)}}; }

  // A channel of a temporary, an input or an output.
  static PixelValue channelOf(const PixelCompileLayout::ValueBlock& value, u32 channel) {
    return {{value(channel, 0, 0), value(channel, 1, 0)}};
  }

  // What the payload brings for each half, and what the prologue computes from it.
  PixelValue header() const;
  PixelValue ofPayload(const LayoutTable<>& registers) const;
  PixelValue ofPayload(const LayoutTable<RegisterBlock<1>>& values) const;
  PixelValue ofFrame(const RegisterBlock<2>& value) const;

  // Any kind; the arguments are those of its constructor.
  template <class Kind, class... Arguments>
  PixelInstructions add(const Arguments&... arguments) const {
    PixelInstructions added(group_);
    for (u32 half = 0; half < layout_->halfCount; ++half) {
      if (onlyHalf_ && half != *onlyHalf_) continue;
      Kind& instruction = list_->add<Kind>(arguments...);
      instruction.setFlags(flags_);
      if (instruction.isWellFormed()) added.instructions_[half] = &instruction;
    }
    return added;
  }

  // The sources are values, flags and immediates. Only ALU operations take the builder's predicate, and on platform 8
  // those that it does in its own way get that form.
  PixelInstructions alu(AluOpcode opcode) const;
  template <class... Sources>
  PixelInstructions alu(AluOpcode opcode, const PixelValue& destination, const Sources&... sources) const {
    return alu(opcode).to(destination).fromAll(sources...);
  }
  PixelInstructions compare(CompareOpcode opcode, CompareCondition condition = CompareCondition::NONE) const;
  template <class... Sources>
  PixelInstructions compare(CompareOpcode opcode, CompareCondition condition, const PixelFlag& destination,
                            const Sources&... sources) const {
    return compare(opcode, condition).to(destination).fromAll(sources...);
  }
  // A flow instruction of platform 8.
  PixelInstructions branch(CompareFlowOpcode opcode, CompareCondition condition = CompareCondition::NONE) const;
  PixelInstructions move(MoveOpcode opcode) const { return add<IlMoveInstruction>(opcode, width_, span_); }
  template <class Destination, class... Sources>
  PixelInstructions setup(PixelSetupOpcode opcode, const Destination& destination, const Sources&... sources) const {
    return add<IlPixelSetupInstruction>(opcode, width_, span_).to(destination).fromAll(sources...);
  }

  // Platform 8's math instruction reads its operands as they are, so a value with a modifier is moved into `spare`
  // first, by `move` in the operand's type.
  PixelValue mathOperand(const PixelValue& value, const PixelValue& spare, AluOpcode move = AluOpcode::FMOV) const;

  // A copy takes the bits as they are, whatever modifiers the source has.
  void copy(const PixelValue& destination, const PixelValue& source) const;
  void copy(const PixelFlag& destination, const PixelFlag& source) const;
  void replicate(const PixelValue& destination, const PixelValue& element) const;
  // Makes a value count as written, with whatever it holds.
  void define(const PixelValue& value) const;

  // Between one value of two registers and two values of one. The split keeps the source's modifiers.
  PixelValue split(const PixelValue& destination, const PixelValue& source) const;
  void join(const PixelValue& value) const { join(value, value, PayloadLayout::MAX_SPAN); }
  // Makes one value of this many single registers, which follow each other from `source` on.
  void join(const PixelValue& destination, const PixelValue& source, u32 registers) const;
  // Cuts what one instruction has written with toBlock() into values of the builder's span, in place.
  void splitBlock(JoinSplitOpcode opcode, std::span<const PixelValue> parts, u32 registersEach) const;

 private:
  template <class Member, class T>
  PixelBuilder with(Member member, const T& value) const {
    PixelBuilder changed = *this;
    changed.*member = value;
    return changed;
  }
  static PixelValue ofStaging(const RegisterBlock<4>& staging, u32 slot, u32 channel) {
    return {{staging(slot, channel, 0, 0), staging(slot, channel, 1, 0)}};
  }

  IlInstructionList* list_;
  const PixelCompileLayout* layout_;
  bool isPlatform8_;
  IlFlags flags_ = 0;
  u32 width_;
  u32 span_;
  u32 group_ = 0;
  std::optional<u32> onlyHalf_;
  std::optional<PixelFlag> predicate_;
};

}  // namespace norl3d
