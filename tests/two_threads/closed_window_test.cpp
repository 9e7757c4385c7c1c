#include <algorithm>
#include <atomic>
#include <barrier>
#include <list>

#include "opengl/hw4/dev/context/dev_context.h"
#include "testkit/gl_layer/gl_buffers.h"
#include "testkit/gl_layer/gl_framebuffers.h"
#include "testkit/gl_layer/gl_state_calls.h"
#include "testkit/gl_layer/gl_textures.h"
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

// Another context, of another group, is made current in the window after this one, so that the close finds this one's
// hold on the window beside a later one.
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
      GlLayer layer(system.process), later(system.process);
      ASSERT_TRUE(layer.createContext() && layer.makeCurrent(closing));
      ASSERT_TRUE(later.createContext() && later.makeCurrent(closing));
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

// A layer may flush a context after it has let the window go. The batch that the context drew there names the window,
// and no submission after it does: the window may have closed meanwhile, and its surface with it.
TEST_P(ClosedWindow, IsNamedByNoSubmissionAfterTheBatchThatDrewIntoIt) {
  for (const bool flushesFirst : {true, false}) {
    SCOPED_TRACE(flushesFirst ? "flushed before the context let the window go" : "flushed after");
    ThreadedRun system(GetParam());
    GlWindow closing(system.process, WINDOW);
    ASSERT_TRUE(closing.open());
    GlLayer layer(system.process);
    ASSERT_TRUE(layer.createContext() && layer.makeCurrent(closing));
    ASSERT_EQ(drawTriangle(layer, 2, 2, 10), DrawResult::DRAWN);
    // Each flush asks for the next one to submit, work or none.
    if (flushesFirst) layer.flush(FLUSH_INTERNAL);
    ASSERT_TRUE(layer.procs().loseCurrent(layer.context()));
    if (!flushesFirst) {
      layer.flush(FLUSH_INTERNAL);
      EXPECT_NE(system.kernel.lastSubmission().surface, 0u);
    }
    closing.close();
    layer.flush();
    EXPECT_EQ(system.kernel.lastSubmission().surface, 0u);
    EXPECT_EQ(system.kernel.problems(), std::vector<std::string>{});
  }
}

// ---- A framebuffer object that the context draws into while another thread closes the window that it was made current
// in. The object is the layer's and goes only when the layer destroys it, so what the context draws there reaches the
// object whatever becomes of the window; the window's close is the context's to find once the window is bound again.

