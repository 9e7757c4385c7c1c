#pragma once

#include "norl3d/compiler/il/il_instruction.h"

namespace norl3d {

enum class JoinSplitOpcode : u8 { JOINREG = 28, SAMPLESPLITREG = 29, SPLITREG = 30 };

// Gathers equal parts into one block of registers. Only the parts that the allocator has not put in place are copied.
class IlJoinRegInstruction final : public IlInstruction {
 public:
  IlJoinRegInstruction(IlArena& arena, u32 executionWidth, u32 sourceSpan, u32 destinationSpan);

  static bool isKind(IlKind kind) { return kind == IlKind::JOIN_REG; }

 private:
  Status emit(KernelCodeEmitter& emitter) const override;
};

// Cuts a block of registers into equal parts. SAMPLESPLITREG also tells the middle end which parts of a sampler's
// result nobody reads, so that the message need not return them.
class IlSplitRegInstruction final : public IlInstruction {
 public:
  IlSplitRegInstruction(IlArena& arena, JoinSplitOpcode opcode, u32 executionWidth, u32 sourceSpan,
                        u32 destinationSpan);

  static bool isKind(IlKind kind) { return kind == IlKind::SPLIT_REG; }
  JoinSplitOpcode opcode() const { return static_cast<JoinSplitOpcode>(subOpcode()); }

  bool isSourceElementUnused(u32 i, u32 element) const override;
  void noteLiveRegisters(std::span<const ChannelMask> liveChannels) override;
  void releaseUnusedOperands() override;

 private:
  static constexpr u32 MAX_SAMPLE_SPAN = 32;

  Status emit(KernelCodeEmitter& emitter) const override;

  u32 unusedRegisters_ = 0;  // one bit for each register of the source
};

}  // namespace norl3d
