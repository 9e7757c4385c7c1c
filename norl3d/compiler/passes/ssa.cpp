#include "norl3d/compiler/passes/ssa.h"

#include "norl3d/compiler/il/kinds/alu_instruction.h"
#include "norl3d/compiler/il/kinds/call_instruction.h"
#include "norl3d/compiler/il/kinds/marker_instructions.h"
#include "norl3d/compiler/il/phi_instruction.h"
#include "norl3d/compiler/passes/il_program.h"
#include "norl3d/compiler/passes/instruction_makers.h"
#include "norl3d/compiler/passes/number_set.h"
#include "norl3d/compiler/passes/program_dataflow.h"
#include "norl3d/compiler/passes/sparse_index_set.h"

namespace norl3d {
namespace {

// The numbers that some function writes and that another one, or another activation of the same one, touches.
NumberList findSharedRegisters(std::span<const ReadWriteSets> sets) {
  NumberList shared;
  for (const ReadWriteSets& writer : sets) {
    for (const ReadWriteSets& other : sets) {
      if (&other == &writer && !writer.isRecursive) continue;
      uniteSorted(shared, intersectSorted(writer.bodyWrites, other.bodyReads));
      uniteSorted(shared, intersectSorted(writer.bodyWrites, other.bodyWrites));
    }
  }
  return shared;
}

class SsaBuilder {
 public:
  explicit SsaBuilder(IlProgram& program)
      : program_(program),
        variableCount_(program.numberCount),
        isFlag_(program.flagsRead),
        carriedOut_(program.functions.size()) {}

  void run() {
    program_.numberCount = program_.baseRegister;
    if (program_.hasSubroutines()) connectSubroutines();
    for (IlFunction& function : program_.functions) {
      placePhis(function);
      renameRegisters(function);
    }
  }

 private:
  struct Definition {
    u32 variable;
    u32 block;
    auto operator<=>(const Definition&) const = default;
  };

  struct Shadowed {
    u32 variable;
    u32 name;
  };

  IlInstruction* createPhi(IlFunction& function, u32 variable, std::size_t inputCount) const {
    const PhiOpcode opcode = isFlag_[variable] ? PhiOpcode::PHI_FLAG : PhiOpcode::PHI_REG;
    return &function.instructions.add<PhiInstruction>(opcode, static_cast<u32>(inputCount), variable);
  }

  static u32 variableOf(const IlInstruction& phi) { return phi.as<PhiInstruction>()->getRegister(); }

  void connectSubroutines() {
    forEachInstruction(program_, [this](const IlInstruction& instruction) {
      for (const u32 flag : instruction.destinationFlags()) isFlag_[flag] = true;
    });
    const std::vector<ReadWriteSets> sets = computeReadWriteSets(program_);
    const NumberList shared = findSharedRegisters(sets);
    for (IlFunction& function : program_.functions) {
      if (function.callSites.empty()) continue;
      const ReadWriteSets& own = sets[function.index];
      for (const u32 variable : shared) {
        const bool writes = containsSorted(own.allWrites, variable);
        if (!writes && !containsSorted(own.allReads, variable)) continue;
        function.entryBlock().phis.push_back(createPhi(function, variable, function.callSites.size()));
        if (!writes) continue;
        carriedOut_[function.index].push_back(variable);
        function.exitNumbers.push_back(program_.takeNumbers());
      }
    }
  }

  // Of the variables that are live at the start of some block: no others need a phi. Sorted by variable.
  std::vector<Definition> findDefinitions(const IlFunction& function) const {
    std::vector<bool> crossesBlocks(variableCount_);
    for (const IlBlock& block : function.blocks) {
      for (const u32 variable : block.liveIn) crossesBlocks[variable] = true;
    }
    std::vector<Definition> definitions;
    for (u32 block = 0; block < function.blocks.size(); ++block) {
      const auto note = [&](std::span<const u32> variables) {
        for (const u32 variable : variables) {
          if (crossesBlocks[variable]) definitions.push_back({variable, block});
        }
      };
      for (const IlInstruction* instruction : function.blocks[block].instructions) {
        note(instruction->destinationList());
        if (instruction->isCall()) note(carriedOut_[program_.calleeOf(*instruction).index]);
      }
    }
    std::ranges::sort(definitions);
    return definitions;
  }

  // On the iterated dominance frontier of each variable's definitions. The phis of a block come out in the order of
  // their variables, so the halves of a value get consecutive names.
  void placePhis(IlFunction& function) const {
    if (function.blocks.size() == 1) return;
    const auto frontiers = computeDominanceFrontiers(function.blocks, *function.dominators);
    for (IlBlock& block : function.blocks) std::ranges::sort(block.liveIn);

    const std::vector<Definition> definitions = findDefinitions(function);
    SparseIndexSet placed(static_cast<u32>(function.blocks.size()));
    std::vector<u32> pending;
    for (auto next = definitions.begin(); next != definitions.end();) {
      const u32 variable = next->variable;
      for (; next != definitions.end() && next->variable == variable; ++next) pending.push_back(next->block);
      placed.clear();
      while (!pending.empty()) {
        const u32 from = pending.back();
        pending.pop_back();
        for (const u32 join : frontiers[from]) {
          if (!placed.insert(join)) continue;
          pending.push_back(join);
          IlBlock& block = function.blocks[join];
          if (!containsSorted(block.liveIn, variable)) continue;
          block.phis.push_back(createPhi(function, variable, block.predecessors.size()));
        }
      }
    }
  }

