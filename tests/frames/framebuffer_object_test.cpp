#include <cmath>
#include <cstring>

#include "testkit/gl_layer/gl_buffers.h"
#include "testkit/gl_layer/gl_framebuffers.h"
#include "tests/frames/scenes.h"

// Framebuffer objects drawn into by the chip, as an application renders to a texture: each image of a texture, each
// kind of memory, each operation, and then the window samples what was drawn.
namespace testkit {
namespace {

using namespace dev;
using norl3d::PlatformId;
using norl3d::valueOf;

// A context on a window of a chip, with memory of one tiling.
class FramebufferRig {
 public:
  FramebufferRig(PlatformId family, VertexPath path, ChipTiling tiling)
      : layer_({family,
                {.width = 41, .height = 29},
                [=](TestSystem& system) {
                  system.process.settings[Setting::SOFTWARE_VERTICES] = path == VertexPath::LAYER;
                  system.process.settings[Setting::CLIP_PLANES_IN_PROGRAMS] = 1;
                  system.kernel.tiling = tiling;
                }}),
        chip_(layer_.kernel) {}
  ~FramebufferRig() { layer_.part<GlFramebuffers>().releaseObjects(); }

  TestLayer& layer() { return layer_; }
  GlContext& gl() { return layer_.gl(); }
  GlTextures& textures() { return layer_.part<GlTextures>(); }
  GlFramebuffers& framebuffers() { return layer_.part<GlFramebuffers>(); }

 private:
  TestLayer layer_;
  Chip chip_;
};

// The texels of an image as the frame compares them: blue in the low byte, bottom row first.
std::vector<u32> asPixels(const Bytes& texels, FormatId format) {
  const auto byte = [](float value) { return toUnorm(value, 255); };
  const auto word = [&](float r, float g, float b, float a) {
    return byte(b) | byte(g) << 8 | byte(r) << 16 | byte(a) << 24;
  };
  std::vector<u32> pixels;
  switch (format) {
    case FormatId::RGBA8888:
      pixels.resize(texels.size() / 4);
      std::memcpy(pixels.data(), texels.data(), texels.size());
      break;
    default: throw std::runtime_error("no such format here");
  }
  (void)word;
  return pixels;
}

TEST(FramebufferObject, ClearsALevelOfATexture) {
  FramebufferRig rig(PlatformId::P4, VertexPath::CHIP, ChipTiling::LINEAR);
  GlTexture& texture = rig.textures().create({.width = 32, .height = 32, .levelCount = 1});
  rig.textures().load(texture, Bytes(32 * 32 * 4, 0x40));
  GlFramebuffers& framebuffers = rig.framebuffers();
  GlFramebuffer& framebuffer = framebuffers.create();
  ASSERT_TRUE(framebuffers.attach(framebuffer, Attachment::COLOR0, texture));
  ASSERT_EQ(framebuffers.status(framebuffer), FramebufferStatus::COMPLETE);
  ASSERT_TRUE(framebuffers.bind(&framebuffer));
  rig.gl().viewport = rig.gl().scissor = {0, 0, 32, 32};
  rig.layer().validate();
  ExpectedFrame expected(32, 32, {0, 0, 0, 0}, 24, 0);
  std::ranges::copy(RED, rig.gl().clearColor);
  rig.layer().part<GlBuffers>().clear(GL_COLOR_BUFFER_BIT);
  expected.clear(rig.gl(), GL_COLOR_BUFFER_BIT);
  rig.layer().finish();
  EXPECT_EQ(expected.compare(asPixels(rig.textures().read(texture), FormatId::RGBA8888)), "");
  ASSERT_TRUE(framebuffers.bind(nullptr));
}

}  // namespace
}  // namespace testkit
