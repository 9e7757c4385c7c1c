// One application's whole life, run again and again with the k-th allocation or escape failing.

#include <list>

#include "opengl/hw4/dev/programs/arb_translator.h"
#include "testkit/chip/chip.h"
#include "testkit/gl_layer/gl_shaders.h"
#include "testkit/support/seeds.h"
#include "tests/faults/canvas.h"

namespace testkit {
namespace {

using namespace dev;
using enum ArbProgramKind;

constexpr Vec4 COLOR{0.8f, 0.6f, 1, 0.4f};
constexpr i32 TINTS = 40;  // too many for the constant registers

// Like a careful application, it looks at every result, and the next time round repeats only what has failed. With a
// share group, a second context draws the same in a window of its own, with the objects of the first: the texture, the
// programs and the shader. Each stays current as if on a thread of its own, so neither flushes before the other draws;
// the second then loads a program anew and deletes the texture, which the first's open batch still lists.
class Application {
 public:
  Application(TestSystem& system, bool sharesObjects) : system_(system) {
    const OutsideLibrary outside;
    for (u32 count = sharesObjects ? 2 : 1; count != 0; --count) painters_.emplace_back(system);
  }
  // The share group's first context goes last.
  ~Application() {
    shader_.reset();
    while (!painters_.empty()) painters_.pop_back();
  }

  bool start() {
    if (!system_.process.record.adapter && !system_.attach()) return false;
    return std::ranges::all_of(painters_, [&](Painter& painter) { return start(painter); });
  }

  // False when any part reports a failure. Each frame has colours of its own, so that nothing stale passes.
  bool drawFrame() {
    tint_ = {1, 0.8f - 0.4f * frameCount_, 0.2f + 0.4f * frameCount_, 1};
    ++frameCount_;
    bool drawn = true;
    for (Painter& painter : painters_) {
      at_ = &painter;
      for (const auto part : {&Application::clear, &Application::drawPlain, &Application::drawTextured,
                              &Application::drawByPushedConstants, &Application::drawByBufferedConstants,
                              &Application::drawByShader, &Application::drawPlain, &Application::drawByVertexProgram}) {
        drawn &= (this->*part)();
        restoreState();
      }
    }
    if (painters_.size() > 1) drawn &= changeSharedObjects();
    for (Painter& painter : painters_) painter.layer->swapBuffers();
    return drawn;
  }

  // The cells so far of every window may be untouched.
  void excuseLostDraws() {
    for (Painter& painter : painters_) painter.canvas->excuseLostDraws();
  }
  // Empty when every window has its colours.
  std::string takeDifferences() {
    std::string differences;
    for (Painter& painter : painters_) differences += painter.canvas->takeDifferences();
    return differences;
  }

 private:
  // One context, current on a window of its own.
  struct Painter {
    explicit Painter(TestSystem& system) : window(system.process, Canvas::FORMAT) {}

    GlWindow window;
    bool isOpen = false;
    std::optional<GlLayer> layer;
    std::optional<Canvas> canvas;
  };

  bool start(Painter& painter) {
    if (!painter.isOpen && !(painter.isOpen = painter.window.open())) return painter.window.close(), false;
    if (!painter.layer) {
      GlLayer* first = &painter == &painters_.front() ? nullptr : &*painters_.front().layer;
      painter.layer.emplace(system_.process, first);
      if (!painter.layer->createContext()) return painter.layer.reset(), false;
      painter.canvas.emplace(*painter.layer);
    }
    return painter.layer->makeCurrent(painter.window) && !takeError(*painter.layer);
  }

  // What the second context does to the objects that it shares, once both have drawn with them.
  bool changeSharedObjects() {
    if (pushed_.record) pushed_.isLoaded = isAccepted(programs().load(*pushed_.record));
    if (texture_) textures().destroy(*std::exchange(texture_, nullptr));
    return pushed_.isLoaded;
  }

  struct Program {
    ArbProgramKind kind;
    const char* text;
    GlPrograms::Record* record = nullptr;
    bool isLoaded = false;
  };

  GlLayer& layer() { return *at_->layer; }
  GlPrograms& programs() { return layer().part<GlPrograms>(); }
  GlTextures& textures() { return layer().part<GlTextures>(); }
  bool paint(const Vec4& expected) { return at_->canvas->paint({.color = COLOR}, expected); }

