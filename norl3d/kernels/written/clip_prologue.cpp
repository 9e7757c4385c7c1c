#include "norl3d/kernels/written/clip_writer.h"

// What every clip kernel starts with: the viewport's constants, a slot for each input vertex, and the outcodes.
namespace norl3d {

using namespace isa;
using enum ConditionModifier;

namespace {

// The primitive's word of the payload header.
constexpr u32 FIRST_EDGE_IS_BOUNDARY = 1u << 8;  // of a triangle that is part of a polygon
constexpr u32 LAST_EDGE_IS_BOUNDARY = 1u << 9;
constexpr u32 OUTCODES_UNRELIABLE = 1u << 21;  // a vertex lies behind the eye
constexpr u32 HEADER_XY_OUTCODES = 0xFu << 22;
constexpr u32 HEADER_Z_OUTCODES = 0x3u << 26;
constexpr u32 HEADER_XY_OUTCODE_SHIFT = 6;

// Planes as a comparison of a slot's distances leaves them in the flag, and as the outcodes have them.
constexpr u32 XY_PLANE_FLAGS = 0x0F;
constexpr u32 Z_PLANE_FLAGS = 0x30;
constexpr u32 LOWER_Y_OUTCODE = 1u << 29;
constexpr u32 UPPER_Y_OUTCODE = 1u << 28;

constexpr u32 ALL_BITS = ~0u;

// Four small integers for a destination of dwords, which takes every second nibble of the immediate.
constexpr NativeOperand smallVector(i32 x, i32 y, i32 z, i32 w) {
  return immV(u32{u8(x)} | u32{u8(y)} << 8 | u32{u8(z)} << 16 | u32{u8(w)} << 24);
}

constexpr u32 addressOf(const NativeOperand& reg) { return reg.number * REGISTER_BYTES; }

}  // namespace

void ClipKernelWriter::emitPrologue() {
  row_.mov(r_.urbHeader, r_.payloadHeader);
  set(r_.cutFraction.d(), 0, row_.defaults().size);
  emitViewportConstants();
  set(r_.listAddresses, addressOf(r_.secondList.row(0)) << 16 | addressOf(r_.firstList.row(0)));
  vector_.mov(r_.loopCounter, smallVector(0, 0, static_cast<i32>(plan_.vertexCount), 0));
  vector_.mov(r_.listSelector, smallVector(0, 0, 0, 0));

  // The planes are those of clip space, the depth planes no less than the others.
  const bool convertsPositions = has(Feature::CLIP_SCREEN_SPACE_POSITIONS) && key_.screenSpacePositions && plan_.clips;
  if (convertsPositions) emitScreenToClipSpace();
  emitVertexSlots(convertsPositions);

  const Label fromHeader = scalar_.newLabel();
  const Label done = scalar_.newLabel();
  if (scalar_.code().features().clipKernelComputesOutcodes()) {
    scalar_.and_(nullReg().ud(), r_.primitiveWord, immUD(OUTCODES_UNRELIABLE)).cond(Z);
    jump(fromHeader, onFlag());
    emitComputedOutcodes();
    jump(done);
  }
  scalar_.bind(fromHeader);
  emitHeaderOutcodes();
  scalar_.bind(done);
}

// The first vertex picks the viewport for the whole primitive.
void ClipKernelWriter::emitViewportConstants() const {
  NativeOperand viewport = r_.viewportTable;
  NativeOperand clipRect = r_.clipRectTable;
  if (plan_.viewportIndex) {
    const NativeOperand dword = r_.input(0, *plan_.viewportIndex);
    const NativeOperand index = dword.uw().at(2 * dword.element());
    scalar_.mul(a0(0), index, immUW(REGISTER_BYTES));
    scalar_.mul(a0(1), index, immUW(VECTOR_BYTES));
    scalar_.add(a0(0), a0(0), immUW(addressOf(r_.viewportTable)));
    scalar_.add(a0(1), a0(1), immUW(addressOf(r_.clipRectTable)));
    viewport = indirect(0);
    clipRect = indirect(1);
  }
  row_.mov(r_.viewportScale, viewport);
  vector_.mov(r_.planeBounds, clipRect);
  vector_.mov(r_.planeBounds.at(CHANNEL_COUNT), r_.clipConstants.at(CHANNEL_COUNT));
  vector_.mov(r_.depthSlopeFactor, r_.clipConstants);
}

// Only in clip space do attributes vary linearly along an edge. The slots take the converted positions, and the
// vertices keep theirs, for a point leaves as it came.
void ClipKernelWriter::emitScreenToClipSpace() {
  const NativeOperand inverseScale = r_.scratch;
  emitReciprocal(inverseScale, r_.viewportScale, CHANNEL_COUNT);
  for (u32 vertex = 0; vertex < plan_.vertexCount; ++vertex) {
    const NativeOperand position = (r_.firstList + vertex).position();
    vector_.mov(position, r_.input(vertex, plan_.position));
    emitReciprocal(position.at(CHANNEL_W), r_.input(vertex).at(HEADER_POSITION.element + CHANNEL_W));
    swizzled_.add(position.mask(MASK_XYZ), position, -r_.viewportOffset);
    swizzled_.mul(position.mask(MASK_XYZ), position, position.replicate(CHANNEL_W));
    swizzled_.mul(position.mask(MASK_XYZ), position, inverseScale);
  }
  positions_ = Positions::CLIP_SPACE;
}

// A distance is (bound * w - coordinate) * sign. A position that is not a number drops the primitive. Vertices without
// a position of their own take the header's projected one, with a w of 1.
void ClipKernelWriter::emitVertexSlots(bool positionsAreInSlots) const {
  const NativeOperand distances = VERTEX.slot().distances();
  set(VERTEX.address(), addressOf(r_.firstList.row(0)));
  vector_.mov(r_.planeSigns, smallVector(1, -1, 1, -1));
  vector_.mov(r_.planeSigns.at(CHANNEL_COUNT), smallVector(1, -1, 0, 0));

  for (u32 vertex = 0; vertex < plan_.vertexCount; ++vertex) {
    const ClipSlot slot = r_.firstList + vertex;
    const NativeOperand position = positionsAreInSlots ? slot.position() : r_.input(vertex, plan_.position);
    vector_.cmp(NZ, nullReg(), position, position);
    if (!positionsAreInSlots) vector_.mov(slot.position(), position);
    const bool takesHeader = !positionsAreInSlots && !plan_.hasPosition;
    if (takesHeader) scalar_.mov(slot.position(CHANNEL_W), immF(1));
    const NativeOperand w = takesHeader ? slot.position(CHANNEL_W) : position.at(position.element() + CHANNEL_W);
    row_.mul(distances, r_.planeBounds, w.scalar());
    vector_.mov(slot.weights(), smallVector(vertex == 0, vertex == 1, vertex == 2, 1));
    jump(end_, onFlag(0, PredicateControl::ANY4H));
    if (plan_.testsEdgeFlags) {
      emitEdgeFlagTest(vertex);
      set(slot.edgeFlag(), 0).pred(!onFlag());
    }
    row_.add(distances, distances, -forBothPlanes(position));
    if (vertex + 1 < plan_.vertexCount) advance(VERTEX);
  }
  for (u32 vertex = 0; vertex < plan_.vertexCount; ++vertex) {
    const ClipSlot slot = r_.firstList + vertex;
    row_.mul(slot.distances(), slot.distances(), r_.planeSigns);
  }
}

// Sets the flag if the edge that starts at the vertex is drawn. Of a polygon's triangles, only the middle edge is
// always on its boundary.
void ClipKernelWriter::emitEdgeFlagTest(u32 vertex) const {
  const NativeOperand drawn = r_.scratch.ud();
  set(drawn, ALL_BITS);
  if (key_.topology == Topology::POLYGON) {
    constexpr u32 BOUNDARY_BITS[] = {FIRST_EDGE_IS_BOUNDARY, ALL_BITS, LAST_EDGE_IS_BOUNDARY};
    scalar_.and_(drawn, r_.primitiveWord, immUD(BOUNDARY_BITS[vertex]));
    compare(NZ, drawn, 0);
    set(drawn, ALL_BITS).pred();
  }
  if (plan_.edgeFlag) scalar_.and_(drawn, drawn, r_.input(vertex, *plan_.edgeFlag).ud());
  compare(NZ, drawn, 0);
}

// The unit has not tried to reject such a primitive either, so that is done here too.
void ClipKernelWriter::emitComputedOutcodes() const {
  const NativeOperand outside = f0().ud();
  for (u32 vertex = 0; vertex < plan_.vertexCount; ++vertex) {
    row_.cmp(G, nullReg(), (r_.firstList + vertex).distances(), immF(0));
    if (vertex == 0) {
      scalar_.mov(r_.commonOutcodes, outside);
      scalar_.mov(r_.outcodes, outside);
    } else {
      scalar_.and_(r_.commonOutcodes, r_.commonOutcodes, outside);
      scalar_.or_(r_.outcodes, r_.outcodes, outside);
    }
  }
  const u32 enabled = (key_.clipsXY ? XY_PLANE_FLAGS : 0) | (key_.clipsZ ? Z_PLANE_FLAGS : 0);
  scalar_.and_(nullReg().ud(), r_.commonOutcodes, immUD(enabled)).cond(NZ);
  jump(end_, onFlag());
  // Only the planes that clip may start a pass; distances 6 and 7 are no planes at all.
  scalar_.and_(r_.outcodes, r_.outcodes, immUD(enabled));
  emitOutcodeReversal();
}

// Takes bit p of the low byte to bit 31 - p, by swapping neighbouring bits, then pairs, then nibbles.
void ClipKernelWriter::emitOutcodeReversal() const {
  const NativeOperand evenBits = immUD(0x55);
  const NativeOperand evenPairs = immUD(0x33);
  const NativeOperand t0 = r_.scratch.ud();
  const NativeOperand t1 = t0.at(1);
  const NativeOperand t2 = t0.at(2);
  scalar_.shr(t0, r_.outcodes, immUD(1));
  scalar_.and_(t1, r_.outcodes, evenBits);
  scalar_.and_(t0, t0, evenBits);
  scalar_.shl(t1, t1, immUD(1));
  scalar_.or_(t0, t0, t1);

  scalar_.shr(t1, t0, immUD(2));
  scalar_.and_(t2, t0, evenPairs);
  scalar_.and_(t1, t1, evenPairs);
  scalar_.shl(t2, t2, immUD(2));
  scalar_.or_(t0, t1, t2);

  scalar_.shr(t1, t0, immUD(4));
  scalar_.shl(t2, t0, immUD(4));
  scalar_.or_(t0, t1, t2);
  scalar_.shl(r_.outcodes, t0, immUD(24));
}

void ClipKernelWriter::emitHeaderOutcodes() const {
  const NativeOperand t0 = r_.scratch.ud();
  const NativeOperand t1 = t0.at(1);
  scalar_.and_(r_.outcodes, r_.primitiveWord, immUD(HEADER_XY_OUTCODES));
  scalar_.and_(t0, r_.primitiveWord, immUD(HEADER_Z_OUTCODES));
  scalar_.shl(r_.outcodes, r_.outcodes, immUD(HEADER_XY_OUTCODE_SHIFT));
  scalar_.or_(r_.outcodes, r_.outcodes, t0);
  if (!has(Feature::CLIP_SCREEN_SPACE_POSITIONS) || !key_.screenSpacePositions) return;

  // The unit tested on the screen, where y runs the other way.
  scalar_.and_(t0, r_.outcodes, immUD(LOWER_Y_OUTCODE));
  scalar_.and_(t1, r_.outcodes, immUD(UPPER_Y_OUTCODE));
  scalar_.shr(t0, t0, immUD(1));
  scalar_.shl(t1, t1, immUD(1));
  scalar_.and_(r_.outcodes, r_.outcodes, immUD(~(LOWER_Y_OUTCODE | UPPER_Y_OUTCODE)));
  scalar_.or_(t0, t0, t1);
  scalar_.or_(r_.outcodes, r_.outcodes, t0);
}

}  // namespace norl3d
