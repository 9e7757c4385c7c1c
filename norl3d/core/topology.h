#pragma once

#include <array>

#include "platform/types.h"

namespace norl3d {

// How a draw's vertices form primitives. This is the library's own numbering; the chip's is HardwareTopology.
enum class Topology : u8 {
  POINT_LIST = 0,
  POINT_LIST_BACK_FACING = 1,
  LINE_LIST = 2,
  LINE_LIST_ADJACENCY = 3,
  LINE_STRIP = 4,
  LINE_STRIP_CONTINUED = 5,
  LINE_STRIP_BACK_FACING = 6,
  LINE_STRIP_CONTINUED_BACK_FACING = 7,
  LINE_STRIP_ADJACENCY = 8,
  LINE_LOOP = 9,
  TRIANGLE_LIST = 10,
  TRIANGLE_LIST_ADJACENCY = 11,
  TRIANGLE_STRIP = 12,
  TRIANGLE_STRIP_ADJACENCY = 13,
  TRIANGLE_STRIP_REVERSED = 14,  // the first triangle has the opposite winding
  TRIANGLE_FAN = 15,
  TRIANGLE_FAN_NO_STIPPLE = 16,
  QUAD_LIST = 17,
  QUAD_STRIP = 18,
  POLYGON = 19,
  RECTANGLE_LIST = 20,        // three corners a rectangle
  RECTANGLE_LIST_TILED = 21,  // the same, drawn into tiled targets only
};
constexpr u32 TOPOLOGY_COUNT = 22;

// The topology as platforms 3 to 8 spell it, in the primitive command and in the vertex headers that kernels write.
enum class HardwareTopology : u32 {
  POINT_LIST = 1,
  LINE_LIST = 2,
  LINE_STRIP = 3,
  TRIANGLE_LIST = 4,
  TRIANGLE_STRIP = 5,
  TRIANGLE_FAN = 6,
  QUAD_LIST = 7,
  QUAD_STRIP = 8,
  LINE_LIST_ADJACENCY = 9,
  LINE_STRIP_ADJACENCY = 10,
  TRIANGLE_LIST_ADJACENCY = 11,
  TRIANGLE_STRIP_ADJACENCY = 12,
  TRIANGLE_STRIP_REVERSED = 13,
  POLYGON = 14,
  RECTANGLE_LIST = 15,
  LINE_LOOP = 16,
  POINT_LIST_BACK_FACING = 17,
  LINE_STRIP_CONTINUED = 18,
  LINE_STRIP_BACK_FACING = 19,
  LINE_STRIP_CONTINUED_BACK_FACING = 20,
  TRIANGLE_FAN_NO_STIPPLE = 21,
};

inline constexpr std::array<HardwareTopology, TOPOLOGY_COUNT> TOPOLOGY_CODES = [] {
  using enum HardwareTopology;
  return std::array{POINT_LIST,
                    POINT_LIST_BACK_FACING,
                    LINE_LIST,
                    LINE_LIST_ADJACENCY,
                    LINE_STRIP,
                    LINE_STRIP_CONTINUED,
                    LINE_STRIP_BACK_FACING,
                    LINE_STRIP_CONTINUED_BACK_FACING,
                    LINE_STRIP_ADJACENCY,
                    LINE_LOOP,
                    TRIANGLE_LIST,
                    TRIANGLE_LIST_ADJACENCY,
                    TRIANGLE_STRIP,
                    TRIANGLE_STRIP_ADJACENCY,
                    TRIANGLE_STRIP_REVERSED,
                    TRIANGLE_FAN,
                    TRIANGLE_FAN_NO_STIPPLE,
                    QUAD_LIST,
                    QUAD_STRIP,
                    POLYGON,
                    RECTANGLE_LIST,
                    RECTANGLE_LIST};
}();

constexpr bool isValid(Topology topology) { return static_cast<u32>(topology) < TOPOLOGY_COUNT; }

constexpr HardwareTopology hardwareTopology(Topology topology) { return TOPOLOGY_CODES[static_cast<u32>(topology)]; }

// Dword 2 of the header with which a geometry or clip kernel writes a vertex to the URB.
namespace vertex_control {
constexpr u32 PRIMITIVE_END = 1u << 0;
constexpr u32 PRIMITIVE_START = 1u << 1;
constexpr u32 TOPOLOGY_SHIFT = 2;
constexpr u32 topologyBits(HardwareTopology topology) { return static_cast<u32>(topology) << TOPOLOGY_SHIFT; }
}  // namespace vertex_control

}  // namespace norl3d
