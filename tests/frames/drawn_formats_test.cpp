// The chip has one set of blend factors, one blend colour and one logic operation for all its targets, and OpenGL
// applies them to each buffer by what it stores. Where two buffers drawn at once would need them to differ, the draw is
// the layer's; everywhere else the chip draws, and what it leaves in each buffer is read back against OpenGL's rules,
// worked out here. A context follows what its buffers store at each change of them, however it hears of it.

#include <algorithm>
#include <functional>
#include <span>

#include "testkit/gl_layer/gl_framebuffers.h"
#include "testkit/gl_layer/gl_state_calls.h"
#include "tests/frames/expected_frame.h"
#include "tests/frames/scenes.h"
#include "tests/frames/stored_pixels.h"

namespace testkit {
namespace {

using namespace dev;
using norl3d::PlatformId;
using norl3d::valueOf;
using enum BlendFactorIndex;
using Equation = BlendEquationIndex;

constexpr i32 SIZE = 8;
// A colour whose red, green and blue are one value.
constexpr Vec4 grey(float color, float alpha) { return {color, color, color, alpha}; }

constexpr Vec4 CLEAR = grey(0.5f, 0.5f), DRAWN = grey(0.25f, 0.25f);
// What an 8-bit channel keeps of the clear's 0.5.
constexpr float STORED_HALF = 128.0f / 255;

// Every pixel of the buffer at the place of the drawable that the context draws into, as a frame compares them: held
// to [0, 1] in bytes. None where the pixels differ.
std::optional<Vec4> storedColor(GlLayer& layer, u32 place) {
  const std::vector<u32> pixels = asPixels(layer.part<GlBuffers>().readStored(place, {0, 0, SIZE, SIZE}).bytes,
                                           layer.gl().drawDrawable->framebuffer->buffers[place]->format);
  if (pixels.empty() || std::ranges::count(pixels, pixels[0]) != std::ssize(pixels)) return std::nullopt;
  const auto channel = [&](u32 shift) { return static_cast<float>(pixels[0] >> shift & 0xFF) / 255; };
  return Vec4{channel(16), channel(8), channel(0), channel(24)};
}

void expectStored(GlLayer& layer, u32 place, const Vec4& expected, float tolerance) {
  const std::optional<Vec4> stored = storedColor(layer, place);
  ASSERT_TRUE(stored) << "the pixels of buffer " << place << " differ";
  for (u32 c = 0; c < 4; ++c)
    EXPECT_NEAR((*stored)[c], expected[c], tolerance) << "buffer " << place << ", channel " << c;
}

// The whole target in one colour. True where the layer draws it.
bool drawRectangle(GlLayer& layer, const Vec4& color) {
  const u32 before = layer.softwareDraws;
  EXPECT_EQ(layer.part<GlDrawing>().draw(PrimitiveMode::TRIANGLES, rectangle(-1, -1, 1, 1, color)), DrawResult::DRAWN);
  return layer.softwareDraws != before;
}

void clearTo(GlLayer& layer, const Vec4& color) {
  const u32 before = layer.softwareDraws;
  std::ranges::copy(color, layer.gl().clearColor);
  layer.part<GlBuffers>().clear(GL_COLOR_BUFFER_BIT);
  ASSERT_EQ(layer.softwareDraws, before) << "the clear is the layer's";
}

struct Blending {
  Equation color = Equation::ADD, alpha = Equation::ADD;
  std::array<BlendFactorIndex, 4> factors{ONE, ZERO, ONE, ZERO};  // colour source and destination, then alpha's
  Vec4 constant{0, 0, 0, 0};
};

// Through the calls that change each, with nothing validated after them, as an application makes them.
void blendBy(GlLayer& layer, const Blending& blending) {
  layer.enable(GL_BLEND);
  blendEquation(layer, blending.color, blending.alpha);
  const auto& [source, dest, alphaSource, alphaDest] = blending.factors;
  blendFunction(layer, source, dest, alphaSource, alphaDest);
  blendColor(layer, blending.constant);
}

// ---- Buffers of two formats drawn at once.

struct Format {
  const char* name;
  u32 internalFormat;
  bool isFloat, hasAlpha;
  Vec4 clear;       // what the buffer keeps of CLEAR
  float tolerance;  // of what is read back
};
// What five bits keep of 0.5, and how far a channel of five bits, read back in eight, lies from what was drawn.
constexpr float STORED_HALF_5 = 16.0f / 31, TOLERANCE_5 = 0.6f / 31 + 0.5f / 255;
constexpr Format RGBA8{"GL_RGBA8", GL_RGBA8, false, true, grey(STORED_HALF, STORED_HALF), 1.5f / 255},
    RGB5{"GL_RGB5", GL_RGB5, false, false, grey(STORED_HALF_5, 1), TOLERANCE_5},
    RGBA16F{"GL_RGBA16F", GL_RGBA16F, true, true, CLEAR, 1.5f / 255};

// What OpenGL leaves of DRAWN over CLEAR in the buffer, as the buffer is read back: in bytes, held to [0, 1]. A
// fixed-point buffer clamps the blend colour, and one without alpha reads its destination alpha as 1 and shows 1.
Vec4 expectedOver(const GlContext& gl, const Format& format) {
  Vec4 constant = std::to_array(gl.blendColor);
  if (!format.isFloat) std::ranges::for_each(constant, [](float& c) { c = std::clamp(c, 0.0f, 1.0f); });
  Vec4 color = blendedColor(gl, constant, DRAWN, format.clear);
  if (!format.hasAlpha) color[3] = 1;
  std::ranges::for_each(color, [](float& c) { c = std::clamp(c, 0.0f, 1.0f); });
  return color;
}

// A renderbuffer of GL_RGBA8 and one of the second format, bound as one application framebuffer, both drawn into.
// The kit's objects are EXT_framebuffer_object's, which refuses colour attachments of different formats: the layer
// binds this one as a layer that allows them does, and the library validates it all the same.
class TwoBuffers {
 public:
  TwoBuffers(const Format& second, PlatformId family, VertexPath path, Binding binding) : stage_({family, path}) {
    GlLayer& layer = stage_.layer();
    GlFramebuffers& framebuffers = layer.part<GlFramebuffers>();
    GlFramebuffer& framebuffer = framebuffers.create();
    for (const auto& [point, format] : {std::pair{Attachment::COLOR0, &RGBA8}, {Attachment::COLOR1, &second}}) {
      GlRenderbuffer* renderbuffer = framebuffers.createRenderbuffer(format->internalFormat, SIZE, SIZE);
      if (!renderbuffer || !framebuffers.attach(framebuffer, point, *renderbuffer))
        throw std::runtime_error("no renderbuffer");
    }
    Framebuffer& record = framebuffer.framebuffer;
    const bool isBound = record.functions.validate(record) &&
                         (binding == Binding::MAKE_CURRENT ? layer.makeCurrent(framebuffer.drawable)
                                                           : layer.changeDrawable(framebuffer.drawable));
    if (!isBound) throw std::runtime_error("the framebuffer is refused");
    layer.gl().viewport = layer.gl().scissor = {0, 0, SIZE, SIZE};
    layer.validate();
    const GlLayer::DrawBuffer both[] = {{0}, {1}};
    layer.drawBuffers(both);
  }

