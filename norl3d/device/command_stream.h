#pragma once

#include "norl3d/core/ref_object.h"
#include "norl3d/core/status.h"
#include "norl3d/device/command_packet_writer.h"
#include "norl3d/device/resource_set.h"

namespace norl3d {

class HalDevice;

// Flags of a submission. The flush bits below SUBMIT_KERNEL_FLAGS go to the kernel driver with the batch.
constexpr u64 SUBMIT_KERNEL_FLAGS = flush::STATE_CACHE | flush::TEXTURE_CACHE | flush::RENDER_CACHE;
constexpr u64 SUBMIT_DROP_BATCH = 1u << 18;

// Hands out command space in the current batch buffer, closes the batch and submits it. Every producer reserves some
// bytes, writes at most that many in place, and commits; on STATUS_NOT_READY it submits and reserves again.
class CommandStream final : public RefObject {
 public:
  explicit CommandStream(HalDevice& device);
  ~CommandStream() override;

  const CommandPacketWriter& getPacketWriter() const { return packetWriter_; }
  u32 getLastSubmissionId() const { return lastSubmissionId_; }
  // Whether commands may have been recorded since the last submission.
  bool hasOpenBatch() const { return static_cast<bool>(batchBuffer_); }

  // The largest reservation that succeeds without a submission; 0 while one is open.
  u32 spaceLeft() const;

  // A size that no batch could hold is STATUS_INVALID, and so is a second open reservation.
  Status reserve(u32 size, u8*& address);
  void commit(u32 unwrittenBytes = 0);

  // Reserves, lets `write(u8*& cursor)` write at most `size` bytes, and commits what it wrote.
  template <typename Writer>
  Status emit(u32 size, Writer&& write) {
    u8* start = nullptr;
    RETURN_IF_FAILED(reserve(size, start));
    u8* cursor = start;
    write(cursor);
    commit(size - static_cast<u32>(cursor - start));
    return STATUS_OK;
  }

  // Makes sure that there is a batch, so that the next submission carries a fence. A new batch starts with the
  // snapshots that open the next piece of each open query (QueryManager::writeOpeningSnapshots): a query whose block
  // has no piece left waits there for the chip to finish the batches before, and folds its pieces into one count.
  Status openBatch() { return batchBuffer_ ? STATUS_OK : startBatch(); }

  // STATUS_RETRY means that the kernel driver refused the batch; its commands are gone either way.
  Status submit(u64 flags);
  // Before the state heaps are given out anew: waits for the batches that read them, and dooms the open one.
  void abandonState();

  // Have the chip store a value through the context's first auxiliary view, or its pixel count and a value through the
  // second.
  Status writeStartRecord(u64 value);
  Status writeEndRecord(u64 value);

 private:
  bool isReserving() const { return requestedBytes_ != 0; }
  // The room that a batch keeps at the end of its buffer for what closes it: a snapshot that ends each open query's
  // piece, the fence and the end. No reservation takes it.
  u32 closingBytes() const;
  // All that reservations may take of the batch buffer, what they have taken included.
  u32 fillableBytes() const;
  Status startBatch();
  [[gnu::cold]] Status reserveInNewBatch(u32 size, u8*& address);
  Status submitBatch(u32 kernelFlags);
  void releaseBatch();
  Status findRecordAddress(u32 auxViewIndex, u32& address) const;

  HalDevice& device_;
  ResourceSet& resourceSet_;
  CommandPacketWriter packetWriter_;
  const u32 closingPacketBytes_;  // of the fence and the end
  GpuMemory batchBuffer_;
  u32 capacity_ = 0;  // of the latest batch buffer, in whole commands
  u32 usedBytes_ = 0;
  u32 openingBytes_ = 0;  // of what a batch starts with for the open queries
  u32 requestedBytes_ = 0;
  u32 lastSubmissionId_ = 0;
  bool hasLostState_ = false;
};

}  // namespace norl3d
