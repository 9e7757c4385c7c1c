#include "opengl/hw4/dev/context/function_tables.h"

#include <algorithm>

#include "opengl/hw4/dev/context/context_lifecycle.h"
#include "opengl/hw4/dev/context/flush.h"
#include "opengl/hw4/dev/context/queries.h"
#include "opengl/hw4/dev/draw/clear.h"
#include "opengl/hw4/dev/draw/draw_entries.h"
#include "opengl/hw4/dev/draw/pixel_copy.h"
#include "opengl/hw4/dev/draw/vertex_layout.h"
#include "opengl/hw4/dev/draw/vertex_processing.h"
#include "opengl/hw4/dev/drawable/current_drawable.h"
#include "opengl/hw4/dev/programs/program_entries.h"
#include "opengl/hw4/dev/state/capabilities.h"
#include "opengl/hw4/dev/state/clip_rectangles.h"
#include "opengl/hw4/dev/state/fragment_stage.h"
#include "opengl/hw4/dev/state/hardware_reset.h"
#include "opengl/hw4/dev/state/path_switches.h"
#include "opengl/hw4/dev/state/pixel_operations.h"
#include "opengl/hw4/dev/state/raster_state.h"
#include "opengl/hw4/dev/texture/level_data.h"
#include "opengl/hw4/dev/texture/palette.h"
#include "opengl/hw4/dev/texture/texture_formats.h"
#include "opengl/hw4/dev/texture/texture_residency.h"
#include "opengl/hw4/dev/texture/texture_storage.h"
#include "opengl/hw4/dev/texture/texture_transfer.h"
#include "opengl/hw4/dev/texture/texture_units.h"