TEST_P(ClosedWindow, LeavesTheFramebufferObjectBoundOverItToTheContext) {
  constexpr i32 SIZE = 16;
  for (const Binding binding : {Binding::MAKE_CURRENT, Binding::DRAWABLE_CHANGED}) {
    SCOPED_TRACE(binding == Binding::MAKE_CURRENT ? "bound by a make-current" : "bound by the drawable change");
    ThreadedRun system(GetParam());
    u32 primitives = 0;
    system.kernel.onDraw = [&](const Packet& primitive) {
      ++primitives;
      system.chip.draw(primitive);
    };
    GlWindow closing(system.process, WINDOW);
    ASSERT_TRUE(closing.open());
    GlLayer layer(system.process);
    ASSERT_TRUE(layer.createContext() && layer.makeCurrent(closing));
    GlTextures& textures = layer.part<GlTextures>();
    GlFramebuffers& framebuffers = layer.part<GlFramebuffers>();
    GlTexture& texture = textures.create({.width = SIZE, .height = SIZE});
    textures.load(texture, Bytes(textures.byteCount(texture), 0));
    GlFramebuffer& framebuffer = framebuffers.create();
    ASSERT_TRUE(framebuffers.attach(framebuffer, Attachment::COLOR0, texture));
    // The batch that draws into the object begins in the window, and names the window's surface when it goes.
    ASSERT_EQ(drawTriangle(layer, 2, 2, 10), DrawResult::DRAWN);
    ASSERT_TRUE(framebuffers.bind(&framebuffer, binding));
    layer.gl().viewport = layer.gl().scissor = {0, 0, SIZE, SIZE};
    layer.validate();
    system.onThreads({[&] { closing.close(); }});

    const auto clear = [&](float red) {
      std::ranges::copy(Vec4{red, 0, 0, 1}, layer.gl().clearColor);
      layer.part<GlBuffers>().clear(GL_COLOR_BUFFER_BIT);
    };
    clear(1);
    EXPECT_EQ(drawTriangle(layer, 2, 2, 10), DrawResult::DRAWN);
    GlBuffers& buffers = layer.part<GlBuffers>();
    buffers.copyPixels({2, 2, 2, 2}, 12, 12, GlBuffers::Copy::PLAIN, GL_COLOR, GlBuffers::CopyEntry::BLIT_ONLY);
    EXPECT_FALSE(buffers.copyLeftToLayer) << "the copy in the object was left to the layer";
    layer.settings()[Setting::COPY_TEXTURE_BY_BLIT] = 1;
    GlTexture& copy = textures.create({.width = 2, .height = 2});
    textures.load(copy, Bytes(textures.byteCount(copy), 0));
    EXPECT_TRUE(textures.copyFromBuffer(copy, {12, 12, 2, 2}, 0, 0));
    layer.finish();
    EXPECT_EQ(layer.softwareDraws, 0u) << "a step into the object was left to the layer";
    const Bytes drawn = textures.read(texture);
    const auto texel = [&](i32 x, i32 y) {
      const auto first = drawn.begin() + 4 * (SIZE * y + x);
      return Bytes(first, first + 4);
    };
    EXPECT_EQ(texel(SIZE - 1, SIZE - 1), (Bytes{0, 0, 0xFF, 0xFF})) << "the clear is not in the object";
    EXPECT_NE(texel(3, 3), texel(SIZE - 1, SIZE - 1)) << "the triangle is not in the object";
    EXPECT_EQ(texel(13, 13), texel(3, 3)) << "the copy is not in the object";
    const Bytes copied = textures.read(copy);
    EXPECT_EQ(Bytes(copied.end() - 4, copied.end()), texel(13, 13)) << "the copy into a texture is not the object's";
    EXPECT_EQ(system.kernel.problems(), std::vector<std::string>{});

    // The window has gone: nothing more reaches the chip, and the texture keeps what was drawn into it.
    framebuffers.bind(nullptr, binding);
    const u32 drawnBefore = primitives;
    clear(0);
    for (u32 draw = 0; draw < 2; ++draw) EXPECT_EQ(drawTriangle(layer, 2, 2, 10), DrawResult::DRAWN);
    layer.finish();
    EXPECT_EQ(primitives, drawnBefore) << "a primitive reached the closed window";
    EXPECT_TRUE(layer.context().dev.drawGateMask & GATE_INVALID_DRAWABLE);
    EXPECT_EQ(textures.read(texture), drawn);
    layer.destroyContext();
  }
}

// ---- A window that another thread closes while the context current in it goes on, as an application does that keeps
// the close apart from the make-current alone.

enum class Work { DRAW_AND_FLUSH, DRAW, DRAW_AND_SWAP, CLEAR_AND_DRAW };
constexpr u32 WORKS = 4;

