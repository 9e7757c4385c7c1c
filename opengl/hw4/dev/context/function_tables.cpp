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

void installContextEntries(DevProcTable& procs) {
  procs.destroyContext = devDestroyContext;
  procs.makeCurrent = devMakeCurrent;
  procs.loseCurrent = devLoseCurrent;
  procs.drawableChanged = devDrawableChanged;
  procs.requestReflush = devNoOp;
  procs.swapBuffers = devSwapBuffers;
  procs.updateDrawableState = devUpdateDrawableState;
  procs.updateWindowOrigin = devUpdateWindowOrigin;
  procs.flush = devFlush;
  procs.flushAndWait = devFlushAndWait;
}

void installTextureEntries(DevProcTable& procs) {
  procs.finishAndReclaim = devFinishAndReclaim;
  procs.preserveAllTextures = devPreserveAllTextures;
  procs.initTextureObject = devInitTextureObject;
  procs.releaseTextureObject = devReleaseTextureObject;
  procs.setTexturePriority = [](DevContext&, TextureObject& texture) { devMoveToPriorityBucket(texture); };
  procs.checkCompressedTextureFormat = devCheckCompressedTextureFormat;
  procs.chooseTextureFormat = devChooseTextureFormat;
  procs.choosePaletteFormat = devNoOp;
  procs.texImageFastPath = devTexImageFastPath;
  procs.texImage = TEX_IMAGE_ENTRIES;
  procs.texLevel = {devLoadTexLevel, devLoadTexSubLevel, devReadTexLevel};
  procs.resizePixelBufferA = devResizePixelBufferA;
  procs.resizePixelBufferB = devResizePixelBufferB;
  procs.fillPixelBuffer = devFillPixelBuffer;
  procs.queryHardwareFlag = devQueryHardwareFlag;
  procs.acquireBufferObject = devAcquireBufferObject;
  procs.releaseBufferObject = devReleaseBufferObject;
  procs.setObjectStorage = [](TextureObject& object, BufferStorage* storage) { object.storage = storage; };
  procs.getObjectStorage = [](TextureObject& object) { return object.storage; };
  procs.validateTextureUnits = devValidateTextureUnits;
}

void installProgramEntries(DevProcTable& procs) {
  procs.refreshFragmentProgram = [](DevContext& context, bool) { context.hooks().refreshFragmentProgram(context); };
  procs.updateFragmentState = [](DevContext& context) { context.hooks().updateFragmentState(context); };
  procs.fragmentProgramInit = devFragmentProgramInit;
  procs.fragmentProgramRelease = devFragmentProgramRelease;
  procs.fragmentProgramLoad = devFragmentProgramLoad;
  procs.fragmentProgramBind = devFragmentProgramBind;
  procs.fragmentProgramUpdate = devFragmentProgramUpdate;
  procs.vertexProgramRelease = devVertexProgramRelease;
  procs.vertexProgramLoad = devVertexProgramLoad;
  procs.reselectVertexLocalEntry = devReselectVertexLocalEntry;
  procs.reselectProgramEntries = devReselectProgramEntries;
  procs.validateFixedFunctionVertexProgram = devValidateFixedFunctionVertexProgram;
}

void installStateEntries(DevProcTable& procs) {
  procs.invalidatePolygonState = [](DevContext& context, bool) { context.hooks().markPolygonStateDirty(context); };
  procs.resetHardwareState = devResetHardwareState;
  procs.flushRenderState = devFlushRenderState;
  procs.validateState = devValidateState;
  procs.enable = [](DevContext& context, u32 capability) { devSwitchCap(context, capability, true); };
  procs.disable = [](DevContext& context, u32 capability) { devSwitchCap(context, capability, false); };
  procs.updateAlphaFunc = devUpdateAlphaFunc;
  procs.updateBlendFunction = procs.updateBlendEquation = devUpdateBlendState;
  procs.updateBlendColor = devUpdateBlendColor;
  procs.updateColorMask = devUpdateColorMask;
  procs.updateDepthFunc = devUpdateDepthFunc;
  procs.updateDepthMask = devUpdateDepthMask;
  procs.updateDrawBuffers = devUpdateDrawBuffers;
  procs.updateLineStipple = devUpdateLineStipple;
  procs.updateLineState = devUpdateLineState;
  procs.updatePointSize = devUpdatePointSize;
  procs.updatePointParams = procs.updatePolygonMode = devNoOp;
  procs.updateScissor = devUpdateScissor;
  procs.updateShadeModel = devUpdateShadeModel;
  procs.updateFog = devUpdateFog;
  procs.updateFogMode = devUpdateFogMode;
  procs.updateCullFace = devUpdateCullFace;
  procs.updateFrontFace = devUpdateFrontFace;
  procs.updateLogicOp = devUpdateLogicOp;
  procs.updatePolygonStipple = devUpdatePolygonStipple;
  procs.updatePolygonOffset = devUpdatePolygonOffset;
  std::fill_n(procs.updateStencil, DevProcTable::STENCIL_SLOTS, devMarkStencilDirty);
}

void installVertexEntries(DevProcTable& procs) {
  procs.beginVertices = procs.endVertices = procs.tryHardwareVertexPath = devNoOp;
  procs.checkPrimitiveFallback = devNoOp;
  procs.validateVertexProcessing = [](DevContext& context) { return context.gl.processVertices(context); };
  procs.updateRenderMode = devUpdateRenderMode;
  procs.syncFallbackFromGlFlag = devSyncFallbackFromGlFlag;
}

void devInstallMainTable(DevContext& context) {
  DevProcTable& procs = context.gl.procs;
  installContextEntries(procs);
  installTextureEntries(procs);
  installProgramEntries(procs);
  installStateEntries(procs);
  installVertexEntries(procs);
  devSelectFastPathEntries(context);
}

void devInstallDrawTable(DevContext& context) {
  DrawTable& table = context.gl.deviceDraw;
  if (!setting(Setting::SOFTWARE_RASTER)) {
    table.clear = devClear;
    table.pixelRectA = devPixelRectA;
    table.pixelRectB = devPixelRectB;
  }
  table.restoreEntries = devRestoreDrawEntries;
  devInstallPrimitiveEntries(table);
  context.dev.drawTableCopy = table;
}

}  // namespace

void devInstallTables(DevContext& context) {
  devInstallMainTable(context);
  devInstallDrawTable(context);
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

void devDisableVertexProgramEntries(DevProcTable& procs) {
  procs.vertexProgramInit = devNoOp;
  procs.vertexProgramBindCurrent = devNoOp;
  procs.setVertexProgramLocal = devNoOp;
  procs.enterVertexFallback = devNoOp;
}

void devSelectFastPathEntries(DevContext& context) {
  DevProcTable& procs = context.gl.procs;
  if (!devHardwarePathAllowed(context)) {
    devDisableVertexProgramEntries(procs);
    procs.prepareDraw = devCheckPolygonLayout;
    return;
  }
  procs.vertexProgramInit = devVertexProgramInit;
  procs.vertexProgramBindCurrent = devVertexProgramBindCurrent;
  procs.setVertexProgramLocal = devSetVertexProgramLocal;
  procs.enterVertexFallback = devEnterVertexFallback;
  procs.prepareDraw = devPrepareDrawHardware;
}

}  // namespace dev
