// Where stream output goes on. The chip counts the vertices written to a target from the target's start offset; a new
// offset or a new stride makes that count meaningless, so it is folded into the offset and started over.

#include <algorithm>

#include "norl3d/device/context/p3467/render_context_p3467.h"
#include "norl3d/device/hal_device.h"
#include "norl3d/device/resource_tracker.h"
#include "norl3d/device/resource_view.h"
#include "norl3d/tokens/stream_output_declaration.h"

namespace norl3d {
namespace {

constexpr u32 LOCK_FOR_UPDATE = 0;
constexpr u32 LOCK_FOR_OVERWRITING = 10;

// A single target takes whole vertices; otherwise each entry has a target to itself.
u32 strideOf(const StreamOutputDeclaration& declaration, u32 entryIndex) {
  if (declaration.usesOnlyTargetZero()) return declaration.getStride();
  const StreamOutputDeclaration::Entry* entry = declaration.getEntry(entryIndex);
  // A missing entry yields 0. RenderContextP7::emitStreamOutputOffsets tests for that before the
  // stride is used as a divisor.
  return entry ? entry->getByteSize() : 0;
}

u32 counterAt(const u8* counters, u32 thread) {
  u32 count;
  // Each thread has a 32-bit count of its own: thread 3's begins at byte 12.
  std::memcpy(&count, counters + thread * sizeof(u32), sizeof(u32));
  return count;
}

}  // namespace

Resource* RenderContextP3467::findStreamOutputBuffer(u32 target) const {
  const ResourceView* view = findView(shadow().streamOutputTargets[target]);
  Resource* buffer = view ? view->resource() : nullptr;
  return buffer && buffer->kind() == ResourceKind::STREAM_OUTPUT_BUFFER ? buffer : nullptr;
}

Status RenderContextP3467::emitStreamOutputOffsets() {
  const StreamOutputDeclaration* declaration = findStreamOutputDeclaration(shadow().streamOutputDeclaration);
  for (u32 i = 0; declaration && i < declaration->getEntryCount(); ++i) {
    const StreamOutputDeclaration::Entry& entry = *declaration->getEntry(i);
    // When several entries share target 0, the first call records the new stride and clears the
    // pending start, so the calls for the later entries return early.
    if (entry.isSet) RETURN_IF_FAILED(restartStreamOutput(entry.target, strideOf(*declaration, i)));
  }
  return STATUS_OK;
}

Status RenderContextP3467::restartStreamOutput(u32 target, u32 stride) {
  MappableBuffer* counters = findOutputBuffer(shadow().streamOutputCounters[target]);
  if (!counters) return STATUS_OK;
  Resource* buffer = findStreamOutputBuffer(target);
  const StreamOutputPosition position = buffer ? buffer->streamOutput : StreamOutputPosition{};
  // Only an append whose stride changes needs the old count. Going from 12-byte to 16-byte
  // vertices, what has been written is still counted in units of 12 bytes, so it must become part
  // of the offset before the count restarts.
  const bool readsBack = shadow().streamOutputOffsets[target] == STREAM_OUTPUT_APPEND && stride != position.stride;
  if (!readsBack && !position.startPending) return STATUS_OK;

  // Reading needs the chip to be done with the counters. If it is not, the failure reaches
  // validateAndEmit, which keeps its marks, and the next validation tries again. Overwriting reads
  // no count and skips this test.
  if (readsBack && !device().getResourceTracker().isIdle(counters->lastUseSequence)) return STATUS_NOT_READY;
  u8* counts = counters->lock(readsBack ? LOCK_FOR_UPDATE : LOCK_FOR_OVERWRITING);
  if (!counts) return STATUS_NOT_READY;
  if (readsBack) {
    u32 written = 0;
    for (u32 thread = 0; thread < limits().sfThreads.max; ++thread)
      written = std::max(written, counterAt(counts, thread));
    // The threads' counts are not added up; the highest stands for the target. With counts of 40
    // and 38, a start of 256 and an old stride of 16, the new offset is 256 + 40 * 16 = 896.
    setStreamOutputOffset(target, position.start + written * position.stride);
  }
  std::memset(counts, 0, counters->sizeBytes());
  if (!counters->unlock()) return STATUS_NOT_READY;

  packet::STREAM_INDEX_VALUE.set(packets().streamIndices[target], 0);
  shadow().dirtyPackets |= platformPackets_ & nthPacket(Packet::STREAM_INDEX, target);
  if (buffer) {
    buffer->streamOutput.stride = stride;
    buffer->streamOutput.startPending = false;
  }
  return STATUS_OK;
}

Status RenderContextP7::emitStreamOutputOffsets() {
  constexpr u32 UNUSED_TARGET_LIMIT = 0x80000000;
  const StreamOutputDeclaration* declaration = findStreamOutputDeclaration(shadow().streamOutputDeclaration);
  if (!declaration) return STATUS_OK;

  Status status;
  // Counts the used targets, not all of them: with targets 0 and 2 in use, target 2 takes its
  // stride from entry 1.
  u32 entry = 0;
  for (u32 target = 0; target < MAX_STREAM_OUTPUT_TARGETS; ++target) {
    if (!declaration->usesTarget(target)) {
      setStreamIndexLimit(target, UNUSED_TARGET_LIMIT);
      continue;
    }
    const u32 stride = strideOf(*declaration, entry++);
    if (!findView(shadow().streamOutputTargets[target])) {
      setStreamIndexLimit(target, 0);
    } else if (Resource* buffer = findStreamOutputBuffer(target); buffer && stride != 0) {
      status.keepFirstFailure(limitStreamOutput(target, *buffer, stride));
    }
  }
  RETURN_IF_FAILED(status);
  // This comes last because the restart stores the new stride and clears startPending, and
  // limitStreamOutput needs both as they were to see that the counters will start over.
  return RenderContextP3467::emitStreamOutputOffsets();
}

// The limit counts from the same start as the counters, so it changes only when they are about to start over.
Status RenderContextP7::limitStreamOutput(u32 target, Resource& buffer, u32 stride) {
  const StreamOutputPosition& position = buffer.streamOutput;
  u64 usedBytes = shadow().streamOutputOffsets[target];
  if (usedBytes == STREAM_OUTPUT_APPEND) {
    MappableBuffer* counters = findOutputBuffer(shadow().streamOutputCounters[target]);
    if (stride == position.stride || !counters) return STATUS_OK;
    RETURN_IF_FAILED(device().getResourceTracker().waitIfSubmitted(counters->lastUseSequence));
    const u8* counts = counters->lock(LOCK_FOR_READING);
    if (!counts) return STATUS_NOT_READY;
    usedBytes = position.start + u64{position.stride} * counterAt(counts, 0);
    counters->unlock();
  } else if (!position.startPending) {
    return STATUS_OK;
  }
  // Only whole vertices count: 1000 bytes with 200 used leave 800, which hold 50 vertices of 16
  // bytes. The comparison keeps the unsigned subtraction from wrapping when the offset lies at or
  // past the end.
  setStreamIndexLimit(target,
                      usedBytes < buffer.sizeBytes() ? static_cast<u32>(buffer.sizeBytes() - usedBytes) / stride : 0);
  return STATUS_OK;
}

void RenderContextP7::setStreamIndexLimit(u32 target, u32 vertices) {
  packet::STREAM_INDEX_LIMIT.set(packets().streamIndices[target], vertices);
  shadow().dirtyPackets |= nthPacket(Packet::STREAM_INDEX, target);
}

}  // namespace norl3d
