#pragma once

#include "platform/types.h"

namespace testkit {

// The topologies that the chip model draws, by the codes of the primitive command, of a geometry or clip thread's
// payload and of the vertex headers that those threads write.
enum class TopologyCode : u32 {
  POINT_LIST = 1,
  LINE_LIST = 2,
  LINE_STRIP = 3,
  TRIANGLE_LIST = 4,
  TRIANGLE_STRIP = 5,
  TRIANGLE_FAN = 6,
  QUAD_LIST = 7,
  QUAD_STRIP = 8,
  TRIANGLE_STRIP_REVERSED = 13,  // its first triangle has the opposite winding
  POLYGON = 14,
  RECTANGLE_LIST = 15,  // three corners a rectangle
  POINT_LIST_BACK_FACING = 17,
  LINE_STRIP_CONTINUED = 18,
  LINE_STRIP_BACK_FACING = 19,
  LINE_STRIP_CONTINUED_BACK_FACING = 20,
};

}  // namespace testkit
