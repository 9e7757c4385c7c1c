#pragma once

#include "platform/types.h"

namespace norl3d {

// Copies into memory that the chip reads, with streaming stores that keep the data out of the processor's caches.
// The regions must not overlap. There is no store fence: handing the buffer to the kernel driver orders the stores.
void fastCopy(void* destination, const void* source, std::size_t size);

}  // namespace norl3d