// The context draws, clears, flushes and swaps without pause in the window, whenever the close comes: each of its
// batches names a surface that the kernel driver still knows, and what it draws in its own window afterwards stays
// right.
TEST_P(ClosedWindow, ClosesOnAnotherThreadWhileTheContextDrawsFlushesAndSwapsThere) {
  constexpr u32 STEPS_PER_ROUND = 6;
  const u32 rounds = isLongRun() ? 400 : 30;
  ThreadedRun system(GetParam());
  WindowedContext drawer(system.process, WINDOW);
  GlLayer& layer = drawer.layer;
  const auto drawOwnFrame = [&] {
    EXPECT_TRUE(layer.makeCurrent(drawer.window));
    layer.part<GlBuffers>().clear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    drawTriangle(layer, 2, 2, 10);
    return layer.part<GlBuffers>().read(FRONT_BUFFER);
  };
  const Frame expected = drawOwnFrame();

  // The windows stay until the end, as the layer's records of one that closed may still be the context's drawable.
  std::list<GlWindow> windows;
  std::barrier turn(2);
  Progress steps;
  const auto closeAll = [&] {
    for (u32 round = 0; round < rounds; ++round) {
      GlWindow& window = windows.emplace_back(system.process, WINDOW);
      if (!window.open()) throw std::runtime_error("no window");
      turn.arrive_and_wait();  // the window is there
      turn.arrive_and_wait();  // the context is current in it
      // Until the context's round ends, at most.
      steps.pause(round % 8 * 40, (round + 1) * STEPS_PER_ROUND);
      window.close();
      turn.arrive_and_wait();
    }
  };
  const auto drawAll = [&] {
    for (u32 round = 0; round < rounds; ++round) {
      turn.arrive_and_wait();
      if (!layer.makeCurrent(windows.back())) throw std::runtime_error("no views");
      turn.arrive_and_wait();
      const auto work = static_cast<Work>(round % WORKS);
      for (u32 step = 0; step < STEPS_PER_ROUND; ++step) {
        if (work == Work::CLEAR_AND_DRAW) layer.part<GlBuffers>().clear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        drawTriangle(layer, 2, 2, 10, static_cast<float>(step) / STEPS_PER_ROUND);
        if (work == Work::DRAW_AND_FLUSH) layer.flush();
        if (work == Work::DRAW_AND_SWAP) layer.swapBuffers();
        steps.step();
      }
      turn.arrive_and_wait();  // the window has closed
      if (drawOwnFrame() != expected) throw std::runtime_error("a wrong frame after round " + std::to_string(round));
    }
  };
  system.onThreads({closeAll, drawAll});
  EXPECT_EQ(system.kernel.problems(), std::vector<std::string>{});
}

// ---- Steps into a window that closes on another thread while the context's open batch holds a draw into it.

enum class Step {
  NONE,
  DRAW,
  CLEAR,
  COPY_BY_FIRST_ENTRY,
  COPY,
  ZOOMED_COPY,
  DEPTH_COPY,
  COPY_INTO_TEXTURE,
  SWAP,
  FLUSH,
  READ_BACK
};

struct StepCase {
  const char* name;
  Step step;
  bool counted;  // by a query open across the close; copies then go by the rectangle instead of the blit
  bool drawsWhenOpen;
};

constexpr StepCase STEP_CASES[] = {
    {"nothing", Step::NONE, true, false},
    {"draw", Step::DRAW, true, true},
    {"clear", Step::CLEAR, true, true},
    {"copy by the first entry", Step::COPY_BY_FIRST_ENTRY, false, true},
    {"copy by blit", Step::COPY, false, true},
    {"copy by rectangle", Step::COPY, true, true},
    {"zoomed copy", Step::ZOOMED_COPY, false, true},
    {"copy of depths", Step::DEPTH_COPY, false, true},
    {"copy into a texture", Step::COPY_INTO_TEXTURE, true, true},
    {"swap", Step::SWAP, true, false},
};

// In clip coordinates, which either vertex path takes into the window.
DrawResult drawClipTriangle(GlLayer& layer, float shade) {
  const std::vector<GlVertex> corners = {
      {.position = {-0.75f, -0.75f, 0.25f, 1}, .color = {shade, 0.5f, 0.25f, 1}},
      {.position = {0.5f, -0.75f, 0.25f, 1}, .color = {0.25f, shade, 0.5f, 1}},
      {.position = {-0.75f, 0.5f, 0.25f, 1}, .color = {0.5f, 0.25f, shade, 1}},
  };
  return layer.part<GlDrawing>().draw(PrimitiveMode::TRIANGLES, corners);
}

