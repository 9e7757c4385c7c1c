#pragma once

#include "platform/types.h"

namespace dev {

// What the OpenGL layer's GLSL front end asks the code generator for. Each group has its own operation of the session.
enum class Construct : u32 {
  // One source.
  ALL = 1,
  ANY = 2,
  BOOL_TO_FLOAT = 3,
  BOOL_TO_INT = 4,
  FLOAT_TO_BOOL = 6,
  FLOAT_TO_INT = 7,
  INT_TO_BOOL = 8,
  INT_TO_FLOAT = 9,
  NOT = 10,
  COPY = 11,
  NEGATE = 12,
  TRANSPOSE = 13,

  // Two sources. The IF constructs and DISCARD_IF_LESS have no destination, and those that order look at x only.
  ADD = 18,
  DIVIDE = 19,
  EQUAL = 20,
  ALL_EQUAL = 21,
  GREATER = 22,
  GREATER_EQUAL = 23,
  IF_EQUAL = 24,
  IF_GREATER = 25,
  IF_GREATER_EQUAL = 26,
  IF_LESS = 27,
  IF_LESS_EQUAL = 28,
  IF_NOT_EQUAL = 29,
  AND = 30,
  OR = 31,
  XOR = 32,
  LESS = 33,
  LESS_EQUAL = 34,
  MULTIPLY = 35,
  MATRIX_COMP_MULT = 36,
  OUTER_PRODUCT = 37,
  NOT_EQUAL = 38,
  ANY_NOT_EQUAL = 39,
  SUBTRACT = 40,
  DISCARD_IF_LESS = 41,

  // Three sources.
  MULTIPLY_ADD = 42,
  SELECT = 43,

  // Statements without operands.
  BREAK = 44,
  CONTINUE = 45,
  ELSE = 46,
  END_LOOP = 47,
  END_IF = 48,
  LOOP = 49,
  RETURN = 50,
  DISCARD = 63,

  // Built-in functions.
  ABS = 51,
  ACOS = 52,
  ASIN = 53,
  ATAN = 54,
  ATAN2 = 55,
  CEIL = 56,
  CLAMP = 57,
  COS = 58,
  CROSS = 59,
  DEGREES = 60,
  DFDX = 61,
  DFDY = 62,
  DISTANCE = 64,
  DOT = 65,
  EXP = 66,
  EXP2 = 67,
  FACEFORWARD = 68,
  FRACT = 69,
  FLOOR = 70,
  FWIDTH = 71,
  INVERSE_SQRT = 72,
  LENGTH = 73,
  LOG = 74,
  LOG2 = 75,
  NORMALIZE = 76,
  POW = 77,
  MAX = 78,
  MIN = 79,
  MIX = 80,
  MOD = 81,
  NOISE = 82,
  RADIANS = 83,
  REFLECT = 84,
  REFRACT = 85,
  SIGN = 86,
  SIN = 87,
  SQRT = 88,
  SMOOTHSTEP = 89,
  STEP = 90,
  TAN = 91,

  // Texture lookups. The numbers in between have no code in the fragment stage.
  TEXTURE_1D = 94,
  TEXTURE_1D_BIAS = 95,
  TEXTURE_1D_PROJ = 96,
  TEXTURE_1D_PROJ_BIAS = 97,
  TEXTURE_2D = 100,
  TEXTURE_RECT = 101,
  TEXTURE_2D_BIAS = 102,
  TEXTURE_2D_PROJ = 103,
  TEXTURE_RECT_PROJ = 104,
  TEXTURE_2D_PROJ_BIAS = 105,
  TEXTURE_3D = 108,
  TEXTURE_3D_BIAS = 109,
  TEXTURE_3D_PROJ = 110,
  TEXTURE_3D_PROJ_BIAS = 111,
  TEXTURE_CUBE = 114,
  TEXTURE_CUBE_BIAS = 115,
  SHADOW_1D = 117,
  SHADOW_1D_BIAS = 118,
  SHADOW_2D = 119,
  SHADOW_RECT = 120,
  SHADOW_2D_BIAS = 121,
  SHADOW_RECT_PROJ = 123,
  SHADOW_1D_PROJ_BIAS = 124,
  SHADOW_PROJ = 125,
  SHADOW_2D_PROJ_BIAS = 126,
};

// What the code generator and the program objects answer.
enum GlslResult : u32 {
  GLSL_OK = 0,
  GLSL_REFUSED = 3,  // no such construct, symbol or element, or an instruction that cannot be written
  GLSL_MISSING = 4,  // a destination, an input register, or memory
  GLSL_NO_SPACE = 5,
  GLSL_TOO_MANY_UNIFORMS = 6,
};

}  // namespace dev
