#pragma once

#include "norl3d/device/context/packet_words.h"

// The state packets of platforms 3, 4, 6 and 7.
namespace norl3d {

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
  VertexBufferEntries vertexBuffers;  // these two get their header when they are sent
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

constexpr Field DEPTH_OFFSET_CLAMP{1, 31, 0};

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

}  // namespace packet

}  // namespace norl3d
