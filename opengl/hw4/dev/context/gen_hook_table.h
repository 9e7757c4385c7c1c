#pragma once

#include "opengl/hw4/dev/abi/proc_table.h"

namespace norl3d {
class RenderContext;
}

namespace dev {

// Consecutive vertices of the OpenGL layer's arrays. The i-th has the colours of vertex firstColor + (i | colorMask).
struct VertexSpan {
  u32 first, count;
  u32 firstColor = first;
  u32 colorMask = 0;
};

using VertexWriter = Entry<void(const DevContext&, float* out, VertexSpan)>;

// A rectangle of pixels to copy to the raster position.
struct PixelCopy {
  float rasterX, rasterY;
  Box source;
  u32 type;  // a GlCopyType
};

// The operations that differ from one generation of chips to the next.
struct GenHookTable {
  ContextEntry initContext;
  ContextEntry teardown;
  ContextEntry configureDefaultEntries;

  ContextEntry resetTextureUnitBindings;
  ContextEntry applyPipelineFlagSetting;
  Entry<void(norl3d::RenderContext&)> resetRangePair;
  Entry<void(norl3d::RenderContext&)> resetTargetState;
  Entry<void(DevContext&, bool)> forwardPipelineFlagC;

  ContextEntry uploadPolygonStipple;
  ContextEntry markPolygonStateDirty;
  ContextEntry updateFragmentState;
  Entry<void(DevContext&, bool noStipple)> selectFragmentProgram;
  ContextEntry reselectFragmentProgram;
  ContextEntry refreshFragmentProgram;

  // These two declare vertex elements from a running offset in words, which they advance.
  Entry<void(DevContext&, u32 format, u32& offset)> setTexCoordElements;
  Entry<void(DevContext&, u32 vertexFlags, u32& offset)> setClipDistanceElements;
  Entry<VertexWriter(const DevContext&)> selectVertexEmitter;

  // False when the OpenGL layer must do the copy itself.
  Entry<bool(DevContext&, const PixelCopy&)> copyPixelsBlit;
  Entry<bool(DevContext&, const PixelCopy&)> copyPixelsQuad;
  CopyTexImageEntry texImage;
};

}  // namespace dev
