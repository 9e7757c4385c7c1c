/*
 * Writes the clip kernel's native instructions: the prologue fills a list of slots, the path for
 * the primitive's shape clips and outputs them, and the epilogue comes last. These methods run
 * while the kernel is generated, so a C++ condition decides which instructions exist, whereas
 * labels, flags and counters act when it executes. The helpers share the flag: a test sets it and
 * later predicated instructions read it, so nothing between the two may write it.
 */
#include "norl3d/kernels/written/clip_writer.h"

namespace norl3d {

using namespace isa;
using enum ConditionModifier;

namespace {

constexpr u32 MATH_MESSAGE_REGISTER = 1;
constexpr u32 ROW_CHANNELS = 8;

}  // namespace

ClipKernelWriter::ClipKernelWriter(NativeCodeBuilder& code, const ClipKernelKey& key, const ClipPlan& plan)
    : scalar_(code, UNMASKED_SCALAR),
      vector_(scalar_.withSize(CHANNEL_COUNT)),
      swizzled_(vector_.withAccessMode(AccessMode::ALIGN16)),
      row_(scalar_.withSize(ROW_CHANNELS)),
      key_(key),
      plan_(plan),
      r_(plan, code.getRegisterCounter()),
      end_(code.newLabel()),
      positions_(key.screenSpacePositions ? Positions::SCREEN_SPACE : Positions::CLIP_SPACE) {}

void ClipKernelWriter::write() {
  emitPrologue();
  if (plan_.isPolygon()) {
    emitPolygonKernel();
  } else if (plan_.shape == PrimitiveClass::LINES) {
    emitLineKernel();
  } else {
    emitPointKernel();
  }
  emitEpilogue();
}

void ClipKernelWriter::emitLineKernel() {
  emitLineClipLoop();
  // True only if the prologue moved screen positions to clip space for clipping; the slots then
  // have to return to the screen.
  if (key_.screenSpacePositions && inClipSpace()) emitClipToScreenSpace();
  emitLineVertices();
}

// The setup unit culls and offsets filled polygons, but it cannot tell that a line or a point is part of one.
void ClipKernelWriter::emitPolygonKernel() {
  emitPolygonClipLoop();
  if (key_.screenSpacePositions && inClipSpace()) emitClipToScreenSpace();
  // Follows clipping, which leaves at least three vertices, enough for the two edges that the
  // slope is computed from.
  if (plan_.appliesDepthOffset) emitPolygonOffset();
  if (plan_.isUnfilled()) {
    emitFacing();
    emitCullTest();
  } else if (plan_.mayBeReversed) {
    // For unfilled polygons emitFacing accounts for the reversed winding by negating the normal; a
    // solid one has its list turned around instead.
    emitReverseList();
  }
  switch (plan_.fillMode) {
    case FillMode::SOLID: return emitPolygonFan();
    case FillMode::LINES: return emitPolygonEdges();
    case FillMode::POINTS: return emitPolygonPoints();
  }
}

// The value is the bits of an immediate of the target's type.
PendingInstruction ClipKernelWriter::set(const NativeOperand& target, u32 value, u32 channels) const {
  const NativeOperand immediate = imm(value, target.type);
  // One immediate fills all the channels: the polygon loop clears its loop counter and output
  // count together by passing 2.
  return scalar_.withSize(channels).mov(target, channels == 1 ? immediate : immediate.region(channels, channels, 1));
}

void ClipKernelWriter::compare(ConditionModifier condition, const NativeOperand& x, u32 value) const {
  scalar_.cmp(condition, nullReg().as(x.type), x, imm(value, x.type));
}

void ClipKernelWriter::jump(Label target, NativePredicate predicate) const {
  scalar_.jmpi(target).operandType(NativeDataType::UD).maskControl(MaskControl::NORMAL).pred(predicate);
}

void ClipKernelWriter::emitIf(NativeOpcode opcode) const {
  scalar_.emit(opcode, ip().ud(), ip().ud(), immD(0)).maskControl(MaskControl::NORMAL).pred();
}

void ClipKernelWriter::emitElse() const {
  scalar_.else_().operandType(NativeDataType::UD).maskControl(MaskControl::NORMAL).flag(1);
}

void ClipKernelWriter::emitEndif() const {
  scalar_.emit(NativeOpcode::ENDIF).destination(nullReg().ud().stride(4)).maskControl(MaskControl::NORMAL);
}

void ClipKernelWriter::emitReciprocal(const NativeOperand& target, const NativeOperand& source, u32 channels) const {
  scalar_.send(target, MATH_MESSAGE_REGISTER, source, MathMessage{.function = MathFunction::RECIPROCAL})
      .size(channels)
      .descriptorType(NativeDataType::D);
}

// Some chips would let the next write to the register overtake the response; a read makes them wait.
void ClipKernelWriter::awaitResponse(const NativeOperand& response, u32 channels) const {
  if (has(Feature::SEND_DEST_DEPENDENCY)) scalar_.mov(nullReg().ud(), response.ud()).size(channels);
}

// (x, y, z, w) becomes (x / w, y / w, z / w, 1 / w).
void ClipKernelWriter::emitProjection(const NativeOperand& position) const {
  // Counted from the position's own element, so a copy in the second half of a register works too:
  // from element 4, w is element 7.
  const NativeOperand w = position.at(position.element() + CHANNEL_W);
  emitReciprocal(w, w);
  awaitResponse(w);
  swizzled_.mul(position.mask(MASK_XYZ), position, position.replicate(CHANNEL_W));
}

// Sets the flag that the next two select by.
void ClipKernelWriter::testListSelector() const { compare(Z, r_.listSelector, 0); }

void ClipKernelWriter::pointAtCurrentList(Cursor cursor) const {
  // Needs the flag from testListSelector: set, when the selector is 0, it picks the first list.
  scalar_.sel(cursor.address(), r_.firstListAddress, r_.secondListAddress).pred();
}

void ClipKernelWriter::pointAtOtherList(Cursor cursor) const {
  scalar_.sel(cursor.address(), r_.secondListAddress, r_.firstListAddress).pred();
}

// Toggles between 0 and 1. The flag still describes the old list until testListSelector runs
// again.
void ClipKernelWriter::swapLists() const { scalar_.xor_(r_.listSelector, r_.listSelector, immUD(1)); }

void ClipKernelWriter::advance(Cursor cursor, NativePredicate predicate) const {
  // Has no condition modifier, so a loop can count down, advance its cursors and only then jump on
  // the flag.
  scalar_.add(cursor.address(), cursor.address(), immUW(ClipSlot::BYTES)).pred(predicate);
}

// Sets the flag while there is more to do.
void ClipKernelWriter::countDown(const NativeOperand& counter) const {
  // A counter of 3 gives three rounds, as the flag clears on reaching 0. It must start at 1 or
  // more, since 0 would step to -1 and carry on.
  scalar_.add(counter.d(), counter.d(), immD(-1)).cond(NZ);
}

void ClipKernelWriter::copySlot(ClipSlot to, ClipSlot from, NativeDataType type) const {
  // The second row holds the distances, so a copied vertex can be tested against later planes
  // without recomputing them.
  for (u32 i = 0; i < ClipSlot::REGISTERS; ++i) row_.mov(to.row(i).as(type), from.row(i).as(type));
}

}  // namespace norl3d
