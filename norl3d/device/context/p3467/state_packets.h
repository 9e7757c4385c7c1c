#pragma once

#include <array>

#include "norl3d/device/context/api_values.h"
#include "norl3d/mlib/bit_field.h"
#include "norl3d/mlib/flags.h"

// The state packets of platforms 3, 4, 6 and 7.
namespace norl3d {

constexpr u32 CHROMA_KEY_COUNT = 4;

// In the order in which they are emitted.
enum class Packet : u64 {
  FLUSH = 1ull << 0,
  PIPELINE_SELECT = 1ull << 1,
  CONSTANT_URB = 1ull << 2,
  STATE_BASE = 1ull << 3,
  SYSTEM_INSTRUCTION = 1ull << 4,
  CHROMA_KEY = 1ull << 5,  // the first of four
  CONSTANT_COLOR = 1ull << 9,
  DEPTH_BUFFER = 1ull << 10,
  DRAWING_RECTANGLE = 1ull << 11,
  DEPTH_OFFSET_CLAMP = 1ull << 12,
  LINE_STIPPLE = 1ull << 13,
  POLYGON_STIPPLE_OFFSET = 1ull << 14,
  POLYGON_STIPPLE_PATTERN = 1ull << 15,
  PALETTE = 1ull << 16,
  INDEX_BUFFER = 1ull << 17,
  VERTEX_BUFFERS = 1ull << 18,
  VERTEX_ELEMENTS = 1ull << 19,
  STATISTICS = 1ull << 20,
  BINDING_TABLE_POINTERS = 1ull << 21,
  PIPELINED_POINTERS = 1ull << 22,
  URB_FENCE = 1ull << 23,
  CONSTANT_BUFFER = 1ull << 24,
  SEQUENCE_FENCE = 1ull << 25,  // written by the resource tracker

  // From platform 4 on.
  ANTIALIAS_PARAMETERS = 1ull << 26,
  STREAM_INDEX = 1ull << 27,  // the first of four

