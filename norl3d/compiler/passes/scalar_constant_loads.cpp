#include "norl3d/compiler/il/kinds/alu_instruction.h"
#include "norl3d/compiler/il/payload_layout.h"
#include "norl3d/compiler/il/use_def_chain.h"
#include "norl3d/compiler/passes/instruction_makers.h"
#include "norl3d/compiler/passes/optimisations.h"

namespace norl3d {
namespace {

constexpr u32 CONSTANT_BYTES = 16;

// Finds the instructions that all channels of the thread run together, on the same operands. It starts from what
// varies by its nature and follows the readers, and the blocks that a varying branch lets only some channels enter.
class ScalarAnalysis {
 public:
  ScalarAnalysis(IlProgram& program, const PayloadLayout& layout)
      : main_(program.mainFunction()),
        postDominators_(main_.blocks, DominatorTree::Direction::BACKWARD),
        reachedFrom_(main_.blocks.size(), NO_BLOCK) {
    numberInstructions(program);
    // The header is not lane by lane, and no load takes a value from it.
    for (u32 number = 1; number < program.baseRegister; ++number) {
      if (!layout.isConstantRegister(number)) markReaders(number);
    }
    // A subroutine may be called by some of the channels.
    for (const IlFunction& function : program.functions) {
      for (const IlBlock& block : function.blocks) {
        if (!function.isMainFunction()) markBlock(block);
        for (const IlInstruction* instruction : block.instructions) {
          if (variesByNature(*instruction)) mark(*instruction);
        }
      }
    }
    propagate();
  }

  bool isScalar(const IlInstruction& instruction) const { return !facts_[instruction.instructionNumber()].varies; }

 private:
  struct Facts {
    u32 block;
    bool varies = false;
  };

  static bool variesByNature(const IlInstruction& instruction) {
    const auto* move = instruction.as<IlMoveInstruction>();
    if (!move) return instruction.isSample() || instruction.kind() == IlKind::PIXEL_SETUP;
    const bool readsScratch = move->opcode() >= MoveOpcode::READSCATTEREDSCRATCHREG_FILL_I &&
                              move->opcode() <= MoveOpcode::READBLOCKSCRATCHREG;
    return readsScratch || move->opcode() == MoveOpcode::IRAMP_I || move->isReplicateVector();
  }

  void numberInstructions(IlProgram& program) {
    uses_.resize(program.numberCount);
    for (IlFunction& function : program.functions) {
      for (u32 block = 0; block < function.blocks.size(); ++block) {
        for (const auto* list : {&function.blocks[block].phis, &function.blocks[block].instructions}) {
          for (IlInstruction* instruction : *list) {
            instruction->setInstructionNumber(static_cast<u32>(facts_.size()));
            facts_.push_back({function.isMainFunction() ? block : NO_BLOCK});
            for (const u32 number : instruction->sourceList()) uses_.addUse(number, *instruction);
          }
        }
      }
    }
  }

  void mark(const IlInstruction& instruction) {
    if (!std::exchange(facts_[instruction.instructionNumber()].varies, true)) pending_.push_back(&instruction);
  }

  void markReaders(u32 number) {
    for (const IlInstruction* reader : uses_.users(number)) mark(*reader);
  }

  void markBlock(const IlBlock& block) {
    for (const IlInstruction* phi : block.phis) mark(*phi);
    for (const IlInstruction* instruction : block.instructions) mark(*instruction);
  }

  // The channels are apart in every block that can be reached before the one where all paths meet again.
  void markBranch(u32 branch) {
    const u32 join = postDominators_.immediateDominator(branch);
    for (const IlInstruction* phi : main_.blocks[join].phis) mark(*phi);
    for (std::vector<u32> open = main_.blocks[branch].successors; !open.empty();) {
      const u32 block = open.back();
      open.pop_back();
      if (block == join || std::exchange(reachedFrom_[block], branch) == branch) continue;
      markBlock(main_.blocks[block]);
      open.insert(open.end(), main_.blocks[block].successors.begin(), main_.blocks[block].successors.end());
    }
  }

  void propagate() {
    while (!pending_.empty()) {
      const IlInstruction& instruction = *pending_.back();
      pending_.pop_back();
      for (const u32 number : instruction.destinationList()) markReaders(number);
      const u32 block = facts_[instruction.instructionNumber()].block;
      if (instruction.isFlowInstruction() && block != NO_BLOCK) markBranch(block);
    }
  }

  const IlFunction& main_;
  const DominatorTree postDominators_;
  UseDefChain uses_;
  std::vector<Facts> facts_;      // by instruction number
  std::vector<u32> reachedFrom_;  // by block: the last branch whose region it was found in
  std::vector<const IlInstruction*> pending_;
};

// The loads of one block from one buffer, at one index and one or two offsets.
struct IndexedConstantGroup {
  bool accepts(const IlInstruction& copy, const IlMoveInstruction& load) const {
    const u32 offset = load.getImmediate(0);
    return load.getConstantBuffer() == bufferIndex && copy.sourceMatchesSource(0, *indexCopy, 0) &&
           (offset == offset0 || offset == offset1.value_or(offset));
  }

