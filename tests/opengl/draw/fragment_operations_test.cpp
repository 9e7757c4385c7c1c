// The chip applies one set of fragment operations to every draw buffer. Where OpenGL would apply them differently to
// the buffers drawn into, by what each stores, the draw is the layer's; everywhere else the chip draws.

#include <gmock/gmock.h>

#include "norl3d/device/context/render_context.h"
#include "opengl/hw4/dev/context/dev_context.h"
#include "testkit/gl_layer/gl_framebuffers.h"
#include "tests/opengl/draw/draw_rig.h"

namespace dev {
namespace {

using namespace testkit;
using enum BlendFactorIndex;

// Two colour buffers of the formats given, bound as one framebuffer and both drawn into. The kit's framebuffer objects
// refuse attachments of different formats, as EXT_framebuffer_object does; the library validates them all the same.
class TwoFormats : public DrawRig {
 public:
  TwoFormats(u32 first, u32 second, norl3d::PlatformId family = norl3d::PlatformId::P4)
      : DrawRig(Path::LAYER, {.family = family}) {
    GlFramebuffers& framebuffers = part<GlFramebuffers>();
    GlFramebuffer& framebuffer = framebuffers.create();
    for (const auto& [point, internalFormat] : {std::pair{Attachment::COLOR0, first}, {Attachment::COLOR1, second}}) {
      GlRenderbuffer* renderbuffer = framebuffers.createRenderbuffer(internalFormat, 32, 32);
      if (!renderbuffer || !framebuffers.attach(framebuffer, point, *renderbuffer))
        throw std::runtime_error("no renderbuffer");
    }
    Framebuffer& record = framebuffer.framebuffer;
    if (!record.functions.validate(record) || !changeDrawable(framebuffer.drawable))
      throw std::runtime_error("the framebuffer is refused");
    drawBoth();
  }

  void drawBoth() { drawBuffers(std::array{DrawBuffer{0}, DrawBuffer{1}}); }

  // True where the triangle goes to the layer.
  bool leavesDraw() {
    const u32 before = softwareDraws;
    drawTriangle();
    return softwareDraws != before;
  }

