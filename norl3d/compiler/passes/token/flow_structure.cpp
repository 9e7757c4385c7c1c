/*
 * Walks a function's instructions once, carrying the innermost block, loop and break target along,
 * and stores that state for each instruction while checking that blocks nest. A closer brings back
 * the state saved at its opener, so the table of places doubles as the stack. The answers can be
 * relied on only after build has returned STATUS_OK.
 */
#include "norl3d/compiler/passes/token/flow_structure.h"

namespace norl3d {

using enum TokenOpcode;

namespace {

bool closes(TokenOpcode closer, TokenOpcode opener) {
  if (opensConditional(opener)) return closer == END_IF;
  if (opener == SWITCH) return closer == END_SWITCH;
  if (opener == WHILE) return closer == END_WHILE;
  if (opener == FOR) return closer == END_FOR;
  // These two open the same loop and differ only in name.
  return isOneOf(opener, LOOP, REPEAT) && isOneOf(closer, END_LOOP, UNTIL);
}

}  // namespace

Status FlowStructure::build(const TokenCode& code) {
  places_.assign(code.size(), {});
  Place here;
  for (u32 at = 0; at < code.size(); ++at) {
    const TokenOpcode opcode = code[at].opcode;
    const TokenOpcode opener = here.parent == NO_BLOCK ? NONE : code[here.parent].opcode;
    if (closesBlock(opcode)) {
      // With no block open the opener is NONE, so a stray closer fails here, before places_ is
      // indexed with NO_BLOCK.
      if (!closes(opcode, opener)) return STATUS_INVALID;
      Place& block = places_[here.parent];
      block.closer = at;
      here = {block.parent, block.loop, block.breakTarget};
    }
    places_[at] = here;

    const bool misplaced = (isBreak(opcode) && here.breakTarget == NO_BLOCK) ||
                           (isContinue(opcode) && here.loop == NO_BLOCK) ||
                           (isOneOf(opcode, CASE, DEFAULT) && opener != SWITCH) ||
                           (opcode == ELSE && (!opensConditional(opener) || places_[here.parent].hasElse)) ||
                           (opcode == DEFAULT && opener == SWITCH && places_[here.parent].hasElse);
    if (misplaced || (opcode == CASE && !code[at].sources[0].isImmediate())) return STATUS_INVALID;

    // A switch's default is its else: what runs when nothing else does, so there is one at most.
    if (isOneOf(opcode, ELSE, DEFAULT)) places_[here.parent].hasElse = true;
    // Changed only after the place is stored, so an opener lies outside its own block. A switch at
    // 5 in a loop at 2 moves the break target to 5 but leaves the loop at 2.
    if (opensBlock(opcode)) here.parent = at;
    if (opensLoop(opcode)) here.loop = at;
    if (opensLoop(opcode) || opcode == SWITCH) here.breakTarget = at;
  }
  return here.parent == NO_BLOCK ? STATUS_OK : STATUS_INVALID;
}

}  // namespace norl3d
