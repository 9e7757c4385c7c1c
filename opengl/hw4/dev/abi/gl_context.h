/*
 * Maps the part of a rendering context that the OpenGL layer keeps, so that this library can read
 * its state at fixed offsets. Limits come first, then drawables, current state, programs, vertex
 * storage and function tables. Most choices are stored as small indexes of the enums here and not
 * as OpenGL's own constants. Flags, group masks and stale words tell which state has to be worked
 * out again, and the draw tables decide who carries out a drawing call. The size is asserted
 * because the device's part of the context starts right behind it.
 */
#pragma once

#include "opengl/hw4/dev/abi/draw_table.h"
#include "opengl/hw4/dev/abi/drawable.h"
#include "opengl/hw4/dev/abi/fixed_function.h"
#include "opengl/hw4/dev/abi/gl_enums.h"
#include "opengl/hw4/dev/abi/layer_objects.h"
#include "opengl/hw4/dev/abi/layout.h"
#include "opengl/hw4/dev/abi/pixel_transfer.h"
#include "opengl/hw4/dev/abi/proc_table.h"
#include "opengl/hw4/dev/abi/program_records.h"
#include "opengl/hw4/dev/abi/texture_object.h"
#include "opengl/hw4/dev/abi/vertex_arrays.h"

namespace dev {

// In decimal 349648, the asserted size of GlContext. Of the 352224 bytes of a whole context, 2576
// remain for the device's part.
constexpr i32 DEVICE_PART_OFFSET = 0x555d0;
constexpr u32 CONTEXT_SIZE = 352224;

constexpr u32 MAX_DRAW_BUFFERS = 7;
constexpr u32 STIPPLE_ROWS = 32;

// Bits of GlContext::enables.
enum GlEnableBit : u32 {
  ENABLE_ALPHA_TEST = 0x1,
  ENABLE_BLEND = 0x2,
  ENABLE_DITHER = 0x8,
  ENABLE_DEPTH_TEST = 0x10,
  ENABLE_FOG = 0x20,
  ENABLE_LINE_STIPPLE = 0x100,
  ENABLE_LINE_SMOOTH = 0x200,
  ENABLE_POINT_SMOOTH = 0x400,
  ENABLE_CULL_FACE = 0x1000,
  ENABLE_POLYGON_STIPPLE = 0x2000,
  ENABLE_SCISSOR_TEST = 0x4000,
  ENABLE_STENCIL_TEST = 0x8000,
  // OpenGL picks among these three by the polygon mode of the face, not by the primitive: a
  // triangle drawn in LINE mode is offset under ENABLE_OFFSET_LINE, and ENABLE_OFFSET_FILL has no
  // say in it.
  ENABLE_OFFSET_POINT = 0x40000,
  ENABLE_OFFSET_LINE = 0x80000,
  ENABLE_OFFSET_FILL = 0x100000,
  // In OpenGL an enabled logic operation takes the place of blending, so this bit has to be looked
  // at before ENABLE_BLEND and the blend factors.
  ENABLE_COLOR_LOGIC_OP = 0x200000,
  ENABLE_POINT_SPRITE = 0x4000000,
};

// Bits of GlContext::programEnables.
constexpr u32 ENABLE_FRAGMENT_PROGRAM = 0x8;

// The groups of state that the OpenGL layer reports as changed.
enum StateGroupMask : u32 {
  GROUP_POINT = 0x2,
  GROUP_LINE = 0x4,
  GROUP_POLYGON = 0x8,
  GROUP_POLYGON_STIPPLE = 0x10,
  GROUP_SHADING = 0x40,
  GROUP_FOG = 0x80,
  GROUP_DEPTH = 0x100,
  GROUP_STENCIL = 0x400,
  GROUP_ENABLES = 0x2000,
  GROUP_COLOR_BUFFER = 0x4000,
  GROUP_SCISSOR = 0x80000,
  // Covers twenty bits, more than are named here. Test single groups with a mask; comparing a
  // change word with the sum of the named groups would miss the rest.
  GROUP_ALL = 0xFFFFF,
};

// Bits of GlContext::flags. Its low four bits are the mode of the open primitive.
enum GlFlag : u32 {
  GL_FLAG_PRIMITIVE_CARRIED = 0x20,
  GL_FLAG_PRIMITIVE_OPEN = 0x100,
  GL_FLAG_PRIMITIVES_WAITING = 0x200,
  GL_FLAG_CLIP_IN_SOFTWARE = 0x2000,
  GL_FLAG_REVALIDATE_TEXTURES = 0x20000,
  // Three bits at once: 0x100000 + 0x20000 + 0x4000. The first two are
  // GL_FLAG_STALE_VERTEX_PARAMETERS and GL_FLAG_REVALIDATE_TEXTURES, so a nonzero result of
  // masking with this value doesn't prove that clip planes are concerned. Setting it also requests
  // the work of those two.
  GL_FLAG_REVALIDATE_CLIP_PLANES = 0x124000,
  GL_FLAG_STALE_VERTEX_PARAMETERS = 0x100000,
  GL_FLAG_STALE_FRAGMENT_PARAMETERS = 0x200000,
  GL_FLAG_STALE_VERTEX_STATE = 0x400000,
  GL_FLAG_STALE_FRAGMENT_STATE = 0x800000,
  GL_FLAG_FLUSH_AGAIN = 0x2000000,
};

// Bits of GlContext::drawBufferFlags.
constexpr u32 DRAWS_TO_FRONT = 0x1;

// Bits of GlContext::pixelTransferFlags: what pixels go through besides a plain copy.
enum PixelTransferFlag : u8 { TRANSFER_COLOR = 0x1, TRANSFER_TABLES = 0x8, TRANSFER_DEPTH = 0x10 };

enum class PolygonMode : u32 { POINT, LINE, FILL };
// With FRONT_AND_BACK, OpenGL drops every polygon but still draws points and lines, so it can't be
// treated as "draw nothing".
enum class CullFaceIndex : u32 { FRONT, BACK, FRONT_AND_BACK };
enum class FrontFaceIndex : u32 { CLOCKWISE, COUNTER_CLOCKWISE };
enum class BlendEquationIndex : u32 { ADD, SUBTRACT, REVERSE_SUBTRACT, MIN, MAX };
// Zeroed memory reads as ZERO, which clears stencil values, and not as KEEP, which is OpenGL's
// initial operation. A record must therefore be filled in before it is used.
enum class StencilOpIndex : u32 { ZERO, KEEP, REPLACE, INCREMENT, DECREMENT, INVERT, INCREMENT_WRAP, DECREMENT_WRAP };

// Dense numbers from 0 to 14, fit to index a translation table. They are not OpenGL's constants:
// SOURCE_COLOR is 2 here and 0x300 there. Inserting a factor would renumber those behind it.
enum class BlendFactorIndex : u32 {
  ZERO,
  ONE,
  SOURCE_COLOR,
  ONE_MINUS_SOURCE_COLOR,
  SOURCE_ALPHA,
  ONE_MINUS_SOURCE_ALPHA,
  DEST_ALPHA,
  ONE_MINUS_DEST_ALPHA,
  DEST_COLOR,
  ONE_MINUS_DEST_COLOR,
  SOURCE_ALPHA_SATURATE,
  CONSTANT_COLOR,
  ONE_MINUS_CONSTANT_COLOR,
  CONSTANT_ALPHA,
  ONE_MINUS_CONSTANT_ALPHA,
};

struct StencilFace {
  u32 writeMask;
  CompareIndex function;
  u32 reference;
  u32 testMask;
  StencilOpIndex failOp, depthFailOp, passOp;