void copyPixels(GlLayer& layer, GlBuffers::CopyEntry entry, u32 type) {
  layer.part<GlBuffers>().copyPixels({2, 2, 8, 8}, 12.0f, 12.0f, std::nullopt, type, entry);
}

// Takes the step in the current window, and leaves the application's state as it was.
void takeStep(GlLayer& layer, Step step) {
  GlContext& gl = layer.gl();
  switch (step) {
    case Step::NONE: return;
    case Step::DRAW:
      for (u32 draw = 0; draw < 2; ++draw) EXPECT_EQ(drawClipTriangle(layer, 0.5f), DrawResult::DRAWN);
      return;
    case Step::CLEAR: layer.part<GlBuffers>().clear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT); return;
    case Step::COPY_BY_FIRST_ENTRY: copyPixels(layer, GlBuffers::CopyEntry::BLIT_ONLY, GL_COLOR); return;
    case Step::COPY: copyPixels(layer, GlBuffers::CopyEntry::ANY_ROUTE, GL_COLOR); return;
    case Step::ZOOMED_COPY:
      gl.pixelZoomX = gl.pixelZoomY = 2.0f;
      copyPixels(layer, GlBuffers::CopyEntry::ANY_ROUTE, GL_COLOR);
      gl.pixelZoomX = gl.pixelZoomY = 1.0f;
      return;
    case Step::DEPTH_COPY:
      // Where the chip may copy depths at all: no colour is written.
      colorMask(layer, {false, false, false, false});
      copyPixels(layer, GlBuffers::CopyEntry::ANY_ROUTE, GL_DEPTH);
      colorMask(layer, {true, true, true, true});
      return;
    case Step::COPY_INTO_TEXTURE: {
      GlTextures& textures = layer.part<GlTextures>();
      GlTexture& texture = textures.create({}, Bytes(4 * 4 * 4));
      (void)textures.copyFromBuffer(texture, {2, 2, 4, 4}, 0, 0);
      textures.destroy(texture);
      return;
    }
    case Step::SWAP: layer.swapBuffers(); return;
    case Step::FLUSH: layer.flush(); return;
    case Step::READ_BACK: (void)layer.part<GlBuffers>().read(FRONT_BUFFER); return;
  }
}

// What a context draws into a window of its own, from the draw buffer.
Frame drawScene(GlLayer& layer, GlWindow& window) {
  EXPECT_TRUE(layer.makeCurrent(window));
  layer.gl().clearColor[0] = 0.5f;
  layer.part<GlBuffers>().clear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  EXPECT_EQ(drawClipTriangle(layer, 1.0f), DrawResult::DRAWN);
  return layer.part<GlBuffers>().read(window.framebuffer.doubleBuffered ? BACK_BUFFER : FRONT_BUFFER);
}

class WindowClosedUnderABatch : public testing::TestWithParam<norl3d::PlatformId> {};

