#pragma once

#include "platform/types.h"

// The state of points, lines and polygons. What differs between the three reaches the chip when a draw prepares its
// class.
namespace dev {

struct DevContext;
enum class FrontFaceIndex : u32;

// The widest line that the chip draws by itself without antialiasing.
constexpr i32 MAX_ALIASED_CHIP_LINE_WIDTH = 7;

// Wider lines are drawn edge by edge as quads, from vertices that the OpenGL layer has transformed.
bool devLinesAreWide(const DevContext& context);

void devUpdatePointSize(DevContext& context);
void devUpdatePointSizeHw4(DevContext& context);
void devUpdatePointParamsHw4(DevContext& context);
void devUpdatePointSprite(DevContext& context);

void devUpdateLineState(DevContext& context);
void devSwitchLineStipple(DevContext& context, bool on);
void devUpdateLineStipple(DevContext& context);

void devUpdateShadeModel(DevContext& context);

// The application's front face as the chip sees it: a buffer that keeps the lowest row first, whose rows are the
// window's in their order, mirrors every winding that a window's buffers show.
FrontFaceIndex devFrontFaceInBuffer(const DevContext& context);
void devSwitchCulling(DevContext& context, bool on);
void devUpdateCullFace(DevContext& context);
void devUpdateFrontFace(DevContext& context);
void devUpdatePolygonMode(DevContext& context);
// Takes the front face again for culling and the two-sided stencil, once the target's rows have another order.
void devFollowTargetRows(DevContext& context);
void devUpdatePolygonOffset(DevContext& context);
void devUpdatePolygonStipple(DevContext& context);
void devUploadPolygonStipple(DevContext& context);

// Has the next polygon, or with the second the next primitive of any class, prepare its class again.
void devMarkPolygonsDirty(DevContext& context, u32 dirtyBits);
void devMarkPolygonStateDirty(DevContext& context);

}  // namespace dev
