// The fragment operations that depend on what a buffer stores: a destination alpha that is read as 1 where the buffer
// has none, the alpha test at the precision of the buffer, a logic operation that leaves a float buffer the colour as
// drawn, and a blend colour clamped for a fixed-point buffer alone. Each is drawn into a texture's image through a
// framebuffer object and into windows, and read back as it is stored, against OpenGL's rules worked out here.

#include <bit>
#include <cmath>
#include <cstring>
#include <functional>

#include "norl3d/device/context/render_context.h"
#include "opengl/hw4/dev/context/dev_context.h"
#include "testkit/gl_layer/gl_buffers.h"
#include "testkit/gl_layer/gl_framebuffers.h"
#include "tests/frames/scenes.h"
#include "tests/frames/stored_pixels.h"

namespace testkit {
namespace {

using namespace dev;
using norl3d::PlatformId;
using norl3d::valueOf;

constexpr i32 SIZE = 16;
constexpr float STEP = 1.0f / 255;

// The colour of a stored pixel, by its size: 5-6-5 with no alpha, 8-bit BGRA, or four halves or floats.
Vec4 colorOf(std::span<const u8> pixel) {
  switch (pixel.size()) {
    case 2: {
      const u32 word = pixel[0] | pixel[1] << 8;
      return {(word >> 11) / 31.0f, ((word >> 5) & 0x3F) / 63.0f, (word & 0x1F) / 31.0f, 1};
    }
    case 4: return {pixel[2] / 255.0f, pixel[1] / 255.0f, pixel[0] / 255.0f, pixel[3] / 255.0f};
    case 8: {
      Vec4 color;
      for (u32 c = 0; c < 4; ++c) color[c] = fromHalf(static_cast<u16>(pixel[2 * c] | pixel[2 * c + 1] << 8));
      return color;
    }
    default: {
      Vec4 color;
      std::memcpy(color.data(), pixel.data(), sizeof color);
      return color;
    }
  }
}

// How far a stored channel of the pixel's size may lie from the exact value.
float toleranceOf(std::size_t pixelBytes) {
  switch (pixelBytes) {
    case 2: return 0.6f / 31;
    case 4: return 0.6f / 255;
    case 8: return 1e-3f;
    default: return 1e-6f;
  }
}

// What the fragment operations draw into: a texture's image of the format bound through an object, or a window of
// the bits when the format is 0.
struct Target {
  const char* name;
  u32 internalFormat;
  u32 windowBits = 0;
  bool hasAlpha = true;
  bool isFloat = false;
  bool isRenderbuffer = false;  // else a texture's image
};

const Target IMAGES[] = {
    {"GL_RGB8", GL_RGB8, 0, false},
    {"GL_RGB", GL_RGB, 0, false},
    {"GL_RGB5", GL_RGB5, 0, false},
    {"GL_RGBA8", GL_RGBA8},
    {"GL_RGB10_A2", GL_RGB10_A2},
    {"GL_RGBA16F", GL_RGBA16F, 0, true, true},
    {"GL_RGBA32F", GL_RGBA32F, 0, true, true},
};
const Target WINDOWS[] = {
    {"a window of 5-6-5", 0, 16, false},
    {"a window of 8-bit BGRA", 0, 32},
    {"a window of halves", 0, 64, true, true},
    {"a window of floats", 0, 128, true, true},
};

// One draw: the target cleared, the state set, an opaque-or-not rectangle over all of it; the pixel that it leaves.
struct Draw {
  Vec4 clear;
  Vec4 drawn;
  std::function<void(GlLayer&)> state;
};

// A context that draws into the target and reads back what it stores there.
class TargetRig {
 public:
  // A window of its own, or the stage's window with an object bound over it.
  TargetRig(const Target& target, PlatformId family, VertexPath path, Binding binding) : family_(family) {
    if (target.internalFormat == 0) {
      window_.emplace(TestSetup{
          .family = family, .window = {.width = SIZE, .height = SIZE, .colorBits = target.windowBits, .depthBits = 0}});
      chip_.emplace(window_->kernel);
      window_->kernel.onDraw = [this](const Packet& primitive) { chip_->draw(primitive); };
      layer_ = &*window_;
    } else {
      stage_.emplace(StageSetup{family, path});
      layer_ = &stage_->layer();
      bindImage(target, binding);
    }
    GlContext& gl = layer_->gl();
    gl.viewport = gl.scissor = {0, 0, SIZE, SIZE};
    layer_->validate();
  }

