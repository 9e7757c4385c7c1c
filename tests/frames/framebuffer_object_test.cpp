#include <cmath>
#include <cstring>
#include <sstream>

#include "testkit/gl_layer/gl_buffers.h"
#include "testkit/gl_layer/gl_framebuffers.h"
#include "tests/frames/stored_pixels.h"

// Framebuffer objects that the chip draws into, as an application renders to a texture: each kind of image, in each
// kind of memory, through each operation, and then the window samples what was drawn.
namespace testkit {
namespace {

using namespace dev;
using enum PrimitiveMode;
using norl3d::PlatformId;
using norl3d::valueOf;

// Every colour here is opaque, as a 16-bit buffer stores it.
constexpr Vec4 BACKGROUND{0, 0, 0, 1};

GlVertex at(float x, float y, float z, const Vec4& color) { return vertexAt(x, y, z, 1, color); }

// A texture whose every image is filled with bytes of its own, so that an image that changes is seen.
Bytes fillingOf(u32 image, std::size_t size) { return Bytes(size, static_cast<u8>(0x11 + 0x22 * image)); }

struct Image {
  const char* name;
  TextureOutline outline;
  FramebufferImage image;
  // Of the face drawn into, defined on its own in this format where it is not 0, as faces may be.
  u32 faceFormat = 0;
};

// What an object draws into: its colour image and its depth buffer, of a renderbuffer, if any.
struct Target {
  Image colour;
  u32 depthFormat = 0;
  bool keepsCopies = false;  // the layer keeps a system copy of each level
};

// A scene in an object: a clear of every buffer; a triangle that passes the depth test and a rectangle that fails it;
// a scissored clear; blending; two stencil tests; a copy of pixels by the blit and by the drawn rectangle; a copy into
// another texture. Then each image of the texture is read back: the one drawn into holds the scene, and the others are
// as they were loaded. Last the window draws a rectangle that samples what was drawn.
class ObjectScene {
 public:
  ObjectScene(Stage& stage, const Target& target, Binding binding)
      : stage_(stage), target_(target), binding_(binding) {}

  void run() {
    GlLayer& layer = stage_.layer();
    GlTextures& textures = layer.part<GlTextures>();
    GlFramebuffers& framebuffers = layer.part<GlFramebuffers>();
    const TextureOutline& outline = target_.colour.outline;
    textures.options.keepsSystemCopies = target_.keepsCopies;
    GlTexture& texture = textures.create(outline);
    loadEveryImage(texture);
    GlFramebuffer& framebuffer = framebuffers.create();
    ASSERT_TRUE(framebuffers.attach(framebuffer, Attachment::COLOR0, texture, target_.colour.image));
    GlRenderbuffer* depth = nullptr;
    const u32 face = outline.target == TextureTarget::CUBE ? target_.colour.image.layer : 0;
    const TextureLevel& level = texture.level({target_.colour.image.level, face});
    const i32 width = static_cast<i32>(level.width), height = static_cast<i32>(level.height);
    if (target_.depthFormat) {
      depth = framebuffers.createRenderbuffer(target_.depthFormat, width, height);
      ASSERT_TRUE(depth);
      ASSERT_TRUE(framebuffers.attach(framebuffer, Attachment::DEPTH, *depth));
      if (depth->record.bits.stencil) {
        ASSERT_TRUE(framebuffers.attach(framebuffer, Attachment::STENCIL, *depth));
      }
    }
    ASSERT_EQ(framebuffers.status(framebuffer), FramebufferStatus::COMPLETE);
    ASSERT_TRUE(framebuffers.bind(&framebuffer, binding_));

    const u32 depthBits = depth ? depth->record.bits.depth : 24;
    ExpectedFrame expected(width, height, BACKGROUND, depthBits, FRONT_BUFFER);
    drawScene(expected, width, height, depth != nullptr, depth && depth->record.bits.stencil);
    GlTexture& copy = copyIntoTexture(expected);
    layer.finish();

    SCOPED_TRACE(testing::Message() << "in " << width << " by " << height << " pixels");
    // A volume's level holds its slices one after the other.
    const bool isVolume = outline.target == TextureTarget::VOLUME;
    const u32 slice = isVolume ? target_.colour.image.layer : 0;
    const std::size_t sliceBytes = textures.byteCount(texture, {level.index, face}) / level.depth;
    const Bytes drawn = textures.read(texture, {level.index, face});
    const Bytes image(drawn.begin() + slice * sliceBytes, drawn.begin() + (slice + 1) * sliceBytes);
    EXPECT_EQ(expected.compare(asPixels(image, level.format->formatId)), "");
    // The layer's own read-back maps the buffer, and finds the image where it lies in its texture's memory.
    if (level.format->formatId == FormatId::RGBA8888) {
      EXPECT_EQ(expected.compare(layer.part<GlBuffers>().read(layer.gl().drawBuffers[0])), "") << "read by the layer";
    }
    for (const auto& [id, loaded] : images_) {
      const bool isDrawn = id.level == level.index && id.face == face;
      Bytes now = textures.read(texture, id);
      Bytes before = loaded;
      if (isDrawn && !isVolume) continue;
      if (isDrawn) {  // the other slices
        now.erase(now.begin() + slice * sliceBytes, now.begin() + (slice + 1) * sliceBytes);
        before.erase(before.begin() + slice * sliceBytes, before.begin() + (slice + 1) * sliceBytes);
      }
      EXPECT_EQ(now, before) << "level " << id.level << ", face " << id.face;
    }
    if (depth) {
      EXPECT_EQ(expected.compareDepthAndStencil(layer.part<GlBuffers>().read(DEPTH_BUFFER), depth->record.bits.stencil),
                "");
    }
    if (readsFirstLayer()) {
      EXPECT_EQ(copied_.compare(asPixels(textures.read(copy), copy.level().format->formatId)), "");
    } else {
      EXPECT_EQ(textures.read(copy), Bytes(textures.byteCount(copy), 0));
    }

    ASSERT_TRUE(framebuffers.bind(nullptr, binding_));
    if (outline.target == TextureTarget::TWO_D) sampleInWindow(texture, level);
  }

 private:
  void loadEveryImage(GlTexture& texture) {
    GlTextures& textures = stage_.layer().part<GlTextures>();
    for (u32 face = 0; face < texture.faceCount; ++face) {
      for (u32 level = 0; level < texture.outline.levelCount; ++level) {
        const ImageId image{level, face};
        const bool isDrawnFace = texture.target == TextureTarget::CUBE && face == target_.colour.image.layer;
        texture.outline.internalFormat = isDrawnFace ? drawnFormat() : target_.colour.outline.internalFormat;
        textures.load(texture, fillingOf(static_cast<u32>(images_.size()), byteCount(texture, image)), image);
        images_.emplace_back(image, textures.read(texture, image));
      }
    }
    texture.outline.internalFormat = target_.colour.outline.internalFormat;
  }

  // Of the image as it is about to be defined, in the outline's format.
  std::size_t byteCount(GlTexture& texture, ImageId image) {
    GlLayer& layer = stage_.layer();
    const TextureLevel& level = texture.level(image);
    const FormatId format =
        layer.procs().chooseTextureFormat(layer.context(), texture.outline.internalFormat)->formatId;
    return std::size_t{level.width} * level.height * level.depth * layer.gl().bytesPerUnit(format);
  }

  u32 drawnFormat() const {
    return target_.colour.faceFormat ? target_.colour.faceFormat : target_.colour.outline.internalFormat;
  }