  // Compares all seven words, so two faces that differ only in writeMask or reference count as
  // different.
  bool operator==(const StencilFace&) const = default;
};

struct StencilRecord {
  StencilFace front, back;
};

// In the word behind GlContext::stencilSelector.
constexpr u32 USE_TWO_SIDED_STENCIL_RECORD = 1u << 25;

// Eleven pointers, 88 bytes for each unit. The current texture is a pointer of its own beside the
// ten bindings, so changing a binding doesn't by itself change it.
struct TextureUnitBindings {
  TextureObject* byTarget[10];
  TextureObject* current;
};

// What the layer's iterator over the contexts of a share group answers.
struct ShareGroupMember {
  ABI_GAP(0, 24);
  ABI_FIELD(24, DevContext*, context);
};

struct LayerOptions {
  ABI_GAP(0, 8);
  ABI_FIELD(8, u8, keepsSystemCopies);
};

// A range of sizes and the step between two of them.
struct SizeRange {
  float minimum, maximum, granularity;
};

// Both answer true when they fail.
using ProgramStringEntry = Entry<bool(u32 unused, u32 target, u32 length, const char* text, ArbProgramRecord&)>;
using VertexTextEntry =
    Entry<bool(const FixedFunctionVertexKey&, u32 lightCount, u32 texCoordSetCount, FixedFunctionVertexGenerator&)>;

// The OpenGL layer's part of a context.
struct alignas(16) GlContext {
  ABI_GAP(0, 8);
  ABI_FIELD(8, DevProcessRecord*, process);
  ABI_GAP(16, 32);
  // A walk hands back the member that the previous call answered, and finds the context itself in
  // ShareGroupMember::context.
  ABI_FIELD(32, Entry<ShareGroupMember*(DevContext&, ShareGroupMember* previous)>, nextInShareGroup);
  ABI_GAP(40, 168);
  ABI_FIELD(168, Entry<u32()>, allocateName);
  ABI_GAP(176, 188);
  ABI_FIELD(188, u32, flags);
  ABI_GAP(192, 204);
  ABI_FIELD(204, u32, staleAttributes);
  ABI_GAP(208, 264);

