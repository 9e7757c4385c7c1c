#pragma once

#include "platform/types.h"

// Colour, depth and stencil are cleared by drawing a rectangle, in a state shadow that is kept for the purpose.
namespace dev {

struct DevContext;

// The mask has GlClearBits. What the chip cannot clear goes to the OpenGL layer.
void devClear(DevContext& context, u32 mask, i32 x, i32 y, i32 width, i32 height);

// Whatever these two cannot make for lack of memory, the next clear tries to make again.
void devCreateClearSubContext(DevContext& context);
void devRebuildClearProgram(DevContext& context);  // for the present number of draw buffers
void devDestroyClearSubContext(DevContext& context);

}  // namespace dev
