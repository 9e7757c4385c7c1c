#pragma once

#include "platform/types.h"

namespace dev {

struct DevContext;

// Hands the batch being built to the kernel driver. The reason is a FlushReason, or another of the OpenGL layer's.
void devFlush(DevContext& context, u32 reason);

// The same, and waits until the chip has run everything that the context has submitted.
void devFlushAndWait(DevContext& context, u32 reason);

// Asks the OpenGL layer to flush before it next uses the drawable.
void devRequestReflush(DevContext& context);

// Notes that commands have gone into the batch being built.
void devMarkWorkPending(DevContext& context);

}  // namespace dev
