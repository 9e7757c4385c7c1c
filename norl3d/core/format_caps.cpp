/*
 * Translates surface formats into hardware codes and answers what a platform can do with each.
 * Both answers start from one format-to-code table. Capabilities are first worked out per code,
 * from broad defaults that per-chip rows then replace, and are spread back over the formats. This
 * happens at compile time, once per group of platforms, so a query is a validity check and an
 * array lookup.
 */
#include "norl3d/core/format_caps.h"

#include <array>

namespace norl3d {
namespace {

// Indexed by the numeric value of SurfaceFormat, so the order must follow that enum. Codes may
// repeat: 320 and 262 each serve several formats.
constexpr std::array<u16, SURFACE_FORMAT_COUNT> FORMAT_CODE_MAP{
    255, 407, 408, 5,   141, 0,   1,   2,   3,   4,   8,   7,   6,   64,  65,  66,  67,  68,  70,  69,  133,
    134, 135, 139, 140, 150, 149, 216, 214, 215, 241, 242, 249, 248, 136, 137, 217, 218, 132, 130, 131, 128,
    129, 148, 147, 142, 143, 412, 413, 415, 414, 208, 206, 207, 204, 205, 247, 246, 270, 268, 269, 266, 267,
    287, 286, 211, 194, 195, 196, 197, 243, 209, 210, 238, 237, 202, 203, 199, 200, 201, 245, 244, 235, 236,
    255, 192, 193, 233, 234, 403, 404, 406, 405, 264, 265, 262, 263, 285, 284, 322, 323, 320, 321, 330, 329,
    256, 257, 258, 259, 282, 283, 281, 260, 261, 385, 385, 146, 138, 145, 144, 224, 225, 226, 227, 228, 229,
    240, 223, 277, 273, 278, 274, 279, 275, 276, 280, 325, 326, 332, 324, 327, 328, 331, 388, 390, 391, 392,
    393, 394, 395, 396, 397, 409, 410, 401, 384, 402, 386, 387, 399, 400, 320, 320, 320, 262};

// The hardware formats whose capabilities grew from one chip to the next.
struct VaryingCaps {
  // The run includes both ends: 144 to 146 covers three codes.
  u16 firstCode;
  u16 lastCode;
  // Each column holds the complete set of FormatCap bits, not an addition to the defaults; 0 means
  // the chip can do nothing with the format. Code 128 goes from 0x8053 to 0x8073, which adds
  // BLENDED from platform 4 on.
  u32 p3;
  u32 p4And6;
  u32 p7And8;
};

constexpr VaryingCaps VARYING_CAPS[] = {
    {0, 0, 0x500F1, 0x500F1, 0x500F3},     {6, 6, 0x10001, 0x10001, 0x10003},     {64, 64, 0xC0C1, 0xC0C1, 0xC0C3},
    {128, 128, 0x8053, 0x8073, 0x8073},    {133, 133, 0x480F1, 0x480F1, 0x480F3}, {136, 136, 0x8005, 0x8005, 0x8007},
    {138, 138, 0x8001, 0x8001, 0x8003},    {144, 146, 0x8001, 0x8001, 0x8003},    {204, 204, 0x4053, 0x4073, 0x4073},
    {216, 216, 0x440F5, 0x440F5, 0x440F7}, {217, 217, 0x4005, 0x4005, 0x4007},    {224, 229, 0x4005, 0x4005, 0x4007},
    {266, 266, 0x2057, 0x2077, 0x2077},    {280, 280, 0x2000, 0x2103, 0x2103},    {320, 320, 0x1173, 0x117B, 0x117B},
    {331, 332, 0, 0x1103, 0x1103},         {384, 384, 0, 0x103, 0x103},           {388, 388, 0, 0x503, 0x503},
};

// The fold has no value for an empty list, so at least one capability must be passed.
template <typename... Caps>
constexpr u32 capBits(Caps... caps) {
  return (static_cast<u32>(caps) | ...);
}

constexpr u32 COMPRESSED_CAPS = capBits(FormatCap::SAMPLED, FormatCap::FILTERED);
constexpr u32 PLAIN_CAPS =
    COMPRESSED_CAPS | capBits(FormatCap::RENDER_TARGET, FormatCap::BLENDED, FormatCap::VERTEX_ELEMENT);

using CapsByFormat = std::array<u32, SURFACE_FORMAT_COUNT>;

// Capabilities belong to the hardware code, so formats that share a code share them.
constexpr CapsByFormat makeCaps(u32 VaryingCaps::*platform) {
  constexpr u32 HARDWARE_FORMAT_COUNT = 416;
  constexpr u32 FIRST_COMPRESSED = static_cast<u32>(SurfaceFormat::RGBA_DXT1);
  std::array<u32, HARDWARE_FORMAT_COUNT> byCode{};
  for (u32 format = 0; format < SURFACE_FORMAT_COUNT; ++format) {
    // Merging instead of assigning lets a code that is shared by a plain and a compressed format
    // keep the wider plain set, whichever comes last.
    byCode[FORMAT_CODE_MAP[format]] |= format < FIRST_COMPRESSED ? PLAIN_CAPS : COMPRESSED_CAPS;
  }
  for (const VaryingCaps& row : VARYING_CAPS) {
    // Assignment drops the defaults. Code 0 thereby loses FILTERED on platform 3, where its row
    // says 0x500F1, and has it on platform 7 with 0x500F3.
    for (u32 code = row.firstCode; code <= row.lastCode; ++code) byCode[code] = row.*platform;
  }
  // Four half floats blend in the colour calculator's float mode, as four floats do: its other mode holds the colours
  // and the result to [0, 1].
  constexpr u32 HALF_RGBA_CODE = 132;
  // Stays behind the loop over the rows, which would overwrite the bit if this code ever got a
  // row.
  byCode[HALF_RGBA_CODE] |= capBits(FormatCap::FLOAT_ALPHA_TEST);
  CapsByFormat caps{};
  for (u32 format = 0; format < SURFACE_FORMAT_COUNT; ++format) caps[format] = byCode[FORMAT_CODE_MAP[format]];
  return caps;
}

// Constant evaluation rejects an index outside an array, so a code of 416 or more in the tables
// stops the build.
constexpr CapsByFormat CAPS_P3 = makeCaps(&VaryingCaps::p3);
constexpr CapsByFormat CAPS_P4_AND_6 = makeCaps(&VaryingCaps::p4And6);
constexpr CapsByFormat CAPS_P7_AND_8 = makeCaps(&VaryingCaps::p7And8);

}  // namespace

u32 hardwareFormatCode(SurfaceFormat format) {
  return FORMAT_CODE_MAP[static_cast<u32>(isValid(format) ? format : SurfaceFormat::UNKNOWN)];
}

SurfaceFormatCaps surfaceFormatCaps(PlatformId platform, SurfaceFormat format) {
  // Must precede the lookups, because the array subscript does not check its range.
  if (!isValid(format)) return SurfaceFormatCaps();
  const u32 index = static_cast<u32>(format);
  switch (platform) {
    case PlatformId::P3: return SurfaceFormatCaps(CAPS_P3[index]);
    case PlatformId::P4:
    case PlatformId::P6: return SurfaceFormatCaps(CAPS_P4_AND_6[index]);
    case PlatformId::P7:
    case PlatformId::P8: return SurfaceFormatCaps(CAPS_P7_AND_8[index]);
    default: return SurfaceFormatCaps();
  }
}

}  // namespace norl3d
