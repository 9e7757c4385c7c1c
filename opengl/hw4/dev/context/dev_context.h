#pragma once

#include <array>
#include <memory>
#include <optional>

#include "norl3d/core/platform_desc.h"
#include "norl3d/core/raster_modes.h"
#include "norl3d/device/context/api_values.h"
#include "norl3d/device/hal_device.h"
#include "norl3d/mlib/recycle_pool.h"
#include "opengl/hw4/dev/abi/gl_context.h"
#include "opengl/hw4/dev/abi/process_record.h"
#include "opengl/hw4/dev/context/device_flags.h"
#include "opengl/hw4/dev/context/gen_hook_table.h"
#include "opengl/hw4/dev/draw/hardware_attributes.h"
#include "opengl/hw4/dev/draw/vertex_stream.h"
#include "opengl/hw4/dev/drawable/drawable_private.h"
#include "opengl/hw4/dev/drawable/drawable_views.h"
#include "opengl/hw4/dev/drawable/taken_drawable.h"
#include "opengl/hw4/dev/kernel/binding_table.h"
#include "opengl/hw4/dev/kernel/context_resource_set.h"
#include "opengl/hw4/dev/kernel/kernel_allocation.h"
#include "opengl/hw4/dev/kernel/settings.h"
#include "opengl/hw4/dev/kernel/spare_constant_pages.h"
#include "opengl/hw4/dev/programs/clip_routing.h"
#include "opengl/hw4/dev/programs/program_cache.h"
#include "opengl/hw4/dev/programs/tex_env_key.h"
#include "opengl/hw4/dev/texture/sampler_cache.h"
#include "opengl/hw4/dev/texture/texture_residency.h"

namespace dev {

// What points, lines and polygons each want of the rasteriser.
struct PrimitiveClassState {
  u32 dirtyBits = 0;
  bool polygonOffsetEnabled = false;
  norl3d::CullMode cullMode = norl3d::CullMode::NONE;
  norl3d::Winding frontFace = norl3d::Winding::CLOCKWISE;
};

enum DrawClass : u32 { CLASS_POINTS, CLASS_LINES, CLASS_POLYGONS, CLASS_COUNT };

// Whether the chip has the application's stipple pattern.
enum class StippleState : u32 { UNSET = 0, SUBMITTED = 1, IN_BATCH = 2, CHANGED = 4 };

using TexEnvProgramCache = ProgramCache<TexEnvKey>;
using FfVertexProgramCache = ProgramCache<FixedFunctionVertexKey>;

// The context's device, and what this generation keeps beside it.
struct Norl3dHolder {
  explicit Norl3dHolder(DevContext& owner) : resourceSet(owner) {}

  ContextResourceSet resourceSet;
  norl3d::RefPtr<norl3d::HalDevice> device;

  // The state shadows and pixel programs of the draws that the library makes for itself.
  norl3d::Handle clearSubContext = 0;
  norl3d::Handle clearProgram = 0;
  u32 clearProgramOutputs = 0;
  norl3d::Handle stretchSubContext = 0;
  norl3d::Handle stretchProgram = 0;
  norl3d::Handle blitSubContext = 0;
  norl3d::Handle blitProgram = 0;
  norl3d::Handle blitColorSumProgram = 0;
  norl3d::Handle blitDepthProgram = 0;
  u32 blitProgramOutputs = 0;

  std::array<RunEntry, RUN_SLOT_COUNT> hardwareDraw{};  // for vertices that the chip transforms
  std::array<u32, FIXED_TEXTURE_UNITS> texCoordSizes{};
};

// The values of one program, by its name, as of one of its changes; a name of 0 for none (ConstantsOwner).
struct HeldConstants {
  u64 program = 0;
  u64 change = 0;
};

// This library's part of a context.
struct DevicePart {
  u32 fenceSlot = 0;  // the kernel driver writes it, and expects it first
  KernelContextHandle kernelContext{};
  KernelAdapter* adapter = nullptr;
  norl3d::PlatformDesc platform;
  bool initialized = false;
  bool isCurrent = false;
  bool firstMakeCurrent = true;

