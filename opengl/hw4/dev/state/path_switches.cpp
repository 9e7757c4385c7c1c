/*
 * Keeps the gate and fallback bits that steer draws, and has the draw entries chosen again after a
 * change.
 */
#include "opengl/hw4/dev/state/path_switches.h"

#include "opengl/hw4/dev/context/function_tables.h"
#include "opengl/hw4/dev/draw/draw_entries.h"

namespace dev {
namespace {

void switchFallback(DevContext& context, FallbackReason reason, bool on) {
  assignBits(context.dev.fallbackReasons, reason, on);
  assignBits(context.dev.fallbackMask, reason, on);
}

}  // namespace

void devSetDrawGate(DevContext& context, DrawGate gate, bool closed) {
  // An unchanged gate leaves the draw entries alone, so callers may repeat a setting freely.
  if (closed == ((context.dev.drawGateMask & gate) != 0)) return;
  assignBits(context.dev.drawGateMask, gate, closed);
  devRestoreDrawEntries(context);
}

void devUpdateRenderMode(DevContext& context) {
  const u32 mode = context.gl.renderMode;
  // A mode outside the range keeps the earlier fallback bits, yet the entries are still selected.
  if (mode >= GL_RENDER && mode <= GL_SELECT) switchFallback(context, FALLBACK_RENDER_MODE, mode != GL_RENDER);
  devSelectFastPathEntries(context);
}

void devSyncFallbackFromGlFlag(DevContext& context) {
  switchFallback(context, FALLBACK_LAYER_REQUEST, context.gl.wantsVertexFallback);
  devSelectFastPathEntries(context);
}

}  // namespace dev
