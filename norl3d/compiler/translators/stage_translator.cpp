/*
 * Walks the tokens of a function and hands each to the stage's translateInstruction, keeping the
 * state that single instructions cannot know: the current function and index, the nesting depths,
 * the open loops and the labels. translateFunction sets the function, walks it inside the main
 * function's frame if it is the main one, and then completes the list. Loop openers are remembered
 * by index and decoded again at their closers. Label numbers and the maximum depths carry on from
 * one function to the next.
 */
#include "norl3d/compiler/translators/stage_translator.h"

#include <algorithm>

#include "norl3d/compiler/il/il_instruction_list.h"
#include "norl3d/compiler/il/kinds/call_instruction.h"
#include "norl3d/compiler/il/payload_layout.h"
#include "norl3d/compiler/native/labels.h"
#include "norl3d/tokens/token_program.h"

namespace norl3d {

Status StageTranslator::translateFunction(const ProgramFunction& function, IlInstructionList& list) {
  RETURN_IF_FAILED(translateFramed(function, list));
  return finishList(list);
}

Status StageTranslator::translateFramed(const ProgramFunction& function, IlInstructionList& list) {
  // Set before anything else, because isMainFunction, translateToken and laterCaseValues all read
  // it.
  currentFunction_ = &function;
  if (isMainFunction()) RETURN_IF_FAILED(buildMainPrologue(list));
  const TokenStream& stream = function.getTokenStream();
  // The index is a member rather than a local, as translateToken stores it for loops and
  // laterCaseValues starts its search from it.
  for (currentIndex_ = 0; currentIndex_ < stream.getInstructionCount(); ++currentIndex_) {
    TokenInstruction token;
    RETURN_IF_FAILED(stream.decodeAt(currentIndex_, token));
    RETURN_IF_FAILED(translateToken(token, list));
  }
  return isMainFunction() ? buildMainEpilogue(list) : STATUS_OK;
}

Status StageTranslator::finishList(IlInstructionList& list) {
  // Failures recorded in the list while instructions were added surface here, before the
  // instructions are visited.
  RETURN_IF_FAILED(list.status());
  for (IlInstruction* instruction : list) instruction->addPartialWriteSources();
  return STATUS_OK;
}

Status StageTranslator::translateToken(const TokenInstruction& token, IlInstructionList& list) {
  using enum TokenOpcode;
  // Comes first, so an opener is translated with its own level already counted and a closer with
  // its level already removed.
  trackNesting(token.opcode);
  // Opcodes other than FOR and END_FOR select the WHILE stack, but only WHILE and END_WHILE go on
  // to use it.
  Stack& openLoops = isOneOf(token.opcode, FOR, END_FOR) ? countedLoopStack_ : testLoopStack_;
  if (isOneOf(token.opcode, FOR, WHILE)) openLoops.push_back(currentIndex_);
  if (!isOneOf(token.opcode, END_FOR, END_WHILE)) return translateInstruction(token, token, list);

  // With a FOR at index 3 and its END_FOR at 9, the closer finds 3 on the stack and token 3 is
  // decoded again as its opener. A closer with nothing open fails here.
  if (openLoops.empty()) return STATUS_INVALID;
  TokenInstruction opener;
  RETURN_IF_FAILED(currentFunction_->getTokenStream().decodeAt(openLoops.back(), opener));
  openLoops.pop_back();
  return translateInstruction(token, opener, list);
}

// A closer without an opener wraps its depth; such a program fails when its blocks are built.
void StageTranslator::trackNesting(TokenOpcode opcode) {
  if (opensConditional(opcode)) noteConditionalDepth(++conditionalDepth_);
  if (opcode == TokenOpcode::END_IF) --conditionalDepth_;
  if (opensLoop(opcode)) noteLoopDepth(++loopDepth_);
  if (closesLoop(opcode)) --loopDepth_;
  // The gradients of a cube map are worked out in one conditional for each face.
  if (opcode == TokenOpcode::SAMPLE_GRADIENT) noteConditionalDepth(conditionalDepth_ + 1);
}

std::vector<u32> StageTranslator::laterCaseValues() const {
  const TokenStream& stream = currentFunction_->getTokenStream();
  std::vector<u32> values;
  TokenInstruction token;
  // Depth 1 is the switch around the current instruction, and the walk ends at its END_SWITCH or
  // at the end of the stream. From CASE 1 in CASE 1, CASE 2, SWITCH, CASE 7, END_SWITCH, CASE 3,
  // END_SWITCH, the result is 2 and 3; the 7 sits at depth 2 and is passed over.
  for (u32 index = currentIndex_ + 1, depth = 1; depth != 0 && index < stream.getInstructionCount(); ++index) {
    if (stream.decodeAt(index, token).failed()) break;  // and so will its translation
    depth += (token.opcode == TokenOpcode::SWITCH) - (token.opcode == TokenOpcode::END_SWITCH);
    if (token.opcode == TokenOpcode::CASE && depth == 1) values.push_back(token.sources[0].immediate(CHANNEL_X));
  }
  return values;
}

// Only ever raises the maximum. A SAMPLE_GRADIENT inside two conditionals notes 3 while
// conditionalDepth_ stays at 2.
void StageTranslator::noteConditionalDepth(u32 depth) { maxConditionalDepth_ = std::max(maxConditionalDepth_, depth); }

void StageTranslator::noteLoopDepth(u32 depth) { maxLoopDepth_ = std::max(maxLoopDepth_, depth); }

void StageTranslator::initReturnStack(IlInstructionList& list) const {
  if (!layout().usesIpStack()) return;
  auto& setup = list.add<IlCallInstruction>(CallOpcode::SETIPSTACK, executionWidth());
  setup.setSource(0, layout().ipStackRegister);
  setup.setImmediate(0, layout().ipStackRegister);
}

Status StageTranslator::buildSpill(IlInstructionList& list, IlFlags flags, u32 firstRegister, u32 count, u32 row,
                                   IlInstruction*& spill) {
  // The pointer is set even when the list has failed, so a caller must check the status before
  // using it. The same goes for buildFill.
  spill = &addSpill(list, flags, firstRegister, count, row);
  return list.status();
}

Status StageTranslator::buildFill(IlInstructionList& list, IlFlags flags, u32 firstRegister, u32 count, u32 row,
                                  IlInstruction*& fill) {
  fill = &addFill(list, flags, firstRegister, count, row);
  return list.status();
}

ResourceDimension StageTranslator::getResourceDimension(u32 resource) const {
  return program_ ? program_->getResourceSet().getType(resource) : ResourceDimension::NONE;
}

bool StageTranslator::outputIsIndexed(u32 output) const {
  return program_ && program_->getOutputSet().isIndexed(output);
}

bool StageTranslator::inputIsIndexed(u32 input) const { return program_ && program_->getInputSet().isIndexed(input); }

// Without a program every function counts as the main one and gets the prologue and epilogue.
bool StageTranslator::isMainFunction() const { return !program_ || currentFunction_ == program_->getMainFunction(); }

u32 StageTranslator::currentFunctionNumber() const { return currentFunction_ ? currentFunction_->getLabel() : 0; }

// The code builder numbers its own labels from FIRST_INTERNAL on.
Status StageTranslator::takeLabel(u32& label) {
  // The last number given out is FIRST_INTERNAL - 2. Popping a label does not return its number,
  // so no two constructs share one.
  if (nextLabel_ + 1 >= Label::FIRST_INTERNAL) return STATUS_INVALID;
  label = nextLabel_++;
  return STATUS_OK;
}

Status StageTranslator::pushLabel(Stack& stack) {
  u32 label = 0;
  // Taken before the push, so a failure leaves this stack as it was.
  RETURN_IF_FAILED(takeLabel(label));
  stack.push_back(label);
  return STATUS_OK;
}

Status StageTranslator::popLabel(Stack& stack) {
  if (stack.empty()) return STATUS_INVALID;
  stack.pop_back();
  return STATUS_OK;
}

Status StageTranslator::getFunctionLabel(u32 function, u32& label) {
  // Whichever request comes first fixes the label, and later ones for the same function get the
  // same number. A call can thus name a function that has not been translated yet.
  if (const auto known = functionLabels_.find(function); known != functionLabels_.end()) {
    label = known->second;
    return STATUS_OK;
  }
  RETURN_IF_FAILED(takeLabel(label));
  functionLabels_.emplace(function, label);
  return STATUS_OK;
}

Status StageTranslator::pushLoopLabels() {
  // On a fresh translator the first loop gets 1 for its start, 2 for its continue and 3 for its
  // exit.
  for (Stack* stack : {&startLabels_, &continueLabels_, &exitLabels_}) RETURN_IF_FAILED(pushLabel(*stack));
  return STATUS_OK;
}

Status StageTranslator::popLoopLabels() {
  // exitLabels_ also serves pushLoopLabel, which pushes to no other stack, so its depth can differ
  // from that of startLabels_ and it is tested on its own.
  if (startLabels_.empty() || exitLabels_.empty()) return STATUS_INVALID;
  for (Stack* stack : {&startLabels_, &continueLabels_, &exitLabels_}) stack->pop_back();
  return STATUS_OK;
}

}  // namespace norl3d
