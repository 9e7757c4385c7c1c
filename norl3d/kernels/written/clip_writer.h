#pragma once

#include "norl3d/compiler/native/assembler.h"
#include "norl3d/kernels/written/clip_plan.h"

namespace norl3d {

// Writes the kernel to which the clip unit hands a primitive that it can neither accept nor reject by itself, and every
// polygon that is drawn as lines or points. The kernel cuts the primitive to the view volume and writes what is left
// to the URB, vertex by vertex.
class ClipKernelWriter {
 public:
  // The builder must keep labels.
  ClipKernelWriter(NativeCodeBuilder& code, const ClipKernelKey& key, const ClipPlan& plan);

  void write();
  const ClipRegisters& registers() const { return r_; }

 private:
  // What the slots of the current list hold at the point of the code that is being written.
  enum class Positions : u8 { CLIP_SPACE, SCREEN_SPACE };

  // An address sub-register that walks along a list of slots.
  struct Cursor {
    u32 subRegister;

    constexpr NativeOperand address() const { return isa::a0(subRegister); }
    constexpr ClipSlot slot(u32 ahead = 0) const { return ClipSlot(isa::indirect(subRegister)) + ahead; }
  };
  static constexpr Cursor VERTEX{0};
  static constexpr Cursor OUTPUT{4};    // behind the last slot written
  static constexpr Cursor DISTANCE{6};  // at the current plane's distance in VERTEX's slot

  // (x, x, y, y, z, z, w, w)
  static constexpr NativeOperand forBothPlanes(const NativeOperand& position) { return position.region(1, 2, 0); }

  // clip_writer.cpp: the order of the work, and the idioms that the other files share.
  void emitLineKernel();
  void emitPolygonKernel();
  bool has(Feature feature) const { return scalar_.code().features().has(feature); }
  bool inClipSpace() const { return positions_ == Positions::CLIP_SPACE; }
  PendingInstruction set(const NativeOperand& target, u32 value, u32 channels = 1) const;
  void compare(ConditionModifier condition, const NativeOperand& x, u32 value) const;
  void jump(Label target, NativePredicate predicate = {}) const;
  void emitIf(NativeOpcode opcode) const;
  void emitElse() const;
  void emitEndif() const;
  void emitReciprocal(const NativeOperand& target, const NativeOperand& source, u32 channels = 1) const;
  void awaitResponse(const NativeOperand& response, u32 channels = 1) const;
  void emitProjection(const NativeOperand& position) const;
  void testListSelector() const;
  void pointAtCurrentList(Cursor cursor) const;
  void pointAtOtherList(Cursor cursor) const;
  void swapLists() const;
  void advance(Cursor cursor, NativePredicate predicate = {}) const;
  void countDown(const NativeOperand& counter) const;
  void copySlot(ClipSlot to, ClipSlot from, NativeDataType type = NativeDataType::UD) const;
  template <typename Body>
  void forEachVertex(NativePredicate advanceIf, Body body) const;

  // clip_prologue.cpp
  void emitPrologue();
  void emitViewportConstants() const;
  void emitScreenToClipSpace();
  void emitVertexSlots(bool positionsAreInSlots) const;
  void emitEdgeFlagTest(u32 vertex) const;
  void emitComputedOutcodes() const;
  void emitOutcodeReversal() const;
  void emitHeaderOutcodes() const;

  // clip_planes.cpp
  void emitLineClipLoop() const;
  void emitPolygonClipLoop() const;
  void emitPolygonEdgeClip() const;
  void emitPlanePassStart(Label skip) const;
  void testInside(u32 ahead) const;
  void emitLineIntersection(u32 inside, u32 outside) const;
  void emitRejection() const;

  // clip_polygon.cpp
  void emitClipToScreenSpace();
  void emitScreenToClipSpaceList();
  void emitInversionOfW(ClipSlot slot, const NativeOperand& copy) const;
  void emitPolygonOffset();
  void emitDepthOffset() const;
  void emitFacing() const;
  void emitEdgeVectors() const;
  void emitOddPrimitiveTest() const;
  void emitCullTest() const;
  void emitReverseList() const;

  // clip_output.cpp
  void emitPointKernel() const;
  void emitLineVertices() const;
  void emitPolygonFan() const;
  void emitPolygonEdges() const;
  void emitPolygonPoints() const;
  void emitPlaceholderVertex() const;
  void emitEpilogue() const;
  void emitOutputTopology() const;
  void emitControlWord(u32 ends) const;
  void emitLineSegment() const;
  void emitVertex() const;
  void emitAttribute(const NativeOperand& target, u32 index) const;
  void emitUrbHandleSetupP7() const;
  void emitMessageHeader() const;
  void awaitUrbHandle() const;
  void sendToUrb(const UrbWriteMessage& message) const;
  u32 maxMessageRows() const;

  // The thread has one primitive, so its channels are components and no mask applies to them.
  const Assembler scalar_;
  const Assembler vector_;
  const Assembler swizzled_;
  const Assembler row_;

  const ClipKernelKey& key_;
  const ClipPlan& plan_;
  const ClipRegisters r_;
  const Label end_;
  Positions positions_;
};

// Runs the body with VERTEX at each slot of the current list. It starts from the flag of testListSelector, and the body
// must leave the flag alone.
template <typename Body>
void ClipKernelWriter::forEachVertex(NativePredicate advanceIf, Body body) const {
  const Label next = scalar_.newLabel();
  scalar_.mov(r_.loopCounter, r_.vertexCount);
  pointAtCurrentList(VERTEX);
  scalar_.bind(next);
  countDown(r_.loopCounter);
  body(VERTEX.slot());
  advance(VERTEX, advanceIf);
  jump(next, isa::onFlag());
}

}  // namespace norl3d
