#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "norl3d/compiler/native/instruction.h"
#include "norl3d/core/status.h"

namespace norl3d {

// A kernel's code, in one piece. Until it is finished it is an array of full instructions; finishing packs them
// towards the front and leaves the size as it is.
class KernelBuffer {
 public:
  // On failure nothing is appended.
  Status append(const NativeInstruction& instruction) { return appendBytes(&instruction, sizeof instruction); }
  Status appendBytes(const void* source, u32 count);
  Status appendZeros(u32 count);

  void clear() {
    slots_.clear();
    byteSize_ = 0;
  }

  u32 byteSize() const { return byteSize_; }
  std::span<const u8> bytes() const { return {reinterpret_cast<const u8*>(slots_.data()), byteSize_}; }
  std::span<u8> bytes() { return {reinterpret_cast<u8*>(slots_.data()), byteSize_}; }

  u32 instructionCount() const { return byteSize_ / isa::INSTRUCTION_BYTES; }
  std::span<const NativeInstruction> instructions() const { return {slots_.data(), instructionCount()}; }
  std::span<NativeInstruction> instructions() { return {slots_.data(), instructionCount()}; }

 private:
  std::vector<NativeInstruction> slots_;  // zero beyond byteSize_
  u32 byteSize_ = 0;
};

}  // namespace norl3d
