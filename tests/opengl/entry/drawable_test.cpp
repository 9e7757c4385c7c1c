/*
 * Exercises the buffers behind windows and application framebuffers: how their storage is sized,
 * which format and view they get, and when a context lets those views go. A test attaches a
 * simulated system, or takes a TestLayer that brings a window and a context current in it, and
 * then calls the drawable's and the framebuffer's function tables as a client would. Results are
 * read back from the private records, from the simulated kernel's memory and from the context's
 * render context. For an application framebuffer the order matters: a window installs the function
 * table, a device record is made for the buffer, storage or a texture image is attached, and only
 * then can the framebuffer be validated.
 */
#include <gmock/gmock.h>

#include "norl3d/device/context/render_context.h"
#include "norl3d/device/resource_view.h"
#include "opengl/hw4/dev/context/dev_context.h"
#include "opengl/hw4/dev/drawable/drawable_private.h"
#include "opengl/hw4/dev/texture/buffer_storage.h"
#include "opengl/hw4/dev/texture/texture_formats.h"
#include "testkit/gl_layer/gl_textures.h"
#include "testkit/gl_layer/test_layer.h"
#include "tests/opengl/entry/raw_fields.h"

namespace dev {
namespace {

using namespace testkit;
using enum EscapeCode;
using norl3d::Tiling;
using testing::ElementsAre;

// Goes by the handle that this context holds for the buffer, so the same buffer can give different
// views in two layers. The result is null where the context has no view, which the tests of
// refused images rely on; check it before using it in a test where a view may be missing.
const norl3d::ResourceView* viewOf(GlLayer& layer, const RenderBuffer& buffer) {
  return layer.context().renderContext().findView(bufferView(layer.context(), &buffer));
}

// The four numbers are width, height and the offset inside the enlarged surface. At left 13 and
// top 22, a 32-bit window of 100 x 50 gets 3 more each way and the offset 13 % 4 = 1, 22 % 4 = 2.
// At 16 bits the width grows by 7 and the offset across is 13 % 8 = 5. A window that starts left
// of or above the display has the offset 0, and one that covers the display exactly gets no extra
// room.
TEST(Window, GetsRoomToKeepItsAlignmentWhereverItLies) {
  const struct {
    WindowFormat format;
    Rect place;  // on a display of 1024 x 768
    u32 guardSetting;
    std::array<i32, 4> sizeAndOffset;
    u8 fitsGuard;
  } CASES[] = {
      {{100, 50, 32, 0}, {13, 22, 113, 72}, 1, {103, 53, 1, 2}, 0},
      {{100, 50, 16, 16}, {13, 22, 113, 72}, 1, {107, 53, 5, 2}, 0},
      {{100, 50, 32, 24}, {13, 22, 113, 72}, 1, {100, 50, 0, 0}, 0},  // with a stencil buffer it is exact
      {{1030, 780, 32, 0}, {-3, -5, 1027, 775}, 1, {1033, 783, 0, 0}, 0},
      {{1024, 768, 32, 0}, {0, 0, 1024, 768}, 1, {1024, 768, 0, 0}, 1},
      {{1024, 768, 32, 0}, {0, 0, 1024, 768}, 2, {1024, 768, 0, 0}, 0},
      {{1024, 768, 16, 16}, {0, 0, 1024, 768}, 2, {1024, 768, 0, 0}, 1},
  };
  TestSystem system;
  ASSERT_TRUE(system.attach());
  for (const auto& test : CASES) {
    // The setting, the display's size and the window's place all go in before open(), because the
    // fields checked below are results of opening. With setting 2 the same full-size window fits
    // at 16 bits but not at 32.
    system.process.settings.words[10] = test.guardSetting;
    GlWindow window(system.process, test.format);
    window.drawable.surfaceWidth = 1024;
    window.drawable.surfaceHeight = 768;
    window.drawable.windowRect = test.place;
    ASSERT_TRUE(window.open());
    // Both fields are read at fixed byte offsets in Drawable, so moving a member of that record
    // breaks these checks even when the arithmetic is still right.
    EXPECT_EQ((fieldAt<std::array<i32, 4>>(&window.drawable, 984)), test.sizeAndOffset);
    EXPECT_EQ(fieldAt<u8>(&window.drawable, 39), test.fitsGuard);
  }
}

// Colour of 32 bits beside depth of 16 bits is the mismatch under test. It is refused with the
// kernel's initial tiling and accepted once the chip tiles its surfaces.
TEST(Window, IsValidWithAllItsBuffersIfLinearOnesHaveOnePixelSize) {
  TestSystem system;
  ASSERT_TRUE(system.attach());
  const WindowFormat mixed{.colorBits = 32, .depthBits = 16, .doubleBuffered = true};
  EXPECT_FALSE(GlWindow(system.process, mixed).open());

  system.kernel.tiling = ChipTiling::X;
  GlWindow window(system.process, mixed);
  ASSERT_TRUE(window.open());
  EXPECT_TRUE(window.drawable.colorPitchesMatch);
  // Validation is broken in two separate ways. The bit is put back before acquireBuffers is
  // replaced, so that the second refusal can come only from the failing callback and not from the
  // missing buffer.
  window.framebuffer.presentMask &= ~2u;
  EXPECT_FALSE(window.drawable.validate(window.drawable));
  window.framebuffer.presentMask |= 2;
  window.framebuffer.acquireBuffers = [](Drawable&, u32) { return false; };
  EXPECT_FALSE(window.drawable.validate(window.drawable));
}

TEST(Window, ItsBuffersHaveOneViewInEachContextUntilTheirStorageGoes) {
  // The tiling is handed over as a preparation step because the layer opens its window while it is
  // being built; changing it afterwards would be too late for the surfaces inspected here.
  TestLayer layer({.prepare = [](TestSystem& system) { system.kernel.tiling = ChipTiling::Y; }});
  GlLayer other(layer.process);
  ASSERT_TRUE(other.createContext() && other.makeCurrent(layer.window));
  RenderBuffer &color = layer.window.buffer(FRONT_BUFFER), &depth = layer.window.buffer(DEPTH_BUFFER);
  // The six numbers are the bits of red, green, blue, alpha, depth and stencil, in that order,
  // read at byte 52 of the buffer's record.
  EXPECT_THAT((fieldAt<std::array<u32, 6>>(&color, 52)), ElementsAre(8, 8, 8, 8, 0, 0));
  EXPECT_THAT((fieldAt<std::array<u32, 6>>(&depth, 52)), ElementsAre(0, 0, 0, 0, 24, 8));
  EXPECT_EQ(static_cast<u32>(viewOf(other, color)->format()), 85u);
  EXPECT_EQ(static_cast<u32>(viewOf(other, depth)->format()), 36u);

  // The view must describe the very memory that the kernel allocated: its address is the buffer's
  // own, and its pitch is the one recorded for that allocation.
  const norl3d::Resource& surface = *viewOf(layer, color)->resource();
  EXPECT_EQ(surface.gpuAddress(), color.deviceAddress);
  EXPECT_EQ(surface.layout().pitch, layer.kernel.memory.at(color.deviceAddress).pitch);
  EXPECT_EQ(surface.layout().tiling, Tiling::TILED_Y);

  const norl3d::Handle view = bufferView(other.context(), &color);
  // Registering a buffer that the context already has a view of succeeds and keeps the handle, so
  // a repeated call neither replaces the view nor adds a second one.
  EXPECT_TRUE(layer.window.framebuffer.functions.registerView(other.context(), nullptr, color));
  EXPECT_EQ(bufferView(other.context(), &color), view);
  // The window may close on another thread while the context draws: the context lets its view go at its next entry.
  layer.window.close();
  EXPECT_TRUE(other.context().renderContext().findView(view));
  other.flush();
  EXPECT_FALSE(other.context().renderContext().findView(view));
}

// A window's buffers report the sizes of what they store: a window of 16 bits stores 5-6-5 colours and 16-bit depths,
// with no room for a stencil index.
TEST(Window, ReportsTheSizesOfWhatItsBuffersStore) {
  TestSystem system;
  ASSERT_TRUE(system.attach());
  GlWindow window(system.process, {.colorBits = 16, .depthBits = 16});
  ASSERT_TRUE(window.open());
  EXPECT_THAT((fieldAt<std::array<u32, 6>>(&window.buffer(FRONT_BUFFER), 52)), ElementsAre(5, 6, 5, 0, 0, 0));
  EXPECT_THAT((fieldAt<std::array<u32, 6>>(&window.buffer(DEPTH_BUFFER), 52)), ElementsAre(0, 0, 0, 0, 16, 0));
}

// A window that closes hands each context current in it its views back, and the context, which may be drawing on a
// thread of its own, lets them go at its next entry: a flush, making it current, or its end. A context that lets a
// window go keeps its views of it, and takes them again with the window.
TEST(Window, ThatClosesLeavesEachContextItsViewsToLetGo) {
  // The two passes cover two ways of letting views go: the first flushes the context, the second
  // destroys it while it still holds the views of the closed window.
  for (const bool endsFirst : {false, true}) {
    TestLayer layer;
    GlWindow closing(layer.process);
    ASSERT_TRUE(closing.open());
    GlLayer other(layer.process);
    ASSERT_TRUE(other.createContext() && other.makeCurrent(layer.window));
    const RenderBuffer& left = layer.window.buffer(FRONT_BUFFER);
    const norl3d::Handle kept = bufferView(other.context(), &left);
    ASSERT_NE(kept, 0u);
    // Leaving the window and taking it again must give the same handle. Were the views dropped on
    // release, the comparison below would see a new one.
    other.release();
    ASSERT_TRUE(other.makeCurrent(layer.window));
    EXPECT_EQ(bufferView(other.context(), &left), kept) << "the context made a new view of a window that it took again";
    EXPECT_TRUE(other.context().renderContext().findView(kept));
    // Counted while the context is current in the window that stays open. The last check of the
    // pass compares with this number, so whatever was counted for the closing window must be gone
    // after the flush.
    const u32 users = other.context().dev.contextUsers.count();
    ASSERT_TRUE(other.makeCurrent(closing));
    const norl3d::Handle view = bufferView(other.context(), &closing.buffer(FRONT_BUFFER));
    ASSERT_TRUE(other.context().renderContext().findView(view));

    closing.close();
    EXPECT_TRUE(other.context().renderContext().findView(view));
    if (endsFirst) {
      // Nothing can be looked up in the context once it has ended, so this pass stops here and
      // leaves out the checks that need it.
      other.destroyContext();
      continue;
    }
    other.flush();
    EXPECT_FALSE(other.context().renderContext().findView(view));
    EXPECT_EQ(other.context().dev.contextUsers.count(), users);
  }
}

// Follows one byte from a mapped back buffer to the front buffer, and fails the kernel at two
// points to see which state survives a failed map or unmap.
TEST(Window, ItsBuffersAreMappedAndCopiedThroughTheKernelDriver) {
  TestLayer layer({.window = {.doubleBuffered = true}});
  Drawable& drawable = layer.window.drawable;
  const FramebufferFunctions& functions = layer.window.framebuffer.functions;
  RenderBuffer &front = layer.window.buffer(FRONT_BUFFER), &back = layer.window.buffer(BACK_BUFFER);

  u8* pixels = nullptr;
  ASSERT_EQ(functions.map(layer.context(), drawable, back, &pixels, 0), 0u);
  // Row 2, byte 4 is the first byte of pixel (1, 2) at four bytes a pixel. The copy below takes
  // its source from (1, 2) and puts it at (0, 0), so the value has to turn up as byte 0 of the
  // front buffer.
  pixels[2 * back.pitch + 4] = 0x5A;
  // When the end of the access is refused, unmap reports 9 and the memory stays locked once. The
  // buffer therefore still counts as mapped, and calling unmap again finishes the work and brings
  // the locks to 0.
  layer.kernel.fail(END_SURFACE_ACCESS);
  EXPECT_EQ(functions.unmap(back), 9u);
  EXPECT_EQ(layer.kernel.memory.at(back.deviceAddress).locks, 1u);
  EXPECT_EQ(functions.unmap(back), 0u);
  EXPECT_EQ(layer.kernel.memory.at(back.deviceAddress).locks, 0u);

  EXPECT_EQ(drawable.surface.copyRegion(nullptr, drawable, front, {0, 0, 4, 4}, back, {1, 2, 5, 6}), 0u);
  EXPECT_EQ(layer.kernel.memoryAt(front.deviceAddress)[0], 0x5A);

  // A lock that fails must end the map before surface access is begun: the count of 1 is still the
  // one from the successful map at the start.
  layer.kernel.fail(LOCK_MEMORY);
  EXPECT_EQ(functions.map(layer.context(), drawable, back, &pixels, 0), 9u);
  EXPECT_EQ(layer.kernel.count(BEGIN_SURFACE_ACCESS), 1u);
}

// Each names the window's surface, or the calling context and a buffer's memory, as the kernel driver knows them.
TEST(Window, PassesItsSurfaceRequestsOnToTheKernelDriver) {
  TestLayer layer;
  Drawable& drawable = layer.window.drawable;
  DevContext& context = layer.context();
  KernelMemoryRecord& memory = *layer.window.buffer(FRONT_BUFFER).memory;
  const SurfaceFunctions& surface = drawable.surface;
  const Rect rect{1, 2, 3, 4};
  EXPECT_EQ(surface.request19(drawable, 7), 0u);
  EXPECT_EQ(surface.request21(context, drawable, memory, 7), KERNEL_OK);
  EXPECT_EQ(surface.request25(context, drawable, memory, 7, rect), KERNEL_OK);
  EXPECT_EQ(surface.request26(context, drawable, memory, 1, 2, 7, rect), KERNEL_OK);
  EXPECT_TRUE(surface.auxEscape(nullptr, drawable, 7));
  EXPECT_FALSE(surface.query37(drawable));
  EXPECT_EQ(surface.isAccelerated(), 1u);
  // One escape for each code shows that no request was swallowed and none was sent twice.
  for (EscapeCode code : {SURFACE_19, SURFACE_21, SURFACE_25, SURFACE_26}) EXPECT_EQ(layer.kernel.count(code), 1u);

  // The functions return the driver's status unchanged in form, so a refused escape has to reach
  // the caller as an error and not as a leftover reply.
  layer.kernel.fail(SURFACE_21);
  EXPECT_EQ(surface.request21(context, drawable, memory, 7), KERNEL_ESCAPE_FAILED);
}

// The first level of a texture made by hand, of one format.
struct TextureImages {
  // The texture is left pointing into this object, through the array to the single level, and
  // takes no ownership. The object therefore has to stay alive for as long as the texture's images
  // are used.
  TextureImages(TextureObject& texture, FormatId format) {
    level.format = devFindTextureFormat(format);
    levels[0] = &level;
    texture.faces[0].levels = levels.data();
  }
  // A copy's array would still hold the address of the level in the object it was copied from.
  TextureImages(const TextureImages&) = delete;

