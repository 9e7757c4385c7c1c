#pragma once

#include <vector>

#include "norl3d/tokens/stage_programs.h"
#include "norl3d/tokens/token_builder.h"
#include "testkit/tokens/token_interpreter.h"
#include "testkit/tokens/token_listing.h"

namespace testkit {

// A program of these instructions and END, with the temporaries that they write marked and nothing else declared.
template <typename Program = norl3d::FragmentTokenProgram>
norl3d::RefPtr<Program> writeProgram(const std::vector<norl3d::TokenInstruction>& code,
                                     norl3d::TokenProfile profile = norl3d::PROFILE_STANDARD) {
  norl3d::RefPtr<Program> program;
  if (norl3d::createObject<Program>(program, profile).failed()) throw std::bad_alloc();
  norl3d::TokenBuilder builder(*program);
  for (const norl3d::TokenInstruction& instruction : code) {
    builder.emit(instruction);
    for (const norl3d::TokenOperand& destination : instruction.usedDestinations()) {
      if (destination.isPlainTemp()) program->markTempUsed(destination.index);
    }
  }
  if (builder.end().failed()) throw TokenFault("an invalid instruction in\n" + listTokens(code));
  return program;
}

}  // namespace testkit
