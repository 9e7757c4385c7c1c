// Colour buffers of half floats and of floats, cleared and blended through the library and read back as they are
// stored, against bits worked out by hand.

#include <cstring>

#include <gmock/gmock.h>

#include "testkit/chip/chip.h"
#include "testkit/gl_layer/gl_buffers.h"
#include "testkit/gl_layer/gl_drawing.h"
#include "testkit/gl_layer/test_layer.h"
#include "tests/frames/scenes.h"

namespace testkit {
namespace {

using namespace dev;
using norl3d::PlatformId;

// A context current in a window of float colour, whose batches the chip runs.
class FloatWindow : public TestLayer {
 public:
  FloatWindow(PlatformId family, u32 colorBits)
      : TestLayer({.family = family, .window = {.width = 9, .height = 7, .colorBits = colorBits, .depthBits = 0}}),
        chip_(kernel) {
    kernel.onDraw = [this](const Packet& primitive) { chip_.draw(primitive); };
  }

  // The pixels of the front buffer, bottom row first, each as its channels are stored.
  template <typename Channel>
  std::vector<std::array<Channel, 4>> pixels() {
    const GlBuffers::StoredPixels stored = part<GlBuffers>().readStored(FRONT_BUFFER, {0, 0, 9, 7});
    EXPECT_EQ(stored.pixelBytes, sizeof(std::array<Channel, 4>));
    std::vector<std::array<Channel, 4>> pixels(stored.bytes.size() / sizeof(std::array<Channel, 4>));
    std::memcpy(pixels.data(), stored.bytes.data(), stored.bytes.size());
    return pixels;
  }

 private:
  Chip chip_;
};

// A clear, then a square over the window that adds its colour: blending holds neither its colour nor the sum to
// [0, 1], and a half rounds to the nearest. The clear's red 0.1 is the half 0x2E66, 0.0999755859375; with 0.3 added it
// is 0.39997558..., whose nearest half is 0x3666; the alpha of 1 and 0.5 adds up to 1.5.
TEST(FloatTargets, ClearAndBlendAsTheirChannelsAreStored) {
  constexpr std::array<float, 4> CLEAR{0.1f, 0.5f, 0.125f, 1}, DRAWN{0.3f, 0.25f, 0.5f, 0.5f};
  constexpr std::array<u16, 4> CLEARED_HALVES{0x2E66, 0x3800, 0x3000, 0x3C00},
      BLENDED_HALVES{0x3666, 0x3A00, 0x3900, 0x3E00};
  const std::array<float, 4> BLENDED_FLOATS{0.1f + 0.3f, 0.75f, 0.625f, 1.5f};
  const std::vector<GlVertex> square{vertexAt(-1, -1, 0, 1, DRAWN), vertexAt(1, -1, 0, 1, DRAWN),
                                     vertexAt(-1, 1, 0, 1, DRAWN), vertexAt(1, 1, 0, 1, DRAWN)};
  for (const Family& family : FAMILIES) {
    for (const u32 bits : {64u, 128u}) {
      SCOPED_TRACE(testing::Message() << "family " << norl3d::valueOf(family.id) << ", " << bits << " bits");
      FloatWindow window(family.id, bits);
      std::ranges::copy(CLEAR, window.gl().clearColor);
      window.part<GlBuffers>().clear(GL_COLOR_BUFFER_BIT);
      if (bits == 64) {
        EXPECT_THAT(window.pixels<u16>(), testing::Each(CLEARED_HALVES));
      } else {
        EXPECT_THAT(window.pixels<float>(), testing::Each(CLEAR));
      }

      GlContext& gl = window.gl();
      gl.blendSource = gl.blendDest = gl.blendAlphaSource = gl.blendAlphaDest = BlendFactorIndex::ONE;
      window.enable(GL_BLEND);
      window.validate();
      ASSERT_EQ(window.part<GlDrawing>().draw(PrimitiveMode::TRIANGLE_STRIP, square), DrawResult::DRAWN);
      if (bits == 64) {
        EXPECT_THAT(window.pixels<u16>(), testing::Each(BLENDED_HALVES));
      } else {
        EXPECT_THAT(window.pixels<float>(), testing::Each(testing::Pointwise(testing::FloatEq(), BLENDED_FLOATS)));
      }
    }
  }
}

// An alpha reference above 1 holds as it is where every draw buffer that has a buffer is of floats, and one whose
// place has none counts for nothing: an opaque square passes a test of "less than 1.5" into such buffers, and fails
// it, with the reference held to 1, where a buffer of fixed point takes a colour. The chip model compares a float
// alpha on the families that mark the test as one of floats; family 8's it compares in bytes.
TEST(FloatTargets, KeepAnAlphaReferenceAboveOne) {
  struct Case {
    const char* name;
    u32 colorBits;
    bool secondSlotWithoutBuffer;
    bool passes;
  };
  constexpr Case CASES[] = {
      {"floats", 64, false, true},
      {"floats, and a draw buffer whose place has no buffer", 64, true, true},
      {"fixed point", 32, false, false},
  };
  constexpr std::array<float, 4> OPAQUE{0.5f, 0.25f, 1, 1};
  const std::vector<GlVertex> square{vertexAt(-1, -1, 0, 1, OPAQUE), vertexAt(1, -1, 0, 1, OPAQUE),
                                     vertexAt(-1, 1, 0, 1, OPAQUE), vertexAt(1, 1, 0, 1, OPAQUE)};
  for (const Family& family : FAMILIES) {
    if (family.id == PlatformId::P8) continue;
    for (const Case& test : CASES) {
      SCOPED_TRACE(testing::Message() << "family " << norl3d::valueOf(family.id) << ", " << test.name);
      FloatWindow window(family.id, test.colorBits);
      window.part<GlBuffers>().clear(GL_COLOR_BUFFER_BIT);
      if (test.secondSlotWithoutBuffer) {
        const GlLayer::DrawBuffer slots[] = {{FRONT_BUFFER}, {BACK_BUFFER, false}};
        window.drawBuffers(slots);
      }
      window.gl().alphaFunction = CompareIndex::LESS;
      window.gl().alphaReference = 1.5f;
      window.enable(GL_ALPHA_TEST);
      window.validate();
      ASSERT_EQ(window.part<GlDrawing>().draw(PrimitiveMode::TRIANGLE_STRIP, square), DrawResult::DRAWN);
      const auto drawn = test.colorBits == 64 ? window.pixels<u16>().front() != std::array<u16, 4>{}
                                              : window.part<GlBuffers>().read(FRONT_BUFFER).front() != 0;
      EXPECT_EQ(drawn, test.passes);
    }
  }
}

}  // namespace
}  // namespace testkit
