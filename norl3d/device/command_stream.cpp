/*
 * Fills one batch buffer at a time. reserve() starts a batch when none is open, a producer writes
 * in place, and commit() advances the used mark. submit() appends the closing snapshots, the fence
 * and the batch end, passes the batch on and releases the buffer whether or not it was accepted.
 * Room for that tail is withheld from reservations. The state heaps are unmapped before a
 * submission and mapped again after it, and a batch whose state was lost is dropped.
 */
#include "norl3d/device/command_stream.h"

#include <algorithm>

#include "norl3d/device/context/render_context.h"
#include "norl3d/device/hal_device.h"
#include "norl3d/device/query_manager.h"
#include "norl3d/device/resource_tracker.h"
#include "norl3d/device/resource_view.h"

namespace norl3d {
namespace {

constexpr u32 COMMAND_ALIGNMENT = sizeof(u32);
constexpr u32 START_RECORD_VIEW = 0;
constexpr u32 END_RECORD_VIEW = 1;

}  // namespace

CommandStream::CommandStream(HalDevice& device)
    : device_(device),
      resourceSet_(*device.getHost().resourceSet),
      packetWriter_(device.platformId(), device.features()),
      closingPacketBytes_(packetWriter_.pipelineSyncSize() + packetWriter_.batchEndSize()) {}

CommandStream::~CommandStream() { releaseBatch(); }

// Computed on each call, because the snapshot share depends on the queries that are open.
u32 CommandStream::closingBytes() const {
  return closingPacketBytes_ + device_.getQueryManager().closingSnapshotBytes();
}

u32 CommandStream::fillableBytes() const { return capacity_ - closingBytes(); }

// The open queries' snapshots open the batch, and as many close it.
Status CommandStream::startBatch() {
  batchBuffer_ = resourceSet_.acquireBatchBuffer();
  if (!batchBuffer_) return STATUS_NO_GPU_MEMORY;

  QueryManager& queries = device_.getQueryManager();
  // Rounded down to whole dwords: 4099 bytes count as 4096.
  capacity_ = batchBuffer_.size / COMMAND_ALIGNMENT * COMMAND_ALIGNMENT;
  // The snapshots count twice, once for the opening and once within closingBytes(). A smaller
  // buffer would make the unsigned subtractions in reserve() wrap.
  if (!batchBuffer_.cpuAddress || capacity_ < queries.closingSnapshotBytes() + closingBytes()) {
    const Status status = batchBuffer_.cpuAddress ? STATUS_INVALID : STATUS_NOT_READY;
    releaseBatch();
    return status;
  }
  u8* cursor = batchBuffer_.cpuAddress;
  queries.writeOpeningSnapshots(cursor);
  // abandonState() compares the two marks to see whether anything was recorded after the opening.
  usedBytes_ = openingBytes_ = static_cast<u32>(cursor - batchBuffer_.cpuAddress);
  return STATUS_OK;
}

// Also clears hasLostState_, so the loss dooms just the batch that recorded the commands.
void CommandStream::releaseBatch() {
  if (batchBuffer_) resourceSet_.releaseAllocation(*batchBuffer_.allocation);
  batchBuffer_ = {};
  usedBytes_ = openingBytes_ = 0;
  hasLostState_ = false;
}

// A batch that holds more than its opening is only marked here; submit() drops it later.
void CommandStream::abandonState() {
  // What opens the queries' pieces reads no state.
  hasLostState_ |= usedBytes_ != openingBytes_;
  device_.getResourceTracker().waitForSubmitted();
}

u32 CommandStream::spaceLeft() const { return isReserving() ? 0 : fillableBytes() - usedBytes_; }

Status CommandStream::reserve(u32 size, u8*& address) {
  if (isReserving()) return STATUS_INVALID;
  address = nullptr;
  // Taking a new batch is rare, and kept apart so that the other reservations make no call.
  if (!batchBuffer_) return reserveInNewBatch(size, address);
  // With 1000 fillable bytes, 900 used and 64 of closing snapshots, a request for 100 fits, 101
  // gives STATUS_NOT_READY, and 937 gives STATUS_INVALID, as a new batch could not hold it either.
  const u32 fillable = fillableBytes();
  if (size <= fillable - usedBytes_) {
    requestedBytes_ = size;
    address = batchBuffer_.cpuAddress + usedBytes_;
    return STATUS_OK;
  }
  // A new batch would open a piece of each open query first.
  return size > fillable - device_.getQueryManager().closingSnapshotBytes() ? STATUS_INVALID : STATUS_NOT_READY;
}

Status CommandStream::reserveInNewBatch(u32 size, u8*& address) {
  RETURN_IF_FAILED(startBatch());
  // Recurses once at most, since a batch now exists.
  return reserve(size, address);
}

void CommandStream::commit(u32 unwrittenBytes) {
  // The clamp stops the unsigned subtraction from wrapping. Reserving 100 bytes and leaving 30
  // unwritten uses 70, which the zero fill below rounds up to 72.
  usedBytes_ += requestedBytes_ - std::min(unwrittenBytes, requestedBytes_);
  requestedBytes_ = 0;
  while (usedBytes_ % COMMAND_ALIGNMENT != 0) batchBuffer_.cpuAddress[usedBytes_++] = 0;
}

Status CommandStream::submit(u64 flags) {
  if (isReserving()) return STATUS_INVALID;
  ResourceTracker& tracker = device_.getResourceTracker();

  // Commands whose state is gone must not reach the chip.
  if (!tracker.unmapStateHeaps()) {
    flags |= SUBMIT_DROP_BATCH;
    device_.getRenderContext().recoverStateHeap();
  }
  if (hasLostState_) flags |= SUBMIT_DROP_BATCH;
  Status status;
  if (flags & SUBMIT_DROP_BATCH) {
    resourceSet_.dropBatch();
  } else {
    status = submitBatch(static_cast<u32>(flags & SUBMIT_KERNEL_FLAGS));
  }
  // Comes after both branches, so a refused or dropped batch is not submitted again.
  releaseBatch();

  // Done after a failed submission too, so that recording can go on.
  if (!tracker.mapStateHeaps()) {
    status.fail(STATUS_INVALID);
    tracker.unmapStateHeaps();
    device_.getRenderContext().recoverStateHeap();
  }
  return status;
}

Status CommandStream::submitBatch(u32 kernelFlags) {
  // Without a batch only the flags are submitted: no fence is written and the sequence does not
  // advance.
  if (!batchBuffer_) return resourceSet_.submitBatch(kernelFlags, lastSubmissionId_, {}) ? STATUS_OK : STATUS_INVALID;

  // No reservation can have taken the room of these.
  ResourceTracker& tracker = device_.getResourceTracker();
  // The tail starts right after the last command. The fence follows the snapshots, so passing it
  // implies that they were executed, and the batch end must come last.
  u8* cursor = batchBuffer_.cpuAddress + usedBytes_;
  device_.getQueryManager().writeClosingSnapshots(cursor);
  tracker.writeFence(cursor);
  packetWriter_.writeBatchEnd(cursor);

  // Built outside the batch buffer, because this packet points at the batch and is handed over
  // separately.
  alignas(u32) u8 batchStart[CommandPacketWriter::MAX_BATCH_START_SIZE];
  cursor = batchStart;
  packetWriter_.writeBatchStart(cursor, static_cast<u32>(batchBuffer_.gpuAddress));
  if (!resourceSet_.submitBatch(kernelFlags, lastSubmissionId_, {batchStart, cursor})) return STATUS_RETRY;

  // The tracker learns of the batch before the sequence advances, so later commands belong to a
  // new point. A refused batch reaches neither call.
  tracker.onSubmitted(lastSubmissionId_);
  tracker.advanceSequence();
  return STATUS_OK;
}

// Fails when the slot holds no view or the view has no resource. The address is cut to the 32 bits
// that the packets take.
Status CommandStream::findRecordAddress(u32 auxViewIndex, u32& address) const {
  const RenderContext& context = device_.getRenderContext();
  const ResourceView* view = context.findAuxView(context.currentShadow().auxViews[auxViewIndex]);
  if (!view || !view->resource()) return STATUS_INVALID;
  address = static_cast<u32>(view->resource()->gpuAddress()) + view->buffer().offset;
  return STATUS_OK;
}

Status CommandStream::writeStartRecord(u64 value) {
  u32 address = 0;
  RETURN_IF_FAILED(findRecordAddress(START_RECORD_VIEW, address));
  // Space for the store is reserved even if the device does not write addresses; emit() gives back
  // what stays unwritten.
  return emit(packetWriter_.flushSize() + packetWriter_.storeDataSize(), [&](u8*& cursor) {
    packetWriter_.writeFlush(cursor, flush::ALL_CACHES);
    if (device_.writesAddresses()) packetWriter_.writeStoreData(cursor, address, value);
  });
}

Status CommandStream::writeEndRecord(u64 value) {
  u32 address = 0;
  RETURN_IF_FAILED(findRecordAddress(END_RECORD_VIEW, address));
  return emit(2 * packetWriter_.pipelineSyncSize(), [&](u8*& cursor) {
    if (!device_.writesAddresses()) return;
    // The record takes 16 bytes: the pixel count at its start, the caller's value 8 bytes later.
    packetWriter_.writePipelineSync(cursor, 0, SyncWrite::PIXEL_COUNT, address);
    packetWriter_.writePipelineSync(cursor, 0, SyncWrite::VALUE, address + sizeof(u64), value);
  });
}

}  // namespace norl3d
