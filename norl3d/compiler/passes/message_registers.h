#pragma once

#include "platform/types.h"

namespace norl3d {

class IlProgram;
class PinnedNumbers;

// Chooses the message registers of every instruction that sends. If the program's options allow it, a value that only
// one message of its own block reads is computed straight into its place there, and leaves both operand lists.
// With `reservesSpillRegisters`, the lowest message registers stay free for spill code. Needs the live sets, and
// keeps them valid.
void assignMessageRegisters(IlProgram& program, const PinnedNumbers& pinned, u32 messageRegisterCount,
                            bool reservesSpillRegisters);

}  // namespace norl3d