  // Draws from now on into an object of its own that holds the target's image, a texture's or a renderbuffer. Not for
  // a rig of a window.
  void bindImage(const Target& target, Binding binding) {
    GlTextures& textures = layer_->part<GlTextures>();
    GlFramebuffers& framebuffers = layer_->part<GlFramebuffers>();
    GlFramebuffer& framebuffer = framebuffers.create();
    bool attached = false;
    texture_ = nullptr;
    if (target.isRenderbuffer) {
      GlRenderbuffer* renderbuffer = framebuffers.createRenderbuffer(target.internalFormat, SIZE, SIZE);
      attached = renderbuffer && framebuffers.attach(framebuffer, Attachment::COLOR0, *renderbuffer);
    } else {
      texture_ = &textures.create({.internalFormat = target.internalFormat, .width = SIZE, .height = SIZE});
      textures.load(*texture_, Bytes(textures.byteCount(*texture_), 0));
      attached = framebuffers.attach(framebuffer, Attachment::COLOR0, *texture_);
    }
    if (!attached || !framebuffers.bind(&framebuffer, binding)) throw std::runtime_error("the image is not drawn into");
  }
  // Draws from now on into the stage's window of 8-bit BGRA again. Not for a rig of a window.
  void bindWindow(Binding binding) {
    texture_ = nullptr;
    if (!layer_->part<GlFramebuffers>().bind(nullptr, binding))
      throw std::runtime_error("the window is not drawn into");
  }
  // Whether the draws leave the state that they set for the draws after them, as an application may.
  bool keepsState = false;

  GlLayer& layer() { return *layer_; }
  PlatformId family() const { return family_; }
  // The fragment colour clamp for the draws from now on: on or off, or by default OpenGL's initial GL_FIXED_ONLY.
  void clampFragments(std::optional<bool> clamps) { clampWord_ = clamps; }

  // The colour of every pixel once the draw has run, or none where the pixels differ. The state that it set is undone.
  std::optional<Vec4> run(const Draw& draw) {
    GlLayer& layer = *layer_;
    std::ranges::copy(draw.clear, layer.gl().clearColor);
    layer.part<GlBuffers>().clear(GL_COLOR_BUFFER_BIT);
    draw.state(layer);
    layer.validate();
    setClamps();
    EXPECT_EQ(layer.part<GlDrawing>().draw(PrimitiveMode::TRIANGLES, rectangle(-1, -1, 1, 1, draw.drawn)),
              DrawResult::DRAWN);
    const Bytes stored = readBack();
    for (std::size_t at = pixelBytes_; at < stored.size(); at += pixelBytes_) {
      if (!std::equal(stored.begin(), stored.begin() + pixelBytes_, stored.begin() + at)) return std::nullopt;
    }
    return colorOf(std::span(stored).first(pixelBytes_));
  }

  // The target cleared to opaque black, the state set, and one draw of a white rectangle over each of as many columns
  // as there are alphas, each of its own alpha: the red of each column, or none where a column's pixels differ.
  static constexpr u32 COLUMNS = 8;
  std::vector<std::optional<float>> runColumns(const std::function<void(GlLayer&)>& state,
                                               std::span<const float> alphas) {
    GlLayer& layer = *layer_;
    std::ranges::fill(layer.gl().clearColor, 0.0f);
    layer.gl().clearColor[3] = 1;
    layer.part<GlBuffers>().clear(GL_COLOR_BUFFER_BIT);
    state(layer);
    layer.validate();
    setClamps();
    std::vector<GlVertex> columns;
    constexpr float STEP_X = 2.0f / COLUMNS;
    for (u32 k = 0; k < alphas.size(); ++k) {
      const float x = -1 + STEP_X * static_cast<float>(k);
      std::ranges::copy(rectangle(x, -1, x + STEP_X, 1, {1, 1, 1, alphas[k]}), std::back_inserter(columns));
    }
    EXPECT_EQ(layer.part<GlDrawing>().draw(PrimitiveMode::TRIANGLES, columns), DrawResult::DRAWN);
    const Bytes stored = readBack();
    std::vector<std::optional<float>> reds;
    constexpr u32 WIDTH = SIZE / COLUMNS;
    for (u32 k = 0; k < alphas.size(); ++k) {
      const auto pixel = [&](u32 x, u32 y) {
        return std::span(stored).subspan((y * SIZE + x) * pixelBytes_, pixelBytes_);
      };
      bool same = true;
      for (u32 y = 0; y < SIZE; ++y) {
        for (u32 x = k * WIDTH; x < (k + 1) * WIDTH; ++x) same &= std::ranges::equal(pixel(x, y), pixel(k * WIDTH, 0));
      }
      reds.push_back(same ? std::optional(colorOf(pixel(k * WIDTH, 0))[0]) : std::nullopt);
    }
    return reds;
  }

