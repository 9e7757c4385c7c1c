#pragma once

#include <optional>
#include <span>

#include "norl3d/compiler/native/instruction.h"

// From platform 6 on, an instruction whose less varied fields all stand in the chip's tables has an 8-byte form.
// That form occupies the first two words of a NativeInstruction.
namespace norl3d {

constexpr bool hasCompaction(PlatformId platform) { return platform >= PlatformId::P6 && platform <= PlatformId::P8; }

// Replaces the instruction by its compact form, or returns false and leaves it alone.
bool compactInstruction(PlatformId platform, NativeInstruction& instruction);

// The full form of a compact instruction; all zeros for any other.
NativeInstruction expandInstruction(PlatformId platform, const NativeInstruction& compact);

// Platform 8's compact form has room for a signed 13-bit immediate.
void setCompactImmediate(NativeInstruction& compact, i32 value);

struct FetchedInstruction {
  NativeInstruction instruction;  // in its full form
  u32 byteSize = 0;               // in the code
};

// The instruction at a byte offset of finished code, or nothing if it doesn't lie wholly inside.
std::optional<FetchedInstruction> fetchInstruction(PlatformId platform, std::span<const u8> code, u32 offset);

}  // namespace norl3d
