#include "opengl/hw4/dev/texture/texture_units.h"

#include "norl3d/device/context/number_formats.h"
#include "norl3d/device/context/render_context.h"
#include "norl3d/device/resource_view.h"
#include "norl3d/mlib/set_bits.h"
#include "opengl/hw4/dev/context/dev_context.h"
#include "opengl/hw4/dev/kernel/waits.h"
#include "opengl/hw4/dev/texture/buffer_storage.h"
#include "opengl/hw4/dev/texture/sampler_state.h"
#include "opengl/hw4/dev/texture/surface_views.h"
#include "opengl/hw4/dev/texture/texture_formats.h"
#include "opengl/hw4/dev/texture/texture_residency.h"
#include "opengl/hw4/dev/texture/texture_storage.h"

namespace dev {

using namespace norl3d;

namespace {

bool isRefusedVolume(DevContext& context, const TextureObject& texture) {
  return texture.target == TextureTarget::VOLUME && !devQueryHardwareFlag(context);
}

bool hasExactlyNeededLevels(const TextureObject& texture) {
  u32 inAllFaces = ~0u;
  for (const TextureFace& face : texture.usedFaces()) inAllFaces &= face.residentMask;
  return inAllFaces == texture.neededLevels;
}

bool devTextureHasDefinedLevels(const TextureObject& texture) {
  return std::ranges::any_of(texture.usedFaces(), [](const TextureFace& face) { return face.storableMask != 0; });
}

// From platform 3 on, the levels are always the OpenGL layer's to complete. Tested here too, so that a texture made
// resident there costs no call for the answer.
bool chipMayCompleteLevels(const DevContext& context) {
  const PlatformId platform = context.dev.platform.platformId;
  return platform < PlatformId::P3 || platform > PlatformId::P8;
}

void devCheckTextureLevels(DevContext& context, TextureObject& texture) {
  if (devTextureHasDefinedLevels(texture) &&
      !(chipMayCompleteLevels(context) && devIsTextureHardwareFormat(context, texture))) {
    context.gl.procs.completeTextureLevels(context, texture, texture.baseLevel, texture.baseLevel);
  }
}

Handle devCreateTextureView(DevContext& context, const TextureObject& texture, SurfaceFormat format) {
  SurfaceLayout layout = texture.storage->layout();
  layout.textureFlag = !texture.layoutFlag;
  const u32 lastLevel = static_cast<u32>(truncateToInteger(texture.lastLevel));
  return devCreateSurfaceView(context, resourceKindOf(texture), texture.storage->deviceAddress(), layout, format,
                              lastLevel);
}

// NO_HANDLE on failure. The layer marks the views stale when the levels or the storage change; the format is the
// base level's, which the depth texture mode chooses without the layer knowing, so a kept view must read in it too.
Handle currentView(DevContext& context, TextureObject& texture, SurfaceFormat format) {
  if (const Handle kept = texture.viewsValid ? texture.views.find(context) : NO_HANDLE) {
    const ResourceView* view = context.renderContext().findView(kept);
    if (view && view->format() == format) return kept;
  }
  texture.views.remove(context);

  const Handle view = devCreateTextureView(context, texture, format);
  if (view == NO_HANDLE || !texture.views.set(context, view)) return NO_HANDLE;
  texture.viewsValid = true;
  return view;
}

// GL_INVALID_OPERATION for a texture that the chip cannot sample, GL_OUT_OF_MEMORY for one that found no memory.
GlError validateSampledUnits(DevContext& context) {
  u32 bound = 0;
  for (u32 unit : SetBits(context.gl.sampledUnits)) {
    TextureObject& texture = *context.gl.textureUnits[unit].current;
    if (!devSampledBaseLevel(texture)) continue;
    if (isRefusedVolume(context, texture)) return GL_INVALID_OPERATION;
    if (const GlError fault = devBindSampledTexture(context, texture, unit); fault != GL_NO_ERROR) return fault;
    bound |= 1u << unit;
  }
  return devRebindEvictedUnits(context, bound);
}

}  // namespace

void devValidateTextureUnits(DevContext& context) {
  DevicePart& dev = context.dev;
  const bool isTexturing = context.gl.enabledUnits != 0;
  dev.fallbackReasons &= ~FALLBACK_FRAGMENT_STAGE_LACKED_MEMORY;
  assignBits(dev.drawGateEnable, GATE_ALL_TEXTURE_REASONS, isTexturing);
  if (isTexturing) {
    dev.drawGateMask &= ~GATE_ALL_TEXTURE_REASONS;
    if (const GlError fault = validateSampledUnits(context); fault != GL_NO_ERROR) {
      devCloseTextureGate(context, fault);
      return;
    }
  }
  context.hooks().reselectFragmentProgram(context);
}

void devCloseTextureGate(DevContext& context, GlError fault) {
  context.dev.drawGateMask |= GATE_TEXTURE_FAILED;
  if (fault == GL_OUT_OF_MEMORY) context.dev.fallbackReasons |= FALLBACK_FRAGMENT_STAGE_LACKED_MEMORY;
}

bool devPageInTexture(DevContext& context, TextureObject& texture) {
  return hasExactlyNeededLevels(texture) || devValidateTextureStorage(context, texture);
}

// The layer completes the levels first: what it loads then, perhaps into a system copy while the chip reads the
// storage, is paged in with the rest.
bool devMakeTextureResident(DevContext& context, TextureObject& texture) {
  devCheckTextureLevels(context, texture);
  if (!devPageInTexture(context, texture)) return false;
  devMoveToPriorityBucket(context, texture);
  return true;
}

bool devPrepareTextureForSampling(DevContext& context, TextureObject& texture, const TextureLevel& base, u32 unit) {
  if (!texture.storage) return false;
  const Handle view = currentView(context, texture, base.format->surfaceFormat);
  if (view == NO_HANDLE) return false;
  const Handle sampler = context.dev.samplerCache.get(context, devBuildSamplerState(context, texture, base, unit));
  if (sampler == NO_HANDLE || !texture.samplers.set(context, sampler)) return false;
  // Listing a shared storage may find no room; the unit then keeps what it had.
  if (!context.dev.allocationList.reference(*texture.storage)) return false;
  if (!devBindTextureUnit(context, unit, view, sampler)) return false;
  context.dev.bindingTable.bind(BindingKind::TEXTURE, unit, texture.storage);
  if (usesUploadScratch()) devSettleKernelDriver(context);
  return true;
}

GlError devRebindEvictedUnits(DevContext& context, u32 units) {
  for (u32 unit : SetBits(units)) {
    TextureObject& texture = *context.gl.textureUnits[unit].current;
    if (!texture.storage) return GL_OUT_OF_MEMORY;
    if (context.dev.bindingTable.textureAt(unit) == texture.storage) continue;
    if (const GlError fault = devBindSampledTexture(context, texture, unit); fault != GL_NO_ERROR) return fault;
  }
  // Binding again takes no memory for a texture that is in place, so it evicts none.
  return GL_NO_ERROR;
}

bool devBindTextureUnit(DevContext& context, u32 unit, Handle view, Handle sampler) {
  RenderContext& renderContext = context.renderContext();
  return renderContext.bindShaderView(view, ShaderStage::FRAGMENT, unit) &&
         renderContext.bindSampler(sampler, ShaderStage::FRAGMENT, unit);
}

bool devIsTextureHardwareFormat(DevContext& context, TextureObject& texture) {
  constexpr u32 MIN_ROW_PITCH = 8;
  if (!chipMayCompleteLevels(context)) return false;

  const TextureLevel* base = texture.findBaseLevel();
  if (!base) return false;
  const bool isPlain = base->format->compressedFormat == 0 && base->format->baseFormat != GL_LUMINANCE_ALPHA;
  const auto storesSmallerLevels = [&](const TextureFace& face) {
    return face.storableMask == (face.residentMask & ~(1u << texture.baseLevel));
  };
  return isPlain && base->data && base->data->rowPitch >= MIN_ROW_PITCH &&
         std::ranges::all_of(texture.usedFaces(), storesSmallerLevels) && !isRefusedVolume(context, texture);
}

bool devQueryHardwareFlag(DevContext& context) { return !(context.dev.drawGateEnable & GATE_NO_VOLUME_TEXTURES); }

}  // namespace dev
