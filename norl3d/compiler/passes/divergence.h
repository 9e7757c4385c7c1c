#pragma once

#include "norl3d/compiler/passes/il_block.h"

namespace norl3d {

class IlProgram;

// Liveness follows single channels, so in an else-part the result of the then-part looks dead: the channels that hold
// it are switched off, and an ordinary write leaves their lanes alone. These deal with the writes that do not.

// Whether the instruction may change lanes of its destinations that belong to channels which are switched off.
bool mayWriteInactiveChannels(const IlInstruction& instruction, const IlProgram& program);

// Whether its results are laid out otherwise than one lane for each channel, so that only a move that ignores the
// channel mask keeps them whole.
bool writesWholeRegisters(const IlInstruction& instruction);

// What the channels that sit out any of the program's CALLs will need. Needs the live sets.
NumberList heldAcrossCalls(const IlProgram& program);

// COPYFLAG overwrites the bits of all channels. Where those of waiting channels may matter, this makes the copy go
// through a register instead, which respects the mask. Needs the live sets, and keeps them valid.
void maskFlagCopies(IlProgram& program);

// A partial write of a flag whose old value lies in another flag starts with a copy of that whole flag, the bits of
// waiting channels too. Where those may matter, this brings the old value over through a register first, which
// respects the mask, so that the write finds it in its own flag. For after coalescing, when sources and destinations
// that share a flag have one number; the live sets must be solved again if it answers true.
bool maskOldFlagValues(IlProgram& program);

}  // namespace norl3d