  void drawScene(ExpectedFrame& expected, i32 width, i32 height, bool hasDepth, bool hasStencil) {
    GlLayer& layer = stage_.layer();
    GlContext& gl = layer.gl();
    gl.viewport = gl.scissor = {0, 0, width, height};
    layer.validate();
    const auto clear = [&](const Vec4& color, u32 mask) {
      std::ranges::copy(color, gl.clearColor);
      layer.part<GlBuffers>().clear(mask);
      expected.clear(gl, mask);
    };
    const auto draw = [&](const std::vector<GlVertex>& vertices) {
      EXPECT_EQ(layer.part<GlDrawing>().draw(TRIANGLES, vertices), DrawResult::DRAWN);
      expected.draw(gl, TRIANGLES, vertices, primaryColor);
    };
    gl.clearStencil = 0;
    u32 everyBuffer = GL_COLOR_BUFFER_BIT;
    if (hasDepth) everyBuffer |= GL_DEPTH_BUFFER_BIT;
    if (hasStencil) everyBuffer |= GL_STENCIL_BUFFER_BIT;
    clear({0, 0, 1, 1}, everyBuffer);
    if (hasDepth) {
      layer.enable(GL_DEPTH_TEST);
      draw({at(-0.9f, -0.9f, -0.5f, RED), at(0.8f, -0.7f, -0.5f, RED), at(-0.6f, 0.9f, -0.5f, RED)});
      draw(rectangle(-1, -1, 0.5f, 0.5f, 0.5f, WHITE));
      layer.disable(GL_DEPTH_TEST);
    }
    // The rest keeps to whole pixels, so that the copies take pixels that no edge passes near the centre of.
    const auto inPixels = [&](i32 x0, i32 y0, i32 x1, i32 y1, const Vec4& color) {
      const auto clipX = [&](i32 x) { return 2.0f * static_cast<float>(x) / static_cast<float>(width) - 1; };
      const auto clipY = [&](i32 y) { return 2.0f * static_cast<float>(y) / static_cast<float>(height) - 1; };
      return rectangle(clipX(x0), clipY(y0), clipX(x1), clipY(y1), 0, color);
    };
    layer.enable(GL_SCISSOR_TEST);
    for (const auto& [box, color] : {std::pair(Box{1, 2, 4, 4}, Vec4{0, 1, 0, 1}), {Box{2, 3, 1, 2}, {1, 1, 0, 1}}}) {
      gl.scissor = box;
      layer.validate(GROUP_SCISSOR);
      clear(color, GL_COLOR_BUFFER_BIT);
    }
    layer.disable(GL_SCISSOR_TEST);

    gl.blendSource = gl.blendDest = gl.blendAlphaSource = gl.blendAlphaDest = BlendFactorIndex::ONE;
    layer.enable(GL_BLEND);
    draw(inPixels(width / 2, 0, width, height / 2, RED));
    layer.disable(GL_BLEND);

    if (hasStencil) {
      StencilRecord& stencil = gl.stencil;
      const auto useStencil = [&](CompareIndex function, StencilOpIndex pass) {
        stencil.front = stencil.back = {0xFF, function, 1, 0xFF, StencilOpIndex::KEEP, StencilOpIndex::KEEP, pass};
        layer.validate(GROUP_STENCIL);
      };
      layer.enable(GL_STENCIL_TEST);
      useStencil(CompareIndex::ALWAYS, StencilOpIndex::REPLACE);
      draw(inPixels(width / 4, height / 2, 3 * width / 4, height, {1, 0, 1, 1}));
      useStencil(CompareIndex::EQUAL, StencilOpIndex::INCREMENT);
      draw(inPixels(width / 2, height / 4, width, height, {1, 1, 0, 1}));
      layer.disable(GL_STENCIL_TEST);
    }

    // The blit copies a plain copy; a colour mask leaves it to the rectangle.
    copyPixels(expected, {1, 2, 4, 4}, static_cast<float>(width) - 5, static_cast<float>(height) - 5);
    gl.colorMask[3] = 0;
    layer.procs().updateColorMask(layer.context());
    copyPixels(expected, {1, 2, 3, 3}, static_cast<float>(width / 2), 1);
    gl.colorMask[3] = 1;
    layer.procs().updateColorMask(layer.context());
  }

  // The kernel driver reads a texture's image by its level alone, so a copy that reads another face or slice than the
  // first is the layer's, whose stand-in draws nothing.
  bool readsFirstLayer() const { return target_.colour.image.layer == 0; }

  void copyPixels(ExpectedFrame& expected, const Box& from, float x, float y) {
    GlLayer& layer = stage_.layer();
    GlBuffers& buffers = layer.part<GlBuffers>();
    const u32 mode = static_cast<u32>(buffers.copyMode());
    buffers.copyLeftToLayer.reset();
    layer.gl().dispatch.pixelRectB(layer.context(), x, y, from.x, from.y, from.width, from.height, GL_COLOR, mode);
    EXPECT_EQ(buffers.copyLeftToLayer.has_value(), !readsFirstLayer());
    if (!readsFirstLayer()) return;
    const ExpectedFrame source = expected;
    expected.copyPixels(layer.gl(), source, from, x, y, GL_COLOR, {1, 1, 1, 1});
  }

  // A part of the read buffer into a texture of its size.
  GlTexture& copyIntoTexture(const ExpectedFrame& expected) {
    GlTextures& textures = stage_.layer().part<GlTextures>();
    constexpr u32 copyWidth = 4, copyHeight = 4;
    GlTexture& copy = textures.create({.internalFormat = drawnFormat(), .width = copyWidth, .height = copyHeight});
    textures.load(copy, Bytes(textures.byteCount(copy), 0));
    stage_.layer().settings()[Setting::COPY_TEXTURE_BY_BLIT] = 1;
    const Box from{1, 2, static_cast<i32>(copyWidth), static_cast<i32>(copyHeight)};
    EXPECT_EQ(textures.copyFromBuffer(copy, from, 0, 0), readsFirstLayer());
    copied_ = ExpectedFrame(static_cast<i32>(copyWidth), static_cast<i32>(copyHeight), BACKGROUND, 24, FRONT_BUFFER);
    if (!readsFirstLayer()) return copy;
    GlContext shifted = stage_.layer().gl();
    shifted.viewport = {0, 0, static_cast<i32>(copyWidth), static_cast<i32>(copyHeight)};
    copied_.copyPixels(shifted, expected, from, 0, 0, GL_COLOR, {1, 1, 1, 1});
    return copy;
  }

  // The window takes the image as the texture's only level, and shows it whole.
  void sampleInWindow(GlTexture& texture, const TextureLevel& level) {
    const Bytes texels = stage_.layer().part<GlTextures>().read(texture, {level.index, 0});
    const std::vector<u32> drawn = asPixels(texels, level.format->formatId);
    texture.baseLevel = texture.maxLevel = static_cast<i32>(level.index);
    stage_.bindTexture(0, &texture);
    stage_.layer().validate();
    std::vector<GlVertex> corners = rectangle(-1, -1, 1, 1, 0, WHITE);
    for (GlVertex& corner : corners)
      corner.texCoords[0] = {(corner.position[0] + 1) / 2, (corner.position[1] + 1) / 2, 0, 1};
    stage_.draw(
        TRIANGLES, corners,
        [&](const GlVertex& fragment) {
          const Vec4 st = projected(fragment.texCoords[0]);
          const u32 x = std::min(static_cast<u32>(st[0] * level.width), level.width - 1);
          const u32 y = std::min(static_cast<u32>(st[1] * level.height), level.height - 1);
          const u32 pixel = drawn[y * level.width + x];
          const auto channel = [&](u32 shift) { return static_cast<float>(pixel >> shift & 0xFF) / 255; };
          return std::optional(Vec4{channel(16), channel(8), channel(0), channel(24)});
        },
        TEXTURED);
    EXPECT_EQ(stage_.differences(), "");
  }

