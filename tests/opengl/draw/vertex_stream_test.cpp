/*
 * Draws numbered vertices through a rig and compares the numbers that reach the chip, in order,
 * with those asked for. Beside the picture, the tests compare the kernel driver's counts of
 * allocations and submissions before and after a step, to see what the step cost. The rig's lag
 * sets how many batches the chip leaves unrun, which decides whether a buffer can be used again.
 * WindowWatch follows single buffers through the driver's escapes. The SyncSubmit tests look at
 * the command words instead, and those come from the last submission, so a batch has to be
 * submitted before its words can be checked.
 */
#include "opengl/hw4/dev/draw/vertex_stream.h"

#include <cstring>
#include <numeric>
#include <set>

#include "opengl/hw4/dev/draw/sync_submit.h"
#include "opengl/hw4/dev/drawable/drawable_private.h"
#include "testkit/support/seeds.h"
#include "tests/opengl/draw/draw_rig.h"

namespace testkit {
namespace {

using namespace dev;
using enum PrimitiveMode;

// 0x5FFC0 is 393152, so a window holds 12286 vertices. The runs below are sized around this number
// to end exactly at a window's end or just past it.
constexpr u32 VERTICES_IN_A_WINDOW = 0x5FFC0 / 32;

// Flattens the draws into one list, so a run that was split over several draws or batches compares
// equal to an unsplit one. Each vertex carries its number in the third component of its first
// attribute. Taking the draws also submits the batch being built, so check submission counts
// before calling this.
std::vector<u32> takeNumbers(DrawRig& t) {
  std::vector<u32> numbers;
  for (const SeenDraw& draw : t.takeDraws()) {
    for (const auto& attributes : draw.vertices) numbers.push_back(t.numberOf(attributes[0][2]));
  }
  return numbers;
}

// Appends first, first + 1 and so on: {0} with first 5 and count 3 becomes {0, 5, 6, 7}. The
// iterators are taken after the resize, which may move the storage.
void appendRange(std::vector<u32>& numbers, u32 first, u32 count) {
  numbers.resize(numbers.size() + count);
  std::iota(numbers.end() - count, numbers.end(), first);
}

TEST(VertexStream, TakesRunsThatFillOrExceedItsWindow) {
  DrawRig t;
  t.drawing.loadTransformed(t.numbered(VERTICES_IN_A_WINDOW + 100));
  // One vertex ahead of the runs, so that the first of them, of 12285, ends exactly at the
  // window's end: 1 + 12285 = 12286.
  t.drawing.drawRun(POINTS, 0, 1);
  std::vector<u32> expected{0};
  const struct {
    u32 count;
    u32 newBuffers;
  } RUNS[] = {{VERTICES_IN_A_WINDOW - 1, 0}, {1, 0}, {VERTICES_IN_A_WINDOW + 90, 1}, {3, 0}};
  for (const auto& run : RUNS) {
    const u32 before = t.kernel.count(EscapeCode::ALLOCATE_MEMORY);
    EXPECT_EQ(t.drawing.drawRun(POINTS, 5, run.count), DrawResult::DRAWN);
    EXPECT_EQ(t.kernel.count(EscapeCode::ALLOCATE_MEMORY) - before, run.newBuffers) << run.count;
    appendRange(expected, 5, run.count);
  }
  EXPECT_TRUE(takeNumbers(t) == expected);
}

TEST(VertexStream, LosesNoQuadOfARunThatSpansBatches) {
  constexpr u32 COUNT = 4 * 3000;
  DrawRig t;
  t.kernel.lag = 2;
  t.drawing.drawTransformed(QUADS, t.numbered(COUNT));
  // Has to come before takeNumbers, whose own submission would satisfy it even if the run had
  // stayed in one batch.
  EXPECT_GT(t.kernel.count(EscapeCode::SUBMIT), 0u);
  std::vector<u32> expected;
  appendRange(expected, 0, COUNT);
  EXPECT_TRUE(takeNumbers(t) == expected);
}

// The kernel driver reports any vertex or state that is freed or overwritten under an unfinished batch.
TEST(VertexStream, KeepsWhatALaggingChipHasYetToRead) {
  constexpr u32 COUNT = 3000;
  for (u32 seed = 0; seed < seedCount(2); ++seed) {
    Random random(seed);
    DrawRig t(Path::LAYER, {.prepare = [&](TestSystem& system) {
                system.kernel.nextBatchNumber = (1u << 23) - 5;  // the stamps wrap
                // Odd seeds run with aligned layouts and even ones without, so the two seeds asked
                // for by default cover both.
                if (seed % 2)
                  system.kernel.description.kernelBlockB[9] |= DevProcessPrivate::MEMORY_ALIGNED_VERTEX_STREAM;
              }});
    t.kernel.lag = 3;
    t.drawing.loadTransformed(t.numbered(COUNT));
    std::vector<u32> expected;
    for (u32 step = 0; step < 120; ++step) {
      // About one step in twelve draws all 3000 vertices, which carries the stream through several
      // windows in 120 steps; the others draw 1 to 20. The start is below COUNT - count + 1, so a
      // run never passes the last vertex, and a full one starts at 0.
      const u32 count = random.oneIn(12) ? COUNT : 1 + random.below(20), first = random.below(COUNT - count + 1);
      // Depth and colour stay while W and fog come and go, so the layout and size of a vertex
      // change in the middle of the stream.
      t.gl().vertexFormat = FORMAT_Z | FORMAT_COLOR | (random.next() & (FORMAT_W | FORMAT_FOG_FACTOR));
      t.enable(GL_BLEND, random.oneIn(2));
      t.drawing.drawRun(random.pick({POINTS, LINE_STRIP, TRIANGLE_STRIP}), first, count);
      appendRange(expected, first, count);
      if (random.oneIn(10)) t.flush(random.pick({FLUSH_FINISH, FLUSH_INTERNAL}));
    }
    EXPECT_TRUE(takeNumbers(t) == expected) << "seed " << seed;
  }
}

TEST(VertexStream, StartsALayoutOnACacheLineWhereTheKernelDriverAsks) {
  DrawRig t(Path::LAYER, {.prepare = [](TestSystem& system) {
              system.kernel.description.kernelBlockB[9] |= DevProcessPrivate::MEMORY_ALIGNED_VERTEX_STREAM;
            }});
  t.drawing.drawTransformed(POINTS, t.numbered(1), FORMAT_Z | FORMAT_COLOR);
  t.drawing.drawTransformed(POINTS, t.numbered(1, 1));
  EXPECT_EQ(t.takeText(), "points 0; points 1");
  // The one short vertex ahead ends before byte 64, and the second layout starts at that boundary
  // instead of right behind the vertex. The remainder drops the buffer's own address from the
  // comparison.
  EXPECT_EQ(t.kernel.chip.get(op::VERTEX_BUFFERS)[1] % 4096, 64u);
}

TEST(VertexStream, AllocatesNothingOnceItsStateIsCached) {
  for (Path path : {Path::LAYER, Path::CHIP}) {
    DrawRig t(path);
    const std::vector<GlVertex> vertices = t.numbered(3);
    const auto drawBothLayouts = [&] {
      t.drawing.draw(TRIANGLES, vertices);
      t.drawing.setArray(ATTRIBUTE_FOG, &vertices[0].fogCoordinate, 1, 0);
      t.drawing.drawArrays(TRIANGLES, 0, 3);
    };
    // Both layouts are drawn before the watch starts, so that what is built on first use is not
    // counted. The vertices are made earlier for the same reason.
    for (u32 time = 0; time < 2; ++time) drawBothLayouts();
    const AllocationWatch watch;
    for (u32 time = 0; time < 10; ++time) drawBothLayouts();
    EXPECT_EQ(watch.attempts(), 0u);
  }
}

TEST(VertexStream, RecyclesItsBuffers) {
  DrawRig t;
  const auto drawFrames = [&] {
    for (u32 frame = 0; frame < 4; ++frame) {
      t.drawTriangle();
      t.finish();
    }
    return t.kernel.count(EscapeCode::ALLOCATE_MEMORY);
  };
  const u32 warmedUp = drawFrames();
  // The count runs from the start of the rig, so an equal total means that four more frames
  // allocated nothing.
  EXPECT_EQ(drawFrames(), warmedUp);
}

// Sees the stream's windows as the library maps them, and tells a fresh one from one that came back. One may come back
// only when no batch that reads it is left to run; one that the batch being built reads would spoil its numbers.
class WindowWatch {
 public:
  // Takes the driver's single escape hook, which captures this object: hence no copies, and the
  // destructor clears the hook. Returning no value leaves the answer to the driver, so watching
  // changes nothing.
  explicit WindowWatch(KernelDriver& kernel) : kernel_(kernel) {
    kernel.onEscape = [this](i32 code, std::span<const u8> request, std::span<u8>) -> std::optional<i32> {
      const auto& lock = *reinterpret_cast<const LockMemoryRequest*>(request.data());
      if (code == ESCAPE_DRIVER_CALL && lock.header.code == EscapeCode::LOCK_MEMORY) see(lock.memory);
      return std::nullopt;
    };
  }
  WindowWatch(const WindowWatch&) = delete;
  ~WindowWatch() { kernel_.onEscape = nullptr; }

