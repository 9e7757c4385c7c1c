#pragma once

#include "norl3d/compiler/il/il_instruction.h"
#include "norl3d/compiler/native/message_descriptor.h"

// The kinds that only geometry kernels have. There an IL register is half a chip register, so a header spans two.
namespace norl3d {

// The comments give the sources and, behind the arrow, the destinations; these have the instruction's span.
enum class GeometryOpcode : u8 {
  URB_WRITE,
  FF_SYNC,
  STREAMED_VERTEX_BUFFER_WRITE,

  // Reads: header -> data. Writes: header pair, data pair -> the commit, unless the span is 0.
  STREAMED_VERTEX_BUFFER_INDEX_READ,
  STREAMED_VERTEX_BUFFER_INDEX_WRITE,
  STREAM_OUTPUT_STATISTICS_READ,
  STREAM_OUTPUT_STATISTICS_WRITE,
  PRIMITIVE_ID_READ,
  PRIMITIVE_ID_WRITE,

  FLAGTOREG,  // flag -> its 16 bits
  MOV_I,      // immediate -> value
  OR_I,       // value, immediate -> value
  AND_I,
  MOV,
  FCMPN_I,   // value, immediate -> flag: not less
  UADD_I_P,  // predicate flag, value, immediate -> value
  UADD_I_O,  // value, immediate -> overflow flag, value

  SETBITSET,  // bit index, bit set (eight registers), byte masks -> the bit set, changed in place
  GETBITSET,  // the same -> a value that is not zero when the bit is set
};

// The geometry thread's counters in memory, and the operations on them. All ignore the channel mask.
class IlGsIntegerInstruction final : public IlInstruction {
 public:
  static bool isKind(IlKind kind) { return kind == IlKind::GS_INTEGER; }

  IlGsIntegerInstruction(IlArena& arena, GeometryOpcode opcode, u32 width, u32 span);

  GeometryOpcode opcode() const { return static_cast<GeometryOpcode>(subOpcode()); }

  // The stream-output buffer whose index is read or written.
  void setBufferIndex(u32 buffer) { bufferIndex_ = buffer; }
  // Address the record whose number is in the header instead of the first.
  void setOffsetByIndex(bool on) { offsetByIndex_ = on; }
  // The dwords of one record.
  void setElementStride(u32 dwords);

 private:
  static constexpr u32 DEFAULT_STRIDE = 4;

  bool isWrite() const { return hasSideEffect(); }
  bool isScatteredWrite() const { return isWrite() && elementStride_ % DEFAULT_STRIDE != 0; }
  u32 bindingIndex(const KernelCodeEmitter& emitter) const;

  void appendKeyFields(ExpressionKey& key) const override;
  Status emit(KernelCodeEmitter& emitter) const override;
  Status emitDataPortRead(KernelCodeEmitter& emitter) const;
  Status emitDataPortWrite(KernelCodeEmitter& emitter) const;
  Status emitVectorOperation(KernelCodeEmitter& emitter) const;

  u32 bufferIndex_ = 0;
  u32 elementStride_ = DEFAULT_STRIDE;
  bool offsetByIndex_ = false;
};

// A set of bits in registers, addressed by a run-time index. Byte j of the byte masks must have only bit j set.
class IlGsBitSetInstruction final : public IlInstruction {
 public:
  static constexpr u32 BIT_SET_REGISTERS = 8;

  static bool isKind(IlKind kind) { return kind == IlKind::GS_BIT_SET; }

  IlGsBitSetInstruction(IlArena& arena, GeometryOpcode opcode, u32 width, u32 span);

 private:
  Status emit(KernelCodeEmitter& emitter) const override;
};

// What the chip counts when it takes the first write of a stream-output instruction.
struct StreamOutControl {
  bool countsPrimitiveWritten = false;
  bool countsStorageNeeded = false;
  bool advancesIndices = false;
};

// Writes one vertex to the stream-output buffers. Each entry is two sources: its index and its four values.
class IlStreamOutInstruction final : public IlInstruction {
 public:
  static bool isKind(IlKind kind) { return kind == IlKind::STREAM_OUT; }

  IlStreamOutInstruction(IlArena& arena, u32 width, u32 entryCount, const StreamOutControl& control);

 private:
  Status emit(KernelCodeEmitter& emitter) const override;

  StreamOutControl control_;
};

// URB_WRITE or FF_SYNC. The sources are `valueCount` rows and the header pair. The destination pair, which exists when
// the message has a response length, takes the handle of a new entry.
class IlUrbInstruction final : public IlInstruction {
 public:
  static bool isKind(IlKind kind) { return kind == IlKind::URB; }

  // The message length follows from `valueCount`; FF_SYNC reads only the response length and `allocate`.
  IlUrbInstruction(IlArena& arena, GeometryOpcode opcode, u32 width, u32 valueCount, const UrbWriteMessage& message);

  const UrbWriteMessage& message() const { return message_; }

 private:
  u32 valueCount() const { return ownRegisterSourceCount() - 1; }

  void addPayloadSlots(PayloadSlotMap& map) const override;
  Status emit(KernelCodeEmitter& emitter) const override;
  Status emitValues(KernelCodeEmitter& emitter) const;

  UrbWriteMessage message_;
};

}  // namespace norl3d
