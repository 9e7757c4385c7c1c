#pragma once

#include "norl3d/compiler/passes/token/program_code.h"

namespace norl3d {

// How the conditionals, loops and switches of one function nest. A block is known by the index of its opener.
class FlowStructure {
 public:
  static constexpr u32 NO_BLOCK = ~0u;

  // STATUS_INVALID unless every block is closed by its own kind of closer, every break and continue has something
  // to leave, every label stands directly in a switch and has an immediate value, and no conditional has two
  // elses nor any switch two defaults.
  Status build(const TokenCode& code);

  // The innermost block around an instruction. Openers and closers stand outside their own block.
  u32 parentOf(u32 at) const { return places_[at].parent; }
  u32 closerOf(u32 block) const { return places_[block].closer; }
  bool hasElse(u32 block) const { return places_[block].hasElse; }

  // The innermost loop, which a continue restarts, and the innermost loop or switch, which a break leaves.
  u32 loopOf(u32 at) const { return places_[at].loop; }
  u32 breakTargetOf(u32 at) const { return places_[at].breakTarget; }

 private:
  struct Place {
    u32 parent = NO_BLOCK;
    u32 loop = NO_BLOCK;
    u32 breakTarget = NO_BLOCK;
    u32 closer = 0;
    bool hasElse = false;
  };

  std::vector<Place> places_;
};

}  // namespace norl3d
