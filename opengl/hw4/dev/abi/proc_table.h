#pragma once

#include "opengl/hw4/dev/abi/draw_table.h"
#include "opengl/hw4/dev/abi/layout.h"

namespace dev {

class BufferStorage;
struct ArbProgramRecord;
struct DevContext;
struct RenderBuffer;
struct TextureFace;
struct TextureFormatDescriptor;
struct TextureLevel;
struct TextureObject;

// Why a flush is asked for. The OpenGL layer has further reasons that need no name here.
enum FlushReason : u32 {
  FLUSH_FINISH = 1,
  FLUSH_FOR_CPU_ACCESS = 4,
  FLUSH_FOR_SWAP = 32,
  FLUSH_FOR_BUFFER_MEMORY = 128,
  FLUSH_FOR_TEXTURE_MEMORY = 256,
  FLUSH_INTERNAL = 8192,
};

using ContextEntry = Entry<void(DevContext&)>;
using ContextQuery = Entry<bool(DevContext&)>;
using TextureEntry = Entry<void(DevContext&, TextureObject&)>;
using FormatEntry = Entry<const TextureFormatDescriptor*(DevContext&, u32 internalFormat)>;
using ProgramEntry = Entry<void(DevContext&, ArbProgramRecord*)>;
using ProgramLoadEntry = Entry<u32(DevContext&, ArbProgramRecord*)>;
using LevelAccessEntry = Entry<bool(DevContext&, TextureObject&, TextureLevel&)>;
using CopyTexImageEntry = Entry<bool(DevContext&, TextureObject&, TextureFace&, u32 level, i32 x, i32 y, i32 width,
                                     i32 height, i32 toX, i32 toY, i32 layer, RenderBuffer& source)>;
using PaletteEntry =
    Entry<void(DevContext&, TextureObject&, u32 start, u32 count, u32 formatCode, u32 typeCode, const void* pixels)>;

// The three image transfers that convert pixels; the table holds them twice.
struct TexImageEntries {
  Entry<void(DevContext&, TextureObject&, TextureFace&, u32 level, u32 internalFormat, i32 width, i32 height, i32 depth,
             i32 border, u32 formatCode, u32 typeCode, const void* pixels)>
      image;
  Entry<void(DevContext&, TextureObject&, TextureFace&, u32 level, i32 x, i32 y, i32 z, i32 width, i32 height,
             i32 depth, u32 formatCode, u32 typeCode, const void* pixels)>
      subImage;
  Entry<void(DevContext&, TextureObject&, TextureFace&, u32 level, u32 formatCode, u32 typeCode, void* pixels)> get;
};

// What DevProcTable::fallbackRequired is asked about.
enum FallbackQuestion : u32 { FOR_VERTICES = 0, FOR_PIXELS = 1 };

// The three that copy texels already in the storage format.
struct TexLevelEntries {
  Entry<void(DevContext&, TextureObject&, TextureFace&, u32 level, i32 width, i32 height, i32 depth, const void* data)>
      load;
  Entry<void(DevContext&, TextureObject&, TextureFace&, u32 level, i32 x, i32 y, i32 z, i32 width, i32 height,
             i32 depth, const void* data)>
      loadRegion;
  Entry<void(DevContext&, TextureObject&, TextureFace&, u32 level, void* data)> read;
};

#define PROC_SLOT(slot, type, name)                                                                              \
  type name;                                                                                                     \
  void checkSlot##slot() const { static_assert(offsetof(DevProcTable, name) == (slot) * sizeof(void*), #name); } \
  static_assert(true)

// The main function table, through which the OpenGL layer drives a context.
struct DevProcTable {
  static constexpr u32 STENCIL_SLOTS = 8;

