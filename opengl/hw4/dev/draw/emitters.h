#pragma once

#include "opengl/hw4/dev/abi/draw_table.h"

// An emitter writes the vertices of one run into the vertex stream and draws them, in a class and a layout that an
// entry has prepared. Both vertex paths use the same emitters; the layout brings the writer.
namespace dev {

// The flat forms give all vertices of a primitive one colour, where the chip would take it from the wrong vertex.
enum class Shading { SMOOTH, FLAT };

RunEntry devRunEmitter(RunSlot slot, Shading shading);
PointEntry devPointEmitter(Shading shading);
SegmentEntry devSegmentEmitter(Shading shading);
PolygonEntry devIndexedPolygonEmitter(Shading shading);

// For lines wider than the chip draws. The runs go through the segment slot, whose emitter draws a quad for each.
RunEntry devWideLineRoutine(RunSlot slot);
SegmentEntry devWideSegmentEmitter(Shading shading);

}  // namespace dev