  // Strings, extensions and limits.
  ABI_FIELD(264, const char*, rendererString);
  ABI_FIELD(272, const char*, versionString);
  ABI_FIELD(280, const char*, shadingLanguageString);
  ABI_GAP(288, 408);
  ABI_FIELD(408, u8, fxt1Supported);
  ABI_GAP(409, 436);
  ABI_FIELD(436, u8, s3tcSupported);
  ABI_GAP(437, 552);
  ABI_FIELD(552, u32, srgbSupported);
  ABI_GAP(556, 564);
  ABI_FIELD(564, u32, floatSupported);
  ABI_GAP(568, 576);
  ABI_FIELD(576, u32, lightCount);
  ABI_FIELD(580, u32, clipPlaneCount);
  ABI_GAP(584, 588);
  ABI_FIELD(588, u32, genericAttributeCount);
  ABI_FIELD(592, u32, textureImageUnitCount);
  ABI_FIELD(596, u32, texCoordSetCount);
  ABI_FIELD(600, i32, textureUnitCount);
  ABI_GAP(604, 608);
  ABI_ARRAY(608, u32, maxViewportSize, 2);
  ABI_ARRAY(616, u32, windowBiasInteger, 2);
  ABI_ARRAY(624, float, windowBias, 2);
  ABI_GAP(632, 640);
  ABI_ARRAY(640, float, colorScale, 4);
  ABI_FIELD(656, float, depthScale);
  ABI_ARRAY(660, float, inverseColorScale, 4);
  ABI_FIELD(676, float, inverseDepthScale);
  ABI_FIELD(680, u32, colorPrecisionMask);
  ABI_FIELD(684, u32, colorRounding);
  ABI_FIELD(688, float, depthResolution);  // one step of the bound depth buffer: the layer's, kept at every bind
  ABI_GAP(692, 696);
  ABI_FIELD(696, u32, maxTextureSize);
  ABI_FIELD(700, u32, maxRectangleTextureSize);
  ABI_GAP(704, 708);
  ABI_FIELD(708, u32, maxCubeTextureSize);
  ABI_FIELD(712, u32, maxTextureLevels);
  ABI_FIELD(716, u32, maxVolumeTextureLevels);
  ABI_FIELD(720, u32, maxVolumeTextureSize);
  ABI_FIELD(724, u32, subpixelBits);
  ABI_FIELD(728, u32, minAliasedPointSize);
  ABI_FIELD(732, u32, maxAliasedPointSize);
  ABI_FIELD(736, SizeRange, smoothPointSize);
  ABI_FIELD(748, u32, maxAliasedLineWidth);
  ABI_FIELD(752, SizeRange, smoothLineWidth);
  ABI_GAP(764, 816);
  ABI_FIELD(816, const TextureFormatDescriptor*, defaultTextureFormat);
  ABI_FIELD(824, float, maxAnisotropy);
  ABI_FIELD(828, float, maxLodBias);
  ABI_FIELD(832, u8*, defaultPalette);
  ABI_FIELD(840, const TextureFormatDescriptor*, defaultPaletteFormat);
  ABI_FIELD(848, u32, maxDrawBuffers);
  ABI_GAP(852, 1879);
  ABI_ARRAY(1879, u8, layerSwitches, 2);
  ABI_GAP(1881, 1884);
  ABI_FIELD(1884, i32, layerBias);
  ABI_FIELD(1888, u32, sizeLimit);  // all ones: the layer culls every face itself
  ABI_GAP(1892, 2072);
  ABI_FIELD(2072, u32, guardBandSize);
  ABI_GAP(2076, 2080);