  // cameBackEarly counts part of cameBack: the windows mapped again while a batch that reads them
  // was still to run.
  u32 fresh = 0, cameBack = 0, cameBackEarly = 0;

 private:
  void see(u64 memory) {
    // Other memory is locked through the same escape, so the size tells the stream's buffers
    // apart.
    if (kernel_.memory.byHandle(memory).bytes.size() != VertexStream::BUFFER_SIZE) return;
    if (seen_.insert(memory).second) {
      ++fresh;
    } else {
      ++cameBack;
      cameBackEarly += kernel_.isAwaited(memory);
    }
  }

  KernelDriver& kernel_;
  std::set<u64> seen_;
};

// Each window of a long run goes with the batch that reads it, and comes back once the chip has run that batch. So
// the stream keeps one window for each batch that the chip has yet to run, and the one it writes.
TEST(VertexStream, TakesBackTheWindowsOfALongRunOnceTheChipHasReadThem) {
  constexpr u32 RUN = 3000, RUNS = 60, LONGER_THAN_A_WINDOW = VERTICES_IN_A_WINDOW + 10;
  // 60 * 3000 / 12286 gives 14. This is a lower bound, since three of the runs are longer than
  // 3000 vertices.
  constexpr u32 WINDOWS_FILLED = RUNS * RUN / VERTICES_IN_A_WINDOW;
  for (const Path path : {Path::LAYER, Path::CHIP}) {
    for (const u32 lag : {0u, 3u}) {
      SCOPED_TRACE(testing::Message() << (path == Path::CHIP ? "chip" : "layer") << ", lag " << lag);
      DrawRig t(path);
      t.kernel.lag = lag;
      // The chip path keeps pointers into this vector, so it has to outlive the draws.
      const std::vector<GlVertex> vertices = t.numbered(LONGER_THAN_A_WINDOW);
      if (path == Path::CHIP) {
        t.drawing.setArray(ATTRIBUTE_POSITION, &vertices[0].position, 4, sizeof(GlVertex));
        t.drawing.setArray(ATTRIBUTE_COLOR, &vertices[0].color, 4, sizeof(GlVertex));
      } else {
        t.drawing.loadTransformed(vertices);
      }
      const WindowWatch watch(t.kernel);
      std::vector<u32> expected;
      for (u32 run = 0; run < RUNS; ++run) {
        // Runs 19, 39 and 59 are longer than a window and cannot fit in one wherever they start.
        const bool isLong = run % 20 == 19;
        const u32 first = isLong ? 0 : run * 7 % (LONGER_THAN_A_WINDOW - RUN),
                  count = isLong ? LONGER_THAN_A_WINDOW : RUN;
        ASSERT_EQ(path == Path::CHIP ? t.drawing.drawArrays(TRIANGLES, first, count)
                                     : t.drawing.drawRun(TRIANGLES, first, count),
                  DrawResult::DRAWN);
        // 12296 is not a multiple of 3, so a long run ends with two vertices that complete no
        // triangle; they are expected in the stream all the same.
        appendRange(expected, first, count);
      }
      EXPECT_EQ(watch.fresh, lag + 1);
      // With no lag one window is fresh and at least 13 come back; with a lag of 3 it is four and
      // at least 10.
      EXPECT_GE(watch.cameBack, WINDOWS_FILLED - watch.fresh);
      EXPECT_EQ(watch.cameBackEarly, 0u);
      EXPECT_TRUE(takeNumbers(t) == expected);
    }
  }
}

// A spare buffer spares the submission too.
TEST(VertexStream, SubmitsAFullWindowOnlyWhenNoSpareBufferIsLeft) {
  DrawRig t;
  t.kernel.lag = 3;
  t.drawing.loadTransformed(t.numbered(VERTICES_IN_A_WINDOW));
  const auto fillWindows = [&](u32 count) {
    for (u32 window = 0; window < count; ++window)
      EXPECT_EQ(t.drawing.drawRun(POINTS, 0, VERTICES_IN_A_WINDOW), DrawResult::DRAWN);
  };
  fillWindows(8);
  t.finish();  // the four buffers that the lag asked for are spare now
  const u32 buffers = t.kernel.count(EscapeCode::ALLOCATE_MEMORY), submissions = t.kernel.count(EscapeCode::SUBMIT);
  // Four spare buffers take four windows, all within the batch being built.
  fillWindows(4);
  EXPECT_EQ(t.kernel.count(EscapeCode::SUBMIT), submissions);
  EXPECT_EQ(t.kernel.count(EscapeCode::ALLOCATE_MEMORY), buffers);
  // Now that batch reads all four buffers, and none can come back until it is submitted.
  fillWindows(1);
  EXPECT_EQ(t.kernel.count(EscapeCode::SUBMIT), submissions + 1);
}

// A refill sends nothing after a submission, which has already sent its window, nor while the buffers that the chip
// has read wait only to be taken back.
TEST(VertexStream, SubmitsNothingThatARefillDoesNotNeed) {
  const auto fillWindows = [](DrawRig& t, u32 count) {
    for (u32 window = 0; window < count; ++window)
      EXPECT_EQ(t.drawing.drawRun(POINTS, 0, VERTICES_IN_A_WINDOW), DrawResult::DRAWN);
  };
  {
    SCOPED_TRACE("right after a submission");
    DrawRig t;
    // A lag longer than the test's few batches keeps the chip from handing windows back unnoticed.
    t.kernel.lag = 8;
    t.drawing.loadTransformed(t.numbered(VERTICES_IN_A_WINDOW));
    for (u32 frame = 0; frame < 3; ++frame) {
      fillWindows(t, 1);
      t.flush(FLUSH_INTERNAL);
      const u32 submissions = t.kernel.count(EscapeCode::SUBMIT);
      fillWindows(t, 1);
      // The flush has emptied the batch, so another submission here could free nothing.
      EXPECT_EQ(t.kernel.count(EscapeCode::SUBMIT), submissions);
      t.flush(FLUSH_INTERNAL);
    }
  }
  {
    SCOPED_TRACE("the chip has read the windows");
    DrawRig t;
    t.kernel.lag = 3;
    t.drawing.loadTransformed(t.numbered(VERTICES_IN_A_WINDOW));
    fillWindows(t, 8);
    t.kernel.finish();  // the library has yet to learn it
    const u32 buffers = t.kernel.count(EscapeCode::ALLOCATE_MEMORY), submissions = t.kernel.count(EscapeCode::SUBMIT);
    // Of the four buffers that a lag of 3 calls for, one belongs to the batch being built. The
    // other three have been read, and they cover exactly these three windows.
    fillWindows(t, 3);
    EXPECT_EQ(t.kernel.count(EscapeCode::SUBMIT), submissions);
    EXPECT_EQ(t.kernel.count(EscapeCode::ALLOCATE_MEMORY), buffers);
  }
}

// A chip that catches up between two submissions hands the window back to the next refill.
TEST(VertexStream, TakesBackAWindowAsSoonAsTheChipHasReadIt) {
  DrawRig t;
  t.kernel.lag = 8;
  t.drawing.loadTransformed(t.numbered(3));
  const WindowWatch watch(t.kernel);
  for (u32 frame = 0; frame < 2; ++frame) {
    t.drawing.drawRun(TRIANGLES, 0, 3);
    t.flush(FLUSH_INTERNAL);
  }
  // Two batches were submitted, each with its own window. One of them is run now, so the third
  // draw can take that window back while the other is still awaited.
  t.kernel.finish(1);
  t.drawing.drawRun(TRIANGLES, 0, 3);
  EXPECT_EQ(watch.fresh, 2u);
  EXPECT_EQ(watch.cameBack, 1u);
  EXPECT_EQ(watch.cameBackEarly, 0u);
  EXPECT_EQ(t.takeText(), "triangles 0 1 2; triangles 0 1 2; triangles 0 1 2");
}

TEST(VertexStream, DrawsNothingWithoutMemoryAndGoesOnOnceThereIsSome) {
  for (EscapeCode refused : {EscapeCode::ALLOCATE_MEMORY, EscapeCode::LOCK_MEMORY}) {
    DrawRig t;
    t.drawing.loadTransformed(t.numbered(4));
    // The lock is refused once, the allocation as often as it is tried, until the count is set
    // back to 0 below.
    t.kernel.fail(refused, refused == EscapeCode::LOCK_MEMORY ? 1 : ~0u);
    EXPECT_EQ(t.drawing.drawRun(QUADS, 0, 4), DrawResult::FAILED);
    t.kernel.fail(refused, 0);
    EXPECT_EQ(t.drawing.drawRun(TRIANGLES, 1, 3), DrawResult::DRAWN);
    EXPECT_EQ(t.takeText(), "triangles 1 2 3");
  }
}

// ---- Getting the commands into the batch.

TEST(SyncSubmit, GivesUpWhenTheHeapStaysEmptyAndRecoversAfterwards) {
  // Lets ever more allocations succeed before the rest fail: 0, 1, 2, 3, 5, 7, 10, 14 and so on.
  // The loop ends with the first draw that meets no failure.
  for (u64 allowed = 0;; allowed += 1 + allowed / 3) {
    DrawRig t;
    t.drawing.loadTransformed(t.numbered(4));
    DrawResult result;
    {
      AllocationWatch watch;
      watch.failAllAfter(allowed);
      result = t.drawing.drawRun(TRIANGLES, 0, 3);
      if (!watch.hasFailed()) break;
    }
    t.drawing.drawRun(TRIANGLES, 1, 3);
    // The first triangle may appear only if its draw reported success; a draw can survive a failed
    // allocation.
    EXPECT_EQ(t.takeText(), std::string(result == DrawResult::DRAWN ? "triangles 0 1 2; " : "") + "triangles 1 2 3")
        << allowed;
  }
}

// The first word of each command of the last batch that only the parser reads.
Words prefixWords(const DrawRig& t, u32 most) {
  Words words;
  for (const Packet& packet : t.kernel.lastSubmission().packets) {
    if (packet[0] >> 29 == 0 && words.size() < most) words.push_back(packet[0]);
  }
  return words;
}

TEST(SyncSubmit, WaitsForTheFlipInWhicheverDrawStartsABatch) {
  const Words wait{0x01800004, 0x01800040};
  DrawRig t;
  t.drawTriangle();
  t.window.framebuffer.devicePrivate->waitsForFlip = true;
  const u32 submissions = t.kernel.count(EscapeCode::SUBMIT);
  u32 drawn = 1;
  // Draws until the open batch is submitted. The draw that causes this goes into the next batch,
  // so the last submission is still the old one, begun before the flag was set and without the
  // wait.
  for (; t.kernel.count(EscapeCode::SUBMIT) == submissions; ++drawn) t.drawTriangle();
  EXPECT_NE(prefixWords(t, 2), wait);
  EXPECT_EQ(t.takeDraws().size(), drawn);
  // Taking the draws has submitted the batch that the last triangle started, and the wait stands
  // at its head.
  EXPECT_EQ(prefixWords(t, 2), wait);

  t.drawTriangle();
  t.finish();
  // The wait is sent once: the next batch goes without it.
  EXPECT_NE(prefixWords(t, 2), wait);
}

TEST(SyncSubmit, ReservesWithoutStateAndRefusesWhatNoBatchHolds) {
  constexpr u32 COMMAND = 0x00400000 | 1234;
  DrawRig t;
  EXPECT_EQ(devSyncSubmit(t.context(), 0x10000, RenderState::IGNORE_STATE), nullptr);
  // The order is reserve, write, commit. The draw after the commit goes behind the command in the
  // same batch.
  u8* cursor = devSyncSubmit(t.context(), sizeof(COMMAND), RenderState::IGNORE_STATE);
  ASSERT_NE(cursor, nullptr);
  std::memcpy(cursor, &COMMAND, sizeof(COMMAND));
  devCommitCommands(t.context());
  t.drawing.drawTransformed(TRIANGLES, t.numbered(3));
  EXPECT_EQ(t.takeText(), "triangles 0 1 2") << "the draw still brings the whole state";
  EXPECT_EQ(t.kernel.lastSubmission().packets.at(0)[0], COMMAND);
}

// What goes ahead of a batch's first commands takes room of its own: a reservation that the caller fills to its end
// keeps its last command, and the next draw follows it.
TEST(SyncSubmit, KeepsTheWholeOfAFilledReservationAfterTheBatchPrefix) {
  using enum Setting;
  constexpr u32 COMMAND = 0x00400000 | 1234;
  const struct {
    const char* name;
    TestSetup setup;
    bool waitsForFlip;
    // How many words precede the command: two for the flip, one for the marker and one for the
    // cache control word, so 2 + 1 + 1 = 4 in the last case.
    u32 prefixWords;
  } CASES[] = {
      {"the wait for a flip", {}, true, 2},
      {"a marker", withSettings({WRITE_MARKER}), false, 1},
      {"the cache control word and a marker, after the wait for a flip",
       withSettings({WRITE_CACHE_CONTROL, WRITE_MARKER}), true, 4},
  };
  for (const auto family : {norl3d::PlatformId::P4, norl3d::PlatformId::P8}) {
    for (const auto& test : CASES) {
      SCOPED_TRACE(testing::Message() << test.name << ", family " << norl3d::valueOf(family));
      TestSetup setup = test.setup;
      setup.family = family;
      DrawRig t(Path::LAYER, setup);
      t.drawTriangle();
      t.takeDraws();  // so that the command starts a batch
      // Set after the warm-up draw has been submitted, since the first batch to start would use up
      // the wait.
      t.window.framebuffer.devicePrivate->waitsForFlip = test.waitsForFlip;
      u8* cursor = devSyncSubmit(t.context(), sizeof(COMMAND), RenderState::IGNORE_STATE);
      ASSERT_NE(cursor, nullptr);
      std::memcpy(cursor, &COMMAND, sizeof(COMMAND));
      devCommitCommands(t.context());
      t.drawing.drawTransformed(TRIANGLES, t.numbered(3));
      EXPECT_EQ(t.takeText(), "triangles 0 1 2");
      // One word more than the prefix, so that the last one has to be the caller's command. A
      // reservation too small for both would lose or overwrite it.
      const Words words = prefixWords(t, test.prefixWords + 1);
      ASSERT_EQ(words.size(), test.prefixWords + 1);
      EXPECT_EQ(words.back(), COMMAND) << "of " << testing::PrintToString(words);
    }
  }
}

TEST(SyncSubmit, MarksAndFlushesEachDrawAsTheSettingsSay) {
  using enum Setting;
  DrawRig t(Path::LAYER, withSettings({WRITE_CACHE_CONTROL, WRITE_MARKER, FLUSH_STATE_CACHE, FLUSH_TEXTURE_CACHE,
                                       FLUSH_AFTER_DRAW}));
  t.kernel.lag = 5;
  for (u32 number = 0; number < 2; ++number) {
    t.drawTriangle();
    // Each draw is submitted by itself, so the last submission is this draw's. The marker's low
    // bits count the draws: 0x00400000, then 0x00400001.
    EXPECT_EQ(prefixWords(t, 2), (Words{0x02000007, 0x00400000 | number}));
  }
  EXPECT_GT(t.kernel.unfinishedBatches(), 0u);
  // Changed while the context is in use, and followed by the very next draw: it leaves no batch
  // unfinished in spite of the lag of 5.
  t.settings()[FINISH_AFTER_DRAW] = 1;
  t.drawTriangle();
  EXPECT_EQ(t.kernel.unfinishedBatches(), 0u);
}

}  // namespace
}  // namespace testkit
