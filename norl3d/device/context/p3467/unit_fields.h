/*
 * Names the position of each value in the hardware records of the six fixed-function units, as a
 * word, a highest bit and a lowest bit. Fields common to several units are in `unit`; those that
 * only one unit has, or that it keeps in another place, are in that unit's own namespace.
 * UnitWriter sets fields in the shadow's copy of a record, and recordValidatedUnits uses the masks
 * of some to see whether a unit's share of the URB has changed. A suffix such as P7 marks a field
 * or value that only that platform has.
 */
#pragma once

#include <array>

#include "norl3d/mlib/bit_field.h"
#include "norl3d/mlib/enum_array.h"

// The state records of the fixed-function units of platforms 3, 4, 6 and 7.
namespace norl3d {

// In pipeline order, which is also that of the pointer packets.
enum class HwUnit : u8 { VS, GS, CLIP, SF, PS, COLOR_CALC };
// Must equal the number of enumerators in HwUnit: it sizes the tables below and bounds the loop in
// recordValidatedUnits.
constexpr u32 HW_UNIT_COUNT = 6;

template <typename T>
using PerUnit = EnumArray<HwUnit, T, HW_UNIT_COUNT>;

// Room for the longest record.
using UnitWords = std::array<u32, 11>;
// In the order of HwUnit. The setup unit's record has 8 words, so the last 3 of its 11-word array
// are spare, and UnitWriter::words() leaves them out.
constexpr PerUnit<u32> UNIT_WORD_COUNTS{{7, 7, 11, 8, 11, 8}};

// What the five units that run threads have in common.
namespace unit {
// The address keeps its own bits in place. One aligned to 64 bytes has its low six bits clear,
// which leaves room in the same word for REGISTER_BLOCKS in bits 3 to 1.
constexpr Field KERNEL_START{0, 31, 6};
constexpr Field REGISTER_BLOCKS{0, 3, 1};
constexpr Field SINGLE_PROGRAM_FLOW = bitField(1, 31);
constexpr Field BINDING_TABLE_ENTRIES{1, 25, 18};
constexpr Field SCRATCH_BASE{2, 31, 10};
constexpr Field SCRATCH_SIZE{2, 3, 0};
constexpr Field CONSTANT_READ_LENGTH{3, 30, 25};
constexpr Field CONSTANT_READ_OFFSET{3, 23, 18};
constexpr Field VERTEX_READ_LENGTH{3, 16, 11};
constexpr Field VERTEX_READ_OFFSET{3, 9, 4};
constexpr Field DISPATCH_START_REGISTER{3, 3, 0};

// Not in the pixel unit, which owns no part of the URB.
constexpr Field URB_ENTRY_SIZE{4, 23, 19};
constexpr Field URB_ENTRY_COUNT{4, 17, 11};
constexpr Field STATISTICS = bitField(4, 10);

// The vertex and geometry units.
constexpr Field AUX_KERNEL_ENABLE = bitField(1, 7);
// The pixel unit keeps its sampler pointer and count in word 4 instead, so code that serves
// several units has to choose the field by unit.
constexpr Field SAMPLER_POINTER{5, 31, 5};
constexpr Field SAMPLER_COUNT{5, 2, 0};

// The geometry and clip units.
constexpr Field ONE_OR_TWO_THREADS = bitField(4, 25);
// Its lowest bit is ONE_OR_TWO_THREADS. As the field holds the thread count less one, one or two
// threads are written alike on every platform, as 0 or 1 in bit 25.
constexpr Field THREADS_P7{4, 29, 25};
}  // namespace unit

namespace vs {
constexpr Field MAX_THREADS{4, 31, 25};
constexpr Field VERTEX_CACHE_DISABLE = bitField(6, 1);
constexpr Field ENABLE = bitField(6, 0);
}  // namespace vs

namespace gs {
constexpr Field OUTPUT_STATISTICS_P7 = bitField(4, 9);
constexpr Field RENDERING_ENABLE_P7 = bitField(4, 8);
constexpr Field REORDER_ENABLE = bitField(6, 30);
constexpr Field DISCARD_ADJACENCY = bitField(6, 29);
constexpr Field STREAM_INDICES_IN_PAYLOAD = bitField(6, 28);
constexpr Field MAX_VIEWPORT_INDEX{6, 3, 0};
}  // namespace gs

namespace clip {
constexpr Field GS_OUTPUT_STATISTICS = bitField(4, 9);  // before platform 7
constexpr Field SCREEN_SPACE_POSITIONS = bitField(5, 29);
constexpr Field VIEWPORT_XY_TEST = bitField(5, 28);
constexpr Field VIEWPORT_Z_TEST = bitField(5, 27);
constexpr Field GUARD_BAND_TEST = bitField(5, 26);
constexpr Field NEGATIVE_W_TEST = bitField(5, 24);
constexpr Field MODE{5, 15, 13};
constexpr Field VIEWPORT_POINTER{6, 31, 5};

constexpr u32 MODE_NORMAL = 0;
constexpr u32 MODE_KERNEL_CLIP_P7 = 5;
}  // namespace clip

namespace sf {
constexpr Field MAX_THREADS{4, 30, 25};
// One bit wider than unit::URB_ENTRY_COUNT and starting at the same bit, so it reaches 255 where
// the common field stops at 127.
constexpr Field URB_ENTRY_COUNT{4, 18, 11};
constexpr Field VIEWPORT_POINTER{5, 31, 5};
constexpr Field VIEWPORT_TRANSFORM = bitField(5, 1);
constexpr Field FRONT_WINDING = bitField(5, 0);
constexpr Field LINE_ANTIALIAS = bitField(6, 31);
constexpr Field CULL_MODE{6, 30, 29};
constexpr Field LINE_WIDTH{6, 27, 24};
constexpr Field LINE_END_CAP_WIDTH{6, 23, 22};
constexpr Field SCISSOR_ENABLE = bitField(6, 17);
constexpr Field LINE_LAST_PIXEL = bitField(7, 31);
constexpr Field POINT_WIDTH_FROM_STATE = bitField(7, 11);
constexpr Field POINT_WIDTH{7, 10, 0};

// A width of 1.5 is stored as 3. LINE_WIDTH has four bits, so the widest line it can express is 15
// / 2 = 7.5.
constexpr u32 LINE_WIDTH_FRACTION_BITS = 1;
// A width of 1 is stored as 8. POINT_WIDTH has eleven bits, so the largest is 2047 / 8 = 255.875.
constexpr u32 POINT_WIDTH_FRACTION_BITS = 3;
}  // namespace sf

namespace ps {
constexpr Field PAYLOAD_OFFSET{1, 13, 8};
constexpr Field AUX_KERNEL_ENABLE = bitField(1, 1);
// One bit wider than the field of the same name in `unit`; the pixel unit also has a range of
// lengths of its own.
constexpr Field VERTEX_READ_LENGTH{3, 17, 11};
constexpr Field SAMPLER_POINTER{4, 31, 5};
constexpr Field SAMPLER_COUNT{4, 4, 2};
constexpr Field STATISTICS = bitField(4, 0);
constexpr Field MAX_THREADS{5, 31, 25};
constexpr Field KILLS_PIXELS = bitField(5, 22);
constexpr Field COMPUTES_DEPTH = bitField(5, 21);
constexpr Field USES_SOURCE_DEPTH = bitField(5, 20);
constexpr Field DISPATCH_ENABLE = bitField(5, 19);
constexpr Field EARLY_DEPTH_TEST = bitField(5, 18);
constexpr Field LINE_END_CAP_WIDTH{5, 17, 16};
constexpr Field LINE_AA_WIDTH{5, 15, 14};
constexpr Field POLYGON_STIPPLE = bitField(5, 13);
constexpr Field DEPTH_BIAS_ENABLE = bitField(5, 12);
constexpr Field LINE_STIPPLE = bitField(5, 11);
constexpr Field SUMMARY_RESOLVE_P7 = bitField(5, 9);
constexpr Field DEPTH_RESOLVE_P7 = bitField(5, 8);
constexpr Field DEPTH_CLEAR_P7 = bitField(5, 7);
constexpr Field DISPATCH_32 = bitField(5, 2);
constexpr Field DISPATCH_16 = bitField(5, 1);
constexpr Field DISPATCH_8 = bitField(5, 0);
constexpr Field DEPTH_BIAS_CONSTANT{6, 31, 0};
constexpr Field DEPTH_BIAS_SCALE{7, 31, 0};

// Platform 7's kernels after the first have their start and register count from here on.
constexpr u32 SECOND_KERNEL_DWORD = 8;
}  // namespace ps

namespace cc {  // the colour calculator
constexpr Field STENCIL_TEST = bitField(0, 31);
constexpr Field STENCIL_FUNCTION{0, 30, 28};
constexpr Field STENCIL_FAIL_OP{0, 27, 25};
constexpr Field STENCIL_DEPTH_FAIL_OP{0, 24, 22};
constexpr Field STENCIL_DEPTH_PASS_OP{0, 21, 19};
constexpr Field STENCIL_WRITE = bitField(0, 18);
constexpr Field TWO_SIDED_STENCIL = bitField(0, 15);
constexpr Field BACK_STENCIL_FUNCTION{0, 14, 12};
constexpr Field BACK_STENCIL_FAIL_OP{0, 11, 9};
constexpr Field BACK_STENCIL_DEPTH_FAIL_OP{0, 8, 6};
constexpr Field BACK_STENCIL_DEPTH_PASS_OP{0, 5, 3};
constexpr Field STENCIL_REFERENCE{1, 31, 24};
constexpr Field STENCIL_TEST_MASK{1, 23, 16};
constexpr Field STENCIL_WRITE_MASK{1, 15, 8};
// The back face's reference fills the last byte of word 1, while its two masks are in word 2, so
// setting up one face touches both words.
constexpr Field BACK_STENCIL_REFERENCE{1, 7, 0};
constexpr Field BACK_STENCIL_TEST_MASK{2, 31, 24};
constexpr Field BACK_STENCIL_WRITE_MASK{2, 23, 16};
constexpr Field DEPTH_TEST = bitField(2, 15);
constexpr Field DEPTH_FUNCTION{2, 14, 12};
constexpr Field DEPTH_WRITE = bitField(2, 11);
constexpr Field LOGIC_OP_ENABLE = bitField(2, 0);
constexpr Field ALPHA_TEST_IS_FLOAT = bitField(3, 15);
constexpr Field SEPARATE_ALPHA_BLEND = bitField(3, 13);
constexpr Field BLEND_ENABLE = bitField(3, 12);
constexpr Field ALPHA_TEST = bitField(3, 11);
constexpr Field ALPHA_FUNCTION{3, 10, 8};
constexpr Field VIEWPORT_POINTER{4, 31, 5};
constexpr Field DITHER_ENABLE = bitField(5, 31);
constexpr Field LOGIC_OP{5, 19, 16};
constexpr Field STATISTICS = bitField(5, 15);
constexpr Field ALPHA_BLEND_FUNCTION{5, 14, 12};
constexpr Field ALPHA_SOURCE_FACTOR{5, 11, 7};
constexpr Field ALPHA_DEST_FACTOR{5, 6, 2};
constexpr Field BLEND_FUNCTION{6, 31, 29};
constexpr Field SOURCE_FACTOR{6, 28, 24};
constexpr Field DEST_FACTOR{6, 23, 19};
constexpr Field DITHER_OFFSET_X{6, 18, 17};
constexpr Field DITHER_OFFSET_Y{6, 16, 15};
constexpr Field CLAMP_RANGE{6, 3, 2};
constexpr Field PRE_BLEND_CLAMP = bitField(6, 1);
constexpr Field POST_BLEND_CLAMP = bitField(6, 0);
constexpr Field ALPHA_REFERENCE{7, 31, 0};
}  // namespace cc

}  // namespace norl3d