// Each step is taken once in the open window, where it reaches the chip, and again after the close: then it puts
// nothing on the chip, though the batch began before the close, and only the draw before the close is drawn, which a
// query open across the close counts alone. In another window the context then draws what a new one draws there.
TEST_P(WindowClosedUnderABatch, DrawsNothingMoreAndLeavesTheContextAsNew) {
  for (const bool onChip : {false, true}) {
    for (const bool doubleBuffered : {false, true}) {
      const WindowFormat format{.width = 24, .height = 24, .doubleBuffered = doubleBuffered};
      std::optional<u64> countBefore;
      for (const StepCase& test : STEP_CASES) {
        SCOPED_TRACE(testing::Message() << test.name << (onChip ? ", on the chip's path" : ", on the layer's path")
                                        << (doubleBuffered ? ", double-buffered" : ""));
        ThreadedRun system(GetParam(), [&](DevSettings& settings) {
          settings[Setting::SOFTWARE_VERTICES] = !onChip;
          settings[Setting::COPY_TEXTURE_BY_BLIT] = 1;
        });
        u32 primitives = 0;
        system.kernel.onDraw = [&](const Packet& primitive) {
          ++primitives;
          system.chip.draw(primitive);
        };
        const auto chipWork = [&] {
          const KernelDriver& kernel = system.kernel;
          return primitives + kernel.count(EscapeCode::COPY_REGION) + kernel.count(EscapeCode::BLIT_TO_TEXTURE);
        };
        GlWindow closing(system.process, format), other(system.process, format), another(system.process, format);
        ASSERT_TRUE(closing.open() && other.open() && another.open());
        GlLayer layer(system.process);
        ASSERT_TRUE(layer.createContext() && layer.makeCurrent(closing));
        takeStep(layer, test.step);
        layer.finish();
        const u32 workBefore = chipWork();
        EXPECT_EQ(workBefore > 0, test.drawsWhenOpen) << "the step puts nothing on the chip in an open window";
        {
          std::optional<GlQuery> query;
          if (test.counted) {
            ASSERT_TRUE(query.emplace(layer).begin());
          }
          ASSERT_EQ(drawClipTriangle(layer, 0.75f), DrawResult::DRAWN);
          system.onThreads({[&] { closing.close(); }});
          takeStep(layer, test.step);
          if (query) {
            ASSERT_TRUE(query->end());
            const std::optional<u64> counted = query->result();
            ASSERT_TRUE(counted.has_value());
            if (!countBefore) countBefore = counted;
            EXPECT_EQ(*counted, *countBefore);
            EXPECT_GT(*counted, 0u);
          }
          layer.finish();
          EXPECT_EQ(chipWork(), workBefore + 1) << "only the draw before the close reaches the chip";
        }

        GlLayer fresh(system.process);
        ASSERT_TRUE(fresh.createContext());
        EXPECT_EQ(drawScene(layer, other), drawScene(fresh, another));
        EXPECT_EQ(system.kernel.problems(), std::vector<std::string>{});
      }
    }
  }
}

// ---- A window that another thread closes at any moment of any step that its context takes there, while the layer
// frees the closed window's buffer records: no step reads them, or names the window's memory once the close has let it
// go, and what the context then draws in its own window stays right.

constexpr Step EVERY_STEP[] = {Step::DRAW,
                               Step::FLUSH,
                               Step::SWAP,
                               Step::READ_BACK,
                               Step::CLEAR,
                               Step::COPY,
                               Step::COPY_BY_FIRST_ENTRY,
                               Step::ZOOMED_COPY,
                               Step::DEPTH_COPY,
                               Step::COPY_INTO_TEXTURE};

