#pragma once

#include "platform/types.h"

namespace norl3d {

// The operations of the token format. A suffix _F, _I or _U says whether the operands are float, signed or
// unsigned. In the comments a, b, c and d are the sources in order; operations work channel by channel unless
// they say otherwise, and flow control and discards look at channel x only.
enum class TokenOpcode : u8 {
  NONE = 0,
  MOVE = 1,
  COMPARE_SELECT_F = 2,  // (a condition b) ? c : d
  COMPARE_SELECT_I = 3,
  COMPARE_SELECT_U = 4,
  SELECT_ON_ZERO = 5,  // (test of a's bits) ? b : c
  ASSEMBLE = 6,        // channel n from source n; writers give each source a replicate swizzle
  ADD = 7,
  ARC_COS = 8,
  ARC_SIN = 9,
  ARC_TAN = 10,
  CLAMP = 11,  // min(max(a, b), c)
  COS = 12,
  CROSS = 13,  // w = 1
  DIVIDE = 14,
  DOT2 = 15,
  DOT3 = 16,
  DOT4 = 17,
  DOT_HOMOGENEOUS = 18,  // dot3(a, b) + b.w
  EXP2 = 19,
  EXP_E = 20,
  FRACTION = 21,
  LERP = 22,  // a * b + (1 - a) * c
  LOG2 = 23,
  LOG_E = 24,
  // The reserved opcodes have a shape, so they can be stored, but no meaning: every translator refuses them.
  RESERVED_25 = 25,
  RESERVED_26 = 26,
  RESERVED_27 = 27,
  RESERVED_28 = 28,
  RESERVED_29 = 29,
  MUL_ADD = 30,
  MAX = 31,
  MIN = 32,
  MUL = 33,
  NORMALIZE2 = 34,  // a, in all its channels, divided by the length of its first two
  NORMALIZE3 = 35,
  NORMALIZE4 = 36,
  POW = 37,
  RCP = 38,
  ROUND_EVEN = 39,
  FLOOR = 40,
  CEIL = 41,
  TRUNC = 42,
  RSQ = 43,
  SIGN = 44,
  SIN = 45,
  SIN_COS_VECTOR = 46,  // (cos a.x, sin a.x, 0, 1)
  SIN_COS_PAIR = 47,    // destinations: sine, cosine
  SQRT = 48,
  TAN = 49,
  DERIVATIVE_X = 50,
  DERIVATIVE_Y = 51,

  I_ADD = 52,
  I_DIVIDE = 53,  // a / b; destinations: quotient, remainder
  I_MUL_ADD = 54,
  I_MAX = 55,
  I_MIN = 56,
  I_MUL = 57,  // destinations: high half, low half
  I_NEGATE = 58,
  U_DIVIDE = 59,
  U_MUL_ADD = 60,
  U_MAX = 61,
  U_MIN = 62,
  U_MUL = 63,
  F_TO_I = 64,
  F_TO_U = 65,
  I_TO_F = 66,
  U_TO_F = 67,
  AND = 68,
  NOT = 69,
  OR = 70,
  SHIFT_RIGHT_SIGNED = 71,
  SHIFT_LEFT = 72,
  SHIFT_RIGHT = 73,
  XOR = 74,
  COMPARE_MASK_F = 75,  // all ones where (a condition b), else zero; may write the predicate register
  COMPARE_MASK_I = 76,
  COMPARE_MASK_U = 77,

  IF_COMPARE_F = 78,
  IF_COMPARE_I = 79,
  IF_COMPARE_U = 80,
  IF_TEST = 81,
  ELSE = 82,
  END_IF = 83,
  LOOP = 84,
  END_LOOP = 85,
  CONTINUE = 86,
  CONTINUE_TEST = 87,
  BREAK = 88,
  BREAK_TEST = 89,
  BREAK_COMPARE = 90,  // float compare
  CALL = 91,
  CALL_TEST = 92,
  FUNCTION = 93,  // starts the subroutine that its label names
  RETURN = 94,
  RETURN_TEST = 95,
  SWITCH = 96,
  CASE = 97,
  DEFAULT = 98,
  END_SWITCH = 99,
  WHILE = 100,
  END_WHILE = 101,
  REPEAT = 102,
  UNTIL = 103,  // leaves the loop when its test holds
  FOR = 104,    // for (destination = a; destination < b; destination += c), signed
  END_FOR = 105,

  // From here on: a is the coordinate, b the resource (its swizzle applies to the texel) and c the sampler.
  LOAD = 106,  // integer coordinate, level in a.w; no sampler
  SAMPLE = 107,
  SAMPLE_BIAS = 108,      // bias in a.w
  SAMPLE_GRADIENT = 109,  // gradients along x and y in sources 3 and 4
  SAMPLE_LEVEL = 110,     // level in a.w
  SAMPLE_PROJ = 111,      // the projective forms divide coordinate and reference by a.w
  SAMPLE_COMPARE = 112,   // reference in d.x
  SAMPLE_COMPARE_LEVEL0 = 113,
  SAMPLE_COMPARE_BIAS = 114,        // bias in a.w, reference in d.x
  SAMPLE_COMPARE_LEVEL = 115,       // level in a.w, reference in d.x
  SAMPLE_PROJ_COMPARE = 116,        // reference in d.x
  SAMPLE_PROJ_BIAS = 117,           // bias in d.x
  SAMPLE_PROJ_LEVEL = 118,          // level in d.x
  SAMPLE_PROJ_COMPARE_BIAS = 119,   // bias in d.x, reference in source 4
  SAMPLE_PROJ_COMPARE_LEVEL = 120,  // level in d.x, reference in source 4
  RESOURCE_SIZE_FLOAT = 121,        // (width, height, depth, levels) of level a.x
  RESOURCE_SIZE_UINT = 122,
  RESOURCE_SIZE_RCP = 123,
  SAMPLE_COUNT_FLOAT = 124,  // of the resource, or the rasterizer, in a
  SAMPLE_COUNT_UINT = 125,
  SAMPLE_POSITION = 126,
  LOAD_MULTISAMPLE = 127,  // sample number in c
  RESERVED_128 = 128,
  RESERVED_129 = 129,

  DISCARD_COMPARE_F = 130,
  DISCARD_COMPARE_I = 131,
  DISCARD_COMPARE_U = 132,
  DISCARD_TEST = 133,
  END_PRIMITIVE = 134,
  EMIT_VERTEX = 135,
  EMIT_VERTEX_END_PRIMITIVE = 136,
  END = 137,
};

}  // namespace norl3d