  // Drawables and errors.
  ABI_FIELD(2080, Drawable*, drawDrawable);
  ABI_FIELD(2088, Drawable*, readDrawable);
  ABI_FIELD(2096, u32, drawableToken);
  ABI_FIELD(2100, u32, drawableSerial);
  ABI_FIELD(2104, Rect, clipRect);
  ABI_FIELD(2120, u32, renderMode);
  ABI_FIELD(2124, u32, firstError);
  ABI_FIELD(2128, u32, lastError);
  ABI_GAP(2132, 2660);

  // OpenGL state.
  ABI_FIELD(2660, u32, clampsVertexColor);
  ABI_GAP(2664, 2688);
  ABI_FIELD(2688, float, rasterDepth);
  ABI_GAP(2692, 2716);
  ABI_ARRAY(2716, float, rasterSecondaryColor, 3);
  ABI_GAP(2728, 2868);
  ABI_FIELD(2868, float, rasterFog);  // the raster position's fog factor, which the layer works out as for a vertex
  ABI_FIELD(2872, float, pointSize);
  ABI_FIELD(2876, i32, aliasedPointSize);
  ABI_GAP(2880, 2884);
  ABI_FIELD(2884, float, pointSizeMin);
  ABI_FIELD(2888, float, pointSizeMax);
  ABI_GAP(2892, 2912);
  ABI_FIELD(2912, u32, pointSpriteOrigin);
  ABI_GAP(2916, 2920);
  ABI_FIELD(2920, float, lineWidth);
  ABI_FIELD(2924, i32, aliasedLineWidth);
  ABI_FIELD(2928, u16, lineStipplePattern);
  ABI_FIELD(2932, PolygonMode, frontPolygonMode);
  ABI_FIELD(2936, PolygonMode, backPolygonMode);
  ABI_FIELD(2940, CullFaceIndex, cullFace);
  ABI_FIELD(2944, FrontFaceIndex, frontFace);
  ABI_FIELD(2948, float, polygonOffsetFactor);
  // OpenGL multiplies the units by the smallest depth step that the buffer resolves, then adds the
  // factor times the polygon's depth slope. The value is thus no depth by itself; depthResolution
  // above holds the step for the bound buffer.
  ABI_FIELD(2952, float, polygonOffsetUnits);
  // Kept as bytes, four for each row: row 5 starts at byte 20. Loading a row as one word puts its
  // first byte into the low bits on a little-endian machine, which matters where the leftmost
  // pixel is expected in the high bit.
  ABI_ARRAY(2956, u8, polygonStipple, STIPPLE_ROWS * sizeof(u32));
  ABI_FIELD(3084, u8, pixelTransferFlags);
  ABI_GAP(3085, 3160);
  ABI_FIELD(3160, float, pixelZoomX);
  ABI_FIELD(3164, float, pixelZoomY);
  ABI_GAP(3168, 3180);
  ABI_FIELD(3180, u32, fogMode);  // a FogModeIndex
  ABI_FIELD(3184, u32, fogCoordinateSource);
  ABI_ARRAY(3188, float, fogColor, 4);
  ABI_FIELD(3204, float, fogDensity);
  ABI_GAP(3208, 3212);
  ABI_FIELD(3212, float, fogEnd);
  ABI_FIELD(3216, float, fogScale);
  ABI_GAP(3220, 3224);
  ABI_FIELD(3224, CompareIndex, depthFunction);
  ABI_FIELD(3228, u8, depthMask);
  ABI_FIELD(3232, double, clearDepth);
  ABI_GAP(3240, 3264);
  ABI_FIELD(3264, u32, clearStencil);
  ABI_GAP(3268, 3272);
  ABI_FIELD(3272, StencilRecord, stencil);
  ABI_FIELD(3328, StencilRecord, twoSidedStencil);
  // Points at the deciding word and doesn't hold it. activeStencil() follows the pointer without a
  // null test, so it must be set before the first call, and it goes by this word and not by
  // twoSidedStencilActive.
  ABI_FIELD(3384, const u32*, stencilSelector);
  ABI_FIELD(3392, u8, twoSidedStencilActive);
  ABI_GAP(3393, 3400);
  ABI_FIELD(3400, Box, viewport);
  ABI_FIELD(3416, double, depthNear);
  ABI_FIELD(3424, double, depthFar);
  ABI_GAP(3432, 3816);
  ABI_FIELD(3816, u32, enables);
  ABI_GAP(3820, 3824);
  ABI_FIELD(3824, u32, texturingEnables);
  ABI_GAP(3828, 3836);
  // Eight units fill the word exactly. The four coordinates of unit 2 are bits 8 to 11, read as
  // (texGenEnables >> 8) & 0xF.
  ABI_FIELD(3836, u32, texGenEnables);  // four bits for each unit
  ABI_ARRAY(3840, u32, unitEnables, TEXTURE_IMAGE_UNITS);
  // The number is the word's place in FixedFunctionVertexKey: 21 * 4 = 84, the offset of word21.
  // The other vertexKeyWord fields follow the same rule, while vertexKeyByte88 counts in bytes.
  ABI_FIELD(3904, u32, vertexKeyWord21);
  ABI_FIELD(3908, u32, enabledClipPlanes);
  ABI_GAP(3912, 3924);
  ABI_FIELD(3924, u8, separateSpecular);
  ABI_GAP(3925, 3928);
  ABI_FIELD(3928, u32, programEnables);
  ABI_GAP(3932, 3936);
  ABI_FIELD(3936, CompareIndex, alphaFunction);
  ABI_FIELD(3940, float, alphaReference);
  // Colour and alpha have their own factors and equations. One setting serves for both only when
  // source, destination and equation all agree with their alpha counterparts.
  ABI_FIELD(3944, BlendFactorIndex, blendSource);
  ABI_FIELD(3948, BlendFactorIndex, blendDest);
  ABI_FIELD(3952, BlendFactorIndex, blendAlphaSource);
  ABI_FIELD(3956, BlendFactorIndex, blendAlphaDest);
  ABI_FIELD(3960, BlendEquationIndex, blendEquation);
  ABI_FIELD(3964, BlendEquationIndex, blendAlphaEquation);
  ABI_FIELD(3968, u32, logicOp);
  ABI_ARRAY(3972, float, clearColor, 4);
  ABI_ARRAY(3988, float, blendColor, 4);
  ABI_GAP(4004, 4008);
  ABI_FIELD(4008, u32, packedClearColor);
  ABI_GAP(4012, 4016);
  ABI_ARRAY(4016, u8, colorMask, 4);
  ABI_GAP(4020, 4028);
  ABI_FIELD(4028, u8, drawBufferChosen);
  ABI_GAP(4029, 4068);
  ABI_ARRAY(4068, u32, drawBufferNames, MAX_DRAW_BUFFERS);  // 0: none
  ABI_FIELD(4096, u32, drawBufferCount);
  // Place 0 is FRONT_BUFFER and so can't stand for "none". Look at the same entry of
  // drawBufferNames first to learn whether the output has a buffer.
  ABI_ARRAY(4100, u32, drawBuffers, MAX_DRAW_BUFFERS);  // places in Framebuffer::buffers
  ABI_FIELD(4128, u32, drawBufferFlags);
  ABI_GAP(4132, 4164);
  ABI_FIELD(4164, Box, scissor);
  ABI_GAP(4180, 4188);
  // There is room for eight planes here but for six in FixedFunctionVertexKey::clipPlanes, so a
  // loop that fills the key must stop at CLIP_PLANES.
  ABI_ARRAY(4188, UserClipPlane, userClipPlanes, MAX_CLIP_PLANES);
  // Clip-space x is the dot product of the position with elements 0 to 3, and w that with elements
  // 12 to 15. Code that expects OpenGL's usual column order has to transpose it.
  ABI_FIELD(4448, const float*, compositeMatrix);  // four rows: from object space to clip space
  ABI_GAP(4456, 6096);
  ABI_FIELD(6096, u32, vertexKeyWord44);
  ABI_FIELD(6100, u32, vertexKeyWord45);
  ABI_GAP(6104, 6112);
  ABI_FIELD(6112, u32, smoothShading);
  ABI_GAP(6116, 6136);
  ABI_FIELD(6136, u8, vertexKeyByte88);
  ABI_FIELD(6137, u8, wantsVertexFallback);
  ABI_FIELD(6140, u32, vertexKeyWord23);
  ABI_GAP(6144, 6488);
  // Records are 384 bytes apart although few of their bytes are named: the keyWord of light 2 is
  // at 2 * 384 + 76 = 844.
  ABI_FIELD(6488, const LightRecord*, lights);  // MAX_LIGHTS of them
  ABI_GAP(6496, 7064);
  // Grouped by unit, whereas FixedFunctionVertexKey::texGenModes is grouped by coordinate, so a
  // plain copy would scramble the modes. Coordinate 1 of unit 3 is texGen[3].coordinates[1] here
  // and entry 1 * 8 + 3 = 11 there.
  ABI_ARRAY(7064, TexGenUnit, texGen, FIXED_TEXTURE_UNITS);
  ABI_ARRAY(9112, TextureUnitBindings, textureUnits, TEXTURE_IMAGE_UNITS);
  ABI_ARRAY(10520, TextureEnvironment, textureEnvironments, TEXTURE_IMAGE_UNITS);
  ABI_GAP(12120, 12124);
  ABI_FIELD(12124, u32, sampledUnits);
  ABI_FIELD(12128, u32, enabledUnits);
  ABI_GAP(12132, 17616);
  ABI_FIELD(17616, u32, staleVertexState);  // the state behind program parameters that must be evaluated again
  ABI_GAP(17620, 18236);
  ABI_FIELD(18236, u32, staleFragmentState);
  ABI_GAP(18240, 18256);

