#include "opengl/hw4/dev/context/context_lifecycle.h"

#include <algorithm>
#include <cmath>

#include "opengl/hw4/dev/context/dev_context.h"
#include "opengl/hw4/dev/context/function_tables.h"
#include "opengl/hw4/dev/context/generation.h"
#include "opengl/hw4/dev/drawable/current_drawable.h"
#include "opengl/hw4/dev/drawable/drawable_private.h"
#include "opengl/hw4/dev/kernel/waits.h"

namespace dev {
namespace {

constexpr u32 LOW_MEMORY_TEXTURE_SIZE = 512;

void setCoordinateDefaults(GlContext& gl, u32 depthBits) {
  constexpr float COLOR_SCALE = 255.0f;
  gl.maxViewportSize[0] = gl.process->sizes.maxViewportWidth;
  gl.maxViewportSize[1] = gl.process->sizes.maxViewportHeight;
  std::fill_n(gl.windowBiasInteger, 2, static_cast<u32>(WINDOW_BIAS));
  std::fill_n(gl.windowBias, 2, WINDOW_BIAS);
  gl.subpixelBits = 4;
  std::fill_n(gl.colorScale, 4, COLOR_SCALE);
  std::fill_n(gl.inverseColorScale, 4, 1.0f / COLOR_SCALE);
  if (const i32 bits = static_cast<i32>(depthBits); bits > 0)
    gl.depthScale = static_cast<float>(1.0 - std::ldexp(1.0, -bits));
  gl.inverseDepthScale = static_cast<float>(1.0 / gl.depthScale);
}

void devSetContextDefaults(GlContext& gl, u32 depthBits) {
  setCoordinateDefaults(gl, depthBits);
  gl.rendererString = "Unknown renderer";
  gl.versionString = "Unknown version";
  gl.maxTextureSize = gl.maxRectangleTextureSize = 4096;
  gl.maxCubeTextureSize = 2048;
  gl.maxTextureLevels = MAX_TEXTURE_LEVELS;
  gl.maxVolumeTextureLevels = 8;
  gl.maxVolumeTextureSize = 256;
  gl.minAliasedPointSize = 1;
  gl.maxAliasedPointSize = gl.maxAliasedLineWidth = 255;
  gl.smoothPointSize = {0.5f, 10.0f, 0.125f};
  gl.smoothLineWidth = {0.5f, 7.5f, 0.5f};
  gl.maxAnisotropy = gl.maxLodBias = 2.0f;
  gl.defaultPaletteFormat = nullptr;
  gl.maxDrawBuffers = MAX_DRAW_BUFFERS;
  gl.layerSwitches[0] = setting(Setting::LAYER_SWITCHES) == 1;
  gl.layerSwitches[1] = setting(Setting::LAYER_SWITCHES) != 0;
  gl.layerBias = -16;
}

void setColorPrecision(DevContext& context, u32 colorBits) {
  constexpr u32 RGB565_PRECISION_MASK = 0xFFF8FCF8;
  constexpr u32 RGB565_ROUNDING = 0x00040204;
  const bool isFull = colorBits == 32;
  context.gl.colorPrecisionMask = isFull ? ~0u : RGB565_PRECISION_MASK;
  context.gl.colorRounding = isFull ? 0 : RGB565_ROUNDING;
}

bool devInitContext(DevContext& context, const ContextDescriptor& descriptor) {
  DevicePart& dev = context.dev;
  const DevProcessPrivate& chip = context.processPrivate();
  dev.platform = {chip.deviceClass, chip.platformWord1, norl3d::PlatformId{chip.chipFamily}};
  if (!devJoinShareGroup(context, &DevicePart::residencyChain) ||
      !devJoinShareGroup(context, &DevicePart::spareConstantPages))
    return false;
  assignBits(dev.drawGateMask, GATE_SOFTWARE_RASTER, setting(Setting::SOFTWARE_RASTER));
  dev.frameStamps.create(setting(Setting::FRAMES_AHEAD));
  if (setting(Setting::SWAP_TIMING)) {
    dev.swapTimerFrequency = platform::clockTicksPerSecond();
    dev.lastSwapEndTime = platform::clockTicks();
  }
  setColorPrecision(context, descriptor.colorBits);
  if (isHw4Family(dev.platform.platformId) && !devInitGeneration(context)) return false;
  assignBits(dev.fallbackReasons, FALLBACK_SETTING, setting(Setting::SOFTWARE_VERTICES));
  return true;
}

template <class Cache>
void deletePrograms(DevContext& context, Cache& cache) {
  while (!cache.isEmpty()) context.gl.deleteProgram(context, cache.takeOldest());
}

void releaseCachedObjects(DevContext& context) {
  DevicePart& dev = context.dev;
  dev.drawableViews.settle(context);
  dev.drawableViews.lifetime().dropViews(context);
  while (!dev.contextUsers.isEmpty()) dev.contextUsers.getFromEnd(0)->remove(context);
  dev.samplerCache.clear(context);
  deletePrograms(context, dev.texEnvProgramCache);
  deletePrograms(context, dev.ffVertexProgramCache);
  if (dev.uncachedTexEnvProgram) context.gl.deleteProgram(context, std::exchange(dev.uncachedTexEnvProgram, nullptr));
}

void releaseKernelMemory(DevContext& context) {
  DevicePart& dev = context.dev;
  dev.allocationList.retire(context, 0);
  // The views' holds go first: a texture's storage that a framebuffer object drew into waits for them.
  dev.drawableViews.lifetime().letGoAll();
  dev.adapter->storageAwaitingFences.letGoFinished();
  DeferredFrees* heir = nullptr;
  forEachInShareGroup(context, [&](DevContext& member) {
    if (&member != &context && !heir) heir = &member.dev.deferredFrees;
  });
  dev.deferredFrees.drain(context, heir);
  while (KernelMemoryRecord* memory = dev.bufferRecyclePool.takeFree())
    dev.adapter->freeMemory(dev.kernelContext, memory);
  if (dev.spareConstantPages && dev.spareConstantPages->refCount() == 1)
    dev.spareConstantPages->freeAll(*dev.adapter, dev.kernelContext);
}

}  // namespace

bool devCreateContext(DevContext& context, i32 devicePartOffset, u64, const ContextDescriptor& descriptor) {
  if (devicePartOffset != DEVICE_PART_OFFSET) return false;
  DevicePart& dev = *new (&context.dev) DevicePart();
  dev.adapter = context.gl.process->adapter;
  devSetContextDefaults(context.gl, descriptor.depthBits);

  const auto kernelContext = dev.adapter->createKernelContext(dev.fenceSlot);
  if (!kernelContext) {
    dev.~DevicePart();
    return false;
  }
  dev.kernelContext = *kernelContext;
  if (!devInitContext(context, descriptor)) {
    devDestroyContext(context);
    return false;
  }

  devInstallTables(context);
  if (dev.genHooks) dev.genHooks->initContext(context);
  if (savesMemory()) context.gl.maxTextureSize = context.gl.maxRectangleTextureSize = LOW_MEMORY_TEXTURE_SIZE;
  dev.initialized = dev.genHooks != nullptr;
  return true;
}

bool devDestroyContext(DevContext& context) {
  DevicePart& dev = context.dev;
  dev.initialized = false;
  devWaitForIdle(context);
  releaseCachedObjects(context);
  if (dev.genHooks) dev.genHooks->teardown(context);
  dev.vertexStream.reset(context);
  dev.renderContext = nullptr;
  dev.norl3dHolder.reset();
  releaseKernelMemory(context);
  dev.adapter->destroyKernelContext(dev.kernelContext);
  dev.~DevicePart();
  return true;
}

// What the context reads of the drawable from now on is its own: the record that it holds, and what it took of the
// drawable with its views of the buffers.
bool devMakeCurrent(DevContext& context) {
  DevicePart& dev = context.dev;
  dev.isCurrent = true;
  devTakeDrawable(context, Taking::MAKE_CURRENT);
  if (std::exchange(dev.firstMakeCurrent, false)) context.hooks().configureDefaultEntries(context);
  return true;
}

// A window that the context lets go may close or get new storage before the context makes another call: the context
// keeps its views of it for when it takes the window again, but holds its storage only for the batches that may name
// it.
bool devLoseCurrent(DevContext& context) {
  context.dev.drawableViews.letGoCurrent(context);
  context.dev.frameStamps.clear();
  context.dev.isCurrent = false;
  // The drawable may close before the context is current again; its record goes with the last context that holds it.
  context.dev.currentDrawableRecord.reset();
  if (std::exchange(context.dev.holdsBoundFramebuffer, false)) context.dev.windowRecord.reset();
  // A batch that the context has drawn into the drawable still names it, and nothing after that batch does.
  if (!(context.dev.frameFlags & FRAME_WORK_PENDING)) context.dev.drawableSurface = SurfaceHandle::NONE;
  return true;
}

}  // namespace dev