  u32 bufferIndex;
  const IlInstruction* indexCopy;
  u32 offset0;
  std::optional<u32> offset1;
  u32 blockRegister = NO_NUMBER;  // once the load that serves them all exists
};

struct GroupMember {
  std::size_t position;  // of the load in its block
  std::size_t group;
};

struct BlockGroups {
  std::vector<IndexedConstantGroup> groups;
  std::vector<GroupMember> members;  // in the order of the code
};

// A translator reads a constant at a run-time index by copying the index, scaling it to bytes, and loading.
bool isIndexedLoad(const IlInstruction& copy, const IlInstruction& scale, const IlInstruction& load) {
  const auto* multiply = scale.as<IlAluInstruction>();
  return hasOpcode(copy, MoveOpcode::COPYREG) && multiply && multiply->opcode() == AluOpcode::IMUL_I &&
         scale.sourceMatchesDestination(0, copy, 0) && scale.getImmediate(0) == CONSTANT_BYTES &&
         hasOpcode(load, MoveOpcode::LOADSCATTEREDCONSTANT) && load.sourceMatchesDestination(1, scale, 0);
}

BlockGroups analyzeIndexedConstantLoads(const IlBlock& block, const ScalarAnalysis& analysis) {
  BlockGroups found;
  const std::vector<IlInstruction*>& code = block.instructions;
  for (std::size_t at = 2; at < code.size(); ++at) {
    const IlInstruction& copy = *code[at - 2];
    if (!isIndexedLoad(copy, *code[at - 1], *code[at]) || !analysis.isScalar(copy)) continue;
    const IlMoveInstruction& load = *code[at]->as<IlMoveInstruction>();
    const u32 offset = load.getImmediate(0);
    const auto group = std::ranges::find_if(found.groups, [&](const auto& g) { return g.accepts(copy, load); });
    found.members.push_back({at, static_cast<std::size_t>(group - found.groups.begin())});
    if (group == found.groups.end()) {
      found.groups.push_back({load.getConstantBuffer(), &copy, offset});
    } else if (offset != group->offset0) {
      group->offset1 = offset;
    }
  }
  return found;
}

// A block load takes its index from the first lane, which must be written whether its channel is enabled or not.
void markScalarNoMask(IlProgram& program, const ScalarAnalysis& analysis) {
  forEachInstruction(program, [&](IlInstruction& instruction) {
    if (analysis.isScalar(instruction) && !instruction.hasSideEffect() && !instruction.destinationList().empty()) {
      instruction.setNoMask(true);
    }
  });
}

IlInstruction& createBlockLoad(IlFunction& function, const IndexedConstantGroup& group, const IlInstruction& first) {
  auto& load = group.offset1
                   ? function.instructions.add<IlMoveInstruction>(MoveOpcode::LOADDUALCONSTANT, first.executionWidth())
                   : function.instructions.add<IlMoveInstruction>(MoveOpcode::LOADBLOCKCONSTANT, 1);
  load.setDestination(0, group.blockRegister);
  load.setSource(0, first.getSourceComponent(0));
  load.setSource(1, first.getSourceComponent(1));
  load.setConstantBuffer(group.bufferIndex);
  load.setImmediate(0, group.offset0);
  if (group.offset1) {
    load.setTwoOffsetLoad(true);
    load.setImmediate(1, *group.offset1);
  }
  return load;
}

// The constant at the first offset lands in the lower half of the register, the one at the second in the upper.
void lowerConstantLoads(IlProgram& program, IlFunction& function, IlBlock& block, BlockGroups& found) {
  std::size_t inserted = 0;
  for (const GroupMember& member : found.members) {
    IndexedConstantGroup& group = found.groups[member.group];
    const IlInstruction& load = *block.instructions[member.position + inserted];
    if (group.blockRegister == NO_NUMBER) {
      group.blockRegister = program.takeNumbers();
      block.instructions.insert(block.instructions.begin() + member.position + inserted++,
                                &createBlockLoad(function, group, load));
    }
    IlInstruction& replicate = createMove(function, MoveOpcode::REPLICATECOMPONENT, load.executionWidth(),
                                          load.destination(0).span, load.getDestComponent(0), group.blockRegister);
    replicate.setFlags(load.flags());
    replicate.source(0).element = load.source(0).element + (load.getImmediate(0) == group.offset0 ? 0 : CHANNEL_COUNT);
    block.instructions[member.position + inserted] = &replicate;
  }
}

}  // namespace

void lowerScalarConstantLoads(IlProgram& program, const PayloadLayout& layout) {
  const ScalarAnalysis analysis(program, layout);
  IlFunction& main = program.mainFunction();
  std::vector<BlockGroups> found;
  for (const IlBlock& block : main.blocks) found.push_back(analyzeIndexedConstantLoads(block, analysis));
  if (std::ranges::all_of(found, [](const BlockGroups& block) { return block.members.empty(); })) return;

  markScalarNoMask(program, analysis);
  for (std::size_t block = 0; block < found.size(); ++block) {
    lowerConstantLoads(program, main, main.blocks[block], found[block]);
  }
}

}  // namespace norl3d
