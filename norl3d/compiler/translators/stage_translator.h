#pragma once

#include <unordered_map>
#include <vector>

#include "norl3d/compiler/il/translator.h"
#include "norl3d/core/token_opcode.h"

namespace norl3d {

class TokenProgram;

// What the translators of all stages share: the walk over a function's tokens, the labels, the nesting depths and the
// spill code. A stage adds the frame around the main function and the translation of one instruction.
class StageTranslator : public Translator {
 public:
  // `program`, which is null for a kernel without one, must outlive the translator.
  StageTranslator(const FeatureWords& features, PlatformId platform, u32 executionWidth, PayloadLayout& layout,
                  const TokenProgram* program)
      : Translator(features, platform, executionWidth, layout), program_(program) {}

  Status translateFunction(const ProgramFunction& function, IlInstructionList& list) override;
  bool usesLabelledFlow() const override { return platform() == PlatformId::P8; }
  Status buildSpill(IlInstructionList& list, IlFlags flags, u32 firstRegister, u32 count, u32 row,
                    IlInstruction*& spill) override;
  Status buildFill(IlInstructionList& list, IlFlags flags, u32 firstRegister, u32 count, u32 row,
                   IlInstruction*& fill) override;

  ResourceDimension getResourceDimension(u32 resource) const override;
  bool outputIsIndexed(u32 output) const override;
  bool inputIsIndexed(u32 input) const override;

  bool isMainFunction() const override;
  u32 currentFunctionNumber() const override;
  Status getFunctionLabel(u32 function, u32& label) override;
  // A label that no stack holds.
  Status takeLabel(u32& label);
  Status pushLoopLabels() override;
  Status popLoopLabels() override;
  Status pushFlowLabel() override { return pushLabel(flowLabels_); }
  Status popFlowLabel() override { return popLabel(flowLabels_); }
  Status pushLoopLabel() override { return pushLabel(exitLabels_); }
  Status popLoopLabel() override { return popLabel(exitLabels_); }
  u32 loopStartLabel() const override { return topOf(startLabels_); }
  u32 loopContinueLabel() const override { return topOf(continueLabels_); }
  u32 loopExitLabel() const override { return topOf(exitLabels_); }
  u32 currentFlowLabel() const override { return topOf(flowLabels_); }
  bool flowLabelsEmpty() const override { return flowLabels_.empty(); }

  // Platform 8 only; the innermost is the last.
  struct OpenSwitch {
    u32 selector;  // the register that holds it
    bool hasCase = false;
  };
  std::vector<OpenSwitch>& openSwitches() { return openSwitches_; }
  // Of the CASEs that follow the instruction being translated in its switch.
  std::vector<u32> laterCaseValues() const;

  u32 conditionalDepth() const { return conditionalDepth_; }
  u32 maxConditionalDepth() const override { return maxConditionalDepth_; }
  u32 maxLoopDepth() const override { return maxLoopDepth_; }
  void noteConditionalDepth(u32 depth) override;
  void noteLoopDepth(u32 depth) override;

 protected:
  virtual Status buildMainPrologue(IlInstructionList& list) = 0;
  virtual Status buildMainEpilogue(IlInstructionList& list) = 0;
  // END_WHILE and END_FOR, which have no operands of their own, come with the instruction that opened their loop. For
  // every other opcode `opener` is the token itself.
  virtual Status translateInstruction(const TokenInstruction& token, const TokenInstruction& opener,
                                      IlInstructionList& list) = 0;

  // The two steps of translateFunction, for a stage that arranges them in another way. The first translates the
  // function's instructions, those of the main function inside their frame; the second completes a list.
  Status translateFramed(const ProgramFunction& function, IlInstructionList& list);
  static Status finishList(IlInstructionList& list);

  // Gives the return stack its pointer, if the program calls anything.
  void initReturnStack(IlInstructionList& list) const;

  const TokenProgram* tokenProgram() const { return program_; }
  const ProgramFunction* currentFunction() const { return currentFunction_; }
  u32 currentInstructionIndex() const { return currentIndex_; }
  u32 loopDepth() const { return loopDepth_; }

 private:
  using Stack = std::vector<u32>;

  static u32 topOf(const Stack& stack) { return stack.empty() ? 0 : stack.back(); }
  static Status popLabel(Stack& stack);
  Status pushLabel(Stack& stack);

  void trackNesting(TokenOpcode opcode);
  Status translateToken(const TokenInstruction& token, IlInstructionList& list);

  const TokenProgram* program_;
  const ProgramFunction* currentFunction_ = nullptr;
  u32 currentIndex_ = 0;

  u32 nextLabel_ = 1;  // 0 answers a query about a construct that is not open
  Stack startLabels_;
  Stack continueLabels_;
  Stack exitLabels_;
  Stack flowLabels_;
  std::unordered_map<u32, u32> functionLabels_;

  // Where the open loops of these two kinds start in the current function.
  Stack countedLoopStack_;
  Stack testLoopStack_;
  std::vector<OpenSwitch> openSwitches_;

  u32 conditionalDepth_ = 0;
  u32 loopDepth_ = 0;
  u32 maxConditionalDepth_ = 0;
  u32 maxLoopDepth_ = 0;
};

}  // namespace norl3d
