#pragma once

#include <optional>

#include "norl3d/compiler/native/operand.h"
#include "norl3d/compiler/native/register_counter.h"
#include "norl3d/core/kernel_keys.h"

namespace norl3d {

// Where one component lies in a vertex's URB rows. Row 0 is the header; the attributes follow, two to a row.
struct VertexLocation {
  u32 row = 0;
  u32 element = 0;

  static constexpr VertexLocation ofAttribute(u32 index, u32 component = 0) {
    return {1 + index / 2, index % 2 * CHANNEL_COUNT + component};
  }
};

// The header's second half: (x / w, y / w, z / w, 1 / w).
inline constexpr VertexLocation HEADER_POSITION{0, CHANNEL_COUNT};

// What a clip key asks for, worked out before any code is written.
struct ClipPlan {
  explicit ClipPlan(const ClipKernelKey& key);

  // Quads are split before they get here, and rectangles are never clipped.
  bool isValid() const { return shape != PrimitiveClass::OTHER; }
  bool isPolygon() const { return shape == PrimitiveClass::TRIANGLES; }
  bool isUnfilled() const { return fillMode != FillMode::SOLID; }

  PrimitiveClass shape = PrimitiveClass::OTHER;
  FillMode fillMode = FillMode::SOLID;  // points and lines count as solid
  u32 vertexCount = 0;
  u32 provokingVertex = 0;
  u32 vertexRows = 0;
  u32 listCapacity = 0;  // the most vertices that clipping can leave

  VertexLocation position = HEADER_POSITION;
  bool hasPosition = false;  // else the header's projected one stands in, as a position whose w is 1
  std::optional<VertexLocation> edgeFlag;
  std::optional<VertexLocation> viewportIndex;

  bool clips = false;
  bool testsEdgeFlags = false;
  bool appliesDepthOffset = false;
  bool mayBeReversed = false;  // every second triangle of a strip arrives with the opposite winding
};

// A vertex while it is being clipped. Its attributes stay in the input vertices: it only carries their weights.
class ClipSlot {
 public:
  static constexpr u32 REGISTERS = 2;
  static constexpr u32 BYTES = REGISTERS * isa::REGISTER_BYTES;

  constexpr ClipSlot() = default;
  explicit constexpr ClipSlot(const NativeOperand& first) : first_(first) {}

  constexpr u32 address() const { return first_.number * isa::REGISTER_BYTES; }  // of a slot that is named directly
  constexpr NativeOperand row(u32 index) const { return first_.next(index); }
  constexpr NativeOperand position(u32 channel = CHANNEL_X) const { return element(channel); }
  constexpr NativeOperand weights() const { return element(CHANNEL_COUNT); }
  constexpr NativeOperand edgeFlag() const { return element(CHANNEL_COUNT + CHANNEL_W).ud(); }  // of the edge it starts
  constexpr NativeOperand distances() const { return row(1); }  // one for each plane, positive on the outside

  constexpr ClipSlot operator+(u32 slots) const { return ClipSlot(row(slots * REGISTERS)); }

 private:
  constexpr NativeOperand element(u32 index) const {
    return first_.atByte(static_cast<u32>(first_.byteOffset) + index * elementSize(first_.type));
  }

  NativeOperand first_;
};

// The clip kernel's registers.
struct ClipRegisters {
  ClipRegisters(const ClipPlan& plan, RegisterCounter& counter);

  NativeOperand input(u32 vertex, VertexLocation location = {}) const {
    return inputs.next(vertex * vertexRows + location.row).at(location.element);
  }

  // The payload.
  NativeOperand payloadHeader;
  NativeOperand primitiveWord;  // of the header: topology, edge bits and outcodes
  NativeOperand viewportTable;
  NativeOperand clipRectTable;
  NativeOperand clipConstants;  // the depth-offset terms, then the bounds of z
  NativeOperand inputs;
  u32 vertexRows;

  // Constants, of the primitive's viewport. Plane p bounds coordinate p / 2, from below if p is even.
  NativeOperand planeSigns;
  NativeOperand viewportScale;
  NativeOperand viewportOffset;
  NativeOperand planeBounds;
  NativeOperand depthSlopeFactor;
  NativeOperand depthUnits;

  // The primitive.
  NativeOperand depthOffset;
  NativeOperand outcodes;        // bit 31 - p: some vertex lies outside plane p
  NativeOperand commonOutcodes;  // bit p: all of them do
  NativeOperand windingBits;
  NativeOperand topologyBits;  // of the vertices' control words
  NativeOperand normal;
  NativeOperand secondEdge;

  // Clipping against a plane reads the current one of two lists of slots and writes the other.
  ClipSlot firstList;
  ClipSlot secondList;
  NativeOperand firstListAddress;
  NativeOperand secondListAddress;
  NativeOperand listAddresses;  // both of them
  NativeOperand listSelector;   // 0 while the first is current
  NativeOperand vertexCount;
  NativeOperand outputCount;
  NativeOperand loopCounter;
  NativeOperand distanceOffset;  // of the current plane, in a slot
  NativeOperand cutFraction;

  NativeOperand scratch;
  NativeOperand urbHeader;
  NativeOperand controlWord;  // of the URB header
};

}  // namespace norl3d
