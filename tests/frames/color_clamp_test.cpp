// glClampColorARB as the layer keeps it: the word that tells the library whether the colour calculator holds colours
// to [0, 1], and the vertex clamp of the layer's own vertex path and of the fixed-function programs that it writes.

#include <cstring>

#include <gmock/gmock.h>

#include "testkit/chip/chip.h"
#include "testkit/gl_layer/gl_buffers.h"
#include "testkit/gl_layer/gl_drawing.h"
#include "testkit/gl_layer/gl_framebuffers.h"
#include "testkit/gl_layer/test_layer.h"
#include "tests/frames/stored_pixels.h"

namespace testkit {
namespace {

using namespace dev;
using norl3d::PlatformId;

constexpr i32 SIZE = 8;

TestSetup setupFor(PlatformId family, VertexPath path, u32 colorBits) {
  return {.family = family,
          .window = {.width = SIZE, .height = SIZE, .colorBits = colorBits, .depthBits = 0},
          .prepare = [path](TestSystem& system) {
            system.process.settings[Setting::SOFTWARE_VERTICES] = path == VertexPath::LAYER;
          }};
}

std::vector<GlVertex> square(const Vec4& color) {
  return {vertexAt(-1, -1, 0, 1, color), vertexAt(1, -1, 0, 1, color), vertexAt(-1, 1, 0, 1, color),
          vertexAt(1, 1, 0, 1, color)};
}

// ---- The word.

enum class Op { DRAW, CLEAR, COPY };

// A context in a window of bytes, with a window of halves beside it and a framebuffer object of a renderbuffer of
// halves and one of bytes. No chip runs the batches: only the word is looked at.
class ClampRig : public TestLayer {
 public:
  ClampRig() : TestLayer(setupFor(PlatformId::P4, VertexPath::CHIP, 32)), halves(process, {SIZE, SIZE, 64, 0}) {
    if (!halves.open()) throw std::runtime_error("no window of halves");
    GlFramebuffers& framebuffers = part<GlFramebuffers>();
    mixed = &framebuffers.create();
    floats = &framebuffers.create();
    for (const auto& [object, point, format] : {std::tuple{mixed, Attachment::COLOR0, GL_RGBA16F},
                                                {mixed, Attachment::COLOR1, GL_RGBA8},
                                                {floats, Attachment::COLOR0, GL_RGBA32F}}) {
      GlRenderbuffer* renderbuffer = framebuffers.createRenderbuffer(format, SIZE, SIZE);
      if (!renderbuffer || !framebuffers.attach(*object, point, *renderbuffer))
        throw std::runtime_error("no renderbuffer");
    }
  }

  // The word as the library finds it at the operation.
  u32 wordAt(Op op) {
    switch (op) {
      case Op::DRAW: part<GlDrawing>().draw(PrimitiveMode::TRIANGLE_STRIP, square({0.5f, 0.5f, 0.5f, 1})); break;
      case Op::CLEAR: part<GlBuffers>().clear(GL_COLOR_BUFFER_BIT); break;
      case Op::COPY: part<GlBuffers>().copyPixels({0, 0, 2, 2}, 4, 4); break;
    }
    return gl().clampsVertexColor;
  }

