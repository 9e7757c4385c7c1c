#include <array>
#include <cmath>
#include <list>
#include <numeric>

#include "testkit/gl_layer/gl_buffers.h"
#include "testkit/gl_layer/gl_programs.h"
#include "testkit/gl_layer/gl_shaders.h"
#include "testkit/gl_layer/gl_textures.h"
#include "tests/two_threads/threaded_run.h"

// Contexts that draw on threads of their own, as an application with a window per thread has them, short of kernel
// memory. Each frame must be what the same work draws on one thread with all the memory that it wants.
namespace testkit {
namespace {

using namespace dev;
using enum Construct;

constexpr WindowFormat WINDOW{.width = 24, .height = 24};
constexpr u32 KEPT_TEXTURES = 4;
constexpr u32 KEPT_SIZE = 32;
constexpr u32 KEPT_BYTES = KEPT_SIZE * KEPT_SIZE * 4;

u32 iterations() { return isLongRun() ? 150 : 12; }

Bytes randomBytes(Random& random, std::size_t count) {
  Bytes bytes(count);
  for (u8& byte : bytes) byte = static_cast<u8>(random.next());
  return bytes;
}

// Each frame's triangles, by the corner at their right angle; their legs are TRIANGLE_SIZE long.
constexpr float TRIANGLE_SIZE = 10;
constexpr std::array<std::array<float, 2>, 4> TRIANGLES = {{{1, 1}, {12, 1}, {1, 12}, {12, 12}}};

Vec4 clearColorOf(u32 number) {
  const float shade = static_cast<float>(number % 7) / 7;
  return {shade, 0.2f, 1 - shade, 1};
}

// The window's pixels hold alpha, red, green and blue from the high byte down.
u32 packed(const Vec4& color) {
  u32 word = 0;
  for (u32 channel : {3, 0, 1, 2}) word = word << 8 | static_cast<u32>(std::lround(color[channel] * 255));
  return word;
}

// Every pixel whose centre lies inside a triangle holds what the triangle drew there, and every other one the clear,
// except those whose centre lies on a triangle's long edge.
void expectTriangles(const Frame& frame, u32 number) {
  const u32 clear = packed(clearColorOf(number));
  u32 cleared = 0, undrawn = 0;
  for (u32 y = 0; y < WINDOW.height; ++y) {
    for (u32 x = 0; x < WINDOW.width; ++x) {
      bool isInside = false, isOnEdge = false;
      for (const auto [left, bottom] : TRIANGLES) {
        const float right = static_cast<float>(x) + 0.5f - left, up = static_cast<float>(y) + 0.5f - bottom;
        if (right < 0 || up < 0) continue;
        isInside |= right + up < TRIANGLE_SIZE;
        isOnEdge |= right + up == TRIANGLE_SIZE;
      }
      const bool isClear = frame[y * WINDOW.width + x] == clear;
      cleared += isInside && isClear;
      undrawn += !isInside && !isOnEdge && !isClear;
    }
  }
  EXPECT_EQ(cleared, 0u) << "pixels that no triangle covered, in frame " << number;
  EXPECT_EQ(undrawn, 0u) << "pixels beside the triangles that are not the clear, in frame " << number;
}

// What one context draws, frame after frame. `step` brackets each stretch of calls into the library, for a test that
// serialises a share group as an OpenGL layer does.
struct Work {
  u64 seed;
  // By the frame's number: a 16-bit and a 24-bit depth texture take turns.
  std::array<u32, 2> depthModes;
  std::function<void(const std::function<void()>&)> step = [](const std::function<void()>& calls) { calls(); };
};

// A context with a window of its own, and textures that it keeps from frame to frame and draws in turn, so that under
// a memory limit it has to evict them.
class Painter {
 public:
  Painter(GlProcess& process, Work work, Painter* sharesWith = nullptr)
      : work_(std::move(work)), context_(process, WINDOW, sharesWith ? &sharesWith->context_ : nullptr) {
    Random random(work_.seed);
    GlTextures& textures = layer_.part<GlTextures>();
    for (u32 index = 0; index < KEPT_TEXTURES; ++index) {
      kept_.push_back(&textures.create({.width = KEPT_SIZE, .height = KEPT_SIZE}, randomBytes(random, KEPT_BYTES)));
    }
  }
  ~Painter() {
    for (GlTexture* texture : kept_) layer_.part<GlTextures>().destroy(*texture);
  }

