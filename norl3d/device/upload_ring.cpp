/*
 * Hands out aligned pieces of one mapped buffer, which is created at the first allocation that
 * finds none.
 */
#include "norl3d/device/upload_ring.h"

#include "norl3d/device/hal_device.h"
#include "norl3d/device/resource_tracker.h"

namespace norl3d {

Status UploadRing::allocate(u32 size, u32 alignment, UploadRange& out) {
  if (size > bufferSize_) return STATUS_INVALID;
  // The sum is 64 bits wide, so a size near the 32-bit limit cannot wrap and seem to fit.
  if (alignUp(u64{used_}, alignment) + size > bufferSize_) retire();
  if (!current_) {
    RefPtr<MappableBuffer> buffer;
    RETURN_IF_FAILED(createMappableBuffer(*device_, usage_, bufferSize_, buffer));
    if (!buffer->lock(LOCK_FOR_WRITING)) return STATUS_INVALID;
    current_ = buffer;
  }
  out = {current_.get(), alignUp(used_, alignment)};
  used_ = out.offset + size;
  return STATUS_OK;
}

void UploadRing::resize(u32 bufferSize) {
  retire();
  bufferSize_ = bufferSize;
}

bool UploadRing::retire() {
  if (!current_) return false;
  current_->unlock();
  // The move empties current_, which makes the next allocate create a buffer.
  device_->getResourceTracker().deferRelease(std::move(current_));
  used_ = 0;
  return true;
}

}  // namespace norl3d