  float tolerance() const { return toleranceOf(pixelBytes_); }
  u32 softwareDraws() const { return layer_->softwareDraws; }

 private:
  // The vertex clamp is off, so that the fragment clamp alone decides what becomes of colours outside [0, 1].
  void setClamps() {
    layer_->clampColor(GlClampTarget::VERTEX_COLOR, GlClamp::OFF);
    layer_->clampColor(GlClampTarget::FRAGMENT_COLOR, !clampWord_   ? GlClamp::FIXED_ONLY
                                                      : *clampWord_ ? GlClamp::ON
                                                                    : GlClamp::OFF);
  }

  // What the target stores, once the draws have run; the state that they set is undone.
  Bytes readBack() {
    GlLayer& layer = *layer_;
    layer.finish();
    const Bytes stored = texture_ ? layer.part<GlTextures>().read(*texture_)
                                  : layer.part<GlBuffers>().readStored(FRONT_BUFFER, {0, 0, SIZE, SIZE}).bytes;
    if (!keepsState) restore();
    pixelBytes_ = stored.size() / (SIZE * SIZE);
    return stored;
  }

  // OpenGL's initial state of the operations that the draws change.
  void restore() {
    constexpr u32 COPY = 3;
    GlLayer& layer = *layer_;
    for (const GlCapability capability : {GL_BLEND, GL_ALPHA_TEST, GL_COLOR_LOGIC_OP}) layer.enable(capability, false);
    GlContext& gl = layer.gl();
    gl.blendSource = gl.blendAlphaSource = BlendFactorIndex::ONE;
    gl.blendDest = gl.blendAlphaDest = BlendFactorIndex::ZERO;
    std::ranges::fill(gl.blendColor, 0.0f);
    gl.logicOp = COPY;
    gl.alphaFunction = CompareIndex::ALWAYS;
    gl.alphaReference = 0;
    layer.validate();
  }

