#include "opengl/hw4/dev/draw/vertex_processing.h"

#include <utility>

#include "norl3d/device/context/render_context.h"
#include "opengl/hw4/dev/context/function_tables.h"
#include "opengl/hw4/dev/context/queries.h"
#include "opengl/hw4/dev/draw/attribute_stores.h"
#include "opengl/hw4/dev/draw/draw_entries.h"
#include "opengl/hw4/dev/drawable/current_drawable.h"
#include "opengl/hw4/dev/programs/clip_routing.h"
#include "opengl/hw4/dev/programs/vertex_program.h"
#include "opengl/hw4/dev/state/conversions.h"
#include "opengl/hw4/dev/state/pixel_operations.h"
#include "opengl/hw4/dev/state/raster_state.h"
#include "opengl/hw4/dev/texture/texture_units.h"

namespace dev {

using namespace norl3d;

namespace {

constexpr u32 END_OF_LIST = valueOf(PrimitiveMode::END_OF_LIST);

// RUN_SLOT_COUNT for a mode that draws nothing.
constexpr auto SLOT_OF_MODE = [] {
  auto slots = filledArray<DRAW_MODE_MASK + 1>(RUN_SLOT_COUNT);
  for (u32 slot = 0; slot < RUN_SLOT_COUNT; ++slot) slots[valueOf(RUN_MODES[slot])] = RunSlot{slot};
  return slots;
}();

// Only the guard band clips in x and y, and the scissor cuts off the rest. Window coordinates come already clipped.
void sendPositionSpace(RenderContext& renderContext, PositionSpace space) {
  renderContext.setViewportXyClipEnable(false);
  renderContext.setViewportZClipEnable(space == PositionSpace::NORMALIZED);
  renderContext.setGuardBandEnable(space == PositionSpace::NORMALIZED);
  renderContext.setVertexPositionSpace(space);
}

// A window's buffers keep its top row first, so its viewport is mirrored in them; a buffer that keeps the lowest row
// first has the window's rows in their order, and the chip turns its viewport with the target's rows.
void devSetupHardwareViewport(DevContext& context) {
  const GlContext& gl = context.gl;
  const Framebuffer& framebuffer = *context.framebuffer();
  RenderContext& renderContext = context.renderContext();
  const Box& box = gl.viewport;
  const DepthRange depth{static_cast<float>(gl.depthNear), static_cast<float>(gl.depthFar)};
  const bool topFirst = rowOrderOf(framebuffer) == RowOrder::TOP_FIRST;
  const std::array<i32, 2>& size = context.dev.taken.draw.size;
  const i32 firstRow = topFirst ? static_cast<i32>(i64{size[1]} - box.height - box.y) : box.y;
  renderContext.setViewport(0, {box.x, firstRow, box.width, box.height, depth});

  const float reach = static_cast<float>(gl.guardBandSize) * 0.5f;
  const float centreX = static_cast<float>(size[0]) * 0.5f;
  const float centreY = static_cast<float>(size[1]) * 0.5f;
  renderContext.setGuardBandRectangle(
      {centreX - reach, centreX + reach - 1.0f, centreY - reach, centreY + reach - 1.0f});
  sendPositionSpace(renderContext, PositionSpace::NORMALIZED);
}

void finishPrimitiveList(DevContext& context) {
  GlContext& gl = context.gl;
  *gl.fillingList->writePosition++ = END_OF_LIST;
  std::swap(gl.replayList, gl.fillingList);
  gl.finishPrimitiveList(context, *gl.replayList);
}

// A run that fails does not stop the rest; the answer and an error tell of it.
DrawResult devReplayPrimitives(DevContext& context, const PrimitiveList& list) {
  const auto& table = context.holder().hardwareDraw;
  DrawResult result = DrawResult::DRAWN;
  for (const u32* entry = list.start; *entry != END_OF_LIST; entry += PrimitiveList::ENTRY_WORDS) {
    const u32 drawWord = entry[0], first = entry[1], count = entry[2];
    const RunSlot slot = SLOT_OF_MODE[drawWord & DRAW_MODE_MASK];
    if (slot != RUN_SLOT_COUNT && table[slot](context, first, count, drawWord) == DrawResult::FAILED) {
      devRecordGlError(context, GL_OUT_OF_MEMORY);
      result = DrawResult::FAILED;
    }
  }
  return result;
}

void startNextBatch(GlContext& gl) {
  if (gl.flags & GL_FLAG_PRIMITIVE_OPEN) {
    devCarryOverOpenPrimitive(gl);
  } else {
    gl.flags &= ~GL_FLAG_PRIMITIVES_WAITING;
  }
  gl.batchRoom = gl.batchCapacity;
  gl.openPrimitiveStart = 0;
  gl.fillingList->writePosition = gl.fillingList->start;
  *gl.batchRanges = {};
  gl.currentBatchRange = gl.lastBatchRange = gl.batchRanges;
}

// Stores without memory keep the chip's path closed, and have the next primitive ask for it again. The validation
// that takes the other path has the fragment stage's program follow the clip planes' route (followClipRouting).
void noteAttributeBuffers(DevContext& context, bool found) {
  assignBits(context.dev.fallbackReasons, FALLBACK_NO_ATTRIBUTE_BUFFERS, !found);
}

// What was listed has been drawn, so the next batch starts even where its stores find no memory, and the layer
// transforms its vertices until they do.
[[gnu::cold]] DrawResult storesFoundNoMemory(DevContext& context) {
  noteAttributeBuffers(context, false);
  startNextBatch(context.gl);
  return DrawResult::FAILED;
}

DrawResult transformOnChip(DevContext& context) {
  // The reasons of the gates and of the program go with their state, which may have opened the path unseen.
  devSelectPathEntries(context, true);
  devSetupHardwareViewport(context);
  finishPrimitiveList(context);
  devPropagateCurrentAttributes(context.gl);
  context.gl.procs.restoreHardwareDrawEntries(context);
  const DrawResult replayed = devReplayPrimitives(context, *context.gl.replayList);
  if (!devSetupAttributeBuffers(context)) [[unlikely]]
    return storesFoundNoMemory(context);
  startNextBatch(context.gl);
  return replayed;
}

DrawResult transformInLayer(DevContext& context) {
  devRestoreLayerDrawEntries(context);
  devSelectPathEntries(context, false);
  devSendWindowCoordinates(context);
  return context.gl.processVertices(context);
}

// The chip has one fill mode for both faces, takes a flat quad's colour from the wrong vertex, offsets the outlines
// that it draws under the fill's enable rather than their mode's, and draws no aliased line wider than its line width
// field holds. It would outline, or draw the corners of, the triangles that it cuts a quad, a quad strip or a polygon
// into. What it cuts from an unfilled polygon must gain an edge along the cut, with a corner at each end: families 3 to
// 7 cut by the user's planes pixel by pixel, which leaves no such edge, and how family 8's setup unit outlines what its
// clipper cuts is not known, so those polygons take the layer's clipping.
// The planes that ride behind the fog coordinate reach the chip's pixels only as discards in the pixel kernel, and the
// kernel that the GLSL code generator makes of a fragment stage holds none: behind the fixed-function vertex stage,
// the layer cuts by them.
u32 fallbackReasonsOf(const DevContext& context, PrimitiveMode mode) {
  using enum PrimitiveMode;
  const GlContext& gl = context.gl;
  const bool unclippedPixels =
      devProgramHasFragmentStage(context) && !devProgramHasVertexStage(context) && devClipPlanesRideWithFog(gl);
  u32 reasons = unclippedPixels ? u32{FALLBACK_GLSL_CLIP_PLANES} : 0;
  const auto linesAreWide = [&] { return devLinesAreWide(context) && !gl.isEnabled(ENABLE_LINE_SMOOTH); };
  if (mode <= LINE_STRIP) return mode != POINTS && linesAreWide() ? reasons | FALLBACK_WIDE_LINES : reasons;

  if ((mode == QUADS || mode == QUAD_STRIP) && !gl.smoothShading) reasons |= FALLBACK_FLAT_QUADS;
  if (setting(Setting::SOFTWARE_VERTICES)) reasons |= FALLBACK_MIXED_POLYGON_MODES | FALLBACK_OUTLINES;
  const PolygonMode front = gl.frontPolygonMode, back = gl.backPolygonMode;
  // Filled faces, which most draws have, need nothing of what follows.
  if (front == PolygonMode::FILL && back == PolygonMode::FILL) return reasons;

  if ((front == PolygonMode::LINE || back == PolygonMode::LINE) && linesAreWide()) reasons |= FALLBACK_WIDE_LINES;
  if (front != back) reasons |= FALLBACK_MIXED_POLYGON_MODES | FALLBACK_OUTLINES;
  const bool cannotOutlineCuts = gl.enabledClipPlanes != 0 || context.dev.platform.platformId == PlatformId::P8;
  if (mode == QUADS || mode == QUAD_STRIP || mode == POLYGON || cannotOutlineCuts) reasons |= FALLBACK_OUTLINES;
  // Faces of two modes go to the layer already, so the chip would outline in the front's.
  const u32 outlineOffset = front == PolygonMode::LINE ? ENABLE_OFFSET_LINE : ENABLE_OFFSET_POINT;
  if (front != PolygonMode::FILL && gl.isEnabled(outlineOffset | ENABLE_OFFSET_FILL)) reasons |= FALLBACK_OUTLINES;
  return reasons;
}

// What waits in the list is drawn ahead of the primitive being checked, on the path that it was listed for. The layer
// hears nothing of that drawing but the answer to its draw, so a run lost there, or a store that found no memory after
// it, has the draw's own validation answer that the draw failed, whatever it draws itself.
[[gnu::cold, gnu::noinline]] void drawWaiting(DevContext& context) {
  if (devValidateVertexProcessing(context) == DrawResult::FAILED) context.dev.waitingRunFailed = true;
}

// The first validation after a lost run answers for it.
[[gnu::cold, gnu::noinline]] DrawResult answerForLostRun(DevContext& context) {
  context.dev.waitingRunFailed = false;
  devValidateVertexProcessing(context);
  return DrawResult::FAILED;
}

// Each step asks again for what it still lacks, and notes it again if it does. Stores that are found open the chip's
// path, so what waits in the list, collected for the layer's, is drawn first.
[[gnu::cold]] void askForLackedMemory(DevContext& context) {
  const u32& reasons = context.dev.fallbackReasons;
  if (reasons & FALLBACK_NO_ATTRIBUTE_BUFFERS) {
    if (context.gl.flags & GL_FLAG_PRIMITIVES_WAITING) drawWaiting(context);
    devTryHardwareVertexPath(context);
    if (!(reasons & FALLBACK_NO_ATTRIBUTE_BUFFERS)) devSelectFastPathEntries(context);
  }
  if (reasons & FALLBACK_FRAGMENT_STAGE_LACKED_MEMORY) devValidateTextureUnits(context);
}

// Asks again for what lacked memory, and answers whether wide lines wait in the list: they are still to be drawn as
// filled quads, so their reason stays until they are.
[[gnu::cold, gnu::noinline]] bool askAgainOrWait(DevContext& context) {
  const u32& reasons = context.dev.fallbackReasons;
  if (reasons & FALLBACK_LACKED_MEMORY) askForLackedMemory(context);
  return (reasons & FALLBACK_WIDE_LINES) && (context.gl.flags & GL_FLAG_PRIMITIVES_WAITING);
}

// Polygons drawn as their corners are points, with a sprite's coordinates like any other.
bool drawsPoints(const GlContext& gl, PrimitiveMode mode) {
  using enum PrimitiveMode;
  if (mode == POINTS) return true;
  return mode > LINE_STRIP && (gl.frontPolygonMode == PolygonMode::POINT || gl.backPolygonMode == PolygonMode::POINT);
}

// The layer writes its clamp word before each draw. What the colour calculator holds colours to follows it, and so does
// whether the chip can test alpha as OpenGL does, which may close a gate before the draw takes its path.
[[gnu::cold, gnu::noinline]] void takeColorClamp(DevContext& context) {
  context.dev.sentClampWord = context.gl.clampsVertexColor;
  devSendColorClampRange(context);
  devUpdateAlphaTestGate(context);
}

// A reason that comes or goes with no change of state, as a lack of memory for the program's constants or kernel does,
// turns the clip planes onto the other path's route, and the fragment stage's program must follow them.
[[gnu::cold, gnu::noinline]] void followClipRouting(DevContext& context) {
  if (devChooseClipRouting(context) != context.dev.fragmentClipRouting)
    context.hooks().reselectFragmentProgram(context);
}

}  // namespace

u32 DevContext::countingFallbackReasons() const {
  u32 reasons = dev.fallbackReasons;
  if (closedGates() || setting(Setting::SOFTWARE_RASTER)) reasons |= FALLBACK_DRAW_GATE;
  if (const ArbVertexProgramRecord* program = gl.vertexProgram) {
    if (program == dev.incompleteVertexProgram) reasons |= FALLBACK_PROGRAM_INCOMPLETE;
    if (program->object) reasons |= static_cast<const ArbVertexProgram&>(*program->object).fallbackReasons();
  }
  return reasons & dev.fallbackMask;
}

DrawResult devValidateVertexProcessing(DevContext& context) {
  DevicePart& dev = context.dev;
  if (dev.waitingRunFailed) [[unlikely]]
    return answerForLostRun(context);
  if (context.gl.clampsVertexColor != dev.sentClampWord) [[unlikely]]
    takeColorClamp(context);
  ArbVertexProgramRecord& program = *context.gl.vertexProgram;
  program.fallbackFlags &= ~ArbVertexProgramRecord::RUNS_IN_SOFTWARE;
  // The chip is asked again each time: the program, or another reason that kept it from being asked, may have gone.
  dev.fallbackReasons &= ~FALLBACK_PROGRAM_REFUSED;
  // Nothing that a validation does changes the reasons but the chip's answer, so they are read once.
  const u32 reasons = context.countingFallbackReasons();
  bool onChip = reasons == 0 && !setting(Setting::SOFTWARE_VERTICES);
  if (onChip && !(program.object && program.object->bindHardwareProgram(context))) {
    dev.fallbackReasons |= FALLBACK_PROGRAM_REFUSED;
    onChip = false;
  }
  if (onChip) [[likely]] {
    if (context.gl.enabledClipPlanes != 0) [[unlikely]]
      followClipRouting(context);
    return transformOnChip(context);
  }
  if (context.gl.enabledClipPlanes != 0) [[unlikely]]
    followClipRouting(context);

  const bool alwaysInSoftware = reasons & FALLBACK_SETTING;
  assignBits(program.fallbackFlags, ArbVertexProgramRecord::RUNS_IN_SOFTWARE, !alwaysInSoftware);
  return transformInLayer(context);
}

// Stores that lacked memory ask for it again whatever else keeps the chip's path closed, so that the path opens once
// they have it.
void devTryHardwareVertexPath(DevContext& context) {
  if (!(context.dev.fallbackReasons & FALLBACK_NO_ATTRIBUTE_BUFFERS) && !devHardwarePathAllowed(context)) return;
  noteAttributeBuffers(context, devSetupAttributeBuffers(context));
}

void devCheckPrimitiveFallback(DevContext& context, u32 mode) {
  u32& reasons = context.dev.fallbackReasons;
  // One test for two rare words: what lacked memory, asked for here too because the layer loads no stores for arrays,
  // and wide lines that wait in the list.
  const bool wideLinesWait = (reasons & (FALLBACK_LACKED_MEMORY | FALLBACK_WIDE_LINES)) && askAgainOrWait(context);
  const u32 found = fallbackReasonsOf(context, PrimitiveMode{mode}) | (wideLinesWait ? u32{FALLBACK_WIDE_LINES} : 0);
  if (drawsPoints(context.gl, PrimitiveMode{mode})) devUpdatePointSprite(context);
  if (found & FALLBACK_MIXED_POLYGON_MODES) {
    context.renderContext().setBackFillMode(FillMode::SOLID);
    context.renderContext().setFrontFillMode(FillMode::SOLID);
  }

  // What waits was collected for the other path. Drawing it may itself find reasons, which must stay.
  constexpr u32 PASSING = FALLBACK_FOR_ONE_PRIMITIVE | FALLBACK_FRAGMENT_STAGE_LACKED_MEMORY;
  const bool switchesPath =
      ((reasons & ~FALLBACK_FRAGMENT_STAGE_LACKED_MEMORY) == 0) != (((reasons & ~PASSING) | found) == 0);
  if (switchesPath && (context.gl.flags & GL_FLAG_PRIMITIVES_WAITING)) drawWaiting(context);
  // Wide lines reach the chip as quads, which it must fill whatever the faces' fill modes; those come back after them.
  if (found & FALLBACK_WIDE_LINES) {
    context.renderContext().setBackFillMode(FillMode::SOLID);
    context.renderContext().setFrontFillMode(FillMode::SOLID);
  } else if ((reasons & FALLBACK_WIDE_LINES) && !(found & FALLBACK_MIXED_POLYGON_MODES)) {
    devUpdatePolygonMode(context);
  }
  reasons = (reasons & ~FALLBACK_FOR_ONE_PRIMITIVE) | found;
  if (switchesPath) devSelectFastPathEntries(context);
}

bool devFallbackRequired(DevContext& context, u32 kind) {
  constexpr u32 REASONS_OF_STATE = FALLBACK_SETTING | FALLBACK_FLAT_QUADS | FALLBACK_WIDE_LINES | FALLBACK_LAYER_STATE |
                                   FALLBACK_MIXED_POLYGON_MODES | FALLBACK_OUTLINES | FALLBACK_RENDER_MODE |
                                   FALLBACK_PROGRAM_SWITCH | FALLBACK_DRAW_GATE | FALLBACK_GLSL_CLIP_PLANES;
  if (kind == FOR_VERTICES) return context.countingFallbackReasons() & REASONS_OF_STATE;
  // Both gates are always enabled, so that the gate's reason stands along with them.
  return kind == FOR_PIXELS && (context.dev.drawGateMask & (GATE_SOFTWARE_RASTER | GATE_CLIPPED_WINDOW));
}

// The viewport of an earlier draw would go on narrowing the scissor.
void devSendWindowCoordinates(DevContext& context) {
  context.renderContext().setViewport(0, {});
  context.renderContext().bindVertexShader(NO_HANDLE);
  sendPositionSpace(context.renderContext(), PositionSpace::SCREEN);
}

void devSendColorClampRange(DevContext& context) {
  context.renderContext().setColorClampRange(colorClampRange(context.gl));
}

}  // namespace dev
