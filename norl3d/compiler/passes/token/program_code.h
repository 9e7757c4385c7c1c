#pragma once

#include <algorithm>
#include <vector>

#include "norl3d/tokens/token_builder.h"
#include "norl3d/tokens/token_program.h"

namespace norl3d {

using TokenCode = std::vector<TokenInstruction>;

// A program's instructions while the passes work on them: decoded once, and encoded once at the end.
class ProgramCode {
 public:
  explicit ProgramCode(TokenProgram& program) : program_(program) {}

  // Decodes the stream of an analysed program as one body, which splitFunctions() then cuts up.
  Status load();
  // Gives each of the program's functions its body as a stream.
  Status store() const;

  TokenProgram& program() const { return program_; }

  // By function index.
  std::vector<TokenCode>& bodies() { return bodies_; }
  TokenCode& bodyOf(const ProgramFunction& function) { return bodies_[function.getIndex()]; }

  // Calls `pass(body)` from the last function to the first, up to the first failure.
  template <typename Pass>
  Status forEachBody(Pass&& pass) {
    for (auto body = bodies_.rbegin(); body != bodies_.rend(); ++body) RETURN_IF_FAILED(pass(*body));
    return STATUS_OK;
  }

  // Takes the lowest temporary that the program does not use; STATUS_INVALID when it uses them all.
  Status reserveTemp(TokenOperand& temporary);

 private:
  TokenProgram& program_;
  std::vector<TokenCode> bodies_;
  u32 firstFreeTemp_ = 0;
};

Status decodeStream(const TokenStream& stream, TokenCode& code);
// The stream comes indexed, also when `code` is empty.
Status encodeStream(const TokenCode& code, RefPtr<TokenStream>& stream);

inline bool contains(const TokenCode& code, TokenOpcode opcode) {
  return std::any_of(code.begin(), code.end(), [&](const TokenInstruction& each) { return each.opcode == opcode; });
}

}  // namespace norl3d