  GlWindow halves;
  GlFramebuffer* mixed = nullptr;
  GlFramebuffer* floats = nullptr;
};

// The word is 1 under GL_TRUE, or under GL_FIXED_ONLY where every colour buffer that a draw buffer names is of fixed
// point; a draw buffer that names none, or a place without a buffer, counts for nothing. The next draw, clear or copy
// follows each change, whichever way the context comes to other buffers: a make-current, one alone, a bound object,
// glDrawBuffers of the layer's or of the object's. Each step changes what the one before it left.
TEST(ColorClamp, WordFollowsTheFragmentClampAndTheBuffersDrawnInto) {
  struct Step {
    const char* name;
    std::function<void(ClampRig&)> change;
    u32 word;
    bool vertexClamp;
  };
  using Slots = std::vector<GlLayer::DrawBuffer>;
  const auto clamp = [](GlClampTarget target, GlClamp value) {
    return [=](ClampRig& rig) { rig.clampColor(target, value); };
  };
  const auto drawInto = [](Slots slots) { return [=](ClampRig& rig) { rig.drawBuffers(slots); }; };
  const Step STEPS[] = {
      {"as OpenGL starts, in bytes", [](ClampRig&) {}, 1, true},
      {"the fragment clamp off", clamp(GlClampTarget::FRAGMENT_COLOR, GlClamp::OFF), 0, true},
      {"the fragment clamp on", clamp(GlClampTarget::FRAGMENT_COLOR, GlClamp::ON), 1, true},
      {"the fragment clamp for fixed point again", clamp(GlClampTarget::FRAGMENT_COLOR, GlClamp::FIXED_ONLY), 1, true},
      {"made current in halves", [](ClampRig& rig) { ASSERT_TRUE(rig.makeCurrent(rig.halves)); }, 0, true},
      {"the vertex clamp for fixed point", clamp(GlClampTarget::VERTEX_COLOR, GlClamp::FIXED_ONLY), 0, false},
      {"made current alone in bytes", [](ClampRig& rig) { ASSERT_TRUE(rig.makeCurrentAlone(rig.window)); }, 1, true},
      {"made current alone in halves", [](ClampRig& rig) { ASSERT_TRUE(rig.makeCurrentAlone(rig.halves)); }, 0, false},
      {"made current alone in bytes again", [](ClampRig& rig) { ASSERT_TRUE(rig.makeCurrentAlone(rig.window)); }, 1,
       true},
      {"an object of floats bound",
       [](ClampRig& rig) { ASSERT_TRUE(rig.part<GlFramebuffers>().bind(rig.floats, Binding::DRAWABLE_CHANGED)); }, 0,
       false},
      {"its draw buffer none",
       [](ClampRig& rig) {
         const std::optional<u32> none[] = {std::nullopt};
         rig.part<GlFramebuffers>().drawBuffers(none);
       },
       1, true},
      {"its attachment drawn into again",
       [](ClampRig& rig) {
         const std::optional<u32> first[] = {0};
         rig.part<GlFramebuffers>().drawBuffers(first);
       },
       0, false},
      {"the window bound again", [](ClampRig& rig) { ASSERT_TRUE(rig.part<GlFramebuffers>().bind(nullptr)); }, 1, true},
      {"an object of halves and bytes, both drawn into",
       [&](ClampRig& rig) {
         Framebuffer& record = rig.mixed->framebuffer;
         ASSERT_TRUE(record.functions.validate(record) && rig.makeCurrent(rig.mixed->drawable));
         rig.drawBuffers(Slots{{0}, {1}});
       },
       0, false},
      {"its bytes alone", drawInto({{0, false}, {1}}), 1, true},
      {"its halves alone", drawInto({{0}}), 0, false},
      {"its bytes through a slot after one that names a place without a buffer", drawInto({{2}, {1}}), 1, true},
      {"the vertex clamp off, the fragment clamp on, into halves",
       [](ClampRig& rig) {
         rig.drawBuffers(Slots{{0}});
         rig.clampColor(GlClampTarget::VERTEX_COLOR, GlClamp::OFF);
         rig.clampColor(GlClampTarget::FRAGMENT_COLOR, GlClamp::ON);
       },
       1, false},
      {"the vertex clamp on, the fragment clamp off",
       [](ClampRig& rig) {
         rig.clampColor(GlClampTarget::VERTEX_COLOR, GlClamp::ON);
         rig.clampColor(GlClampTarget::FRAGMENT_COLOR, GlClamp::OFF);
       },
       0, true},
  };
  for (const Op op : {Op::DRAW, Op::CLEAR, Op::COPY}) {
    ClampRig rig;
    for (const Step& step : STEPS) {
      SCOPED_TRACE(testing::Message() << step.name << ", then a "
                                      << (op == Op::DRAW    ? "draw"
                                          : op == Op::CLEAR ? "clear"
                                                            : "copy"));
      step.change(rig);
      EXPECT_EQ(rig.wordAt(op), step.word);
      EXPECT_EQ(rig.clampsVertexColors(), step.vertexClamp);
      EXPECT_EQ(unclampedVertexColors(rig.gl()), step.vertexClamp ? 0u : 1u);
    }
  }
}

// ---- The vertex clamp, drawn.

// A context in a window of halves or of floats, whose batches the chip runs. Under GL_FIXED_ONLY the word leaves such
// a window's colours unclamped, so what is stored is what the vertex stage gave, held or not by the vertex clamp.
class FloatRig : public TestLayer {
 public:
  FloatRig(PlatformId family, VertexPath path, u32 colorBits)
      : TestLayer(setupFor(family, path, colorBits)), chip_(kernel) {
    kernel.onDraw = [this](const Packet& primitive) { chip_.draw(primitive); };
  }