  bool clear() { return at_->canvas->clear(tint_); }
  bool drawPlain() { return paint(COLOR); }
  bool drawTextured() { return bindTexture() && paint(modulated(COLOR, tint_)); }
  bool drawByPushedConstants() {
    return bindTexture() && use(pushed_) && paint(modulated(COLOR, modulated(tint_, tint_)));
  }
  bool drawByBufferedConstants() { return use(buffered_) && paint(modulated(COLOR, tint_)); }
  bool drawByVertexProgram() {
    layer().part<GlDrawing>().vertexStage = [this](GlVertex& vertex) { vertex.color = modulated(vertex.color, tint_); };
    return use(vertex_) && paint(modulated(COLOR, tint_));
  }

  bool drawByShader() {
    if (!bindTexture() || !(shaderProgram_ || compileShader())) return false;
    const std::vector<float> tint = [&] {
      const OutsideLibrary outside;
      return std::vector(tint_.begin(), tint_.end());
    }();
    if (shader_->set(*tints_, tint, 1, TINTS - 1) != GLSL_OK) return false;
    layer().part<GlShaders>().use(shaderProgram_);
    const bool drawn = paint(modulated(tint_, tint_));
    layer().part<GlShaders>().use(nullptr);
    return drawn;
  }

  // gl_FragColor = texture2D(sampler, gl_Color.xy) * tints[TINTS - 1]
  bool compileShader() {
    const OutsideLibrary outside;
    GlslShader& s = shader_.emplace(layer());
    tints_ = s.uniform(arrayOf(vec(4), TINTS));
    const GlslOperand sampler = s.uniform(vec(1, GlslTypeCode::SAMPLER_2D)), out = s.output(), texel = s.local(vec(4));
    const std::vector lookup{sampler, s.color()}, factors{texel, tints_->element(TINTS - 1)};
    const InsideLibrary inside;
    s.assign(texel, Construct::TEXTURE_2D, lookup);
    s.assign(out, Construct::MULTIPLY, factors);
    return (shaderProgram_ = s.finish()) != nullptr;
  }

  // The second time, a batch still needs the old texels.
  bool bindTexture() {
    if (!texture_) texture_ = &textures().create({});
    textures().upload(*texture_, texelsOf(tint_, 4 * 4));
    if (takeError(layer())) return false;
    textures().bind(0, texture_);
    layer().validate(0);
    return true;
  }

  static bool isAccepted(u32 code) {
    const OutsideLibrary outside;
    EXPECT_TRUE(code == ARB_OK || code == ARB_NO_RESOURCES || code == ARB_FAILED) << code;
    return code == ARB_OK;
  }

  bool use(Program& program) {
    if (!program.record) {
      if (!(program.record = programs().create(program.kind))) return false;
      programs().define(*program.record, program.text);
    }
    if (!program.isLoaded && !(program.isLoaded = isAccepted(programs().load(*program.record)))) return false;
    if (!isAccepted(programs().bind(*program.record))) return false;
    programs().setLocal(*program.record, 0, tint_);
    return true;
  }

  // An error that is recorded here stays for the next draw to see, since it is about that draw's state. The texture
  // leaves every target of the unit, since another context may delete it.
  void restoreState() {
    layer().part<GlDrawing>().vertexStage = nullptr;
    textures().unbind(0);
    programs().useFixedFunction(VERTEX);
    programs().useFixedFunction(FRAGMENT);
    layer().validate(0);
  }

  TestSystem& system_;
  std::list<Painter> painters_;  // the first is the share group's first context
  Painter* at_ = nullptr;        // the one that draws
  u32 frameCount_ = 0;
  Vec4 tint_{};

  GlTexture* texture_ = nullptr;
  std::optional<GlslShader> shader_;
  std::optional<GlslOperand> tints_;
  ProgramObject* shaderProgram_ = nullptr;
  Program pushed_{FRAGMENT,
                  "TEMP t; TEX t, fragment.texcoord[0], texture[0], 2D; MUL t, t, program.local[0];"
                  "MUL result.color, t, fragment.color;"};
  Program buffered_{FRAGMENT, "PARAM p[12] = {program.local[0..11]}; MAD result.color, fragment.color, p[0], p[11];"};
  Program vertex_{VERTEX,
                  "OPTION ARB_position_invariant; PARAM p[12] = {program.local[0..11]};"
                  "MAD result.color, vertex.color, p[0], p[11];"};
};

enum class Fault { ONE_ALLOCATION, ALL_LATER_ALLOCATIONS, ONE_ESCAPE };

struct Sweep {
  const char* name;
  Fault fault;
  bool softwareVertices;
  u32 stride;  // unless the run is long
  bool sharesObjects = false;

