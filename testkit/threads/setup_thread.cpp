/*
 * Runs a setup kernel on one point, line or triangle and returns the attribute planes that it
 * writes. The payload carries edge differences, a determinant and each corner's depth and 1/w; the
 * URB messages that come back must each hold one pair of attributes, in order.
 */
#include "testkit/threads/setup_thread.h"

namespace testkit {
namespace {

constexpr u32 HEADER_ROW = 0;
constexpr u32 PRIMITIVE_ROW = 1;
constexpr u32 DEPTH_ROW = 2;
enum PrimitiveDword : u32 { FLAGS, PROVOKING_VERTEX, DETERMINANT, DX1, DX2, DY1, DY2 };
constexpr u32 BACK_FACING = 1u << 17;

enum MessageRow : u32 { CX = 1, CY, C0, MESSAGE_ROWS };

void writePayload(Memory& grf, const SetupPrimitive& primitive) {
  const std::vector<WindowPosition> corners = primitive.corners();
  grf.fill(HEADER_ROW, 0u);
  grf.set(PRIMITIVE_ROW, FLAGS, primitive.backFacing ? BACK_FACING : 0);
  grf.set(PRIMITIVE_ROW, PROVOKING_VERTEX, primitive.provokingVertex);

  const float dx1 = corners[1].x - corners[0].x;
  const float dy1 = corners[1].y - corners[0].y;
  grf.set(PRIMITIVE_ROW, DX1, dx1);
  grf.set(PRIMITIVE_ROW, DY1, dy1);
  if (corners.size() == 2) {
    // A line has its squared length here, 25 for the differences 3 and 4, and its second edge
    // stays unwritten.
    grf.set(PRIMITIVE_ROW, DETERMINANT, dx1 * dx1 + dy1 * dy1);
  } else {
    const float dx2 = corners[2].x - corners[0].x;
    const float dy2 = corners[2].y - corners[0].y;
    grf.set(PRIMITIVE_ROW, DX2, dx2);
    grf.set(PRIMITIVE_ROW, DY2, dy2);
    // Twice the signed area, so its sign depends on the order of the corners.
    grf.set(PRIMITIVE_ROW, DETERMINANT, dx1 * dy2 - dx2 * dy1);
  }
  for (u32 corner = 0; corner < corners.size(); ++corner) {
    grf.set(DEPTH_ROW, 2 * corner, corners[corner].z);
    grf.set(DEPTH_ROW, 2 * corner + 1, corners[corner].inverseW);
  }
}

}  // namespace

std::vector<WindowPosition> SetupPrimitive::corners() const {
  if (positions.size() != 1) return positions;
  const auto [x, y, z, inverseW] = positions[0];
  const float half = pointWidth / 2;
  // A point at (10, 10) of width 4 gives (8, 8), (12, 12) and (8, 12), all with the same depth.
  return {{x - half, y - half, z, inverseW}, {x + half, y + half, z, inverseW}, {x - half, y + half, z, inverseW}};
}

std::vector<AttributePlane> SetupUnit::run(const SetupPrimitive& primitive) const {
  Executor thread = dispatchUnitThread(code_, dispatch_, primitive.vertices);
  writePayload(thread.grf, primitive);
  thread.run();

  const u32 rowsPerPair = rowsPerAttributePair(code_.platform());
  std::vector<AttributePlane> planes;
  for (const auto& [message, rows] : thread.urbWrites) {
    // The third message has to start at row 6, or 8 on platform 3, and only the one that ends the
    // thread may complete the entry.
    if (rows.rows() != MESSAGE_ROWS || message.offset != planes.size() / 2 * rowsPerPair || !message.used ||
        message.complete != message.framing.endOfThread) {
      throw KernelFault("the setup kernel does not write its entry pair by pair");
    }
    for (u32 half : {0, 1}) planes.push_back({rows.vector(CX, half), rows.vector(CY, half), rows.vector(C0, half)});
  }
  return planes;
}

}  // namespace testkit
