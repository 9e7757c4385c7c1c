#pragma once

#include "opengl/hw4/dev/abi/draw_table.h"

// Who transforms the vertices: the chip while no fallback reason counts, otherwise the OpenGL layer.
namespace dev {

// Draws the primitives that the OpenGL layer has collected, or has it transform and draw them.
DrawResult devValidateVertexProcessing(DevContext& context);

// Gives the attribute stores their memory; without it the chip's path stays closed until this call or the check of a
// primitive finds it.
void devTryHardwareVertexPath(DevContext& context);

// Notes whether the chip can draw primitives of a PrimitiveMode from untransformed vertices.
void devCheckPrimitiveFallback(DevContext& context, u32 mode);

// Answers the OpenGL layer whether it must transform the vertices (kind 0), or even rasterise (kind 1).
bool devFallbackRequired(DevContext& context, u32 kind);

// Has the current state shadow take vertices as they come, in window coordinates.
void devSendWindowCoordinates(DevContext& context);

// Sends whether colours are clamped, by the layer's word, to the current state shadow. The application's shadow takes
// the word as each draw validates its vertex processing.
void devSendColorClampRange(DevContext& context);

}  // namespace dev
