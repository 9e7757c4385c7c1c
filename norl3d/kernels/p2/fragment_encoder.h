#pragma once

#include <vector>

#include "norl3d/core/device_limits.h"
#include "norl3d/kernels/p2/fragment_words.h"
#include "norl3d/tokens/stage_programs.h"

namespace norl3d {

// Turns the declarations of a token program, and those instructions that the chip has an operation for, into groups.
// Whatever the format cannot say makes the status STATUS_INVALID for good.
class FragmentEncoder {
 public:
  FragmentEncoder(const FragmentTokenProgram& program, const DeviceLimits::P2& limits)
      : program_(program), limits_(limits) {}

  void writeDeclarations();
  void encodeInstruction(const TokenInstruction& instruction);
  // One move for each register that an ASSEMBLE reads. False, with nothing written, when one of the moves would
  // overwrite what a later one reads.
  [[nodiscard]] bool encodeAssemble(const TokenInstruction& instruction);

  void refuse() { status_ = STATUS_INVALID; }
  Status status() const { return status_; }
  const std::vector<fragment::Group>& groups() const { return groups_; }

 private:
  void encodeArithmetic(fragment::Operation operation, const TokenInstruction& instruction);
  void encodeCompareSelect(const TokenInstruction& instruction);

  u32 inputNumber(const Declaration& input);
  fragment::Register registerOf(const TokenOperand& operand);
  fragment::Destination destination(const TokenOperand& operand);
  fragment::Source source(const TokenOperand& operand);
  fragment::Select constantSelect(u32 bits);

  const FragmentTokenProgram& program_;
  const DeviceLimits::P2& limits_;
  std::vector<fragment::Group> groups_;
  Status status_;
};

}  // namespace norl3d
