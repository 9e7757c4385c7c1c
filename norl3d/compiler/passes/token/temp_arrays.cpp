/*
 * Replaces array elements with fixed offsets by plain temporaries, in one walk over the program
 * while it is still a single body. A map from array and offset to temporary makes later uses of an
 * element find the one its first write reserved. Once all operands are renamed, the program gets
 * the new stream and loses its array declarations.
 */
#include <unordered_map>

#include "norl3d/compiler/passes/token/token_passes.h"

namespace norl3d {
namespace {

// Gives each array element a temporary of its own when it is first written.
class ElementRenamer {
 public:
  explicit ElementRenamer(ProgramCode& code)
      : code_(code), highestArray_(code.program().getTempArraySet().getHighestIndex()) {}

  Status rewrite(TokenInstruction& instruction) {
    // Sources come first, so an instruction that reads an element cannot rely on its own write to
    // define it.
    for (TokenOperand& source : instruction.usedSources()) RETURN_IF_FAILED(rewrite(source, Access::READ));
    for (TokenOperand& destination : instruction.usedDestinations()) {
      RETURN_IF_FAILED(rewrite(destination, Access::WRITE));
    }
    return STATUS_OK;
  }

 private:
  enum class Access { READ, WRITE };
  static constexpr u32 MAX_ARRAY_LENGTH = 4096;

  Status rewrite(TokenOperand& operand, Access access) {
    RETURN_IF_FAILED(rename(operand, access));
    if (operand.address) RETURN_IF_FAILED(rename(*operand.address, access));
    if (operand.vertexAddress) RETURN_IF_FAILED(rename(*operand.vertexAddress, access));
    return STATUS_OK;
  }

  Status rename(TokenRegister& element, Access access) {
    if (!element.isArrayElement()) return STATUS_OK;
    if (element.index > highestArray_ || *element.offset >= MAX_ARRAY_LENGTH) return STATUS_INVALID;

    // Offsets stay below MAX_ARRAY_LENGTH, so keys do not collide: element 5 of array 2 has the
    // key 2 * 4096 + 5 = 8197.
    const auto [entry, isNew] = temporaries_.try_emplace(element.index * MAX_ARRAY_LENGTH + *element.offset);
    if (isNew) {
      // Stream order decides here, not the path taken: an earlier write inside a conditional is
      // enough.
      if (access == Access::READ) return STATUS_INVALID;
      TokenOperand temporary;
      RETURN_IF_FAILED(code_.reserveTemp(temporary));
      entry->second = temporary.index;
    }
    element.index = entry->second;
    element.offset.reset();
    return STATUS_OK;
  }

  ProgramCode& code_;
  const u32 highestArray_;
  std::unordered_map<u32, u32> temporaries_;
};

}  // namespace

Status flattenIndexedTemps(ProgramCode& code) {
  TokenProgram& program = code.program();
  // An index known only at run time could reach any element, so the arrays then stay as they are.
  if (!program.usesTempArrays() || program.usesDynamicTempIndex()) return STATUS_OK;

  TokenCode& whole = code.bodies().front();
  ElementRenamer renamer(code);
  for (TokenInstruction& instruction : whole) RETURN_IF_FAILED(renamer.rewrite(instruction));

  // The program's own stream must stay in step with its declarations.
  RefPtr<TokenStream> stream;
  // Encoding comes before any change to the stream or the declarations, so a failure leaves both
  // as they were.
  RETURN_IF_FAILED(encodeStream(whole, stream));
  program.setTokenStream(std::move(stream));
  const TempArrayUsageSet& arrays = program.getTempArraySet();
  while (arrays.getUsedCount() != 0) program.removeTempArray(arrays.getHighestIndex());
  return STATUS_OK;
}

}  // namespace norl3d
