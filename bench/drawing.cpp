#include <optional>
#include <stdexcept>
#include <utility>

#include "bench/benchmarks.h"
#include "bench/timing.h"
#include "testkit/gl_layer/gl_drawing.h"
#include "testkit/gl_layer/gl_programs.h"
#include "testkit/gl_layer/gl_shaders.h"
#include "testkit/gl_layer/gl_textures.h"
#include "testkit/kernel_driver/kernel_driver.h"

namespace bench {
namespace {

using namespace dev;
using namespace testkit;

constexpr u32 ROUNDS = 100;
constexpr u32 DRAWS_PER_ROUND = 2000;
constexpr u32 LONG_RUN = 3000;
constexpr u32 TEXEL_BYTES = 4;

enum class VertexPath { CHIP, SOFTWARE };

void require(bool succeeded, const char* step) {
  if (!succeeded) throw std::runtime_error(std::string("the library cannot ") + step);
}

// A context on a kernel driver that only moves the fence on. It has a long run of vertices with a position, a colour
// and a coordinate, and two states to draw them in, which differ in blending, texture and fragment program. It can
// also draw them through a GLSL fragment shader that scales the colour by a uniform.
class Scene {
 public:
  explicit Scene(VertexPath path) : path_(path) {
    kernel_.readsBatches = false;
    kernel_.memory.recyclesBytes = true;
    process_.settings[Setting::SOFTWARE_VERTICES] = path == VertexPath::SOFTWARE;
    require(process_.attach(devProcessAttach) && window_.open(), "set the window up");
    require(layer_.createContext() && layer_.makeCurrent(window_), "make a context");
    loadVertices();
    states_[0] = makeState(false, "TEX result.color, fragment.texcoord[0], texture[0], 2D;");
    states_[1] =
        makeState(true, "TEMP t; TEX t, fragment.texcoord[0], texture[0], 2D; MUL result.color, t, fragment.color;");
    layer_.gl().blendSource = layer_.gl().blendDest = BlendFactorIndex::ONE;
    layer_.validate();
  }

  GlTextures& textures() { return textures_; }
  // How often a batch has been closed or opened, or a full buffer of vertices or state replaced.
  u32 turnovers() const {
    using enum EscapeCode;
    return kernel_.count(SUBMIT) + kernel_.count(ALLOCATE_BATCH_BUFFER) + kernel_.count(ALLOCATE_MEMORY);
  }

  void drawRun(u32 vertices) {
    const DrawResult result = path_ == VertexPath::CHIP ? drawing_.drawArrays(PrimitiveMode::TRIANGLES, 0, vertices)
                                                        : drawing_.drawRun(PrimitiveMode::TRIANGLES, 0, vertices);
    require(result != DrawResult::FAILED && layer_.softwareDraws == 0, "draw");
  }

  void drawTriangle() { drawRun(3); }

  void drawInOtherState() {
    const State& state = states_[current_ ^= 1];
    layer_.enable(GL_BLEND, state.blends);
    textures_.bind(0, state.texture);
    programs_.bind(*state.program);
    layer_.validate(GROUP_COLOR_BUFFER);
    drawTriangle();
  }

  void useScalingShader() {
    shader_.emplace(layer_);
    scale_ = shader_->uniform(vec(4));
    require(shader_->assign(shader_->output(), Construct::MULTIPLY, {*scale_, shader_->color()}) == GLSL_OK,
            "generate the shader's code");
    ProgramObject* program = shader_->finish();
    require(program, "link the shader");
    layer_.part<GlShaders>().use(program);
  }

  // Each draw has a scale of its own.
  void drawWithNewScale() {
    const float scale = (halves_ = !halves_) ? 0.5f : 0.25f;
    require(shader_->set(*scale_, {scale, scale, scale, 1.0f}) == GLSL_OK, "set a uniform");
    drawTriangle();
  }

 private:
  struct State {
    bool blends;
    GlTexture* texture;
    ArbProgramRecord* program;
  };

  void loadVertices() {
    if (path_ == VertexPath::SOFTWARE)
      return drawing_.loadTransformed(std::vector<GlVertex>(LONG_RUN), GlDrawing::COLORED | texCoordField(0, 2));
    programs_.use(ArbProgramKind::VERTEX,
                  "MOV result.position, vertex.position; MOV result.color, vertex.color;"
                  "MOV result.texcoord[0], vertex.texcoord[0];");
    const std::vector<float> values(LONG_RUN * 4, 0.5f);
    drawing_.setBufferArray(ATTRIBUTE_POSITION, values, 3);
    drawing_.setBufferArray(ATTRIBUTE_COLOR, values, 4);
    drawing_.setBufferArray(ATTRIBUTE_TEX_COORD0, values, 2);
  }

