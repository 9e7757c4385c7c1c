#include <bit>
#include <map>
#include <tuple>

#include "norl3d/compiler/passes/instruction_makers.h"
#include "norl3d/compiler/passes/optimisations.h"
#include "norl3d/compiler/passes/ssa.h"
#include "norl3d/core/kernel_limits.h"

namespace norl3d {
namespace {

class ConstantLoadMerger {
 public:
  ConstantLoadMerger(IlProgram& program, const PinnedNumbers& pinned, const KernelLimits& limits, ConstantLoadForm form)
      : program_(program),
        pinned_(pinned),
        indexed_(form == ConstantLoadForm::INDEXED),
        opcode_(indexed_ ? MoveOpcode::LOADDUALCONSTANT : MoveOpcode::LOADBLOCKCONSTANT_I),
        lineSize_(indexed_ ? limits.indexedConstantBlockSizes.back()
                           : std::ranges::max(limits.directConstantBlockSizes)),
        unit_(unitsPerRegister(program.executionWidth)) {}

  // Leaving any block forgets every line, so a wide load made in one branch is never used in another.
  void run() {
    for (IlFunction& function : program_.functions) {
      function.dominators->walk([&](u32 block) { mergeBlockConstantLoads(function, function.blocks[block]); },
                                [this](u32) { lines_.clear(); });
    }
    if (!replacements_.empty()) {
      forEachInstruction(program_, [this](IlInstruction& instruction) { renameMergedRegisters(instruction); });
    }
  }

 private:
  // The loads from one line of constants on the path walked so far.
  struct Line {
    u32 mask = 0;
    bool materialised = false;  // a load covers the whole mask
    u32 firstUsed = 0;
    u32 wideRegister = 0;
    u32 wideSpan = 0;
  };

  struct Replacement {
    u32 number = NO_NUMBER;
    bool upperHalf = false;
  };

  // A load of one constant, from operands that may be read again elsewhere.
  bool qualifies(const IlInstruction& instruction) const {
    if (!hasOpcode(instruction, opcode_) || instruction.as<IlMoveInstruction>()->isTwoOffsetLoad()) return false;
    if (indexed_ && (instruction.source(1).collapsed || instruction.source(1).scalar)) return false;
    return instruction.destination(0).span == unit_ && !pinned_.containsAny(instruction.sourceList()) &&
           !pinned_.containsAny(instruction.destinationList());
  }

  ConstantLoadInfo describe(const IlInstruction& load) const {
    return load.as<IlMoveInstruction>()->describeConstantLoad(lineSize_);
  }

  Line& lineOf(const ConstantLoadInfo& load) {
    return lines_[{load.constantBuffer, load.line, load.indexRegister, load.indexSwizzle.bits()}];
  }

  void mergeBlockConstantLoads(IlFunction& function, IlBlock& block) {
    bool hasLoads = false;
    for (const IlInstruction* instruction : block.instructions) {
      if (!qualifies(*instruction)) continue;
      hasLoads = true;
      const ConstantLoadInfo load = describe(*instruction);
      Line& line = lineOf(load);
      line.materialised &= (load.mask & ~line.mask) == 0;
      line.mask |= load.mask;
    }
    if (!hasLoads) return;

    replacements_.resize(program_.numberCount);
    const std::vector<IlInstruction*> code = std::exchange(block.instructions, {});
    for (std::size_t at = 0; at < code.size(); ++at) {
      block.instructions.push_back(code[at]);
      if (!qualifies(*code[at])) continue;
      const std::span<const u32> results = resultsOf(*code[at], at + 1 < code.size() ? code[at + 1] : nullptr);
      const ConstantLoadInfo load = describe(*code[at]);
      Line& line = lineOf(load);
      if (!line.materialised) materialise(function, block, line, load, results[0]);
      redirect(results, line, load);
    }
  }

  // A load that is split at once is known by the results of the split.
  std::span<const u32> resultsOf(const IlInstruction& load, const IlInstruction* next) const {
    const bool isSplit = next && next->isSplitRegister() && next->sourceMatchesDestination(0, load, 0) &&
                         !pinned_.containsAny(next->destinationList());
    return (isSplit ? *next : load).destinationList();
  }

  // A direct load puts two constants into a register of the chip. An indexed one puts one there for both vertices,
  // and there is no message for three.
  u32 registersFor(u32 constantCount) const {
    return unit_ * (indexed_ ? std::bit_ceil(constantCount) : (constantCount + 1) / 2);
  }

  // The load that was last added to the block is the first of its line. It serves the others if it can.
  void materialise(IlFunction& function, IlBlock& block, Line& line, const ConstantLoadInfo& load, u32 firstResult) {
    line.materialised = true;
    line.firstUsed = static_cast<u32>(std::countr_zero(line.mask));
    line.wideSpan = registersFor(static_cast<u32>(std::bit_width(line.mask >> line.firstUsed)));
    const i32 offset = load.line * static_cast<i32>(lineSize_) + static_cast<i32>(line.firstUsed);
    if (offset == load.offset && line.wideSpan == unit_) {
      line.wideRegister = firstResult;
      return;
    }
    line.wideRegister = program_.takeNumbers(line.wideSpan);

    const IlInstruction& narrow = *block.instructions.back();
    auto& wide = function.instructions.add<IlMoveInstruction>(opcode_, program_.executionWidth, line.wideSpan);
    wide.setDestination(0, line.wideRegister);
    std::ranges::copy(narrow.sourceList(), wide.sourceList().begin());
    if (indexed_) wide.source(1).swizzle = load.indexSwizzle;
    wide.setConstantBuffer(load.constantBuffer);
    wide.setImmediate(0, static_cast<u32>(offset));
    block.instructions.push_back(&wide);
  }

  void redirect(std::span<const u32> results, const Line& line, const ConstantLoadInfo& load) {
    const u32 constant = static_cast<u32>(std::countr_zero(load.mask)) - line.firstUsed;
    const bool sharesRegister = !indexed_ && unit_ == 1;
    u32 position = indexed_ ? constant * unit_ : sharesRegister ? constant / 2 : constant;
    for (const u32 result : results) {
      if (position == line.wideSpan) break;  // the constant after the one asked for, which nothing reads
      replacements_[result] = {line.wideRegister + position++, sharesRegister && constant % 2 != 0};
    }
  }

  void renameMergedRegisters(IlInstruction& instruction) const {
    for (u32 i = 0; i < instruction.registerSourceCount(); ++i) {
      for (u32& number : instruction.sourceRegisters(i)) {
        if (number >= replacements_.size() || replacements_[number].number == NO_NUMBER) continue;
        if (replacements_[number].upperHalf) instruction.source(i).element += CHANNEL_COUNT;
        number = replacements_[number].number;
      }
    }
  }

  IlProgram& program_;
  const PinnedNumbers& pinned_;
  const bool indexed_;
  const MoveOpcode opcode_;
  const u32 lineSize_;  // in constants
  const u32 unit_;      // IL registers per register of the chip
  std::map<std::tuple<u32, i32, u32, u8>, Line> lines_;
  std::vector<Replacement> replacements_;  // by number
};

}  // namespace

void mergeConstantLoads(IlProgram& program, const PinnedNumbers& pinned, const KernelLimits& limits,
                        ConstantLoadForm form) {
  ConstantLoadMerger(program, pinned, limits, form).run();
}

}  // namespace norl3d
