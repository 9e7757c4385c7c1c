#include <stdexcept>

#include "bench/benchmarks.h"
#include "bench/timing.h"
#include "testkit/gl_layer/gl_drawing.h"
#include "testkit/kernel_driver/kernel_driver.h"

namespace bench {
namespace {

using namespace dev;
using namespace testkit;

constexpr u32 ROUNDS = 100;
constexpr u32 TURNS_PER_ROUND = 50;

void require(bool succeeded, const char* step) {
  if (!succeeded) throw std::runtime_error(std::string("the library cannot ") + step);
}

// A context of its own share group that takes the window, draws a triangle in it and lets it go, as one of two
// applications' threads that share a window and take turns does.
class Turn {
 public:
  explicit Turn(GlProcess& process) : layer_(process) { require(layer_.createContext(), "make a context"); }
  ~Turn() { layer_.destroyContext(); }

  void take(GlWindow& window) {
    require(layer_.makeCurrent(window), "make a context current");
    const GlVertex corners[] = {
        {.position = {2, 2, 0.5f, 1}, .color = {1, 0.5f, 0.25f, 1}},
        {.position = {12, 2, 0.5f, 1}, .color = {0.25f, 1, 0.5f, 1}},
        {.position = {2, 12, 0.5f, 1}, .color = {0.5f, 0.25f, 1, 1}},
    };
    require(layer_.part<GlDrawing>().drawTransformed(PrimitiveMode::TRIANGLES, corners, GlDrawing::COLORED) ==
                    DrawResult::DRAWN &&
                layer_.softwareDraws == 0,
            "draw");
    layer_.release();
  }

 private:
  GlLayer layer_;
};

}  // namespace

// Each turn finds the window's storage as the context left it.
double contextTurns() {
  KernelDriver kernel{norl3d::PlatformId::P4};
  kernel.readsBatches = false;
  kernel.memory.recyclesBytes = true;
  GlProcess process;
  require(process.attach(devProcessAttach), "attach");
  GlWindow window(process, WindowFormat{});
  require(window.open(), "open a window");
  Turn first(process), second(process);
  return inUnits(bestTime(ROUNDS, TURNS_PER_ROUND,
                          [&] {
                            first.take(window);
                            second.take(window);
                          }) /
                 2);
}

}  // namespace bench
