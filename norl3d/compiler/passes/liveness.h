#pragma once

#include <vector>

#include "platform/types.h"

namespace norl3d {

class IlProgram;

enum class ChannelNarrowing { OFF, ON };

// Fills the live sets of every block and marks the instructions whose results nobody reads as removed. Inside a block
// it follows the four channels of a register one by one; with narrowing, instructions stop computing the dead ones.
// Operands that have become useless are released.
void solveLiveRegisters(IlProgram& program, ChannelNarrowing narrowing);

// Unlinks the instructions and phis that are marked as removed.
void removeDeadInstructions(IlProgram& program);

// Defines, at the start of the program, every flag and register outside the payload that is read before it is written.
// The definitions emit no code. Needs the live sets.
void insertInitInstructions(IlProgram& program);

// Unlinks the computations whose results no instruction names. Far cheaper than the analysis, and all that it takes
// to clear away the copies that forwarding has left behind in single-assignment form.
void removeUnreadInstructions(IlProgram& program);

// For each number, how many source operands name it.
std::vector<u32> countReads(const IlProgram& program);

}  // namespace norl3d
