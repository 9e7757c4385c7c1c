#include <atomic>

#include "testkit/gl_layer/gl_textures.h"
#include "tests/two_threads/threaded_run.h"

// The debugging setting that shows the drawing after every finish, in a window that closes on another thread: a finish
// then shows nothing of it, whichever call finishes, since the buffers' records that the layer's copy would be handed
// went with the close.
namespace testkit {
namespace {

using namespace dev;

constexpr WindowFormat WINDOW{.width = 24, .height = 16, .doubleBuffered = true};

// The layer's copy between a window's buffers reads the records that it is handed, as a layer's does: a record that
// went with its window is a read that the address sanitizer reports.
std::atomic<const Drawable*> closing = nullptr;
std::atomic<u32> closedShows = 0;
std::atomic<u32> openShows = 0;
std::atomic<u32> pixelBytes = 0;

void copyBuffer(Drawable& drawable, RenderBuffer* to, RenderBuffer* from, u8) {
  pixelBytes.store(to->bytesPerPixel + from->bytesPerPixel, std::memory_order_relaxed);
  (&drawable == closing.load() ? closedShows : openShows).fetch_add(1, std::memory_order_relaxed);
}

enum class Finish { FINISH, FOR_CPU_ACCESS, FOR_MEMORY_OF_THE_GROUP };

struct Case {
  const char* name;
  Finish finish;
};

constexpr Case CASES[] = {
    {"a finish", Finish::FINISH},
    {"a finish for the CPU's access", Finish::FOR_CPU_ACCESS},
    {"another context of the group short of memory", Finish::FOR_MEMORY_OF_THE_GROUP},
};

class ShownBuffer : public testing::TestWithParam<norl3d::PlatformId> {};

// The other context of the group, current in a window of its own, runs out of memory for a texture, and finishes the
// batches of the whole group.
TEST_P(ShownBuffer, IsNoneOfAWindowThatClosedOnAnotherThread) {
  for (const Case& test : CASES) {
    SCOPED_TRACE(test.name);
    ThreadedRun system(GetParam(), [](DevSettings& settings) { settings[Setting::SHOW_AFTER_FINISH] = 1; });
    GlWindow window(system.process, WINDOW), own(system.process, WINDOW);
    ASSERT_TRUE(window.open() && own.open());
    window.drawable.copyBuffer = own.drawable.copyBuffer = copyBuffer;
    closing = &window.drawable;
    GlLayer layer(system.process), other(system.process, &layer);
    ASSERT_TRUE(layer.createContext() && layer.makeCurrent(window));
    ASSERT_TRUE(other.createContext() && other.makeCurrent(own));
    ASSERT_EQ(drawTriangle(layer, 2, 2, 10), DrawResult::DRAWN);
    layer.finish();
    ASSERT_EQ(closedShows.exchange(0), 1u) << "the window was not shown while open";

    system.onThreads({[&] { window.close(); }});
    switch (test.finish) {
      case Finish::FINISH: layer.finish(); break;
      case Finish::FOR_CPU_ACCESS: layer.procs().flushAndWait(layer.context(), FLUSH_FOR_CPU_ACCESS); break;
      case Finish::FOR_MEMORY_OF_THE_GROUP: {
        openShows = 0;
        system.kernel.memory.limit = system.kernel.memory.usedBytes();
        GlTextures& textures = other.part<GlTextures>();
        textures.bind(0, &textures.create({}, Bytes(4 * 4 * 4)));
        other.validate();
        drawTriangle(other, 2, 2, 10);
        system.kernel.memory.limit = ~u64{0};
        ASSERT_GT(openShows.load(), 0u) << "the group was not finished for memory";
        break;
      }
    }
    EXPECT_EQ(closedShows.exchange(0), 0u) << "the closed window was shown";
    other.destroyContext();
    layer.destroyContext();
  }
}

INSTANTIATE_TEST_SUITE_P(Families, ShownBuffer, testing::Values(norl3d::PlatformId::P4, norl3d::PlatformId::P8),
                         [](const auto& info) { return "P" + std::to_string(valueOf(info.param)); });

}  // namespace
}  // namespace testkit
