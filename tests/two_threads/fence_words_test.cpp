#include <atomic>
#include <thread>

#include "tests/two_threads/threaded_run.h"

// The kernel driver's fence table, which the chip advances while the process runs: a batch that a context has flushed
// runs on a thread of its own, and whatever the library then asks of the table, on the context's thread, finds the
// batch done, with nothing but the table's words to order the two. The thread sanitizer sees any word read as plain
// memory.
namespace testkit {
namespace {

using namespace dev;

constexpr WindowFormat WINDOW{.width = 24, .height = 24};

struct Reader {
  const char* name;
  bool (*read)(GlWindow& window, GlLayer& layer);
};

const Reader READERS[] = {
    // The storage's wait asks whether the context's last batch is pending.
    {"storage that goes", [](GlWindow& window, GlLayer&) { return window.renewStorage(); }},
    // The finish waits for the context's last stamp, with nothing more to submit.
    {"a finish", [](GlWindow&, GlLayer& layer) { return layer.finish(), true; }},
};

class FenceWords : public testing::TestWithParam<norl3d::PlatformId> {};

TEST_P(FenceWords, AreReadWhileTheChipWritesThemOnAThreadOfItsOwn) {
  for (const Reader& reader : READERS) {
    SCOPED_TRACE(reader.name);
    ThreadedRun system(GetParam());
    GlWindow window(system.process, WINDOW);
    GlLayer layer(system.process);
    ASSERT_TRUE(window.open() && layer.createContext() && layer.makeCurrent(window));
    layer.finish();
    system.kernel.lag = 8;
    ASSERT_EQ(drawTriangle(layer, 2, 2, 10), DrawResult::DRAWN);
    layer.flush();

    // A relaxed flag orders nothing: only the table's words may tell the library what the chip has done.
    std::atomic<bool> ran = false;
    std::thread chip([&] {
      system.kernel.finish();
      ran.store(true, std::memory_order_relaxed);
    });
    while (!ran.load(std::memory_order_relaxed)) std::this_thread::yield();
    EXPECT_TRUE(reader.read(window, layer));
    chip.join();

    system.kernel.lag = 0;
    layer.finish();
    EXPECT_EQ(system.kernel.memory.count(Allocation::Kind::SURFACE_BUFFER),
              static_cast<u32>(std::popcount(window.framebuffer.presentMask)));
    layer.destroyContext();
  }
}

INSTANTIATE_TEST_SUITE_P(Families, FenceWords, testing::Values(norl3d::PlatformId::P4, norl3d::PlatformId::P8),
                         [](const auto& info) { return "P" + std::to_string(valueOf(info.param)); });

}  // namespace
}  // namespace testkit