namespace dev {
namespace {

constexpr TexImageEntries TEX_IMAGE_ENTRIES = {devTexImage, devTexSubImage, devGetTexImage};

void devReselectVertexLocalEntry(DevContext& context) {
  context.gl.procs.enterVertexFallback = devNoOp;
  if (devHardwarePathAllowed(context)) context.gl.procs.enterVertexFallback = devEnterVertexFallback;
}

void devReselectProgramEntries(DevContext& context) {
  context.dev.fallbackReasons &= ~FALLBACK_PROGRAM_SWITCH;
  context.dev.fallbackMask &= ~FALLBACK_PROGRAM_SWITCH;
  if (context.gl.enabledClipPlanes) context.gl.flags |= GL_FLAG_CLIP_IN_SOFTWARE;
  devSelectFastPathEntries(context);
}

void installContextEntries(DevProcTable& procs, const EntryWriter& write) {
  write(procs.makeCurrent, devMakeCurrent);
  write(procs.drawableChanged, devDrawableChanged);
  write(procs.requestReflush, devNoOp);
  write(procs.swapBuffers, devSwapBuffers);
  write(procs.updateDrawableState, devUpdateDrawableState);
  write(procs.updateWindowOrigin, devUpdateWindowOrigin);
  write(procs.flush, devFlush);
  write(procs.flushAndWait, devFlushAndWait);
}

void installTextureEntries(DevProcTable& procs, const EntryWriter& write) {
  write(procs.finishAndReclaim, devFinishAndReclaim);
  write(procs.preserveAllTextures, devPreserveAllTextures);
  write(procs.initTextureObject, devInitTextureObject);
  write(procs.releaseTextureObject, devReleaseTextureObject);
  write(procs.setTexturePriority, devMoveToPriorityBucket);
  write(procs.checkCompressedTextureFormat, devCheckCompressedTextureFormat);
  write(procs.chooseTextureFormat, devChooseTextureFormat);
  write(procs.choosePaletteFormat, devNoOp);
  write(procs.texImageFastPath, devTexImageFastPath);
  write(procs.texImage.image, devTexImage);
  write(procs.texImage.subImage, devTexSubImage);
  write(procs.texImage.get, devGetTexImage);
  write(procs.texLevel.load, devLoadTexLevel);
  write(procs.texLevel.loadRegion, devLoadTexSubLevel);
  write(procs.texLevel.read, devReadTexLevel);
  write(procs.resizePixelBufferA, devResizePixelBufferA);
  write(procs.resizePixelBufferB, devResizePixelBufferB);
  write(procs.fillPixelBuffer, devFillPixelBuffer);
  write(procs.queryHardwareFlag, devQueryHardwareFlag);
  write(procs.acquireBufferObject, devAcquireBufferObject);
  write(procs.releaseBufferObject, devReleaseBufferObject);
  write(procs.setObjectStorage, [](TextureObject& object, BufferStorage* storage) { object.storage = storage; });
  write(procs.getObjectStorage, [](TextureObject& object) { return object.storage; });
  write(procs.validateTextureUnits, devValidateTextureUnits);
}

void installProgramEntries(DevProcTable& procs, const EntryWriter& write) {
  write(procs.refreshFragmentProgram,
        [](DevContext& context, bool) { context.hooks().refreshFragmentProgram(context); });
  write(procs.updateFragmentState, [](DevContext& context) { context.hooks().updateFragmentState(context); });
  write(procs.fragmentProgramInit, devFragmentProgramInit);
  write(procs.fragmentProgramRelease, devFragmentProgramRelease);
  write(procs.fragmentProgramLoad, devFragmentProgramLoad);
  write(procs.fragmentProgramBind, devFragmentProgramBind);
  write(procs.fragmentProgramUpdate, devFragmentProgramUpdate);
  write(procs.vertexProgramRelease, devVertexProgramRelease);
  write(procs.vertexProgramLoad, devVertexProgramLoad);
  write(procs.reselectVertexLocalEntry, devReselectVertexLocalEntry);
  write(procs.reselectProgramEntries, devReselectProgramEntries);
  write(procs.validateFixedFunctionVertexProgram, devValidateFixedFunctionVertexProgram);
}

void installStateEntries(DevProcTable& procs, const EntryWriter& write) {
  write(procs.invalidatePolygonState,
        [](DevContext& context, bool) { context.hooks().markPolygonStateDirty(context); });
  write(procs.resetHardwareState, devResetHardwareState);
  write(procs.flushRenderState, devFlushRenderState);
  write(procs.validateState, devValidateState);
  write(procs.enable, [](DevContext& context, u32 capability) { devSwitchCap(context, capability, true); });
  write(procs.disable, [](DevContext& context, u32 capability) { devSwitchCap(context, capability, false); });
  write(procs.updateAlphaFunc, devUpdateAlphaFunc);
  write(procs.updateBlendFunction, devUpdateBlendState);
  write(procs.updateBlendEquation, devUpdateBlendState);
  write(procs.updateBlendColor, devUpdateBlendColor);
  write(procs.updateColorMask, devUpdateColorMask);
  write(procs.updateDepthFunc, devUpdateDepthFunc);
  write(procs.updateDepthMask, devUpdateDepthMask);
  write(procs.updateDrawBuffers, devUpdateDrawBuffers);
  write(procs.updateLineStipple, devUpdateLineStipple);
  write(procs.updateLineState, devUpdateLineState);
  write(procs.updatePointSize, devUpdatePointSize);
  write(procs.updatePointParams, devNoOp);
  write(procs.updatePolygonMode, devNoOp);
  write(procs.updateScissor, devUpdateScissor);
  write(procs.updateShadeModel, devUpdateShadeModel);
  write(procs.updateFog, devUpdateFog);
  write(procs.updateFogMode, devUpdateFogMode);
  write(procs.updateCullFace, devUpdateCullFace);
  write(procs.updateFrontFace, devUpdateFrontFace);
  write(procs.updateLogicOp, devUpdateLogicOp);
  write(procs.updatePolygonStipple, devUpdatePolygonStipple);
  write(procs.updatePolygonOffset, devUpdatePolygonOffset);
  for (ContextEntry& slot : procs.updateStencil) write(slot, devMarkStencilDirty);
}

void installVertexEntries(DevProcTable& procs, const EntryWriter& write) {
  write(procs.beginVertices, devNoOp);
  write(procs.endVertices, devNoOp);
  write(procs.tryHardwareVertexPath, devNoOp);
  write(procs.checkPrimitiveFallback, devNoOp);
  write(procs.validateVertexProcessing, [](DevContext& context) { return context.gl.processVertices(context); });
  write(procs.updateRenderMode, devUpdateRenderMode);
  write(procs.syncFallbackFromGlFlag, devSyncFallbackFromGlFlag);
}

void devInstallMainTable(DevContext& context, const EntryWriter& write) {
  DevProcTable& procs = context.gl.procs;
  // The two that every context needs, whether it has a device or not.
  procs.destroyContext = devDestroyContext;
  procs.loseCurrent = devLoseCurrent;
  installContextEntries(procs, write);
  installTextureEntries(procs, write);
  installProgramEntries(procs, write);
  installStateEntries(procs, write);
  installVertexEntries(procs, write);
  devSelectFastPathEntries(context);
}

void devInstallDrawTable(DevContext& context, const EntryWriter& write) {
  DrawTable& table = context.gl.deviceDraw;
  if (!setting(Setting::SOFTWARE_RASTER)) {
    write(table.clear, devClear);
    write(table.pixelRectA, devPixelRectA);
    write(table.pixelRectB, devPixelRectB);
  }
  write(table.restoreEntries, devRestoreDrawEntries);
  devInstallPrimitiveEntries(table, write);
  context.dev.drawTableCopy = table;
}

}  // namespace

void devInstallTables(DevContext& context) {
  const EntryWriter write(context);
  devInstallMainTable(context, write);
  devInstallDrawTable(context, write);
}

void devInstallHw4Entries(DevProcTable& procs) {
  procs.chooseVolumeTextureFormat = devChooseTextureFormat;
  procs.volumeTexImage = TEX_IMAGE_ENTRIES;
  procs.updatePointSize = devUpdatePointSizeHw4;
  procs.updatePointParams = devUpdatePointParamsHw4;
  procs.updateFragmentState = devUpdateFragmentStateHw4;
  procs.tryHardwareVertexPath = devTryHardwareVertexPath;
  procs.checkPrimitiveFallback = devCheckPrimitiveFallback;
  procs.validateVertexProcessing = devValidateVertexProcessing;
  procs.updatePolygonMode = devUpdatePolygonMode;
  procs.restoreHardwareDrawEntries = devHwRestoreDrawEntries;
  procs.fallbackRequired = devFallbackRequired;
  procs.raiseInvalidOperation = [](DevContext& context) { devRecordGlError(context, GL_INVALID_OPERATION); };
  procs.shadowResidentLevels = devShadowResidentLevels;
  procs.isTextureHardwareFormat = devIsTextureHardwareFormat;
}

void devDisableVertexProgramEntries(DevContext& context) {
  DevProcTable& procs = context.gl.procs;
  procs.vertexProgramInit = devNoOp;
  procs.vertexProgramBindCurrent = devNoOp;
  const EntryWriter write(context);
  write(procs.setVertexProgramLocal, devKeepVertexProgramLocal);
  procs.enterVertexFallback = devNoOp;
}

void devSelectFastPathEntries(DevContext& context) { devSelectPathEntries(context, devHardwarePathAllowed(context)); }

void devSelectPathEntries(DevContext& context, bool onChip) {
  DevProcTable& procs = context.gl.procs;
  const EntryWriter write(context);
  if (!onChip) {
    devDisableVertexProgramEntries(context);
    write(procs.prepareDraw, devCheckPolygonLayout);
    return;
  }
  write(procs.vertexProgramInit, devVertexProgramInit);
  write(procs.vertexProgramBindCurrent, devVertexProgramBindCurrent);
  write(procs.setVertexProgramLocal, devSetVertexProgramLocal);
  write(procs.enterVertexFallback, devEnterVertexFallback);
  write(procs.prepareDraw, devPrepareDrawHardware);
}

EntryWriter::EntryWriter(const DevContext& context) : refuses_(context.dev.genHooks == nullptr) {}

}  // namespace dev