TEST_P(ClosedWindow, ClosesAtAnyMomentOfAnyStepThatItsContextTakesThere) {
  constexpr u32 STEPS_PER_ROUND = 8;
  const u32 rounds = isLongRun() ? 400 : 40;
  for (const bool onChip : {false, true}) {
    SCOPED_TRACE(onChip ? "on the chip's path" : "on the layer's path");
    ThreadedRun system(GetParam(), [&](DevSettings& settings) {
      settings[Setting::SOFTWARE_VERTICES] = !onChip;
      settings[Setting::COPY_TEXTURE_BY_BLIT] = 1;
    });
    WindowedContext drawer(system.process, WINDOW);
    GlLayer& layer = drawer.layer;
    const Frame expected = drawScene(layer, drawer.window);

    // The windows stay until the end, as the layer's records of one that closed may still be the context's drawable.
    std::list<GlWindow> windows;
    std::barrier turn(2);
    Progress steps;
    const auto closeAll = [&] {
      for (u32 round = 0; round < rounds; ++round) {
        const WindowFormat format{.width = 24, .height = 24, .doubleBuffered = round % 2 == 1};
        GlWindow& window = windows.emplace_back(system.process, format);
        if (!window.open()) throw std::runtime_error("no window");
        turn.arrive_and_wait();  // the window is there
        turn.arrive_and_wait();  // the context is current in it
        Random random(round);
        // Until the context's round ends, at most.
        steps.pause(random.below(3000), (round + 1) * STEPS_PER_ROUND);
        window.close();
        turn.arrive_and_wait();
      }
    };
    const auto stepAll = [&] {
      for (u32 round = 0; round < rounds; ++round) {
        turn.arrive_and_wait();
        if (!layer.makeCurrent(windows.back())) throw std::runtime_error("no views");
        turn.arrive_and_wait();
        Random random(1000 + round);
        {
          // Copies inside a query go by the rectangle.
          std::optional<GlQuery> query;
          if (random.oneIn(3) && !query.emplace(layer).begin()) throw std::runtime_error("no query");
          for (u32 step = 0; step < STEPS_PER_ROUND; ++step) {
            takeStep(layer, random.pick(EVERY_STEP));
            steps.step();
          }
          if (query && (!query->end() || !query->result())) throw std::runtime_error("no count");
        }
        turn.arrive_and_wait();  // the window has closed
        if (drawScene(layer, drawer.window) != expected)
          throw std::runtime_error("a wrong frame after round " + std::to_string(round));
      }
    };
    system.onThreads({closeAll, stepAll});
    EXPECT_EQ(system.kernel.problems(), std::vector<std::string>{});
  }
}

// A window closed and opened again, again and again, on one thread, while contexts of two share groups clear and swap
// in it on theirs, each made current in it again whenever it finds the window open anew. Each pause of the window's
// thread lasts a few of their steps at most, a clear and a swap where the window is open, which is more than an idle
// machine lets pass.
TEST_P(ClosedWindow, OpensAgainWhileContextsOfTwoGroupsClearAndSwapInIt) {
  constexpr u32 STEPS_PER_PAUSE = 16;
  const u32 reopenings = isLongRun() ? 400 : 40;
  ThreadedRun system(GetParam());
  GlWindow window(system.process, WINDOW);
  ASSERT_TRUE(window.open());
  GlLayer first(system.process), second(system.process);
  ASSERT_TRUE(first.createContext() && second.createContext());
  std::atomic<bool> done = false;
  Progress steps;
  const auto reopen = [&] {
    for (u32 round = 0; round < reopenings; ++round) {
      Random random(round);
      steps.pause(random.below(2000), steps.steps() + STEPS_PER_PAUSE);
      window.close();
      steps.pause(random.below(500), steps.steps() + STEPS_PER_PAUSE);
      if (!window.open()) throw std::runtime_error("no window");
    }
    done = true;
  };
  const auto clearAndSwap = [&](GlLayer& layer) {
    return [&] {
      for (u32 step = 0; !done; ++step) {
        steps.step();
        if (step % 4 == 0 && !layer.makeCurrent(window)) continue;  // closed at that moment
        if (!layer.gl().drawDrawable) continue;
        layer.part<GlBuffers>().clear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        layer.swapBuffers();
      }
      layer.release();
    };
  };
  system.onThreads({reopen, clearAndSwap(first), clearAndSwap(second)});

  // Each clears the window as it is now.
  for (GlLayer* layer : {&first, &second}) {
    ASSERT_TRUE(layer->makeCurrent(window));
    layer->gl().clearColor[0] = layer == &first ? 1.0f : 0.0f;
    layer->part<GlBuffers>().clear(GL_COLOR_BUFFER_BIT);
    const Frame frame = layer->part<GlBuffers>().read(FRONT_BUFFER);
    EXPECT_EQ(std::ranges::count(frame, frame.front()), std::ssize(frame));
    EXPECT_EQ(frame.front() >> 16 & 0xff, layer == &first ? 0xffu : 0u);
    layer->release();
  }
  first.destroyContext();
  second.destroyContext();
  EXPECT_EQ(system.kernel.problems(), std::vector<std::string>{});
}