  // Programs and named objects.
  ABI_FIELD(18256, ArbVertexProgramRecord*, vertexProgram);
  ABI_FIELD(18264, ArbFragmentProgramRecord*, fragmentProgram);
  ABI_GAP(18272, 18288);
  ABI_FIELD(18288, ArbProgramRecord*, uncachedVertexProgram);  // made by this library, deleted by the layer
  ABI_FIELD(18296, u8, fixedFunctionReady);
  ABI_GAP(18297, 18360);
  ABI_FIELD(18360, ArbFragmentProgramFactory*, fragmentProgramFactory);
  ABI_FIELD(18368, ArbVertexProgramFactory*, vertexProgramFactory);
  ABI_FIELD(18376, Entry<ArbProgramRecord*(DevContext&, ArbProgramKind, u32 unused, u32 name)>, createProgram);
  ABI_FIELD(18384, ProgramEntry, deleteProgram);
  ABI_FIELD(18392, Entry<NamedObjectRecord*(GlNamedObject&, DevContext&, u64 name, u64 value)>, createNamedObject);
  ABI_FIELD(18400, Entry<void(NamedObjectRecord*)>, deleteNamedObject);

  ABI_FIELD(18408, PixelStore, pack);
  ABI_FIELD(18440, PixelStore, unpack);
  ABI_FIELD(18472, const PixelStore*, pixelStore);  // in force for one transfer, or null
  ABI_GAP(18480, 20960);
  ABI_FIELD(20960, u32, clipPlanesChanged);
  ABI_GAP(20964, 21668);
  ABI_FIELD(21668, u32, vertexKeyWord1);
  ABI_GAP(21672, 37180);

