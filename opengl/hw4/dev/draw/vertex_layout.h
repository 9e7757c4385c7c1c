#pragma once

#include "platform/types.h"

// Tells the rendering context where each attribute lies in a vertex of the stream, and chooses the writer to match.
namespace dev {

struct DevContext;

// Each makes the layout fit the vertices that the OpenGL layer has transformed. They differ in which polygon offset
// counts: none, or that of polygons drawn as points, as lines or filled.
void devCheckRunLayout(DevContext& context);
void devCheckPointLayoutOffset(DevContext& context);
void devCheckLineLayoutOffset(DevContext& context);
void devCheckPolygonLayout(DevContext& context);

// The layout of a word of VertexFormatBits and one of VertexFlags, whatever program is current.
void devSetupFixedFunctionVertexLayout(DevContext& context, u32 format, u32 flags);

// These two declare vertex elements from a running offset in words, which they advance.
void devSetTexCoordElements(DevContext& context, u32 format, u32& offset);
void devSetClipDistanceElements(DevContext& context, u32 vertexFlags, u32& offset);

// The layout of vertices that the chip transforms. The rendering context hears of it again only when it changes.
void devPrepareDrawHardware(DevContext& context);

}  // namespace dev