// Objects bound one after the other over the window by the drawable change: the window's hold stays aside through
// them, so its surface stays open for the batches that name it after it closes, and the window bound again after its
// close has nothing of its records read and puts nothing on the chip.
TEST_P(ClosedWindow, IsFoundClosedWhenBoundAgainAfterObjectsBoundOverIt) {
  constexpr i32 SIZE = 16;
  for (const bool onChip : {false, true}) {
    for (const u32 objects : {1u, 2u}) {
      SCOPED_TRACE(testing::Message() << objects << " objects"
                                      << (onChip ? ", on the chip's path" : ", on the layer's path"));
      ThreadedRun system(GetParam(), [&](DevSettings& settings) { settings[Setting::SOFTWARE_VERTICES] = !onChip; });
      u32 primitives = 0;
      system.kernel.onDraw = [&](const Packet& primitive) {
        ++primitives;
        system.chip.draw(primitive);
      };
      GlWindow closing(system.process, WINDOW);
      ASSERT_TRUE(closing.open());
      GlLayer layer(system.process);
      ASSERT_TRUE(layer.createContext() && layer.makeCurrent(closing));
      GlTextures& textures = layer.part<GlTextures>();
      GlFramebuffers& framebuffers = layer.part<GlFramebuffers>();
      ASSERT_EQ(drawClipTriangle(layer, 0.5f), DrawResult::DRAWN);
      layer.finish();
      for (u32 object = 0; object < objects; ++object) {
        GlTexture& texture = textures.create({.width = SIZE, .height = SIZE});
        textures.load(texture, Bytes(textures.byteCount(texture), 0));
        GlFramebuffer& framebuffer = framebuffers.create();
        ASSERT_TRUE(framebuffers.attach(framebuffer, Attachment::COLOR0, texture));
        ASSERT_TRUE(framebuffers.bind(&framebuffer, Binding::DRAWABLE_CHANGED));
        ASSERT_EQ(drawClipTriangle(layer, 0.5f), DrawResult::DRAWN);
      }
      layer.finish();
      system.onThreads({[&] { closing.close(); }});

      u32 drawnBefore = primitives;
      ASSERT_EQ(drawClipTriangle(layer, 0.75f), DrawResult::DRAWN);
      layer.finish();
      EXPECT_GT(primitives, drawnBefore) << "the object's draw did not reach the chip";
      EXPECT_EQ(system.kernel.problems(), std::vector<std::string>{});

      framebuffers.bind(nullptr, Binding::DRAWABLE_CHANGED);
      drawnBefore = primitives;
      layer.part<GlBuffers>().clear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
      for (u32 draw = 0; draw < 2; ++draw) EXPECT_EQ(drawClipTriangle(layer, 0.5f), DrawResult::DRAWN);
      layer.finish();
      EXPECT_EQ(primitives, drawnBefore) << "a primitive reached the closed window";
      EXPECT_TRUE(layer.context().dev.drawGateMask & GATE_INVALID_DRAWABLE);
      EXPECT_EQ(system.kernel.problems(), std::vector<std::string>{});
      layer.destroyContext();
    }
  }
}

// ---- A second window that the layer binds by the drawable change alone, with the context staying current: the context
// holds the window that it draws into, whichever of the two closes on another thread.

enum class Closes { NONE, FIRST, SECOND };

