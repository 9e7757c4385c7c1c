#include "norl3d/kernels/kernel_program.h"

namespace norl3d {

u32 KernelTarget::roundScratchSize(u32 bytes) const {
  if (bytes == 0) return 0;
  // A request that no 32-bit size holds ends at the largest one, which every unit refuses.
  constexpr u32 TOP_BIT = 1u << 31;
  u32 size = limits.scratchSizeMin;
  while (size < bytes && size < TOP_BIT) size *= 2;
  return size;
}

}  // namespace norl3d
