#pragma once

#include <deque>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "norl3d/compiler/il/il_instruction_list.h"
#include "norl3d/compiler/passes/dominators.h"
#include "norl3d/compiler/passes/il_block.h"
#include "norl3d/core/compile_options.h"

namespace norl3d {

class TokenProgram;
class Translator;

// The main body or one subroutine of a shader.
struct IlFunction {
  IlFunction(u32 functionIndex, u32 functionLabel) : index(functionIndex), label(functionLabel) {}

  bool isMainFunction() const { return index == 0; }
  // Channels that do not take part in a block may still own lanes of the registers that it writes.
  bool isDivergent(const IlBlock& block) const { return !isMainFunction() || !block.resumeBlocks.empty(); }
  IlBlock& entryBlock() { return blocks.front(); }
  const IlBlock& entryBlock() const { return blocks.front(); }
  IlBlock& exitBlock() { return blocks.back(); }
  u32 callSiteIndex(const IlInstruction& call) const;

  const u32 index;
  const u32 label;
  IlInstructionList instructions;           // owns them, also those that no block holds any more
  std::vector<IlBlock> blocks;              // the entry block has no predecessor
  std::optional<DominatorTree> dominators;  // set with the blocks, which never change
  bool hasLoops = false;

  std::vector<const IlInstruction*> callSites;  // the CALLs of this function
  std::vector<IlFunction*> callees;             // each once
  NumberList mustWritten;                       // sorted: written on every path through a subroutine
  NumberList exitNumbers;                       // in which a subroutine hands its results to its callers
};

// One shader on its way through the middle end.
class IlProgram {
 public:
  explicit IlProgram(CompileOptions compileOptions) : options(compileOptions) {}

  // Building: add the functions, the main one first, fill their instruction lists, then link.
  IlFunction& addFunction(u32 label) { return functions.emplace_back(static_cast<u32>(functions.size()), label); }
  // Cuts every function into blocks and ties the CALLs to their subroutines.
  Status link(bool usesLabelledFlow);

  bool hasSubroutines() const { return functions.size() > 1; }
  IlFunction& mainFunction() { return functions.front(); }
  const IlFunction& calleeOf(const IlInstruction& call) const;
  IlFunction& calleeOf(const IlInstruction& call);

  bool isPayload(u32 number) const { return number < baseRegister; }
  // Returns the first of `count` new numbers.
  u32 takeNumbers(u32 count = 1) { return std::exchange(numberCount, numberCount + count); }

  const CompileOptions options;
  std::deque<IlFunction> functions;
  u32 executionWidth = 0;
  u32 span = 0;                  // registers per value
  u32 baseRegister = 0;          // the numbers below it are the registers that the chip fills at dispatch
  u32 numberCount = 0;           // one more than the highest number in use
  bool narrowsChannels = false;  // some instruction works on four channels, of which it may skip the dead ones
  std::vector<bool> flagsRead;   // by number, as of the last liveness analysis
  NumberList spillTemporaries;   // these live only between one instruction and its spill code

 private:
  Status linkCall(IlFunction& caller, const IlInstruction& call);
  u32 findFunction(u32 label) const;
};

// Has the translator turn every reachable function of `tokens` into IL. Without a token program the translator writes
// the one function by itself.
Status buildIlProgram(const TokenProgram* tokens, CompileOptions options, Translator& translator,
                      std::unique_ptr<IlProgram>& out);

// These take an IlProgram, const or not.
template <typename Program, typename Visit>
void forEachBlock(Program& program, Visit&& visit) {
  for (auto& function : program.functions) {
    for (auto& block : function.blocks) visit(block);
  }
}

template <typename Program, typename Visit>
void forEachPhi(Program& program, Visit&& visit) {
  forEachBlock(program, [&](const IlBlock& block) {
    for (IlInstruction* phi : block.phis) visit(*phi);
  });
}

// Leaves out the phis.
template <typename Program, typename Visit>
void forEachInstruction(Program& program, Visit&& visit) {
  forEachBlock(program, [&](const IlBlock& block) {
    for (IlInstruction* instruction : block.instructions) visit(*instruction);
  });
}

}  // namespace norl3d