  // Clears, makes a depth and a colour texture and the two kinds of program, draws with the texture environment and
  // with each program, gives them all up, and reads the window.
  Frame paint(u32 number) {
    Random random(work_.seed * 1000 + number);
    GlTextures& textures = layer_.part<GlTextures>();
    GlPrograms& programs = layer_.part<GlPrograms>();
    GlTexture* depth = nullptr;
    GlTexture* color = nullptr;
    work_.step([&] {
      std::ranges::copy(clearColorOf(number), layer_.gl().clearColor);
      layer_.part<GlBuffers>().clear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
      const u32 format = number % 2 == 0 ? GL_DEPTH_COMPONENT16 : GL_DEPTH_COMPONENT24;
      depth = &textures.create({.internalFormat = format},
                               randomBytes(random, (format == GL_DEPTH_COMPONENT16 ? 2 : 4) * 16));
      depth->depthTextureMode = work_.depthModes[number % 2];
      color = &textures.create({}, randomBytes(random, 4 * 16));
    });
    work_.step([&] {
      textures.bind(0, depth);
      textures.bind(1, kept_[number % KEPT_TEXTURES]);
      draw(0);
      textures.bind(1, nullptr);
    });
    ArbProgramRecord* arb = nullptr;
    work_.step([&] {
      textures.bind(1, color);
      arb = &programs.use(ArbProgramKind::FRAGMENT, R"(TEMP depth, texel;
TEX depth, fragment.texcoord[0], texture[0], 2D;
TEX texel, fragment.texcoord[0], texture[1], 2D;
LRP result.color, 0.5, depth, texel;)");
      draw(1);
      programs.useFixedFunction(ArbProgramKind::FRAGMENT);
      programs.destroy(*arb);
    });
    work_.step([&] {
      GlslShader s(layer_);
      const auto sampler = s.uniform(vec(1, GlslTypeCode::SAMPLER_2D));
      const auto tinted = s.color(), coordinate = s.texCoord(), out = s.output(), texel = s.local(vec(4));
      s.assign(texel, TEXTURE_2D, {sampler, coordinate});
      s.assign(out, MIX, {texel, tinted, 0.25f});
      ProgramObject* program = s.finish();
      if (!program) throw std::runtime_error("the GLSL program was refused");
      layer_.part<GlShaders>().use(program);
      s.set<u32>(sampler, {0});
      draw(2);
      s.set<u32>(sampler, {1});
      draw(3);
      layer_.part<GlShaders>().use(nullptr);
    });
    Frame frame;
    work_.step([&] {
      textures.bind(0, nullptr);
      textures.bind(1, nullptr);
      textures.destroy(*depth);
      textures.destroy(*color);
      layer_.finish();
      frame = layer_.part<GlBuffers>().read(FRONT_BUFFER);
      for (const GlTexture* texture : kept_) tally_.evictions += texture->storage == nullptr;
      tally_.errors += std::exchange(layer_.gl().firstError, GL_NO_ERROR) != GL_NO_ERROR;
    });
    return frame;
  }

  struct Tally {
    u32 evictions = 0;  // how often a frame ended with one of the kept textures evicted
    u32 failures = 0;   // draws that failed
    u32 errors = 0;     // frames that ended with an OpenGL error
  };
  const Tally& tally() const { return tally_; }

 private:
  Work work_;
  WindowedContext context_;
  GlLayer& layer_ = context_.layer;
  std::vector<GlTexture*> kept_;
  Tally tally_;

