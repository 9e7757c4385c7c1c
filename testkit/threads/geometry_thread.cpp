/*
 * Runs one geometry thread and gathers what it leaves behind: primitives, streamed vertices,
 * surfaces and URB writes. The payload is laid out first, then a PrimitiveAssembly adds the handle
 * and later replays the URB writes.
 */
#include "testkit/threads/geometry_thread.h"

namespace testkit {

using namespace norl3d;

GeometryResult GeometryUnit::run(const GeometryPrimitive& primitive,
                                 const std::function<void(Executor&)>& prepare) const {
  constexpr u32 ONE_VECTOR = 0x0F;
  constexpr u32 PRIMITIVE_ID_DWORD = 1;
  constexpr u32 STREAMED_INDEX_DWORD = 5;

  Executor thread = dispatchUnitThread(code_, dispatch_, primitive.vertices);
  thread.dispatchMask = ONE_VECTOR;
  thread.grf.fill(0, 0u);
  thread.grf.set(0, PRIMITIVE_ID_DWORD, primitive.idInHeader);
  thread.grf.set(0, PRIMITIVE_DWORD, valueOf(primitive.topology));
  thread.syncIndices = primitive.streamOutIndices;
  // Indices go to dwords 0 to 3 of register 1, and the limits follow in dwords 4 to 7.
  for (u32 buffer = 0; indicesInPayload_ && buffer < primitive.streamOutIndices.size(); ++buffer) {
    thread.grf.set(1, buffer, primitive.streamOutIndices[buffer]);
    thread.grf.set(1, CHANNEL_COUNT + buffer, primitive.streamOutLimits[buffer]);
  }
  // This writes the handle into register 0, so it has to come after the fill and before the run.
  PrimitiveAssembly assembly(thread, syncGrantsHandle);
  assembly.pointsStandAlone = true;
  if (prepare) prepare(thread);
  thread.run();

  GeometryResult result{.primitives = assembly.collect()};
  for (const auto& [message, registers, lanes] : thread.portWrites) {
    result.streamed.push_back(
        {message.bindingTableIndex, registers.u(0, STREAMED_INDEX_DWORD), registers.vector(0, 0), message.control});
  }
  result.surfaces = std::move(thread.surfaces);
  // The assembly reads these through its reference to the thread, so they can be moved out only
  // after collect.
  result.urbWrites = std::move(thread.urbWrites);
  return result;
}

}  // namespace testkit
