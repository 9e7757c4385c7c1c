/*
 * Gives each element format a number and answers, for any such number, how many components it has,
 * how large an element is and whether its colour channels are floats. The answers come from two
 * tables that are built at compile time and indexed by the format's number. The query functions
 * test the number with isValid before they index, so a code out of range yields 0 or false and not
 * a read past the end. Both tables lean on the numbering, so a new format has to be matched in the
 * count, the runs and, where it applies, the float list.
 */
#pragma once

#include <array>

#include "platform/types.h"

namespace norl3d {

// Element formats of textures, render targets, vertex elements and buffer views, in the library's own numbering;
// the rendering context turns them into the chip's codes. Channels are named from the lowest bits up. I is intensity,
// L luminance and X padding; a SCALED channel is an integer that is read as a float of the same value.
enum class SurfaceFormat : u32 {
  // Being zero, this is also what a value-initialised format holds. It passes isValid and has a
  // table row of its own, with no components and no bits.
  UNKNOWN = 0,
  RGBA64_FLOAT = 1,
  RGB64_FLOAT = 2,
  RG64_FLOAT = 3,
  R64_FLOAT = 4,
  RGBA32_FLOAT = 5,
  RGBA32_SINT = 6,
  RGBA32_UINT = 7,
  RGBA32_UNORM = 8,
  RGBA32_SNORM = 9,
  RGBA32_USCALED = 10,
  RGBA32_SSCALED = 11,
  RGBX32_FLOAT = 12,
  RGB32_FLOAT = 13,
  RGB32_SINT = 14,
  RGB32_UINT = 15,
  RGB32_UNORM = 16,
  RGB32_SNORM = 17,
  RGB32_USCALED = 18,
  RGB32_SSCALED = 19,
  RG32_FLOAT = 20,
  RG32_SINT = 21,
  RG32_UINT = 22,
  RG32_UNORM = 23,
  RG32_SNORM = 24,
  RG32_USCALED = 25,
  RG32_SSCALED = 26,
  R32_FLOAT = 27,
  R32_SINT = 28,
  R32_UINT = 29,
  R32_UNORM = 30,
  R32_SNORM = 31,
  R32_USCALED = 32,
  R32_SSCALED = 33,
  // In these four depth and stencil formats the padding counts as a component, unlike in the
  // colour formats: the 64-bit pair has 3 components and the 32-bit pair 2.
  DEPTH32_FLOAT_X32 = 34,
  X32_STENCIL8_X24 = 35,
  DEPTH24_X8 = 36,
  X24_STENCIL8 = 37,
  RGBA16_FLOAT = 38,
  RGBA16_SINT = 39,
  RGBA16_UINT = 40,
  RGBA16_UNORM = 41,
  RGBA16_SNORM = 42,
  RGBA16_USCALED = 43,
  RGBA16_SSCALED = 44,
  RGBX16_UNORM = 45,
  RGBX16_FLOAT = 46,
  RGB16_UNORM = 47,
  RGB16_SNORM = 48,
  RGB16_USCALED = 49,
  RGB16_SSCALED = 50,
  RG16_FLOAT = 51,
  RG16_SINT = 52,
  RG16_UINT = 53,
  RG16_UNORM = 54,
  RG16_SNORM = 55,
  RG16_USCALED = 56,
  RG16_SSCALED = 57,
  R16_FLOAT = 58,
  R16_SINT = 59,
  R16_UINT = 60,
  R16_UNORM = 61,
  R16_SNORM = 62,
  R16_USCALED = 63,
  R16_SSCALED = 64,
  RG11B10_FLOAT = 65,
  RGB10A2_UNORM = 66,
  RGB10A2_SRGB = 67,
  RGB10A2_UINT = 68,
  RGB10A2_SNORM = 69,
  RGB10X2_USCALED = 70,
  BGR10A2_UNORM = 71,
  BGR10A2_SRGB = 72,
  BGR10X2_UNORM = 73,
  // Falls in the run that ends at RGBA8_SSCALED, so it counts 4 components in 32 bits: the shared
  // exponent is one of them.
  RGB9E5_FLOAT = 74,
  RGBA8_SINT = 75,
  RGBA8_UINT = 76,
  RGBA8_UNORM = 77,
  RGBA8_SRGB = 78,
  RGBA8_SNORM = 79,
  RGBA8_USCALED = 80,
  RGBA8_SSCALED = 81,
  RGBX8_UNORM = 82,
  RGBX8_SRGB = 83,
  RGBX8_UNSUPPORTED = 84,
  BGRA8_UNORM = 85,
  BGRA8_SRGB = 86,
  BGRX8_UNORM = 87,
  BGRX8_SRGB = 88,
  RGB8_UNORM = 89,
  RGB8_SNORM = 90,
  RGB8_USCALED = 91,
  RGB8_SSCALED = 92,
  RG8_SINT = 93,
  RG8_UINT = 94,
  RG8_UNORM = 95,
  RG8_SNORM = 96,
  RG8_USCALED = 97,
  RG8_SSCALED = 98,
  R8_SINT = 99,
  R8_UINT = 100,
  R8_UNORM = 101,
  R8_SNORM = 102,
  R8_USCALED = 103,
  R8_SSCALED = 104,
  B5G6R5_UNORM = 105,
  B5G6R5_SRGB = 106,
  BGR5A1_UNORM = 107,
  BGR5A1_SRGB = 108,
  BGR5X1_UNORM = 109,
  BGR5X1_SRGB = 110,
  RG5B6_SNORM = 111,
  BGRA4_UNORM = 112,
  BGRA4_SRGB = 113,
  R1_UNORM = 114,
  R1_UINT = 115,
  I32X32_FLOAT = 116,
  LA32_FLOAT = 117,
  L32X32_FLOAT = 118,
  A32X32_FLOAT = 119,
  I24X8_UNORM = 120,
  L24X8_UNORM = 121,
  A24X8_UNORM = 122,
  I32_FLOAT = 123,
  L32_FLOAT = 124,
  A32_FLOAT = 125,
  LA16_FLOAT = 126,
  LA16_UNORM = 127,
  I16_FLOAT = 128,
  I16_UNORM = 129,
  L16_FLOAT = 130,
  L16_UNORM = 131,
  A16_FLOAT = 132,
  A16_UNORM = 133,
  LA8_UNORM = 134,
  LA8_SRGB = 135,
  I8_UNORM = 136,
  L8_UNORM = 137,
  L8_SRGB = 138,
  A8_UNORM = 139,
  PALETTE4_A4 = 140,
  A4_PALETTE4 = 141,
  PALETTE8 = 142,
  PALETTE2 = 143,
  RGBA_DXT1 = 144,
  RGBA_DXT3 = 145,
  RGBA_DXT5 = 146,
  R_COMPRESSED = 147,
  RG_COMPRESSED = 148,
  SRGB_ALPHA_DXT1 = 149,
  SRGB_ALPHA_DXT3 = 150,
  SRGB_ALPHA_DXT5 = 151,
  R_COMPRESSED_SNORM = 152,
  RG_COMPRESSED_SNORM = 153,
  RGB_DXT1 = 154,
  SRGB_DXT1 = 155,
  FXT1 = 156,
  VIDEO_PACKED_0 = 157,
  VIDEO_PACKED_1 = 158,
  VIDEO_PACKED_2 = 159,
  VIDEO_PACKED_3 = 160,
  VIDEO_PLANE_0 = 161,
  VIDEO_PLANE_1 = 162,
  VIDEO_PLANE_2 = 163,
  VIDEO_PLANE_PAIR = 164,
};
// One more than the last code above. It sizes both tables and bounds isValid, so a format added at
// the end is refused until this grows with it.
constexpr u32 SURFACE_FORMAT_COUNT = 165;

// The cast to an unsigned type lets one comparison cover the whole range.
constexpr bool isValid(SurfaceFormat format) { return static_cast<u32>(format) < SURFACE_FORMAT_COUNT; }

struct SurfaceFormatBits {
  u16 components;
  // Bits rather than bytes, since some formats are smaller than a byte, and 16 of them wide
  // because RGBA64_FLOAT needs 256.
  u16 bitsPerElement;
};

// The compressed and video formats have no element size, and are all zero here.
inline constexpr std::array<SurfaceFormatBits, SURFACE_FORMAT_COUNT> SURFACE_FORMAT_BITS = [] {
  using enum SurfaceFormat;
  struct Run {
    SurfaceFormat last;  // a run starts after the one before it
    SurfaceFormatBits bits;
  };
  // The entries must ascend by their last format. RGBX32_FLOAT is 12 and RGB32_SSCALED is 19, so
  // the latter's entry fills 13 to 19 with 3 components and 96 bits. An entry out of order would
  // fill nothing, and its formats would take the values of another run.
  constexpr Run RUNS[] = {
      {UNKNOWN, {0, 0}},         {RGBA64_FLOAT, {4, 256}},   {RGB64_FLOAT, {3, 192}},     {RG64_FLOAT, {2, 128}},
      {R64_FLOAT, {1, 64}},      {RGBA32_SSCALED, {4, 128}}, {RGBX32_FLOAT, {3, 128}},    {RGB32_SSCALED, {3, 96}},
      {RG32_SSCALED, {2, 64}},   {R32_SSCALED, {1, 32}},     {X32_STENCIL8_X24, {3, 64}}, {X24_STENCIL8, {2, 32}},
      {RGBA16_SSCALED, {4, 64}}, {RGBX16_FLOAT, {3, 64}},    {RGB16_SSCALED, {3, 48}},    {RG16_SSCALED, {2, 32}},
      {R16_SSCALED, {1, 16}},    {RG11B10_FLOAT, {3, 32}},   {RGB10A2_SNORM, {4, 32}},    {RGB10X2_USCALED, {3, 32}},
      {BGR10A2_SRGB, {4, 32}},   {BGR10X2_UNORM, {3, 32}},   {RGBA8_SSCALED, {4, 32}},    {RGBX8_UNSUPPORTED, {3, 32}},
      {BGRA8_SRGB, {4, 32}},     {BGRX8_SRGB, {3, 32}},      {RGB8_SSCALED, {3, 24}},     {RG8_SSCALED, {2, 16}},
      {R8_SSCALED, {1, 8}},      {B5G6R5_SRGB, {3, 16}},     {BGR5A1_SRGB, {4, 16}},      {RG5B6_SNORM, {3, 16}},
      {BGRA4_SRGB, {4, 16}},     {R1_UINT, {1, 1}},          {I32X32_FLOAT, {1, 64}},     {LA32_FLOAT, {2, 64}},
      {A32X32_FLOAT, {1, 64}},   {A32_FLOAT, {1, 32}},       {LA16_UNORM, {2, 32}},       {A16_UNORM, {1, 16}},
      {LA8_SRGB, {2, 16}},       {A8_UNORM, {1, 8}},         {A4_PALETTE4, {2, 8}},       {PALETTE8, {1, 8}},
      {PALETTE2, {1, 2}},
  };
  // The braces zero every row. The runs stop at PALETTE2, which is 143, so rows 144 and up keep
  // these zeros.
  std::array<SurfaceFormatBits, SURFACE_FORMAT_COUNT> table{};
  // Lives outside the loop because each run resumes where the one before it stopped.
  u32 format = 0;
  for (const Run& run : RUNS) {
    while (format <= static_cast<u32>(run.last)) table[format++] = run.bits;
  }
  return table;
}();

// These answer 0 for a code that is no format.
constexpr u32 bitsPerElement(SurfaceFormat format) {
  return isValid(format) ? SURFACE_FORMAT_BITS[static_cast<u32>(format)].bitsPerElement : 0;
}
// The division rounds down, so R1_UNORM and PALETTE2 give 0 although they are valid, as do the
// compressed and video formats. A 0 here therefore doesn't prove that the code is no format.
constexpr u32 bytesPerElement(SurfaceFormat format) { return bitsPerElement(format) / 8; }
constexpr u32 componentCount(SurfaceFormat format) {
  return isValid(format) ? SURFACE_FORMAT_BITS[static_cast<u32>(format)].components : 0;
}

// Whether the format keeps its colour channels as floats: a render target of one then keeps a fragment's colour as it
// is, neither clamped nor stepped.
inline constexpr std::array<bool, SURFACE_FORMAT_COUNT> STORES_FLOATS = [] {
  using enum SurfaceFormat;
  // The order is free here, but a format that is left out silently counts as not float.
  // DEPTH32_FLOAT_X32 is absent because the table speaks of colour channels only.
  constexpr SurfaceFormat FLOAT_FORMATS[] = {
      RGBA64_FLOAT, RGB64_FLOAT,  RG64_FLOAT,   R64_FLOAT,    RGBA32_FLOAT, RGBX32_FLOAT, RGB32_FLOAT,
      RG32_FLOAT,   R32_FLOAT,    RGBA16_FLOAT, RGBX16_FLOAT, RG16_FLOAT,   R16_FLOAT,    RG11B10_FLOAT,
      RGB9E5_FLOAT, I32X32_FLOAT, LA32_FLOAT,   L32X32_FLOAT, A32X32_FLOAT, I32_FLOAT,    L32_FLOAT,
      A32_FLOAT,    LA16_FLOAT,   I16_FLOAT,    L16_FLOAT,    A16_FLOAT,
  };
  std::array<bool, SURFACE_FORMAT_COUNT> table{};
  for (const SurfaceFormat format : FLOAT_FORMATS) table[static_cast<u32>(format)] = true;
  return table;
}();
// The range test comes first and short-circuits the lookup. SCALED formats answer false: they are
// read as floats but stored as integers.
constexpr bool storesFloats(SurfaceFormat format) { return isValid(format) && STORES_FLOATS[static_cast<u32>(format)]; }

}  // namespace norl3d
