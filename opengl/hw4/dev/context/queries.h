#pragma once

#include "opengl/hw4/dev/context/dev_context.h"

// Small questions about a context that every folder asks.
namespace dev {

// Whether the chip may transform the vertices.
inline bool devHardwarePathAllowed(const DevContext& context) {
  return context.countingFallbackReasons() == 0 && !setting(Setting::SOFTWARE_VERTICES);
}

inline bool devProgramHasFragmentStage(const DevContext& context) {
  const GlslProgramRecord* program = context.gl.glslProgram->current;
  return program && program->fragmentStage;
}

inline bool devProgramHasVertexStage(const DevContext& context) {
  const GlslProgramRecord* program = context.gl.glslProgram->current;
  return program && program->vertexStage;
}

// Whether an ARB fragment program shades the pixels. A GLSL program takes precedence.
inline bool devFragmentProgramActive(const DevContext& context) {
  return (context.gl.programEnables & ENABLE_FRAGMENT_PROGRAM) && !devProgramHasFragmentStage(context);
}

inline const AttributeTable& devCurrentAttributeTable(const DevContext& context) {
  const GlslProgramHolder& holder = *context.gl.glslProgram;
  return holder.current ? holder.current->attributes : holder.attributes;
}

inline void devRecordGlError(DevContext& context, GlError error) {
  context.gl.lastError = error;
  if (context.gl.firstError == GL_NO_ERROR) context.gl.firstError = error;
}

// Tells the OpenGL layer that the chip has drawn into the visible buffer.
inline void devMarkFrontBufferDrawn(DevContext& context) {
  if ((context.gl.drawBufferFlags & DRAWS_TO_FRONT) && context.gl.drawDrawable) context.gl.drawDrawable->markDrawn();
}

// Whether the settings single out the current frame, for whoever is debugging it.
inline bool devIsSelectedFrame(const DevContext& context) {
  const u32 first = setting(Setting::FIRST_SELECTED_FRAME);
  const u32 step = setting(Setting::SELECTED_FRAME_STEP);
  if (!setting(Setting::SELECT_FRAMES) || step == 0) return false;
  const u32 frame = context.gl.drawDrawable->frameNumber;
  return frame >= first && frame <= setting(Setting::LAST_SELECTED_FRAME) && (frame - first) % step == 0;
}

}  // namespace dev
