#pragma once

#include "opengl/hw4/dev/abi/process_record.h"

namespace dev {

// Builds the device part of a context that the OpenGL layer has allocated, and fills its tables. A failure leaves
// nothing behind. On a chip family that this library does not drive it succeeds, and the context can only be destroyed.
bool devCreateContext(DevContext& context, i32 devicePartOffset, u64 unused, const ContextDescriptor& descriptor);

// Waits for the context's submitted batches, and drops the one being built.
bool devDestroyContext(DevContext& context);

bool devMakeCurrent(DevContext& context);
bool devLoseCurrent(DevContext& context);

}  // namespace dev
