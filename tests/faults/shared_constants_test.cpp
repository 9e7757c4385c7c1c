// Two contexts of one share group take turns with one program whose constants live in a buffer, frame after frame.
// Each change of a context's values gives the program a new buffer, and the one that the other context bound goes back
// once the chip is done with it: the kernel driver holds as many buffers after many frames as after a few.

#include <cmath>

#include "opengl/hw4/dev/programs/arb_translator.h"
#include "testkit/chip/chip.h"
#include "testkit/gl_layer/gl_buffers.h"
#include "testkit/gl_layer/gl_shaders.h"
#include "tests/faults/canvas.h"

namespace testkit {
namespace {

using namespace dev;
using enum ArbProgramKind;

// Buffers are counted after frame 8 and again after frame 40, so a single buffer lost per frame
// would show up as 32 too many.
constexpr u32 WARM_FRAMES = 8, FRAMES = 40;
constexpr i32 TINTS = 40;  // too many for the constant registers

// What the two contexts share, and how each gives it its own value.
enum class Constants { VERTEX_LOCAL, FRAGMENT_LOCAL, FRAGMENT_ENVIRONMENT, GLSL_UNIFORM };

struct Case {
  const char* name;
  Constants constants;
  const char* text;  // of the ARB program; each reads twelve parameters, so that they take a buffer

  // Lets the test framework print a case by its name.
  friend std::ostream& operator<<(std::ostream& out, const Case& given) { return out << given.name; }
};

// The tint goes into p[0]. Nothing here sets p[11], so the expected colour relies on it being
// zero. A null text selects the GLSL path.
const Case CASES[] = {
    {"VertexProgramLocals", Constants::VERTEX_LOCAL,
     "OPTION ARB_position_invariant; PARAM p[12] = {program.local[0..11]}; MAD result.color, vertex.color, p[0], "
     "p[11];"},
    {"FragmentProgramLocals", Constants::FRAGMENT_LOCAL,
     "PARAM p[12] = {program.local[0..11]}; MAD result.color, fragment.color, p[0], p[11];"},
    {"FragmentProgramEnvironment", Constants::FRAGMENT_ENVIRONMENT,
     "PARAM p[12] = {program.env[0..11]}; MAD result.color, fragment.color, p[0], p[11];"},
    {"GlslUniforms", Constants::GLSL_UNIFORM, nullptr},
};

// gl_FragColor = gl_Color * tints[TINTS - 1]
struct SharedShader {
  explicit SharedShader(GlLayer& layer) : shader(layer) {
    const OutsideLibrary outside;
    // Filled in the constructor's body, since the uniform can only be made once the shader exists.
    // Only the last element is read, so that is the one the test sets.
    tints.emplace(shader.uniform(arrayOf(vec(4), TINTS)));
    const GlslOperand out = shader.output();
    const std::vector factors{shader.color(), tints->element(TINTS - 1)};
    const InsideLibrary inside;
    shader.assign(out, Construct::MULTIPLY, factors);
    program = shader.finish();
  }

