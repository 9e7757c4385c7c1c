#include <cmath>

#include "norl3d/state/manager/state_caches.h"
#include "norl3d/state/p8/state_object_manager_p8.h"
#include "opengl/hw4/dev/context/dev_context.h"
#include "testkit/gl_layer/gl_shaders.h"
#include "tests/frames/scenes.h"

namespace testkit {
namespace {

using namespace dev;
using enum Construct;
using norl3d::Feature;
using norl3d::PlatformId;

// The scratch memory that a pixel thread can be given: 2 MB, or 16 KB where the unit counts kilobytes in four bits. It
// comes in rows of a register's size, and an element of a vec4 array takes a row for each channel in code for eight
// pixels.
u32 scratchElementLimit(const std::vector<Feature>& errata) {
  constexpr u32 LARGEST_SCRATCH_BYTES = 2048 * 1024;
  constexpr u32 KILOBYTE_COUNTED_SCRATCH_BYTES = 16 * 1024;
  constexpr u32 ROW_BYTES = 32;
  constexpr u32 ROWS_PER_ELEMENT = 4;
  const bool countsKilobytes = std::ranges::find(errata, Feature::LINEAR_SCRATCH_SIZE) != errata.end();
  return (countsKilobytes ? KILOBYTE_COUNTED_SCRATCH_BYTES : LARGEST_SCRATCH_BYTES) / ROW_BYTES / ROWS_PER_ELEMENT;
}

// A small window keeps the long loops of these programs short to run.
StageSetup smallWindow(PlatformId family, const std::vector<Feature>& errata) {
  return {.family = family, .path = VertexPath::CHIP, .errata = errata, .width = 12, .height = 8};
}

testing::AssertionResult refusedAtLink(GlslShader& s, std::string_view why) {
  if (s.finish()) return testing::AssertionFailure() << "the link succeeded";
  if (s.linkResult != GLSL_NO_SPACE) return testing::AssertionFailure() << "the link answered " << s.linkResult;
  if (s.linkLog.size() != 1 || s.linkLog[0].find(why) == std::string::npos)
    return testing::AssertionFailure() << "the log lacks \"" << why << "\"";
  return testing::AssertionSuccess();
}

void draw(Stage& stage, GlslShader& s, const Shading& shading) {
  ProgramObject* program = s.finish();
  ASSERT_NE(program, nullptr) << (s.linkLog.empty() ? "" : s.linkLog[0]);
  stage.layer().part<GlShaders>().use(program);
  stage.draw(PrimitiveMode::TRIANGLES, slantedTriangle(), shading);
}

// The element that a pixel reads: mod(17 * floor(gl_FragCoord.x) + 31 * floor(gl_FragCoord.y), N).
GlslOperand elementOfPixel(GlslShader& s, const GlslOperand& position, u32 length) {
  const auto place = s.local(vec(2)), k = s.local(vec(1)), index = s.local(ivec(1));
  s.assign(place, FLOOR, {position.swizzle("xy")});
  s.assign(place, MULTIPLY, {place, Vec4{17, 31, 0, 0}});
  s.assign(k, ADD, {place.swizzle("x"), place.swizzle("y")});
  s.assign(k, MOD, {k, static_cast<float>(length)});
  s.assign(index, FLOAT_TO_INT, {k});
  return index;
}

u32 elementOfPixel(const GlVertex& fragment, u32 length) {
  return (17 * static_cast<u32>(fragment.position[0]) + 31 * static_cast<u32>(fragment.position[1])) % length;
}

// What element n of the arrays holds: vec4(n / N, fract(n * 0.37), 0.5, 1).
Vec4 elementValue(u32 n, u32 length) {
  const float scaled = static_cast<float>(n) * 0.37f;
  return {static_cast<float>(n) / static_cast<float>(length), scaled - std::floor(scaled), 0.5f, 1};
}

// for (int i = 0; i < N; ++i) values[i] = vec4(i / N, fract(i * 0.37), 0.5, 1);
void fillInALoop(GlslShader& s, const GlslOperand& values, u32 length) {
  const auto i = s.local(ivec(1)), f = s.local(vec(1));
  s.assign(i, 0);
  s.statement(LOOP);
  s.statement(IF_GREATER_EQUAL, {i, static_cast<i32>(length)});
  s.statement(BREAK);
  s.statement(END_IF);
  s.assign(f, INT_TO_FLOAT, {i});
  s.assign(values.element(i), Vec4{0, 0, 0.5f, 1});
  s.assign(values.element(i).mask("x"), DIVIDE, {f, static_cast<float>(length)});
  s.assign(f, MULTIPLY, {f, 0.37f});
  s.assign(values.element(i).mask("y"), FRACT, {f});
  s.assign(i, ADD, {i, 1});
  s.statement(END_LOOP);
}

// const vec4 values[N] = vec4[](...), as the layer's front end hands over a constant array: element by element.
void fillWithConstants(GlslShader& s, const GlslOperand& values, u32 length) {
  for (u32 n = 0; n < length; ++n) s.assign(values.element(static_cast<i32>(n)), elementValue(n, length));
}

// gl_FragColor = values[element of the pixel], with a vec4 array that only a run-time index reads. Within the scratch
// memory that the chip gives a thread the array draws on every family; beyond it the link refuses the program.
TEST(GlslArrays, AreReadAtRunTimeUpToTheScratchOfAThread) {
  const struct {
    const char* name;
    void (*fill)(GlslShader&, const GlslOperand&, u32);
  } FILLS[] = {{"a local filled in a loop", fillInALoop}, {"a constant array", fillWithConstants}};
  for (const auto& [name, fill] : FILLS) {
    for (const u32 length : {128u, 256u}) {
      for (const auto& [family, errata] : FAMILIES) {
        for (const auto& chip : {std::vector<Feature>{}, errata}) {
          SCOPED_TRACE(testing::Message() << name << " of " << length << " elements, family " << valueOf(family)
                                          << (chip.empty() ? "" : " with errata"));
          Stage stage(smallWindow(family, chip));
          GlslShader s(stage.layer());
          const auto position = s.varying(vec(4), 0, INTERPOLATE_POSITION), out = s.output();
          const auto values = s.local(arrayOf(vec(4), length, true));
          fill(s, values, length);
          s.assign(out, values.element(elementOfPixel(s, position, length)));
          if (length > scratchElementLimit(chip)) {
            EXPECT_TRUE(refusedAtLink(s, "scratch"));
            continue;
          }
          draw(stage, s, [&](const GlVertex& f) { return elementValue(elementOfPixel(f, length), length); });
          EXPECT_EQ(stage.differences(), "");
        }
      }
    }
  }
}

// Each limit that a program alone can pass, on every family, just within it and just past it. Within, the program
// draws; past it the link fails, with a line in the log, and not a draw.
struct Limit {
  const char* name;
  u32 (*within)(PlatformId family, const std::vector<Feature>& errata);
  // Writes a program that takes `amount` of the limited resource; gl_FragColor ends as gl_Color.
  void (*write)(GlslShader& s, u32 amount);
  const char* logged;
};

// vec4 values[N]; int i = int(gl_Color.x * 0.5) + N - 1; values[i] = gl_Color; gl_FragColor = values[i].
void writeArray(GlslShader& s, u32 length) {
  const auto color = s.color(), out = s.output(), values = s.local(arrayOf(vec(4), length, true));
  const auto i = s.local(ivec(1)), half = s.local(vec(1));
  s.assign(half, MULTIPLY, {color.swizzle("x"), 0.5f});
  s.assign(i, FLOAT_TO_INT, {half});
  s.assign(i, ADD, {i, static_cast<i32>(length - 1)});
  s.assign(values.element(i), color);
  s.assign(out, values.element(i));
}

// gl_Color and more varyings besides, which the shader declares and leaves unread.
void writeVaryings(GlslShader& s, u32 count) {
  const auto color = s.color(), out = s.output();
  for (u32 input = 0; input < count; ++input) {
    if (input != GlslShader::COLOR_INPUT) s.varying(vec(4), 4 * input);
  }
  s.assign(out, color);
}

// Setup hands a pixel 16 varyings besides the position on family 8, and 31 on the others.
u32 inputsWithin(PlatformId family, const std::vector<Feature>&) { return family == PlatformId::P8 ? 16 : 31; }

const Limit LIMITS[] = {
    {"scratch memory of a thread",
     [](PlatformId, const std::vector<Feature>& errata) { return scratchElementLimit(errata); }, writeArray, "scratch"},
    {"varyings", inputsWithin, writeVaryings, "varyings"},
};

TEST(GlslLimits, AreDecidedAtTheLink) {
  for (const auto& [name, within, write, logged] : LIMITS) {
    for (const auto& [family, errata] : FAMILIES) {
      for (const auto& chip : {std::vector<Feature>{}, errata}) {
        SCOPED_TRACE(testing::Message() << name << ", family " << valueOf(family)
                                        << (chip.empty() ? "" : " with errata"));
        const u32 limit = within(family, chip);
        Stage stage(smallWindow(family, chip));
        GlslShader inside(stage.layer()), past(stage.layer());
        write(inside, limit);
        draw(stage, inside, primaryColor);
        EXPECT_EQ(stage.differences(), "");
        write(past, limit + 1);
        EXPECT_TRUE(refusedAtLink(past, logged));
      }
    }
  }
}

// The pixel kernels that the context holds.
u32 cachedPixelKernels(GlLayer& layer) {
  const norl3d::RenderContext& context = layer.context().renderContext();
  norl3d::StateObjectManager& manager = *context.stateManager();
  if (context.platformId() == PlatformId::P8)
    return static_cast<norl3d::StateObjectManagerP8&>(manager).cachedKernelCount(norl3d::ShaderStage::FRAGMENT);
  return static_cast<norl3d::StateObjectManagerP3467&>(manager).caches().psKernels.count();
}

// The link builds the pixel kernel to see that the chip can run it, and the first draw, which asks no more of it, takes
// that kernel instead of building it again, whatever the context's shade model and fog at the link and that draw. A
// draw under the other shade model then draws its own colours.
// A program keeps its kernels until it is deleted, whether drawn or not.
TEST(GlslLink, KeepsTheKernelThatItsFirstDrawTakes) {
  const struct {
    const char* name;
    bool smooth, fog;
  } STATES[] = {{"smooth", true, false}, {"flat", false, false}, {"fog", true, true}, {"flat and fog", false, true}};
  for (const auto& [family, errata] : FAMILIES) {
    for (const auto& chip : {std::vector<Feature>{}, errata}) {
      for (const VertexPath path : {VertexPath::CHIP, VertexPath::LAYER}) {
        const auto& state = STATES[(valueOf(family) + chip.size() + (path == VertexPath::LAYER)) % std::size(STATES)];
        SCOPED_TRACE(testing::Message() << "family " << valueOf(family) << (chip.empty() ? "" : " with errata")
                                        << (path == VertexPath::CHIP ? ", chip" : ", layer") << " vertices, "
                                        << state.name);
        StageSetup setup = smallWindow(family, chip);
        setup.path = path;
        Stage stage(setup);
        stage.gl().smoothShading = state.smooth;
        if (state.fog) stage.layer().enable(dev::GL_FOG);
        stage.layer().validate();
        GlslShader s(stage.layer());
        const auto color = s.color(), out = s.output(), values = s.local(arrayOf(vec(4), 4, true));
        const auto i = s.local(ivec(1));
        s.assign(i, FLOAT_TO_INT, {color.swizzle("x")});
        s.assign(values.element(i), color);
        s.assign(out, values.element(i));
        const u32 before = cachedPixelKernels(stage.layer());
        ProgramObject* program = s.finish();
        ASSERT_NE(program, nullptr) << (s.linkLog.empty() ? "" : s.linkLog[0]);
        EXPECT_EQ(cachedPixelKernels(stage.layer()), before + 1);

        stage.layer().part<GlShaders>().use(program);
        stage.draw(PrimitiveMode::TRIANGLES, slantedTriangle(), primaryColor);
        EXPECT_EQ(cachedPixelKernels(stage.layer()), before + 1);
        EXPECT_EQ(stage.differences(), "");

        stage.gl().smoothShading = !state.smooth;
        stage.layer().validate(GROUP_SHADING);
        stage.draw(PrimitiveMode::TRIANGLES, slantedTriangle(), primaryColor);
        EXPECT_EQ(stage.differences(), "");

        // One that is never drawn takes its kernel along when it goes.
        const u32 drawn = cachedPixelKernels(stage.layer());
        GlslShader unused(stage.layer());
        unused.assign(unused.output(), 0.5f);
        ProgramObject* other = unused.finish();
        ASSERT_NE(other, nullptr);
        EXPECT_EQ(cachedPixelKernels(stage.layer()), drawn + 1);
        stage.layer().part<GlShaders>().destroy(other);
        EXPECT_EQ(cachedPixelKernels(stage.layer()), drawn);
      }
    }
  }
}

}  // namespace
}  // namespace testkit
