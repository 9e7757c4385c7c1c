#pragma once

#include "platform/types.h"

namespace norl3d {

enum class ShaderStage : u8 { VERTEX = 0, GEOMETRY = 1, FRAGMENT = 2 };
constexpr u32 SHADER_STAGE_COUNT = 3;
inline constexpr ShaderStage SHADER_STAGES[] = {ShaderStage::VERTEX, ShaderStage::GEOMETRY, ShaderStage::FRAGMENT};

// How two values are compared. Token instructions and the intermediate language share these codes.
enum class CompareCondition : u8 {
  NONE = 0,
  GREATER = 1,
  EQUAL = 2,
  GREATER_EQUAL = 3,
  LESS = 4,
  NOT_EQUAL = 5,
  LESS_EQUAL = 6,
};

// When the test of one value holds. A predicate counts as zero while it is clear.
enum class TestMode : u8 { NONE = 0, ZERO = 1, NOT_ZERO = 2 };

// What a component of a shader input or output, or a vertex element, stands for. Five bits; codes without a name
// are carried along like GENERIC.
enum class DeclarationKind : u8 {
  GENERIC = 0,
  POSITION = 1,
  DEPTH = 2,
  POSITION_EXTRA = 3,  // platform 2: one float that follows the position in a vertex
  NORMAL = 6,
  POINT_SIZE = 7,
  TEXCOORD = 8,  // the semantic index is the coordinate set
  COLOR = 12,    // as a fragment output, the semantic index is the render target
  SECONDARY_COLOR = 13,
  FOG_COORDINATE = 14,
  FOG_FACTOR = 15,  // may also travel in w of the secondary colour
  EDGE_FLAG = 16,
  BACK_COLOR = 17,
  BACK_SECONDARY_COLOR = 18,
  CLIP_DISTANCE = 19,
  FRONT_FACING = 20,
  CULL_DISTANCE = 21,
  RENDER_TARGET_INDEX = 22,
  VIEWPORT_INDEX = 23,
  VERTEX_ID = 24,
  PRIMITIVE_ID = 25,
  INSTANCE_ID = 26,
  SAMPLE_INDEX = 27,
  VERTEX_HEADER = 29,  // a vertex element that supplies the header of the vertex's record
};

// How a fragment input varies across a primitive. Four bits.
enum class InterpolationMode : u8 {
  NONE = 0,
  SHADE_MODE = 1,  // follows the API's shade mode for the input's kind
  FLAT = 2,
  PERSPECTIVE = 3,
  PERSPECTIVE_CENTROID = 4,
  LINEAR = 5,
  LINEAR_CENTROID = 6,
};

// The shape with which a shader declares a resource. Three bits.
enum class ResourceDimension : u8 {
  NONE = 0,
  BUFFER = 1,
  TEXTURE_1D = 2,
  TEXTURE_1D_ARRAY = 3,
  TEXTURE_2D = 4,
  TEXTURE_2D_ARRAY = 5,
  TEXTURE_3D = 6,
  CUBE = 7,
};

// What a geometry program receives.
enum class InputPrimitive : u8 {
  POINT = 0,
  LINE = 1,
  TRIANGLE = 2,
  LINE_ADJACENCY = 3,
  TRIANGLE_ADJACENCY = 4,
  QUAD = 5,
  POLYGON = 6,  // one triangle of it at a time
};

// Zero for a code that names no primitive.
constexpr u32 inputVertexCount(InputPrimitive primitive) {
  constexpr u32 COUNTS[] = {1, 2, 3, 4, 6, 4, 3};
  return primitive <= InputPrimitive::POLYGON ? COUNTS[static_cast<u32>(primitive)] : 0;
}

// Where a token operand lives. Four bits.
enum class TokenRegisterFile : u8 {
  FILE_NONE = 0,
  FILE_TEMP = 1,  // with an offset or an address, the index names a temporary array instead
  FILE_INPUT = 2,
  FILE_OUTPUT = 3,
  FILE_SAMPLER = 4,
  FILE_RESOURCE = 5,
  FILE_CONSTANT_BUFFER = 6,  // the index names the buffer, the offset its element
  FILE_CONSTANT = 7,         // the 32 constants that are pushed into registers before the thread starts
  FILE_PREDICATE = 8,
  FILE_IMMEDIATE = 9,
  FILE_AUXILIARY = 10,   // one scalar from the thread's payload: a geometry program's primitive id
  FILE_NULL = 11,        // a destination whose value is not wanted
  FILE_RASTERIZER = 12,  // stands for the render target in the sample queries
};
using enum TokenRegisterFile;

}  // namespace norl3d
