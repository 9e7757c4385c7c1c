/*
 * Lets a draw choose its own drawing function: the entry in a slot prepares its primitive's class,
 * picks an emitter, writes it over itself in the slot and calls it, so later draws go straight to
 * the emitter. This stays right through the dirty bits of the class states, which are compared
 * with those of preparedClassState, a copy of the class last sent. Preparing one class puts back
 * the entries of each other class whose bits differ, so that its next draw prepares again. The
 * layer's table is refilled from drawTableCopy, the chip's from HARDWARE_ENTRIES.
 */
#include "opengl/hw4/dev/draw/draw_entries.h"

#include <cstring>
#include <utility>

#include "norl3d/device/context/render_context.h"
#include "opengl/hw4/dev/context/queries.h"
#include "opengl/hw4/dev/draw/emitters.h"
#include "opengl/hw4/dev/draw/unfilled_polygons.h"
#include "opengl/hw4/dev/draw/vertex_layout.h"
#include "opengl/hw4/dev/state/conversions.h"
#include "opengl/hw4/dev/state/pixel_operations.h"
#include "opengl/hw4/dev/state/raster_state.h"

namespace dev {
namespace {

enum class VertexPath { LAYER, CHIP };

// A class owns the slots from firstRun up to but not including endRun, so endRun is also the first
// slot of the next class.
struct ClassTraits {
  u32 firstRun, endRun;
  DrawGate ownGate;  // stops no other class
  DeviceDirtyBit ownChange;
};

// Indexed by DrawClass, so the rows must stand in the order of that enum.
constexpr ClassTraits CLASS_TRAITS[CLASS_COUNT] = {
    {RUN_POINTS, RUN_LINES, GATE_POINT_SMOOTH, DIRTY_POINT_STATE},
    {RUN_LINES, RUN_TRIANGLES, GATE_LINE_STIPPLE, DIRTY_LINE_STATE},
    {RUN_TRIANGLES, RUN_SLOT_COUNT, GATE_POLYGON_STIPPLE, DIRTY_CULL_STATE},
};

constexpr DrawClass ALL_CLASSES[] = {CLASS_POINTS, CLASS_LINES, CLASS_POLYGONS};

// Relies on the order of the slots: points, then lines, then all that is made of polygons. It must
// agree with the ranges in CLASS_TRAITS, or a slot would be prepared as one class and restored
// with another.
constexpr DrawClass classOf(RunSlot slot) {
  return slot < RUN_LINES ? CLASS_POINTS : slot < RUN_TRIANGLES ? CLASS_LINES : CLASS_POLYGONS;
}

// The entries of the table for vertices that the chip transforms.
template <RunSlot SLOT>
DrawResult devHwDraw(DevContext& context, u32 first, u32 count, u32 drawWord);

// The sequence counts up from 0, so the entry at index i is the instance that was compiled for
// slot i.
template <u32... SLOTS>
constexpr std::array<RunEntry, RUN_SLOT_COUNT> hardwareEntries(std::integer_sequence<u32, SLOTS...>) {
  return {devHwDraw<RunSlot{SLOTS}>...};
}

constexpr std::make_integer_sequence<u32, RUN_SLOT_COUNT> ALL_RUN_SLOTS;
constexpr std::array HARDWARE_ENTRIES = hardwareEntries(ALL_RUN_SLOTS);

// ---- Restoring a class's entries: its runs, and in the OpenGL layer's table its single primitives too. With the class
// known as it compiles, a restore is a few moves.

template <DrawClass CLASS>
void restoreRuns(RunEntry* table, const RunEntry* entries) {
  constexpr u32 FIRST = CLASS_TRAITS[CLASS].firstRun, END = CLASS_TRAITS[CLASS].endRun;
  std::memcpy(table + FIRST, entries + FIRST, (END - FIRST) * sizeof(RunEntry));  // two tables, which never overlap
}

// A class's single primitives depend on the same state as its runs, so they go stale together and
// are put back together.
template <DrawClass CLASS>
void restoreLayerEntries(DrawTable& table, const DrawTable& entries) {
  restoreRuns<CLASS>(table.runs, entries.runs);
  if constexpr (CLASS == CLASS_POINTS) {
    table.point = entries.point;
  } else if constexpr (CLASS == CLASS_LINES) {
    table.segment = entries.segment;
  } else {
    table.triangle = entries.triangle;
    table.polygon = entries.polygon;
  }
}

template <VertexPath PATH, DrawClass CLASS>
void restoreClass(DevContext& context) {
  if constexpr (PATH == VertexPath::CHIP) {
    restoreRuns<CLASS>(context.holder().hardwareDraw.data(), HARDWARE_ENTRIES.data());
  } else {
    restoreLayerEntries<CLASS>(*context.gl.activeDrawTable, context.dev.drawTableCopy);
  }
}

// Indexed by DrawClass, like CLASS_TRAITS, so that a class known only at run time still reaches a
// restore compiled for it.
template <VertexPath PATH>
constexpr std::array RESTORE_CLASS = {restoreClass<PATH, CLASS_POINTS>, restoreClass<PATH, CLASS_LINES>,
                                      restoreClass<PATH, CLASS_POLYGONS>};

// ---- Preparing a class.

// Some state differs between polygons on one side and points and lines on the other. Sending it for one side makes it
// clean there, and stale on the other side if the two still differ.
void handOver(DevContext& context, DrawClass sentFor, DeviceDirtyBit bit, bool sidesDiffer) {
  // Sending for lines, for example, clears the bit in points and lines, which share a side, and
  // sets it in polygons if sidesDiffer holds. When the sides agree, the bit ends up clear in all
  // three classes.
  for (DrawClass drawClass : ALL_CLASSES) {
    const bool isOtherSide = (drawClass == CLASS_POLYGONS) != (sentFor == CLASS_POLYGONS);
    assignBits(context.dev.classStates[drawClass].dirtyBits, bit, isOtherSide && sidesDiffer);
  }
}

// Where the layer culls every face itself, the chip culls none, and its winding stays clockwise.
bool layerCulls(const GlContext& gl) { return gl.sizeLimit == ~0u; }

// The stencil faces are chosen from this same winding, so both users must go through this function
// to stay in step.
norl3d::Winding chipWinding(bool culledByLayer, const PrimitiveClassState& state) {
  return culledByLayer ? norl3d::Winding::CLOCKWISE : state.frontFace;
}

// The chip's front stencil face is that of the polygons of the winding it is sent. That is OpenGL's front face in the
// target's rows while the chip culls, and clockwise otherwise.
bool stencilFacesTurn(const DevContext& context, const PrimitiveClassState& state) {
  return chipWinding(layerCulls(context.gl), state) != convert(devFrontFaceInBuffer(context));
}

// Sends the values of one class but leaves the dirty bits alone; sendClassState settles those
// afterwards.
void devApplyClassState(DevContext& context, const PrimitiveClassState& state) {
  const GlContext& gl = context.gl;
  norl3d::RenderContext& renderContext = context.renderContext();
  const bool culledByLayer = layerCulls(gl);
  renderContext.setCullMode(culledByLayer ? norl3d::CullMode::NONE : state.cullMode);
  renderContext.setFrontFaceWinding(chipWinding(culledByLayer, state));

  if (devFragmentProgramActive(context)) {
    // A program that applies the offset itself must not have the chip add its bias as well, or the
    // polygon would be offset twice.
    const bool programOffsets = gl.fragmentProgram->appliesDepthOffset == 1 && gl.isEnabled(ENABLE_OFFSET_FILL);
    renderContext.setDepthBiasEnable(state.polygonOffsetEnabled && !programOffsets);
    renderContext.setFogEnable(gl.fragmentProgram->hasFogOption == 1);
  } else {
    renderContext.setDepthBiasEnable(state.polygonOffsetEnabled);
    // Without an active fragment program the chip's fog follows the OpenGL enable, unless a linked
    // program brings its own fragment stage.
    renderContext.setFogEnable(gl.isEnabled(ENABLE_FOG) && !devProgramHasFragmentStage(context));
  }
}

// Sends what is stale for one class and records the result. On the chip's path the fragment
// program's bit is neither acted on nor cleared here.
template <VertexPath PATH>
void sendClassState(DevContext& context, DrawClass drawClass) {
  PrimitiveClassState& state = context.dev.classStates[drawClass];
  const bool isPolygon = drawClass == CLASS_POLYGONS;
  if (PATH == VertexPath::LAYER && (state.dirtyBits & DIRTY_FRAGMENT_PROGRAM)) {
    // The two sides need different fragment programs only while polygons are stippled, so this
    // decides whether the other side becomes stale.
    const bool stipples = context.polygonClassState().dirtyBits & DIRTY_STIPPLE_ON;
    context.hooks().selectFragmentProgram(context, !isPolygon);
    handOver(context, drawClass, DIRTY_FRAGMENT_PROGRAM, stipples);
  }
  if (state.dirtyBits & DIRTY_STENCIL) {
    // Points and lines always pass false, since winding means nothing to them.
    devSendStencilState(context, isPolygon && stencilFacesTurn(context, state));
    // The sides are always taken to differ here, so each change between polygons and the other two
    // classes sends the stencil state again.
    handOver(context, drawClass, DIRTY_STENCIL, true);
  }
  devApplyClassState(context, state);
  // These bits are cleared for this class alone. Another class that still has one of them differs
  // from the prepared state and will send its own values.
  state.dirtyBits &= ~(CLASS_TRAITS[drawClass].ownChange | DIRTY_RASTER_STATE | DIRTY_DEPTH_OFFSET);
  // The copy must come last, after handOver and the clearing of the bits. Taken earlier it would
  // hold bits that the class no longer has, and isPrepared would fail for the very class just
  // sent.
  context.dev.preparedClassState = state;
}

// Compares the bits and not the states themselves: a class whose bits equal those of the class
// last sent counts as prepared.
bool isPrepared(const DevContext& context, DrawClass drawClass) {
  return context.dev.classStates[drawClass].dirtyBits == context.dev.preparedClassState.dirtyBits;
}

// Suppose polygons were sent last and lines come next with DIRTY_STENCIL set. The bits differ, so
// the lines are sent; that clears the bit in points and lines and sets it in polygons. The loop
// then finds that polygons differ and restores their entries, while points keep theirs if their
// other bits match too. The class being prepared always matches here, so its own entries are never
// put back.
template <VertexPath PATH>
void prepareClass(DevContext& context, DrawClass drawClass) {
  // Stands before the test, so it runs at every preparation of polygons, even when no class state
  // has to be sent.
  if (drawClass == CLASS_POLYGONS) context.hooks().uploadPolygonStipple(context);
  if (!isPrepared(context, drawClass)) sendClassState<PATH>(context, drawClass);
  for (DrawClass other : ALL_CLASSES) {
    if (!isPrepared(context, other)) RESTORE_CLASS<PATH>[other](context);
  }
}

// ---- Vertices that the OpenGL layer has transformed. Each slot is a type that knows its place and makes its choice.

bool chipMayDraw(const DevContext& context, DrawClass drawClass) {
  // A closed gate of one class must not stop the others. With only GATE_LINE_STIPPLE closed, lines
  // go to the OpenGL layer while points and polygons may still go to the chip.
  constexpr u32 COMMON_GATES = GATE_ALL & ~(GATE_POINT_SMOOTH | GATE_LINE_STIPPLE | GATE_POLYGON_STIPPLE);
  return !(context.closedGates() & (COMMON_GATES | CLASS_TRAITS[drawClass].ownGate));
}

Shading shadingOf(const DevContext& context) { return context.gl.smoothShading ? Shading::SMOOTH : Shading::FLAT; }

// The emitter, with everything made ready for it, or else the OpenGL layer's own function.
template <class Slot, class Function>
Function prepared(DevContext& context, DrawClass drawClass, ContextEntry checkLayout, Function emitter) {
  // Nothing is sent to the chip in this case, so the class state and the entries of the other
  // classes stay as they were.
  if (!chipMayDraw(context, drawClass)) return Slot::in(context.gl.layerDraw);
  prepareClass<VertexPath::LAYER>(context, drawClass);
  checkLayout(context);
  return emitter;
}

// When either face is not filled, the slot gets the unfilled function, and the choice for filled
// polygons is kept in unfilledTargets. That choice may itself be the layer's function, if a gate
// is closed.
template <class Slot, class Function>
Function forPolygons(DevContext& context, Function emitter, Function unfilled) {
  const Function filled = prepared<Slot>(context, CLASS_POLYGONS, devCheckPolygonLayout, emitter);
  const GlContext& gl = context.gl;
  if (gl.frontPolygonMode == PolygonMode::FILL && gl.backPolygonMode == PolygonMode::FILL) return filled;
  Slot::in(context.dev.unfilledTargets) = filled;
  return unfilled;
}

template <RunSlot SLOT>
struct RunSlotOf {
  static RunEntry& in(DrawTable& table) { return table.runs[SLOT]; }

