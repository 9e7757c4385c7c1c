/*
 * Works out from the key what a clip kernel must handle, then gives its values their registers.
 * ClipRegisters sizes its blocks from the finished ClipPlan, so the plan comes first. Registers go
 * out in the order of the take() calls, and small values share one register at fixed element
 * offsets.
 */
#include "norl3d/kernels/written/clip_plan.h"

#include "norl3d/mlib/arithmetic.h"

namespace norl3d {
namespace {

// A payload with all viewports starts late enough for two full lists to end where its constants do.
constexpr u32 VIEWPORT_ARRAY_START = 12;
constexpr u32 CLIP_RECTS_PER_REGISTER = 2;

// Each plane can add one vertex. The last two of a slot's eight distances are always 0, so they add none.
constexpr u32 PLANE_COUNT = 6;

// Goes by the order of the Topology values, so a new value has to fall into the range of its
// class.
PrimitiveClass shapeOf(Topology topology) {
  if (topology < Topology::LINE_LIST) return PrimitiveClass::POINTS;
  if (topology < Topology::TRIANGLE_LIST) return PrimitiveClass::LINES;
  return topology < Topology::QUAD_LIST || topology == Topology::POLYGON ? PrimitiveClass::TRIANGLES
                                                                         : PrimitiveClass::OTHER;
}

// The first match wins, by attribute and then by component.
std::optional<VertexLocation> findAttributeSlot(const ClipKernelKey& key, DeclarationKind kind) {
  for (u32 index = 0; index < key.attributeCount; ++index) {
    for (u32 component = 0; component < CHANNEL_COUNT; ++component) {
      if (key.attributes[index].kinds[component] == kind) return VertexLocation::ofAttribute(index, component);
    }
  }
  return std::nullopt;
}

}  // namespace

ClipPlan::ClipPlan(const ClipKernelKey& key) {
  // The count bounds the search of key.attributes below, so one that is too large must stop here.
  if (key.attributeCount > MAX_KEY_ATTRIBUTES) return;
  shape = shapeOf(key.topology);
  if (isPolygon()) fillMode = key.frontFillMode;
  vertexCount = isPolygon() ? 3 : shape == PrimitiveClass::LINES ? 2 : 1;
  provokingVertex = key.topology == Topology::POLYGON ? 0 : vertexCount - 1;
  // A header row, then two attributes to a row: five attributes take 1 + 3 = 4 rows.
  vertexRows = 1 + divideRoundingUp<u32>(key.attributeCount, 2);
  // A triangle can grow to 3 + 6 = 9 vertices, while a line keeps its two.
  listCapacity = isPolygon() ? vertexCount + PLANE_COUNT : vertexCount;

  const std::optional<VertexLocation> attribute = findAttributeSlot(key, DeclarationKind::POSITION);
  position = attribute.value_or(HEADER_POSITION);
  hasPosition = attribute.has_value();
  edgeFlag = findAttributeSlot(key, DeclarationKind::EDGE_FLAG);
  viewportIndex = findAttributeSlot(key, DeclarationKind::VIEWPORT_INDEX);

  clips = key.clipsXY || key.clipsZ;
  testsEdgeFlags = isUnfilled() && (edgeFlag || key.topology == Topology::POLYGON);
  appliesDepthOffset = isUnfilled() && key.depthOffsetEnable;
  mayBeReversed = key.topology >= Topology::TRIANGLE_STRIP && key.topology <= Topology::TRIANGLE_STRIP_REVERSED;
}

ClipRegisters::ClipRegisters(const ClipPlan& plan, RegisterCounter& counter) : vertexRows(plan.vertexRows) {
  const auto take = [&](u32 count = 1) { return isa::grf(counter.take(count)); };
  const u32 viewports = plan.viewportIndex ? MAX_VIEWPORTS : 1;

  // Up to the inputs the order is fixed: build() derives the dispatch start and the constant count
  // from the register numbers of viewportTable and inputs.
  payloadHeader = take(plan.viewportIndex ? VIEWPORT_ARRAY_START : 1).ud();
  primitiveWord = payloadHeader.at(2);
  viewportTable = take(viewports);
  clipRectTable = take(divideRoundingUp(viewports, CLIP_RECTS_PER_REGISTER));
  clipConstants = take();
  inputs = take(plan.vertexCount * vertexRows);

  planeSigns = take();
  viewportScale = take();
  viewportOffset = viewportScale.at(4);
  planeBounds = take();

  depthSlopeFactor = take();
  depthUnits = depthSlopeFactor.at(1);
  depthOffset = depthSlopeFactor.at(4);

  cutFraction = take();
  // Words 2 and 3 are the two halves of dword 1, so listAddresses covers both addresses at once.
  firstListAddress = cutFraction.uw().at(2);
  secondListAddress = cutFraction.uw().at(3);
  listAddresses = cutFraction.ud().at(1);
  outcodes = cutFraction.ud().at(2);
  commonOutcodes = cutFraction.ud().at(3);
  windingBits = cutFraction.ud().at(4);
  topologyBits = cutFraction.ud().at(5);

  loopCounter = take().ud();
  outputCount = loopCounter.at(1);
  vertexCount = loopCounter.at(2);
  listSelector = loopCounter.at(4);
  // Word 10 is the low half of dword 5, clear of the dwords used above.
  distanceOffset = loopCounter.uw().at(10);

  scratch = take();
  if (plan.isPolygon()) {
    // Other shapes get no register here, so their code must not read these two.
    normal = take();
    secondEdge = normal.at(4);
  }

  // Once the primitive's viewport is picked, the tables and the gap before them are free to hold the lists.
  const u32 listRegisters = plan.listCapacity * ClipSlot::REGISTERS;
  firstList = ClipSlot(plan.viewportIndex ? payloadHeader.f().next() : take(2 * listRegisters));
  // The lists lie back to back: one slot past a full first list is the second list's first slot.
  secondList = firstList + plan.listCapacity;

  // Copied whole as the message header and overwritten by the handle that comes back, so
  // controlWord is set between the two.
  urbHeader = take().ud();
  controlWord = urbHeader.at(2);
}

}  // namespace norl3d
