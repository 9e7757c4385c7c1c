#pragma once

#include <span>

#include "norl3d/compiler/native/instruction.h"

namespace norl3d {

// What an instruction is made of, which is also how it is printed.
enum class OpcodeFormat : u8 {
  ONE_SOURCE,
  TWO_SOURCES,
  SEND,
  BRANCH,  // the jump is source 1
  BARE,
  WAIT,
  STACK,
  FLOW_P8,
  BREAK_P8,
  CALL_P8,
  RETURN_P8,
  MATH_P8,
  THREE_SOURCES_P8,
};

struct OpcodeInfo {
  const char* name;
  NativeOpcode opcode;
  OpcodeFormat format;
  u8 sourceCount;  // whose file and type the chip reads
};

// Null for a number that is no opcode on the platform.
const OpcodeInfo* findOpcode(PlatformId platform, NativeOpcode opcode);

// The fields in which an opcode holds jumps: none, one or two.
std::span<const Field> jumpFields(PlatformId platform, NativeOpcode opcode);

}  // namespace norl3d