  static RunEntry choose(DevContext& context) {
    constexpr DrawClass CLASS = classOf(SLOT);
    const RunEntry emitter = devRunEmitter(SLOT, shadingOf(context));
    if (CLASS == CLASS_POLYGONS) return forPolygons<RunSlotOf>(context, emitter, &unfilled);
    // Wide lines need no preparation here, because their routine draws each segment through the
    // segment slot, whose own entry prepares the class. If a gate is closed, the test fails and
    // prepared hands the run to the layer.
    if (CLASS == CLASS_LINES && devLinesAreWide(context) && chipMayDraw(context, CLASS))
      return devWideLineRoutine(SLOT);
    return prepared<RunSlotOf>(context, CLASS, devCheckRunLayout, emitter);
  }

  static DrawResult unfilled(DevContext& context, u32 first, u32 count, u32 drawWord) {
    return devUnfilledRun(context, SLOT, first, count, drawWord);
  }
};

struct PointSlot {
  static PointEntry& in(DrawTable& table) { return table.point; }

  static PointEntry choose(DevContext& context) {
    return prepared<PointSlot>(context, CLASS_POINTS, devCheckPointLayoutOffset, devPointEmitter(shadingOf(context)));
  }
};

struct SegmentSlot {
  static SegmentEntry& in(DrawTable& table) { return table.segment; }

