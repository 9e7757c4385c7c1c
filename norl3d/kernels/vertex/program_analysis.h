#pragma once

#include <optional>
#include <vector>

#include "norl3d/compiler/passes/token/flow_structure.h"

namespace norl3d {

// What the translation must know of a vertex program before it begins. Instructions are known by their place in `code`.
class ProgramAnalysis {
 public:
  struct TempFacts {
    bool isNamed = false;
    bool indexesConstants = false;
    std::optional<u32> lastWriteInLoop;
  };

  // STATUS_INVALID for flow that does not nest, an output that was not declared, and an address that is no temporary.
  Status scanProgram(const TokenProgram& program, std::optional<u32> positionOutput);

  const TokenCode& code() const { return code_; }
  const FlowStructure& flow() const { return flow_; }
  bool hasContinue(u32 loop) const { return continued_[loop]; }

  // By index, up to the highest that an instruction names.
  const std::vector<TempFacts>& temps() const { return temps_; }

  // The channels of an output that are written on every path.
  ChannelMask outputWriteMask(u32 output) const { return outputWriteMasks_[output]; }
  u32 positionWLastWriter() const { return positionWLastWriter_; }

  // The instructions that compute a constant's index from nothing but the payload and literals, and that can run before
  // all others. The constants can then be on their way while the program starts.
  const std::vector<u32>& earlyList() const { return earlyList_; }

 private:
  Status scanInstruction(u32 at, const TokenProgram& program, std::optional<u32> positionOutput);
  Status scanAddressing(const TokenOperand& operand);
  TempFacts& name(u32 temp);
  void selectEarlyInstructions();
  bool isMovable(u32 at) const;

  TokenCode code_;
  FlowStructure flow_;
  std::vector<bool> continued_;
  std::vector<TempFacts> temps_;
  std::vector<ChannelMask> outputWriteMasks_;
  u32 positionWLastWriter_ = 0;
  std::vector<u32> earlyList_;
};

}  // namespace norl3d
