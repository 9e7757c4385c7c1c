#include <cstring>

#include "testkit/gl_layer/gl_buffers.h"
#include "testkit/gl_layer/gl_framebuffers.h"
#include "tests/frames/scenes.h"

// A texture drawn into through a framebuffer object, and then, before the chip has run what drew there, mapped, read
// back, loaded in part, deleted or pushed out of kernel memory: each sees what OpenGL says the draws left in the
// texture, and the memory stays until the chip is done with it.
namespace testkit {
namespace {

using namespace dev;
using enum PrimitiveMode;
using norl3d::valueOf;

constexpr i32 SIZE = 16;
constexpr Vec4 BACKGROUND{0, 0, 0, 1};
constexpr Vec4 OPAQUE_BLUE{0, 0, 1, 1};
constexpr TexelBox LOADED{4, 6, 0, 8, 5, 1};  // of the part loaded

// What comes after the draws into the texture.
enum class After { MAP, READ_BACK, READ_BACK_BY_ANOTHER_CONTEXT, LOAD_PART, DELETE_ATTACHED, DELETE_DETACHED, EVICT };

const struct Case {
  const char* name;
  After after;
} CASES[] = {
    {"mapped", After::MAP},
    {"read back", After::READ_BACK},
    {"read back by another context of the share group", After::READ_BACK_BY_ANOTHER_CONTEXT},
    {"loaded in part, then drawn into again", After::LOAD_PART},
    {"deleted while attached", After::DELETE_ATTACHED},
    {"deleted once the window is bound again", After::DELETE_DETACHED},
    {"pushed out of kernel memory by a draw in the window", After::EVICT},
};

GlVertex at(float x, float y, const Vec4& color) { return vertexAt(x, y, 0, 1, color); }

std::vector<GlVertex> rectangle(float x0, float y0, float x1, float y1, const Vec4& color) {
  const GlVertex a = at(x0, y0, color), b = at(x1, y0, color), c = at(x1, y1, color), d = at(x0, y1, color);
  return {a, b, c, a, c, d};
}

// An RGBA8 image as a frame compares it: a word each, blue in the low byte, bottom row first.
std::vector<u32> asPixels(std::span<const u8> texels) {
  std::vector<u32> pixels(texels.size() / 4);
  std::memcpy(pixels.data(), texels.data(), texels.size());
  return pixels;
}

// The mapped image's rows, without their padding.
Bytes mappedTexels(const ImageLayout& image) {
  constexpr u32 ROW_BYTES = 4 * SIZE;
  Bytes texels(ROW_BYTES * SIZE);
  for (u32 row = 0; row < SIZE; ++row)
    std::memcpy(texels.data() + row * ROW_BYTES, image.bytes() + row * image.rowPitch, ROW_BYTES);
  return texels;
}

class RenderToTexture {
 public:
  RenderToTexture(Stage& stage, bool flushed, Binding binding) : stage_(stage), flushed_(flushed), binding_(binding) {}