  // The colour of every pixel, which must be one.
  Vec4 stored() {
    const GlBuffers::StoredPixels pixels = part<GlBuffers>().readStored(FRONT_BUFFER, {0, 0, SIZE, SIZE});
    std::vector<Vec4> colors;
    for (std::size_t i = 0; i < pixels.bytes.size() / pixels.pixelBytes; ++i) {
      const std::span<const u8> at = pixels.at(i);
      Vec4 color;
      for (u32 c = 0; c < 4; ++c) {
        if (pixels.pixelBytes == 8) {
          color[c] = fromHalf(static_cast<u16>(at[2 * c] | at[2 * c + 1] << 8));
        } else {
          std::memcpy(&color[c], &at[4 * c], sizeof(float));
        }
      }
      colors.push_back(color);
    }
    EXPECT_THAT(colors, testing::Each(colors.front()));
    return colors.front();
  }

 private:
  Chip chip_;
};

constexpr Vec4 BRIGHT{2, -0.5f, 0.5f, 1.25f}, HELD{1, 0, 0.5f, 1};

// A colour outside [0, 1] given to the fixed-function stage, passed on or lit, is stored held to [0, 1] under the
// vertex clamp that OpenGL starts with, on the layer's own vertex path and through the program that it writes for the
// chip, and as given with the clamp off or left to a window of floats.
TEST(ColorClamp, HoldsTheFixedFunctionColoursUnderTheVertexClamp) {
  struct Case {
    const char* name;
    GlClamp vertexClamp;
    bool lit;
    Vec4 expected;
  };
  constexpr Case CASES[] = {
      {"as OpenGL starts", GlClamp::ON, false, HELD},
      {"lit, as OpenGL starts", GlClamp::ON, true, HELD},
      {"the clamp off", GlClamp::OFF, false, BRIGHT},
      {"lit, the clamp off", GlClamp::OFF, true, BRIGHT},
      {"the clamp for fixed point", GlClamp::FIXED_ONLY, false, BRIGHT},
  };
  for (const PlatformId family : {PlatformId::P4, PlatformId::P8}) {
    for (const VertexPath path : PATHS) {
      for (const u32 bits : {64u, 128u}) {
        for (const Case& test : CASES) {
          SCOPED_TRACE(testing::Message()
                       << "family " << norl3d::valueOf(family) << (path == VertexPath::CHIP ? ", chip" : ", layer")
                       << ", " << bits << " bits, " << test.name);
          FloatRig rig(family, path, bits);
          rig.clampColor(GlClampTarget::VERTEX_COLOR, test.vertexClamp);
          // Lit by no light, a vertex takes the emitted colour and the diffuse alpha.
          GlPrograms& programs = rig.part<GlPrograms>();
          programs.fixedFunction.material = {.ambient = {0, 0, 0, 1},
                                             .diffuse = {0, 0, 0, BRIGHT[3]},
                                             .emission = {BRIGHT[0], BRIGHT[1], BRIGHT[2], 1}};
          if (test.lit) rig.gl().enables |= ENABLE_LIGHTING;
          rig.validate();
          ASSERT_EQ(rig.part<GlDrawing>().draw(PrimitiveMode::TRIANGLE_STRIP, square(BRIGHT)), DrawResult::DRAWN);
          EXPECT_THAT(rig.stored(), testing::Pointwise(testing::FloatEq(), test.expected));
        }
      }
    }
  }
}

// The alpha test sees the alpha that the vertex clamp leaves: 1.25 becomes 1, which passes GL_EQUAL 1 and fails
// GL_GREATER 1; with the clamp off it is the other way round.
TEST(ColorClamp, AlphaTestsTheClampedAlpha) {
  struct Case {
    CompareIndex function;
    GlClamp vertexClamp;
    bool drawn;
  };
  constexpr Case CASES[] = {
      {CompareIndex::GREATER, GlClamp::ON, false},
      {CompareIndex::EQUAL, GlClamp::ON, true},
      {CompareIndex::GREATER, GlClamp::OFF, true},
      {CompareIndex::EQUAL, GlClamp::OFF, false},
  };
  constexpr Vec4 WHITE_BEYOND{1, 1, 1, 1.25f};
  for (const PlatformId family : {PlatformId::P4, PlatformId::P8}) {
    for (const VertexPath path : PATHS) {
      for (const u32 bits : {64u, 128u}) {
        for (const Case& test : CASES) {
          SCOPED_TRACE(testing::Message()
                       << "family " << norl3d::valueOf(family) << (path == VertexPath::CHIP ? ", chip" : ", layer")
                       << ", " << bits << " bits, function " << norl3d::valueOf(test.function) << ", clamp "
                       << norl3d::valueOf(test.vertexClamp));
          FloatRig rig(family, path, bits);
          rig.clampColor(GlClampTarget::VERTEX_COLOR, test.vertexClamp);
          rig.part<GlBuffers>().clear(GL_COLOR_BUFFER_BIT);
          rig.gl().alphaFunction = test.function;
          rig.gl().alphaReference = 1;
          rig.enable(GL_ALPHA_TEST);
          rig.validate();
          ASSERT_EQ(rig.part<GlDrawing>().draw(PrimitiveMode::TRIANGLE_STRIP, square(WHITE_BEYOND)), DrawResult::DRAWN);
          const Vec4 stored = rig.stored();
          EXPECT_EQ(stored[0], test.drawn ? 1.0f : 0.0f);
        }
      }
    }
  }
}

// The fragment clamp holds what a clear and a copy of pixels store in a buffer of floats: a clear colour outside
// [0, 1], and a copy of what such a clear left, are stored held under GL_TRUE, as they are under GL_FALSE and under
// GL_FIXED_ONLY. The word changes alone between them, each way. The chip copies them: the blit of floats, which holds
// nothing, gives way to the rectangle under the clamp.
TEST(ColorClamp, ClearsAndCopiesFloatsByTheFragmentClamp) {
  constexpr GlClamp CLAMPS[] = {GlClamp::OFF, GlClamp::ON, GlClamp::FIXED_ONLY, GlClamp::ON, GlClamp::OFF};
  for (const PlatformId family : {PlatformId::P4, PlatformId::P8}) {
    for (const u32 bits : {64u, 128u}) {
      for (const bool copies : {false, true}) {
        FloatRig rig(family, VertexPath::CHIP, bits);
        std::ranges::copy(BRIGHT, rig.gl().clearColor);
        for (const GlClamp clamp : CLAMPS) {
          SCOPED_TRACE(testing::Message() << "family " << norl3d::valueOf(family) << ", " << bits << " bits, "
                                          << (copies ? "copied" : "cleared") << " under " << norl3d::valueOf(clamp));
          GlBuffers& buffers = rig.part<GlBuffers>();
          if (copies) {
            rig.clampColor(GlClampTarget::FRAGMENT_COLOR, GlClamp::OFF);
            buffers.clear(GL_COLOR_BUFFER_BIT);
            rig.clampColor(GlClampTarget::FRAGMENT_COLOR, clamp);
            buffers.copyLeftToLayer.reset();
            buffers.copyPixels({0, 0, SIZE, SIZE}, 0, 0);
            ASSERT_FALSE(buffers.copyLeftToLayer);
          } else {
            rig.clampColor(GlClampTarget::FRAGMENT_COLOR, clamp);
            buffers.clear(GL_COLOR_BUFFER_BIT);
          }
          EXPECT_THAT(rig.stored(), testing::Pointwise(testing::FloatEq(), clamp == GlClamp::ON ? HELD : BRIGHT));
        }
      }
    }
  }
}

// A clear of buffers of halves and of bytes, both drawn into: under GL_FIXED_ONLY the word leaves colours unclamped, so
// the halves keep the clear colour outside [0, 1] and the bytes hold it, as they hold any colour; under GL_TRUE both
// hold it.
TEST(ColorClamp, ClearsBuffersOfHalvesAndBytesEachByItsRange) {
  for (const PlatformId family : {PlatformId::P4, PlatformId::P8}) {
    for (const GlClamp clamp : {GlClamp::FIXED_ONLY, GlClamp::ON, GlClamp::OFF}) {
      SCOPED_TRACE(testing::Message() << "family " << norl3d::valueOf(family) << ", clamp " << norl3d::valueOf(clamp));
      FloatRig rig(family, VertexPath::CHIP, 32);
      GlFramebuffers& framebuffers = rig.part<GlFramebuffers>();
      GlFramebuffer& object = framebuffers.create();
      for (const auto& [point, format] :
           {std::pair{Attachment::COLOR0, GL_RGBA16F}, std::pair{Attachment::COLOR1, GL_RGBA8}}) {
        GlRenderbuffer* renderbuffer = framebuffers.createRenderbuffer(format, SIZE, SIZE);
        ASSERT_TRUE(renderbuffer) << format;
        ASSERT_TRUE(framebuffers.attach(object, point, *renderbuffer));
      }
      // EXT_framebuffer_object has such an object incomplete, so it is taken as a layer of later versions takes it.
      Framebuffer& record = object.framebuffer;
      ASSERT_TRUE(record.functions.validate(record) && rig.makeCurrent(object.drawable));
      rig.drawBuffers(std::vector<GlLayer::DrawBuffer>{{0}, {1}});
      rig.gl().viewport = rig.gl().scissor = {0, 0, SIZE, SIZE};
      rig.validate();
      rig.clampColor(GlClampTarget::FRAGMENT_COLOR, clamp);
      std::ranges::copy(BRIGHT, rig.gl().clearColor);
      rig.part<GlBuffers>().clear(GL_COLOR_BUFFER_BIT);
      EXPECT_EQ(rig.gl().firstError, GL_NO_ERROR);
      EXPECT_THAT(rig.stored(), testing::Pointwise(testing::FloatEq(), clamp == GlClamp::ON ? HELD : BRIGHT));
      // Bytes of BGRA.
      const GlBuffers::StoredPixels bytes = rig.part<GlBuffers>().readStored(1, {0, 0, SIZE, SIZE});
      ASSERT_EQ(bytes.pixelBytes, 4u);
      for (std::size_t i = 0; i < bytes.bytes.size() / 4; ++i)
        ASSERT_THAT(bytes.at(i), testing::ElementsAre(0x80, 0x00, 0xFF, 0xFF)) << "pixel " << i;
    }
  }
}

}  // namespace
}  // namespace testkit