  // All null for a chip family that this library does not drive.
  const GenHookTable* genHooks = nullptr;
  std::unique_ptr<Norl3dHolder> norl3dHolder;
  norl3d::RenderContext* renderContext = nullptr;

  // Memory.
  AllocationList allocationList;
  DeferredFrees deferredFrees;
  BindingTable bindingTable;
  norl3d::RecyclePool<KernelMemoryRecord> bufferRecyclePool;
  VertexStream vertexStream;
  // The share group's.
  norl3d::RefPtr<ResidencyChain> residencyChain;
  norl3d::RefPtr<SpareConstantPages> spareConstantPages;

  // Objects kept for reuse, and shared objects that hold a handle of this context.
  SamplerCache samplerCache;
  TexEnvProgramCache texEnvProgramCache;
  ArbProgramRecord* uncachedTexEnvProgram = nullptr;
  FfVertexProgramCache ffVertexProgramCache;
  // The vertex program that the last fixed-function validation left current without having made the program for the
  // state. The chip must not run it for as long as it stays current.
  const ArbVertexProgramRecord* incompleteVertexProgram = nullptr;
  norl3d::SlotArray<ContextValueChain*> contextUsers;
  // The views of the current framebuffer's buffers, and those of drawables that have gone, perhaps on another thread,
  // which this context has still to release.
  DrawableViews drawableViews;
  // What each stage's constant registers hold, by stage (ConstantsOwner).
  norl3d::PerStage<HeldConstants> heldConstants{};

  // Which paths are open. A reason counts while its bit is set in both words of its pair.
  u32 drawGateMask = 0;
  u32 drawGateEnable = GATE_SOFTWARE_RASTER | GATE_INVALID_DRAWABLE | GATE_CLIPPED_WINDOW | GATE_FRAGMENT_STAGE |
                       GATE_FRAGMENT_OPERATIONS | GATE_ALPHA_TEST | GATE_LINE_STIPPLE | GATE_POINT_SMOOTH;
  u32 fallbackReasons = 0;
  u32 fallbackMask = FALLBACK_INITIAL_MASK;
  // The route of the clip planes that the fragment stage's program was chosen for.
  ClipRouting fragmentClipRouting = ClipRouting::NONE;
  u32 fogReasons = 0;
  u32 fogModeMask = 0;

  // Rasterisation.
  std::array<PrimitiveClassState, CLASS_COUNT> classStates;
  PrimitiveClassState preparedClassState;
  StippleState polygonStippleState = StippleState::UNSET;
  // The places whose buffers the draw buffers name, as the draw buffers were last sent, and what those buffers store
  // as the fragment operations were last sent for it.
  u32 drawnPlaces = 0;
  DrawnFormats drawnFormats;
  // The layer's colour clamp word that the application's state shadow was last given. The context begins with the
  // clamp to [0, 1], which the word 1 selects.
  u32 sentClampWord = 1;
  bool chipOffsetsDepth = false;

  // The drawable: its record, which the context holds from when it is made current until it lets the drawable go, or
  // the record of what the layer has bound since by the drawable change alone (devTakeDrawable).
  DrawableHold currentDrawableRecord;
  // While such a framebuffer is bound: the record of the window that the context was made current in, if it held one.
  // It keeps open the surface that the context's batches name, and keeps the window's close for when the window is
  // bound again (devDrawableChanged).
  DrawableHold windowRecord;
  bool holdsBoundFramebuffer = false;
  // What the context's batches name of the drawable to the kernel driver, taken with the hold of a window, and kept
  // after it lets the drawable go for the batch that it drew there alone: never read from the drawable's records,
  // which a close on another thread changes.
  SurfaceHandle drawableSurface = SurfaceHandle::NONE;
  // What the context took of its drawables with its views, and what follows from it alone: the window's rectangle
  // in its buffers, the drawing origin, the dither's phase and the heights that the layer's vertices are flipped by
  // (devTakeDrawable).
  TakenDrawable taken;
  std::array<u32, MAX_DRAW_BUFFERS> drawBufferTargets{};
  Rect scissorRect{};
  Rect boundsRect{};
  Rect windowRect{};  // both corners belong to this one
  i32 scissorOffsetX = 0;
  i32 scissorOffsetY = 0;
  u32 windowPhaseX = 0;
  u32 windowPhaseY = 0;