  GlslShader shader;
  std::optional<GlslOperand> tints;
  ProgramObject* program = nullptr;
};

class SharedConstants : public testing::TestWithParam<std::tuple<norl3d::PlatformId, bool, Case>> {};

TEST_P(SharedConstants, GiveTheirBuffersBackFrameAfterFrame) {
  const auto& [family, softwareVertices, given] = GetParam();
  TestLayer first({family, Canvas::FORMAT, [&](TestSystem& system) {
                     system.process.settings[Setting::SOFTWARE_VERTICES] = softwareVertices;
                   }});
  first.kernel.lag = 1;
  const Chip chip(first.kernel);
  // Naming the first layer puts both contexts in one share group. Being declared later, the second
  // is also destroyed before the first.
  GlLayer second(first.process, &first);
  ASSERT_TRUE(second.createContext() && second.makeCurrent(first.window));
  const std::array<GlLayer*, 2> layers{&first, &second};

  GlPrograms::Record* arbProgram = nullptr;
  std::optional<SharedShader> shader;
  if (given.text) {
    const ArbProgramKind kind = given.constants == Constants::VERTEX_LOCAL ? VERTEX : FRAGMENT;
    // The program is made once, through the first context, and both contexts then bind this same
    // record.
    arbProgram = &first.part<GlPrograms>().use(kind, given.text);
  } else {
    shader.emplace(first);
    ASSERT_NE(shader->program, nullptr);
  }

  // Each context draws over its half of the window, white tinted by its own value, which changes every frame.
  const auto tintOf = [](u32 frame, u32 index) {
    // Red steps through 0, 0.25, 0.5 and 0.75, so consecutive frames always differ, and green is 0
    // for the first context and 0.5 for the second, so the two never want the same constants.
    return Vec4{0.25f * static_cast<float>(frame % 4), 0.5f * static_cast<float>(index), 1, 1};
  };
  const auto draw = [&](GlLayer& layer, const Vec4& tint, u32 index) {
    GlPrograms& programs = layer.part<GlPrograms>();
    switch (given.constants) {
      case Constants::VERTEX_LOCAL:
        // The same arithmetic as the vertex program, for the layer's own vertex stage. The tint is
        // captured by value because the function stays installed after this call, when the
        // caller's temporary is gone.
        layer.part<GlDrawing>().vertexStage = [tint](GlVertex& vertex) {
          vertex.color = modulated(vertex.color, tint);
        };
        // Locals are set the same way for both kinds of program.
        [[fallthrough]];
      case Constants::FRAGMENT_LOCAL:
        // A failed ASSERT leaves only this lambda; the frame loop then ends through HasFailure().
        ASSERT_EQ(programs.bind(*arbProgram), ARB_OK);
        programs.setLocal(*arbProgram, 0, tint);
        break;
      case Constants::FRAGMENT_ENVIRONMENT:
        ASSERT_EQ(programs.bind(*arbProgram), ARB_OK);
        // Environment parameters are set by program kind and not on the record, so the call
        // doesn't name the program.
        programs.setEnvironment(FRAGMENT, 0, tint);
        break;
      case Constants::GLSL_UNIFORM:
        layer.part<GlShaders>().use(shader->program);
        // The floats are handed over as their raw 32-bit words.
        ASSERT_EQ(shader->program->setUniform(&layer.context(), shader->tints->record.symbolId, false, TINTS - 1, false,
                                              1, reinterpret_cast<const u32*>(tint.data())),
                  GLSL_OK);
        break;
    }
    const float x0 = index == 0 ? -1.0f : 0.0f;
    std::array<GlVertex, 4> corners;
    corners[0].position = {x0, -1, 0, 1};
    corners[1].position = {x0 + 1, -1, 0, 1};
    corners[2].position = {x0 + 1, 1, 0, 1};
    corners[3].position = {x0, 1, 0, 1};
    EXPECT_EQ(layer.part<GlDrawing>().draw(PrimitiveMode::TRIANGLE_FAN, corners), DrawResult::DRAWN);
    // A draw left to the layer would not put the constant buffers to the test, so none is
    // accepted.
    EXPECT_EQ(layer.softwareDraws, 0u);
  };

  std::size_t warmBuffers = 0;
  u32 warmAllocations = 0;
  for (u32 frame = 0; frame < FRAMES && !HasFailure(); ++frame) {
    for (u32 index = 0; index < layers.size(); ++index) draw(*layers[index], tintOf(frame, index), index);
    if (frame + 1 == FRAMES) {
      // The first context's drawing must be complete before the second reads the window, and the
      // reading comes before the swap because it takes the back buffer.
      first.finish();
      const std::vector<u32> pixels = second.part<GlBuffers>().read(BACK_BUFFER);
      for (u32 index = 0; index < layers.size(); ++index) {
        const Vec4 tint = tintOf(frame, index);
        u32 expected = 0;
        // Alpha ends up in the top byte, then red, green and blue. In frame 39 the second
        // context's tint is (0.75, 0.5, 1, 1), which rounds to 191, 128, 255 and 255 and packs to
        // 0xFFBF80FF.
        for (const u32 channel : {3, 0, 1, 2})
          expected = expected << 8 | static_cast<u32>(std::lround(tint[channel] * 255));
        // The first pixel of each half in the first row: 0, and half the width.
        EXPECT_EQ(pixels[index * Canvas::FORMAT.width / 2], expected) << "in the half of context " << index;
      }
    }
    for (GlLayer* layer : layers) layer->swapBuffers();
    // Taken after the swap, the same point in a frame at which the loop ends, so that the two
    // counts can be compared for equality.
    if (frame + 1 == WARM_FRAMES) {
      warmBuffers = first.kernel.memory.count(Allocation::Kind::BUFFER);
      warmAllocations = first.kernel.count(EscapeCode::ALLOCATE_MEMORY);
    }
  }
  EXPECT_EQ(first.kernel.memory.count(Allocation::Kind::BUFFER), warmBuffers)
      << "buffers after " << FRAMES << " frames, for " << warmBuffers << " after " << WARM_FRAMES;
  // This counts calls since the start, so equality means that no frame after the warm ones asked
  // the kernel driver for memory.
  EXPECT_EQ(first.kernel.count(EscapeCode::ALLOCATE_MEMORY), warmAllocations) << "the pages went round with no escape";

  // The shader was declared after the layers and is destroyed before them, so both contexts let go
  // of its program first.
  for (GlLayer* layer : layers) {
    layer->part<GlDrawing>().vertexStage = nullptr;
    layer->part<GlPrograms>().useFixedFunction(VERTEX);
    layer->part<GlPrograms>().useFixedFunction(FRAGMENT);
    layer->part<GlShaders>().use(nullptr);
  }
}

// Two platforms, vertices in software or not, and four cases make 16 tests.
INSTANTIATE_TEST_SUITE_P(Turns, SharedConstants,
                         testing::Combine(testing::Values(norl3d::PlatformId::P4, norl3d::PlatformId::P8),
                                          testing::Bool(), testing::ValuesIn(CASES)),
                         [](const auto& info) {
                           return std::get<2>(info.param).name +
                                  ("On" + std::to_string(valueOf(std::get<0>(info.param)))) +
                                  (std::get<1>(info.param) ? "WithSoftwareVertices" : "");
                         });

}  // namespace
}  // namespace testkit
