#pragma once

#include <span>

#include "opengl/hw4/dev/abi/gl_context.h"

// The polygon offset where the chip cannot compute it: each triangle leaves its offset with its three vertices, in the
// OpenGL layer's array for that.
namespace dev {

// Does nothing for points and lines.
void devComputeDepthOffsets(const GlContext& gl, PrimitiveMode mode, u32 first, u32 count);
void devOffsetIndexedPolygon(const GlContext& gl, std::span<const u32> vertices);

}  // namespace dev