  // Vertices that the OpenGL layer has transformed.
  static constexpr u32 NO_VERTEX_FORMAT = ~0u;
  u32 vertexFormatCode = NO_VERTEX_FORMAT;
  u32 vertexFlags = 0;
  u32 vertexClipPlanes = 0;  // those whose distances the layout has room for
  bool layoutDirty = false;
  VertexWriter writeVertices = nullptr;
  float vertexBiasX = 0.0f;
  float vertexFlipBaseY = 0.0f;
  float vertexHeightY = 0.0f;
  DrawTable drawTableCopy{};
  DrawTable unfilledTargets{};  // what draws the faces that are filled after all

  // Vertices that the chip transforms: the layout whose elements the rendering context holds, until another layout
  // takes their place.
  std::optional<HardwareLayout> hardwareLayout;
  // What waited in the list was drawn ahead of a primitive's check, and a run of it failed: the layer hears of that
  // only from its next validation, which answers that its draw failed.
  bool waitingRunFailed = false;

  // Batches and frames. The swaps of this context into the drawable that it is current in take their turns in the ring.
  FrameStampRing frameStamps;
  bool batchWaitsForFlip = false;  // the batch being started, as the drawable asked when its room was reserved
  u32 frameFlags = 0;
  u32 lastSubmittedStamp = 0;
  u32 flushes = 0;  // how many times the context has ended its batch: a step that reads it twice sees a flush between
  u32 submitMarkerCounter = 0;
  u32 clearsSinceFlush = 0;
  i64 swapTimerFrequency = 0;
  i64 lastSwapEndTime = 0;
};

// One OpenGL context. The OpenGL layer allocates it; the device part lives from devCreateContext to devDestroyContext.
struct DevContext {
  GlContext gl;
  DevicePart dev;

  KernelAdapter& adapter() const { return *dev.adapter; }
  const DevProcessPrivate& processPrivate() const { return *gl.process->processPrivate; }
  const FenceTable& fences() const { return *processPrivate().fenceTable; }
  const GenHookTable& hooks() const { return *dev.genHooks; }
  Norl3dHolder& holder() const { return *dev.norl3dHolder; }
  norl3d::HalDevice& device() const { return *holder().device; }
  norl3d::RenderContext& renderContext() const { return *dev.renderContext; }

  // Null while no drawable is current.
  Framebuffer* framebuffer() const { return gl.drawDrawable ? gl.drawDrawable->framebuffer : nullptr; }

  u32 closedGates() const { return dev.drawGateMask & dev.drawGateEnable; }
  // The reasons that stand now. Those of the gates and of the current vertex program are read from that state itself.
  u32 countingFallbackReasons() const;

  PrimitiveClassState& polygonClassState() { return dev.classStates[CLASS_POLYGONS]; }
  void markAllClasses(u32 dirtyBits, bool on = true) {
    for (PrimitiveClassState& state : dev.classStates) assignBits(state.dirtyBits, dirtyBits, on);
  }
};
static_assert(sizeof(DevContext) <= CONTEXT_SIZE);

// Each context that the OpenGL layer counts in the context's share group. A context that is being created or destroyed
// may not be among them, and the layer need not list the context itself.
template <class Visit>
void forEachInShareGroup(DevContext& context, Visit visit) {
  for (ShareGroupMember* member = nullptr; (member = context.gl.nextInShareGroup(context, member));)
    visit(*member->context);
}

// Gives the context the object of its share group that `held` names: the one that another context of the group holds,
// or a new one.
template <class Object>
[[nodiscard]] bool devJoinShareGroup(DevContext& context, norl3d::RefPtr<Object> DevicePart::*held) {
  const auto nextInGroup = context.gl.nextInShareGroup;
  for (ShareGroupMember* member = nullptr; nextInGroup && (member = nextInGroup(context, member));) {
    const DevContext& other = *member->context;
    if (&other != &context && other.dev.*held) {
      context.dev.*held = other.dev.*held;
      return true;
    }
  }
  return norl3d::createObject<Object>(context.dev.*held).ok();
}

}  // namespace dev
