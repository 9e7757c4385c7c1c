#pragma once

#include <optional>
#include <vector>

#include "norl3d/compiler/native/instruction.h"
#include "norl3d/core/status.h"

namespace norl3d {

class NativeCodeBuilder;

// The code builder's bookkeeping of structured flow before platform 8. It pairs ifs and loops by nesting and fills
// in their jumps and pop counts. The chip's mask stacks hold only one unit of nesting, so it also asks for them to be
// saved and restored wherever the code crosses from one unit into another.
class FlowTracker {
 public:
  // Appends the instruction with whatever must come before and after it. May throw std::bad_alloc.
  Status append(NativeCodeBuilder& code, NativeInstruction instruction);

  // Emits what the last while left for the code behind its loop.
  Status emitLoopExit(NativeCodeBuilder& code);

  u32 ifDepth() const { return static_cast<u32>(openIfs_.size()); }
  u32 loopDepth() const { return static_cast<u32>(openLoops_.size()); }

 private:
  class Step;

  // A break or cont whose target is still to come.
  struct Exit {
    u32 index;
    u32 ifsLeft;  // the if blocks of its loop that it stands in
  };

  struct Loop {
    u32 doIndex = 0;
    u32 outerIfDepth = 0;
    size_t firstBreak = 0;
    size_t firstCont = 0;
  };

  Loop innermostLoop() const { return openLoops_.empty() ? Loop{} : openLoops_.back(); }

  std::vector<u32> openIfs_;  // the index of each one's if, iff or else
  std::vector<Loop> openLoops_;
  std::vector<Exit> breaks_;
  std::vector<Exit> conts_;
  std::optional<u32> breakFixup_;  // the levels that a fix-up block behind the loop has to pop
  bool loopStackRestorePending_ = false;
};

}  // namespace norl3d