  // Platform 7.
  SEPARATE_STENCIL = 1ull << 31,
  DEPTH_SUMMARY = 1ull << 32,
  DEPTH_CLEAR_VALUE = 1ull << 33,
  FILTER_PARAMETERS = 1ull << 34,
};
using Packets = Flags<Packet>;

// One of a run of packets.
constexpr Packet nthPacket(Packet first, u32 index) { return static_cast<Packet>(valueOf(first) << index); }

template <std::size_t COUNT>
using PacketWords = std::array<u32, COUNT>;

using VertexBufferEntry = PacketWords<4>;
using VertexElementEntry = PacketWords<2>;
using PipelinedPointers = PacketWords<7>;

// Every packet as it would be sent now, header included. Some images are longer than their header says on some
// platforms; the rest is zero, which the chip skips.
struct PacketImages {
  PacketWords<1> flush;
  PacketWords<1> pipelineSelect;
  PacketWords<2> constantUrb;
  PacketWords<8> stateBase;
  PacketWords<2> systemInstruction;
  std::array<PacketWords<4>, CHROMA_KEY_COUNT> chromaKeys;
  PacketWords<5> constantColor;
  PacketWords<6> depthBuffer;
  PacketWords<4> drawingRectangle;
  PacketWords<2> depthOffsetClamp;
  PacketWords<3> lineStipple;
  PacketWords<2> polygonStippleOffset;
  PacketWords<1 + STIPPLE_ROW_COUNT> polygonStipplePattern;
  PacketWords<17> palette;
  PacketWords<3> indexBuffer;
  std::array<VertexBufferEntry, MAX_VERTEX_STREAMS> vertexBuffers;  // these two get their header when they are sent
  std::array<VertexElementEntry, MAX_VERTEX_ELEMENTS> vertexElements;
  PacketWords<1> statistics;
  PacketWords<6> bindingTablePointers;
  PipelinedPointers pipelinedPointers;
  PacketWords<3> urbFence;
  PacketWords<2> constantBuffer;
  PacketWords<3> antialiasParameters;
  std::array<PacketWords<4>, MAX_STREAM_OUTPUT_TARGETS> streamIndices;
  PacketWords<3> separateStencil;
  PacketWords<3> depthSummary;
  PacketWords<2> depthClearValue;
  PacketWords<2> filterParameters;
};

namespace packet {

constexpr Field FLUSH_KEEPS_RENDER_CACHE = bitField(0, 2);
constexpr Field FLUSH_STATE_CACHE = bitField(0, 1);

constexpr Field CONSTANT_URB_ENTRY_SIZE{1, 8, 4};
constexpr Field CONSTANT_URB_ENTRY_COUNT{1, 2, 0};

// Platform 7 has a base of its own for kernels, which moves the bounds along.
constexpr Field GENERAL_STATE_BASE{1, 31, 12};
constexpr Field SURFACE_STATE_BASE{2, 31, 12};
constexpr Field GENERAL_STATE_BOUND{4, 31, 12};
constexpr Field INSTRUCTION_BASE_P7{4, 31, 12};
constexpr Field GENERAL_STATE_BOUND_P7{5, 31, 12};
constexpr Field INSTRUCTION_BOUND_P7{7, 31, 12};

constexpr Field AUX_KERNEL_POINTER{1, 31, 4};

constexpr Field CHROMA_KEY_INDEX{1, 31, 30};
constexpr Field CHROMA_KEY_LOW{2, 31, 0};
constexpr Field CHROMA_KEY_HIGH{3, 31, 0};

constexpr Field DRAWING_MIN{1, 31, 0};  // each of the three has y in its upper half
constexpr Field DRAWING_MAX{2, 31, 0};
constexpr Field DRAWING_ORIGIN{3, 31, 0};

constexpr Field DEPTH_OFFSET_CLAMP{1, 31, 0};

constexpr Field LINE_STIPPLE_PATTERN{1, 15, 0};
constexpr Field LINE_STIPPLE_INVERSE_REPEAT{2, 31, 16};
constexpr Field LINE_STIPPLE_REPEAT{2, 8, 0};
constexpr u32 INVERSE_REPEAT_FRACTION_BITS = 13;

constexpr Field POLYGON_STIPPLE_X{1, 12, 8};
constexpr Field POLYGON_STIPPLE_Y{1, 4, 0};

constexpr Field INDEX_CUT_ENABLE = bitField(0, 10);
constexpr Field INDEX_FORMAT{0, 9, 8};
constexpr Field INDEX_START{1, 31, 0};
constexpr Field INDEX_END{2, 31, 0};

constexpr Field FETCH_STATISTICS = bitField(0, 0);

// Of the vertex unit; those of the other units follow, one dword each.
constexpr Field BINDING_TABLE_POINTER{1, 31, 5};
constexpr Field UNIT_POINTER{1, 31, 5};
constexpr Field UNIT_ENABLE = bitField(1, 0);  // the geometry and clip units only
constexpr Field COLOR_CALC_POINTER{6, 31, 6};

// One bit for each fence, in the fences' order: the unit gives up its entries and takes new ones.
constexpr Field URB_REALLOCATE{0, 13, 8};
constexpr Field URB_REALLOCATE_CONSTANTS = bitField(0, 13);

constexpr Field CONSTANT_BUFFER_VALID = bitField(0, 8);
constexpr Field CONSTANT_BUFFER_ADDRESS{1, 31, 6};
constexpr Field CONSTANT_BUFFER_ROWS{1, 5, 0};

constexpr Field STREAM_INDEX_TARGET{1, 30, 29};
constexpr Field STREAM_INDEX_VALUE{2, 31, 0};
constexpr Field STREAM_INDEX_LIMIT{3, 31, 0};

constexpr Field DEPTH_CLEAR_VALID = bitField(0, 15);
constexpr Field DEPTH_CLEAR_VALUE{1, 31, 0};

constexpr Field FILTER_WIDTH{1, 5, 3};
constexpr Field FILTER_HEIGHT{1, 2, 0};

}  // namespace packet

namespace depth_buffer {  // sizes and counts are stored less one
constexpr Field TYPE{1, 31, 29};
constexpr Field TILED = bitField(1, 27);
constexpr Field TILE_WALK_Y = bitField(1, 26);
constexpr Field IGNORES_DRAWING_ORIGIN_P3 = bitField(1, 25);
constexpr Field FORMAT{1, 20, 18};
constexpr Field PITCH{1, 16, 0};
constexpr Field ADDRESS{2, 31, 0};
constexpr Field HEIGHT{3, 31, 19};
constexpr Field WIDTH{3, 18, 6};
constexpr Field LEVEL{3, 5, 2};
constexpr Field MIP_LAYOUT = bitField(3, 1);
constexpr Field DEPTH{4, 31, 21};
constexpr Field FIRST_SLICE{4, 20, 10};
constexpr Field TARGET_SLICES{4, 9, 1};
constexpr Field OFFSET_X{5, 31, 16};
constexpr Field OFFSET_Y{5, 15, 0};

constexpr i32 OFFSET_STEP = 8;
}  // namespace depth_buffer

namespace vertex_buffer {
constexpr u32 HEADER = 0x78080000;
constexpr Field STREAM{0, 31, 27};
constexpr Field STEP_MODE = bitField(0, 26);
constexpr Field IS_EMPTY_P7 = bitField(0, 13);
constexpr Field INVALIDATE_CACHE_P6 = bitField(0, 12);
constexpr Field PITCH{0, 11, 0};
constexpr Field ADDRESS{1, 31, 0};
constexpr Field LIMIT{2, 31, 0};  // the last index; on platform 7 the address of the last byte
constexpr Field STEP_RATE{3, 31, 0};
}  // namespace vertex_buffer

namespace vertex_element {
constexpr u32 HEADER = 0x78090000;
constexpr Field STREAM{0, 31, 27};
constexpr Field VALID = bitField(0, 26);
constexpr Field FORMAT{0, 24, 16};
constexpr Field SOURCE_OFFSET{0, 10, 0};
constexpr std::array<Field, 4> COMPONENTS{{{1, 30, 28}, {1, 26, 24}, {1, 22, 20}, {1, 18, 16}}};
constexpr Field DESTINATION_DWORD{1, 7, 0};  // before platform 7
}  // namespace vertex_element

// What the vertex fetcher stores into one component of an element.
enum class ComponentControl : u8 {
  SOURCE = 1,
  ZERO = 2,
  ONE = 3,
  VERTEX_ID = 5,
  INSTANCE_ID = 6,
  PRIMITIVE_ID = 7,
};

}  // namespace norl3d
