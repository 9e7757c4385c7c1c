#pragma once

#include "norl3d/compiler/il/il_instruction.h"

// The nodes with which a vertex kernel hands over its outputs.
namespace norl3d {

// Turns the point size, the first swizzled component of the source, into its fixed-point field of the vertex header.
class PointSizeNode final : public IlInstruction {
 public:
  static bool isKind(IlKind kind) { return kind == IlKind::POINT_SIZE_NODE; }

  PointSizeNode(IlArena& arena, u32 width);

 private:
  Status emit(KernelCodeEmitter& emitter) const override;
};

// Writes one chunk of the output rows to the URB. The sources are the rows and then the thread's header.
class MessageNode final : public IlInstruction {
 public:
  static constexpr u32 MAX_ROWS = 14;

  static bool isKind(IlKind kind) { return kind == IlKind::MESSAGE_NODE; }

  MessageNode(IlArena& arena, u32 width, u32 rowCount);

  // The last chunk completes the entry and ends the thread.
  void setLastChunk(bool on) { lastChunk_ = on; }
  // In pairs of rows.
  void setOffset(u32 offset) { offset_ = offset; }

 private:
  u32 rowCount() const { return registerSourceCount() - 1; }
  void addPayloadSlots(PayloadSlotMap& map) const override;
  Status emit(KernelCodeEmitter& emitter) const override;

  u32 offset_ = 0;
  bool lastChunk_ = false;
};

}  // namespace norl3d