  TextureLevel level{};
  std::array<TextureLevel*, MAX_TEXTURE_LEVELS> levels{};
};

// Takes one colour buffer through a texture image with no storage, running out of memory, success,
// and an image that cannot be drawn into, next to a stencil buffer with storage of its own.
TEST(ApplicationFramebuffer, DrawsIntoTextureImagesAndIntoStorageOfItsOwn) {
  TestLayer layer;
  const Drawable& window = layer.window.drawable;
  Framebuffer framebuffer{};
  Drawable drawable{.framebuffer = &framebuffer, .process = window.process};
  RenderBuffer color{.internalFormat = GL_RGBA16F, .bitsPerPixel = 64}, stencil{.bitsPerPixel = 8};
  // Bound before the table is filled in. That works because the functions are installed into this
  // same framebuffer, so the reference sees them afterwards.
  const FramebufferFunctions& functions = framebuffer.functions;
  ASSERT_TRUE(window.installFramebufferFunctions(framebuffer));
  ASSERT_TRUE(window.createBufferDeviceRecord(color, 0) && window.createBufferDeviceRecord(stencil, DEPTH_BUFFER));
  ASSERT_TRUE(functions.createStorage(drawable, GL_STENCIL_INDEX8, 8, 8, stencil));
  EXPECT_EQ(stencil.bits.stencil, 8u);

  TextureObject texture{};
  TextureImages images(texture, FormatId::RGBA16F);
  // The texture has an image format but no storage yet, so there is no memory to attach and the
  // call fails.
  EXPECT_FALSE(functions.attachTextureImage(layer.context(), color, &texture, 0));
  texture.storage = BufferStorage::allocate(layer.context(), norl3d::ResourceKind::CUBE_TEXTURE, {8, 8, 1, {}, 64});
  // Each pass lets one more allocation through before one fails, until attaching succeeds. This
  // visits the points of failure in turn, and after a failed pass the buffer must hold neither
  // memory nor storage, or the next attempt would start from a half-attached buffer.
  for (u64 index = 0;; ++index) {
    AllocationWatch watch;
    watch.failAfter(index);
    if (functions.attachTextureImage(layer.context(), color, &texture, 1024)) break;
    EXPECT_FALSE(color.memory || color.device->storage);
  }
  // A texel of 64 bits is 8 bytes, whose base-2 logarithm is 3, with 16 bits of alpha. The pitch
  // is taken from the texture's storage, since the buffer has no memory of its own.
  EXPECT_THAT((std::array{color.bytesPerPixel, color.log2BytesPerPixel, color.bits.alpha, color.isFloat, color.pitch}),
              ElementsAre(8, 3, 16, 1, texture.storage->placement().pitch));
  // The offset passed when attaching is counted from the start of the texture's storage, so the
  // surface starts 1024 bytes after it.
  EXPECT_EQ(viewOf(layer, color)->resource()->gpuAddress(), texture.storage->deviceAddress() + 1024);
  EXPECT_EQ(static_cast<u32>(viewOf(layer, color)->format()), 38u);

  framebuffer.attachmentMask = 1;
  EXPECT_FALSE(functions.validate(framebuffer));
  // Bit 0 answers the attached buffer. Bit 11 is present without being attached, which does not
  // stand in the way: what counts is that no attached buffer is missing.
  framebuffer.presentMask = 0x801;
  framebuffer.buffers[0] = &color;
  EXPECT_TRUE(functions.validate(framebuffer));

  // An image that the chip draws no colour into is attached, with no view, and refused.
  images.level.format = devFindTextureFormat(FormatId::LUMINANCE_ALPHA32F);
  // Attaching succeeds here even though nothing can be drawn; the refusal comes only from
  // registerView and validate. Code that attaches an image must not take success for a drawable
  // buffer.
  EXPECT_TRUE(functions.attachTextureImage(layer.context(), color, &texture, 1024));
  EXPECT_EQ(viewOf(layer, color), nullptr);
  EXPECT_FALSE(functions.registerView(layer.context(), &framebuffer, color));
  EXPECT_FALSE(functions.validate(framebuffer));

  // Detaching gives up the buffers' hold on memory but leaves the texture's storage alone. The one
  // texture allocation still counted belongs to the texture, which releases it last.
  functions.detach(color);
  functions.detach(stencil);
  functions.destroyPrivate(framebuffer);
  EXPECT_EQ(layer.kernel.memory.count(Allocation::Kind::TEXTURE), 1u);
  texture.storage->release(layer.context());
}

// A depth texture's image is laid out for sampling, not as the chip keeps a depth buffer: attached at the depth
// buffer's place, it is attached with no view, and the framebuffer is refused.
TEST(ApplicationFramebuffer, RefusesTheImageOfADepthTextureAtTheDepthBuffersPlace) {
  for (const FormatId format : {FormatId::DEPTH16, FormatId::DEPTH24}) {
    SCOPED_TRACE(format == FormatId::DEPTH16 ? "16 bits" : "24 bits");
    TestLayer layer;
    const Drawable& window = layer.window.drawable;
    Framebuffer framebuffer{};
    const FramebufferFunctions& functions = framebuffer.functions;
    // 24-bit depth is kept in texels of 32 bits, so the size of the texel and the size of the
    // depth value differ in that pass.
    const u32 bits = format == FormatId::DEPTH16 ? 16 : 32;
    RenderBuffer depth{.internalFormat = GL_DEPTH_COMPONENT, .bitsPerPixel = bits};
    ASSERT_TRUE(window.installFramebufferFunctions(framebuffer));
    ASSERT_TRUE(window.createBufferDeviceRecord(depth, DEPTH_BUFFER));
    TextureObject texture{};
    const TextureImages images(texture, format);
    texture.storage = BufferStorage::allocate(layer.context(), norl3d::ResourceKind::TEXTURE,
                                              {.width = 8, .height = 8, .bitsPerTexel = bits, .isDepth = true});
    ASSERT_TRUE(texture.storage);

    EXPECT_TRUE(functions.attachTextureImage(layer.context(), depth, &texture, 0));
    EXPECT_EQ(depth.device->imageFormat, norl3d::SurfaceFormat::UNKNOWN);
    EXPECT_EQ(viewOf(layer, depth), nullptr);
    EXPECT_FALSE(functions.registerView(layer.context(), &framebuffer, depth));
    framebuffer.buffers[DEPTH_BUFFER] = &depth;
    // With the buffer both attached and present, a missing buffer cannot explain the refusal; it
    // must come from the image having no format to draw in.
    framebuffer.attachmentMask = framebuffer.presentMask = 1u << DEPTH_BUFFER;
    EXPECT_FALSE(functions.validate(framebuffer));

    functions.detach(depth);
    functions.destroyPrivate(framebuffer);
    texture.storage->release(layer.context());
  }
}

// A buffer of the framebuffer's own storage is drawn into in the format that the layer stores there, and reports the
// sizes of that format: where the chip draws into no such format, or the layer asks for another size than the format's,
// the buffer gets no view and the framebuffer is refused.
TEST(ApplicationFramebuffer, DrawsIntoStorageOfItsOwnInTheFormatThatItStores) {
  using enum FormatId;
  using norl3d::SurfaceFormat;
  // Sizes mostly follow the stored format and not the one asked for: GL_RGB10_A2 kept as RGBA8888
  // reports 8 bits of alpha, not 2. Stencil is different: DEPTH24 reports 8 bits of it only where
  // the internal format includes stencil, and a buffer of stencil alone reports its size with no
  // stored format at all. The expected view also decides whether the framebuffer should be
  // accepted.
  const struct {
    u32 internalFormat;
    FormatId stored;
    u32 bitsPerPixel;
    ComponentBits bits;
    SurfaceFormat view;  // UNKNOWN where there is none
  } CASES[] = {
      {GL_RGBA8, RGBA8888, 32, {8, 8, 8, 8}, SurfaceFormat::BGRA8_UNORM},
      {GL_RGB10_A2, RGBA8888, 32, {8, 8, 8, 8}, SurfaceFormat::BGRA8_UNORM},
      {GL_RGB8, RGB888, 32, {8, 8, 8, 0}, SurfaceFormat::BGRX8_UNORM},
      {GL_RGB5, RGB565, 16, {5, 6, 5, 0}, SurfaceFormat::B5G6R5_UNORM},
      {GL_RGBA16F, RGBA16F, 64, {16, 16, 16, 16}, SurfaceFormat::RGBA16_FLOAT},
      {GL_RGBA32F, RGBA32F, 128, {32, 32, 32, 32}, SurfaceFormat::RGBA32_FLOAT},
      {GL_RGBA4, RGBA4444, 16, {4, 4, 4, 4}, SurfaceFormat::UNKNOWN},
      {GL_RGB5_A1, RGBA5551, 16, {5, 5, 5, 1}, SurfaceFormat::UNKNOWN},
      {GL_RGB16F, RGB16F, 64, {16, 16, 16, 0}, SurfaceFormat::UNKNOWN},
      {GL_RGB8, RGB888, 24, {}, SurfaceFormat::UNKNOWN},  // not the size of the format
      {GL_RGBA8, FormatId{}, 32, {}, SurfaceFormat::UNKNOWN},
      {GL_DEPTH_COMPONENT16, DEPTH16, 16, {.depth = 16}, SurfaceFormat::R16_UNORM},
      {GL_DEPTH_COMPONENT24, DEPTH24, 32, {.depth = 24}, SurfaceFormat::DEPTH24_X8},
      {GL_DEPTH_COMPONENT, DEPTH24, 32, {.depth = 24}, SurfaceFormat::DEPTH24_X8},
      {GL_DEPTH24_STENCIL8, DEPTH24, 32, {.depth = 24, .stencil = 8}, SurfaceFormat::DEPTH24_X8},
      {GL_DEPTH_STENCIL, DEPTH24, 32, {.depth = 24, .stencil = 8}, SurfaceFormat::DEPTH24_X8},
      {GL_STENCIL_INDEX8, FormatId{}, 8, {.stencil = 8}, SurfaceFormat::UNKNOWN},
      {GL_STENCIL_INDEX16, FormatId{}, 16, {.stencil = 16}, SurfaceFormat::UNKNOWN},
  };
  TestLayer layer;
  const Drawable& window = layer.window.drawable;
  for (const auto& test : CASES) {
    SCOPED_TRACE(testing::Message() << "internal format 0x" << std::hex << test.internalFormat << " in " << std::dec
                                    << test.bitsPerPixel << " bits");
    Framebuffer framebuffer{};
    Drawable drawable{.framebuffer = &framebuffer, .process = window.process};
    ASSERT_TRUE(window.installFramebufferFunctions(framebuffer));
    const FramebufferFunctions& functions = framebuffer.functions;
    RenderBuffer buffer{
        .internalFormat = test.internalFormat, .bitsPerPixel = test.bitsPerPixel, .format = test.stored};
    // Rounds up to whole bytes: 24 bits give 23 / 8 + 1 = 3, and 8 bits give 1. No row has 0 bits,
    // for which the unsigned subtraction would wrap.
    buffer.bytesPerPixel = (test.bitsPerPixel - 1) / 8 + 1;
    // The expected sizes pick the place. Rows that expect no sizes at all count as colour and go
    // to the front buffer.
    const u32 place = test.bits.depth || test.bits.stencil ? DEPTH_BUFFER : FRONT_BUFFER;
    ASSERT_TRUE(window.createBufferDeviceRecord(buffer, place));
    // Storage is created in all rows, including those that end with no view; the missing view
    // shows only in the image format and in the two calls below.
    ASSERT_TRUE(functions.createStorage(drawable, test.internalFormat, 8, 8, buffer));
    const ComponentBits& bits = buffer.bits;
    EXPECT_THAT((std::array{bits.red, bits.green, bits.blue, bits.alpha, bits.depth, bits.stencil}),
                ElementsAre(test.bits.red, test.bits.green, test.bits.blue, test.bits.alpha, test.bits.depth,
                            test.bits.stencil));
    EXPECT_EQ(buffer.device->imageFormat, test.view);
    framebuffer.buffers[place] = &buffer;
    framebuffer.attachmentMask = framebuffer.presentMask = 1u << place;
    const bool isDrawn = test.view != SurfaceFormat::UNKNOWN;
    EXPECT_EQ(functions.validate(framebuffer), isDrawn);
    EXPECT_EQ(functions.registerView(layer.context(), &framebuffer, buffer), isDrawn);
    if (isDrawn) {
      EXPECT_EQ(viewOf(layer, buffer)->format(), test.view);
    }
    // The layer and its context serve all rows, while this framebuffer and buffer end with the
    // current one. They are taken apart here so that the context keeps nothing of them.
    functions.detach(buffer);
    functions.destroyPrivate(framebuffer);
  }
}

// A texture's image attached as a buffer is its level that the buffer's record names, and the face of a cube map or
// the slice of a 3D texture that starts at the offset given: the context knows it by that once it takes the
// framebuffer.
TEST(ApplicationFramebuffer, KnowsWhichImageOfATextureEachBufferIs) {
  // The image to attach is named by level and face, with the slice apart. What the context should
  // know is a level and one layer number, which is the face for a cube map and the slice for a 3D
  // texture: level 1, face 3 becomes {1, 3}, and slice 2 of level 0 becomes {0, 2}.
  const struct {
    TextureOutline outline;
    ImageId image;
    u32 slice;
    TextureImage attached;
  } CASES[] = {
      {{.target = TextureTarget::TWO_D, .width = 16, .height = 8, .levelCount = 3}, {2, 0}, 0, {2, 0}},
      {{.target = TextureTarget::CUBE, .width = 16, .height = 16, .levelCount = 3}, {0, 0}, 0, {0, 0}},
      {{.target = TextureTarget::CUBE, .width = 16, .height = 16, .levelCount = 3}, {1, 3}, 0, {1, 3}},
      {{.target = TextureTarget::VOLUME, .width = 8, .height = 8, .depth = 4, .levelCount = 2}, {0, 0}, 2, {0, 2}},
      {{.target = TextureTarget::VOLUME, .width = 8, .height = 8, .depth = 4, .levelCount = 2}, {1, 0}, 1, {1, 1}},
  };
  for (const auto& test : CASES) {
    SCOPED_TRACE(&test - CASES);
    TestLayer layer;
    GlTextures& textures = layer.part<GlTextures>();
    GlTexture& texture = textures.create(test.outline);
    // All levels of all faces get data before the texture's storage is validated, so that the
    // whole outline is there to be placed.
    for (u32 face = 0; face < texture.faceCount; ++face) {
      for (u32 level = 0; level < test.outline.levelCount; ++level)
        textures.load(texture, Bytes(textures.byteCount(texture, {level, face})), {level, face});
    }
    Framebuffer framebuffer{};
    Drawable drawable{.framebuffer = &framebuffer, .process = layer.window.drawable.process};
    // The buffer's record keeps the address of this variable, not its value, so it must outlive
    // the buffer.
    const u32 level = test.image.level;
    RenderBuffer color{.internalFormat = GL_RGBA8, .bitsPerPixel = 32, .textureLevel = &level};
    ASSERT_TRUE(layer.window.drawable.installFramebufferFunctions(framebuffer));
    // Comes before the placement is read: the image's address and slice offsets used below belong
    // to the validated storage.
    ASSERT_TRUE(framebuffer.functions.validateTextureStorage(layer.context(), texture));
    const ImageLayout& placed = texture.level(test.image).storage;
    // Slice offsets are added to the address of their level, and are read only for a slice above
    // 0. A 2D or cube image, whose slice is 0 here, uses its address alone.
    const u32 offset = static_cast<u32>(placed.address) + (test.slice ? placed.sliceOffsets[test.slice] : 0);
    ASSERT_TRUE(layer.window.drawable.createBufferDeviceRecord(color, FRONT_BUFFER));
    ASSERT_TRUE(framebuffer.functions.attachTextureImage(layer.context(), color, &texture, offset));
    framebuffer.buffers[FRONT_BUFFER] = &color;
    framebuffer.attachmentMask = framebuffer.presentMask = 1;
    ASSERT_TRUE(framebuffer.functions.validate(framebuffer));

    // The context first leaves the layer's window. Both drawable pointers are then set before
    // makeCurrent is called directly, because that call takes the framebuffer from them.
    layer.release();
    layer.gl().drawDrawable = layer.gl().readDrawable = &drawable;
    ASSERT_TRUE(layer.procs().makeCurrent(layer.context()));
    const TextureImage known = layer.context().dev.drawableViews.known().buffer(FRONT_BUFFER).textureImage;
    EXPECT_EQ((std::array{known.level, known.layer}), (std::array{test.attached.level, test.attached.layer}));
    // The drawable is a local declared after the layer and so is destroyed before it. The context
    // has to lose it and both pointers have to be cleared first, or the layer would be left with
    // dangling pointers.
    layer.procs().loseCurrent(layer.context());
    layer.gl().drawDrawable = layer.gl().readDrawable = nullptr;

    framebuffer.functions.detach(color);
    framebuffer.functions.destroyPrivate(framebuffer);
    textures.destroy(texture);
  }
}

// A context still current in a window that has closed registers a view of another framebuffer's buffer: it takes
// nothing more of the window's buffers, whose records went with the window.
TEST(ApplicationFramebuffer, TakesAViewBesideAWindowThatHasClosed) {
  TestLayer layer;
  const Drawable& window = layer.window.drawable;
  Framebuffer framebuffer{};
  RenderBuffer color{.internalFormat = GL_RGBA8, .bitsPerPixel = 32};
  const FramebufferFunctions& functions = framebuffer.functions;
  ASSERT_TRUE(window.installFramebufferFunctions(framebuffer));
  ASSERT_TRUE(window.createBufferDeviceRecord(color, 0));
  TextureObject texture{};
  const TextureImages images(texture, FormatId::RGBA8888);
  texture.storage = BufferStorage::allocate(layer.context(), norl3d::ResourceKind::TEXTURE, {8, 8, 1, {}, 32});
  ASSERT_TRUE(texture.storage);

  // The context is neither flushed nor released, so it enters the next call still current in the
  // closed window. The function table used from here on lives in the framebuffer and does not go
  // with the window.
  layer.window.close();
  EXPECT_TRUE(functions.attachTextureImage(layer.context(), color, &texture, 0));
  functions.detach(color);
  functions.destroyPrivate(framebuffer);
  texture.storage->release(layer.context());
}

}  // namespace
}  // namespace dev