  PlatformId family_;
  std::optional<Stage> stage_;
  std::optional<TestLayer> window_;
  std::optional<Chip> chip_;
  GlLayer* layer_ = nullptr;
  GlTexture* texture_ = nullptr;
  std::size_t pixelBytes_ = 4;
  std::optional<bool> clampWord_;
};

// Every target on the families, paths and bindings that reach it: images on families 4 and 8, each path and binding;
// windows on every family. Or all of them on one family.
void forEachRig(std::span<const Target> targets, const std::function<void(const Target&, TargetRig&)>& test,
                std::optional<PlatformId> onlyFamily = std::nullopt) {
  for (const Target& target : targets) {
    for (const Family& family : FAMILIES) {
      const bool isImage = target.internalFormat != 0;
      if (onlyFamily && family.id != *onlyFamily) continue;
      if (!onlyFamily && isImage && family.id != PlatformId::P4 && family.id != PlatformId::P8) continue;
      for (const VertexPath path : PATHS) {
        for (const Binding binding : {Binding::MAKE_CURRENT, Binding::DRAWABLE_CHANGED}) {
          if (!isImage && (path == VertexPath::LAYER || binding == Binding::DRAWABLE_CHANGED)) continue;
          SCOPED_TRACE(testing::Message()
                       << target.name << ", family " << valueOf(family.id)
                       << (path == VertexPath::CHIP ? ", chip" : ", layer") << ", " << nameOf(binding));
          TargetRig rig(target, family.id, path, binding);
          test(target, rig);
        }
      }
    }
  }
}

void expectColor(TargetRig& rig, const Draw& draw, const Vec4& expected, u32 channels = 3) {
  const std::optional<Vec4> color = rig.run(draw);
  ASSERT_TRUE(color) << "the pixels differ";
  for (u32 c = 0; c < channels; ++c) EXPECT_NEAR((*color)[c], expected[c], rig.tolerance()) << "channel " << c;
}

void blendBy(GlLayer& layer, BlendFactorIndex source, BlendFactorIndex dest) {
  GlContext& gl = layer.gl();
  gl.blendSource = gl.blendAlphaSource = source;
  gl.blendDest = gl.blendAlphaDest = dest;
  layer.enable(GL_BLEND);
}

// White blended by a factor of the destination's alpha over a clear of alpha 0.5, or of 0: a buffer without alpha
// reads it as 1.
TEST(FragmentFormats, BlendByTheDestinationAlphaThatTheBufferStores) {
  using enum BlendFactorIndex;
  struct Factor {
    BlendFactorIndex index;
    float (*of)(float destinationAlpha);
  };
  const Factor FACTORS[] = {
      {DEST_ALPHA, [](float a) { return a; }},
      {ONE_MINUS_DEST_ALPHA, [](float a) { return 1 - a; }},
      {SOURCE_ALPHA_SATURATE, [](float a) { return std::min(1.0f, 1 - a); }},
  };
  std::vector<Target> targets(std::begin(IMAGES), std::end(IMAGES));
  targets.insert(targets.end(), std::begin(WINDOWS), std::begin(WINDOWS) + 2);
  forEachRig(targets, [&](const Target& target, TargetRig& rig) {
    for (const float clearedAlpha : {0.5f, 0.0f}) {
      // The alpha that the buffer keeps of the clear.
      const float stored = !target.hasAlpha ? 1 : target.isFloat ? clearedAlpha : std::round(clearedAlpha * 255) / 255;
      for (const Factor& factor : FACTORS) {
        SCOPED_TRACE(testing::Message() << "factor " << valueOf(factor.index) << ", cleared alpha " << clearedAlpha);
        const float f = factor.of(stored);
        expectColor(rig, {{0, 0, 0, clearedAlpha}, WHITE, [&](GlLayer& l) { blendBy(l, factor.index, ZERO); }},
                    {f, f, f, 1});
      }
    }
  });
}

struct AlphaFunction {
  CompareIndex index;
  bool (*holds)(float alpha, float reference);
};
const AlphaFunction ALPHA_FUNCTIONS[] = {
    {CompareIndex::NEVER, [](float, float) { return false; }},
    {CompareIndex::LESS, [](float a, float r) { return a < r; }},
    {CompareIndex::EQUAL, [](float a, float r) { return a == r; }},
    {CompareIndex::LESS_EQUAL, [](float a, float r) { return a <= r; }},
    {CompareIndex::GREATER, [](float a, float r) { return a > r; }},
    {CompareIndex::NOT_EQUAL, [](float a, float r) { return a != r; }},
    {CompareIndex::GREATER_EQUAL, [](float a, float r) { return a >= r; }},
    {CompareIndex::ALWAYS, [](float, float) { return true; }},
};

void testAlpha(GlLayer& layer, CompareIndex function, float reference) {
  layer.gl().alphaFunction = function;
  layer.gl().alphaReference = reference;
  layer.enable(GL_ALPHA_TEST);
}

// Every comparison at the reference and a step of eight bits either side, over alphas whose bytes round up and down.
TEST(FragmentFormats, TestAlphaAtTheReferenceAndAStepEitherSide) {
  std::vector<Target> targets(std::begin(IMAGES), std::end(IMAGES));
  targets.insert(targets.end(), std::begin(WINDOWS), std::end(WINDOWS));
  forEachRig(targets, [&](const Target&, TargetRig& rig) {
    for (const float alpha : {0.4f, 0.75f}) {
      for (const i32 steps : {-1, 0, 1}) {
        const float reference = alpha + static_cast<float>(steps) * STEP;
        for (const AlphaFunction& function : ALPHA_FUNCTIONS) {
          SCOPED_TRACE(testing::Message() << "alpha " << alpha << ", function " << valueOf(function.index)
                                          << ", reference " << steps << " steps away");
          const auto test = [&](GlLayer& layer) { testAlpha(layer, function.index, reference); };
          const float expected = function.holds(0, static_cast<float>(steps)) ? 1 : 0;
          expectColor(rig, {{0, 0, 0, 1}, {1, 1, 1, alpha}, test}, {expected, expected, expected, 1});
        }
      }
    }
  });
}

// OpenGL's alpha test: over buffers that store floats, the alpha and the reference compared as floats, the reference as
// it is; over a fixed-point buffer both as the nearest byte, the reference clamped to [0, 1] first.
bool passesAlphaTest(const AlphaFunction& function, float alpha, float reference, bool overFloats) {
  if (overFloats) return function.holds(alpha, reference);
  const auto byte = [](float value) { return std::floor(std::clamp(value, 0.0f, 1.0f) * 255 + 0.5f); };
  return function.holds(byte(alpha), byte(reference));
}

// Every comparison, with references on the grid of bytes, a thousandth off it and outside [0, 1], over alphas on and
// off it and outside [0, 1], which a buffer of floats keeps as they are: buffers of half floats and floats, as texture
// images, renderbuffers and windows, on every path and binding of each family; 8-bit buffers compare bytes as ever.
class AlphaOverFloats : public testing::TestWithParam<PlatformId> {};

TEST_P(AlphaOverFloats, ComparesFloatsWithTheReferenceAsItIs) {
  constexpr float ALPHAS[] = {0, 0.25f, 0.4f, 0.6f + 0.3f * STEP, 0.75f, 1, 1.25f, -0.25f};
  constexpr float REFERENCES[] = {0.4f, 0.401f, 0.399f, 0.25f, -0.5f, 1.5f, 0, 1};
  const Target TARGETS[] = {
      IMAGES[5],
      IMAGES[6],
      {"a GL_RGBA16F renderbuffer", GL_RGBA16F, 0, true, true, true},
      {"a GL_RGBA32F renderbuffer", GL_RGBA32F, 0, true, true, true},
      WINDOWS[2],
      WINDOWS[3],
      IMAGES[3],
      {"a GL_RGBA8 renderbuffer", GL_RGBA8, 0, true, false, true},
      WINDOWS[1],
  };
  forEachRig(
      TARGETS,
      [&](const Target& target, TargetRig& rig) {
        for (const float reference : REFERENCES) {
          for (const AlphaFunction& function : ALPHA_FUNCTIONS) {
            SCOPED_TRACE(testing::Message() << "function " << valueOf(function.index) << ", reference " << reference);
            // Alphas outside [0, 1] reach the test as drawn only with the vertex clamp off.
            const auto reds = rig.runColumns(
                [&](GlLayer& layer) {
                  layer.clampColor(GlClampTarget::VERTEX_COLOR, GlClamp::OFF);
                  testAlpha(layer, function.index, reference);
                },
                ALPHAS);
            for (u32 k = 0; k < std::size(ALPHAS); ++k) {
              const float expected = passesAlphaTest(function, ALPHAS[k], reference, target.isFloat) ? 1 : 0;
              EXPECT_EQ(reds[k], expected) << "alpha " << ALPHAS[k];
            }
          }
        }
      },
      GetParam());
}

// A context that goes from buffer to buffer under one alpha test draws into each what a new one draws there: whether
// the kernel tests alpha, and in bytes or floats, follows the buffer drawn into.
TEST_P(AlphaOverFloats, FollowsTheBufferDrawnInto) {
  constexpr float ALPHAS[] = {0, 0.4f, 1};
  constexpr float REFERENCE = 0.401f;
  const Target RGBA8_RENDERBUFFER{"a GL_RGBA8 renderbuffer", GL_RGBA8, 0, true, false, true};
  const Target ROAD[] = {IMAGES[3], IMAGES[5], IMAGES[6], IMAGES[5], RGBA8_RENDERBUFFER, IMAGES[6], IMAGES[3]};
  for (const VertexPath path : PATHS) {
    for (const Binding binding : {Binding::MAKE_CURRENT, Binding::DRAWABLE_CHANGED}) {
      TargetRig rig(ROAD[0], GetParam(), path, binding);
      for (const Target& target : ROAD) {
        SCOPED_TRACE(testing::Message() << target.name << (path == VertexPath::CHIP ? ", chip" : ", layer") << ", "
                                        << nameOf(binding));
        if (&target != ROAD) rig.bindImage(target, binding);
        for (const AlphaFunction& function : {ALPHA_FUNCTIONS[1], ALPHA_FUNCTIONS[6]}) {
          const auto reds =
              rig.runColumns([&](GlLayer& layer) { testAlpha(layer, function.index, REFERENCE); }, ALPHAS);
          for (u32 k = 0; k < std::size(ALPHAS); ++k) {
            const float expected = passesAlphaTest(function, ALPHAS[k], REFERENCE, target.isFloat) ? 1 : 0;
            EXPECT_EQ(reds[k], expected) << "function " << valueOf(function.index) << ", alpha " << ALPHAS[k];
          }
        }
      }
    }
  }
}

// One context keeps an alpha test and a blend by the alpha while the clamp word alone changes between its draws, along
// a road of targets: the window, images of halves, of bytes and of floats. Each draw leaves what a context given its
// state from the start leaves: under the clamp, an alpha of 1.25 is tested and blended as 1, an alpha of -0.25 as 0.
TEST_P(AlphaOverFloats, FollowsTheWordBetweenDrawsOfOneContext) {
  using enum BlendFactorIndex;
  constexpr float ALPHAS[] = {1.25f, 1, 0.5f, -0.25f, 1.5f};
  constexpr float REFERENCE = 1;
  const Target RGBA32F_RENDERBUFFER{"a GL_RGBA32F renderbuffer", GL_RGBA32F, 0, true, true, true};
  const Target WINDOW{"the window", 0};
  const Target ROAD[] = {IMAGES[3], IMAGES[5], WINDOW, RGBA32F_RENDERBUFFER, IMAGES[3]};
  const std::optional<bool> WORDS[] = {true, false, std::nullopt, true};
  const AlphaFunction& notEqual = ALPHA_FUNCTIONS[5];
  for (const VertexPath path : PATHS) {
    for (const Binding binding : {Binding::MAKE_CURRENT, Binding::DRAWABLE_CHANGED}) {
      TargetRig rig(ROAD[0], GetParam(), path, binding);
      rig.keepsState = true;
      testAlpha(rig.layer(), notEqual.index, REFERENCE);
      blendBy(rig.layer(), SOURCE_ALPHA, ZERO);
      for (const Target& target : ROAD) {
        if (&target != ROAD) target.internalFormat == 0 ? rig.bindWindow(binding) : rig.bindImage(target, binding);
        for (const std::optional<bool> word : WORDS) {
          SCOPED_TRACE(testing::Message() << target.name << (path == VertexPath::CHIP ? ", chip" : ", layer") << ", "
                                          << nameOf(binding) << ", word " << (word ? int{*word} : -1));
          rig.clampFragments(word);
          const bool clamps = word.value_or(!target.isFloat);
          const bool layerDraws = !clamps && !target.isFloat && rig.family() == PlatformId::P8;
          const u32 softwareDraws = rig.softwareDraws();
          const auto reds = rig.runColumns([](GlLayer&) {}, ALPHAS);
          EXPECT_EQ(rig.softwareDraws() - softwareDraws, layerDraws ? 1 : 0);
          if (layerDraws) continue;
          for (u32 k = 0; k < std::size(ALPHAS); ++k) {
            const float alpha = clamps ? std::clamp(ALPHAS[k], 0.0f, 1.0f) : ALPHAS[k];
            const float red = notEqual.holds(alpha, REFERENCE) ? alpha : 0;
            ASSERT_TRUE(reds[k]) << "alpha " << ALPHAS[k] << ": the pixels differ";
            EXPECT_NEAR(*reds[k], target.isFloat ? red : std::clamp(red, 0.0f, 1.0f), rig.tolerance())
                << "alpha " << ALPHAS[k];
          }
        }
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(EveryFamily, AlphaOverFloats,
                         testing::Values(PlatformId::P3, PlatformId::P4, PlatformId::P6, PlatformId::P7,
                                         PlatformId::P8),
                         [](const testing::TestParamInfo<PlatformId>& info) {
                           return "Family" + std::to_string(valueOf(info.param));
                         });

// GL_XOR of red 0.25 over a clear of red 1, with blending on as well: a fixed-point buffer takes the operation on its
// bits, a float one the colour as drawn, unblended. A blend colour of 2 weighs the drawn colour by 1 in a fixed-point
// buffer and by 2 in a float one.
TEST(FragmentFormats, ApplyLogicOperationsAndTheBlendColourByTheBufferFormat) {
  using enum BlendFactorIndex;
  constexpr Vec4 CLEAR{1, 0, 0, 1}, DRAWN{0.25f, 0, 0, 1};
  constexpr u32 XOR = 6;
  const Target targets[] = {IMAGES[3], IMAGES[5], IMAGES[6], WINDOWS[1], WINDOWS[2], WINDOWS[3]};
  forEachRig(targets, [&](const Target& target, TargetRig& rig) {
    const auto logicOp = [&](GlLayer& layer) {
      blendBy(layer, ONE, ONE);
      layer.gl().logicOp = XOR;
      layer.enable(GL_COLOR_LOGIC_OP);
    };
    expectColor(rig, {CLEAR, DRAWN, logicOp}, {target.isFloat ? 0.25f : (0xFF ^ 0x40) / 255.0f, 0, 0}, 1);

    const auto constantColor = [&](GlLayer& layer) {
      std::ranges::fill(layer.gl().blendColor, 2.0f);
      blendBy(layer, CONSTANT_COLOR, ZERO);
    };
    expectColor(rig, {CLEAR, DRAWN, constantColor}, {target.isFloat ? 0.5f : 0.25f, 0, 0}, 1);
  });
}

// The fragment colour clamp, by the library's word: a colour outside [0, 1] drawn, blended by nothing, by a blend
// colour of 2 and onto a clear of 0.5, into buffers of floats and of bytes. Where the word clamps, the colour is held
// to [0, 1] as it is taken in and what blending makes of it is kept; where it does not, a float buffer keeps what was
// drawn. Then the colour calculator's own switches, which OpenGL never changes: without the clamp before blending the
// colour is as drawn on families 3 to 7, and with the clamp after it the blended colour is held too; family 8's blend
// entries have a range and no switches, and clamp what they take in.
TEST(FragmentFormats, ClampTheFragmentColourByTheWord) {
  using enum BlendFactorIndex;
  constexpr Vec4 DRAWN{7, -2.75f, -0.25f, 0.75f}, CLEAR{0.5f, 0.5f, 0.5f, 0.5f};
  const auto clamped = [](const Vec4& color) {
    Vec4 result;
    std::ranges::transform(color, result.begin(), [](float c) { return std::clamp(c, 0.0f, 1.0f); });
    return result;
  };
  const auto times = [](const Vec4& color, float by) {
    Vec4 result;
    std::ranges::transform(color, result.begin(), [&](float c) { return c * by; });
    return result;
  };
  const auto plus = [](const Vec4& a, const Vec4& b) {
    return Vec4{a[0] + b[0], a[1] + b[1], a[2] + b[2], a[3] + b[3]};
  };
  // From the colour as the colour calculator takes it in, and the blend colour as the library sends it: held to [0, 1]
  // for a fixed-point buffer.
  struct Operation {
    const char* name;
    std::function<void(GlLayer&)> state;
    std::function<Vec4(const Vec4& taken, float blendColor)> blended;
  };
  const Operation OPERATIONS[] = {
      {"unblended", [](GlLayer&) {}, [](const Vec4& c, float) { return c; }},
      {"by a blend colour of 2",
       [](GlLayer& l) {
         std::ranges::fill(l.gl().blendColor, 2.0f);
         blendBy(l, CONSTANT_COLOR, ZERO);
       },
       [&](const Vec4& c, float blendColor) { return times(c, blendColor); }},
      {"onto the clear", [](GlLayer& l) { blendBy(l, ONE, ONE); },
       [&](const Vec4& c, float) { return plus(c, CLEAR); }},
  };
  enum class Switch { NONE, NO_CLAMP_BEFORE_BLENDING, CLAMP_AFTER_BLENDING };
  const Target TARGETS[] = {IMAGES[5], IMAGES[6], IMAGES[3], WINDOWS[2], WINDOWS[3]};
  forEachRig(TARGETS, [&](const Target& target, TargetRig& rig) {
    const bool isFamily8 = rig.family() == PlatformId::P8;
    for (const bool word : {true, false}) {
      for (const Switch change : {Switch::NONE, Switch::NO_CLAMP_BEFORE_BLENDING, Switch::CLAMP_AFTER_BLENDING}) {
        if (change != Switch::NONE && !word) continue;
        rig.clampFragments(word);
        for (const Operation& operation : OPERATIONS) {
          SCOPED_TRACE(testing::Message()
                       << "word " << word << ", switch " << static_cast<int>(change) << ", " << operation.name);
          const auto state = [&](GlLayer& layer) {
            operation.state(layer);
            norl3d::RenderContext& context = layer.context().renderContext();
            context.setPreBlendClampEnable(change != Switch::NO_CLAMP_BEFORE_BLENDING);
            context.setPostBlendClampEnable(change == Switch::CLAMP_AFTER_BLENDING);
          };
          const bool clampsBefore = word && (change != Switch::NO_CLAMP_BEFORE_BLENDING || isFamily8);
          const bool clampsAfter = word && change == Switch::CLAMP_AFTER_BLENDING && !isFamily8;
          // OpenGL holds the colours that blend into a fixed-point buffer to [0, 1] in any case.
          Vec4 expected =
              operation.blended(clampsBefore || !target.isFloat ? clamped(DRAWN) : DRAWN, target.isFloat ? 2.0f : 1.0f);
          if (clampsAfter || !target.isFloat) expected = clamped(expected);
          expectColor(rig, {CLEAR, DRAWN, state}, expected, 4);
        }
      }
    }
    rig.layer().context().renderContext().setPostBlendClampEnable(false);
    rig.layer().context().renderContext().setPreBlendClampEnable(true);
  });
}

// One rule for the alpha test's alpha and reference, by the word: where it clamps both are held to [0, 1], and
// compared as floats over a buffer of floats, as bytes over one of fixed point; where it does not, they are compared as
// they are, over a buffer of fixed point too, whose bytes hold neither. Every function, alphas and references inside
// and outside [0, 1], over buffers of half floats, floats and bytes, the word changing under one context. Family 8's
// unit compares only what the target's range holds, so there the draws that compare values go to the layer.
TEST(FragmentFormats, TestTheClampedAlphaWhereTheWordClamps) {
  constexpr float ALPHAS[] = {0, 0.5f, 1, 1.25f, -0.25f};
  constexpr float REFERENCES[] = {0, 1, 1.5f, -0.5f, 1.25f};
  const Target TARGETS[] = {IMAGES[5], IMAGES[6], IMAGES[3], WINDOWS[2], WINDOWS[3], WINDOWS[1]};
  const auto held = [](float value) { return std::clamp(value, 0.0f, 1.0f); };
  forEachRig(TARGETS, [&](const Target& target, TargetRig& rig) {
    for (const bool word : {true, false}) {
      rig.clampFragments(word);
      for (const float reference : REFERENCES) {
        for (const AlphaFunction& function : ALPHA_FUNCTIONS) {
          SCOPED_TRACE(testing::Message()
                       << "word " << word << ", function " << valueOf(function.index) << ", reference " << reference);
          const bool comparesValues = function.index != CompareIndex::NEVER && function.index != CompareIndex::ALWAYS;
          const bool layerDraws = !word && !target.isFloat && comparesValues && rig.family() == PlatformId::P8;
          const u32 softwareDraws = rig.softwareDraws();
          const auto reds =
              rig.runColumns([&](GlLayer& layer) { testAlpha(layer, function.index, reference); }, ALPHAS);
          EXPECT_EQ(rig.softwareDraws() - softwareDraws, layerDraws ? 1 : 0);
          if (layerDraws) {
            for (const auto& red : reds) EXPECT_EQ(red, 0) << "drawn by the chip as well";
            continue;
          }
          for (u32 k = 0; k < std::size(ALPHAS); ++k) {
            const bool passes = word ? passesAlphaTest(function, held(ALPHAS[k]), held(reference), target.isFloat)
                                     : function.holds(ALPHAS[k], reference);
            EXPECT_EQ(reds[k], passes ? 1 : 0) << "alpha " << ALPHAS[k];
          }
        }
      }
    }
  });
}

}  // namespace
}  // namespace testkit
