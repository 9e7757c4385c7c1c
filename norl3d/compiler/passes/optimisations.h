#pragma once

#include "norl3d/core/status.h"

namespace norl3d {

class IlProgram;
class PayloadLayout;
class PinnedNumbers;
class UseDefChain;
struct KernelLimits;

// The passes over single-assignment form. Most only redirect readers, and leave what has lost them to be swept away.

// Makes the readers of a copy read its source.
void forwardCopies(IlProgram& program, const PinnedNumbers& pinned);

// The same, and turns an instruction into copies when one that dominates it has computed the same.
Status eliminateCommonSubexpressions(IlProgram& program, const PinnedNumbers& pinned);

// Moves the saturate of an FMOV onto the instruction that computes its source, when nothing else reads that.
void propagateCopies(IlProgram& program);

// Joins the one-register copies at the exits of subroutines that hand over one wider value.
void foldMoves(IlProgram& program);

// Serves the loads from one line of a constant buffer by a single wide load.
enum class ConstantLoadForm { DIRECT, INDEXED };
void mergeConstantLoads(IlProgram& program, const PinnedNumbers& pinned, const KernelLimits& limits,
                        ConstantLoadForm form);

// Makes the readers of a replicated element or vector take it from where it lies.
void foldReplicates(IlProgram& program, const PinnedNumbers& pinned);

// Turns the per-channel constant loads whose index is the same in all channels into block loads.
void lowerScalarConstantLoads(IlProgram& program, const PayloadLayout& layout);

// Starts slow messages as early in their blocks as their sources allow, and computes the operands of a render-target
// write as late as possible.
void reorderForLatency(IlProgram& program, const PinnedNumbers& pinned, u32 maxRegisters);

// Lets every instruction fold the sources that immediate moves have loaded. Not part of compileIlProgram.
Status foldProgramConstants(IlProgram& program, UseDefChain& uses);

}  // namespace norl3d