  void draw(u32 triangle) {
    const auto [left, bottom] = TRIANGLES[triangle];
    tally_.failures += drawTriangle(layer_, left, bottom, TRIANGLE_SIZE) != DrawResult::DRAWN;
  }
};

// What one painter drew.
struct Painted {
  std::vector<Frame> frames;  // by number
  Painter::Tally tally;
};
using Painting = std::vector<Painted>;

enum class Memory { AMPLE, SHORT };

// The works drawn in one process, on a thread each or all on this one. Each painter draws its first frame before any
// limit, so that its working set (vertex window, heaps, kernels) is there. Short of memory, the kernel then holds the
// most that was in use at once, less one kept texture for each painter: the painters have to evict, and one of them
// still has room for what a draw needs while the other holds all that it keeps.
Painting paint(norl3d::PlatformId family, const std::vector<Work>& works, bool onThreads, bool shares,
               Memory memory = Memory::SHORT) {
  Painting run(works.size());
  ThreadedRun system(family);
  std::list<Painter> painters;
  for (const Work& work : works)
    painters.emplace_back(system.process, work, shares && !painters.empty() ? &painters.front() : nullptr);
  for (u32 index = 0; Painter & painter : painters) run[index++].frames.push_back(painter.paint(0));
  if (memory == Memory::SHORT)
    system.kernel.memory.limit = system.kernel.memory.peakBytes() - works.size() * KEPT_BYTES;

  std::vector<std::function<void(u32)>> steps;
  for (u32 index = 0; Painter & painter : painters)
    steps.emplace_back([&, index = index++](u32 number) { run[index].frames.push_back(painter.paint(number + 1)); });
  if (onThreads) {
    std::vector<std::function<void()>> threads;
    for (const auto& step : steps) {
      threads.emplace_back([&] {
        for (u32 number = 0; number + 1 < iterations(); ++number) step(number);
      });
    }
    system.onThreads(threads);
  } else {
    // In turns, as one thread that draws into every window would.
    ThreadedRun::inTurns(iterations() - 1, steps);
  }
  for (u32 index = 0; const Painter& painter : painters) run[index++].tally = painter.tally();
  // The first context of a share group goes last, as the group's objects go with it.
  while (!painters.empty()) painters.pop_back();
  return run;
}

// The works, on threads and alone, short of memory, against the same works alone with all the memory they want: every
// draw succeeds, every frame holds its triangles, and evicting textures and taking them back draws what keeping them
// does.
void expectSameFrames(norl3d::PlatformId family, const std::vector<Work>& works, bool shares) {
  const Painting ample = paint(family, works, false, shares, Memory::AMPLE);
  const Painting alone = paint(family, works, false, shares);
  const Painting threaded = paint(family, works, true, shares);
  for (u32 painter = 0; painter < works.size(); ++painter) {
    SCOPED_TRACE(painter);
    for (const Painting* run : {&ample, &alone, &threaded}) {
      EXPECT_EQ((*run)[painter].tally.failures, 0u);
      EXPECT_EQ((*run)[painter].tally.errors, 0u);
      ASSERT_EQ((*run)[painter].frames.size(), iterations());
    }
    u32 wrong = 0;
    for (u32 number = 0; number < iterations(); ++number) {
      expectTriangles(ample[painter].frames[number], number);
      wrong += alone[painter].frames[number] != ample[painter].frames[number];
      wrong += threaded[painter].frames[number] != ample[painter].frames[number];
    }
    EXPECT_EQ(wrong, 0u);
    EXPECT_EQ(ample[painter].tally.evictions, 0u);
    // A context gives up only its own group's textures, so of unrelated ones only the first to run short evicts.
    if (shares) {
      EXPECT_GT(alone[painter].tally.evictions, 0u);
    }
  }
  const auto evictions = [](const Painting& run) {
    return std::accumulate(run.begin(), run.end(), 0u,
                           [](u32 sum, const Painted& p) { return sum + p.tally.evictions; });
  };
  EXPECT_GT(evictions(alone), 0u);
  EXPECT_GT(evictions(threaded), 0u);
}

class TwoThreads : public testing::TestWithParam<norl3d::PlatformId> {};

// Two unrelated contexts, whose depth textures read in different modes, each evicting its own textures.
TEST_P(TwoThreads, UnrelatedContextsDrawWhatEachDrawsAlone) {
  const std::vector<Work> works = {{.seed = 1, .depthModes = {GL_LUMINANCE, GL_LUMINANCE}},
                                   {.seed = 2, .depthModes = {GL_ALPHA, GL_INTENSITY}}};
  expectSameFrames(GetParam(), works, false);
}

// Two contexts of one share group, which the test lets into the library one at a time, as the layer's lock of the group
// would; each may evict the other's textures.
TEST_P(TwoThreads, ContextsOfAShareGroupUnderItsLockDrawWhatEachDrawsAlone) {
  std::mutex groupLock;
  const auto underLock = [&](const std::function<void()>& calls) {
    const std::lock_guard lock(groupLock);
    calls();
  };
  const std::vector<Work> works = {{.seed = 3, .depthModes = {GL_INTENSITY, GL_LUMINANCE}, .step = underLock},
                                   {.seed = 4, .depthModes = {GL_ALPHA, GL_ALPHA}, .step = underLock}};
  expectSameFrames(GetParam(), works, true);
}

INSTANTIATE_TEST_SUITE_P(Families, TwoThreads, testing::Values(norl3d::PlatformId::P4, norl3d::PlatformId::P8),
                         [](const auto& info) { return "P" + std::to_string(valueOf(info.param)); });

}  // namespace
}  // namespace testkit
