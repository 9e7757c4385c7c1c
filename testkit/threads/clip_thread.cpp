/*
 * Runs a clip kernel on one primitive: packs what is known of the primitive into a word of
 * register 0, starts the thread and collects the primitives it passes on.
 */
#include "testkit/threads/clip_thread.h"

namespace testkit {

using namespace norl3d;

namespace {

u32 primitiveWord(const ClipPrimitive& primitive) {
  constexpr u32 FIRST_EDGE_BIT = 8, LAST_EDGE_BIT = 9, UNRELIABLE_BIT = 21;
  // Indexed by plane, and not in bit order: plane 0 sets bit 25, plane 3 bit 22 and plane 4 bit
  // 27.
  constexpr u32 PLANE_BITS[ClipPrimitive::PLANE_COUNT] = {25, 24, 23, 22, 27, 26};
  u32 word = valueOf(primitive.topology) | u32{primitive.firstEdgeIsBoundary} << FIRST_EDGE_BIT |
             u32{primitive.lastEdgeIsBoundary} << LAST_EDGE_BIT | u32{primitive.outcodesUnreliable} << UNRELIABLE_BIT;
  for (u32 plane = 0; plane < ClipPrimitive::PLANE_COUNT; ++plane) {
    word |= (primitive.outsidePlanes >> plane & 1) << PLANE_BITS[plane];
  }
  return word;
}

}  // namespace

std::vector<AssembledPrimitive> ClipUnit::run(const ClipPrimitive& primitive) const {
  Executor thread = dispatchUnitThread(code_, dispatch_, primitive.vertices);
  // Clearing comes first, or it would wipe out the primitive's word.
  thread.grf.fill(0, 0u);
  thread.grf.set(0, PRIMITIVE_DWORD, primitiveWord(primitive));

  PrimitiveAssembly assembly(thread, syncGrantsHandle);
  thread.run();
  return assembly.collect();
}

}  // namespace testkit
