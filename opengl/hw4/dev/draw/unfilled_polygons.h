#pragma once

#include "opengl/hw4/dev/abi/draw_table.h"

// What draws polygons while a face's mode is not to fill. All faces of a run point the same way. Filled ones go to the
// slot's function in unfilledTargets; the others are taken apart and go through the point or the segment slot.
namespace dev {

DrawResult devUnfilledRun(DevContext& context, RunSlot slot, u32 first, u32 count, u32 drawWord);
DrawResult devUnfilledPolygonIndexed(DevContext& context, u32 count, const u32* indices, u32 colorVertex, u32 drawWord);

}  // namespace dev
