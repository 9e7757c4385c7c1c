#include "testkit/gl_layer/gl_buffers.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "opengl/hw4/dev/kernel/kernel_adapter.h"

namespace testkit {

using namespace dev;

namespace {

void copyInSoftware(DevContext& context, float rasterX, float rasterY, i32 x, i32 y, i32 width, i32 height, u32 type,
                    u32 mode) {
  GlLayer& layer = GlLayer::of(context);
  ++layer.softwareDraws;
  layer.part<GlBuffers>().copyLeftToLayer = {rasterX, rasterY, x, y, width, height, type, mode};
}

}  // namespace

GlBuffers::GlBuffers(GlLayer& layer) : layer_(layer), gl_(layer.gl()) {
  gl_.layerDraw.pixelRectA = gl_.layerDraw.pixelRectB = copyInSoftware;
}

// The whole window, of the size that the layer took of it when the context was made current or last followed the
// window: another thread may resize it meanwhile.
void GlBuffers::clear(u32 mask) {
  if (layer_.refusesIncompleteFramebuffer()) return;
  const Rect& window = gl_.clipRect;
  layer_.followColorClamps();
  gl_.dispatch.clear(layer_.context(), mask, 0, 0, window.x1 - window.x0, window.y1 - window.y0);
}

void GlBuffers::copyPixels(const Box& from, float rasterX, float rasterY, std::optional<Copy> mode, u32 type,
                           CopyEntry entry) {
  if (layer_.refusesIncompleteFramebuffer()) return;
  const PixelRectEntry copy = entry == CopyEntry::BLIT_ONLY ? gl_.dispatch.pixelRectA : gl_.dispatch.pixelRectB;
  layer_.followColorClamps();
  copy(layer_.context(), rasterX, rasterY, from.x, from.y, from.width, from.height, type,
       static_cast<u32>(mode.value_or(copyMode())));
}

// Each copied pixel is a fragment with the raster position's texture coordinates and secondary colour, and goes through
// texturing, the colour sum and fog, or the application's program, as a drawn one does.
GlBuffers::Copy GlBuffers::copyMode() const {
  const GlslProgramRecord* glsl = gl_.glslProgram->current;
  if ((gl_.programEnables & ENABLE_FRAGMENT_PROGRAM) || (glsl && glsl->fragmentStage) || gl_.enabledUnits != 0)
    return Copy::TEXTURED;
  return gl_.separateSpecular || gl_.isEnabled(ENABLE_FOG) ? Copy::SHADED : Copy::PLAIN;
}

Box GlBuffers::whole() const {
  const Framebuffer& framebuffer = *gl_.drawDrawable->framebuffer;
  return {0, 0, framebuffer.width, framebuffer.height};
}

std::vector<u32> GlBuffers::read(u32 place) { return read(place, whole()); }

std::vector<u32> GlBuffers::read(u32 place, const Box& box) {
  std::vector<u32> pixels(box.width * box.height);
  forEachRow(place, box, [&](u8* row, u32 pixelBytes, std::size_t first) {
    if (pixelBytes > sizeof(u32)) throw std::runtime_error("a pixel is wider than a word");
    for (i32 x = 0; x < box.width; ++x) std::memcpy(&pixels[first + x], row + x * pixelBytes, pixelBytes);
  });
  return pixels;
}

GlBuffers::StoredPixels GlBuffers::readStored(u32 place, const Box& box) {
  StoredPixels pixels;
  forEachRow(place, box, [&](u8* row, u32 pixelBytes, std::size_t first) {
    if (pixels.bytes.empty()) pixels = {pixelBytes, std::vector<u8>(std::size_t{pixelBytes} * box.width * box.height)};
    std::memcpy(&pixels.bytes[first * pixelBytes], row, std::size_t{pixelBytes} * box.width);
  });
  return pixels;
}

void GlBuffers::write(u32 place, const std::vector<u32>& pixels) {
  const Box box = whole();
  forEachRow(place, box, [&](u8* row, u32 pixelBytes, std::size_t first) {
    if (pixelBytes > sizeof(u32)) throw std::runtime_error("a pixel is wider than a word");
    for (i32 x = 0; x < box.width; ++x) std::memcpy(row + x * pixelBytes, &pixels.at(first + x), pixelBytes);
  });
}

void GlBuffers::forEachRow(u32 place, const Box& box, const std::function<void(u8*, u32, std::size_t)>& visit) {
  Drawable& drawable = *gl_.drawDrawable;
  const Framebuffer& framebuffer = *drawable.framebuffer;
  layer_.finish();
  // Another thread may close the window: its buffers' records go with it, and a read-back then reads nothing.
  const std::lock_guard lock(layer_.drawablesLock());
  if (!framebuffer.devicePrivate || !(framebuffer.presentMask >> place & 1)) return;
  RenderBuffer& buffer = *framebuffer.buffers[place];
  u8* mapping = nullptr;
  if (framebuffer.functions.map(layer_.context(), drawable, buffer, &mapping, 0) != KERNEL_OK)
    throw std::runtime_error("no mapping");
  // The map is of the whole allocation: a texture's image lies where its level, face or slice starts in it.
  mapping += buffer.deviceAddress - buffer.memory->deviceAddress;
  for (i32 y = box.y; y < box.y + box.height; ++y) {
    const i32 row = (framebuffer.yInverted ? framebuffer.height - 1 - y : y) + drawable.offsetY;
    visit(mapping + row * buffer.pitch + (drawable.offsetX + box.x) * buffer.bytesPerPixel, buffer.bytesPerPixel,
          std::size_t(y - box.y) * box.width);
  }
  framebuffer.functions.unmap(buffer);
}

GlQuery::GlQuery(GlLayer& layer) : layer_(layer), object_(layer.gl().queryObjectFactory->create()) {
  if (!object_) {
    const OutsideLibrary outside;  // the complaint is the kit's: a shortage in the library must not make it throw
    throw std::runtime_error("no query");
  }
}

GlQuery::~GlQuery() {
  object_->release(layer_.context());
  layer_.gl().queryObjectFactory->destroyObject(object_);
}

std::optional<u64> GlQuery::result() {
  layer_.flush();
  u64 pixels = 0;
  return object_->getResult(layer_.context(), pixels) ? std::optional(pixels) : std::nullopt;
}

bool GlQuery::isResultAvailable() {
  layer_.flush();
  return object_->isResultAvailable(layer_.context());
}

}  // namespace testkit