  GlLayer& layer() { return stage_.layer(); }

  // OpenGL's initial blending, through the same calls.
  void restore() {
    blendBy(layer(), {});
    layer().disable(GL_BLEND);
  }

 private:
  Stage stage_;
};

// Every family, path and binding, each with a framebuffer of GL_RGBA8 and the format.
void forEachPair(const Format& second, const std::function<void(TwoBuffers&)>& test) {
  for (const Family& family : FAMILIES) {
    for (const VertexPath path : PATHS) {
      for (const Binding binding : {Binding::MAKE_CURRENT, Binding::DRAWABLE_CHANGED}) {
        SCOPED_TRACE(testing::Message() << "GL_RGBA8 and " << second.name << ", family " << valueOf(family.id)
                                        << (path == VertexPath::CHIP ? ", chip" : ", layer") << ", "
                                        << nameOf(binding));
        TwoBuffers buffers(second, family.id, path, binding);
        test(buffers);
      }
    }
  }
}

struct Case {
  const char* name;
  Blending blending;
  bool isLeft;  // to the layer: the chip, with one set for both, would be wrong for one
};

// A blend colour outside [0, 1] is clamped for GL_RGBA8 alone: it matters only where an equation that weighs its terms
// reads it through its own factors. The minimum and the maximum weigh none.
const Case BESIDE_HALVES[] = {
    {"the colour's minimum, the alpha weighed by a constant alpha of 2",
     {Equation::MIN, Equation::ADD, {ONE, ONE, CONSTANT_ALPHA, ZERO}, grey(0, 2)},
     true},
    {"the same with a constant alpha of 1",
     {Equation::MIN, Equation::ADD, {ONE, ONE, CONSTANT_ALPHA, ZERO}, grey(0, 1)},
     false},
    {"the colour weighed by a constant alpha of 2, the alpha's minimum",
     {Equation::ADD, Equation::MIN, {CONSTANT_ALPHA, ZERO, ONE, ONE}, grey(0, 2)},
     true},
    {"the alpha's minimum over factors that read a constant of 2",
     {Equation::ADD, Equation::MIN, {ONE, ZERO, CONSTANT_ALPHA, ONE_MINUS_CONSTANT_COLOR}, grey(2, 2)},
     false},
    {"the colour's maximum over a constant colour of 2",
     {Equation::MAX, Equation::ADD, {CONSTANT_COLOR, ZERO, ONE, ZERO}, grey(2, 2)},
     false},
    {"the colour weighed by a constant colour whose alpha alone is 2",
     {.factors = {CONSTANT_COLOR, ZERO, ONE, ZERO}, .constant = grey(0.5f, 2)},
     false},
    {"the alpha weighed by a constant colour whose red alone is 2",
     {.factors = {ONE, ZERO, CONSTANT_COLOR, ZERO}, .constant = {2, 0.5f, 0.5f, 0.5f}},
     false},
    {"the alpha weighed by a constant alpha of 2",
     {.factors = {ONE, ZERO, CONSTANT_ALPHA, ZERO}, .constant = grey(0.5f, 2)},
     true},
    {"the colour subtracted from the destination by a constant colour of -1",
     {Equation::REVERSE_SUBTRACT, Equation::ADD, {CONSTANT_COLOR, ONE, ONE, ZERO}, grey(-1, 1)},
     true},
    {"the colour weighed by a constant colour whose blue alone is 2",
     {.factors = {CONSTANT_COLOR, ZERO, ONE, ZERO}, .constant = {0.5f, 0.5f, 2, 0.5f}},
     true},
    {"the destination's colour weighed by a constant colour whose red alone is 2",
     {.factors = {ONE, CONSTANT_COLOR, ONE, ZERO}, .constant = {2, 0.5f, 0.5f, 0.5f}},
     true},
    {"the destination's alpha alone weighed by one minus a constant alpha of -1",
     {.factors = {ONE, ZERO, ONE, ONE_MINUS_CONSTANT_ALPHA}, .constant = grey(0.5f, -1)},
     true},
};

// A buffer of GL_RGB5 reads its destination alpha as 1, which matters only to the colour's factors, and only under an
// equation that weighs them: what the alpha's factors make of it is kept by no buffer without alpha.
const Case BESIDE_RGB5[] = {
    {"the colour weighed by the destination's alpha", {.factors = {DEST_ALPHA, ZERO, ONE, ZERO}}, true},
    {"the alpha alone weighed by the destination's alpha",
     {.factors = {ONE, ZERO, DEST_ALPHA, ONE_MINUS_DEST_ALPHA}},
     false},
    {"the colour's minimum over destination alpha factors, the alpha weighed by the destination's alpha",
     {Equation::MIN, Equation::ADD, {DEST_ALPHA, ONE_MINUS_DEST_ALPHA, DEST_ALPHA, ZERO}},
     false},
    {"the colour weighed by one minus the destination's alpha, the alpha's maximum",
     {Equation::ADD, Equation::MAX, {ONE_MINUS_DEST_ALPHA, ONE, ONE, ONE}},
     true},
};

void expectDrawn(TwoBuffers& buffers, const Format& second) {
  const GlContext& gl = buffers.layer().gl();
  expectStored(buffers.layer(), 0, expectedOver(gl, RGBA8), RGBA8.tolerance);
  expectStored(buffers.layer(), 1, expectedOver(gl, second), second.tolerance);
}

TEST(DrawnFormats, LeaveToTheLayerTheBlendingThatEachEquationMakesDifferByItsOwnFactors) {
  const struct {
    const Format* second;
    std::span<const Case> cases;
  } TABLES[] = {{&RGBA16F, BESIDE_HALVES}, {&RGB5, BESIDE_RGB5}};
  for (const auto& [second, cases] : TABLES) {
    forEachPair(*second, [&](TwoBuffers& buffers) {
      for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        clearTo(buffers.layer(), CLEAR);
        blendBy(buffers.layer(), test.blending);
        const bool isLeft = drawRectangle(buffers.layer(), DRAWN);
        EXPECT_EQ(isLeft, test.isLeft);
        if (!isLeft) expectDrawn(buffers, *second);
        buffers.restore();
      }
    });
  }
}

// A blend colour moved out of [0, 1] and back by its own call, with a factor that reads it.
TEST(DrawnFormats, FollowABlendColourChangedByItsOwnCall) {
  forEachPair(RGBA16F, [&](TwoBuffers& buffers) {
    GlLayer& layer = buffers.layer();
    blendBy(layer, {.factors = {CONSTANT_COLOR, ZERO, CONSTANT_COLOR, ZERO}, .constant = grey(0.5f, 0.5f)});
    const struct {
      Vec4 constant;
      bool isLeft;
    } STEPS[] = {{grey(0.5f, 0.5f), false}, {grey(2, 2), true}, {grey(1, 1), false}, {grey(1, 2), true}};
    for (const auto& step : STEPS) {
      SCOPED_TRACE(testing::Message() << "a blend colour of " << step.constant[0] << ", alpha " << step.constant[3]);
      clearTo(layer, CLEAR);
      blendColor(layer, step.constant);
      const bool isLeft = drawRectangle(layer, DRAWN);
      EXPECT_EQ(isLeft, step.isLeft);
      if (!isLeft) expectDrawn(buffers, RGBA16F);
    }
  });
}

// ---- A window of 8-bit channels and one of halves, taken by the make-current alone.

// A context current in a window of 8-bit BGRA, with a window of halves beside it, on a chip.
class TwoWindows {
 public:
  TwoWindows(PlatformId family, VertexPath path)
      : layer_({.family = family,
                .window = {.width = SIZE, .height = SIZE, .colorBits = 32, .depthBits = 0},
                .prepare =
                    [path](TestSystem& system) {
                      system.process.settings[Setting::SOFTWARE_VERTICES] = path == VertexPath::LAYER;
                    }}),
        halves_(layer_.process, {.width = SIZE, .height = SIZE, .colorBits = 64, .depthBits = 0}),
        chip_(layer_.kernel) {
    layer_.kernel.onDraw = [this](const Packet& primitive) { chip_.draw(primitive); };
    if (!halves_.open()) throw std::runtime_error("no window of halves");
  }

