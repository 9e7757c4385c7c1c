#include "norl3d/kernels/written/clip_writer.h"

// Clipping proper: one pass for each plane that the outcodes name, from the current list of slots into the other.
namespace norl3d {

using namespace isa;
using enum ConditionModifier;

namespace {

// The ends of the edge at VERTEX.
constexpr u32 START = 0;
constexpr u32 END = 1;

constexpr u32 DISTANCE_BYTES = elementSize(NativeDataType::F);
constexpr u32 MIN_POLYGON_VERTICES = 3;
constexpr u32 BOUNDARY_EDGE = ~0u;  // an edge flag that is on

}  // namespace

void ClipKernelWriter::emitLineClipLoop() const {
  if (!plan_.clips) return;
  const Label nextPlane = scalar_.newLabel();
  const Label startOutside = scalar_.newLabel();
  const Label leaves = scalar_.newLabel();
  const Label enters = scalar_.newLabel();
  const Label clipped = scalar_.newLabel();
  const Label planeDone = scalar_.newLabel();

  set(r_.distanceOffset, REGISTER_BYTES);
  scalar_.bind(nextPlane);
  emitPlanePassStart(planeDone);
  pointAtOtherList(OUTPUT);
  scalar_.add(DISTANCE.address(), DISTANCE.address(), r_.distanceOffset);

  testInside(START);
  jump(startOutside, !onFlag());
  copySlot(OUTPUT.slot(), VERTEX.slot(START));
  advance(OUTPUT);
  testInside(END);
  jump(leaves, !onFlag());
  copySlot(OUTPUT.slot(), VERTEX.slot(END));
  jump(clipped);

  scalar_.bind(leaves);
  emitLineIntersection(START, END);
  jump(clipped);

  scalar_.bind(startOutside);
  testInside(END);
  jump(enters, onFlag());
  emitRejection();

  scalar_.bind(enters);
  emitLineIntersection(END, START);
  advance(OUTPUT);
  copySlot(OUTPUT.slot(), VERTEX.slot(END));

  scalar_.bind(clipped);
  swapLists();
  scalar_.bind(planeDone);
  scalar_.add(r_.distanceOffset, r_.distanceOffset, immUW(DISTANCE_BYTES));
  compare(NZ, r_.outcodes, 0);
  jump(nextPlane, onFlag());
}

// Leaves OUTPUT behind the last vertex of the current list, whether or not a pass has run.
void ClipKernelWriter::emitPolygonClipLoop() const {
  set(OUTPUT.address(), (r_.firstList + plan_.vertexCount).address());
  if (!plan_.clips) return;
  const Label nextPlane = scalar_.newLabel();
  const Label nextEdge = scalar_.newLabel();
  const Label survives = scalar_.newLabel();
  const Label planeDone = scalar_.newLabel();

  set(r_.distanceOffset, REGISTER_BYTES);
  scalar_.bind(nextPlane);
  emitPlanePassStart(planeDone);
  copySlot(OUTPUT.slot(), VERTEX.slot());  // so that the last edge, too, ends in the slot after its start
  pointAtOtherList(OUTPUT);
  scalar_.add(DISTANCE.address(), DISTANCE.address(), r_.distanceOffset);

  scalar_.bind(nextEdge);
  emitPolygonEdgeClip();
  advance(VERTEX);
  advance(DISTANCE);
  scalar_.add(r_.loopCounter.d(), r_.loopCounter.d(), immD(1));
  scalar_.cmp(L, nullReg().ud(), r_.loopCounter, r_.vertexCount);
  jump(nextEdge, onFlag());

  scalar_.mov(r_.vertexCount, r_.outputCount);
  set(r_.loopCounter.d(), 0, 2);  // and the output count
  compare(L, r_.vertexCount, MIN_POLYGON_VERTICES);
  jump(survives, !onFlag());
  emitRejection();

  scalar_.bind(survives);
  swapLists();
  scalar_.bind(planeDone);
  compare(NZ, r_.outcodes, 0);
  scalar_.add(r_.distanceOffset, r_.distanceOffset, immUW(DISTANCE_BYTES));
  jump(nextPlane, onFlag());
}

// Keeps the edge's start if it is inside, and the point where the edge crosses the plane. Of an unfilled polygon, the
// edge along the plane is a boundary that starts where the outline leaves the kept side, and where it comes back the
// rest of the cut edge keeps its flag; each crossing is a corner. A corner on the plane is its own crossing and is kept
// once, since a polygon's facing comes from its first three corners.
void ClipKernelWriter::emitPolygonEdgeClip() const {
  const Label startOutside = scalar_.newLabel();
  const Label lastKept = scalar_.newLabel();
  const Label done = scalar_.newLabel();
  const auto keepOutput = [&] {
    advance(OUTPUT);
    scalar_.add(r_.outputCount.d(), r_.outputCount.d(), immD(1));
  };

  testInside(START);
  jump(startOutside, !onFlag());
  copySlot(OUTPUT.slot(), VERTEX.slot(START));
  testInside(END);
  jump(lastKept, onFlag());
  compare(Z, DISTANCE.slot(START).row(0), 0);
  if (plan_.isUnfilled()) set(OUTPUT.slot().edgeFlag(), BOUNDARY_EDGE).pred();
  jump(lastKept, onFlag());
  keepOutput();
  emitLineIntersection(START, END);
  if (plan_.isUnfilled()) set(OUTPUT.slot().edgeFlag(), BOUNDARY_EDGE);
  scalar_.bind(lastKept);
  keepOutput();
  jump(done);

  scalar_.bind(startOutside);
  compare(L, DISTANCE.slot(END).row(0), 0);
  jump(done, !onFlag());
  emitLineIntersection(END, START);
  if (plan_.isUnfilled()) scalar_.mov(OUTPUT.slot().edgeFlag(), VERTEX.slot(START).edgeFlag());
  keepOutput();
  scalar_.bind(done);
}

// Shifts the next plane's bit out of the outcodes. Leaves the flag of testListSelector.
void ClipKernelWriter::emitPlanePassStart(Label skip) const {
  scalar_.shl(r_.outcodes, r_.outcodes, immUD(1)).cond(O);
  jump(skip, !onFlag());
  testListSelector();
  pointAtCurrentList(VERTEX);
  pointAtCurrentList(DISTANCE);
}

void ClipKernelWriter::testInside(u32 ahead) const { compare(LE, DISTANCE.slot(ahead).row(0), 0); }

// Writes the crossing to OUTPUT. Always stepping from the inside makes two triangles cut a shared edge at one point.
void ClipKernelWriter::emitLineIntersection(u32 inside, u32 outside) const {
  const NativeOperand t = r_.cutFraction;
  const NativeOperand insideDistance = DISTANCE.slot(inside).row(0);
  scalar_.mov(r_.scratch, DISTANCE.slot(outside).row(0));
  scalar_.add(t, insideDistance, -r_.scratch);
  emitReciprocal(t, t);
  awaitResponse(t);
  scalar_.mul(t, insideDistance, t);

  const NativeOperand step = r_.scratch;
  const ClipSlot crossing = OUTPUT.slot();
  row_.mov(step, VERTEX.slot(inside).row(0));
  row_.add(step, VERTEX.slot(outside).row(0), -step);
  row_.mul(step, step, t.scalar());
  row_.add(crossing.row(0), VERTEX.slot(inside).row(0), step);

  const NativeOperand position = r_.scratch;
  vector_.mov(position, crossing.position());
  row_.mul(crossing.distances(), r_.planeBounds, position.at(CHANNEL_W).scalar());
  row_.add(crossing.distances(), crossing.distances(), -forBothPlanes(position));
  row_.mul(crossing.distances(), crossing.distances(), r_.planeSigns);
}

void ClipKernelWriter::emitRejection() const {
  emitPlaceholderVertex();
  jump(end_);
}

}  // namespace norl3d
