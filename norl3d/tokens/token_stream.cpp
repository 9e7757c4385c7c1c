/*
 * Keeps encoded instructions in an arena and finds them again by number. Appending only adds
 * bytes; buildIndex() flattens them and decodes them once to record each start, which decodeAt()
 * then uses.
 */
#include "norl3d/tokens/token_stream.h"

namespace norl3d {

Status TokenStream::appendInstruction(const TokenInstruction& instruction) {
  RETURN_IF_FAILED(instruction.validate());
  u8* bytes = arena_.alloc(instruction.getEncodedSize());
  if (!bytes) return STATUS_OUT_OF_MEMORY;
  instruction.encode(bytes);
  return STATUS_OK;
}

Status TokenStream::appendBytes(std::span<const u8> bytes) {
  // A length that does not fit in 32 bits changes in the cast and is refused.
  const auto size = static_cast<u32>(bytes.size());
  return okIfAllocated(size == bytes.size() && arena_.allocCopy(bytes.data(), size));
}

Status TokenStream::buildIndex() {
  // Appending raises the total, which makes the index stale and forces a rebuild.
  if (indexedBytes_ != 0 && indexedBytes_ == getTotalBytes()) return STATUS_OK;

  const u8* cursor = arena_.flatten();
  if (!cursor) return STATUS_OUT_OF_MEMORY;
  const u8* const end = cursor + getTotalBytes();

  index_.truncate(0);  // the old entries point into the block that flattening gave back
  TokenInstruction instruction;
  while (cursor != end) {
    const u8* const start = cursor;
    RETURN_IF_FAILED(instruction.decode(cursor));
    // A last instruction that is cut short carries the cursor past the end.
    if (cursor > end) return STATUS_INVALID;
    RETURN_IF_FAILED(okIfAllocated(index_.append(start)));
  }
  indexedBytes_ = getTotalBytes();
  return STATUS_OK;
}

Status TokenStream::decodeAt(u32 index, TokenInstruction& instruction) const {
  const u8* cursor = index_.getAt(index);
  return cursor ? instruction.decode(cursor) : STATUS_OK;
}

}  // namespace norl3d