TEST_P(ClosedWindow, ClosingOneOfTwoWindowsBoundByTheDrawableChangeLeavesTheOtherToTheContext) {
  constexpr struct {
    const char* name;
    Closes closes;
  } CLOSES[] = {{"nothing closes", Closes::NONE},
                {"the first window closes", Closes::FIRST},
                {"the second window closes", Closes::SECOND}};
  for (const bool onChip : {false, true}) {
    for (const bool overObject : {false, true}) {
      for (const auto& test : CLOSES) {
        SCOPED_TRACE(testing::Message() << test.name << (overObject ? ", from an object bound over the first" : "")
                                        << (onChip ? ", on the chip's path" : ", on the layer's path"));
        ThreadedRun system(GetParam(), [&](DevSettings& settings) { settings[Setting::SOFTWARE_VERTICES] = !onChip; });
        u32 primitives = 0;
        system.kernel.onDraw = [&](const Packet& primitive) {
          ++primitives;
          system.chip.draw(primitive);
        };
        GlWindow first(system.process, WINDOW), second(system.process, WINDOW);
        ASSERT_TRUE(first.open() && second.open());
        GlLayer layer(system.process);
        ASSERT_TRUE(layer.createContext() && layer.makeCurrent(first));
        GlFramebuffers& framebuffers = layer.part<GlFramebuffers>();
        if (overObject) {
          GlTextures& textures = layer.part<GlTextures>();
          GlTexture& texture = textures.create({.width = 16, .height = 16});
          textures.load(texture, Bytes(textures.byteCount(texture), 0));
          GlFramebuffer& framebuffer = framebuffers.create();
          ASSERT_TRUE(framebuffers.attach(framebuffer, Attachment::COLOR0, texture));
          ASSERT_TRUE(framebuffers.bind(&framebuffer, Binding::DRAWABLE_CHANGED));
          ASSERT_EQ(drawClipTriangle(layer, 0.5f), DrawResult::DRAWN);
          ASSERT_TRUE(framebuffers.bind(nullptr, Binding::DRAWABLE_CHANGED, &second.drawable));
        } else {
          ASSERT_TRUE(layer.changeDrawable(second.drawable));
        }
        layer.finish();
        const u32 drawnBefore = primitives;
        if (test.closes != Closes::NONE) {
          GlWindow& closing = test.closes == Closes::FIRST ? first : second;
          system.onThreads({[&] { closing.close(); }});
        }

        std::ranges::copy(Vec4{1, 0, 0, 1}, layer.gl().clearColor);
        layer.part<GlBuffers>().clear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        for (u32 draw = 0; draw < 2; ++draw) EXPECT_EQ(drawClipTriangle(layer, 0.5f), DrawResult::DRAWN);
        layer.finish();
        EXPECT_EQ(system.kernel.problems(), std::vector<std::string>{});
        if (test.closes == Closes::SECOND) {
          EXPECT_EQ(primitives, drawnBefore) << "a primitive reached the closed window";
          continue;
        }
        EXPECT_GT(primitives, drawnBefore) << "nothing reached the chip for the open window";
        EXPECT_FALSE(layer.context().dev.drawGateMask & GATE_INVALID_DRAWABLE);
        EXPECT_EQ(layer.softwareDraws, 0u);
        const Frame frame = layer.part<GlBuffers>().read(FRONT_BUFFER);
        EXPECT_EQ(frame.back(), 0xffff0000u) << "the clear is not in the second window";
        EXPECT_NE(frame[4 * WINDOW.width + 4], frame.back()) << "the triangle is not in the second window";
        layer.destroyContext();
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Families, WindowClosedUnderABatch,
                         testing::Values(norl3d::PlatformId::P3, norl3d::PlatformId::P4, norl3d::PlatformId::P6,
                                         norl3d::PlatformId::P7, norl3d::PlatformId::P8),
                         [](const auto& info) { return "P" + std::to_string(valueOf(info.param)); });

INSTANTIATE_TEST_SUITE_P(Families, ClosedWindow, testing::Values(norl3d::PlatformId::P4, norl3d::PlatformId::P8),
                         [](const auto& info) { return "P" + std::to_string(valueOf(info.param)); });

}  // namespace
}  // namespace testkit
