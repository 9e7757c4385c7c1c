#include <functional>
#include <list>
#include <mutex>
#include <thread>

#include "testkit/chip/chip.h"
#include "testkit/gl_layer/gl_buffers.h"
#include "testkit/gl_layer/gl_drawing.h"
#include "testkit/gl_layer/gl_programs.h"
#include "testkit/gl_layer/gl_shaders.h"
#include "testkit/gl_layer/gl_textures.h"
#include "testkit/gl_layer/test_layer.h"
#include "testkit/support/seeds.h"

// Contexts that draw on threads of their own, as an application with a window per thread has them. Each frame must be
// what the same work draws on one thread.
namespace testkit {
namespace {

using namespace dev;
using enum Construct;
using Frame = std::vector<u32>;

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

void drawTriangle(GlLayer& layer, float left, float bottom) {
  const float size = 10;
  const GlVertex corners[] = {
      {.position = {WINDOW_BIAS + left, WINDOW_BIAS + bottom, 0.5f, 1}, .color = {1, 0.5f, 0.25f, 1}},
      {.position = {WINDOW_BIAS + left + size, WINDOW_BIAS + bottom, 0.5f, 1},
       .color = {0.25f, 1, 0.5f, 1},
       .texCoords = {Vec4{1, 0, 0, 1}}},
      {.position = {WINDOW_BIAS + left, WINDOW_BIAS + bottom + size, 0.5f, 1},
       .color = {0.5f, 0.25f, 1, 1},
       .texCoords = {Vec4{0, 1, 0, 1}}},
  };
  layer.part<GlDrawing>().drawTransformed(PrimitiveMode::TRIANGLES, corners, GlDrawing::COLORED | texCoordField(0, 2));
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
      : work_(std::move(work)), window_(process, WINDOW), layer_(process, sharesWith ? &sharesWith->layer_ : nullptr) {
    if (!window_.open() || !layer_.createContext() || !layer_.makeCurrent(window_))
      throw std::runtime_error("no context");
    Random random(work_.seed);
    GlTextures& textures = layer_.part<GlTextures>();
    for (u32 index = 0; index < KEPT_TEXTURES; ++index) {
      kept_.push_back(&textures.create({.width = KEPT_SIZE, .height = KEPT_SIZE}, randomBytes(random, KEPT_BYTES)));
    }
  }
  ~Painter() {
    for (GlTexture* texture : kept_) layer_.part<GlTextures>().destroy(*texture);
    layer_.destroyContext();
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
      const float shade = static_cast<float>(number % 7) / 7;
      std::ranges::copy(Vec4{shade, 0.2f, 1 - shade, 1}, layer_.gl().clearColor);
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
      drawTriangle(layer_, 1, 1);
      textures.bind(1, nullptr);
    });
    ArbProgramRecord* arb = nullptr;
    work_.step([&] {
      textures.bind(1, color);
      arb = &programs.use(ArbProgramKind::FRAGMENT, R"(TEMP depth, texel;
TEX depth, fragment.texcoord[0], texture[0], 2D;
TEX texel, fragment.texcoord[0], texture[1], 2D;
LRP result.color, 0.5, depth, texel;)");
      drawTriangle(layer_, 12, 1);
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
      drawTriangle(layer_, 1, 12);
      s.set<u32>(sampler, {1});
      drawTriangle(layer_, 12, 12);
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
      for (const GlTexture* texture : kept_) evictions_ += texture->storage == nullptr;
    });
    return frame;
  }

  // How often a frame ended with one of the kept textures evicted.
  u32 evictions() const { return evictions_; }

 private:
  Work work_;
  GlWindow window_;
  GlLayer layer_;
  std::vector<GlTexture*> kept_;
  u32 evictions_ = 0;
};

struct Painting {
  std::vector<std::vector<Frame>> frames;  // by painter, then by number
  std::vector<u32> evictions;
};

// The works drawn in one process, on a thread each or all on this one, in a kernel whose memory holds three quarters of
// the painters' kept textures beside all else.
Painting paint(norl3d::PlatformId family, const std::vector<Work>& works, bool onThreads, bool shares) {
  KernelDriver kernel(family);
  Painting run{std::vector<std::vector<Frame>>(works.size()), std::vector<u32>(works.size())};
  {
    GlProcess process;
    if (!process.attach(devProcessAttach)) throw std::runtime_error("no attach");
    Chip chip(kernel);
    kernel.onDraw = [&](const Packet& primitive) { chip.draw(primitive); };
    std::list<Painter> painters;
    for (const Work& work : works)
      painters.emplace_back(process, work, shares && !painters.empty() ? &painters.front() : nullptr);
    kernel.memory.limit = kernel.memory.usedBytes() - works.size() * KEPT_TEXTURES * KEPT_BYTES / 4;

    const auto paintAll = [&](u32 index, Painter& painter) {
      for (u32 number = 0; number < iterations(); ++number) run.frames[index].push_back(painter.paint(number));
      run.evictions[index] = painter.evictions();
    };
    if (onThreads) {
      std::vector<std::thread> threads;
      u32 index = 0;
      for (Painter& painter : painters) {
        threads.emplace_back([&, index = index++] {
          paintAll(index, painter);
          // As an ending thread's detach does: the library drops the thread's device context.
          process.record.entries.threadDetach(process.record);
        });
      }
      for (std::thread& thread : threads) thread.join();
    } else {
      u32 index = 0;
      for (Painter& painter : painters) paintAll(index++, painter);
    }
    // The first context of a share group goes last, as the group's objects go with it.
    while (!painters.empty()) painters.pop_back();
    kernel.onDraw = nullptr;
  }
  const OutsideLibrary outside;
  EXPECT_EQ(kernel.problems(), std::vector<std::string>{});
  EXPECT_EQ(kernel.leaks(), std::vector<std::string>{});
  return run;
}

void expectSameFrames(const Painting& threaded, const Painting& alone) {
  for (u32 painter = 0; painter < alone.frames.size(); ++painter) {
    SCOPED_TRACE(painter);
    ASSERT_EQ(threaded.frames[painter].size(), alone.frames[painter].size());
    u32 wrong = 0;
    for (u32 number = 0; number < alone.frames[painter].size(); ++number)
      wrong += threaded.frames[painter][number] != alone.frames[painter][number];
    EXPECT_EQ(wrong, 0u);
    EXPECT_GT(threaded.evictions[painter], 0u);
  }
}

class TwoThreads : public testing::TestWithParam<norl3d::PlatformId> {};

// Two unrelated contexts, whose depth textures read in different modes, each evicting its own textures.
TEST_P(TwoThreads, UnrelatedContextsDrawWhatEachDrawsAlone) {
  const std::vector<Work> works = {{.seed = 1, .depthModes = {GL_LUMINANCE, GL_LUMINANCE}},
                                   {.seed = 2, .depthModes = {GL_ALPHA, GL_INTENSITY}}};
  const Painting alone = paint(GetParam(), works, false, false);
  const Painting threaded = paint(GetParam(), works, true, false);
  expectSameFrames(threaded, alone);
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
  const Painting alone = paint(GetParam(), works, false, true);
  const Painting threaded = paint(GetParam(), works, true, true);
  expectSameFrames(threaded, alone);
}

INSTANTIATE_TEST_SUITE_P(Families, TwoThreads, testing::Values(norl3d::PlatformId::P4, norl3d::PlatformId::P8),
                         [](const auto& info) { return "P" + std::to_string(valueOf(info.param)); });

}  // namespace
}  // namespace testkit