  void run(After after) {
    GlLayer& layer = stage_.layer();
    GlTextures& textures = layer.part<GlTextures>();
    GlFramebuffers& framebuffers = layer.part<GlFramebuffers>();
    GlLayer* other = after == After::READ_BACK_BY_ANOTHER_CONTEXT ? &stage_.addContext() : nullptr;
    GlTexture& texture = textures.create({.width = SIZE, .height = SIZE});
    textures.load(texture, Bytes(textures.byteCount(texture), 0x40));
    GlFramebuffer& framebuffer = framebuffers.create();
    ASSERT_TRUE(framebuffers.attach(framebuffer, Attachment::COLOR0, texture));
    // The object is bound in a batch that has drawn into the window, unless a make-current ended it.
    stage_.clear(OPAQUE_BLUE, GL_COLOR_BUFFER_BIT);
    ASSERT_TRUE(framebuffers.bind(&framebuffer, binding_));

    stage_.kernel().lag = 8;
    drawIntoTexture();
    if (flushed_) layer.flush();

    switch (after) {
      case After::MAP: {
        const ImageLayout* image = textures.map(texture);
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(expected_.compare(asPixels(mappedTexels(*image))), "");
        EXPECT_TRUE(textures.unmap(texture));
        break;
      }
      case After::READ_BACK: EXPECT_EQ(expected_.compare(asPixels(textures.read(texture))), ""); break;
      case After::READ_BACK_BY_ANOTHER_CONTEXT:
        stage_.switchTo(*other, false);
        EXPECT_EQ(expected_.compare(asPixels(other->part<GlTextures>().read(texture))), "");
        stage_.switchTo(layer, false);
        break;
      case After::LOAD_PART: {
        Bytes blue(4 * LOADED.width * LOADED.height);
        for (std::size_t texel = 0; texel < blue.size(); texel += 4) blue[texel] = blue[texel + 3] = 0xFF;
        textures.loadRegion(texture, LOADED, blue);
        expectLoaded(OPAQUE_BLUE);
        // The image stays the one that the object draws into.
        draw(rectangle(0.5f, -1, 1, 1, GREEN));
        layer.finish();
        EXPECT_EQ(expected_.compare(asPixels(textures.read(texture))), "");
        break;
      }
      case After::DELETE_ATTACHED: textures.destroy(texture); break;
      case After::DELETE_DETACHED:
        ASSERT_TRUE(framebuffers.bind(nullptr, binding_));
        textures.destroy(texture);
        break;
      case After::EVICT: {
        ASSERT_TRUE(framebuffers.bind(nullptr, binding_));
        stage_.kernel().memory.limit = stage_.kernel().memory.usedBytes();
        const StageTexture other = stage_.addTexture(SIZE, SIZE);
        stage_.bindTexture(0, &other.object);
        stage_.draw(
            TRIANGLES, slantedTriangle(),
            [&](const GlVertex& f) { return f.color * other.at(projected(f.texCoords[0])); }, TEXTURED);
        EXPECT_EQ(stage_.differences(), "");
        EXPECT_EQ(expected_.compare(asPixels(textures.read(texture))), "");
        break;
      }
    }
    layer.finish();
    EXPECT_EQ(stage_.kernel().problems(), std::vector<std::string>{});
  }

 private:
  // A clear of the whole image and a rectangle over its left half.
  void drawIntoTexture() {
    GlLayer& layer = stage_.layer();
    GlContext& gl = layer.gl();
    gl.viewport = gl.scissor = {0, 0, SIZE, SIZE};
    layer.validate();
    std::ranges::copy(RED, gl.clearColor);
    layer.part<GlBuffers>().clear(GL_COLOR_BUFFER_BIT);
    expected_.clear(gl, GL_COLOR_BUFFER_BIT);
    draw(rectangle(-1, -1, 0, 1, WHITE));
  }

  void draw(const std::vector<GlVertex>& vertices) {
    GlContext& gl = stage_.layer().gl();
    EXPECT_EQ(stage_.layer().part<GlDrawing>().draw(TRIANGLES, vertices), DrawResult::DRAWN);
    expected_.draw(gl, TRIANGLES, vertices, primaryColor);
  }

  // The loaded texels, as a scissored clear of their colour leaves the frame.
  void expectLoaded(const Vec4& color) {
    GlContext gl = stage_.layer().gl();
    gl.scissor = {LOADED.x, LOADED.y, LOADED.width, LOADED.height};
    gl.enables |= ENABLE_SCISSOR_TEST;
    std::ranges::copy(color, gl.clearColor);
    expected_.clear(gl, GL_COLOR_BUFFER_BIT);
  }

  Stage& stage_;
  const bool flushed_;
  const Binding binding_;
  ExpectedFrame expected_{SIZE, SIZE, BACKGROUND, 24, FRONT_BUFFER};
};

TEST(RenderToTexture, ShowsWhatWasDrawnAndKeepsTheMemoryUntilTheChipHasRunTheDraws) {
  for (const Case& test : CASES) {
    for (const bool flushed : {false, true}) {
      for (const Family& family : FAMILIES) {
        for (const VertexPath path : PATHS) {
          for (const bool tiled : {false, true}) {
            // Each binding on each family and path: in rows, and in tiled memory.
            const Binding binding = tiled ? Binding::DRAWABLE_CHANGED : Binding::MAKE_CURRENT;
            SCOPED_TRACE(testing::Message()
                         << test.name << (flushed ? ", flushed" : ", unflushed") << ", family " << valueOf(family.id)
                         << (path == VertexPath::CHIP ? ", chip" : ", layer") << (tiled ? ", tiled" : ", in rows")
                         << (binding == Binding::MAKE_CURRENT ? ", made current" : ", drawable changed"));
            Stage stage({family.id, path, tiled ? family.errata : std::vector<norl3d::Feature>{}});
            RenderToTexture(stage, flushed, binding).run(test.after);
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace testkit
