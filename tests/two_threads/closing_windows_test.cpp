#include <condition_variable>
#include <list>
#include <mutex>
#include <optional>

#include "testkit/gl_layer/gl_buffers.h"
#include "testkit/gl_layer/gl_shaders.h"
#include "testkit/gl_layer/gl_textures.h"
#include "tests/two_threads/threaded_run.h"

// Windows that one thread closes while a context of another share group draws on a thread of its own. Both contexts
// have drawn into each window before it closes, so its buffers hold a view of each.
namespace testkit {
namespace {

using namespace dev;
using enum Construct;

constexpr WindowFormat WINDOW{.width = 24, .height = 24};

u32 rounds() { return isLongRun() ? 60 : 8; }

void drawTriangle(GlLayer& layer, float shade) { drawTriangle(layer, 1, 1, 10, shade); }

// Hands the windows of one thread to the other in turn, so that both draw into each before it closes.
class Handover {
 public:
  void give(GlWindow* window) {
    const std::lock_guard lock(mutex_);
    given_ = window;
    done_ = false;
    changed_.notify_all();
  }
  // Null once the giver has no more.
  GlWindow* take() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return given_.has_value(); });
    return *std::exchange(given_, std::nullopt);
  }
  void giveBack() {
    const std::lock_guard lock(mutex_);
    done_ = true;
    changed_.notify_all();
  }
  void awaitReturn() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return done_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<GlWindow*> given_;
  bool done_ = false;
};

// A context with a window of its own, which draws with a texture and a GLSL program of its own, made anew each frame,
// so that its draws change its lists of shared objects.
class Painter {
 public:
  explicit Painter(GlProcess& process) : context_(process, WINDOW) {}

  // Draws into the window and comes back to its own.
  void visit(GlWindow& window, u32 number) {
    if (!layer_.makeCurrent(window)) throw std::runtime_error("no views");
    drawTriangle(layer_, static_cast<float>(number % 5) / 5);
    layer_.flush();
    if (!layer_.makeCurrent(context_.window)) throw std::runtime_error("no views");
  }

  Frame paint(u32 number) {
    Random random(number);
    GlTextures& textures = layer_.part<GlTextures>();
    Bytes texels(4 * 16);
    for (u8& byte : texels) byte = static_cast<u8>(random.next());
    std::ranges::copy(Vec4{0.1f, 0.2f, static_cast<float>(number % 3) / 3, 1}, layer_.gl().clearColor);
    layer_.part<GlBuffers>().clear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    GlTexture& texture = textures.create({}, texels);
    textures.bind(0, &texture);
    drawTriangle(layer_, 0.5f);

    GlslShader s(layer_);
    const auto sampler = s.uniform(vec(1, GlslTypeCode::SAMPLER_2D));
    const auto tinted = s.color(), coordinate = s.texCoord(), out = s.output(), texel = s.local(vec(4));
    s.assign(texel, TEXTURE_2D, {sampler, coordinate});
    s.assign(out, MIX, {texel, tinted, 0.5f});
    ProgramObject* program = s.finish();
    if (!program) throw std::runtime_error("the GLSL program was refused");
    layer_.part<GlShaders>().use(program);
    s.set<u32>(sampler, {0});
    drawTriangle(layer_, 0.75f);
    layer_.part<GlShaders>().use(nullptr);

    textures.bind(0, nullptr);
    textures.destroy(texture);
    layer_.finish();
    return layer_.part<GlBuffers>().read(FRONT_BUFFER);
  }

 private:
  WindowedContext context_;
  GlLayer& layer_ = context_.layer;
};

// The frames that the drawing context paints in its own window, one after each window that it was handed.
std::vector<Frame> paint(norl3d::PlatformId family, bool onThreads) {
  std::vector<Frame> frames;
  ThreadedRun system(family);
  std::optional<Painter> closer(std::in_place, system.process), drawer(std::in_place, system.process);
  std::list<GlWindow> windows;
  Handover handover;

  // Each window closes while the other thread paints, between the two handovers.
  const auto closeAll = [&] {
    for (u32 number = 0; number < rounds(); ++number) {
      GlWindow& window = windows.emplace_back(system.process, WINDOW);
      if (!window.open()) throw std::runtime_error("no window");
      closer->visit(window, number);
      handover.give(&window);
      handover.awaitReturn();
      window.close();
    }
    handover.give(nullptr);
  };
  const auto drawAll = [&] {
    for (u32 number = 0; GlWindow* window = handover.take(); ++number) {
      drawer->visit(*window, number);
      handover.giveBack();
      frames.push_back(drawer->paint(number));
    }
  };
  if (onThreads) {
    system.onThreads({closeAll, drawAll});
  } else {
    // The same turns on one thread: each window closes before the frame after it is painted.
    for (u32 number = 0; number < rounds(); ++number) {
      GlWindow& window = windows.emplace_back(system.process, WINDOW);
      if (!window.open()) throw std::runtime_error("no window");
      closer->visit(window, number);
      drawer->visit(window, number);
      window.close();
      frames.push_back(drawer->paint(number));
    }
  }
  drawer.reset();
  closer.reset();
  windows.clear();
  return frames;
}

class ClosingWindows : public testing::TestWithParam<norl3d::PlatformId> {};

TEST_P(ClosingWindows, LeaveTheContextsThatDrewIntoThemDrawingOnOtherThreads) {
  const std::vector<Frame> alone = paint(GetParam(), false);
  const std::vector<Frame> threaded = paint(GetParam(), true);
  ASSERT_EQ(threaded.size(), alone.size());
  for (u32 number = 0; number < alone.size(); ++number) EXPECT_EQ(threaded[number], alone[number]) << number;
}

INSTANTIATE_TEST_SUITE_P(Families, ClosingWindows, testing::Values(norl3d::PlatformId::P4, norl3d::PlatformId::P8),
                         [](const auto& info) { return "P" + std::to_string(valueOf(info.param)); });

}  // namespace
}  // namespace testkit
