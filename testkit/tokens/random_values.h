#pragma once

#include "norl3d/tokens/token_builder.h"
#include "testkit/support/seeds.h"
#include "testkit/tokens/random_program.h"

namespace testkit {

// Writes the straight-line part of a random program. Every temporary belongs to one class of values for good, and
// an instruction's sources are drawn from classes that keep its result within the class of its destination. That
// holds in any order and any number of times, so the flow around the instructions is free.
class RandomValueWriter {
 public:
  enum class Class {
    COARSE,   // multiples of 1/8 up to 2 in size, like the inputs
    FINE,     // sums and products of those: multiples of 1/64 up to 20, still exact
    INEXACT,  // up to about 16, with the errors of the math unit
    SMALL,    // integers from 0 to 3
    BITS,     // any integer
  };

  static constexpr u32 SMALL_LIMIT = 4;
  static constexpr u32 ARRAY_LENGTH = 2 * SMALL_LIMIT;  // of constant buffers too

  RandomValueWriter(Random& random, const RandomProgramOptions& options, norl3d::TokenProgram& program);

  static float coarseValue(Random& random);

  // Instructions collect here until they are taken.
  template <typename... Arguments>
  void emit(norl3d::TokenOpcode opcode, const Arguments&... arguments) {
    code_.push_back(norl3d::tok::make(opcode, arguments...));
  }
  void emit(const norl3d::TokenInstruction& instruction) { code_.push_back(instruction); }
  std::vector<norl3d::TokenInstruction> takeCode() { return std::exchange(code_, {}); }

  // Gives every temporary its first value.
  void writePrologue();
  void writeStatement();
  // A value into an element of a temporary array, if the program has them, or else any statement.
  void writeArrayElement();
  void writeOutputs();

  bool has(u32 features) const { return (options_.features & features) != 0; }
  // One of the opcodes that are not excluded, or NONE.
  norl3d::TokenOpcode pick(std::initializer_list<norl3d::TokenOpcode> opcodes);
  norl3d::CompareCondition condition();
  norl3d::TestMode mode() { return random_.pick({norl3d::TestMode::ZERO, norl3d::TestMode::NOT_ZERO}); }
  u32 channel() { return random_.below(norl3d::CHANNEL_COUNT); }

  norl3d::TokenOperand source(Class values);
  norl3d::TokenOperand temporary(Class values);
  norl3d::TokenOperand newTemporary();
  // The operand without its modifiers, if it is one channel of a SMALL temporary.
  std::optional<norl3d::TokenOperand> asSmallChannel(const norl3d::TokenOperand& operand) const;
  // Two values of the opcode's type that compare the same way everywhere.
  std::array<norl3d::TokenOperand, 2> comparands(norl3d::TokenOpcode opcode);

  // Changes an integer below `limit`, a power of two, into another such.
  void changeInteger(const norl3d::TokenOperand& destination, const norl3d::TokenOperand& value, u32 limit);

  // While a loop's counter is known to be SMALL, it serves as an index too.
  std::vector<norl3d::TokenOperand> counters;

 private:
  using Operand = norl3d::TokenOperand;
  static constexpr u32 CLASS_COUNT = 5;

  void declare();
  bool isFragment() const { return options_.stage == norl3d::ShaderStage::FRAGMENT; }
  bool usesIntegers() const;
  bool excludes(norl3d::TokenOpcode opcode) const;

  norl3d::Swizzle swizzle();
  Operand modified(const Operand& operand);
  Operand address();
  Operand addressBelow(u32 limit);
  Operand element(const Operand& array);
  Operand input();
  Operand coarse();
  Operand immediate(Class values);
  Operand awayFromZero(float least, float most, bool withSign = true);
  Operand destination(Class values);
  norl3d::TokenInstruction modulo(const Operand& destination, const Operand& value, u32 divisor);
  void write(norl3d::TokenInstruction instruction);
  template <typename... Arguments>
  void write(norl3d::TokenOpcode opcode, const Arguments&... arguments) {
    if (opcode != norl3d::TokenOpcode::NONE) write(norl3d::tok::make(opcode, arguments...));
  }
  // Operands are drawn in a braced list, because only there is their order of evaluation fixed.
  using Operands = std::vector<Operand>;

  void writeProduct();
  void writeChoice();
  void writeRounding();
  void writeMath();
  void writeInexact();
  void writeSmallInteger();
  void writeInteger();
  void writePredicate();
  void writeSample();
  void writeTexelLoad();
  void writeSum();
  void addBitsToSum(const Operand& sum, const Operand& bits);

  Random& random_;
  const RandomProgramOptions& options_;
  norl3d::TokenProgram& program_;
  std::vector<norl3d::TokenInstruction> code_;

  u32 temporaryCount_ = 0;
  std::array<std::vector<Operand>, CLASS_COUNT> temporaries_;
  Operand sum_;  // of exact values, so that every trip through a loop leaves a mark
  std::optional<Operand> unwantedQuotient_;
  std::vector<norl3d::ResourceDimension> dimensions_;
};

}  // namespace testkit
