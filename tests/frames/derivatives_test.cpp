#include "testkit/gl_layer/gl_shaders.h"
#include "tests/frames/scenes.h"

namespace testkit {
namespace {

using namespace dev;
using enum Construct;

constexpr float W = Stage::WIDTH, H = Stage::HEIGHT;

// A colour that grows along the window's x in red, upwards in green, and both ways in blue: at the window's corners
// (x / W, y / H, (x / W + y / H) / 2, 1).
std::vector<GlVertex> colouredWindow() {
  return {vertexAt(-1, -1, 0, 1, {0, 0, 0, 1}), vertexAt(1, -1, 0, 1, {1, 0, 0.5f, 1}),
          vertexAt(1, 1, 0, 1, {1, 1, 1, 1}), vertexAt(-1, 1, 0, 1, {0, 1, 0.5f, 1})};
}

// dFdx and dFdy are derivatives along the window's x and y, which grow to the right and upwards whatever order the
// buffer keeps its rows in, as gl_FragCoord does; fwidth adds their sizes. Over the window above:
// gl_FragColor = vec4(0.5 + W / 4 dFdx(c).rgb + H / 4 dFdy(c).rgb, fwidth(c).b / (1 / W + 1 / H)).
ProgramObject* linkDerivatives(GlLayer& layer, GlslShader& s) {
  const auto color = s.color(), out = s.output(), across = s.local(vec(4)), up = s.local(vec(4));
  const auto width = s.local(vec(4));
  s.assign(across, DFDX, {color});
  s.assign(up, DFDY, {color});
  s.assign(width, FWIDTH, {color});
  s.assign(across, MULTIPLY, {across, Vec4{W / 4, W / 4, W / 4, 0}});
  s.assign(up, MULTIPLY, {up, Vec4{H / 4, H / 4, H / 4, 0}});
  s.assign(across, ADD, {across, up});
  s.assign(across, ADD, {across, Vec4{0.5f, 0.5f, 0.5f, 0}});
  s.assign(across.mask("w"), MULTIPLY, {width.swizzle("z"), 1 / (1 / W + 1 / H)});
  s.assign(out, across);
  ProgramObject* program = s.finish();
  layer.part<GlShaders>().use(program);
  return program;
}

// From the slopes of the colour: red 1 / W across, green 1 / H up, blue half of each.
constexpr Vec4 EXPECTED{0.5f + 0.25f, 0.5f + 0.25f, 0.5f + 0.125f + 0.125f, 0.5f};

enum class Rows { TOP_FIRST, LOWEST_FIRST };

void keepRows(Stage& stage, Rows rows) {
  stage.gl().drawDrawable->framebuffer->yInverted = rows == Rows::TOP_FIRST;
  stage.layer().procs().drawableChanged(stage.layer().context());
}

void drawDerivatives(Stage& stage) {
  stage.draw(PrimitiveMode::TRIANGLE_FAN, colouredWindow(), [](const GlVertex&) { return EXPECTED; });
}

// Each row order alone, and one that a context reaches after it has drawn the program under the other: it draws what a
// new context draws, whose buffer has had that order from the start.
TEST(Derivatives, FollowTheWindowsAxesInEitherOrderOfRows) {
  struct Case {
    const char* name;
    std::vector<Rows> before;
    Rows rows;
  };
  const Case CASES[] = {
      {"a window", {}, Rows::TOP_FIRST},
      {"an application's framebuffer", {}, Rows::LOWEST_FIRST},
      {"a framebuffer after a window", {Rows::TOP_FIRST}, Rows::LOWEST_FIRST},
      {"a window after a framebuffer and back", {Rows::TOP_FIRST, Rows::LOWEST_FIRST}, Rows::TOP_FIRST},
  };
  for (const auto& [name, before, rows] : CASES) {
    for (const Family& family : FAMILIES) {
      for (const VertexPath path : PATHS) {
        SCOPED_TRACE(testing::Message() << name << ", family " << valueOf(family.id) << ", vertices by the "
                                        << (path == VertexPath::CHIP ? "chip" : "layer"));
        Stage stage({family.id, path});
        GlslShader s(stage.layer());
        ASSERT_NE(linkDerivatives(stage.layer(), s), nullptr);
        for (const Rows earlier : before) {
          keepRows(stage, earlier);
          drawDerivatives(stage);
        }
        keepRows(stage, rows);
        stage.clear({0, 0, 0, 0});
        drawDerivatives(stage);
        stage.activity();
        EXPECT_EQ(stage.layer().softwareDraws, 0u);
        if (const std::string differences = stage.differences(); !differences.empty()) ADD_FAILURE() << differences;
      }
    }
  }
}

}  // namespace
}  // namespace testkit
