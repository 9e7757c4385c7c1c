#include "testkit/gl_layer/gl_framebuffers.h"

#include <algorithm>
#include <bit>
#include <mutex>
#include <stdexcept>
#include <utility>

namespace testkit {

using namespace dev;

namespace {

// What a renderbuffer of each internal format that OpenGL names is stored in: the closest format that the library
// stores textures in, as a layer picks it, whether or not the chip draws into it. The library's validation refuses the
// framebuffers of those that it does not draw into. The chip keeps the stencil value above a depth of 24 bits, so a
// depth buffer of 24 bits is 32 bits a pixel, with room for a stencil index that only a format with one holds; a
// stencil buffer alone is 8 bits a pixel.
enum class BaseFormat { COLOR, DEPTH, STENCIL, DEPTH_STENCIL };

struct RenderbufferFormat {
  u32 internalFormat;
  BaseFormat base;
  FormatId format;
  u32 bitsPerPixel;
};

constexpr RenderbufferFormat RENDERBUFFER_FORMATS[] = {
    {GL_RGB, BaseFormat::COLOR, FormatId::RGB888, 32},
    {GL_RGB8, BaseFormat::COLOR, FormatId::RGB888, 32},
    {GL_RGB10, BaseFormat::COLOR, FormatId::RGB888, 32},
    {GL_RGB12, BaseFormat::COLOR, FormatId::RGB888, 32},
    {GL_RGB16, BaseFormat::COLOR, FormatId::RGB888, 32},
    {GL_R3_G3_B2, BaseFormat::COLOR, FormatId::RGB565, 16},
    {GL_RGB4, BaseFormat::COLOR, FormatId::RGB565, 16},
    {GL_RGB5, BaseFormat::COLOR, FormatId::RGB565, 16},
    {GL_RGBA, BaseFormat::COLOR, FormatId::RGBA8888, 32},
    {GL_RGBA8, BaseFormat::COLOR, FormatId::RGBA8888, 32},
    {GL_RGB10_A2, BaseFormat::COLOR, FormatId::RGBA8888, 32},
    {GL_RGBA12, BaseFormat::COLOR, FormatId::RGBA8888, 32},
    {GL_RGBA16, BaseFormat::COLOR, FormatId::RGBA8888, 32},
    {GL_RGBA2, BaseFormat::COLOR, FormatId::RGBA4444, 16},
    {GL_RGBA4, BaseFormat::COLOR, FormatId::RGBA4444, 16},
    {GL_RGB5_A1, BaseFormat::COLOR, FormatId::RGBA5551, 16},
    {GL_RGBA16F, BaseFormat::COLOR, FormatId::RGBA16F, 64},
    {GL_RGB16F, BaseFormat::COLOR, FormatId::RGB16F, 64},
    {GL_RGBA32F, BaseFormat::COLOR, FormatId::RGBA32F, 128},
    {GL_RGB32F, BaseFormat::COLOR, FormatId::RGB32F, 128},
    {GL_DEPTH_COMPONENT, BaseFormat::DEPTH, FormatId::DEPTH24, 32},
    {GL_DEPTH_COMPONENT16, BaseFormat::DEPTH, FormatId::DEPTH16, 16},
    {GL_DEPTH_COMPONENT24, BaseFormat::DEPTH, FormatId::DEPTH24, 32},
    {GL_DEPTH_COMPONENT32, BaseFormat::DEPTH, FormatId::DEPTH24, 32},
    {GL_DEPTH_STENCIL, BaseFormat::DEPTH_STENCIL, FormatId::DEPTH24, 32},
    {GL_DEPTH24_STENCIL8, BaseFormat::DEPTH_STENCIL, FormatId::DEPTH24, 32},
    {GL_STENCIL_INDEX, BaseFormat::STENCIL, FormatId{}, 8},
    {GL_STENCIL_INDEX1, BaseFormat::STENCIL, FormatId{}, 8},
    {GL_STENCIL_INDEX4, BaseFormat::STENCIL, FormatId{}, 8},
    {GL_STENCIL_INDEX8, BaseFormat::STENCIL, FormatId{}, 8},
    {GL_STENCIL_INDEX16, BaseFormat::STENCIL, FormatId{}, 8},
};

const RenderbufferFormat* renderbufferFormat(u32 internalFormat) {
  const auto found = std::ranges::find(RENDERBUFFER_FORMATS, internalFormat, &RenderbufferFormat::internalFormat);
  return found == std::end(RENDERBUFFER_FORMATS) ? nullptr : &*found;
}

// Whether the renderbuffer can be attached at the point, by its base format, as OpenGL's completeness asks.
bool isRenderable(const GlRenderbuffer& renderbuffer, Attachment point) {
  const BaseFormat base = renderbufferFormat(renderbuffer.internalFormat)->base;
  switch (point) {
    case Attachment::DEPTH: return base == BaseFormat::DEPTH || base == BaseFormat::DEPTH_STENCIL;
    case Attachment::STENCIL: return base == BaseFormat::STENCIL || base == BaseFormat::DEPTH_STENCIL;
    default: return base == BaseFormat::COLOR;
  }
}

// OpenGL draws colours into the images of the formats whose base format is RGB or RGBA, compressed ones aside.
bool isColorRenderable(const TextureFormatDescriptor& format) {
  return (format.baseFormat == GL_RGB || format.baseFormat == GL_RGBA) && format.compressedFormat == 0 &&
         !format.isDepth();
}

bool isColor(Attachment point) { return point < Attachment::DEPTH; }

u32 placeOf(Attachment point) { return isColor(point) ? norl3d::valueOf(point) : DEPTH_BUFFER; }

// Depth and stencil share one place, which holds the depth attachment's buffer if there is one.
RenderBuffer* depthStencilOf(GlFramebuffer& framebuffer) {
  for (const Attachment point : {Attachment::DEPTH, Attachment::STENCIL}) {
    if (GlRenderbuffer* attached = framebuffer.attached[norl3d::valueOf(point)].renderbuffer) return &attached->record;
  }
  return nullptr;
}

void describeBuffer(RenderBuffer& record, FormatId format, u32 bitsPerPixel, u32 internalFormat) {
  record.internalFormat = internalFormat;
  record.format = format;
  record.usable = 1;
  record.bitsPerPixel = bitsPerPixel;
  record.bytesPerPixel = (bitsPerPixel - 1) / 8 + 1;
  record.log2BytesPerPixel = std::bit_width(record.bytesPerPixel) - 1;
}

// The image's offset in its texture's memory.
u32 imageOffset(const GlTexture& texture, const TextureLevel& level, FramebufferImage image) {
  const u32 offset = static_cast<u32>(level.storage.address);
  return texture.target == TextureTarget::VOLUME && image.layer != 0 ? offset + level.storage.sliceOffsets[image.layer]
                                                                     : offset;
}

}  // namespace

GlFramebuffers::GlFramebuffers(GlLayer& layer) : layer_(layer), gl_(layer.gl()), textures_(layer.part<GlTextures>()) {
  storageDrawable_.framebuffer = &storageFramebuffer_;
  storageDrawable_.process = gl_.process;
  textures_.beforeImagesGo = [&layer](GlTexture& texture, bool destroyed) {
    onTextureChange(layer, texture, destroyed);
  };
  textures_.afterDefinition = [&layer](GlTexture& texture) { onTextureDefinition(layer, texture); };
}

// The context goes too, and lets go of whatever it is current in.
void GlFramebuffers::releaseObjects() {
  bound_ = nullptr;
  layer_.bindsIncompleteFramebuffer(false);
  while (!framebuffers_.empty()) destroy(framebuffers_.back());
  while (!renderbuffers_.empty()) destroyRenderbuffer(renderbuffers_.back());
  if (storageFramebuffer_.devicePrivate) storageFramebuffer_.functions.destroyPrivate(storageFramebuffer_);
  textures_.beforeImagesGo = nullptr;
  textures_.afterDefinition = nullptr;
}

// ---- Objects.

GlFramebuffer& GlFramebuffers::create() {
  if (!window_) window_ = gl_.drawDrawable;
  if (!window_) throw std::runtime_error("no window to take the library's slots from");
  GlFramebuffer& made = [&]() -> GlFramebuffer& {
    const OutsideLibrary outside;
    return framebuffers_.emplace_back();
  }();
  Framebuffer& record = made.framebuffer;
  record.isApplicationFramebuffer = 1;
  record.flags = Framebuffer::ALWAYS_READY;
  record.acquireBuffers = [](Drawable&, u32) { return true; };
  record.releaseBuffers = [](Drawable&, u32) {};
  record.isReady = [](Drawable&, u32) { return 1u; };
  made.drawable.framebuffer = &record;
  made.drawable.target = made.drawable.window = &made.drawable;
  made.drawable.process = gl_.process;
  if (!window_->createPrivate(record.devicePrivate) || !window_->installFramebufferFunctions(record))
    throw std::runtime_error("no private record");
  return made;
}

void GlFramebuffers::destroy(GlFramebuffer& framebuffer) {
  if (bound_ == &framebuffer) bind(nullptr);
  for (u32 point = 0; point < ATTACHMENT_POINTS; ++point) detach(framebuffer, Attachment{point});
  releaseRetired(framebuffer, true);
  framebuffer.framebuffer.functions.destroyPrivate(framebuffer.framebuffer);
  framebuffers_.remove_if([&](const GlFramebuffer& other) { return &other == &framebuffer; });
}

GlRenderbuffer* GlFramebuffers::createRenderbuffer(u32 internalFormat, i32 width, i32 height) {
  const RenderbufferFormat* format = renderbufferFormat(internalFormat);
  if (!format || (!window_ && !(window_ = gl_.drawDrawable))) return nullptr;
  if (!storageFramebuffer_.devicePrivate && !window_->installFramebufferFunctions(storageFramebuffer_)) return nullptr;
  GlRenderbuffer& made = [&]() -> GlRenderbuffer& {
    const OutsideLibrary outside;
    return renderbuffers_.emplace_back();
  }();
  made = {internalFormat, width, height, {}};
  describeBuffer(made.record, format->format, format->bitsPerPixel, internalFormat);
  const u32 place = format->base == BaseFormat::COLOR ? FRONT_BUFFER : DEPTH_BUFFER;
  // An application's buffer names its internal format where a window's names its kind of storage.
  if (window_->createBufferDeviceRecord(made.record, place) &&
      storageFramebuffer_.functions.createStorage(storageDrawable_, internalFormat, width, height, made.record))
    return &made;
  destroyRenderbuffer(made);
  return nullptr;
}

// OpenGL detaches a renderbuffer that is deleted from the bound framebuffer; the layer detaches it from every one. Its
// storage stays aside, as a replaced image's does, for a framebuffer that another context draws into.
void GlFramebuffers::destroyRenderbuffer(GlRenderbuffer& renderbuffer) {
  for (GlFramebuffer& framebuffer : framebuffers_) {
    bool attached = false;
    for (u32 point = 0; point < ATTACHMENT_POINTS; ++point) {
      if (framebuffer.attached[point].renderbuffer != &renderbuffer) continue;
      detach(framebuffer, Attachment{point});
      attached = true;
    }
    if (attached && renderbuffer.record.device && layer_.drawsElsewhereInShareGroup(framebuffer.drawable))
      retire(framebuffer, renderbuffer.record, nullptr);
  }
  if (renderbuffer.record.device) storageFramebuffer_.functions.detach(renderbuffer.record);
  renderbuffers_.remove_if([&](const GlRenderbuffer& other) { return &other == &renderbuffer; });
}

// ---- Attachments.

// The attachment that goes lets go of its texture only once the library has heard, so that no drawable change finds a
// view of a texture that has gone.
bool GlFramebuffers::attach(GlFramebuffer& framebuffer, Attachment point, GlTexture& texture, FramebufferImage image) {
  if (!isColor(point)) return false;  // the library stores no depth texture that a framebuffer can draw into
  releaseRetired(framebuffer);
  GlTexture* const replaced = empty(framebuffer, point);
  textures_.hold(texture, GlTextures::Hold::ATTACHMENT);
  GlFramebuffer::Bound& bound = framebuffer.attached[norl3d::valueOf(point)];
  bound = {.texture = &texture, .image = image};
  const bool attached = attachImage(framebuffer, placeOf(point), bound);
  describe(framebuffer);
  followIfBound(framebuffer);
  if (replaced) textures_.letGo(*replaced, GlTextures::Hold::ATTACHMENT);
  return attached;
}

bool GlFramebuffers::attach(GlFramebuffer& framebuffer, Attachment point, GlRenderbuffer& renderbuffer) {
  releaseRetired(framebuffer);
  GlTexture* const replaced = empty(framebuffer, point);
  framebuffer.attached[norl3d::valueOf(point)] = {.renderbuffer = &renderbuffer};
  framebuffer.framebuffer.buffers[placeOf(point)] = isColor(point) ? &renderbuffer.record : depthStencilOf(framebuffer);
  describe(framebuffer);
  followIfBound(framebuffer);
  if (replaced) textures_.letGo(*replaced, GlTextures::Hold::ATTACHMENT);
  return true;
}

// The image's record takes the texture's storage as it now is: the library makes the texture's storage if it has
// none, or new storage if the texture's size has changed since.
bool GlFramebuffers::attachImage(GlFramebuffer& framebuffer, u32 place, GlFramebuffer::Bound& bound) {
  GlTexture& texture = *bound.texture;
  FramebufferFunctions& functions = framebuffer.framebuffer.functions;
  RenderBuffer& record = framebuffer.imageRecords[place];
  framebuffer.framebuffer.buffers[place] = &record;
  const u32 face = texture.target == TextureTarget::CUBE ? bound.image.layer : 0;
  if (bound.image.level >= texture.outline.levelCount || !(texture.definedLevels[face] >> bound.image.level & 1))
    return false;
  TextureLevel& level = texture.level({bound.image.level, face});
  if (!functions.validateTextureStorage(layer_.context(), texture)) return false;
  // A texture's image is a buffer of the texels that the texture stores.
  describeBuffer(record, level.format->formatId, 8 * gl_.bytesPerUnit(level.format->formatId), texture.internalFormat);
  record.textureLevel = &level.index;
  if (!record.device && !window_->createBufferDeviceRecord(record, place)) return false;
  bound.generation = texture.storageGeneration;
  return functions.attachTextureImage(layer_.context(), record, &texture, imageOffset(texture, level, bound.image));
}

void GlFramebuffers::detach(GlFramebuffer& framebuffer, Attachment point) {
  const GlFramebuffer::Bound& bound = framebuffer.attached[norl3d::valueOf(point)];
  if (!bound.texture && !bound.renderbuffer) return;
  releaseRetired(framebuffer);
  GlTexture* const texture = empty(framebuffer, point);
  describe(framebuffer);
  followIfBound(framebuffer);
  if (texture) textures_.letGo(*texture, GlTextures::Hold::ATTACHMENT);
}

// Leaves the point without a buffer in the records, and answers the texture whose image it held, which the caller lets
// go. An image that another context may still draw into keeps its record, and its view there, aside.
GlTexture* GlFramebuffers::empty(GlFramebuffer& framebuffer, Attachment point) {
  GlFramebuffer::Bound& bound = framebuffer.attached[norl3d::valueOf(point)];
  if (!bound.texture && !bound.renderbuffer) return nullptr;
  const u32 place = placeOf(point);
  if (bound.texture) releaseImage(framebuffer, place, *bound.texture);
  GlTexture* const texture = std::exchange(bound, {}).texture;
  framebuffer.framebuffer.buffers[place] = isColor(point) ? nullptr : depthStencilOf(framebuffer);
  return texture;
}

// OpenGL changes the bound framebuffer at once, as the layer binds it: the library validates it again, so that an
// object that it no longer draws into closes the gate, and then hears of it as of a binding that keeps the context
// current, which takes its views, its size and its depth buffer's step anew. Whether the object can be drawn into is
// its status.
void GlFramebuffers::followIfBound(GlFramebuffer& framebuffer) {
  if (&framebuffer != bound_) return;
  (void)status(framebuffer);
  (void)bindDrawable(framebuffer.drawable, Binding::DRAWABLE_CHANGED);
}

// The device record goes with the image's storage.
void GlFramebuffers::release(GlFramebuffer& framebuffer, u32 place) {
  RenderBuffer& record = framebuffer.imageRecords[place];
  if (record.device) framebuffer.framebuffer.functions.detach(record);
  record = {};
}

// A record that another context of the share group may still draw through, with the view that it took, is kept aside
// instead, and holds its texture while it is: an attachment replaced or detached, a texture defined anew, an image that
// the library has moved. That context draws into what it took until it takes the framebuffer again.
void GlFramebuffers::releaseImage(GlFramebuffer& framebuffer, u32 place, GlTexture& texture) {
  RenderBuffer& record = framebuffer.imageRecords[place];
  if (!record.device || !layer_.drawsElsewhereInShareGroup(framebuffer.drawable)) return release(framebuffer, place);
  retire(framebuffer, record, &texture);
  textures_.hold(texture, GlTextures::Hold::ATTACHMENT);
}

void GlFramebuffers::retire(GlFramebuffer& framebuffer, RenderBuffer& record, GlTexture* texture) {
  const OutsideLibrary outside;
  framebuffer.retiredImages.push_back({std::exchange(record, {}), texture});
}

// What was kept aside goes once no other context draws into the framebuffer, or with the framebuffer.
void GlFramebuffers::releaseRetired(GlFramebuffer& framebuffer, bool always) {
  if (framebuffer.retiredImages.empty() || (!always && layer_.drawsElsewhereInShareGroup(framebuffer.drawable))) return;
  while (!framebuffer.retiredImages.empty()) {
    GlFramebuffer::Retired& retired = framebuffer.retiredImages.front();
    if (retired.record.device) framebuffer.framebuffer.functions.detach(retired.record);
    GlTexture* const texture = retired.texture;
    framebuffer.retiredImages.pop_front();
    if (texture) textures_.letGo(*texture, GlTextures::Hold::ATTACHMENT);
  }
}

// A deleted texture leaves the bound framebuffer. A redefined texture's attached images go with its old images; the
// layer attaches them again once they are defined. Another context that draws into one of them goes on drawing into
// what it took, which the texture's old storage holds.
void GlFramebuffers::onTextureChange(GlLayer& layer, GlTexture& texture, bool destroyed) {
  GlFramebuffers& self = layer.part<GlFramebuffers>();
  if (destroyed) {
    if (!self.bound_) return;
    for (u32 point = 0; point < COLOR_ATTACHMENTS; ++point) {
      if (self.bound_->attached[point].texture == &texture) self.detach(*self.bound_, Attachment{point});
    }
    return;
  }
  for (GlFramebuffer& framebuffer : self.framebuffers_) {
    self.releaseRetired(framebuffer);
    for (u32 point = 0; point < COLOR_ATTACHMENTS; ++point) {
      GlFramebuffer::Bound& bound = framebuffer.attached[point];
      if (bound.texture != &texture) continue;
      self.releaseImage(framebuffer, point, texture);
      bound.generation = 0;
      // No image is attached until the texture's next definition finds the object again.
      if (&framebuffer == self.bound_) layer.bindsIncompleteFramebuffer(true);
    }
    self.describe(framebuffer);
  }
}

// OpenGL's attachment names the texture object, whatever becomes of its images: an image that the library has put in
// new storage, or that is there for the first time, is attached anew, bound or not. The records say the image's size
// before the library takes the framebuffer again with the new view.
void GlFramebuffers::onTextureDefinition(GlLayer& layer, GlTexture& texture) {
  GlFramebuffers& self = layer.part<GlFramebuffers>();
  for (GlFramebuffer& framebuffer : self.framebuffers_) {
    bool attachedAnew = false;
    for (u32 point = 0; point < COLOR_ATTACHMENTS; ++point) {
      GlFramebuffer::Bound& bound = framebuffer.attached[point];
      if (bound.texture != &texture) continue;
      if (framebuffer.imageRecords[point].memory && bound.generation == texture.storageGeneration) continue;
      self.releaseRetired(framebuffer);
      self.releaseImage(framebuffer, point, texture);
      self.describe(framebuffer);
      (void)self.attachImage(framebuffer, point, bound);
      self.describe(framebuffer);
      attachedAnew = true;
    }
    if (attachedAnew) self.followIfBound(framebuffer);
  }
}

// What the framebuffer's record says of its buffers, from its attachments.
void GlFramebuffers::describe(GlFramebuffer& framebuffer) {
  Framebuffer& record = framebuffer.framebuffer;
  record.attachmentMask = record.presentMask = 0;
  record.colorBits = record.depthBits = record.stencilBits = 0;
  record.width = record.height = 0;
  for (u32 place = 0; place < BUFFER_COUNT; ++place) {
    const RenderBuffer* buffer = record.buffers[place];
    if (!buffer) continue;
    record.attachmentMask |= 1u << place;
    if (buffer->memory) record.presentMask |= 1u << place;
  }
  for (u32 point = 0; point < ATTACHMENT_POINTS; ++point) {
    const GlFramebuffer::Bound& bound = framebuffer.attached[point];
    if (!bound.texture && !bound.renderbuffer) continue;
    const u32 face = bound.texture && bound.texture->target == TextureTarget::CUBE ? bound.image.layer : 0;
    const TextureLevel* level = bound.texture ? &bound.texture->level({bound.image.level, face}) : nullptr;
    if (record.width == 0) {
      record.width = level ? static_cast<i32>(level->width) : bound.renderbuffer->width;
      record.height = level ? static_cast<i32>(level->height) : bound.renderbuffer->height;
    }
    const RenderBuffer& buffer =
        bound.renderbuffer ? bound.renderbuffer->record : framebuffer.imageRecords[placeOf(Attachment{point})];
    if (isColor(Attachment{point}) && record.colorBits == 0) record.colorBits = static_cast<i32>(buffer.bitsPerPixel);
    if (point == norl3d::valueOf(Attachment::DEPTH)) record.depthBits = static_cast<i32>(buffer.bits.depth);
    if (point == norl3d::valueOf(Attachment::STENCIL)) record.stencilBits = static_cast<i32>(buffer.bits.stencil);
  }
  // The drawable is all there is of it, as a window that fills its display.
  Drawable& drawable = framebuffer.drawable;
  drawable.surfaceWidth = record.width;
  drawable.surfaceHeight = record.height;
  drawable.windowRect = {0, 0, record.width, record.height};
  record.hasDepth = record.depthBits != 0;
  record.hasStencil = record.stencilBits != 0;
  record.readBuffer = framebuffer.readBuffer.value_or(FRONT_BUFFER);
}

// ---- Completeness.

// What the layer finds of the framebuffer bound is what its verbs that draw go by.
FramebufferStatus GlFramebuffers::status(GlFramebuffer& framebuffer) {
  const FramebufferStatus found = completeness(framebuffer);
  if (&framebuffer == bound_) layer_.bindsIncompleteFramebuffer(found != FramebufferStatus::COMPLETE);
  return found;
}

FramebufferStatus GlFramebuffers::completeness(GlFramebuffer& framebuffer) {
  using enum FramebufferStatus;
  std::optional<std::pair<i32, i32>> size;
  std::optional<u32> colorFormat;
  for (u32 point = 0; point < ATTACHMENT_POINTS; ++point) {
    const GlFramebuffer::Bound& bound = framebuffer.attached[point];
    if (!bound.texture && !bound.renderbuffer) continue;
    std::pair<i32, i32> extent;
    u32 internalFormat;
    if (bound.texture) {
      const u32 face = bound.texture->target == TextureTarget::CUBE ? bound.image.layer : 0;
      if (!(bound.texture->definedLevels[face] >> bound.image.level & 1)) return INCOMPLETE_ATTACHMENT;
      const TextureLevel& level = bound.texture->level({bound.image.level, face});
      if (bound.texture->target == TextureTarget::VOLUME && bound.image.layer >= level.depth)
        return INCOMPLETE_ATTACHMENT;
      if (!isColorRenderable(*level.format)) return INCOMPLETE_ATTACHMENT;
      extent = {static_cast<i32>(level.width), static_cast<i32>(level.height)};
      internalFormat = bound.texture->internalFormat;
    } else {
      const GlRenderbuffer& renderbuffer = *bound.renderbuffer;
      if (!isRenderable(renderbuffer, Attachment{point})) return INCOMPLETE_ATTACHMENT;
      extent = {renderbuffer.width, renderbuffer.height};
      internalFormat = renderbuffer.internalFormat;
    }
    if (extent.first <= 0 || extent.second <= 0) return INCOMPLETE_ATTACHMENT;
    if (size && *size != extent) return INCOMPLETE_DIMENSIONS;
    size = extent;
    if (isColor(Attachment{point})) {
      if (colorFormat && *colorFormat != internalFormat) return INCOMPLETE_FORMATS;
      colorFormat = internalFormat;
    }
  }
  if (!size) return MISSING_ATTACHMENT;
  const auto names = [&](std::optional<u32> attachment) {
    return !attachment || framebuffer.attached[*attachment].texture || framebuffer.attached[*attachment].renderbuffer;
  };
  if (!std::ranges::all_of(std::span(framebuffer.drawBuffers).first(framebuffer.drawBufferCount), names))
    return INCOMPLETE_DRAW_BUFFER;
  if (!names(framebuffer.readBuffer)) return INCOMPLETE_READ_BUFFER;

  // The chip has one buffer for depth and stencil, and none for the stencil alone.
  const GlRenderbuffer* depth = framebuffer.attached[norl3d::valueOf(Attachment::DEPTH)].renderbuffer;
  const GlRenderbuffer* stencil = framebuffer.attached[norl3d::valueOf(Attachment::STENCIL)].renderbuffer;
  if (stencil && stencil != depth) return UNSUPPORTED;
  return framebuffer.framebuffer.functions.validate(framebuffer.framebuffer) ? COMPLETE : UNSUPPORTED;
}

// ---- Binding.

bool GlFramebuffers::bind(GlFramebuffer* framebuffer, Binding binding, Drawable* window) {
  if (!window_) window_ = gl_.drawDrawable;
  if (window) window_ = window;
  if (framebuffer) {
    releaseRetired(*framebuffer);
    // The images of a texture whose storage has changed since they were attached are attached again.
    for (u32 point = 0; point < COLOR_ATTACHMENTS; ++point) {
      GlFramebuffer::Bound& bound = framebuffer->attached[point];
      if (bound.texture && bound.generation != bound.texture->storageGeneration) {
        releaseImage(*framebuffer, point, *bound.texture);
        (void)attachImage(*framebuffer, point, bound);
      }
    }
    describe(*framebuffer);
    if (status(*framebuffer) != FramebufferStatus::COMPLETE) return false;
  }
  // Draw buffers belong to the framebuffer: the window's come back with it.
  if (!bound_) {
    windowDrawBuffers_.count = gl_.drawBufferCount;
    std::ranges::copy(gl_.drawBufferNames, windowDrawBuffers_.names.begin());
    std::ranges::copy(gl_.drawBuffers, windowDrawBuffers_.places.begin());
  }
  bound_ = framebuffer;
  layer_.bindsIncompleteFramebuffer(false);  // a window, or an object found complete
  if (framebuffer) {
    sendDrawBuffers(*framebuffer);
  } else {
    layer_.colorBuffersChanged();
    gl_.drawBufferCount = windowDrawBuffers_.count;
    std::ranges::copy(windowDrawBuffers_.names, gl_.drawBufferNames);
    std::ranges::copy(windowDrawBuffers_.places, gl_.drawBuffers);
  }
  return bindDrawable(framebuffer ? framebuffer->drawable : *window_, binding);
}

bool GlFramebuffers::bindDrawable(Drawable& drawable, Binding binding) {
  return binding == Binding::MAKE_CURRENT ? layer_.makeCurrent(drawable) : layer_.changeDrawable(drawable);
}

void GlFramebuffers::sendDrawBuffers(const GlFramebuffer& framebuffer) {
  layer_.colorBuffersChanged();
  gl_.drawBufferCount = framebuffer.drawBufferCount;
  for (u32 slot = 0; slot < MAX_DRAW_BUFFERS; ++slot) {
    const std::optional<u32> attachment =
        slot < framebuffer.drawBufferCount ? framebuffer.drawBuffers[slot] : std::nullopt;
    gl_.drawBufferNames[slot] = attachment ? COLOR_ATTACHMENT0 + *attachment : 0;
    gl_.drawBuffers[slot] = attachment.value_or(FRONT_BUFFER);
  }
}

void GlFramebuffers::drawBuffers(std::span<const std::optional<u32>> attachments) {
  GlFramebuffer& framebuffer = *bound_;
  framebuffer.drawBufferCount = static_cast<u32>(attachments.size());
  std::ranges::copy(attachments, framebuffer.drawBuffers.begin());
  (void)status(framebuffer);
  sendDrawBuffers(framebuffer);
  layer_.validate(GROUP_COLOR_BUFFER);
}

// A context takes the read buffer with the rest of its drawable, at the layer's updates of it.
void GlFramebuffers::readBuffer(std::optional<u32> attachment) {
  bound_->readBuffer = attachment;
  (void)status(*bound_);
  {
    const std::lock_guard lock(layer_.drawablesLock());
    bound_->framebuffer.readBuffer = attachment.value_or(FRONT_BUFFER);
  }
  (void)layer_.followWindow(WindowUpdate::DRAWABLE_CHANGED);
}

}  // namespace testkit
