#pragma once

#include <optional>
#include <vector>

#include "norl3d/kernels/vertex/operand_builder.h"

namespace norl3d {

// How a platform closes its loops.
enum class LoopStyle : u8 {
  // Code cannot run for the vertices that have continued before the while takes them back in. So a counted loop counts
  // at its head, and a cont jumps to an unmasked test in front of the while.
  COUNT_AT_HEAD,
  // Instructions that ignore the continue mask step and test at the loop's end; the first of them is the cont's target.
  COUNT_AT_END,
};

// Turns conditionals and loops into the chip's structured flow, whose jumps the code builder fills in. A vertex must
// take a branch with all four of its channels, so every decision is made on channel x.
class FlowTranslator {
 public:
  FlowTranslator(VsNativeWriter& code, const ProgramAnalysis& analysis, OperandBuilder& operands, LoopStyle style)
      : code_(code), a_(code.vectors()), analysis_(analysis), operands_(operands), style_(style) {}

  // False for an opcode that these kernels cannot run.
  bool translate(u32 at);

 private:
  // Of a value against zero, or of the token predicate.
  struct Test {
    std::optional<NativeOperand> value;
    ConditionModifier condition = ConditionModifier::NONE;
    NativePredicate holds = isa::onFlag();
  };

  struct Counter {
    NativeOperand destination;
    NativeOperand limit;
    NativeOperand step;

    NativeOperand value() const;
  };

  // What the end of an open loop needs from its start.
  struct Loop {
    std::optional<Test> test;
    std::optional<Counter> counter;
  };

  NativeOperand decidingSource(u32 at, u32 slot);
  void requireSteadySource(u32 loop, const TokenOperand& source);
  Test prepareTest(u32 at);
  Test prepareRepeatedTest(u32 loop, u32 at);
  NativePredicate emitZeroTest(const Test& test, MaskControl mask = MaskControl::NORMAL);
  NativePredicate emitClosingTest(const Test& test);
  NativePredicate emitComparison(u32 at);

  void beginLoop(u32 at);
  void beginWhile(u32 at);
  void beginCountedLoop(u32 at);
  void endCountedLoop(const Counter& counter);
  void endLoop(u32 at);
  void emitContinue(u32 at);

  VsNativeWriter& code_;
  const Assembler a_;
  const ProgramAnalysis& analysis_;
  OperandBuilder& operands_;
  const LoopStyle style_;
  std::vector<Loop> loops_;
};

}  // namespace norl3d
