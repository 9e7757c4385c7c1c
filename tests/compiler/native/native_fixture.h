/*
 * Lets a test write native code through an assembler and then inspect the buffer that it went
 * into. One object holds the whole chain, and its accessors index 16-byte slots, so they match
 * instructions only while nothing has been packed.
 */
#pragma once

#include <ostream>
#include <vector>

#include "norl3d/compiler/native/assembler.h"
#include "testkit/support/expect.h"

namespace norl3d {

// GoogleTest finds this through the namespace of NativeInstruction when a check fails.
inline void PrintTo(const NativeInstruction& instruction, std::ostream* out) {
  for (u32 word : instruction.words) *out << " 0x" << std::hex << word << std::dec;
}

inline constexpr PlatformId NATIVE_PLATFORMS[] = {PlatformId::P3, PlatformId::P4, PlatformId::P6, PlatformId::P7,
                                                  PlatformId::P8};

enum class JumpMode { IMMEDIATE, LABELS };

// An empty kernel with an assembler that writes into it.
struct TestKernel {
  explicit TestKernel(PlatformId platform, JumpMode mode = JumpMode::IMMEDIATE, FeatureWords features = {})
      : TestKernel(platform, mode, features, kernelLimitsFor(platform)) {}
  TestKernel(PlatformId platform, JumpMode mode, FeatureWords features, const KernelLimits& limits)
      : code(features, platform, mode == JumpMode::LABELS, &buffer, limits) {}

  const NativeInstruction& operator[](u32 index) const { return buffer.instructions()[index]; }
  u32 size() const { return buffer.instructionCount(); }
  u32 word3(u32 index) const { return (*this)[index].words[3]; }
  std::vector<NativeInstruction> copy() const { return {buffer.instructions().begin(), buffer.instructions().end()}; }

  // Gives up once the assembler has failed, since size() might then stop growing.
  void padTo(u32 index) const {
    while (size() < index && a.status().ok()) a.nop();
  }

  // The order counts: code is given the address of buffer, and a is made from code.
  KernelBuffer buffer;
  NativeCodeBuilder code;
  const Assembler a{code};
};

}  // namespace norl3d
