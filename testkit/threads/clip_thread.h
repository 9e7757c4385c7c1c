#pragma once

#include <vector>

#include "testkit/threads/primitive_assembly.h"

namespace testkit {

// A point, a line or a triangle, with what the clip unit has found out about it.
struct ClipPrimitive {
  static constexpr u32 PLANE_COUNT = 6;  // lower and upper x, y and z

  std::vector<UrbVertex> vertices;
  TopologyCode topology = TopologyCode::TRIANGLE_LIST;
  u32 outsidePlanes = 0;  // bit p: some vertex lies outside plane p
  bool outcodesUnreliable = false;

  // For a triangle that is part of a polygon.
  bool firstEdgeIsBoundary = true;
  bool lastEdgeIsBoundary = true;
};

// The clip unit with one kernel.
class ClipUnit {
 public:
  ClipUnit(norl3d::PlatformId platform, std::span<const u8> kernel, UnitDispatch dispatch)
      : code_(platform, kernel), dispatch_(std::move(dispatch)) {}

  // Runs a thread and gives what it passes on.
  std::vector<AssembledPrimitive> run(const ClipPrimitive& primitive) const;

  // Whether platform 7's answer to a synchronisation already brings a handle.
  bool syncGrantsHandle = false;

 private:
  KernelCode code_;
  UnitDispatch dispatch_;
};

}  // namespace testkit