  // Payload registers keep their numbers until they are written.
  void renameRegisters(IlFunction& function) {
    names_.assign(variableCount_, NO_NUMBER);
    for (u32 variable = 0; variable < program_.baseRegister; ++variable) names_[variable] = variable;
    nameBlocks_.assign(variableCount_, NO_BLOCK);

    std::vector<std::size_t> scopes;
    function.dominators->walk(
        [&](u32 block) {
          scopes.push_back(shadowed_.size());
          renameBlock(function, block);
        },
        [&](u32) {
          for (; shadowed_.size() > scopes.back(); shadowed_.pop_back()) {
            names_[shadowed_.back().variable] = shadowed_.back().name;
          }
          scopes.pop_back();
        });
  }

  // Only an operand whose value cannot matter has no name.
  u32 nameOf(u32 variable) const { return names_[variable] == NO_NUMBER ? 0 : names_[variable]; }

  void define(u32 variable, u32 name) {
    if (std::exchange(nameBlocks_[variable], currentBlock_) != currentBlock_) {
      shadowed_.push_back({variable, names_[variable]});
    }
    names_[variable] = name;
  }

  void renameDestinations(IlInstruction& instruction) {
    for (u32& number : instruction.destinationList()) {
      const u32 name = program_.takeNumbers();
      define(std::exchange(number, name), name);
    }
  }

  void renameBlock(IlFunction& function, u32 index) {
    currentBlock_ = index;
    IlBlock& block = function.blocks[index];
    for (IlInstruction* phi : block.phis) renameDestinations(*phi);
    for (std::size_t at = 0; at < block.instructions.size(); ++at) {
      IlInstruction& instruction = *block.instructions[at];
      for (u32& number : instruction.sourceList()) number = nameOf(number);
      renameDestinations(instruction);
      if (instruction.isCall()) at += linkCall(function, block, at);
    }
    if (&block == &function.exitBlock()) insertExitCopies(function);

    for (const u32 successor : block.successors) {
      const IlBlock& next = function.blocks[successor];
      const u32 input = next.predecessorPosition(index);
      for (IlInstruction* phi : next.phis) phi->sourceList()[input] = nameOf(variableOf(*phi));
    }
  }

  // Returns how many instructions it has put before the CALL.
  std::size_t linkCall(IlFunction& caller, IlBlock& block, std::size_t at) {
    const IlInstruction& call = *block.instructions[at];
    IlFunction& callee = program_.calleeOf(call);
    std::vector<IlInstruction*> zeroMoves;
    for (IlInstruction* phi : callee.entryBlock().phis) {
      const u32 variable = variableOf(*phi);
      if (names_[variable] == NO_NUMBER) zeroMoves.push_back(&createZeroMove(caller, variable));
      phi->sourceList()[callee.callSiteIndex(call)] = names_[variable];
    }
    const NumberList& results = carriedOut_[callee.index];
    for (std::size_t i = 0; i < results.size(); ++i) define(results[i], callee.exitNumbers[i]);
    block.instructions.insert(block.instructions.begin() + at, zeroMoves.begin(), zeroMoves.end());
    return zeroMoves.size();
  }

  // Something for an entry phi to read, where the caller has never written the variable.
  IlInstruction& createZeroMove(IlFunction& function, u32 variable) {
    IlInstruction* move;
    if (isFlag_[variable]) {
      move = &function.instructions.add<IlInitRegInstruction>(InitRegOpcode::INITFLAG);
    } else {
      const u32 width = std::min(program_.executionWidth, CHANNELS_PER_REGISTER);
      move = &function.instructions.add<IlAluInstruction>(AluOpcode::MOV_I, width, 1);
    }
    move->destinationList()[0] = variable;
    renameDestinations(*move);
    return *move;
  }

  void insertExitCopies(IlFunction& function) {
    const NumberList& results = carriedOut_[function.index];
    std::vector<IlInstruction*> copies;
    for (std::size_t i = 0; i < results.size(); ++i) {
      const u32 to = function.exitNumbers[i];
      const u32 from = nameOf(results[i]);
      copies.push_back(isFlag_[results[i]] ? &createFlagCopy(function, program_.executionWidth, to, from)
                                           : &createCopy(function, program_.executionWidth, 1, to, from));
    }
    std::vector<IlInstruction*>& code = function.exitBlock().instructions;
    const auto ret = std::ranges::find_if(code, [](const IlInstruction* instruction) {
      const auto* subroutine = instruction->as<SubroutineInstructionBase>();
      return subroutine && subroutine->isRet();
    });
    code.insert(ret, copies.begin(), copies.end());
  }

  static constexpr u32 CHANNELS_PER_REGISTER = 8;

  IlProgram& program_;
  const u32 variableCount_;  // the numbers before the renaming
  std::vector<bool> isFlag_;
  std::vector<NumberList> carriedOut_;  // by function: the variable behind each of its exit numbers

  std::vector<u32> names_;
  std::vector<u32> nameBlocks_;     // where each variable was last named
  std::vector<Shadowed> shadowed_;  // the names to go back to, once for each variable and block of the walk's path
  u32 currentBlock_ = 0;
};

}  // namespace

void constructSsa(IlProgram& program) { SsaBuilder(program).run(); }

PinnedNumbers::PinnedNumbers(const IlProgram& program) : pinned_(program.numberCount) {
  const auto pin = [this](std::span<const u32> numbers) {
    for (const u32 number : numbers) pinned_[number] = true;
  };
  forEachPhi(program, [&](const IlInstruction& phi) {
    pin(phi.sourceList());
    pin(phi.destinationList());
  });
  for (const IlFunction& function : program.functions) pin(function.exitNumbers);
}

}  // namespace norl3d