  // Vertices.
  ABI_FIELD(37180, u32, storeCapacity);
  ABI_ARRAY(37184, AttributeArrayRecord, attributeStores, ATTRIBUTE_COUNT);
  ABI_FIELD(38624, ProgramVertexArrays, programArrays);
  ABI_ARRAY(39424, VertexArrayRecord, materialStores, MATERIAL_ARRAYS);
  ABI_ARRAY(39744, AttributeArrayRecord, attributes, ATTRIBUTE_COUNT);
  ABI_FIELD(41184, FixedVertexArrays, arrays);
  ABI_GAP(41808, 41872);
  ABI_FIELD(41872, u32, batchVertexCount);
  ABI_FIELD(41876, LastSetVertices, lastSet);
  ABI_GAP(41996, 42048);
  ABI_FIELD(42048, PrimitiveList*, replayList);
  ABI_FIELD(42056, PrimitiveList*, fillingList);
  ABI_FIELD(42064, BatchRange*, batchRanges);
  ABI_FIELD(42072, BatchRange*, currentBatchRange);
  ABI_GAP(42080, 42088);
  ABI_FIELD(42088, BatchRange*, lastBatchRange);
  ABI_FIELD(42096, AttributeBufferFactory*, attributeBufferFactory);
  ABI_GAP(42104, 42296);
  ABI_FIELD(42296, u32, openPrimitiveStart);
  ABI_GAP(42300, 42304);
  ABI_FIELD(42304, u32, batchRoom);
  ABI_FIELD(42308, u32, batchCapacity);
  ABI_GAP(42312, 42336);
  ABI_FIELD(42336, u32, texCoordSizes);  // laid out like the vertex format word
  ABI_GAP(42340, 42344);
  ABI_FIELD(42344, u32, attributeMask);
  ABI_FIELD(42348, u32, propagatedAttributes);  // not given at every vertex
  ABI_GAP(42352, 42368);
  ABI_FIELD(42368, u32, vertexKeyWord87);
  ABI_FIELD(42372, u32, vertexFormat);
  ABI_FIELD(42376, u32, arrayAttributes);
  ABI_GAP(42380, 42656);

