#pragma once

#include <span>
#include <string>
#include <vector>

#include "testkit/executor/decoding.h"

namespace testkit {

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
  u32 target(u32 index, native::Field field) const;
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
