#pragma once

#include <algorithm>
#include <bit>

#include "norl3d/compiler/il/kinds/kind_emitter.h"
#include "norl3d/compiler/il/kinds/move_instruction.h"

namespace norl3d {

// The two halves of the move kind's emitter.
Status emitRegisterMove(const IlMoveInstruction& move, KernelCodeEmitter& code);
Status emitDataPortMove(const IlMoveInstruction& move, KernelCodeEmitter& code);

// Numbers the channels of one or two registers from 0 up. `a` gives the mask control.
void emitRamp(const Assembler& a, const NativeOperand& first, u32 registerCount);

// How many of the registers that are left the next block write takes: 4, 2 or 1.
constexpr u32 blockWriteRegisters(u32 remaining) { return std::bit_floor(std::min(remaining, 4u)); }

}  // namespace norl3d
