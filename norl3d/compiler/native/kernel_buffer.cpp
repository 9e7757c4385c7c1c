/*
 * Grows the code by raw bytes, in whole instruction slots, while byteSize_ keeps the exact length.
 */
#include "norl3d/compiler/native/kernel_buffer.h"

#include <algorithm>

#include "norl3d/mlib/arithmetic.h"

namespace norl3d {

Status KernelBuffer::appendBytes(const void* source, u32 count) {
  RETURN_IF_FAILED(appendZeros(count));
  std::copy_n(static_cast<const u8*>(source), count, bytes().last(count).data());
  return STATUS_OK;
}

Status KernelBuffer::appendZeros(u32 count) {
  // ~byteSize_ is the room left before the 32-bit size would wrap.
  if (count > ~byteSize_) return STATUS_OUT_OF_MEMORY;
  return catchOutOfMemory([&] {
    slots_.resize(divideRoundingUp(byteSize_ + count, isa::INSTRUCTION_BYTES));
    byteSize_ += count;
    return STATUS_OK;
  });
}

}  // namespace norl3d
