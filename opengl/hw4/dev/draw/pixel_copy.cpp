#include "opengl/hw4/dev/draw/pixel_copy.h"

#include <cmath>
#include <cstring>

#include "norl3d/device/context/number_formats.h"
#include "norl3d/device/context/render_context.h"
#include "norl3d/device/query_manager.h"
#include "opengl/hw4/dev/context/flush.h"
#include "opengl/hw4/dev/context/queries.h"
#include "opengl/hw4/dev/draw/internal_draw.h"
#include "opengl/hw4/dev/draw/sync_submit.h"
#include "opengl/hw4/dev/draw/vertex_layout.h"
#include "opengl/hw4/dev/draw/vertex_processing.h"
#include "opengl/hw4/dev/drawable/current_drawable.h"
#include "opengl/hw4/dev/drawable/drawable_private.h"
#include "opengl/hw4/dev/state/clip_rectangles.h"
#include "opengl/hw4/dev/state/conversions.h"
#include "opengl/hw4/dev/state/pixel_operations.h"
#include "opengl/hw4/dev/texture/buffer_storage.h"
#include "opengl/hw4/dev/texture/surface_views.h"
#include "opengl/hw4/dev/texture/texture_formats.h"
#include "opengl/hw4/dev/texture/texture_storage.h"
#include "opengl/hw4/dev/texture/texture_units.h"

namespace dev {

using namespace norl3d;

namespace {

// ---- The kernel driver's blits.

// The texture formats whose texels are the pixels of a buffer format, bit for bit.
struct BlitFormat {
  FormatId buffer, withoutAlpha;
  u32 bitsPerPixel;
};

constexpr BlitFormat BLIT_FORMATS[] = {
    {FormatId::RGBA8888, FormatId::RGB888, 32}, {FormatId::RGB565, FormatId::RGB565, 16},
    {FormatId::RGBA32F, FormatId::RGB32F, 128}, {FormatId::RGBA16F, FormatId::RGB16F, 64},
    {FormatId::DEPTH16, FormatId::DEPTH16, 16}, {FormatId::DEPTH24, FormatId::DEPTH24, 32},
};

const BlitFormat* blitFormatOf(FormatId format) {
  const BlitFormat* found = std::ranges::find(BLIT_FORMATS, format, &BlitFormat::buffer);
  return found == std::end(BLIT_FORMATS) ? nullptr : found;
}

// From window coordinates to the rows and columns of the drawable's buffers, where the context took it to lie and of
// the height that it took of them.
Rect bufferRect(const Drawable& drawable, const TakenPlace& place, const Rect& rect) {
  return (rowOrderOf(*drawable.framebuffer) == RowOrder::TOP_FIRST ? rect.mirroredIn(place.size[1]) : rect)
      .movedBy(place.offset[0], place.offset[1]);
}

u32 sourcePlace(const DevContext& context, u32 type) {
  return type == GL_COLOR ? context.dev.taken.readBuffer : DEPTH_BUFFER;
}

// What a copy reads or writes of its context's drawable comes from what the context holds, and never from the layer's
// buffer records, which a close or new storage on another thread rewrites or frees. The context holds nothing of
// another drawable to read from: such a copy is the layer's.
const DrawableViews::Places* copyPlaces(DevContext& context) {
  if (context.gl.readDrawable != context.gl.drawDrawable) return nullptr;
  // The announcement keeps the storage of each view that settling leaves until the context flushes.
  if (context.dev.drawableViews.beginBatch(context)) devFlushRenderState(context);
  return &context.dev.drawableViews.settle(context);
}

// The kernel driver's blit into an allocation names the source's image by its level alone, and so reads the level's
// first face or slice.
bool canBlitFrom(const PlacedBuffer& source) { return source.textureImage.layer == 0; }

// The kernel driver turns the rows over, as a window needs; a destination that is upside down undoes that.
bool devBlitToAllocation(DevContext& context, const HeldStorage& source, const PlacedBuffer& placed, const Box& from,
                         const BufferStorage& storage, const BlitImage& image, i32 toX, i32 toY) {
  if (!canBlitFrom(placed)) return false;
  const Drawable& drawable = *context.gl.readDrawable;
  Rect to = Box{toX, toY, from.width, from.height}.rect();
  if (rowOrderOf(*drawable.framebuffer) == RowOrder::LOWEST_FIRST) std::swap(to.y0, to.y1);
  const u32 status =
      context.adapter().request29(context.dev.kernelContext, *storage.memoryRecord(), to, image, source->memory,
                                  bufferRect(drawable, context.dev.taken.read, from.rect()), placed.textureImage.level);
  return status != KERNEL_ESCAPE_FAILED && status != KERNEL_BAD_ARGUMENT;
}

// The first pixel whose centre is not before the coordinate. Far beyond any drawable, one is as good as another.
i32 firstPixel(float coordinate) {
  constexpr i64 FAR = 1 << 24;
  return static_cast<i32>(std::clamp(truncateToInteger(std::ceil(coordinate - 0.5f)), -FAR, FAR));
}

// The layer's clip rectangle follows the drawable alone, so the scissor box is the library's to apply.
Rect clipToDrawable(DevContext& context, const Rect& rect) {
  GlContext& gl = context.gl;
  Drawable& drawable = *gl.drawDrawable;
  const Framebuffer& framebuffer = *drawable.framebuffer;
  if (gl.drawableSerial != drawable.changeSerial()) gl.updateClipRect(context);

  const bool topFirst = rowOrderOf(framebuffer) == RowOrder::TOP_FIRST;
  Rect clipped = rect.intersection(topFirst ? gl.clipRect.mirroredIn(context.dev.taken.draw.size[1]) : gl.clipRect)
                     .intersection(devScissorRect(context));
  if (framebuffer.clipFlags & gl.drawBufferFlags & Framebuffer::NEEDS_CLIPPING) drawable.clipRect(drawable, clipped);
  return clipped;
}

// ---- The textured rectangle.

struct QuadVertex {
  Float4 position;
  Float4 secondaryColor;  // its fourth component is the fog
  float s, t;
};

// A texture that holds the source of one copy, and lives on until the batch that draws from it has run.
class StagingTexture {
 public:
  explicit StagingTexture(DevContext& context) : context_(context) {}
  StagingTexture(const StagingTexture&) = delete;
  StagingTexture& operator=(const StagingTexture&) = delete;

