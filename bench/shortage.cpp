#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "bench/benchmarks.h"
#include "bench/timing.h"
#include "testkit/gl_layer/gl_drawing.h"
#include "testkit/gl_layer/gl_textures.h"
#include "testkit/kernel_driver/kernel_driver.h"

namespace bench {
namespace {

using namespace dev;
using namespace testkit;

constexpr u32 ROUNDS = 20;
constexpr u32 DRAWS_PER_ROUND = 30;
constexpr u32 HELD_TEXTURES = 8;
constexpr TextureOutline OUTLINE{.width = 64, .height = 64};
constexpr u64 TEXTURE_BYTES = u64{OUTLINE.width} * OUTLINE.height * 4;

void require(bool succeeded, const char* step) {
  if (!succeeded) throw std::runtime_error(std::string("the library cannot ") + step);
}

// A context of its own share group, current in a window of its own.
class WindowedContext {
 public:
  explicit WindowedContext(GlProcess& process) : window_(process, WindowFormat{}), layer_(process) {
    require(window_.open() && layer_.createContext() && layer_.makeCurrent(window_), "make a context current");
  }
  ~WindowedContext() { layer_.destroyContext(); }

  GlTextures& textures() { return layer_.part<GlTextures>(); }
  u32 softwareDraws() const { return layer_.softwareDraws; }
  void flush() { layer_.flush(); }
  void finish() { layer_.finish(); }

  DrawResult drawTexturedTriangle() {
    const GlVertex corners[] = {
        {.position = {2, 2, 0.5f, 1}, .color = {1, 0.5f, 0.25f, 1}},
        {.position = {12, 2, 0.5f, 1}, .color = {0.25f, 1, 0.5f, 1}, .texCoords = {Vec4{1, 0, 0, 1}}},
        {.position = {2, 12, 0.5f, 1}, .color = {0.5f, 0.25f, 1, 1}, .texCoords = {Vec4{0, 1, 0, 1}}},
    };
    return layer_.part<GlDrawing>().drawTransformed(PrimitiveMode::TRIANGLES, corners,
                                                    GlDrawing::COLORED | texCoordField(0, 2));
  }

 private:
  GlWindow window_;
  GlLayer layer_;
};

// A thread of its own with a context that makes its textures resident, and then calls nothing more until it is told to
// end.
class Holder {
 public:
  explicit Holder(GlProcess& process) : process_(process), thread_([this] { hold(); }) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return holding_; });
    if (failure_) throw std::runtime_error(*failure_);
  }
  ~Holder() {
    {
      const std::lock_guard lock(mutex_);
      ending_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }

 private:
  void hold() {
    try {
      WindowedContext context(process_);
      std::vector<GlTexture*> held;
      for (u32 index = 0; index < HELD_TEXTURES; ++index) {
        held.push_back(&context.textures().create(OUTLINE, Bytes(TEXTURE_BYTES, static_cast<u8>(index))));
        context.textures().bind(0, held.back());
        require(context.drawTexturedTriangle() == DrawResult::DRAWN && context.softwareDraws() == 0, "draw");
      }
      context.finish();
      wait();
      context.textures().bind(0, nullptr);
      for (GlTexture* texture : held) context.textures().destroy(*texture);
    } catch (const std::exception& error) {
      const std::lock_guard lock(mutex_);
      failure_ = error.what();
      holding_ = true;
      changed_.notify_all();
    }
    process_.record.entries.threadDetach(process_.record);
  }

  void wait() {
    std::unique_lock lock(mutex_);
    holding_ = true;
    changed_.notify_all();
    changed_.wait(lock, [this] { return ending_; });
  }

  GlProcess& process_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool holding_ = false, ending_ = false;
  std::optional<std::string> failure_;
  std::thread thread_;
};

}  // namespace

// A context short of memory beside another group's context that holds it, each on a thread of its own: a new texture,
// a draw with it, which finds no memory, the texture destroyed and a flush. What the library sleeps counts at its
// length, as the kernel driver of the test kit only counts it.
double drawShortOfMemory() {
  KernelDriver kernel{norl3d::PlatformId::P4};
  kernel.readsBatches = false;
  GlProcess process;
  require(process.attach(devProcessAttach), "attach");
  const Holder holder(process);
  WindowedContext context(process);
  kernel.memory.limit = kernel.memory.usedBytes() + TEXTURE_BYTES / 2;
  const Bytes texels(TEXTURE_BYTES, 1);
  u32 draws = 0;
  const auto draw = [&] {
    GlTexture& texture = context.textures().create(OUTLINE, texels);
    context.textures().bind(0, &texture);
    require(context.drawTexturedTriangle() == DrawResult::DRAWN, "draw");
    context.textures().bind(0, nullptr);
    context.textures().destroy(texture);
    context.flush();
    ++draws;
  };
  u64 sleptBefore = 0;
  double best = std::numeric_limits<double>::infinity();
  for (u32 round = 0; round < ROUNDS; ++round) {
    sleptBefore = kernel.sleptMilliseconds();
    const double start = threadNanoseconds();
    for (u32 call = 0; call < DRAWS_PER_ROUND; ++call) draw();
    const double slept = static_cast<double>(kernel.sleptMilliseconds() - sleptBefore) * 1e6;
    best = std::min(best, threadNanoseconds() - start + slept);
  }
  require(context.softwareDraws() == draws, "find the memory short");
  return inUnits(best / DRAWS_PER_ROUND);
}

}  // namespace bench
