#pragma once

#include <span>
#include <string>

#include "norl3d/tokens/token_instruction.h"

namespace norl3d {

// How the test framework prints an instruction.
void PrintTo(const TokenInstruction& instruction, std::ostream* out);

}  // namespace norl3d

namespace testkit {

// One instruction a line, indented by its flow, for failure messages: listTokens(interpreter.instructions()).
std::string listTokens(std::span<const norl3d::TokenInstruction> code);

}  // namespace testkit