  friend std::ostream& operator<<(std::ostream& out, const Sweep& sweep) { return out << sweep.name; }
};

// False when the life is over before the fault strikes.
bool liveThrough(norl3d::PlatformId family, const Sweep& sweep, u64 k) {
  TestSystem system(family);
  system.process.settings[Setting::SOFTWARE_VERTICES] = sweep.softwareVertices;
  system.kernel.lag = 1;
  const Chip chip(system.kernel);
  AllocationWatch watch;
  if (sweep.fault == Fault::ONE_ALLOCATION) watch.failAfter(k);
  if (sweep.fault == Fault::ALL_LATER_ALLOCATIONS) watch.failAllAfter(k);
  if (sweep.fault == Fault::ONE_ESCAPE) system.kernel.failAfter(k);
  const auto hasStruck = [&] { return watch.hasFailed() || system.kernel.hasFailed(); };

  bool wasRight = true;
  {
    Application application(system, sweep.sharesObjects);
    const bool hasStarted = application.start();
    const bool hasDrawn = hasStarted && application.drawFrame();
    if (hasStruck() || !hasDrawn) {
      watch.stopFailing();
      EXPECT_TRUE(hasStruck()) << "a failure without a fault";
      // A flush has no result, so nobody hears of a batch that could not be submitted.
      if (hasStarted && sweep.fault == Fault::ONE_ESCAPE) application.excuseLostDraws();
      wasRight = (hasStarted || application.start()) && application.drawFrame();
      if (wasRight) {
        EXPECT_EQ(application.takeDifferences(), "");
      }
    }
  }
  system.process.detach();
  watch.stopFailing();
  EXPECT_TRUE(wasRight) << "the failure has outlasted the fault";
  if (!testing::Test::HasFailure()) {  // whose message is a live block
    EXPECT_EQ(watch.liveBlocks(), 0u);
  }
  return hasStruck();
}

class FailureSweep : public testing::TestWithParam<std::tuple<norl3d::PlatformId, Sweep>> {};

TEST_P(FailureSweep, IsReportedOrOvercomeAndLeavesNothingBehind) {
  const auto& [family, sweep] = GetParam();
  const u32 stride = isLongRun() ? 1 : sweep.stride;
  for (u64 k = 0; !HasFailure(); k += stride) {
    SCOPED_TRACE(testing::Message() << "k = " << k);
    if (!liveThrough(family, sweep, k)) break;
  }
}

constexpr Sweep SWEEPS[] = {
    {"OneAllocation", Fault::ONE_ALLOCATION, false, 151},
    {"OneAllocationWithSoftwareVertices", Fault::ONE_ALLOCATION, true, 307},
    {"AllLaterAllocations", Fault::ALL_LATER_ALLOCATIONS, false, 293},
    {"OneEscape", Fault::ONE_ESCAPE, false, 19},
    {"OneEscapeWithSoftwareVertices", Fault::ONE_ESCAPE, true, 31},
    {"OneAllocationInAShareGroup", Fault::ONE_ALLOCATION, false, 701, true},
    {"OneAllocationInAShareGroupWithSoftwareVertices", Fault::ONE_ALLOCATION, true, 701, true},
    {"OneEscapeInAShareGroup", Fault::ONE_ESCAPE, false, 61, true},
    {"OneEscapeInAShareGroupWithSoftwareVertices", Fault::ONE_ESCAPE, true, 47, true},
};

INSTANTIATE_TEST_SUITE_P(Families, FailureSweep,
                         testing::Combine(testing::ValuesIn(SWEPT_FAMILIES), testing::ValuesIn(SWEEPS)),
                         [](const auto& info) {
                           return std::get<1>(info.param).name +
                                  ("On" + std::to_string(valueOf(std::get<0>(info.param))));
                         });

}  // namespace
}  // namespace testkit
