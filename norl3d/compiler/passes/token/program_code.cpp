/*
 * Moves instructions between token streams and editable vectors, and hands out unused temporaries.
 * Loading yields a single body, while storing looks up a body by each function's index, so the
 * splitting has to come in between.
 */
#include "norl3d/compiler/passes/token/program_code.h"

namespace norl3d {

Status ProgramCode::load() {
  bodies_.clear();
  return decodeStream(program_.getTokenStream(), bodies_.emplace_back());
}

Status ProgramCode::store() const {
  for (const auto& function : program_.getFunctions()) {
    RefPtr<TokenStream> stream;
    RETURN_IF_FAILED(encodeStream(bodies_[function->getIndex()], stream));
    // Streams are handed over one by one, so a later failure leaves the earlier functions with
    // their new ones.
    function->setStream(std::move(stream));
  }
  return STATUS_OK;
}

Status ProgramCode::reserveTemp(TokenOperand& temporary) {
  // The search resumes at the last one taken, which is marked as used by now, so lower numbers are
  // not tried again.
  firstFreeTemp_ = program_.getTemporarySet().findFirstUnused(firstFreeTemp_);
  if (firstFreeTemp_ == TokenProgram::TEMP_CAPACITY) return STATUS_INVALID;
  program_.markTempUsed(firstFreeTemp_);
  temporary = tok::temp(firstFreeTemp_);
  return STATUS_OK;
}

Status decodeStream(const TokenStream& stream, TokenCode& code) {
  code.resize(stream.getInstructionCount());
  for (u32 index = 0; index < code.size(); ++index) RETURN_IF_FAILED(stream.decodeAt(index, code[index]));
  return STATUS_OK;
}

Status encodeStream(const TokenCode& code, RefPtr<TokenStream>& stream) {
  RETURN_IF_FAILED(createTokenStream(stream));
  for (const TokenInstruction& instruction : code) {
    // Every name was valid once, so an empty one is a copy that found no memory.
    if (instruction.name && instruction.name->isEmpty()) return STATUS_OUT_OF_MEMORY;
    RETURN_IF_FAILED(stream->appendInstruction(instruction));
  }
  return code.empty() ? STATUS_OK : stream->buildIndex();
}

}  // namespace norl3d
