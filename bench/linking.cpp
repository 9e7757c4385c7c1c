#include <limits>
#include <list>
#include <stdexcept>
#include <vector>

#include "bench/benchmarks.h"
#include "bench/timing.h"
#include "testkit/gl_layer/gl_drawing.h"
#include "testkit/gl_layer/gl_programs.h"
#include "testkit/gl_layer/gl_shaders.h"
#include "testkit/kernel_driver/kernel_driver.h"

namespace bench {
namespace {

using namespace dev;
using namespace testkit;
using enum Construct;

constexpr u32 ROUNDS = 100;

void require(bool succeeded, const char* step) {
  if (!succeeded) throw std::runtime_error(std::string("the library cannot ") + step);
}

// One context of a share group, current on a window of its own, drawing through the chip's vertex path.
class Painter {
 public:
  Painter(GlProcess& process, GlLayer* sharesWith) : window_(process, WindowFormat{}), layer_(process, sharesWith) {
    require(window_.open() && layer_.createContext() && layer_.makeCurrent(window_), "make a context");
    layer_.part<GlPrograms>().use(ArbProgramKind::VERTEX,
                                  "MOV result.position, vertex.position; MOV result.color, vertex.color;"
                                  "MOV result.texcoord[0], vertex.texcoord[0];");
    const std::vector<float> values(3 * 4, 0.5f);
    GlDrawing& drawing = layer_.part<GlDrawing>();
    drawing.setBufferArray(ATTRIBUTE_POSITION, values, 3);
    drawing.setBufferArray(ATTRIBUTE_COLOR, values, 4);
    drawing.setBufferArray(ATTRIBUTE_TEX_COORD0, values, 2);
    layer_.validate();
  }

  GlLayer& layer() { return layer_; }
  void makeCurrent() { require(layer_.makeCurrent(window_), "make a context current"); }

  void drawFirst(ProgramObject* program) {
    layer_.part<GlShaders>().use(program);
    require(layer_.part<GlDrawing>().drawArrays(PrimitiveMode::TRIANGLES, 0, 3) != DrawResult::FAILED &&
                layer_.softwareDraws == 0,
            "draw");
  }

 private:
  GlWindow window_;
  GlLayer layer_;
};

// A shader of the middle size: a matrix, a local array read at run time and a few built-in functions.
//   vec4 mixed = mixer * gl_Color; int i = int(gl_TexCoord[0].x * 7.0); values[i] = mixed;
//   float light = pow(max(dot(normalize(mixed.xyz), palette[i].xyz), 0.0), 4.0);
//   gl_FragColor = mix(values[i], palette[i], smoothstep(0.0, 1.0, light)) + fract(palette[i] * 3.0);
[[gnu::noipa]] ProgramObject* linkShader(GlslShader& s) {
  const auto mixer = s.uniform(mat(4)), palette = s.uniform(arrayOf(vec(4), 8, true));
  const auto color = s.color(), coordinate = s.texCoord(), out = s.output();
  const auto values = s.local(arrayOf(vec(4), 8, true)), mixed = s.local(vec(4)), i = s.local(ivec(1));
  const auto scaled = s.local(vec(1)), direction = s.local(vec(3)), light = s.local(vec(1)), t = s.local(vec(4));
  s.assign(mixed, MULTIPLY, {mixer, color});
  s.assign(scaled, MULTIPLY, {coordinate.swizzle("x"), 7.0f});
  s.assign(i, FLOAT_TO_INT, {scaled});
  s.assign(values.element(i), mixed);
  s.assign(direction, NORMALIZE, {mixed.swizzle("xyz")});
  s.assign(light, DOT, {direction, palette.element(i).swizzle("xyz")});
  s.assign(light, MAX, {light, 0.0f});
  s.assign(light, POW, {light, 4.0f});
  s.assign(light, SMOOTHSTEP, {0.0f, 1.0f, light});
  s.assign(t, MIX, {values.element(i), palette.element(i), light});
  s.assign(values.element(i), MULTIPLY, {palette.element(i), 3.0f});
  s.assign(values.element(i), FRACT, {values.element(i)});
  s.assign(out, ADD, {t, values.element(i)});
  return s.finish();
}

// Apart, so that a profile tells them from each other.
[[gnu::noipa]] void drawAfterLink(Painter& painter, ProgramObject* program) { painter.drawFirst(program); }
[[gnu::noipa]] void drawElsewhere(Painter& painter, ProgramObject* program) { painter.drawFirst(program); }

}  // namespace

// Against the first draw of the same shader in another context of the share group, which builds the same kernel
// without a link.
double linkFirstDraw() {
  KernelDriver kernel{norl3d::PlatformId::P4};
  kernel.readsBatches = false;
  kernel.memory.recyclesBytes = true;
  GlProcess process;
  require(process.attach(devProcessAttach), "attach");
  Painter linking(process, nullptr);
  Painter other(process, &linking.layer());

  std::list<GlslShader> shaders;  // each a new program, kept until both contexts are done with it
  double linked = std::numeric_limits<double>::infinity(), drawn = linked;
  for (u32 round = 0; round < ROUNDS; ++round) {
    linking.makeCurrent();
    GlslShader& shader = shaders.emplace_back(linking.layer());
    const double start = threadNanoseconds();
    ProgramObject* program = linkShader(shader);
    require(program, "link the shader");
    drawAfterLink(linking, program);
    linked = std::min(linked, threadNanoseconds() - start);

    other.makeCurrent();
    const double otherStart = threadNanoseconds();
    drawElsewhere(other, program);
    drawn = std::min(drawn, threadNanoseconds() - otherStart);
  }
  return linked / drawn;
}

}  // namespace bench
