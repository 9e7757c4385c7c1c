#pragma once

#include <array>
#include <span>
#include <string>
#include <vector>

#include "norl3d/compiler/native/instruction.h"
#include "norl3d/compiler/native/operand.h"
#include "norl3d/core/platform_desc.h"

namespace testkit {

// One instruction, expanded and taken apart.
struct Step {
  norl3d::NativeInstruction instruction;
  u32 offset = 0;
  u32 endOffset = 0;

  norl3d::NativeOpcode opcode{};
  u32 size = 1;
  bool align16 = false;
  bool noMask = false;
  bool secondHalf = false;
  bool saturate = false;
  norl3d::NativePredicate predicate;
  norl3d::ConditionModifier condition{};
  norl3d::NativeOperand destination;
  std::array<norl3d::NativeOperand, 3> sources;
};

// A kernel's code, decoded once for any number of threads. It ends with the bytes, or at the first zeroed instruction.
// Before platform 8 the structured flow is checked here: every target, and the pop counts of break and cont.
class KernelCode {
 public:
  KernelCode(norl3d::PlatformId platform, std::span<const u8> bytes);

  norl3d::PlatformId platform() const { return platform_; }
  bool isP8() const { return platform_ == norl3d::PlatformId::P8; }
  const std::vector<Step>& steps() const { return steps_; }
  u32 end() const { return static_cast<u32>(steps_.size()); }

  // The step that starts at a byte offset, or `end()`; a fault anywhere else.
  u32 indexAt(i64 offset) const;
  // The bytes that one unit of a jump field stands for.
  i32 jumpUnit() const;
  // Where a structured instruction's jump field leads, through the relay of a long jump if there is one.
  u32 target(u32 index, norl3d::Field field) const;
  // The step that follows another, not counting the skip and the relay of a long jump.
  u32 indexBehind(u32 index) const;

  std::string describe(u32 index) const;

 private:
  bool isLongJump(u32 index) const;
  void checkStructure() const;

  norl3d::PlatformId platform_;
  std::vector<Step> steps_;
  std::vector<u32> pads_;  // the offsets of the instructions that only align the next one
  u32 byteSize_ = 0;
};

}  // namespace testkit
