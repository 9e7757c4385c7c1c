#include "opengl/hw4/dev/context/generation.h"

#include <algorithm>
#include <cmath>

#include "norl3d/device/context/render_context.h"
#include "norl3d/device/primitive_emitter.h"
#include "opengl/hw4/dev/context/dev_context.h"
#include "opengl/hw4/dev/context/flush.h"
#include "opengl/hw4/dev/context/function_tables.h"
#include "opengl/hw4/dev/context/query_object.h"
#include "opengl/hw4/dev/draw/attribute_stores.h"
#include "opengl/hw4/dev/draw/clear.h"
#include "opengl/hw4/dev/draw/draw_entries.h"
#include "opengl/hw4/dev/draw/pixel_copy.h"
#include "opengl/hw4/dev/draw/vertex_layout.h"
#include "opengl/hw4/dev/draw/vertex_writers.h"
#include "opengl/hw4/dev/glsl/code_gen_session.h"
#include "opengl/hw4/dev/programs/program_entries.h"
#include "opengl/hw4/dev/state/fragment_stage.h"
#include "opengl/hw4/dev/state/raster_state.h"

namespace dev {

using namespace norl3d;

namespace {

constexpr const char* VERSION_2_0 = "2.0.0 - Build 6.14.10.5047";
constexpr const char* VERSION_1_4 = "1.4.0 - Build 6.14.10.5047";
constexpr const char* SHADING_LANGUAGE_VERSION = "1.10  - Vexel Build 6.14.10.5047";
constexpr const char* DEFAULT_RENDERER = "Vexel Orrin";

// All of these have OpenGL 2.0, whatever the kernel driver says.
struct KnownDevice {
  u32 deviceClass;
  const char* renderer;
};
constexpr KnownDevice KNOWN_DEVICES[] = {
    {5, DEFAULT_RENDERER}, {6, DEFAULT_RENDERER}, {8, "Vexel Pellam"},
    {9, "Vexel Quillon"},  {10, "Vexel Rastrum"}, {11, "Vexel Sorrel"},
};

void devResetRangePair(RenderContext& renderContext) { renderContext.setDepthRange(0, {0.0f, 1.0f}); }

void devResetTargetState(RenderContext& renderContext) {
  renderContext.setVertexBufferStepMode(0, StepMode::PER_VERTEX);
  renderContext.setVertexBufferStepRate(0, 0);
}

void devResetTextureUnitBindings(DevContext& context) {
  context.renderContext().setPolygonStippleEnable(false);
  for (u32 unit = 0; unit < FIXED_TEXTURE_UNITS; ++unit) context.renderContext().setTextureUnitCoordSet(unit, unit);
}

void devApplyPipelineFlagSetting(DevContext& context) {
  context.renderContext().setEarlyDepthTestEnable(setting(Setting::EARLY_DEPTH_TEST));
}

void devForwardPipelineFlagC(DevContext& context, bool twoSidedColor) {
  context.renderContext().setStateFlagF(twoSidedColor);
}

void devSetInitialRenderState(DevContext& context) {
  RenderContext& renderContext = context.renderContext();
  devResetRangePair(renderContext);
  renderContext.setEarlyDepthTestEnable(true);
  renderContext.setLineLastPixelEnable(false);
  renderContext.setLineStippleEnable(false);
  renderContext.setColorClampRange(ColorClampRange::UNSIGNED_NORMALIZED);
  renderContext.setPostBlendClampEnable(false);
  renderContext.setPreBlendClampEnable(true);
  renderContext.setGuardBandEnable(false);
  renderContext.setViewportXyClipEnable(false);
  renderContext.setViewportZClipEnable(false);
  context.device().getPrimitiveEmitter().setSequentialDraw(0, 0);
  devResetTargetState(renderContext);
}

void reportLimits(GlContext& gl, const CapabilitySummary& limits) {
  gl.smoothLineWidth.minimum = limits.lineWidth.min;
  gl.smoothLineWidth.maximum = limits.lineWidth.max;
  gl.maxAliasedLineWidth = static_cast<u32>(limits.lineWidth.max);
  gl.minAliasedPointSize = static_cast<u32>(std::ceil(limits.pointSize.min));
  gl.maxAliasedPointSize = static_cast<u32>(limits.pointSize.max);
  gl.guardBandSize = 4084;
  gl.textureImageUnitCount = TEXTURE_IMAGE_UNITS;
  gl.texCoordSetCount = FIXED_TEXTURE_UNITS;
  gl.textureUnitCount = std::min<i32>(setting(Setting::TEXTURE_UNITS), FIXED_TEXTURE_UNITS);
  gl.maxLodBias = 15.9375f;
}

void reportStrings(GlContext& gl, const DevProcessPrivate& chip) {
  gl.rendererString = DEFAULT_RENDERER;
  gl.versionString = chip.capabilityBits() & DevProcessPrivate::CAN_OPENGL_2 ? VERSION_2_0 : VERSION_1_4;
  gl.shadingLanguageString = SHADING_LANGUAGE_VERSION;
  for (const KnownDevice& known : KNOWN_DEVICES) {
    if (known.deviceClass != chip.deviceClass) continue;
    gl.rendererString = known.renderer;
    gl.versionString = VERSION_2_0;
  }
}

void devInitHw4Context(DevContext& context) {
  GlContext& gl = context.gl;
  reportLimits(gl, context.renderContext().limits());
  reportStrings(gl, context.processPrivate());
  context.dev.chipOffsetsDepth = true;
  devInstallHw4Entries(gl.procs);

  // The factories have no state. Shared, they cannot fail to exist, and a context never lacks one.
  gl.attributeBufferFactory = &deviceBlockFactory();
  gl.fragmentProgramFactory = &arbFragmentProgramFactory();
  gl.vertexProgramFactory = &arbVertexProgramFactory();
  gl.queryObjectFactory = &queryObjectFactory();
  gl.shaderCodeGenFactory = &shaderCodeGenFactory();
  gl.queryFlagSwitch = &queryFlagSwitch();
  gl.queryFlagSwitch->set(context);

  devCreateClearSubContext(context);
  devCreateStretchSubContext(context);
  devCreateBlitSubContext(context);
}

void devTeardownGeneration(DevContext& context) {
  GlContext& gl = context.gl;
  devReleaseAttributeBuffers(context);
  gl.attributeBufferFactory = nullptr;
  gl.fragmentProgramFactory = nullptr;
  gl.vertexProgramFactory = nullptr;
  gl.queryObjectFactory = nullptr;
  gl.shaderCodeGenFactory = nullptr;
  gl.queryFlagSwitch = nullptr;

  devDestroyClearSubContext(context);
  devDestroyStretchSubContext(context);
  devDestroyBlitSubContext(context);
}

u32 chooseSizeLimit() {
  constexpr u32 NO_LIMIT = 0;
  constexpr u32 UNBOUNDED = 1;
  constexpr u32 DEFAULT_SIZE_LIMIT = 523712;
  switch (setting(Setting::SIZE_LIMIT_MODE)) {
    case NO_LIMIT: return 0;
    case UNBOUNDED: return ~0u;
    default:
      return static_cast<i32>(setting(Setting::SIZE_LIMIT)) < 0 ? DEFAULT_SIZE_LIMIT : setting(Setting::SIZE_LIMIT);
  }
}

void devConfigureDefaultEntries(DevContext& context) {
  context.gl.sizeLimit = chooseSizeLimit();
  context.gl.procs.requestReflush = devRequestReflush;
  context.gl.procs.flush = devFlush;
  context.gl.dispatch.clear = devClear;
  context.dev.vertexStream.reset(context);
}

constexpr GenHookTable HW4_HOOKS = {
    .initContext = devInitHw4Context,
    .teardown = devTeardownGeneration,
    .configureDefaultEntries = devConfigureDefaultEntries,
    .resetTextureUnitBindings = devResetTextureUnitBindings,
    .applyPipelineFlagSetting = devApplyPipelineFlagSetting,
    .resetRangePair = devResetRangePair,
    .resetTargetState = devResetTargetState,
    .forwardPipelineFlagC = devForwardPipelineFlagC,
    .uploadPolygonStipple = devUploadPolygonStipple,
    .markPolygonStateDirty = devMarkPolygonStateDirty,
    .updateFragmentState = devUpdateFragmentStateHw4,
    .selectFragmentProgram = devSelectFragmentProgram,
    .reselectFragmentProgram = devReselectFragmentProgram,
    .refreshFragmentProgram = devRefreshFragmentProgramHook,
    .setTexCoordElements = devSetTexCoordElements,
    .setClipDistanceElements = devSetClipDistanceElements,
    .selectVertexEmitter = devSelectVertexEmitter,
    .copyPixelsBlit = devCopyPixelsBlitHw4,
    .copyPixelsQuad = devCopyPixelsQuadHw4,
    .texImage = devTexImageHw4,
};

}  // namespace

bool devInitGeneration(DevContext& context) {
  DevicePart& dev = context.dev;
  dev.norl3dHolder = tryMakeUnique<Norl3dHolder>(context);
  if (!dev.norl3dHolder) return false;

  const DevProcessPrivate& chip = context.processPrivate();
  Norl3dHolder& holder = *dev.norl3dHolder;
  const DeviceHost host{&holder.resourceSet, FeatureWords::fromAdapter(chip.kernelBlockB, chip.kernelBlockA)};
  if (createHalDevice(host, dev.platform, DeviceMode::ADDRESSED, holder.device).failed()) return false;

  dev.renderContext = &holder.device->getRenderContext();
  dev.genHooks = &HW4_HOOKS;
  devHwRestoreDrawEntries(context);
  devSetInitialRenderState(context);
  return true;
}

}  // namespace dev
