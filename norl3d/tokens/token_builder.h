#pragma once

#include <bit>
#include <cassert>

#include "norl3d/tokens/token_instruction.h"

namespace norl3d {

class TokenProgram;
class TokenStream;

// The vocabulary in which token programs are written:
//
//   b.emit(MUL_ADD, temp(0).masked(MASK_XY).saturated(), input(1).swizzled("yxzw"), -constant(2), imm(0.5f));
//   b.emit(IF_COMPARE_F, CompareCondition::LESS, temp(0).x(), imm(0.0f));
//   b.emit(MOVE, output(0), constantBuffer(0, 4).indexedBy(temp(1).x()), when(-predicate().x()));
//   b.emit(CALL, Label{3});
namespace tok {

constexpr TokenOperand reg(TokenRegisterFile file, u32 index = 0) {
  TokenOperand operand;
  operand.file = file;
  operand.index = index;
  return operand;
}
constexpr TokenOperand temp(u32 index) { return reg(FILE_TEMP, index); }
constexpr TokenOperand tempArray(u32 array, u32 element = 0) { return temp(array).at(element); }
constexpr TokenOperand input(u32 index) { return reg(FILE_INPUT, index); }
constexpr TokenOperand output(u32 index) { return reg(FILE_OUTPUT, index); }
constexpr TokenOperand sampler(u32 index) { return reg(FILE_SAMPLER, index); }
constexpr TokenOperand resource(u32 index) { return reg(FILE_RESOURCE, index); }
constexpr TokenOperand constant(u32 index) { return reg(FILE_CONSTANT, index); }
constexpr TokenOperand constantBuffer(u32 buffer, u32 element) { return reg(FILE_CONSTANT_BUFFER, buffer).at(element); }
constexpr TokenOperand predicate() { return reg(FILE_PREDICATE); }

// An immediate of one value or four, each a float, an i32 or a u32.
template <typename... Values>
requires(sizeof...(Values) == 1 || sizeof...(Values) == CHANNEL_COUNT) constexpr TokenOperand imm(Values... values) {
  TokenOperand operand = reg(FILE_IMMEDIATE, sizeof...(Values));
  operand.immediates = {std::bit_cast<u32>(values)...};
  return operand;
}

struct Label {
  u32 value;
};

struct Predication {
  TokenRegister predicate;
};
constexpr Predication when(const TokenRegister& holds) { return {holds}; }

struct PartialPrecision {};

// Puts each argument of make() where its type says it belongs.
class InstructionFiller {
 public:
  explicit InstructionFiller(TokenInstruction& instruction) : instruction_(instruction) {}

  void add(const TokenOperand& operand) {
    const u32 destinationCount = instruction_.getDestinationCount();
    assert(operandCount_ < destinationCount + instruction_.getSourceCount());
    if (operandCount_ < destinationCount) {
      instruction_.destinations[operandCount_] = operand;
    } else {
      instruction_.sources[operandCount_ - destinationCount] = operand;
    }
    ++operandCount_;
  }
  void add(std::span<const TokenOperand> operands) {
    for (const TokenOperand& operand : operands) add(operand);
  }
  void add(CompareCondition condition) { instruction_.condition = condition; }
  void add(TestMode mode) { instruction_.mode = mode; }
  void add(Label label) { instruction_.label = label.value; }
  void add(const Predication& predication) { instruction_.predicate = predication.predicate; }
  void add(const TexelOffsets& offsets) { instruction_.texelOffsets = offsets; }
  void add(PartialPrecision) { instruction_.partialPrecision = true; }

 private:
  TokenInstruction& instruction_;
  u32 operandCount_ = 0;
};

// The operands, singly or as spans, come in order: destinations, then sources. A CompareCondition, a TestMode,
// a Label, when(...), TexelOffsets and PartialPrecision may stand anywhere among them.
template <typename... Arguments>
TokenInstruction make(TokenOpcode opcode, const Arguments&... arguments) {
  TokenInstruction instruction;
  instruction.opcode = opcode;
  [[maybe_unused]] InstructionFiller filler(instruction);
  (filler.add(arguments), ...);
  return instruction;
}

}  // namespace tok

// Appends instructions to a program or a stream. The first failure sticks, and nothing is appended after it.
class TokenBuilder {
 public:
  explicit TokenBuilder(TokenProgram& program);
  explicit TokenBuilder(TokenStream& stream) : stream_(stream) {}

  template <typename... Arguments>
  void emit(TokenOpcode opcode, const Arguments&... arguments) {
    emit(tok::make(opcode, arguments...));
  }
  void emit(const TokenInstruction& instruction);

  Status status() const { return status_; }

  // Appends the END that closes every program.
  Status end();

 private:
  TokenStream& stream_;
  Status status_ = STATUS_OK;
};

}  // namespace norl3d
