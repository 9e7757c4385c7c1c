#include "norl3d/kernels/written/clip_writer.h"
#include "norl3d/mlib/arithmetic.h"

// What the clip kernel does to the clipped list as a whole: viewport mapping, depth offset, facing and winding.
namespace norl3d {

using namespace isa;
using enum ConditionModifier;

namespace {

constexpr u32 HEADER_TOPOLOGY = 0x1F;  // in the primitive's word
constexpr u32 REVERSED_TOPOLOGY = valueOf(HardwareTopology::TRIANGLE_STRIP_REVERSED);

}  // namespace

// On the screen, w holds 1 / w.
void ClipKernelWriter::emitClipToScreenSpace() {
  const NativeOperand inverseW = r_.scratch.at(CHANNEL_COUNT);
  testListSelector();
  forEachVertex(onFlag(), [&](ClipSlot slot) {
    const NativeOperand xyz = slot.position().mask(MASK_XYZ);
    emitInversionOfW(slot, inverseW);
    swizzled_.mul(xyz, xyz, r_.viewportScale);
    swizzled_.mul(xyz, xyz, inverseW.replicate(CHANNEL_X));
    swizzled_.add(xyz, xyz, r_.viewportOffset);
  });
  positions_ = Positions::SCREEN_SPACE;
}

void ClipKernelWriter::emitScreenToClipSpaceList() {
  const NativeOperand inverseScale = r_.scratch;
  const NativeOperand w = r_.scratch.at(CHANNEL_COUNT);
  testListSelector();
  emitReciprocal(inverseScale, r_.viewportScale, CHANNEL_COUNT);
  forEachVertex(onFlag(), [&](ClipSlot slot) {
    const NativeOperand xyz = slot.position().mask(MASK_XYZ);
    emitInversionOfW(slot, w);
    swizzled_.add(xyz, xyz, -r_.viewportOffset);
    swizzled_.mul(xyz, xyz, w.replicate(CHANNEL_X));
    swizzled_.mul(xyz, xyz, inverseScale);
  });
  positions_ = Positions::CLIP_SPACE;
}

// A send takes no indirect operand, so the value goes through `copy`, and stays there.
void ClipKernelWriter::emitInversionOfW(ClipSlot slot, const NativeOperand& copy) const {
  scalar_.mov(copy, slot.position(CHANNEL_W));
  emitReciprocal(copy, copy);
  scalar_.mov(slot.position(CHANNEL_W), copy);
}

// The offset is defined on the screen. The way there and back rounds, so without an offset the positions are restored
// from a copy, which takes the place of the distances.
void ClipKernelWriter::emitPolygonOffset() {
  if (inClipSpace()) {
    testListSelector();
    forEachVertex({}, [&](ClipSlot slot) { vector_.mov(slot.distances(), slot.position()); });
    emitClipToScreenSpace();
  }
  emitFacing();
  emitDepthOffset();
  testListSelector();
  forEachVertex(
      {}, [&](ClipSlot slot) { scalar_.add(slot.position(CHANNEL_Z), slot.position(CHANNEL_Z), r_.depthOffset); });
  if (key_.screenSpacePositions) return;

  const Label done = scalar_.newLabel();
  emitScreenToClipSpaceList();
  compare(Z, r_.depthOffset, 0);
  jump(done, !onFlag());
  testListSelector();
  forEachVertex({}, [&](ClipSlot slot) { vector_.mov(slot.position(), slot.distances()); });
  scalar_.bind(done);
}

// max(|dz / dx|, |dz / dy|) * factor + units
void ClipKernelWriter::emitDepthOffset() const {
  const NativeOperand slopes = r_.scratch;
  vector_.mov(slopes, r_.normal);
  emitReciprocal(slopes.at(CHANNEL_Z), slopes.at(CHANNEL_Z));
  awaitResponse(slopes.at(CHANNEL_Z));
  swizzled_.mul(slopes.mask(MASK_XY), slopes, slopes.replicate(CHANNEL_Z));
  scalar_.mov(slopes, slopes.abs()).size(2);
  scalar_.cmp(G, nullReg(), slopes.at(CHANNEL_X), slopes.at(CHANNEL_Y));
  scalar_.sel(r_.depthOffset, slopes.at(CHANNEL_X), slopes.at(CHANNEL_Y)).pred();
  scalar_.mul(r_.depthOffset, r_.depthOffset, r_.depthSlopeFactor);
  scalar_.add(r_.depthOffset, r_.depthOffset, r_.depthUnits);
}

// Computes the normal, whose z is positive for a back face.
void ClipKernelWriter::emitFacing() const {
  const NativeOperand firstEdge = r_.normal;
  const NativeOperand left = r_.scratch;
  const NativeOperand right = r_.scratch.at(CHANNEL_COUNT);
  emitEdgeVectors();
  swizzled_.mul(left, firstEdge.swizzle("yzxw"), r_.secondEdge.swizzle("zxyw"));
  swizzled_.mul(right, firstEdge.swizzle("zxyw"), -r_.secondEdge.swizzle("yzxw"));
  swizzled_.add(r_.normal, left, right);

  if (plan_.mayBeReversed) {
    emitOddPrimitiveTest();
    emitIf(NativeOpcode::IFF);
    vector_.mov(r_.normal, -r_.normal);
    emitEndif();
  }
  const bool isMirrored = !inClipSpace();  // the viewport turns y around
  if (key_.frontFaceFlip != isMirrored) vector_.mov(r_.normal, -r_.normal);
}

// From the first vertex of the clipped polygon to the next two. Both lists span the polygon's plane, but only the
// clipped one lies wholly in front of the eye, where dividing by w keeps the winding.
void ClipKernelWriter::emitEdgeVectors() const {
  testListSelector();
  pointAtCurrentList(VERTEX);
  const ClipSlot list = VERTEX.slot();
  const auto corner = [&](u32 index, const NativeOperand& copy) {
    const NativeOperand position = (list + index).position();
    const bool isSubtracted = index == 0;  // source 1 cannot be indirect
    if (!inClipSpace() && !(isSubtracted && position.isIndirect)) return position;
    vector_.mov(copy, position);
    if (inClipSpace()) emitProjection(copy);
    return copy;
  };
  const NativeOperand origin = corner(0, r_.scratch);
  const NativeOperand second = corner(1, r_.scratch.at(CHANNEL_COUNT));
  swizzled_.add(r_.normal, second, -origin);
  const NativeOperand third = corner(2, r_.scratch.at(CHANNEL_COUNT));
  swizzled_.add(r_.secondEdge, third, -origin);
}

// Sets the flag for a strip's triangle of the opposite winding.
void ClipKernelWriter::emitOddPrimitiveTest() const {
  set(r_.windingBits, REVERSED_TOPOLOGY);
  scalar_.and_(r_.scratch.ud(), r_.primitiveWord, immUD(HEADER_TOPOLOGY));
  scalar_.and_(r_.windingBits, r_.windingBits, r_.scratch.ud());
  compare(Z, r_.windingBits, REVERSED_TOPOLOGY);
}

// A polygon without area is dropped by both one-sided modes.
void ClipKernelWriter::emitCullTest() const {
  const NativeOperand keep = r_.scratch;
  const NativeOperand backFacing = r_.normal.at(CHANNEL_Z);
  switch (key_.cullMode) {
    case CullMode::BOTH: scalar_.mov(keep, immF(-1)); break;
    case CullMode::NONE: scalar_.mov(keep, immF(1)); break;
    case CullMode::FRONT: scalar_.mov(keep, backFacing); break;
    case CullMode::BACK: scalar_.mov(keep, -backFacing); break;
  }
  compare(G, keep, 0);
  jump(end_, !onFlag());
}

// A fan cannot say that its winding is reversed, so its vertices are turned around, without their spent distances.
void ClipKernelWriter::emitReverseList() const {
  const Label next = scalar_.newLabel();
  const Label done = scalar_.newLabel();
  const auto stepBack = [&] { scalar_.add(OUTPUT.address(), OUTPUT.address(), immUW(0 - ClipSlot::BYTES)); };

  emitOddPrimitiveTest();
  jump(done, !onFlag());
  testListSelector();
  scalar_.mov(r_.loopCounter, r_.vertexCount);
  stepBack();
  pointAtOtherList(VERTEX);

  scalar_.bind(next);
  countDown(r_.loopCounter);
  row_.mov(VERTEX.slot().row(0).ud(), OUTPUT.slot().row(0).ud());
  advance(VERTEX);
  stepBack();
  jump(next, onFlag());
  swapLists();
  scalar_.bind(done);
}

}  // namespace norl3d