  PROC_SLOT(0, Entry<void(DevContext&, bool)>, invalidatePolygonState);
  PROC_SLOT(1, Entry<void(DevContext&, bool)>, refreshFragmentProgram);
  PROC_SLOT(2, ContextEntry, resetHardwareState);
  PROC_SLOT(3, ContextQuery, destroyContext);
  PROC_SLOT(4, ContextQuery, makeCurrent);
  PROC_SLOT(5, ContextQuery, loseCurrent);
  PROC_SLOT(6, ContextQuery, drawableChanged);
  PROC_SLOT(7, ContextEntry, requestReflush);
  PROC_SLOT(8, ContextQuery, swapBuffers);
  PROC_SLOT(9, ContextEntry, finishAndReclaim);
  PROC_SLOT(10, Entry<void(DevContext&, bool save)>, preserveAllTextures);
  PROC_SLOT(11, TextureEntry, initTextureObject);
  PROC_SLOT(12, TextureEntry, releaseTextureObject);
  PROC_SLOT(13, TextureEntry, setTexturePriority);
  PROC_SLOT(14, FormatEntry, checkCompressedTextureFormat);
  PROC_SLOT(15, FormatEntry, chooseTextureFormat);
  PROC_SLOT(16, FormatEntry, chooseVolumeTextureFormat);
  PROC_SLOT(17, FormatEntry, choosePaletteFormat);
  PROC_SLOT(18, CopyTexImageEntry, texImageFastPath);
  PROC_SLOT(19, TexImageEntries, texImage);
  PROC_SLOT(22, TexImageEntries, volumeTexImage);
  PROC_SLOT(25, TexLevelEntries, texLevel);
  PROC_SLOT(28, PaletteEntry, resizePixelBufferA);
  PROC_SLOT(29, PaletteEntry, resizePixelBufferB);
  PROC_SLOT(30, Entry<void(DevContext&, TextureObject&, u32 formatCode, u32 typeCode, void* pixels)>, fillPixelBuffer);
  PROC_SLOT(31, ProgramEntry, fragmentProgramInit);
  PROC_SLOT(32, ProgramEntry, fragmentProgramRelease);
  PROC_SLOT(33, ProgramLoadEntry, fragmentProgramLoad);
  PROC_SLOT(34, Entry<u32(DevContext&, ArbProgramRecord*, bool valid)>, fragmentProgramBind);
  PROC_SLOT(35, ProgramEntry, fragmentProgramUpdate);
  PROC_SLOT(36, ProgramEntry, vertexProgramInit);
  PROC_SLOT(37, ProgramEntry, vertexProgramRelease);
  PROC_SLOT(38, ProgramLoadEntry, vertexProgramLoad);
  PROC_SLOT(39, Entry<u32(DevContext&)>, vertexProgramBindCurrent);
  // The number is that of the bound program's parameter that reads the local, not the local's own. While the chip does
  // not transform the vertices, for whatever reason, the value waits in the program's record and the next draw on the
  // chip sends it.
  PROC_SLOT(40, Entry<u32(DevContext&, u32 parameter, const float* value)>, setVertexProgramLocal);
  PROC_SLOT(41, ContextEntry, enterVertexFallback);
  // Chooses slot 41 again. reselectProgramEntries and every change of the vertex path choose it with the rest of the
  // program entries, so after either this finds it chosen already.
  PROC_SLOT(42, ContextEntry, reselectVertexLocalEntry);
  PROC_SLOT(43, ContextEntry, reselectProgramEntries);
  // Lays the vertices out for the path. The draw entries lay them out again at the first draw after any change of state
  // or path, so a draw never depends on this having been called.
  PROC_SLOT(44, ContextEntry, prepareDraw);
  PROC_SLOT(45, ContextEntry, updateDrawableState);
  PROC_SLOT(46, ContextEntry, updateWindowOrigin);
  PROC_SLOT(47, Entry<void(DevContext&, u32 reason)>, flush);
  PROC_SLOT(48, Entry<void(DevContext&, u32 reason)>, flushAndWait);
  PROC_SLOT(49, ContextQuery, flushRenderState);
  PROC_SLOT(50, Entry<void(DevContext&, u32 groups)>, validateState);
  PROC_SLOT(51, ContextEntry, updateAlphaFunc);
  PROC_SLOT(52, ContextEntry, updateBlendFunction);
  PROC_SLOT(53, ContextEntry, updateBlendColor);
  PROC_SLOT(54, ContextEntry, updateBlendEquation);
  PROC_SLOT(55, ContextEntry, updateColorMask);
  PROC_SLOT(56, ContextEntry, updateDepthFunc);
  PROC_SLOT(57, ContextEntry, updateDepthMask);
  PROC_SLOT(58, ContextEntry, updateDrawBuffers);
  PROC_SLOT(59, void*, layerOwned);
  PROC_SLOT(60, ContextEntry, updateLineStipple);
  PROC_SLOT(61, ContextEntry, updateLineState);
  PROC_SLOT(62, ContextEntry, updatePointSize);
  PROC_SLOT(63, ContextEntry, updatePointParams);
  PROC_SLOT(64, ContextEntry, updateScissor);
  PROC_SLOT(65, ContextEntry, updateShadeModel);
  // Of GL_FOG_COORDINATE_SOURCE it notes whether the vertices bring their own coordinate. updateFogMode, before each
  // fogged draw, decides the fog's path again: on the chip's the vertex program writes the coordinate of either source
  // and the note is dropped, and on the layer's the layer fogs whatever the source.
  PROC_SLOT(66, Entry<void(DevContext&, u32 name)>, updateFog);
  PROC_SLOT(67, ContextEntry, updateCullFace);
  PROC_SLOT(68, ContextEntry, updateFrontFace);
  PROC_SLOT(69, ContextEntry, updateLogicOp);
  PROC_SLOT(70, ContextEntry, updatePolygonStipple);
  PROC_SLOT(71, ContextEntry, updatePolygonOffset);
  ContextEntry updateStencil[STENCIL_SLOTS];
  PROC_SLOT(80, Entry<void(DevContext&, u32 capability)>, enable);
  PROC_SLOT(81, Entry<void(DevContext&, u32 capability)>, disable);
  PROC_SLOT(82, ContextQuery, queryHardwareFlag);
  // The OpenGL layer's own callback.
  PROC_SLOT(83, Entry<void(DevContext&, TextureObject&, i32 baseLevel, u32 level)>, completeTextureLevels);
  PROC_SLOT(84, LevelAccessEntry, acquireBufferObject);
  PROC_SLOT(85, LevelAccessEntry, releaseBufferObject);
  PROC_SLOT(86, Entry<void(TextureObject&, BufferStorage*)>, setObjectStorage);
  PROC_SLOT(87, Entry<BufferStorage*(TextureObject&)>, getObjectStorage);
  PROC_SLOT(88, ContextQuery, updateFogMode);
  PROC_SLOT(89, ContextEntry, validateTextureUnits);
  PROC_SLOT(90, ContextEntry, updateFragmentState);
  PROC_SLOT(91, ContextEntry, beginVertices);
  PROC_SLOT(92, ContextEntry, endVertices);
  PROC_SLOT(93, ContextEntry, tryHardwareVertexPath);
  PROC_SLOT(94, ContextEntry, validateFixedFunctionVertexProgram);
  PROC_SLOT(95, Entry<void(DevContext&, u32 mode)>, checkPrimitiveFallback);
  PROC_SLOT(96, Entry<DrawResult(DevContext&)>, validateVertexProcessing);
  PROC_SLOT(97, ContextEntry, updatePolygonMode);
  PROC_SLOT(98, ContextEntry, updateRenderMode);
  PROC_SLOT(99, ContextEntry, syncFallbackFromGlFlag);
  PROC_SLOT(100, ContextEntry, restoreHardwareDrawEntries);
  PROC_SLOT(101, Entry<bool(DevContext&, u32 kind)>, fallbackRequired);
  PROC_SLOT(102, ContextEntry, raiseInvalidOperation);
  // Copies the levels in memory to the system ahead of time. Each way by which a texture's storage goes (eviction,
  // validation, the save of preserveAllTextures) copies what it needs itself.
  PROC_SLOT(103, TextureEntry, shadowResidentLevels);
  // Whether the chip completes the texture's levels. The library asks it of each texture that it makes resident, and
  // calls completeTextureLevels where the answer is no, which on families 3 to 8 it always is.
  PROC_SLOT(104, Entry<bool(DevContext&, TextureObject&)>, isTextureHardwareFormat);
};

#undef PROC_SLOT

}  // namespace dev