  Stage& stage_;
  const Target target_;
  const Binding binding_;
  std::vector<std::pair<ImageId, Bytes>> images_;
  ExpectedFrame copied_{1, 1, BACKGROUND, 24, FRONT_BUFFER};
};

using enum TextureTarget;

// Images at level 0 and above, on faces and slices, of sizes that are no multiple of a tile. An image after the first
// of a 16-row level or face starts inside a Y tile.
const Image LEVEL_0{"level 0", {.width = 32, .height = 32, .levelCount = 6}, {}};
const Image LEVEL_1{"level 1", {.width = 32, .height = 32, .levelCount = 6}, {1, 0}};
const Image LEVEL_1_ODD{"level 1 of 37 by 19", {.width = 37, .height = 19, .levelCount = 6}, {1, 0}};
const Image INSIDE_Y_TILE{"level 1 of 64 by 16", {.width = 64, .height = 16, .levelCount = 7}, {1, 0}};
const Image FACE_3{"face 3", {.target = CUBE, .width = 16, .height = 16, .levelCount = 5}, {0, 3}};
const Image FACE_0_LEVEL_1{"face 0 at level 1", {.target = CUBE, .width = 16, .height = 16, .levelCount = 5}, {1, 0}};
const Image SLICE_2{"slice 2", {.target = VOLUME, .width = 8, .height = 8, .depth = 4}, {0, 2}};
// Whose view must keep the volume's depth to find the slices of a level after the first.
const Image SLICE_1_LEVEL_1{
    "slice 1 of level 1", {.target = VOLUME, .width = 16, .height = 16, .depth = 4, .levelCount = 3}, {1, 1}};
const Image SIXTEEN_BIT{
    "16-bit level 1", {.internalFormat = GL_RGB5, .width = 32, .height = 16, .levelCount = 6}, {1, 0}};

const Image HALF_FLOAT{
    "half floats at level 1", {.internalFormat = GL_RGBA16F, .width = 16, .height = 16, .levelCount = 5}, {1, 0}};
const Image FLOAT_FACE{
    "floats on face 5", {.target = CUBE, .internalFormat = GL_RGBA32F, .width = 8, .height = 8}, {0, 5}};

// A cube map's faces may be defined one by one, each in a format of its own.
const Image SIXTEEN_BIT_FACE{
    "16-bit face 2 of a 32-bit cube", {.target = CUBE, .width = 16, .height = 16}, {0, 2}, GL_RGB5};

const Target TARGETS[] = {
    {SLICE_2, 0, true},
    {SIXTEEN_BIT_FACE},
    {HALF_FLOAT, GL_DEPTH24_STENCIL8},
    {FLOAT_FACE},
    {LEVEL_0, GL_DEPTH_STENCIL},
    {LEVEL_1, GL_DEPTH_COMPONENT24},
    {LEVEL_1_ODD},
    {INSIDE_Y_TILE, GL_DEPTH_COMPONENT},
    {FACE_3},
    {FACE_0_LEVEL_1, GL_DEPTH24_STENCIL8},
    {SLICE_2},
    {SLICE_1_LEVEL_1},
    {SIXTEEN_BIT, GL_DEPTH_COMPONENT16},
};

TEST(FramebufferObject, DrawsIntoEachImageOfATexture) {
  for (const Target& target : TARGETS) {
    for (const bool tiled : {false, true}) {
      for (u32 run = 0; const Family& family : FAMILIES) {
        for (const VertexPath path : PATHS) {
          const Binding binding = run++ % 2 == 0 ? Binding::MAKE_CURRENT : Binding::DRAWABLE_CHANGED;
          SCOPED_TRACE(testing::Message()
                       << target.colour.name << (target.keepsCopies ? ", system copies kept" : "") << ", depth "
                       << target.depthFormat << (tiled ? ", tiled" : ", in rows") << ", family " << valueOf(family.id)
                       << (path == VertexPath::CHIP ? ", chip" : ", layer") << ", " << nameOf(binding));
          Stage stage({family.id, path, tiled ? family.errata : std::vector<norl3d::Feature>{}});
          ObjectScene(stage, target, binding).run();
        }
      }
    }
  }
}

// ---- Completeness, draw and read buffers, and a texture that changes under its attachment.

struct Completeness {
  const char* name;
  std::function<void(GlFramebuffers&, GlTextures&, GlFramebuffer&)> build;
  FramebufferStatus status;
};

TEST(FramebufferObject, IsCompleteAsOpenGLSays) {
  using enum FramebufferStatus;
  const auto texture = [](GlTextures& textures, u32 width, u32 internalFormat = GL_RGBA8) -> GlTexture& {
    GlTexture& made = textures.create({.internalFormat = internalFormat, .width = width, .height = 8});
    textures.load(made, Bytes(textures.byteCount(made), 0));
    return made;
  };
  const Completeness CASES[] = {
      {"nothing attached", [](GlFramebuffers&, GlTextures&, GlFramebuffer&) {}, MISSING_ATTACHMENT},
      {"a level without an image",
       [](GlFramebuffers& f, GlTextures& t, GlFramebuffer& o) {
         f.attach(o, Attachment::COLOR0, t.create({.width = 8, .height = 8, .levelCount = 2}), {1, 0});
       },
       INCOMPLETE_ATTACHMENT},
      {"colour and depth of two sizes",
       [&](GlFramebuffers& f, GlTextures& t, GlFramebuffer& o) {
         f.attach(o, Attachment::COLOR0, texture(t, 8));
         f.attach(o, Attachment::DEPTH, *f.createRenderbuffer(GL_DEPTH_COMPONENT, 16, 8));
       },
       INCOMPLETE_DIMENSIONS},
      {"two colour formats",
       [&](GlFramebuffers& f, GlTextures& t, GlFramebuffer& o) {
         f.attach(o, Attachment::COLOR0, texture(t, 8));
         f.attach(o, Attachment::COLOR1, texture(t, 8, GL_RGB5));
       },
       INCOMPLETE_FORMATS},
      {"a depth buffer at the stencil's place",
       [&](GlFramebuffers& f, GlTextures& t, GlFramebuffer& o) {
         f.attach(o, Attachment::COLOR0, texture(t, 8));
         f.attach(o, Attachment::STENCIL, *f.createRenderbuffer(GL_DEPTH_COMPONENT16, 8, 8));
       },
       INCOMPLETE_ATTACHMENT},
      {"a depth buffer of 24 bits at the depth's place and the stencil's",
       [&](GlFramebuffers& f, GlTextures& t, GlFramebuffer& o) {
         f.attach(o, Attachment::COLOR0, texture(t, 8));
         GlRenderbuffer& depth = *f.createRenderbuffer(GL_DEPTH_COMPONENT24, 8, 8);
         f.attach(o, Attachment::DEPTH, depth);
         f.attach(o, Attachment::STENCIL, depth);
       },
       INCOMPLETE_ATTACHMENT},
      {"a stencil buffer at the depth's place",
       [&](GlFramebuffers& f, GlTextures& t, GlFramebuffer& o) {
         f.attach(o, Attachment::COLOR0, texture(t, 8));
         f.attach(o, Attachment::DEPTH, *f.createRenderbuffer(GL_STENCIL_INDEX8, 8, 8));
       },
       INCOMPLETE_ATTACHMENT},
      {"a draw buffer without an image",
       [&](GlFramebuffers& f, GlTextures& t, GlFramebuffer& o) {
         f.attach(o, Attachment::COLOR1, texture(t, 8));
         o.readBuffer = 1;
       },
       INCOMPLETE_DRAW_BUFFER},
      {"a read buffer without an image",
       [&](GlFramebuffers& f, GlTextures& t, GlFramebuffer& o) {
         f.attach(o, Attachment::COLOR0, texture(t, 8));
         o.readBuffer = 2;
       },
       INCOMPLETE_READ_BUFFER},
      {"depth and stencil apart",
       [&](GlFramebuffers& f, GlTextures& t, GlFramebuffer& o) {
         f.attach(o, Attachment::COLOR0, texture(t, 8));
         f.attach(o, Attachment::DEPTH, *f.createRenderbuffer(GL_DEPTH_COMPONENT16, 8, 8));
         f.attach(o, Attachment::STENCIL, *f.createRenderbuffer(GL_STENCIL_INDEX8, 8, 8));
       },
       UNSUPPORTED},
      {"a stencil buffer alone",
       [&](GlFramebuffers& f, GlTextures& t, GlFramebuffer& o) {
         f.attach(o, Attachment::COLOR0, texture(t, 8));
         f.attach(o, Attachment::STENCIL, *f.createRenderbuffer(GL_STENCIL_INDEX8, 8, 8));
       },
       UNSUPPORTED},
      {"a compressed colour image",
       [&](GlFramebuffers& f, GlTextures& t, GlFramebuffer& o) {
         GlTexture& compressed = t.create({.internalFormat = GL_COMPRESSED_RGBA_S3TC_DXT1, .width = 8, .height = 8});
         t.load(compressed, Bytes(t.byteCount(compressed), 0));
         f.attach(o, Attachment::COLOR0, compressed);
       },
       INCOMPLETE_ATTACHMENT},
      {"a luminance image",
       [&](GlFramebuffers& f, GlTextures& t, GlFramebuffer& o) {
         f.attach(o, Attachment::COLOR0, texture(t, 8, GL_LUMINANCE8));
       },
       INCOMPLETE_ATTACHMENT},
      {"colour, and depth with stencil",
       [&](GlFramebuffers& f, GlTextures& t, GlFramebuffer& o) {
         f.attach(o, Attachment::COLOR0, texture(t, 8));
         GlRenderbuffer& both = *f.createRenderbuffer(GL_DEPTH24_STENCIL8, 8, 8);
         f.attach(o, Attachment::DEPTH, both);
         f.attach(o, Attachment::STENCIL, both);
       },
       COMPLETE},
      {"a renderbuffer's colour",
       [](GlFramebuffers& f, GlTextures&, GlFramebuffer& o) {
         f.attach(o, Attachment::COLOR0, *f.createRenderbuffer(GL_RGBA16F, 8, 8));
       },
       COMPLETE},
  };
  for (const Completeness& test : CASES) {
    SCOPED_TRACE(test.name);
    Stage stage({});
    GlFramebuffers& framebuffers = stage.layer().part<GlFramebuffers>();
    const Drawable* window = stage.gl().drawDrawable;
    GlFramebuffer& framebuffer = framebuffers.create();
    test.build(framebuffers, stage.layer().part<GlTextures>(), framebuffer);
    EXPECT_EQ(framebuffers.status(framebuffer), test.status);
    // Only a complete framebuffer is bound; otherwise the window stays.
    EXPECT_EQ(framebuffers.bind(&framebuffer), test.status == COMPLETE);
    EXPECT_EQ(stage.gl().drawDrawable, test.status == COMPLETE ? &framebuffer.drawable : window);
  }
}

// ---- Each format of a texture that an object may draw into.

// How a format stores a colour whose channels are each 0 or 1, from the lowest address up. A padding byte holds the
// alpha that the chip writes there.
enum class Layout { BGRA8, BGR565, RGBA16F, RGBA32F };

Bytes texelOf(Layout layout, const Vec4& color) {
  const auto byte = [&](u32 c) { return static_cast<u8>(color[c] != 0 ? 0xFF : 0); };
  switch (layout) {
    case Layout::BGRA8: return {byte(2), byte(1), byte(0), byte(3)};
    case Layout::BGR565: {
      const u32 texel = (color[0] != 0 ? 0xF800 : 0) | (color[1] != 0 ? 0x7E0 : 0) | (color[2] != 0 ? 0x1F : 0);
      return {static_cast<u8>(texel), static_cast<u8>(texel >> 8)};
    }
    case Layout::RGBA16F: {
      Bytes texel;
      for (u32 c = 0; c < 4; ++c) texel.insert(texel.end(), {0, static_cast<u8>(color[c] != 0 ? 0x3C : 0)});
      return texel;
    }
    case Layout::RGBA32F: {
      Bytes texel(16);
      std::memcpy(texel.data(), color.data(), texel.size());
      return texel;
    }
  }
  return {};
}

struct FormatCase {
  u32 internalFormat;
  std::optional<Layout> drawn;  // none where the object is not complete
  FramebufferStatus status = FramebufferStatus::COMPLETE;
};

// An object draws into a texture's image in the layout that the texture keeps its texels in, and into nothing past it;
// where the chip cannot, the library refuses the object, and OpenGL's own rules refuse the formats that it draws no
// colour into.
TEST(FramebufferObject, DrawsIntoATextureOfEachFormatInItsLayoutOrIsRefused) {
  using enum FramebufferStatus;
  constexpr u32 WIDTH = 16, HEIGHT = 8;
  constexpr Vec4 OPAQUE_BLUE{0, 0, 1, 1};
  const FormatCase CASES[] = {
      {GL_RGBA8, Layout::BGRA8},
      {GL_RGBA, Layout::BGRA8},
      {GL_RGB10_A2, Layout::BGRA8},
      {GL_RGB8, Layout::BGRA8},
      {GL_RGB, Layout::BGRA8},
      {GL_RGB5, Layout::BGR565},
      {GL_R3_G3_B2, Layout::BGR565},
      {GL_RGBA16F, Layout::RGBA16F},
      {GL_RGBA32F, Layout::RGBA32F},
      {GL_RGBA4, {}, UNSUPPORTED},
      {GL_RGB5_A1, {}, UNSUPPORTED},
      {GL_RGB16F, {}, UNSUPPORTED},
      {GL_RGB32F, {}, UNSUPPORTED},
      {GL_SRGB8_ALPHA8, {}, UNSUPPORTED},
      {GL_LUMINANCE8, {}, INCOMPLETE_ATTACHMENT},
      {GL_ALPHA8, {}, INCOMPLETE_ATTACHMENT},
      {GL_INTENSITY8, {}, INCOMPLETE_ATTACHMENT},
      {GL_LUMINANCE8_ALPHA8, {}, INCOMPLETE_ATTACHMENT},
      {GL_LUMINANCE_ALPHA32F, {}, INCOMPLETE_ATTACHMENT},
  };
  for (const FormatCase& test : CASES) {
    forEachFamilyPathAndBinding([&](PlatformId family, VertexPath path, Binding binding) {
      SCOPED_TRACE(testing::Message() << "internal format 0x" << std::hex << test.internalFormat << std::dec);
      Stage stage({family, path});
      GlLayer& layer = stage.layer();
      GlTextures& textures = layer.part<GlTextures>();
      GlFramebuffers& framebuffers = layer.part<GlFramebuffers>();
      // The second level lies past the first in the texture's memory.
      GlTexture& texture =
          textures.create({.internalFormat = test.internalFormat, .width = WIDTH, .height = HEIGHT, .levelCount = 2});
      for (const u32 level : {0u, 1u})
        textures.load(texture, fillingOf(level, textures.byteCount(texture, {level, 0})), {level, 0});
      const Bytes past = textures.read(texture, {1, 0});
      GlFramebuffer& framebuffer = framebuffers.create();
      ASSERT_TRUE(framebuffers.attach(framebuffer, Attachment::COLOR0, texture));
      EXPECT_EQ(framebuffers.status(framebuffer), test.status);
      // OpenGL's rules aside, the library draws into what it can.
      EXPECT_EQ(framebuffer.framebuffer.functions.validate(framebuffer.framebuffer), test.drawn.has_value());
      if (!test.drawn) {
        EXPECT_FALSE(framebuffers.bind(&framebuffer, binding));
        EXPECT_EQ(textures.read(texture), fillingOf(0, textures.byteCount(texture)));
        return;
      }
      ASSERT_TRUE(framebuffers.bind(&framebuffer, binding));
      GlContext& gl = layer.gl();
      gl.viewport = gl.scissor = {0, 0, WIDTH, HEIGHT};
      layer.validate();
      std::ranges::copy(RED, gl.clearColor);
      layer.part<GlBuffers>().clear(GL_COLOR_BUFFER_BIT);
      EXPECT_EQ(layer.part<GlDrawing>().draw(TRIANGLES, rectangle(-1, -1, 0, 1, 0, OPAQUE_BLUE)), DrawResult::DRAWN);
      layer.finish();

      Bytes expected;
      for (u32 texel = 0; texel < WIDTH * HEIGHT; ++texel) {
        const Bytes stored = texelOf(*test.drawn, texel % WIDTH < WIDTH / 2 ? OPAQUE_BLUE : RED);
        expected.insert(expected.end(), stored.begin(), stored.end());
      }
      EXPECT_EQ(textures.read(texture), expected);
      // The layer's own read-back steps through the image by the size of a pixel that its buffer says.
      EXPECT_EQ(layer.part<GlBuffers>().readStored(gl.drawBuffers[0], {0, 0, WIDTH, HEIGHT}).bytes, expected)
          << "read by the layer";
      EXPECT_EQ(textures.read(texture, {1, 0}), past);
      EXPECT_EQ(stage.kernel().problems(), std::vector<std::string>{});
      ASSERT_TRUE(framebuffers.bind(nullptr, binding));
    });
  }
}

// The texels of a texture whose every texel is one colour, as GL_RGBA8 stores it.
Bytes filled(GlTextures& textures, GlTexture& texture, const Vec4& color) {
  const u32 word = toUnorm(color[2], 255) | toUnorm(color[1], 255) << 8 | toUnorm(color[0], 255) << 16 |
                   toUnorm(color[3], 255) << 24;
  Bytes texels(textures.byteCount(texture));
  for (std::size_t at = 0; at < texels.size(); at += 4) std::memcpy(&texels[at], &word, 4);
  return texels;
}

// Draw buffers and the read buffer name colour attachments, and the window has its own back when it is bound again.
TEST(FramebufferObject, DrawsIntoTheAttachmentsThatTheDrawBuffersNameAndReadsTheOneThatTheReadBufferNames) {
  for (const PlatformId family : {PlatformId::P4, PlatformId::P8}) {
    for (const Binding binding : {Binding::MAKE_CURRENT, Binding::DRAWABLE_CHANGED}) {
      SCOPED_TRACE(testing::Message() << "family " << valueOf(family) << ", " << nameOf(binding));
      Stage stage({family});
      GlLayer& layer = stage.layer();
      layer.settings()[Setting::COPY_TEXTURE_BY_BLIT] = 1;
      GlTextures& textures = layer.part<GlTextures>();
      GlFramebuffers& framebuffers = layer.part<GlFramebuffers>();
      const auto texture = [&] {
        GlTexture& made = textures.create({.width = 16, .height = 16});
        textures.load(made, Bytes(textures.byteCount(made), 0));
        return &made;
      };
      GlTexture* const images[] = {texture(), texture()};
      GlFramebuffer& framebuffer = framebuffers.create();
      for (u32 attachment = 0; attachment < 2; ++attachment)
        ASSERT_TRUE(framebuffers.attach(framebuffer, Attachment{attachment}, *images[attachment]));
      ASSERT_TRUE(framebuffers.bind(&framebuffer, binding));
      stage.gl().viewport = stage.gl().scissor = {0, 0, 16, 16};
      layer.validate();

      const auto clear = [&](const Vec4& color) {
        std::ranges::copy(color, stage.gl().clearColor);
        layer.part<GlBuffers>().clear(GL_COLOR_BUFFER_BIT);
      };
      const std::optional<u32> both[] = {0, 1}, second[] = {1};
      framebuffers.drawBuffers(both);
      clear(RED);
      EXPECT_EQ(layer.softwareDraws, 0u);
      framebuffers.drawBuffers(second);
      clear({0, 1, 0, 1});
      for (const auto& [attachment, color] : {std::pair(0u, RED), {1u, Vec4{0, 1, 0, 1}}}) {
        GlTexture& copy = *texture();
        framebuffers.readBuffer(attachment);
        EXPECT_TRUE(textures.copyFromBuffer(copy, {0, 0, 16, 16}, 0, 0));
        EXPECT_EQ(textures.read(copy), filled(textures, copy, color)) << "read buffer " << attachment;
        EXPECT_EQ(textures.read(*images[attachment]), filled(textures, *images[attachment], color));
      }

      // A texture that is redefined is attached anew at the next bind, and one that is deleted is attached no more.
      textures.redefine(*images[1], {.width = 8, .height = 8});
      textures.load(*images[1], Bytes(textures.byteCount(*images[1]), 0));
      EXPECT_EQ(framebuffers.status(framebuffer), FramebufferStatus::INCOMPLETE_DIMENSIONS);
      framebuffers.detach(framebuffer, Attachment::COLOR0);
      const std::optional<u32> first[] = {1};
      framebuffers.drawBuffers(first);
      framebuffers.readBuffer(1);
      ASSERT_TRUE(framebuffers.bind(&framebuffer, binding));
      stage.gl().viewport = stage.gl().scissor = {0, 0, 8, 8};
      layer.validate();
      clear(BLUE);
      layer.finish();
      EXPECT_EQ(textures.read(*images[1]), filled(textures, *images[1], BLUE));
      textures.destroy(*images[1]);
      EXPECT_EQ(framebuffers.status(framebuffer), FramebufferStatus::MISSING_ATTACHMENT);

      // The window is as it was.
      ASSERT_TRUE(framebuffers.bind(nullptr, binding));
      EXPECT_EQ(stage.differences(), "");
    }
  }
}

// Of two images of 32-bit texels.
std::size_t changedTexels(const Bytes& now, const Bytes& before) {
  std::size_t changed = 0;
  for (std::size_t at = 0; at + 4 <= std::min(now.size(), before.size()); at += 4)
    changed += !std::equal(&now[at], &now[at] + 4, &before[at]);
  return changed + (std::max(now.size(), before.size()) - std::min(now.size(), before.size())) / 4;
}

// An object bound for drawing that stops being complete: OpenGL refuses every draw, clear and copy of pixels into it,
// and every copy out of it, with GL_INVALID_FRAMEBUFFER_OPERATION_EXT, and none reaches the chip or the layer's own
// routines. Once it is complete again, they draw. Each change here leaves the object bound and incomplete.
TEST(FramebufferObject, RefusesWhatDrawsIntoItOrReadsFromItWhileItIsNotComplete) {
  using enum FramebufferStatus;
  constexpr i32 SIZE = 16;
  struct Parts {
    GlFramebuffers& framebuffers;
    GlTextures& textures;
    GlFramebuffer& framebuffer;
    GlTexture& color;
    GlRenderbuffer& depth;  // of the colour's size, at the depth's place
    GlRenderbuffer* otherRenderbuffer = nullptr;
    GlTexture* otherTexture = nullptr;
  };
  const auto sized = [](Parts& p, i32 size) {
    p.textures.redefine(p.color, {.width = static_cast<u32>(size), .height = static_cast<u32>(size)});
    p.textures.load(p.color, Bytes(p.textures.byteCount(p.color), 0x40));
  };
  const struct {
    const char* name;
    std::function<void(Parts&)> breaks, mends;
    FramebufferStatus status;
  } CASES[] = {
      {"a depth buffer of 8 by 8 in place of the colour's size",
       [](Parts& p) {
         p.framebuffers.attach(p.framebuffer, Attachment::DEPTH,
                               *p.framebuffers.createRenderbuffer(GL_DEPTH_COMPONENT24, 8, 8));
       },
       [](Parts& p) { p.framebuffers.attach(p.framebuffer, Attachment::DEPTH, p.depth); }, INCOMPLETE_DIMENSIONS},
      {"the colour's texture defined again at 8 by 8", [&](Parts& p) { sized(p, 8); },
       [&](Parts& p) { sized(p, SIZE); }, INCOMPLETE_DIMENSIONS},
      {"the colour's texture defined again without an image",
       [](Parts& p) { p.textures.redefine(p.color, {.width = SIZE, .height = SIZE}); },
       [](Parts& p) { p.textures.load(p.color, Bytes(p.textures.byteCount(p.color), 0x40)); }, INCOMPLETE_ATTACHMENT},
      {"a depth buffer at colour attachment 1",
       [](Parts& p) {
         p.framebuffers.attach(p.framebuffer, Attachment::COLOR1,
                               *p.framebuffers.createRenderbuffer(GL_DEPTH_COMPONENT24, SIZE, SIZE));
       },
       [](Parts& p) { p.framebuffers.detach(p.framebuffer, Attachment::COLOR1); }, INCOMPLETE_ATTACHMENT},
      {"the colour detached", [](Parts& p) { p.framebuffers.detach(p.framebuffer, Attachment::COLOR0); },
       [](Parts& p) { p.framebuffers.attach(p.framebuffer, Attachment::COLOR0, p.color); }, INCOMPLETE_DRAW_BUFFER},
      {"a draw buffer that names attachment 1, which has no image",
       [](Parts& p) {
         const std::optional<u32> both[] = {0, 1};
         p.framebuffers.drawBuffers(both);
       },
       [](Parts& p) {
         const std::optional<u32> first[] = {0};
         p.framebuffers.drawBuffers(first);
       },
       INCOMPLETE_DRAW_BUFFER},
      {"a read buffer that names attachment 1, which has no image", [](Parts& p) { p.framebuffers.readBuffer(1); },
       [](Parts& p) { p.framebuffers.readBuffer(0); }, INCOMPLETE_READ_BUFFER},
      {"the colour's level loaded at 8 by 8",
       [](Parts& p) { p.textures.resizeBase(p.color, 8, 8, Bytes(8 * 8 * 4, 0x40)); },
       [](Parts& p) { p.textures.resizeBase(p.color, SIZE, SIZE, Bytes(SIZE * SIZE * 4, 0x40)); },
       INCOMPLETE_DIMENSIONS},
      {"a depth buffer of 8 by 8 that is deleted again",
       [](Parts& p) {
         p.otherRenderbuffer = p.framebuffers.createRenderbuffer(GL_DEPTH_COMPONENT24, 8, 8);
         p.framebuffers.attach(p.framebuffer, Attachment::DEPTH, *p.otherRenderbuffer);
       },
       [](Parts& p) { p.framebuffers.destroyRenderbuffer(*p.otherRenderbuffer); }, INCOMPLETE_DIMENSIONS},
      {"a texture of 8 by 8 at colour attachment 1 that is deleted again",
       [](Parts& p) {
         p.otherTexture = &p.textures.create({.width = 8, .height = 8});
         p.textures.load(*p.otherTexture, Bytes(p.textures.byteCount(*p.otherTexture), 0));
         p.framebuffers.attach(p.framebuffer, Attachment::COLOR1, *p.otherTexture);
       },
       [](Parts& p) { p.textures.destroy(*p.otherTexture); }, INCOMPLETE_DIMENSIONS},
  };
  for (const auto& test : CASES) {
    forEachFamilyPathAndBinding([&](PlatformId family, VertexPath path, Binding binding) {
      SCOPED_TRACE(test.name);
      Stage stage({family, path});
      GlLayer& layer = stage.layer();
      GlTextures& textures = layer.part<GlTextures>();
      GlFramebuffers& framebuffers = layer.part<GlFramebuffers>();
      GlBuffers& buffers = layer.part<GlBuffers>();
      GlTexture& color = textures.create({.width = SIZE, .height = SIZE});
      textures.load(color, Bytes(textures.byteCount(color), 0x40));
      GlTexture& copy = textures.create({.width = 4, .height = 4});
      textures.load(copy, Bytes(textures.byteCount(copy), 0));
      GlFramebuffer& framebuffer = framebuffers.create();
      GlRenderbuffer* depth = framebuffers.createRenderbuffer(GL_DEPTH_COMPONENT24, SIZE, SIZE);
      ASSERT_TRUE(depth);
      ASSERT_TRUE(framebuffers.attach(framebuffer, Attachment::COLOR0, color));
      ASSERT_TRUE(framebuffers.attach(framebuffer, Attachment::DEPTH, *depth));
      ASSERT_TRUE(framebuffers.bind(&framebuffer, binding));
      stage.gl().viewport = stage.gl().scissor = {0, 0, SIZE, SIZE};
      layer.settings()[Setting::COPY_TEXTURE_BY_BLIT] = 1;
      layer.validate();
      std::ranges::copy(RED, stage.gl().clearColor);
      Parts parts{framebuffers, textures, framebuffer, color, *depth};

      test.breaks(parts);
      ASSERT_EQ(stage.gl().drawDrawable, &framebuffer.drawable) << "the object is no longer bound";
      // What a refused verb would have changed, where the colour has an image.
      const std::optional<Bytes> before =
          color.definedLevels[0] & 1 ? std::optional(textures.read(color)) : std::nullopt;
      const u32 softwareDraws = layer.softwareDraws;
      const auto expectRefused = [&](const char* verb) {
        EXPECT_EQ(std::exchange(stage.gl().firstError, GL_NO_ERROR), GL_INVALID_FRAMEBUFFER_OPERATION_EXT) << verb;
        EXPECT_EQ(layer.softwareDraws, softwareDraws) << verb << " reached the layer's own routines";
      };
      buffers.clear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
      expectRefused("clear");
      EXPECT_EQ(layer.part<GlDrawing>().draw(TRIANGLES, rectangle(-1, -1, 1, 1, BLUE)), DrawResult::FAILED);
      expectRefused("draw");
      buffers.copyPixels({0, 0, 4, 4}, 8, 8);
      expectRefused("copy of pixels");
      EXPECT_FALSE(textures.copyFromBuffer(copy, {0, 0, 4, 4}, 0, 0));
      expectRefused("copy into a texture");
      // Asked only now: the status is what the layer finds at each change, not only when asked.
      EXPECT_EQ(framebuffers.status(framebuffer), test.status);
      layer.finish();
      if (before) {
        EXPECT_EQ(changedTexels(textures.read(color), *before), 0u) << "drawn into";
      }
      EXPECT_EQ(changedTexels(textures.read(copy), Bytes(textures.byteCount(copy), 0)), 0u) << "copied from";

      test.mends(parts);
      buffers.clear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
      EXPECT_EQ(stage.gl().firstError, GL_NO_ERROR);
      ASSERT_EQ(framebuffers.status(framebuffer), COMPLETE);
      layer.finish();
      EXPECT_EQ(changedTexels(textures.read(color), filled(textures, color, RED)), 0u)
          << "not all drawn into once complete";
      EXPECT_EQ(stage.kernel().problems(), std::vector<std::string>{});
      ASSERT_TRUE(framebuffers.bind(nullptr, binding));
    });
  }
}

// After each change of the read or the draw buffers, a copy of pixels reads the one and writes the other, by the blit
// and by the drawn rectangle, and a draw lands in the draw buffer.
TEST(FramebufferObject, CopiesFromTheReadBufferIntoTheDrawBufferAfterEachChangeOfEither) {
  constexpr i32 SIZE = 16;
  const auto wordOf = [](const Vec4& color) {
    return toUnorm(color[2], 255) | toUnorm(color[1], 255) << 8 | toUnorm(color[0], 255) << 16 |
           toUnorm(color[3], 255) << 24;
  };
  const auto paint = [&](std::vector<u32>& pixels, const Box& box, u32 word) {
    for (i32 y = box.y; y < box.y + box.height; ++y) std::fill_n(pixels.begin() + y * SIZE + box.x, box.width, word);
  };
  struct Change {
    u32 drawBuffer, readBuffer;
  };
  // Each copy and draw goes where none before it went.
  const Change CHANGES[] = {{0, 1}, {1, 0}, {1, 1}, {0, 0}};
  forEachFamilyPathAndBinding([&](PlatformId family, VertexPath path, Binding binding) {
    Stage stage({family, path});
    GlLayer& layer = stage.layer();
    GlContext& gl = layer.gl();
    GlTextures& textures = layer.part<GlTextures>();
    GlFramebuffers& framebuffers = layer.part<GlFramebuffers>();
    GlBuffers& buffers = layer.part<GlBuffers>();
    const Vec4 fills[] = {RED, {0, 1, 0, 1}};
    std::vector<GlTexture*> images;
    std::vector<std::vector<u32>> expected;
    GlFramebuffer& framebuffer = framebuffers.create();
    for (u32 attachment = 0; attachment < 2; ++attachment) {
      GlTexture& image = textures.create({.width = SIZE, .height = SIZE});
      textures.load(image, filled(textures, image, fills[attachment]));
      images.push_back(&image);
      expected.emplace_back(SIZE * SIZE, wordOf(fills[attachment]));
      ASSERT_TRUE(framebuffers.attach(framebuffer, Attachment{attachment}, image));
    }
    ASSERT_TRUE(framebuffers.bind(&framebuffer, binding));
    gl.viewport = gl.scissor = {0, 0, SIZE, SIZE};
    layer.validate();

    for (i32 step = 0; const Change& change : CHANGES) {
      SCOPED_TRACE(testing::Message() << "drawing into " << change.drawBuffer << ", reading " << change.readBuffer);
      framebuffers.readBuffer(change.readBuffer);
      const std::optional<u32> drawn[] = {change.drawBuffer};
      framebuffers.drawBuffers(drawn);
      const i32 x = 4 * step++;
      // A draw right after the change, with nothing between that binds the buffers again.
      const auto clipOf = [&](i32 pixel) { return 2.0f * static_cast<float>(pixel) / SIZE - 1; };
      const Vec4 blue{0, 0, 1, 1};
      EXPECT_EQ(
          layer.part<GlDrawing>().draw(TRIANGLES, rectangle(clipOf(x), clipOf(12), clipOf(x + 2), clipOf(14), 0, blue)),
          DrawResult::DRAWN);
      paint(expected[change.drawBuffer], {x, 12, 2, 2}, wordOf(blue));
      // The source is the first column, which nothing writes.
      const auto copy = [&](i32 toY) {
        buffers.copyLeftToLayer.reset();
        gl.dispatch.pixelRectB(layer.context(), static_cast<float>(x), static_cast<float>(toY), 0, 0, 2, 2, GL_COLOR,
                               static_cast<u32>(buffers.copyMode()));
        EXPECT_FALSE(buffers.copyLeftToLayer.has_value());
        paint(expected[change.drawBuffer], {x, toY, 2, 2}, wordOf(fills[change.readBuffer]));
      };
      copy(4);
      // A colour mask leaves the copy to the rectangle.
      gl.colorMask[3] = 0;
      layer.procs().updateColorMask(layer.context());
      copy(8);
      gl.colorMask[3] = 1;
      layer.procs().updateColorMask(layer.context());
    }
    layer.finish();
    for (u32 attachment = 0; attachment < 2; ++attachment) {
      const Bytes texels = textures.read(*images[attachment]);
      std::vector<u32> pixels(texels.size() / 4);
      std::memcpy(pixels.data(), texels.data(), texels.size());
      std::ostringstream wrong;
      for (i32 at = 0; at < SIZE * SIZE; ++at) {
        if (pixels[at] != expected[attachment][at])
          wrong << "pixel " << at % SIZE << ", " << at / SIZE << " is " << std::hex << pixels[at] << " instead of "
                << expected[attachment][at] << std::dec << "; ";
      }
      EXPECT_EQ(wrong.str(), "") << "attachment " << attachment;
    }
    EXPECT_EQ(layer.softwareDraws, 0u);
    ASSERT_TRUE(framebuffers.bind(nullptr, binding));
    EXPECT_EQ(stage.differences(), "");
  });
}

// The kernel driver's copy names each buffer by its memory alone, so a copy from a texture's first image into a later
// image of another must go by the chip's rectangle, and write the image that the draw buffer names.
TEST(FramebufferObject, CopiesPixelsFromAFirstImageIntoTheLevelThatTheDrawBufferNames) {
  forEachFamilyPathAndBinding([&](PlatformId family, VertexPath path, Binding binding) {
    Stage stage({family, path});
    GlLayer& layer = stage.layer();
    GlTextures& textures = layer.part<GlTextures>();
    GlFramebuffers& framebuffers = layer.part<GlFramebuffers>();
    GlTexture& source = textures.create({.width = 16, .height = 16});
    textures.load(source, filled(textures, source, RED));
    GlTexture& levels = textures.create({.width = 32, .height = 32, .levelCount = 2});
    std::vector<Bytes> loaded;
    for (u32 level = 0; level < 2; ++level) {
      loaded.push_back(fillingOf(level, textures.byteCount(levels, {level, 0})));
      textures.load(levels, loaded.back(), {level, 0});
    }
    GlFramebuffer& framebuffer = framebuffers.create();
    ASSERT_TRUE(framebuffers.attach(framebuffer, Attachment::COLOR0, source));
    ASSERT_TRUE(framebuffers.attach(framebuffer, Attachment::COLOR1, levels, {1, 0}));
    ASSERT_TRUE(framebuffers.bind(&framebuffer, binding));
    const std::optional<u32> second[] = {1};
    framebuffers.drawBuffers(second);
    stage.gl().viewport = stage.gl().scissor = {0, 0, 16, 16};
    layer.validate();

    GlBuffers& buffers = layer.part<GlBuffers>();
    layer.gl().dispatch.pixelRectB(layer.context(), 0, 0, 0, 0, 16, 16, GL_COLOR, static_cast<u32>(buffers.copyMode()));
    layer.finish();
    EXPECT_FALSE(buffers.copyLeftToLayer.has_value());
    EXPECT_EQ(textures.read(levels, {1, 0}), filled(textures, source, RED));  // of the size of level 1
    EXPECT_EQ(textures.read(levels, {0, 0}), loaded[0]);
    EXPECT_EQ(stage.kernel().problems(), std::vector<std::string>{});
  });
}

// An attachment names the texture object: an image attached before it has texels is complete, and drawn into, once
// it is defined.
TEST(FramebufferObject, FollowsTheDefinitionsOfAnImageAttachedBeforeItHadTexels) {
  struct Case {
    const char* name;
    TextureOutline outline;
    FramebufferImage image;
    std::optional<TextureOutline> definedAs;  // the texture's outline when the image is defined, if another
  };
  const Case CASES[] = {
      {"level 1 of two", {.width = 2, .height = 2, .levelCount = 2}, {1, 0}, std::nullopt},
      {"a texture of 0 by 0 given a 1 by 1 image",
       {.width = 0, .height = 0},
       {},
       TextureOutline{.width = 1, .height = 1}},
  };
  for (const Case& test : CASES) {
    forEachFamilyPathAndBinding([&](PlatformId family, VertexPath path, Binding binding) {
      SCOPED_TRACE(test.name);
      Stage stage({family, path});
      GlLayer& layer = stage.layer();
      GlTextures& textures = layer.part<GlTextures>();
      GlFramebuffers& framebuffers = layer.part<GlFramebuffers>();
      GlTexture& texture = textures.create(test.outline);
      const ImageId image{test.image.level, 0};
      if (test.image.level != 0) textures.load(texture, Bytes(textures.byteCount(texture), 0x40));
      GlFramebuffer& framebuffer = framebuffers.create();
      EXPECT_FALSE(framebuffers.attach(framebuffer, Attachment::COLOR0, texture, test.image));
      EXPECT_EQ(framebuffers.status(framebuffer), FramebufferStatus::INCOMPLETE_ATTACHMENT);

      if (test.definedAs) textures.redefine(texture, *test.definedAs);
      textures.load(texture, Bytes(textures.byteCount(texture, image), 0x40), image);
      ASSERT_EQ(framebuffers.status(framebuffer), FramebufferStatus::COMPLETE);
      ASSERT_TRUE(framebuffers.bind(&framebuffer, binding));
      const TextureLevel& level = texture.level(image);
      stage.gl().viewport = stage.gl().scissor = {0, 0, static_cast<i32>(level.width), static_cast<i32>(level.height)};
      layer.validate();
      std::ranges::copy(RED, stage.gl().clearColor);
      layer.part<GlBuffers>().clear(GL_COLOR_BUFFER_BIT);
      EXPECT_EQ(layer.softwareDraws, 0u);
      layer.finish();
      Bytes red(textures.byteCount(texture, image));
      for (std::size_t at = 0; at < red.size(); at += 4) red[at + 2] = red[at + 3] = 0xFF;
      EXPECT_EQ(textures.read(texture, image), red);
      EXPECT_EQ(stage.kernel().problems(), std::vector<std::string>{});
      ASSERT_TRUE(framebuffers.bind(nullptr, binding));
    });
  }
}

// A texture that memory pressure pushed out of kernel memory before it was attached: the attachment gives it storage
// again, with its texels, and the object draws into that. Half of it is cleared, so that the other half shows the
// texels that the storage took back.
TEST(FramebufferObject, DrawsIntoATextureThatWentOutOfMemoryBeforeItWasAttached) {
  constexpr i32 SIZE = 16;
  for (const PlatformId family : {PlatformId::P4, PlatformId::P8}) {
    for (const Binding binding : {Binding::MAKE_CURRENT, Binding::DRAWABLE_CHANGED}) {
      SCOPED_TRACE(testing::Message() << "family " << valueOf(family) << ", " << nameOf(binding));
      Stage stage({family});
      GlLayer& layer = stage.layer();
      GlTextures& textures = layer.part<GlTextures>();
      GlFramebuffers& framebuffers = layer.part<GlFramebuffers>();
      GlTexture& texture = textures.create({.width = SIZE, .height = SIZE});
      const Bytes loaded(textures.byteCount(texture), 0x40);
      textures.load(texture, loaded);
      layer.procs().finishAndReclaim(layer.context());
      ASSERT_EQ(texture.storage, nullptr) << "the texture stayed in memory";

      GlFramebuffer& framebuffer = framebuffers.create();
      ASSERT_TRUE(framebuffers.attach(framebuffer, Attachment::COLOR0, texture));
      EXPECT_EQ(framebuffers.status(framebuffer), FramebufferStatus::COMPLETE);
      ASSERT_TRUE(framebuffers.bind(&framebuffer, binding));
      stage.gl().viewport = {0, 0, SIZE, SIZE};
      stage.gl().scissor = {0, 0, SIZE / 2, SIZE};
      layer.enable(GL_SCISSOR_TEST);
      std::ranges::copy(RED, stage.gl().clearColor);
      layer.part<GlBuffers>().clear(GL_COLOR_BUFFER_BIT);
      layer.finish();

      Bytes expected = loaded;
      const Bytes red = filled(textures, texture, RED);
      for (i32 row = 0; row < SIZE; ++row) {
        const std::size_t first = std::size_t{4} * SIZE * row;
        std::copy_n(red.begin() + first, 4 * SIZE / 2, expected.begin() + first);
      }
      EXPECT_EQ(textures.read(texture), expected);
      EXPECT_EQ(stage.kernel().problems(), std::vector<std::string>{});
    }
  }
}

// An attachment that finds no memory for the image's record is made again by the texture's next definition, which
// makes the object complete, and it draws into the image. Defining another level keeps the texture's storage.
TEST(FramebufferObject, AttachesAgainAtTheNextDefinitionAnImageThatFoundNoMemory) {
  constexpr i32 SIZE = 16;
  for (const PlatformId family : {PlatformId::P4, PlatformId::P8}) {
    for (const Binding binding : {Binding::MAKE_CURRENT, Binding::DRAWABLE_CHANGED}) {
      for (u32 passing = 0;; ++passing) {
        SCOPED_TRACE(testing::Message() << "family " << valueOf(family) << ", " << nameOf(binding) << ", allocation "
                                        << passing << " failed");
        Stage stage({family});
        GlLayer& layer = stage.layer();
        GlTextures& textures = layer.part<GlTextures>();
        GlFramebuffers& framebuffers = layer.part<GlFramebuffers>();
        GlTexture& texture = textures.create({.width = SIZE, .height = SIZE, .levelCount = 2});
        for (const u32 level : {0u, 1u})
          textures.load(texture, Bytes(textures.byteCount(texture, {level, 0}), 0x40), {level, 0});
        GlFramebuffer& framebuffer = framebuffers.create();
        AllocationWatch watch;
        watch.failAllAfter(passing);
        const bool attached = framebuffers.attach(framebuffer, Attachment::COLOR0, texture);
        watch.stopFailing();
        if (!watch.hasFailed()) {
          EXPECT_TRUE(attached);
          break;
        }
        if (attached) continue;
        EXPECT_NE(framebuffers.status(framebuffer), FramebufferStatus::COMPLETE);

        const u32 generation = texture.storageGeneration;
        textures.load(texture, Bytes(textures.byteCount(texture, {1, 0}), 0x20), {1, 0});
        EXPECT_EQ(texture.storageGeneration, generation);
        ASSERT_EQ(framebuffers.status(framebuffer), FramebufferStatus::COMPLETE);
        ASSERT_TRUE(framebuffers.bind(&framebuffer, binding));
        stage.gl().viewport = stage.gl().scissor = {0, 0, SIZE, SIZE};
        layer.validate();
        std::ranges::copy(RED, stage.gl().clearColor);
        layer.part<GlBuffers>().clear(GL_COLOR_BUFFER_BIT);
        layer.finish();
        EXPECT_EQ(textures.read(texture), filled(textures, texture, RED));
        EXPECT_EQ(stage.kernel().problems(), std::vector<std::string>{});
        ASSERT_TRUE(framebuffers.bind(nullptr, binding));
      }
    }
  }
}

// A texture that no object has attached any more goes once it is deleted, and its storage with it, while the context
// and the objects live on: whether the object was bound while the texture was detached or not.
TEST(FramebufferObject, LetsATextureGoThatIsDeletedOnceDetached) {
  constexpr i32 SIZE = 16;
  for (const PlatformId family : {PlatformId::P4, PlatformId::P8}) {
    for (const bool bound : {false, true}) {
      SCOPED_TRACE(testing::Message() << "family " << valueOf(family) << (bound ? ", bound" : ", not bound"));
      Stage stage({family});
      GlLayer& layer = stage.layer();
      GlTextures& textures = layer.part<GlTextures>();
      GlFramebuffers& framebuffers = layer.part<GlFramebuffers>();
      const GraphicsMemory& memory = stage.kernel().memory;
      const std::size_t stored = memory.count(Allocation::Kind::TEXTURE);
      GlTexture& texture = textures.create({.width = SIZE, .height = SIZE});
      textures.load(texture, Bytes(textures.byteCount(texture), 0x40));
      GlFramebuffer& framebuffer = framebuffers.create();
      ASSERT_TRUE(framebuffers.attach(framebuffer, Attachment::COLOR0, texture));
      if (bound) {
        ASSERT_TRUE(framebuffers.bind(&framebuffer));
        layer.part<GlBuffers>().clear(GL_COLOR_BUFFER_BIT);
      }
      ASSERT_EQ(memory.count(Allocation::Kind::TEXTURE), stored + 1);
      framebuffers.detach(framebuffer, Attachment::COLOR0);
      textures.destroy(texture);
      layer.finish();
      if (bound) {
        ASSERT_TRUE(framebuffers.bind(nullptr));
      }
      layer.part<GlBuffers>().clear(GL_COLOR_BUFFER_BIT);
      layer.finish();
      EXPECT_EQ(memory.count(Allocation::Kind::TEXTURE), stored);
      EXPECT_EQ(stage.kernel().problems(), std::vector<std::string>{});
    }
  }
}

// A long-lived program makes and deletes objects over one texture. What the library holds for an object goes with the
// object: after the rounds that fill what the context keeps, more rounds leave nothing behind.
TEST(FramebufferObject, LeavesNothingBehindOnceDeleted) {
  constexpr i32 SIZE = 16;
  for (const PlatformId family : {PlatformId::P4, PlatformId::P8}) {
    for (const Binding binding : {Binding::MAKE_CURRENT, Binding::DRAWABLE_CHANGED}) {
      SCOPED_TRACE(testing::Message() << "family " << valueOf(family) << ", " << nameOf(binding));
      Stage stage({family});
      GlLayer& layer = stage.layer();
      GlTextures& textures = layer.part<GlTextures>();
      GlFramebuffers& framebuffers = layer.part<GlFramebuffers>();
      GlTexture& texture = textures.create({.width = SIZE, .height = SIZE});
      textures.load(texture, Bytes(textures.byteCount(texture), 0x40));
      const auto round = [&] {
        GlFramebuffer& framebuffer = framebuffers.create();
        ASSERT_TRUE(framebuffers.attach(framebuffer, Attachment::COLOR0, texture));
        ASSERT_TRUE(framebuffers.bind(&framebuffer, binding));
        layer.part<GlBuffers>().clear(GL_COLOR_BUFFER_BIT);
        ASSERT_TRUE(framebuffers.bind(nullptr, binding));
        framebuffers.destroy(framebuffer);
        layer.finish();
      };
      for (u32 warming = 0; warming < 4; ++warming) round();
      const AllocationWatch watch;
      for (u32 filling = 0; filling < 4; ++filling) round();
      const std::size_t blocks = watch.liveBlocks();
      const u64 bytes = watch.liveBytes();
      for (u32 more = 0; more < 16; ++more) round();
      EXPECT_EQ(watch.liveBlocks(), blocks);
      EXPECT_EQ(watch.liveBytes(), bytes);
      EXPECT_EQ(stage.kernel().problems(), std::vector<std::string>{});
    }
  }
}

}  // namespace
}  // namespace testkit
