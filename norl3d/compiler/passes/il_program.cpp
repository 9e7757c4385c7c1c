/*
 * Turns a token program into linked IL. The functions are translated first, then link cuts each
 * into blocks, finds the highest number in use and ties each CALL to its subroutine by label.
 * Linking waits for all translation because a CALL may name a function that is added later. The
 * caller receives the program only if every step succeeds.
 */
#include "norl3d/compiler/passes/il_program.h"

#include <algorithm>

#include "norl3d/compiler/il/kinds/call_instruction.h"
#include "norl3d/compiler/il/translator.h"
#include "norl3d/compiler/passes/block_builder.h"
#include "norl3d/tokens/token_program.h"

namespace norl3d {
namespace {

constexpr u32 NO_FUNCTION = ~0u;

u32 callTargetOf(const IlInstruction& call) { return call.as<SubroutineInstructionBase>()->getCallTarget(); }

Status translateFunctions(const TokenProgram* tokens, Translator& translator, IlProgram& program) {
  if (!tokens) return translator.translateWithoutFunctions(program.addFunction(0).instructions);
  for (const RefPtr<ProgramFunction>& source : tokens->getFunctions()) {
    if (!source || !source->isReachable()) continue;
    RETURN_IF_FAILED(translator.translateFunction(*source, program.addFunction(source->getLabel()).instructions));
    // A translator may leave out the main function's body, and with it every call.
    if (source->isMain() && std::ranges::none_of(program.mainFunction().instructions, &IlInstruction::isCall)) break;
  }
  return STATUS_OK;
}

}  // namespace

// For a call of this function, the position is also the input that the phis of its entry block
// take for that call.
u32 IlFunction::callSiteIndex(const IlInstruction& call) const {
  return static_cast<u32>(std::ranges::find(callSites, &call) - callSites.begin());
}

Status IlProgram::link(bool usesLabelledFlow) {
  if (functions.empty()) return STATUS_INVALID;
  for (IlFunction& function : functions) {
    RETURN_IF_FAILED(function.instructions.status());
    RETURN_IF_FAILED(buildBlocks(function, usesLabelledFlow));
    for (const IlInstruction* instruction : function.instructions) {
      // The count is one past the highest number: if 41 is the highest, it becomes 42.
      for (const u32 number : instruction->sourceList()) numberCount = std::max(numberCount, number + 1);
      for (const u32 number : instruction->destinationList()) numberCount = std::max(numberCount, number + 1);
      narrowsChannels |= instruction->allowsChannelNarrowing();
      if (instruction->isCall()) RETURN_IF_FAILED(linkCall(function, *instruction));
    }
  }
  return STATUS_OK;
}

Status IlProgram::linkCall(IlFunction& caller, const IlInstruction& call) {
  const u32 index = findFunction(callTargetOf(call));
  if (index == NO_FUNCTION) return STATUS_INVALID;
  IlFunction& callee = functions[index];
  // Each CALL is a call site of its own, while the callee is listed once: two CALLs from main to
  // one subroutine give two call sites and one callee.
  callee.callSites.push_back(&call);
  if (std::ranges::find(caller.callees, &callee) == caller.callees.end()) caller.callees.push_back(&callee);
  return STATUS_OK;
}

u32 IlProgram::findFunction(u32 label) const {
  for (const IlFunction& function : functions) {
    // The main function is passed over, so a CALL that matches only its label makes link fail.
    if (!function.isMainFunction() && function.label == label) return function.index;
  }
  return NO_FUNCTION;
}

const IlFunction& IlProgram::calleeOf(const IlInstruction& call) const {
  // Relies on a successful link, since a label that is not found would index with NO_FUNCTION.
  return functions[findFunction(callTargetOf(call))];
}

IlFunction& IlProgram::calleeOf(const IlInstruction& call) { return functions[findFunction(callTargetOf(call))]; }

Status buildIlProgram(const TokenProgram* tokens, CompileOptions options, Translator& translator,
                      std::unique_ptr<IlProgram>& out) {
  // Resetting first leaves the caller with an empty pointer after a failure, not with an earlier
  // program.
  out.reset();
  return catchOutOfMemory([&] {
    auto program = std::make_unique<IlProgram>(options);
    RETURN_IF_FAILED(translateFunctions(tokens, translator, *program));
    RETURN_IF_FAILED(program->link(translator.usesLabelledFlow()));
    out = std::move(program);
    return STATUS_OK;
  });
}

}  // namespace norl3d
