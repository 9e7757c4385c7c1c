#include <algorithm>

#include "opengl/hw4/dev/context/dev_context.h"
#include "testkit/gl_layer/gl_buffers.h"
#include "tests/two_threads/threaded_run.h"

// A window that closes while a context is current in it, as when an application closes its windows before it lets its
// contexts go, or another thread closes the window. Whatever the context does next reads nothing of the window's
// records, and what it draws into the closed window reaches no buffer.
namespace testkit {
namespace {

using namespace dev;

constexpr WindowFormat WINDOW{.width = 24, .height = 24};

enum class Next { FLUSH, SWAP, DRAW, CLEAR, MAKE_OTHER_CURRENT, RELEASE, DESTROY };

struct Case {
  const char* name;
  Next next;
};

constexpr Case CASES[] = {
    {"flush", Next::FLUSH},
    {"swap", Next::SWAP},
    {"draw", Next::DRAW},
    {"clear", Next::CLEAR},
    {"make another window current", Next::MAKE_OTHER_CURRENT},
    {"release", Next::RELEASE},
    {"be destroyed", Next::DESTROY},
};

// Does the next step in the closed window; false when it answered what an invalid drawable does not.
bool takeNextStep(GlLayer& layer, GlWindow& other, Next next) {
  switch (next) {
    case Next::FLUSH: layer.flush(); return true;
    case Next::SWAP: layer.flush(FLUSH_FOR_SWAP); return layer.procs().swapBuffers(layer.context());
    case Next::DRAW: {
      // The first finds the window gone; the second goes to the layer, as a draw into an invalid drawable does.
      bool drawn = true;
      for (u32 draw = 0; draw < 2; ++draw) drawn &= drawTriangle(layer, 2, 2, 10) == DrawResult::DRAWN;
      layer.finish();
      return drawn && (layer.context().dev.drawGateMask & GATE_INVALID_DRAWABLE) && layer.softwareDraws == 1;
    }
    case Next::CLEAR:
      layer.part<GlBuffers>().clear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
      layer.finish();
      return layer.softwareDraws == 1;
    case Next::MAKE_OTHER_CURRENT: return layer.makeCurrent(other);
    case Next::RELEASE: layer.release(); return true;
    case Next::DESTROY: layer.destroyContext(); return true;
  }
  return false;
}

class ClosedWindow : public testing::TestWithParam<norl3d::PlatformId> {};

TEST_P(ClosedWindow, LeavesTheContextThatIsCurrentInItWhateverItDoesNext) {
  for (const bool closesOnAnotherThread : {false, true}) {
    for (const Case& test : CASES) {
      SCOPED_TRACE(testing::Message() << test.name << (closesOnAnotherThread ? ", closed on another thread" : ""));
      ThreadedRun system(GetParam());
      u32 primitives = 0;
      system.kernel.onDraw = [&](const Packet& primitive) {
        ++primitives;
        system.chip.draw(primitive);
      };
      GlWindow closing(system.process, WINDOW), other(system.process, WINDOW);
      ASSERT_TRUE(closing.open() && other.open());
      GlLayer layer(system.process);
      ASSERT_TRUE(layer.createContext() && layer.makeCurrent(closing));
      ASSERT_EQ(drawTriangle(layer, 2, 2, 10), DrawResult::DRAWN);
      layer.finish();
      const u32 drawnBefore = primitives;
      ASSERT_GT(drawnBefore, 0u);

      if (closesOnAnotherThread) {
        system.onThreads({[&] { closing.close(); }});
      } else {
        closing.close();
      }
      EXPECT_TRUE(takeNextStep(layer, other, test.next));
      EXPECT_EQ(primitives, drawnBefore) << "a primitive reached the closed window";
      if (!layer.hasContext()) continue;

      // The context goes on drawing into another window.
      ASSERT_TRUE(layer.makeCurrent(other));
      layer.gl().clearColor[0] = 0.5f;
      layer.part<GlBuffers>().clear(GL_COLOR_BUFFER_BIT);
      ASSERT_EQ(drawTriangle(layer, 2, 2, 10), DrawResult::DRAWN);
      const Frame frame = layer.part<GlBuffers>().read(FRONT_BUFFER);
      EXPECT_GT(primitives, drawnBefore);
      EXPECT_GT(std::ranges::count(frame, frame.back()), 0);
      EXPECT_NE(frame[4 * WINDOW.width + 4], frame.back()) << "the triangle is not there";
    }
  }
}

// What the context drew into the window before it closed, and has not flushed, names the window's buffers: whichever
// step submits that batch, the chip writes only memory that is still there, and the memory comes back once the
// context has let the window go.
TEST_P(ClosedWindow, KeepsTheBuffersThatAnUnflushedBatchDrewInto) {
  constexpr Next STEPS[] = {Next::FLUSH, Next::SWAP, Next::RELEASE, Next::DESTROY};
  for (const bool closesOnAnotherThread : {false, true}) {
    for (const Next step : STEPS) {
      SCOPED_TRACE(testing::Message() << CASES[static_cast<int>(step)].name
                                      << (closesOnAnotherThread ? ", closed on another thread" : ""));
      ThreadedRun system(GetParam());
      GlWindow closing(system.process, WINDOW), other(system.process, WINDOW);
      ASSERT_TRUE(closing.open() && other.open());
      GlLayer layer(system.process);
      ASSERT_TRUE(layer.createContext() && layer.makeCurrent(closing));
      layer.finish();
      const u32 heldBefore = system.kernel.memory.count(Allocation::Kind::SURFACE_BUFFER);
      ASSERT_EQ(drawTriangle(layer, 2, 2, 10), DrawResult::DRAWN);

      if (closesOnAnotherThread) {
        system.onThreads({[&] { closing.close(); }});
      } else {
        closing.close();
      }
      EXPECT_TRUE(takeNextStep(layer, other, step));
      if (layer.hasContext()) layer.release();
      EXPECT_LT(system.kernel.memory.count(Allocation::Kind::SURFACE_BUFFER), heldBefore)
          << "the closed window's buffers stay once no context holds it";
      EXPECT_EQ(system.kernel.problems(), std::vector<std::string>{});
      if (!layer.hasContext()) continue;

      ASSERT_TRUE(layer.makeCurrent(other));
      layer.gl().clearColor[0] = 0.5f;
      layer.part<GlBuffers>().clear(GL_COLOR_BUFFER_BIT);
      ASSERT_EQ(drawTriangle(layer, 2, 2, 10), DrawResult::DRAWN);
      const Frame frame = layer.part<GlBuffers>().read(FRONT_BUFFER);
      EXPECT_GT(std::ranges::count(frame, frame.back()), 0);
      EXPECT_NE(frame[4 * WINDOW.width + 4], frame.back()) << "the triangle is not there";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Families, ClosedWindow, testing::Values(norl3d::PlatformId::P4, norl3d::PlatformId::P8),
                         [](const auto& info) { return "P" + std::to_string(valueOf(info.param)); });

}  // namespace
}  // namespace testkit