  static SegmentEntry choose(DevContext& context) {
    const SegmentEntry emitter =
        (devLinesAreWide(context) ? devWideSegmentEmitter : devSegmentEmitter)(shadingOf(context));
    return prepared<SegmentSlot>(context, CLASS_LINES, devCheckLineLayoutOffset, emitter);
  }
};

struct TriangleSlot {
  static TriangleEntry& in(DrawTable& table) { return table.triangle; }

  // Prepares nothing, since a triangle is passed on as a polygon of three vertices. The polygon
  // slot is read anew at each call, so an entry restored there takes effect for triangles too.
  static TriangleEntry choose(DevContext&) {
    return [](DevContext& context, u32 a, u32 b, u32 c, u32 colorVertex, u32 drawWord) {
      const u32 indices[] = {a, b, c};
      return context.gl.dispatch.polygon(context, std::size(indices), indices, colorVertex, drawWord);
    };
  }
};

struct PolygonSlot {
  static PolygonEntry& in(DrawTable& table) { return table.polygon; }

  static PolygonEntry choose(DevContext& context) {
    return forPolygons<PolygonSlot>(context, devIndexedPolygonEmitter(shadingOf(context)), &devUnfilledPolygonIndexed);
  }
};

// The choice is made before the slot is written, so whatever the preparation restores cannot
// overwrite the new function.
template <class Slot, class... Arguments>
DrawResult devDraw(DevContext& context, Arguments... arguments) {
  const auto chosen = Slot::in(context.gl.dispatch) = Slot::choose(context);
  return chosen(context, arguments...);
}

// Leaves the slot as it was, so that every run is decided anew.
template <class Slot, class... Arguments>
DrawResult devDrawScoped(DevContext& context, Arguments... arguments) {
  const auto entry = Slot::in(context.gl.dispatch);
  const DrawResult result = devDraw<Slot>(context, arguments...);
  Slot::in(context.gl.dispatch) = entry;
  return result;
}

// Reports success, so to the caller a draw that was left out looks like one that was made.
template <class... Arguments>
DrawResult devNullDraw(DevContext&, Arguments...) {
  return DrawResult::DRAWN;
}

template <class Slot>
void install(DrawTable& table, const EntryWriter& write) {
  // The settings are read when the table is filled and not at each draw, so a later change does
  // nothing until the entries are installed again. NULL_DRAWS wins if both are set.
  if (setting(Setting::NULL_DRAWS)) {
    write(Slot::in(table), devNullDraw);
  } else if (setting(Setting::SCOPED_DRAW_ENTRIES)) {
    write(Slot::in(table), devDrawScoped<Slot>);
  } else {
    write(Slot::in(table), devDraw<Slot>);
  }
}

template <u32... SLOTS>
void installRuns(DrawTable& table, const EntryWriter& write, std::integer_sequence<u32, SLOTS...>) {
  (install<RunSlotOf<RunSlot{SLOTS}>>(table, write), ...);
}

// ---- Vertices that the chip transforms. The chip also shades and outlines them.

template <RunSlot SLOT>
DrawResult devHwDraw(DevContext& context, u32 first, u32 count, u32 drawWord) {
  // Preparation restores the entries of other classes at most, so the emitter stored below stays
  // until this class is itself restored.
  prepareClass<VertexPath::CHIP>(context, classOf(SLOT));
  devPrepareDrawHardware(context);
  // Always the smooth form, because the chip does the flat shading on this path and needs no
  // colours copied between vertices.
  const RunEntry emitter = context.holder().hardwareDraw[SLOT] = devRunEmitter(SLOT, Shading::SMOOTH);
  return emitter(context, first, count, drawWord);
}

}  // namespace

void devInstallPrimitiveEntries(DrawTable& table, const EntryWriter& write) {
  installRuns(table, write, ALL_RUN_SLOTS);
  install<PointSlot>(table, write);
  install<SegmentSlot>(table, write);
  install<TriangleSlot>(table, write);
  install<PolygonSlot>(table, write);
}

void devRestoreClassEntries(DevContext& context, DrawClass drawClass) {
  RESTORE_CLASS<VertexPath::LAYER>[drawClass](context);
}

void devHwRestoreDrawEntries(DevContext& context) { context.holder().hardwareDraw = HARDWARE_ENTRIES; }

// Puts back every run and single primitive without looking at dirty bits; each slot then decides
// anew at its next draw.
void devRestoreLayerDrawEntries(DevContext& context) {
  DrawTable& table = *context.gl.activeDrawTable;
  const DrawTable& entries = context.dev.drawTableCopy;
  restoreLayerEntries<CLASS_POINTS>(table, entries);
  restoreLayerEntries<CLASS_LINES>(table, entries);
  restoreLayerEntries<CLASS_POLYGONS>(table, entries);
}

void devRestoreDrawEntries(DevContext& context) {
  // Goes through the function table, and returns without touching the layer's table, which is not
  // in use then.
  if (devHardwarePathAllowed(context)) return context.gl.procs.restoreHardwareDrawEntries(context);
  devRestoreLayerDrawEntries(context);
}

// For drawing that does not pass through a slot. It checks neither the gates nor the vertex
// layout, so the caller must see to both.
void devPrepareClassDraw(DevContext& context, DrawClass drawClass) {
  prepareClass<VertexPath::LAYER>(context, drawClass);
}

}  // namespace dev
