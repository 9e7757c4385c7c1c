#pragma once

#include <array>
#include <vector>

#include "testkit/threads/unit_thread.h"

namespace testkit {

struct WindowPosition {
  float x = 0;
  float y = 0;
  float z = 0;
  float inverseW = 1;
};

// A point, a line or a triangle, by the number of its vertices, after the viewport transform.
struct SetupPrimitive {
  std::vector<UrbVertex> vertices;
  std::vector<WindowPosition> positions;
  u32 provokingVertex = 0;
  bool backFacing = false;
  float pointWidth = 1;

  // What the planes are fitted to: the vertices, or a point's upper left, lower right and lower left corner.
  std::vector<WindowPosition> corners() const;
};

// One attribute of a setup entry: c0 + cx (x - x0) + cy (y - y0), where (x0, y0) is the first corner. With
// barycentric setup, the attributes behind the first two hold the differences to corners 1 and 2 instead.
struct AttributePlane {
  ShaderValue cx;
  ShaderValue cy;
  ShaderValue c0;
};

// The URB rows of a setup entry that each pair of its attributes takes.
constexpr u32 rowsPerAttributePair(norl3d::PlatformId platform) { return platform == norl3d::PlatformId::P3 ? 4 : 3; }

// The setup unit with one kernel.
class SetupUnit {
 public:
  SetupUnit(norl3d::PlatformId platform, std::span<const u8> kernel, UnitDispatch dispatch)
      : code_(platform, kernel), dispatch_(std::move(dispatch)) {}

  // Runs a thread and gives its entry, which has an even number of attributes; the position is the first.
  std::vector<AttributePlane> run(const SetupPrimitive& primitive) const;

 private:
  KernelCode code_;
  UnitDispatch dispatch_;
};

}  // namespace testkit
