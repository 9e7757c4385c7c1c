#pragma once

#include <span>

#include "opengl/hw4/dev/abi/gl_context.h"

// The polygon offset where the chip cannot compute it: each triangle leaves its offset with its three vertices, in the
// OpenGL layer's array for that.
namespace dev {

// Does nothing for points and lines.
void devComputeDepthOffsets(const GlContext& gl, PrimitiveMode mode, u32 first, u32 count);
void devOffsetIndexedPolygon(const GlContext& gl, std::span<const u32> vertices);
// A window depth moved by a triangle's offset. The nearest float to the sum may lie back within the step of the depth
// buffer that the depth leaves, so the moved depth is never nearer to the given one than the offset.
float devOffsetDepth(float depth, float offset);

}  // namespace dev
