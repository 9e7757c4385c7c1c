#pragma once

#include <span>

#include "norl3d/tokens/token_instruction.h"
#include "testkit/tokens/shader_value.h"

namespace testkit {

// What an instruction has for its first and its second destination.
using ShaderResults = std::array<ShaderValue, norl3d::TokenInstruction::MAX_DESTINATIONS>;

// The results of an instruction that depends on nothing but its sources, which come swizzled and with their
// modifiers applied. Throws TokenFault for any other instruction.
ShaderResults evaluateArithmetic(const norl3d::TokenInstruction& instruction, std::span<const ShaderValue> sources);

bool compareBits(norl3d::TokenDataType type, norl3d::CompareCondition condition, u32 a, u32 b);

// Whether saturation means anything for the opcode's results.
bool hasFloatResult(norl3d::TokenOpcode opcode);

}  // namespace testkit
