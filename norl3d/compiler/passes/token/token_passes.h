#pragma once

#include "norl3d/compiler/passes/token/program_code.h"

// The passes that the pass sets are made of. Each keeps what the program computes, and may throw std::bad_alloc.
namespace norl3d {

// Before splitting.

// Turns the elements of temporary arrays into plain temporaries, unless a register indexes any array. Reading an
// element that no earlier instruction writes is STATUS_INVALID.
Status flattenIndexedTemps(ProgramCode& code);

// Cuts the program into its main function and one function for each label, without what follows a return at the
// top level. Flow that does not nest properly is STATUS_INVALID.
Status splitFunctions(ProgramCode& code);

// After splitting.

// Fills in the functions' call facts. A call of a label that no function has is STATUS_INVALID.
Status buildCallGraph(ProgramCode& code);

// Turns each CALL_TEST into a CALL inside a conditional.
Status expandConditionalCalls(ProgramCode& code);

// Unrolls the innermost counted loops that then have at most `budget` instructions, and removes single-pass loops.
Status unrollLoops(ProgramCode& code, u32 budget);
// Replaces each LOOP whose first way out is an unconditional break by what stands before that break.
Status removeSinglePassLoops(ProgramCode& code);

// Drops the conditionals and switch cases that the conditions around them have already decided.
Status pruneKnownConditions(ProgramCode& code);

// Turns a switch with one label into a conditional, or into plain code.
Status lowerSingleLabelSwitches(ProgramCode& code);
// Turns each switch into conditionals inside a loop that runs once. That loop would capture a continue meant for a
// loop around the switch, so such a continue is STATUS_INVALID.
Status lowerSwitches(ProgramCode& code);

// Leaves each function with no return but the one at its end.
Status lowerReturns(ProgramCode& code);

// When the call graph shows that calls may nest deeper than the chip can follow, skips those that would.
Status guardCallDepth(ProgramCode& code);

enum class InlineMode {
  NEVER,
  ALWAYS,   // refuses a program whose call graph shows recursion
  BY_SIZE,  // functions that have one caller, then the smallest, while the program stays within the budget
};

struct InlinePolicy {
  InlineMode mode;
  u32 budget;    // instructions
  u32 callCost;  // instructions that inlining one call saves
};
Status inlineFunctions(ProgramCode& code, const InlinePolicy& policy);

// Moves the most used constant-buffer channels into free pushed constants and notes them in the component map.
Status promoteConstants(ProgramCode& code);

}  // namespace norl3d
