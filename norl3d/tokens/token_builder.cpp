/*
 * Appends instructions to a token stream until one fails; end() adds END through the same check
 * and returns the first failure.
 */
#include "norl3d/tokens/token_builder.h"

#include "norl3d/tokens/token_program.h"

namespace norl3d {

TokenBuilder::TokenBuilder(TokenProgram& program) : stream_(program.getTokenStream()) {}

void TokenBuilder::emit(const TokenInstruction& instruction) {
  if (status_.ok()) status_ = stream_.appendInstruction(instruction);
}

Status TokenBuilder::end() {
  emit(TokenOpcode::END);
  return status_;
}

}  // namespace norl3d
