#pragma once

#include <array>
#include <bitset>
#include <optional>

#include "norl3d/compiler/native/decoder.h"
#include "norl3d/compiler/native/message_descriptor.h"
#include "norl3d/core/swizzle.h"

namespace norl3d {

// IMM stands for no register at all: an edge of that file only keeps an order.
enum class SchedRegFile : u8 { GRF, MRF, ARF_ACC, ARF_FLAG, ARF_OTHER, IMM };

// One bit for each register of a file.
using RegisterBits = std::bitset<isa::GRF_COUNT>;

// The registers start, start + stride, and so on. The flag file counts sub-registers, and the other architecture
// registers are numbered by their kind.
struct RegisterRange {
  SchedRegFile file = SchedRegFile::IMM;
  u32 start = 0;
  u32 stride = 1;
  u32 count = 0;

  [[nodiscard]] u32 operator[](u32 index) const { return start + index * stride; }
  [[nodiscard]] bool contains(u32 number) const;
  [[nodiscard]] bool overlaps(const RegisterRange& other) const;
  [[nodiscard]] RegisterBits bits() const;
  bool operator==(const RegisterRange&) const = default;
};

// How many registers a file has.
[[nodiscard]] u32 registerCountOf(SchedRegFile file);

struct OperandInfo {
  RegisterRange range;
  ChannelMask components = MASK_XYZW;  // fewer only in Align16
};

// What ties two instructions together. The later one has to wait out a latency only for a true dependency.
enum class Dependency { NONE, WRITE_AFTER_READ, TRUE_OR_OUTPUT };

// What one instruction reads and writes: all that the scheduler knows of it.
struct InstructionDepInfo {
  // `descriptorWord` stands in for the descriptor of a send that takes it from the address register.
  InstructionDepInfo(PlatformId platform, NativeInstruction& code, std::optional<u32> descriptorWord = std::nullopt);

  [[nodiscard]] bool isSend() const { return instruction->opcode() == NativeOpcode::SEND; }
  [[nodiscard]] bool sendsTo(MessageTarget unit) const { return messageTarget == unit; }
  [[nodiscard]] bool writesAccumulator() const { return accumulatorLanesWritten != 0; }
  [[nodiscard]] bool readsAccumulator() const { return accumulatorLanesRead != 0; }

  // Moves an operand to other general registers, here and in the instruction.
  void rewriteSource(u32 slot, u32 start);
  void rewriteDestination(u32 start);

  NativeInstruction* instruction;

  std::array<OperandInfo, 2> sources;
  OperandInfo destination;  // of a send: its response
  RegisterRange message;
  RegisterRange flagReadRange;
  RegisterRange flagWriteRange;
  u32 accumulatorLanesRead = 0;  // explicitly or not
  u32 accumulatorLanesWritten = 0;
  NativePredicate predicate;
  MaskControl maskControl;

  std::optional<MessageTarget> messageTarget;
  u32 sendLatency = 0;

  // Nothing of what the destination's registers held before is left.
  bool writesWholeRegisters = false;
  // Which registers it touches is known only at run time.
  bool unresolvedAccess = false;
  // It works on the mask stacks, which the graph does not track.
  bool touchesUntrackedState = false;
  // Nothing may move across it: flow, a write to ip or the control register, and the send that ends the thread.
  bool isBarrier = false;
};

// Through registers that the two name, leaving the accumulator and the implicit flags aside.
[[nodiscard]] Dependency dependencyBetween(const InstructionDepInfo& earlier, const InstructionDepInfo& later);

// Whether exchanging the two could change a result, the accumulator aside.
[[nodiscard]] bool mustStayInOrder(const InstructionDepInfo& earlier, const InstructionDepInfo& later);

}  // namespace norl3d
