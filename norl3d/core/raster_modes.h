#pragma once

#include "platform/types.h"

// The rasterisation choices that both the state shadow and the kernels know, with the chip's codes.
namespace norl3d {

constexpr u32 MAX_VIEWPORTS = 16;

enum class PrimitiveClass : u8 { POINTS = 0, LINES = 1, TRIANGLES = 2, OTHER = 3 };

enum class FillMode : u8 { SOLID = 0, LINES = 1, POINTS = 2 };

enum class CullMode : u8 { BOTH = 0, NONE = 1, FRONT = 2, BACK = 3 };

// Without a mode the vertex side supplies the fog factor itself.
enum class FogMode : u8 { NONE = 0, EXPONENTIAL = 1, SQUARED_EXPONENTIAL = 2, LINEAR = 3 };

enum class FogSource : u8 { DEPTH = 0, W = 1, FOG_COORDINATE = 2 };

}  // namespace norl3d