  ~StagingTexture() {
    context_.renderContext().destroyView(view_);
    devReleaseAllocationRef(context_, storage_);
  }

  bool fill(const PlacedBuffer& placed, const HeldStorage& source, const Box& box) {
    const BlitFormat* known = blitFormatOf(placed.format);
    const BlitFormat& format = known ? *known : BLIT_FORMATS[0];
    const TextureShape shape{.width = static_cast<u32>(box.width),
                             .height = static_cast<u32>(box.height),
                             .bitsPerTexel = format.bitsPerPixel};
    storage_ = BufferStorage::allocate(context_, ResourceKind::TEXTURE, shape);
    if (!storage_ || drawableHasClosed(context_) ||
        !devBlitToAllocation(context_, source, placed, box, *storage_, {shape.width, shape.height, shape.bitsPerTexel},
                             0, 0))
      return false;

    const SurfaceFormat surfaceFormat = devFindTextureFormat(format.buffer)->surfaceFormat;
    view_ = devCreateSurfaceView(context_, ResourceKind::TEXTURE, storage_->deviceAddress(), storage_->layout(),
                                 surfaceFormat, 0);
    return view_ != NO_HANDLE;
  }

  bool bind() const {
    using enum AddressMode;
    const SamplerKey key{.addressModes = {CLAMP_TO_EDGE, CLAMP_TO_EDGE, CLAMP_TO_EDGE}, .maxLod = 1.0f};
    const Handle sampler = context_.dev.samplerCache.get(context_, key);
    return sampler != NO_HANDLE && devBindTextureUnit(context_, 0, view_, sampler);
  }

