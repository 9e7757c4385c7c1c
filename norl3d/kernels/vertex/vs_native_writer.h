#pragma once

#include <bitset>
#include <optional>

#include "norl3d/compiler/native/assembler.h"
#include "norl3d/kernels/kernel_program.h"
#include "norl3d/kernels/vertex/register_pool.h"

namespace norl3d {

class InstructionDecoder;

// The first register of every thread's payload, and the usual header of its messages.
inline constexpr NativeOperand THREAD_HEADER = isa::grf(0).ud();

// The token program's predicate lives in f0.1; the kernel's own comparisons use f0.0.
constexpr u32 PREDICATE_FLAG = 1;

// Vectors that are the same for both vertices lie two to a register.
constexpr NativeOperand sharedVector(const NativeOperand& first, u32 index) {
  return first.next(index / 2).at(index % 2 * CHANNEL_COUNT).scalar();
}

// The code builder of a direct vertex kernel. A thread runs two vertices, one in each half of every register, so most
// of its code is Align16. The writer sees every instruction, which lets it work around two register hazards and know
// what the accumulator holds.
class VsNativeWriter final : public NativeCodeBuilder {
 public:
  VsNativeWriter(const KernelTarget& target, KernelBuffer& buffer);

  Status emitInstruction(const NativeInstruction& instruction) override;

  Assembler vectors() { return Assembler(*this, {.accessMode = AccessMode::ALIGN16}); }
  Assembler channels() { return Assembler(*this); }

  bool has(Feature feature) const { return features().has(feature); }
  void refuse() { noteStatus(STATUS_INVALID); }

  // Whether one vertex may sit out what is written now.
  bool isInFlow() const { return ifDepth() != 0 || loopDepth() != 0; }

  // Whether the last instruction left these channels of `source` in the accumulator as well.
  bool accumulatorHolds(const NativeOperand& source, ChannelMask channels) const;

  // Registers. To run out of them through the writer fails the kernel; the pool itself is for those who can do without.
  RegisterPool& registers() { return registers_; }
  NativeOperand reserve(u32 count = 1);
  Temporary takeTemp() { return require(registers_.takeTemp()); }
  Temporary takeTempBlock(u32 count) { return require(registers_.takeTempBlock(count)); }
  u32 takeMessageRegisters(u32 count = 1) { return getRegisterCounter().takeWrapped(count); }

  // Whether `spare` registers remain below the count that lets the unit run all its threads.
  bool isWithinBudget(u32 spare) const { return registers_.allocated() + spare <= kernelLimits().registersPerThread(); }

  // The thread's header with `word` as its offset or sampler control: in a register of the caller's, or in one that is
  // kept for all such messages from the first that every path passes.
  void buildHeader(const NativeOperand& header, u32 word);
  Temporary takeMessageHeader(u32 word);

  // An if, iff, else, while, break or cont. The bias is added to the jump, in instructions.
  void emitJump(NativeOpcode opcode, NativePredicate predicate = {}, i32 bias = 0);
  void emitEndif();

  // Points the address register at one register for each vertex: the one whose address the table has at `index`.
  void emitLoadAddressRegister(const NativeOperand& table, const NativeOperand& index);
  void emitMovIndirect(const NativeOperand& destination);
  void emitIndirectStore(const NativeOperand& source);

 private:
  using RegisterSet = std::bitset<isa::GRF_COUNT>;

  Temporary require(Temporary temporary);
  void setHeaderWord(const NativeOperand& header, u32 word);

  Status appendAroundHazards(const InstructionDecoder& instruction);
  void noteAccumulator(const InstructionDecoder& instruction);

  RegisterPool registers_;
  Temporary messageHeader_;

  // Written and not read since: by any instruction, and by a send.
  RegisterSet unreadDest_;
  RegisterSet unreadSendDest_;

  std::optional<NativeOperand> accumulatorTwin_;  // the destination that got the accumulator's value
};

// Sends `source`, or with a null source what the message registers already hold, to the math unit. The message's
// lengths follow from its function. A second operand stands in the message register after `m`.
void emitMath(const Assembler& a, const NativeOperand& destination, const NativeOperand& source, MathMessage message,
              u32 m);
// The same for a function of one operand, in the next message register.
void emitMath(const Assembler& a, const NativeOperand& destination, const NativeOperand& source, MathMessage message);

}  // namespace norl3d