  GlLayer& layer() { return layer_; }
  GlWindow& bytes() { return layer_.window; }
  GlWindow& halves() { return halves_; }

  // Drawn over the clear in the window made current: what the window's front buffer keeps.
  void expectDrawn(GlWindow& window, const Vec4& clear, const Vec4& drawn, const Vec4& expected) {
    ASSERT_TRUE(layer_.makeCurrentAlone(window));
    clearTo(layer_, clear);
    EXPECT_FALSE(drawRectangle(layer_, drawn)) << "left to the layer";
    expectStored(layer_, FRONT_BUFFER, expected, 1.5f / 255);
  }

 private:
  TestLayer layer_;
  GlWindow halves_;
  Chip chip_;
};

void forEachWindowPair(const std::function<void(TwoWindows&)>& test) {
  for (const Family& family : FAMILIES) {
    for (const VertexPath path : PATHS) {
      SCOPED_TRACE(testing::Message() << "family " << valueOf(family.id)
                                      << (path == VertexPath::CHIP ? ", chip" : ", layer"));
      TwoWindows windows(family.id, path);
      test(windows);
    }
  }
}

// A blend colour of 2 weighs the drawn colour by 1 in the window of bytes and by 2 in the one of halves, from one
// window to the other and back.
TEST(DrawnFormats, ClampTheBlendColourForTheWindowMadeCurrent) {
  forEachWindowPair([](TwoWindows& windows) {
    GlLayer& layer = windows.layer();
    blendBy(layer, {.factors = {CONSTANT_COLOR, ZERO, CONSTANT_COLOR, ZERO}, .constant = {2, 2, 2, 2}});
    layer.validate();
    for (const bool isFloat : {false, true, false}) {
      SCOPED_TRACE(isFloat ? "into halves" : "into bytes");
      const float weighed = isFloat ? 0.5f : 0.25f;
      windows.expectDrawn(isFloat ? windows.halves() : windows.bytes(), CLEAR, DRAWN,
                          {weighed, weighed, weighed, weighed});
    }
  });
}

// GL_XOR of 0.25 over a clear of 1: the window of bytes takes it on its bits, the one of halves the colour as drawn.
TEST(DrawnFormats, ApplyTheLogicOperationToTheWindowMadeCurrentByWhatItStores) {
  constexpr u32 XOR = 6;
  constexpr float XORED = (0xFF ^ 0x40) / 255.0f;
  forEachWindowPair([](TwoWindows& windows) {
    GlLayer& layer = windows.layer();
    layer.gl().logicOp = XOR;
    layer.enable(GL_COLOR_LOGIC_OP);
    layer.validate();
    for (const bool isFloat : {false, true, false}) {
      SCOPED_TRACE(isFloat ? "into halves" : "into bytes");
      windows.expectDrawn(isFloat ? windows.halves() : windows.bytes(), {1, 1, 1, 1}, DRAWN,
                          isFloat ? DRAWN : Vec4{XORED, XORED, XORED, XORED});
    }
  });
}

}  // namespace
}  // namespace testkit
