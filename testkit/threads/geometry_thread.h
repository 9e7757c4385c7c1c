#pragma once

#include "testkit/threads/primitive_assembly.h"

namespace testkit {

// One primitive as the geometry unit hands it to a thread.
struct GeometryPrimitive {
  using PerBuffer = std::array<u32, 4>;

  std::vector<UrbVertex> vertices;
  TopologyCode topology = TopologyCode::TRIANGLE_LIST;
  u32 idInHeader = 0;  // platform 8; on the others the vertices bring the primitive id

  // Where the unit keeps the stream-output indices. Platform 7 has the limits in the payload too.
  PerBuffer streamOutIndices{};
  PerBuffer streamOutLimits{};
};

// One entry of a vertex on its way to a stream-output buffer.
struct StreamedValue {
  u32 bindingIndex;
  u32 vertexIndex;
  ShaderValue value;
  u32 control = 0;  // of the message that brought it
};

struct GeometryResult {
  std::vector<AssembledPrimitive> primitives;
  std::vector<StreamedValue> streamed;
  std::map<u32, Memory> surfaces;  // as the thread has left them
  std::vector<UrbWrite> urbWrites;
};

// The geometry unit with one kernel.
class GeometryUnit {
 public:
  // With `indicesInPayload` a register with the stream-output indices follows the thread's header.
  GeometryUnit(norl3d::PlatformId platform, std::span<const u8> kernel, UnitDispatch dispatch,
               bool indicesInPayload = false)
      : code_(platform, kernel), dispatch_(std::move(dispatch)), indicesInPayload_(indicesInPayload) {}

  // Runs a thread. `prepare` binds its surfaces.
  GeometryResult run(const GeometryPrimitive& primitive, const std::function<void(Executor&)>& prepare = {}) const;

  // Whether the answer to a synchronisation already brings a handle.
  bool syncGrantsHandle = false;

 private:
  KernelCode code_;
  UnitDispatch dispatch_;
  bool indicesInPayload_;
};

}  // namespace testkit