  // After the draw, since making room for it may have started another batch. The storage is this context's alone, so
  // listing it always finds room.
  void listInBatch() const { (void)context_.dev.allocationList.reference(*storage_); }

 private:
  DevContext& context_;
  BufferStorage* storage_ = nullptr;
  Handle view_ = NO_HANDLE;
};

void devWriteQuadVertices(const DevContext& context, const PixelCopy& copy, float* out) {
  const GlContext& gl = context.gl;
  const Framebuffer& framebuffer = *context.framebuffer();
  const bool topFirst = rowOrderOf(framebuffer) == RowOrder::TOP_FIRST;
  const i32 height = context.dev.taken.draw.size[1];
  Float4 color{};
  if (gl.separateSpecular) std::ranges::copy(gl.rasterSecondaryColor, color.begin());
  if (gl.isEnabled(ENABLE_FOG)) color[3] = gl.rasterFog;

  const auto corner = [&](float s, float t) {
    const float x = copy.rasterX + s * copy.source.width * gl.pixelZoomX;
    const float y = copy.rasterY + t * copy.source.height * gl.pixelZoomY;
    return QuadVertex{{x, topFirst ? height - y : y, gl.rasterDepth, 1.0f}, color, s, t};
  };
  const QuadVertex vertices[RECTANGLE_CORNERS] = {corner(1, 0), corner(0, 0), corner(0, 1)};
  std::memcpy(out, vertices, sizeof(vertices));
}

// A pixel rectangle goes through the application's fragment operations, but not through what rasterises polygons: it
// keeps the raster position's depth, and its fragments face the front whichever way the zoom and the rows turn it. The
// stencil faces go with them, since a draw sends those only once it is prepared for its class.
void leaveOutPolygonState(DevContext& context) {
  RenderContext& renderContext = context.renderContext();
  renderContext.setPolygonStippleEnable(false);
  renderContext.setDepthBiasEnable(false);
  renderContext.setCullMode(CullMode::NONE);
  renderContext.setFrontFillMode(FillMode::SOLID);
  renderContext.setBackFillMode(FillMode::SOLID);
  const StencilFace& front = context.gl.activeStencil().front;
  devSendStencilFaces(renderContext, front, front);
  // The application's draws send the fog switch with their class, which the last of them may have sent before fog
  // changed; the rectangle's vertices carry the raster position's fog.
  renderContext.setFogEnable(context.gl.isEnabled(ENABLE_FOG));
}

// The vertices go into the stream while the application's shadow is current, because a refill binds the stream there.
bool devDrawInternalRect(DevContext& context, const PixelCopy& copy, const StagingTexture& texture, Handle program) {
  const VertexStream::Block vertices = context.dev.vertexStream.reserve(context, RECTANGLE_CORNERS);
  if (!vertices) return false;
  devWriteQuadVertices(context, copy, vertices.words);

  const ScopedStateShadow shadow(context, context.holder().blitSubContext);
  context.renderContext().copyStateShadow(DEFAULT_STATE_SHADOW);
  leaveOutPolygonState(context);
  if (!devBindRenderState(context)) return false;
  devSendWindowCoordinates(context);
  devSendColorClampRange(context);
  devSetRectVertexLayout(context, {POSITION_ELEMENT, SECONDARY_COLOR_ELEMENT, FIRST_TEX_COORD_ELEMENT});
  if (!texture.bind() || !context.renderContext().bindPixelShader(program)) return false;

  // Its fragments are the copy's, which a query counts as it counts a draw's.
  if (!devSubmitPrimitive(context, Topology::RECTANGLE_LIST, vertices.firstVertex, RECTANGLE_CORNERS)) return false;
  texture.listInBatch();
  return true;
}

// ---- The entries.

constexpr u32 PLAIN_COPY = 0;  // the modes of a pixel rectangle
constexpr u32 SHADED_COPY = 1;

// Of the channels that a colour buffer stores, how many the colour mask lets a fragment change.
enum class ChannelsWritten { NONE, SOME, ALL };

ChannelsWritten writtenChannels(const GlContext& gl, const PlacedBuffer& buffer) {
  const u32 channelBits[] = {buffer.bits.red, buffer.bits.green, buffer.bits.blue, buffer.bits.alpha};
  u32 stored = 0, written = 0;
  for (u32 c = 0; c < std::size(channelBits); ++c) {
    if (channelBits[c] == 0) continue;
    ++stored;
    if (gl.colorMask[c]) ++written;
  }
  if (written == 0) return ChannelsWritten::NONE;
  return written == stored ? ChannelsWritten::ALL : ChannelsWritten::SOME;
}

bool chipMayDraw(const DevContext& context) {
  return !(context.closedGates() &
           (GATE_SOFTWARE_RASTER | GATE_INVALID_DRAWABLE | GATE_CLIPPED_WINDOW | GATE_EMPTY_SCISSOR)) &&
         !drawableHasClosed(context);
}

// What the context knows of its framebuffer's buffers: formats and channels, which stay what they were when it took
// its views, and not their storage.
const DrawableViews::Places& knownPlaces(const DevContext& context) { return context.dev.drawableViews.known(); }

bool isUnzoomed(const GlContext& gl) { return gl.pixelZoomX == 1.0f && gl.pixelZoomY == 1.0f; }

// Of a window that others cover, only the back buffers are whole.
bool touchesCoveredBuffer(const DevContext& context) {
  const Framebuffer& framebuffer = *context.framebuffer();
  if (!(framebuffer.clipFlags & Framebuffer::NEEDS_CLIPPING)) return false;
  return context.dev.taken.readBuffer == FRONT_BUFFER || (context.gl.drawBufferFlags & Framebuffer::NEEDS_CLIPPING);
}

// Whether a fragment that the copy makes may change a colour: through any draw buffer that names a buffer.
bool writesColors(const GlContext& gl, const DrawableViews::Places& places) {
  for (u32 slot = 0; slot < gl.drawBufferCount; ++slot) {
    const PlacedBuffer& buffer = places.buffer(gl.drawBuffers[slot]);
    if (gl.drawBufferNames[slot] != 0 && buffer.isPresent && writtenChannels(gl, buffer) != ChannelsWritten::NONE)
      return true;
  }
  return false;
}

// A copied depth becomes a fragment with the raster colour, textured, fogged or shaded by the application's program,
// none of which the library knows: so the chip copies depths only where no draw buffer takes a colour, the alpha test
// is off and no program runs. Their scale and bias are the layer's too.
bool depthFragmentsNeedTheLayer(const DevContext& context) {
  const GlContext& gl = context.gl;
  if (gl.isEnabled(ENABLE_ALPHA_TEST) || (gl.pixelTransferFlags & TRANSFER_DEPTH)) return true;
  if ((gl.programEnables & ENABLE_FRAGMENT_PROGRAM) || devProgramHasFragmentStage(context)) return true;
  return writesColors(gl, knownPlaces(context));
}

// A blit of colours writes whole pixels into the buffer that the one draw buffer binds, even where it names none: so
// the fragments must pass every test, and each channel of a named buffer be written unchanged. Nor does it hold the
// floats that it moves to [0, 1], as the layer's clamp word may ask.
bool blitChangesColors(const DevContext& context) {
  const GlContext& gl = context.gl;
  constexpr u32 CHANGES_FRAGMENTS = ENABLE_ALPHA_TEST | ENABLE_DEPTH_TEST | ENABLE_BLEND | ENABLE_COLOR_LOGIC_OP;
  const bool testsStencil = gl.isEnabled(ENABLE_STENCIL_TEST) && knownPlaces(context).hasStencil();
  if (gl.isEnabled(CHANGES_FRAGMENTS) || testsStencil || gl.drawBufferNames[0] == 0) return true;
  if (colorClampRange(gl) == ColorClampRange::UNSIGNED_NORMALIZED &&
      knownPlaces(context).buffer(sourcePlace(context, GL_COLOR)).isFloat) [[unlikely]]
    return true;
  const PlacedBuffer& buffer = knownPlaces(context).buffer(gl.drawBuffers[0]);
  return buffer.isPresent && writtenChannels(gl, buffer) != ChannelsWritten::ALL;
}

// A blit of depths goes past the depth test, so it may copy only under a test that always passes and writes, into words
// that hold no stencil.
bool blitChangesDepths(const DevContext& context) {
  const GlContext& gl = context.gl;
  return !gl.isEnabled(ENABLE_DEPTH_TEST) || gl.depthFunction != CompareIndex::ALWAYS || !gl.depthMask ||
         knownPlaces(context).buffer(DEPTH_BUFFER).bits.stencil != 0;
}

bool blitsWithinFirstImages(const DevContext& context, u32 type) {
  const DrawableViews::Places& places = knownPlaces(context);
  const u32 destination = type == GL_COLOR ? context.gl.drawBuffers[0] : DEPTH_BUFFER;
  return places.buffer(sourcePlace(context, type)).isFirstImage() && places.buffer(destination).isFirstImage();
}

// The ways that a copy may go, cheapest first. The layer's own routine is always open, and right in every state.
enum class CopyRoute { BLIT, RECTANGLE, LAYER };

enum ClosedRoutes : u8 { NO_BLIT = 1, NO_RECTANGLE = 2, NOT_ON_CHIP = NO_BLIT | NO_RECTANGLE };

// The entries that the layer calls for a pixel rectangle. The first knows only the blit.
enum class CopyEntry { FIRST, SECOND };

// What a colour goes through besides a plain copy.
constexpr u32 COLOR_TRANSFERS = TRANSFER_COLOR | TRANSFER_TABLES;

// What the layer asks for: the pixels' type, the mode that it passes, and through which entry.
struct CopyAsk {
  u32 type;
  u32 mode;
  CopyEntry entry;
};

// A condition of the state or of the copy, and the routes that it closes.
struct RouteRule {
  ClosedRoutes closes;
  bool (*holds)(const DevContext& context, const CopyAsk& ask);
};

constexpr RouteRule ROUTE_RULES[] = {
    // The chip draws nothing into this drawable now, or cannot limit its drawing to what the window shows.
    {NOT_ON_CHIP, [](const DevContext& c, const CopyAsk&) { return !chipMayDraw(c) || touchesCoveredBuffer(c); }},
    // Only the layer's routine writes the system copies of the buffers too.
    {NOT_ON_CHIP, [](const DevContext& c, const CopyAsk&) { return c.gl.options->keepsSystemCopies != 0; }},
    // The chip copies colours as they are, past a colour scale, bias or table.
    {NOT_ON_CHIP, [](const DevContext& c, const CopyAsk&) { return (c.gl.pixelTransferFlags & COLOR_TRANSFERS) != 0; }},
    // A texture unit or the application's program shades each fragment, which the rectangle cannot do.
    {NOT_ON_CHIP, [](const DevContext&, const CopyAsk& ask) { return ask.mode > SHADED_COPY; }},
    // A stencil copy would move the depths too, or pass over the stencil's write mask.
    {NOT_ON_CHIP, [](const DevContext&, const CopyAsk& ask) { return ask.type != GL_COLOR && ask.type != GL_DEPTH; }},
    // Copied depths whose fragments would do more than carry the depth.
    {NOT_ON_CHIP,
     [](const DevContext& c, const CopyAsk& ask) { return ask.type == GL_DEPTH && depthFragmentsNeedTheLayer(c); }},
    // The rectangle's program writes the depth, which the chips that cannot compute depths in a pixel kernel drop.
    {NO_RECTANGLE,
     [](const DevContext& c, const CopyAsk& ask) {
       return ask.type == GL_DEPTH && c.renderContext().features().has(Feature::NO_PIXEL_KILL_OR_DEPTH);
     }},
    // The first entry knows no rectangle, and leaves every copy under a depth scale or bias to the layer.
    {NO_RECTANGLE, [](const DevContext&, const CopyAsk& ask) { return ask.entry == CopyEntry::FIRST; }},
    {NO_BLIT,
     [](const DevContext& c, const CopyAsk& ask) {
       return ask.entry == CopyEntry::FIRST && (c.gl.pixelTransferFlags & TRANSFER_DEPTH);
     }},
    // A blit moves the source's words unzoomed into the first draw buffer alone, past every test and write mask, and
    // no query counts them: the colour sum, fog, a zoom, more draw buffers and an open query need the rectangle.
    {NO_BLIT, [](const DevContext&, const CopyAsk& ask) { return ask.mode != PLAIN_COPY; }},
    {NO_BLIT, [](const DevContext& c, const CopyAsk&) { return !isUnzoomed(c.gl) || c.gl.drawBufferCount != 1; }},
    {NO_BLIT, [](const DevContext& c, const CopyAsk&) { return c.device().getQueryManager().hasOpenQuery(); }},
    {NO_BLIT, [](const DevContext& c, const CopyAsk& ask) { return ask.type == GL_COLOR && blitChangesColors(c); }},
    {NO_BLIT, [](const DevContext& c, const CopyAsk& ask) { return ask.type == GL_DEPTH && blitChangesDepths(c); }},
    // The kernel driver's copy names each buffer by its memory, and so stays within the memory's first image.
    {NO_BLIT, [](const DevContext& c, const CopyAsk& ask) { return !blitsWithinFirstImages(c, ask.type); }},
    // The rectangle samples a copy of the source that the kernel driver's blit into an allocation makes.
    {NO_RECTANGLE, [](const DevContext& c,
                      const CopyAsk& ask) { return !canBlitFrom(knownPlaces(c).buffer(sourcePlace(c, ask.type))); }},
};

CopyRoute copyRoute(const DevContext& context, const CopyAsk& ask) {
  u8 closed = 0;
  for (const RouteRule& rule : ROUTE_RULES) {
    if ((rule.closes & ~closed) && rule.holds(context, ask)) closed |= rule.closes;
  }
  if (!(closed & NO_BLIT)) return CopyRoute::BLIT;
  return closed & NO_RECTANGLE ? CopyRoute::LAYER : CopyRoute::RECTANGLE;
}

// A copy that a chip route fails to make is the layer's, as is one that no chip route may make.
void copyPixels(DevContext& context, const PixelCopy& copy, u32 mode, CopyEntry entry) {
  bool copied = false;
  switch (copyRoute(context, {copy.type, mode, entry})) {
    case CopyRoute::BLIT: copied = context.hooks().copyPixelsBlit(context, copy); break;
    case CopyRoute::RECTANGLE: copied = context.hooks().copyPixelsQuad(context, copy); break;
    case CopyRoute::LAYER: break;
  }
  if (copied) {
    devMarkFrontBufferDrawn(context);
    return;
  }
  const Box& from = copy.source;
  context.gl.layerDraw.pixelRectB(context, copy.rasterX, copy.rasterY, from.x, from.y, from.width, from.height,
                                  copy.type, mode);
}

}  // namespace

void devPixelRectA(DevContext& context, float rasterX, float rasterY, i32 x, i32 y, i32 width, i32 height, u32 type,
                   u32 mode) {
  copyPixels(context, {rasterX, rasterY, {x, y, width, height}, type}, mode, CopyEntry::FIRST);
}

void devPixelRectB(DevContext& context, float rasterX, float rasterY, i32 x, i32 y, i32 width, i32 height, u32 type,
                   u32 mode) {
  copyPixels(context, {rasterX, rasterY, {x, y, width, height}, type}, mode, CopyEntry::SECOND);
}

bool devTexImageFastPath(DevContext& context, TextureObject& texture, TextureFace& face, u32 index, i32 x, i32 y,
                         i32 width, i32 height, i32 toX, i32 toY, i32 layer, RenderBuffer& source) {
  return setting(Setting::COPY_TEXTURE_BY_BLIT) &&
         context.hooks().texImage(context, texture, face, index, x, y, width, height, toX, toY, layer, source);
}

// The source is known by its place alone: the layer's record of it may be gone by now, with a window that closed on
// another thread.
bool devTexImageHw4(DevContext& context, TextureObject& texture, TextureFace& face, u32 index, i32 x, i32 y, i32 width,
                    i32 height, i32 toX, i32 toY, i32 layer, RenderBuffer& source) {
  const Framebuffer* framebuffer = context.framebuffer();
  if (!framebuffer) return false;
  RenderBuffer* const* found = std::ranges::find(framebuffer->buffers, &source);
  const DrawableViews::Places* places = copyPlaces(context);
  if (!places || found == std::end(framebuffer->buffers)) return false;
  const PlacedBuffer placed = places->buffer(static_cast<u32>(found - framebuffer->buffers));
  const HeldStorage held(placed.storage);
  const TextureLevel& level = *face.levels[index];
  const BlitFormat* format = blitFormatOf(placed.format);
  if (texture.target == TextureTarget::VOLUME || !format || !held || !canBlitFrom(placed)) return false;
  if (level.format->formatId != format->buffer && level.format->formatId != format->withoutAlpha) return false;

  Rect to = Box{toX, toY, width, height}.rect();
  if (level.border != 0) {
    const Extent size = extentOf(level);
    if (layer < 0 || layer >= size.depth) return true;
    to = to.intersection({0, 0, size.width, size.height});
  }
  if (to.isEmpty()) return true;

  const Box from{x + to.x0 - toX, y + to.y0 - toY, to.x1 - to.x0, to.y1 - to.y0};
  if (!devAllocateLevelStorage(context, texture, face, index, from.width, from.height)) return false;
  devFlush(context, FLUSH_INTERNAL);
  if (drawableHasClosed(context)) return false;
  const BlitImage image{level.width, level.height, format->bitsPerPixel, index,
                        static_cast<u32>(&face - texture.faces)};
  return devBlitToAllocation(context, held, placed, from, *texture.storage, image, to.x0, to.y0);
}

bool devCopyPixelsBlitHw4(DevContext& context, const PixelCopy& copy) {
  const Drawable& drawable = *context.gl.drawDrawable;
  const DrawableViews::Places* places = copyPlaces(context);
  if (!places) return false;
  const HeldStorage source(places->buffer(sourcePlace(context, copy.type)).storage);
  const HeldStorage destination(
      places->buffer(copy.type == GL_COLOR ? context.gl.drawBuffers[0] : DEPTH_BUFFER).storage);
  if (!source || !destination) return false;

  const Box target{firstPixel(copy.rasterX), firstPixel(copy.rasterY), copy.source.width, copy.source.height};
  const Rect to = clipToDrawable(context, target.rect());
  if (to.isEmpty()) return true;
  const Rect from = to.movedBy(copy.source.x - target.x, copy.source.y - target.y);

  devFlush(context, FLUSH_INTERNAL);
  if (drawableHasClosed(context)) return false;
  const TakenDrawable& taken = context.dev.taken;
  return context.adapter().copyRegion(context.dev.kernelContext, *destination->memory,
                                      bufferRect(drawable, taken.draw, to), *source->memory,
                                      bufferRect(drawable, taken.read, from)) != KERNEL_ESCAPE_FAILED;
}

namespace {

Handle quadProgramOf(const DevContext& context, u32 type) {
  const Norl3dHolder& holder = context.holder();
  switch (type) {
    case GL_COLOR: return context.gl.separateSpecular ? holder.blitColorSumProgram : holder.blitProgram;
    case GL_DEPTH: return holder.blitDepthProgram;
    default: return NO_HANDLE;
  }
}

}  // namespace

bool devCopyPixelsQuadHw4(DevContext& context, const PixelCopy& copy) {
  devCreateBlitSubContext(context);
  const Norl3dHolder& holder = context.holder();
  const Handle program = quadProgramOf(context, copy.type);
  const DrawableViews::Places* places = copyPlaces(context);
  if (!places || holder.blitSubContext == NO_HANDLE || program == NO_HANDLE) return false;
  const PlacedBuffer placed = places->buffer(sourcePlace(context, copy.type));
  const HeldStorage source(placed.storage);
  if (!source) return false;
  if (copy.source.rect().isEmpty()) return true;

  devFlush(context, FLUSH_INTERNAL);
  StagingTexture texture(context);
  if (!texture.fill(placed, source, copy.source)) return false;

  VertexStream& stream = context.dev.vertexStream;
  const u32 previousVertexSize = stream.vertexSizeDwords();
  stream.setVertexSize(context, sizeof(QuadVertex) / sizeof(float));
  const bool drawn = devDrawInternalRect(context, copy, texture, program);
  stream.setVertexSize(context, previousVertexSize);
  devCheckPolygonLayout(context);
  devFlushRenderState(context);
  return drawn;
}

// The programs write each draw buffer, and are built again when their number changes.
void devCreateBlitSubContext(DevContext& context) {
  Norl3dHolder& holder = context.holder();
  const u32 targetCount = std::max(context.gl.drawBufferCount, 1u);
  const auto build = [&](Handle& program, ColorSum colorSum) {
    if (program != NO_HANDLE && holder.blitProgramOutputs == targetCount) return;
    context.renderContext().destroyPixelShader(std::exchange(program, NO_HANDLE));
    program = devBuildTexelProgram(context, PROFILE_STANDARD, InterpolationMode::PERSPECTIVE, colorSum, targetCount);
  };
  if (holder.blitSubContext == NO_HANDLE) holder.blitSubContext = context.renderContext().createStateShadow();
  build(holder.blitColorSumProgram, ColorSum::YES);
  build(holder.blitProgram, ColorSum::NO);
  holder.blitProgramOutputs = targetCount;
  if (holder.blitDepthProgram == NO_HANDLE) holder.blitDepthProgram = devBuildDepthTexelProgram(context);
}

void devDestroyBlitSubContext(DevContext& context) {
  Norl3dHolder& holder = context.holder();
  context.renderContext().destroyStateShadow(std::exchange(holder.blitSubContext, NO_HANDLE));
  context.renderContext().destroyPixelShader(std::exchange(holder.blitProgram, NO_HANDLE));
  context.renderContext().destroyPixelShader(std::exchange(holder.blitColorSumProgram, NO_HANDLE));
  context.renderContext().destroyPixelShader(std::exchange(holder.blitDepthProgram, NO_HANDLE));
}

void devCreateStretchSubContext(DevContext& context) {
  Norl3dHolder& holder = context.holder();
  RenderContext& renderContext = context.renderContext();
  holder.stretchSubContext = renderContext.createStateShadow();
  if (holder.stretchSubContext == NO_HANDLE) return;

  const ScopedStateShadow shadow(context, holder.stretchSubContext);
  devSetRectVertexLayout(context, {POSITION_ELEMENT, FIRST_TEX_COORD_ELEMENT});
  renderContext.bindDepthStencil(NO_HANDLE);
  context.dev.scissorOffsetX = context.dev.scissorOffsetY = 0;
  renderContext.setDitherOffset(0, 0);
  renderContext.setTexCoordShadeMode(InterpolationMode::PERSPECTIVE);
  devSetPassThroughState(context, Winding::COUNTER_CLOCKWISE);
  renderContext.setEarlyDepthTestEnable(false);
  holder.stretchProgram = devBuildTexelProgram(context, PROFILE_INTERNAL, InterpolationMode::SHADE_MODE, ColorSum::NO);
}

void devDestroyStretchSubContext(DevContext& context) {
  context.renderContext().destroyPixelShader(std::exchange(context.holder().stretchProgram, NO_HANDLE));
  context.renderContext().destroyStateShadow(std::exchange(context.holder().stretchSubContext, NO_HANDLE));
}

}  // namespace dev
