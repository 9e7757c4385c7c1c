#pragma once

#include "norl3d/mlib/bit_field.h"

// The parsed form in which the OpenGL layer hands over an ARB program: one word that is skipped, then for each
// instruction a header, a destination and its sources, then the end word.
namespace dev::arb {

constexpr u32 START_WORD = 0xFFFF0000;
constexpr u32 END_WORD = 0x0000FFFF;

// Only the opcode is ever read back.
namespace header {
constexpr norl3d::Field WORD_COUNT{.high = 7, .low = 0};  // without a sample's unit and target
constexpr norl3d::Field OPCODE{.high = 15, .low = 8};
constexpr norl3d::Field SOURCE_COUNT{.high = 19, .low = 16};
constexpr norl3d::Field NUMBER{.high = 31, .low = 20};
}  // namespace header

namespace operand {
constexpr norl3d::Field INDEX{.high = 9, .low = 0};
constexpr norl3d::Field KIND{.high = 15, .low = 10};
constexpr norl3d::Field WRITE_MASK{.high = 19, .low = 16};
constexpr norl3d::Field SELECTORS[] = {
    {.high = 18, .low = 16}, {.high = 21, .low = 19}, {.high = 24, .low = 22}, {.high = 27, .low = 25}};
constexpr norl3d::Field NEGATE{.high = 31, .low = 28};  // any of the four flags negates the whole operand
}  // namespace operand

enum class RegisterKind : u8 {
  NONE = 0,
  OUTPUT = 1,
  TEMPORARY = 2,
  PARAMETER = 3,
  ATTRIBUTE = 4,
  ADDRESS = 6,             // in a vertex program
  EXTRA_TEMPORARY = 6,     // in a fragment program
  RELATIVE_PARAMETER = 7,  // only as the source of a vertex MOV; the address operand follows it
};

// The four words behind the source of SWZ. A negative one negates its component.
enum ExtendedSelector : i32 { SELECT_ZERO = 0, SELECT_ONE = 1, SELECT_X = 2, SELECT_W = 5 };

// clang-format off
enum class VertexOpcode : u8 {
  EX2, EXP, LG2, LOG, RCP, RSQ, ABS, FLR, FRC, LIT, MOV, POW, ADD, DP3,
  DP4, DPH, DST, MAX, MIN, MUL, SGE, SLT, SUB, XPD, MAD, ARL, SWZ,
};

// A sample is followed by its texture unit and its TextureTarget. KIL has no destination.
enum class FragmentOpcode : u8 {
  ABS = 0,  FLR = 2,  FRC = 4,  LIT = 6,  MOV = 8,  COS = 10, EX2 = 12, LG2 = 14, RCP = 16, RSQ = 18, SCS = 20,
  SIN = 22, ADD = 24, DP3 = 26, DP4 = 28, DPH = 30, DST = 32, MAX = 34, MIN = 36, MUL = 38, SGE = 40, SLT = 42,
  SUB = 44, XPD = 46, POW = 48, CMP = 50, LRP = 52, MAD = 54, SWZ = 56, TEX = 58, TXP = 60, TXB = 62, KIL = 64,
};
// clang-format on

// Added to a fragment opcode other than KIL.
constexpr u32 SATURATE = 1;

namespace vertex {

// Those that alias no conventional attribute are named by their generic number.
enum Attribute : u32 {
  IN_POSITION = 0,
  IN_GENERIC1 = 1,
  IN_NORMAL = 2,
  IN_COLOR = 3,
  IN_SECONDARY_COLOR = 4,
  IN_FOG = 5,
  IN_GENERIC6 = 6,
  IN_GENERIC7 = 7,
  IN_TEX_COORD0 = 8,
  IN_EDGE_FLAG = 16,
};

enum Output : u32 {
  OUT_FOG = 1,
  OUT_POINT_SIZE = 2,
  OUT_COLOR = 3,
  OUT_SECONDARY_COLOR = 4,
  OUT_BACK_COLOR = 5,
  OUT_BACK_SECONDARY_COLOR = 6,
  OUT_TEX_COORD0 = 7,
  OUT_CLIP_DISTANCES = 15,
  OUT_EDGE_FLAG = 18,
  OUT_POSITION = 19,
};

}  // namespace vertex

namespace fragment {

enum Attribute : u32 {
  IN_TEX_COORD0 = 0,
  IN_FOG = 8,
  IN_COLOR = 9,
  IN_SECONDARY_COLOR = 10,
  IN_POSITION = 11,
  IN_CLIP_DISTANCES = 12,
  IN_GLSL_CLIP_DISTANCES = 13,  // and the next one
};

enum Output : u32 { OUT_COLOR0 = 0, OUT_ALL_COLORS = 8, OUT_DEPTH = 9 };

}  // namespace fragment

}  // namespace dev::arb