  ABI_FIELD(42656, ConversionOptions, conversionOptions);
  ABI_FIELD(43176, const u16*, pixelFormatIndexes);  // by format code and type code
  ABI_FIELD(43184, const PixelFormatInfo*, pixelFormats);
  ABI_GAP(43192, 43272);
  ABI_FIELD(43272, const LayerOptions*, options);
  ABI_GAP(43280, 43296);
  ABI_FIELD(43296, u32, contextBits);  // marks the programs that the context uses
  ABI_GAP(43300, 43336);
  ABI_FIELD(43336, QueryObjectFactory*, queryObjectFactory);
  ABI_FIELD(43344, ShaderCodeGenFactory*, shaderCodeGenFactory);
  ABI_FIELD(43352, QueryCountingSwitch*, queryFlagSwitch);
  ABI_GAP(43360, 43376);
  ABI_FIELD(43376, GlslProgramHolder*, glslProgram);
  ABI_GAP(43384, 43424);
  ABI_FIELD(43424, u32, suppressesShowAfterFinish);
  ABI_GAP(43428, 43448);
  ABI_FIELD(43448, u32, texelDepth);
  ABI_FIELD(43452, u32, depthDepth);

  // Function tables.
  ABI_FIELD(43456, DrawTable, dispatch);    // what the layer calls
  ABI_FIELD(43656, DrawTable, layerDraw);   // its own rasteriser
  ABI_FIELD(43856, DrawTable, deviceDraw);  // this library's entries
  ABI_GAP(44056, 44456);
  ABI_FIELD(44456, DrawTable*, activeDrawTable);
  ABI_FIELD(44464, ContextEntry, updateClipRect);
  ABI_FIELD(44472, Entry<void(DevContext&, PrimitiveList&)>, finishPrimitiveList);
  ABI_GAP(44480, 44816);
  ABI_FIELD(44816, Entry<DrawResult(DevContext&)>, processVertices);
  ABI_GAP(44824, 44848);
  ABI_FIELD(44848, ContextEntry, vertexProgramChanged);
  ABI_FIELD(44856, ProgramStringEntry, loadProgramString);
  ABI_FIELD(44864, VertexTextEntry, buildVertexProgramText);
  ABI_GAP(44872, 44896);
  ABI_FIELD(44896, PixelConvertEntry, convertPixels);
  ABI_GAP(44904, 44912);
  ABI_FIELD(44912, PixelSetupEntry, setupPack);
  ABI_FIELD(44920, PixelSetupEntry, setupUnpack);
  ABI_FIELD(44928, PixelSetupEntry, setupDepthPack);
  ABI_GAP(44936, 44976);
  ABI_FIELD(44976, DevProcTable, procs);
  ABI_GAP(45816, 349172);
  ABI_FIELD(349172, u8, outlineIsFrontFacing);
  ABI_GAP(349173, 349648);

  // True when at least one of the given bits is set: asking for ENABLE_OFFSET_LINE |
  // ENABLE_OFFSET_FILL succeeds with only one of them on. To require both, ask twice.
  bool isEnabled(u32 enableBits) const { return enables & enableBits; }

  // Answers a reference into the context, not a snapshot. Take a copy to compare with later state,
  // because the record changes under the reference, and a change of the selector makes the next
  // call choose the other record.
  const StencilRecord& activeStencil() const {
    return *stencilSelector & USE_TWO_SIDED_STENCIL_RECORD ? twoSidedStencil : stencil;
  }

  // Uses the format as a table index without a range check, so it must be a format that the
  // layer's table contains, and pixelFormats must already be set.
  u32 bytesPerUnit(FormatId format) const { return pixelFormats[static_cast<u32>(format)].bytesPerUnit; }
};
// Fails the build when a field or gap changes the total, but two shifts that cancel out would
// still pass here.
static_assert(sizeof(GlContext) == DEVICE_PART_OFFSET);

}  // namespace dev