  State makeState(bool blends, std::string_view programText) {
    const TextureOutline outline;
    GlTexture& texture = textures_.create(outline, Bytes(outline.width * outline.height * TEXEL_BYTES));
    textures_.bind(0, &texture);
    return {blends, &texture, &programs_.use(ArbProgramKind::FRAGMENT, programText)};
  }

  VertexPath path_;
  KernelDriver kernel_{norl3d::PlatformId::P4};
  GlProcess process_;
  GlWindow window_{process_, WindowFormat{}};
  GlLayer layer_{process_};
  GlDrawing& drawing_ = layer_.part<GlDrawing>();
  GlPrograms& programs_ = layer_.part<GlPrograms>();
  GlTextures& textures_ = layer_.part<GlTextures>();
  State states_[2]{};
  u32 current_ = 1;
  std::optional<GlslShader> shader_;
  std::optional<GlslOperand> scale_;
  bool halves_ = false;
};

// A figure must hold wherever the vertices are transformed.
template <typename Measure>
double onWorsePath(Measure measure) {
  double worst = 0;
  for (const VertexPath path : {VertexPath::CHIP, VertexPath::SOFTWARE}) {
    Scene scene(path);
    worst = std::max(worst, measure(scene));
  }
  return worst;
}

// Once the state heaps have reached their full size. Leaves out the draws that turn a batch or a buffer over, and
// the draw after each, which replaces the vertex buffer that went with the batch.
double allocationsPerDraw(Scene& scene, void (Scene::*draw)()) {
  constexpr u32 DRAWS_TO_FILL_HEAPS = 1000000, DRAWS = 500000;
  for (u32 i = 0; i < DRAWS_TO_FILL_HEAPS; ++i) (scene.*draw)();
  const AllocationWatch watch;
  u64 allocations = 0, draws = 0;
  bool followsTurnover = true;
  for (u32 i = 0; i < DRAWS; ++i) {
    const u64 attempts = watch.attempts();
    const u32 turnovers = scene.turnovers();
    (scene.*draw)();
    const bool turnedOver = scene.turnovers() != turnovers;
    if (std::exchange(followsTurnover, turnedOver) || turnedOver) continue;
    allocations += watch.attempts() - attempts;
    ++draws;
  }
  return static_cast<double>(allocations) / static_cast<double>(draws);
}

}  // namespace

double drawUnchanged() {
  return inUnits(
      onWorsePath([](Scene& scene) { return bestTime(ROUNDS, DRAWS_PER_ROUND, [&] { scene.drawTriangle(); }); }));
}

double drawCachedState() {
  return inUnits(
      onWorsePath([](Scene& scene) { return bestTime(ROUNDS, DRAWS_PER_ROUND, [&] { scene.drawInOtherState(); }); }));
}

double uniformPerDraw() {
  return inUnits(onWorsePath([](Scene& scene) {
    scene.useScalingShader();
    return bestTime(ROUNDS, DRAWS_PER_ROUND, [&] { scene.drawWithNewScale(); });
  }));
}

double vertexStream() {
  constexpr u32 RUNS_PER_ROUND = 10;
  return inUnits(onWorsePath(
      [](Scene& scene) { return bestTime(ROUNDS, RUNS_PER_ROUND, [&] { scene.drawRun(LONG_RUN); }) / LONG_RUN; }));
}

double textureUpload() {
  constexpr u32 SIDE = 1024;
  const Bytes image(SIDE * SIDE * TEXEL_BYTES, 1);
  Scene scene(VertexPath::CHIP);
  GlTexture& texture = scene.textures().create({.width = SIDE, .height = SIDE}, image);
  return bestTime(2 * ROUNDS, 1, [&] { scene.textures().upload(texture, image); }) / copyTime(image.size());
}

double steadyAllocations() {
  return onWorsePath([](Scene& scene) {
    const double unchanged = allocationsPerDraw(scene, &Scene::drawTriangle);
    return std::max(unchanged, allocationsPerDraw(scene, &Scene::drawInOtherState));
  });
}

}  // namespace bench