  void blend(BlendFactorIndex source, BlendFactorIndex dest, BlendEquationIndex equation = BlendEquationIndex::ADD) {
    gl().enables |= ENABLE_BLEND;
    gl().blendSource = gl().blendAlphaSource = source;
    gl().blendDest = gl().blendAlphaDest = dest;
    gl().blendEquation = gl().blendAlphaEquation = equation;
    validate(GROUP_COLOR_BUFFER);
  }
};

struct Case {
  const char* name;
  void (*change)(TwoFormats&);
  bool leftWithAlphaMixed;  // over GL_RGBA8 and GL_RGB5
  bool leftWithFloatMixed;  // over GL_RGBA8 and GL_RGBA16F
};

const Case CASES[] = {
    {"no blending, no logic operation", [](TwoFormats&) {}, false, false},
    {"a destination alpha factor", [](TwoFormats& l) { l.blend(DEST_ALPHA, ZERO); }, true, false},
    {"one minus it", [](TwoFormats& l) { l.blend(ONE, ONE_MINUS_DEST_ALPHA); }, true, false},
    {"the saturated source alpha", [](TwoFormats& l) { l.blend(SOURCE_ALPHA_SATURATE, ONE); }, true, false},
    {"factors of the source", [](TwoFormats& l) { l.blend(SOURCE_ALPHA, ONE_MINUS_SOURCE_ALPHA); }, false, false},
    {"the destination's colour", [](TwoFormats& l) { l.blend(DEST_COLOR, ZERO); }, false, false},
    {"destination alpha in the alpha's factors alone",
     [](TwoFormats& l) {
       l.blend(ONE, ZERO);
       l.gl().blendAlphaSource = DEST_ALPHA;
       l.validate(GROUP_COLOR_BUFFER);
     },
     false, false},
    {"destination alpha under the maximum, which takes no factor",
     [](TwoFormats& l) { l.blend(DEST_ALPHA, ZERO, BlendEquationIndex::MAX); }, false, false},
    {"destination alpha with blending off",
     [](TwoFormats& l) {
       l.blend(DEST_ALPHA, ZERO);
       l.disable(GL_BLEND);
     },
     false, false},
    {"a logic operation", [](TwoFormats& l) { l.enable(GL_COLOR_LOGIC_OP); }, false, true},
    {"a logic operation over destination alpha factors",
     [](TwoFormats& l) {
       l.blend(DEST_ALPHA, ZERO);
       l.enable(GL_COLOR_LOGIC_OP);
     },
     false, true},
    {"a blend colour above 1, read",
     [](TwoFormats& l) {
       l.gl().blendColor[1] = 2.0f;
       l.blend(CONSTANT_COLOR, ZERO);
     },
     false, true},
    {"a blend colour below 0, read as alpha",
     [](TwoFormats& l) {
       l.gl().blendColor[3] = -0.5f;
       l.blend(ONE, ONE_MINUS_CONSTANT_ALPHA);
     },
     false, true},
    {"a blend colour within [0, 1], read",
     [](TwoFormats& l) {
       l.gl().blendColor[1] = 1.0f;
       l.blend(CONSTANT_COLOR, ZERO);
     },
     false, false},
    {"a blend colour above 1, unread",
     [](TwoFormats& l) {
       l.gl().blendColor[1] = 2.0f;
       l.blend(SOURCE_ALPHA, ZERO);
     },
     false, false},
};

TEST(MixedDrawBuffers, AreLeftToTheLayerWhereAFragmentOperationTreatsThemDifferently) {
  for (const auto& [second, isAlphaMixed] : {std::pair{u32{GL_RGB5}, true}, {u32{GL_RGBA16F}, false}}) {
    for (const Case& test : CASES) {
      SCOPED_TRACE(testing::Message() << test.name << (isAlphaMixed ? " over RGB5" : " over RGBA16F"));
      TwoFormats layer(GL_RGBA8, second);
      test.change(layer);
      EXPECT_EQ(layer.leavesDraw(), isAlphaMixed ? test.leftWithAlphaMixed : test.leftWithFloatMixed);
    }
  }
}

// The draw is the chip's again once the state or the buffers drawn into stop differing, and the layer's once they
// differ again.
TEST(MixedDrawBuffers, GoBackToTheChipWhenTheStateOrTheDrawBuffersStopMixing) {
  const struct {
    u32 second;
    void (*mix)(TwoFormats&);
    void (*unmix)(TwoFormats&);
  } CASES[] = {
      {GL_RGB5, [](TwoFormats& l) { l.blend(DEST_ALPHA, ZERO); }, [](TwoFormats& l) { l.blend(ONE, ZERO); }},
      {GL_RGB5, [](TwoFormats& l) { l.blend(DEST_ALPHA, ZERO); }, [](TwoFormats& l) { l.disable(GL_BLEND); }},
      {GL_RGBA16F, [](TwoFormats& l) { l.enable(GL_COLOR_LOGIC_OP); },
       [](TwoFormats& l) { l.disable(GL_COLOR_LOGIC_OP); }},
      {GL_RGBA16F,
       [](TwoFormats& l) {
         l.gl().blendColor[0] = 2.0f;
         l.blend(CONSTANT_COLOR, ZERO);
       },
       [](TwoFormats& l) {
         l.gl().blendColor[0] = 0.5f;
         l.validate(GROUP_COLOR_BUFFER);
       }},
  };
  for (const auto& test : CASES) {
    SCOPED_TRACE(&test - CASES);
    TwoFormats layer(GL_RGBA8, test.second);
    test.mix(layer);
    EXPECT_TRUE(layer.leavesDraw());
    test.unmix(layer);
    EXPECT_FALSE(layer.leavesDraw());
    test.mix(layer);
    EXPECT_TRUE(layer.leavesDraw());

    // One buffer drawn into, the first or the second, or a slot that names none.
    using Slots = std::vector<GlLayer::DrawBuffer>;
    for (const Slots& slots : {Slots{{0}}, Slots{{1}}, Slots{{0}, {1, false}}}) {
      layer.drawBuffers(slots);
      EXPECT_FALSE(layer.leavesDraw()) << slots.size() << " slots";
      layer.drawBoth();
      EXPECT_TRUE(layer.leavesDraw()) << slots.size() << " slots";
    }
  }
}

// The alpha reference that reaches the chip.
float sentAlphaReference(GlLayer& layer) { return layer.context().renderContext().currentShadow().api.alphaReference; }

// Where the fragment colour clamp is off, OpenGL compares the alpha test's alpha and reference as they are. Family 8's
// unit compares what the first target's range holds, so over a buffer of fixed point such a test is the layer's,
// however the buffers drawn into change: by the validation of their group, by their own entry, or to a place that has
// no buffer, which stores nothing. Under the clamp, or on a family whose kernel tests alpha, the chip draws. The
// reference goes to the render context as OpenGL gives it, for it to hold where its clamp says.
TEST(MixedDrawBuffers, LeaveAnUnclampedAlphaTestOverFixedPointToTheLayerWhereTheChipCannotCompareIt) {
  using norl3d::PlatformId;
  const struct {
    const char* name;
    void (*drawInto)(TwoFormats&);
    bool overFixedPoint;
  } CASES[] = {
      {"both", [](TwoFormats&) {}, true},
      {"the float one", [](TwoFormats& l) { l.drawBuffers(std::array{GlLayer::DrawBuffer{1}}); }, false},
      {"the fixed-point one", [](TwoFormats& l) { l.drawBuffers(std::array{GlLayer::DrawBuffer{0}}); }, true},
      {"the float one, by the draw buffers' entry",
       [](TwoFormats& l) {
         l.gl().drawBufferCount = 1;
         l.gl().drawBuffers[0] = 1;
         l.gl().drawBufferNames[1] = 0;
         l.procs().updateDrawBuffers(l.context());
       },
       false},
      {"the float one and a place without a buffer",
       [](TwoFormats& l) {
         l.drawBuffers(std::array{GlLayer::DrawBuffer{1}, GlLayer::DrawBuffer{2}});
       },
       false},
  };
  for (const PlatformId family : {PlatformId::P4, PlatformId::P8}) {
    for (const GlClamp clamp : {GlClamp::OFF, GlClamp::ON}) {
      for (const auto& test : CASES) {
        SCOPED_TRACE(testing::Message() << test.name << ", family " << norl3d::valueOf(family) << ", clamp "
                                        << norl3d::valueOf(clamp));
        TwoFormats layer(GL_RGBA8, GL_RGBA16F, family);
        layer.clampColor(GlClampTarget::FRAGMENT_COLOR, clamp);
        layer.gl().alphaFunction = CompareIndex::LESS;
        layer.gl().alphaReference = 1.5f;
        layer.enable(GL_ALPHA_TEST);
        layer.validate(GROUP_COLOR_BUFFER);
        test.drawInto(layer);
        const bool leftToLayer = family == PlatformId::P8 && clamp == GlClamp::OFF && test.overFixedPoint;
        EXPECT_EQ(layer.leavesDraw(), leftToLayer);
        EXPECT_EQ(sentAlphaReference(layer), 1.5f);
        // A test that holds or fails whatever the values stays on the chip.
        layer.gl().alphaFunction = CompareIndex::NEVER;
        layer.validate(GROUP_COLOR_BUFFER);
        EXPECT_FALSE(layer.leavesDraw());
      }
    }
  }
}

// A make-current alone, with no state validated after it, takes what the window's buffers store, and the clamp word
// that the next draw brings: the unclamped test is the chip's in a window of floats and the layer's in an 8-bit one.
TEST(MixedDrawBuffers, FollowTheWindowThatTheContextIsMadeCurrentIn) {
  TestLayer layer({.family = norl3d::PlatformId::P8});
  GlWindow floats(layer.process, {.colorBits = 64, .depthBits = 0});
  ASSERT_TRUE(floats.open());
  layer.clampColor(GlClampTarget::FRAGMENT_COLOR, GlClamp::OFF);
  layer.gl().alphaFunction = CompareIndex::GREATER;
  layer.gl().alphaReference = 1.5f;
  layer.enable(GL_ALPHA_TEST);
  layer.validate(GROUP_COLOR_BUFFER);
  const auto leavesDraw = [&] {
    const u32 before = layer.softwareDraws;
    layer.drawTriangle();
    return layer.softwareDraws != before;
  };
  EXPECT_TRUE(leavesDraw());
  ASSERT_TRUE(layer.makeCurrent(floats, nullptr, 0));
  EXPECT_FALSE(leavesDraw());
  ASSERT_TRUE(layer.makeCurrent(layer.window, nullptr, 0));
  EXPECT_TRUE(leavesDraw());
  layer.clampColor(GlClampTarget::FRAGMENT_COLOR, GlClamp::FIXED_ONLY);
  EXPECT_FALSE(leavesDraw());
}

}  // namespace
}  // namespace dev
