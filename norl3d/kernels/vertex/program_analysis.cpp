/*
 * Decodes the main function, works out its block structure, and collects facts on its temporaries,
 * outputs and loops in one forward pass. From these, selectEarlyInstructions() picks the
 * instructions that compute constant indices and can run ahead of the rest. The order is fixed:
 * the pass asks flow_ about blocks, and the selection needs the facts on the temporaries to be
 * complete. A failure status ends the scan and leaves partial results behind.
 */
#include "norl3d/kernels/vertex/program_analysis.h"

#include <algorithm>

namespace norl3d {
namespace {

// Whether its sources are all there when the thread starts.
bool hasSimpleSources(const TokenInstruction& instruction) {
  // An instruction without sources passes, since all_of() holds for an empty range.
  return std::ranges::all_of(instruction.usedSources(), [](const TokenOperand& source) {
    return source.isImmediate() || source.file == FILE_CONSTANT || (source.file == FILE_INPUT && !source.address);
  });
}

// A constant's index does not count: its block is loaded as soon as the index has been written.
void markTouchedTemps(const TokenInstruction& instruction, std::vector<bool>& touched) {
  const auto mark = [&](const TokenOperand& operand) {
    if (operand.isPlainTemp()) touched[operand.index] = true;
    if (operand.address && operand.file != FILE_CONSTANT_BUFFER) touched[operand.address->index] = true;
  };
  std::ranges::for_each(instruction.usedSources(), mark);
  std::ranges::for_each(instruction.usedDestinations(), mark);
}

}  // namespace

Status ProgramAnalysis::scanProgram(const TokenProgram& program, std::optional<u32> positionOutput) {
  const ProgramFunction* main = program.getMainFunction();
  if (main == nullptr) return STATUS_INVALID;
  RETURN_IF_FAILED(decodeStream(main->getTokenStream(), code_));
  RETURN_IF_FAILED(flow_.build(code_));

  continued_.resize(code_.size());
  outputWriteMasks_.resize(program.getOutputSet().getExtent());
  for (u32 at = 0; at < code_.size(); ++at) RETURN_IF_FAILED(scanInstruction(at, program, positionOutput));
  selectEarlyInstructions();
  return STATUS_OK;
}

Status ProgramAnalysis::scanInstruction(u32 at, const TokenProgram& program, std::optional<u32> positionOutput) {
  const TokenInstruction& instruction = code_[at];
  // The instruction that opens a loop counts as inside it, because a counted loop writes its
  // counter on each pass.
  const bool inLoop = flow_.loopOf(at) != FlowStructure::NO_BLOCK || opensLoop(instruction.opcode);
  const bool alwaysWrites = flow_.parentOf(at) == FlowStructure::NO_BLOCK && !instruction.isPredicated();
  if (isContinue(instruction.opcode)) continued_[flow_.loopOf(at)] = true;

  for (const TokenOperand& source : instruction.usedSources()) RETURN_IF_FAILED(scanAddressing(source));
  for (const TokenOperand& destination : instruction.usedDestinations()) {
    RETURN_IF_FAILED(scanAddressing(destination));
    if (destination.isPlainTemp() && inLoop) name(destination.index).lastWriteInLoop = at;
    if (destination.file != FILE_OUTPUT) continue;

    const u32 output = destination.index + destination.offset.value_or(0);
    // A write through an address may hit any output, so it counts as a write of the position's w.
    // Conditional writes count here too, unlike in the masks below.
    if (destination.writes(CHANNEL_W) && (destination.address || output == positionOutput)) positionWLastWriter_ = at;
    if (destination.address) continue;
    if (!program.getOutputSet().isUsed(output)) return STATUS_INVALID;
    if (alwaysWrites) outputWriteMasks_[output] |= destination.writeMask;
  }
  return STATUS_OK;
}

Status ProgramAnalysis::scanAddressing(const TokenOperand& operand) {
  if (operand.isPlainTemp()) name(operand.index);
  if (!operand.address) return STATUS_OK;
  if (operand.address->file != FILE_TEMP || operand.address->isArrayElement()) return STATUS_INVALID;
  // The mark must survive later operands, since a temporary may index constants in one place and
  // an array in another.
  name(operand.address->index).indexesConstants |= operand.file == FILE_CONSTANT_BUFFER;
  return STATUS_OK;
}

ProgramAnalysis::TempFacts& ProgramAnalysis::name(u32 temp) {
  // Growing the vector invalidates the references that earlier calls returned, so none may be kept
  // across a call.
  if (temp >= temps_.size()) temps_.resize(temp + 1);
  temps_[temp].isNamed = true;
  return temps_[temp];
}

// Whether the instruction always runs, once, and writes nothing but one temporary.
bool ProgramAnalysis::isMovable(u32 at) const {
  const TokenInstruction& instruction = code_[at];
  return flow_.parentOf(at) == FlowStructure::NO_BLOCK && !isFlowControl(instruction.opcode) &&
         !instruction.isPredicated() && instruction.getDestinationCount() == 1 &&
         instruction.destinations[0].isPlainTemp();
}

// An index is computed in one instruction, or in two neighbours such as a rounding and a conversion. No write may move
// ahead of an instruction that stays behind and touches the same temporary.
void ProgramAnalysis::selectEarlyInstructions() {
  std::vector<bool> touched(temps_.size());
  const auto tempOf = [&](u32 at) { return code_[at].destinations[0].index; };
  const auto isFree = [&](u32 at) { return isMovable(at) && !touched[tempOf(at)]; };
  const auto writesIndex = [&](u32 at) {
    // A temporary that a loop writes is left alone, even if this write stands outside the loop.
    return isFree(at) && temps_[tempOf(at)].indexesConstants && !temps_[tempOf(at)].lastWriteInLoop;
  };
  const auto feedsIndex = [&](u32 at) {
    // With a rounding into r1 and a conversion from r1 to r2, the first feeds the second. r1 must
    // not index constants itself, unless both write the same temporary.
    if (at + 1 == code_.size() || !writesIndex(at + 1) || code_[at + 1].getSourceCount() != 1) return false;
    const TokenOperand& source = code_[at + 1].sources[0];
    return source.isPlainTemp() && source.index == tempOf(at) &&
           (source.index == tempOf(at + 1) || !temps_[source.index].indexesConstants);
  };

  for (u32 at = 0; at < code_.size(); ++at) {
    const bool canStart = isFree(at) && hasSimpleSources(code_[at]);
    if (canStart && feedsIndex(at)) {
      // The pair keeps its program order, and at is left on the second instruction so that the
      // loop steps past both.
      earlyList_.push_back(at++);
      earlyList_.push_back(at);
    } else if (canStart && writesIndex(at)) {
      earlyList_.push_back(at);
    } else {
      // After an early r1 = v0, a staying r2 = r1 + r3 marks r1, so a later r1 = v1 stays too.
      // Moved ahead, it would change what r2 is computed from.
      markTouchedTemps(code_[at], touched);
    }
  }
}

}  // namespace norl3d
