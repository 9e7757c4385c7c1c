#include <cstring>
#include <sstream>

#include "testkit/gl_layer/gl_buffers.h"
#include "testkit/gl_layer/gl_framebuffers.h"
#include "tests/frames/scenes.h"

// A buffer that the layer maps for the CPU, as its read-back does, while draws into it wait in a batch or on a chip
// that lags: the map shows what those draws leave.
namespace testkit {
namespace {

using namespace dev;
using norl3d::valueOf;

constexpr i32 SIZE = 16;
constexpr u32 OPAQUE_RED = 0xFFFF0000;  // as a 32-bit buffer stores it: blue in the low byte
constexpr u32 LAG = 8;

const struct Case {
  const char* name;
  bool intoTexture;  // the buffer is a texture's image, through a framebuffer object; else the window's
  bool flushed;      // the draws wait on the lagging chip; else in the batch being built
} CASES[] = {
    {"the window's buffer, unflushed", false, false},
    {"the window's buffer, flushed to a lagging chip", false, true},
    {"a texture's image, unflushed", true, false},
    {"a texture's image, flushed to a lagging chip", true, true},
};

void clear(GlLayer& layer, const Vec4& color) {
  std::ranges::copy(color, layer.gl().clearColor);
  layer.part<GlBuffers>().clear(GL_COLOR_BUFFER_BIT);
}

// Through the map, the first pixel of the buffer that the context draws into that is not the colour; empty when all
// are.
std::string pixelOtherThan(GlLayer& layer, u32 color) {
  Drawable& drawable = *layer.gl().drawDrawable;
  const Framebuffer& framebuffer = *drawable.framebuffer;
  RenderBuffer& buffer = *framebuffer.buffers[layer.gl().drawBuffers[0]];
  u8* mapping = nullptr;
  if (framebuffer.functions.map(layer.context(), drawable, buffer, &mapping, 0) != KERNEL_OK) return "no mapping";
  EXPECT_EQ(buffer.bytesPerPixel, sizeof(u32));
  std::string other;
  for (i32 y = 0; y < framebuffer.height && other.empty(); ++y) {
    const u8* row = mapping + (y + drawable.offsetY) * buffer.pitch + drawable.offsetX * buffer.bytesPerPixel;
    for (i32 x = 0; x < framebuffer.width && other.empty(); ++x) {
      u32 pixel;
      std::memcpy(&pixel, row + x * sizeof(u32), sizeof(u32));
      if (pixel != color)
        other = (std::ostringstream() << "pixel " << x << ", " << y << " is 0x" << std::hex << pixel).str();
    }
  }
  EXPECT_EQ(framebuffer.functions.unmap(buffer), KERNEL_OK);
  return other;
}

TEST(MappedBuffer, ShowsWhatTheDrawsBeforeTheMapLeaveThere) {
  for (const Case& test : CASES) {
    for (const auto family : {norl3d::PlatformId::P4, norl3d::PlatformId::P8}) {
      for (const VertexPath path : PATHS) {
        SCOPED_TRACE(testing::Message() << test.name << ", family " << valueOf(family)
                                        << (path == VertexPath::CHIP ? ", chip" : ", layer"));
        Stage stage({family, path});
        GlLayer& layer = stage.layer();
        if (test.intoTexture) {
          GlTextures& textures = layer.part<GlTextures>();
          GlFramebuffers& framebuffers = layer.part<GlFramebuffers>();
          GlTexture& texture = textures.create({.width = SIZE, .height = SIZE});
          textures.load(texture, Bytes(textures.byteCount(texture), 0x40));
          GlFramebuffer& framebuffer = framebuffers.create();
          ASSERT_TRUE(framebuffers.attach(framebuffer, Attachment::COLOR0, texture));
          ASSERT_TRUE(framebuffers.bind(&framebuffer));
          layer.gl().viewport = layer.gl().scissor = {0, 0, SIZE, SIZE};
          layer.validate();
        }
        clear(layer, {0, 0, 1, 1});
        layer.finish();
        clear(layer, {1, 0, 0, 1});
        KernelDriver& kernel = stage.kernel();
        if (test.flushed) {
          kernel.lag = LAG;
          layer.flush();
          ASSERT_NE(kernel.unfinishedBatches(), 0u);
        }

        const u32 submitted = kernel.count(EscapeCode::SUBMIT);
        EXPECT_EQ(pixelOtherThan(layer, OPAQUE_RED), "");
        EXPECT_EQ(kernel.count(EscapeCode::SUBMIT), submitted + (test.flushed ? 0 : 1));
        // Once the chip is done, a map waits for nothing.
        EXPECT_EQ(pixelOtherThan(layer, OPAQUE_RED), "");
        EXPECT_EQ(kernel.count(EscapeCode::SUBMIT), submitted + (test.flushed ? 0 : 1));
        layer.finish();
        EXPECT_EQ(kernel.problems(), std::vector<std::string>{});
      }
    }
  }
}

}  // namespace
}  // namespace testkit
