/*
 * Drives the driver's flush, finish, swap, pixel query and frame selection entry points through a
 * test context, and judges them by what the simulated kernel driver received. A test usually draws
 * a triangle so that the batch holds work, flushes or swaps, then reads the latest submission or
 * the number of submissions and unfinished batches. The kernel's lag setting keeps batches
 * unfinished, which makes waiting observable. Settings are poked straight into the settings words,
 * and window state into the drawable, before the call that should notice them. Tables of cases
 * mostly build a fresh context per case, so that no pending state leaks between them.
 */
#include <gmock/gmock.h>

#include "opengl/hw4/dev/context/queries.h"
#include "testkit/gl_layer/gl_framebuffers.h"
#include "testkit/gl_layer/gl_textures.h"
#include "testkit/gl_layer/test_layer.h"

namespace dev {
namespace {

using namespace testkit;
using testing::ElementsAre;

constexpr u32 WAIT_FOR_FLIP = 0x01800000;

// Looks at the latest submission alone, so a caller has to flush first and ask before anything
// else is submitted.
std::size_t countInLastBatch(const KernelDriver& kernel, u32 opcode) {
  return std::ranges::count(kernel.lastSubmission().packets, opcode, &Packet::opcode);
}

// 1 and 2 each keep the next empty flush quiet, yet 3, which has the bits of both, does not: the
// reason counts as a whole value and not bit by bit.
TEST(Flush, ItsReasonDecidesWhetherTheNextOneSubmitsWithoutWork) {
  TestLayer layer;
  for (const u32 reason : {1, 2, 4, 8, 16, 32, 128, 256, 512, 1024, 2048, 3, 8192}) {
    const bool submitsAgain = reason == 16 || reason == 128 || reason == 256 || reason == 3 || reason == 8192;
    // The context is shared by the whole loop, so submissions are counted from here and not from
    // zero.
    const u32 before = layer.kernel.count(EscapeCode::SUBMIT);
    layer.drawTriangle();
    // Clears what earlier flushes left in the word, so that the check below sees the effect of
    // this reason alone.
    layer.gl().flags = 0;
    layer.flush(reason);
    EXPECT_EQ(countInLastBatch(layer.kernel, op::PRIMITIVE), 1u);
    EXPECT_EQ(layer.gl().flags, submitsAgain ? 0 : 0x2000000u) << reason;

    // After a reason such as 16 the first of these submits an empty batch, and its own reason, 1,
    // then silences the second: 2 submissions in total. After a reason such as 4 both stay silent,
    // which leaves 1.
    layer.flush(1);
    layer.flush(1);
    EXPECT_EQ(layer.kernel.count(EscapeCode::SUBMIT) - before, submitsAgain ? 2u : 1u) << reason;
    if (!submitsAgain) continue;
    EXPECT_TRUE(layer.kernel.lastSubmission().packets.empty());
    EXPECT_EQ(layer.kernel.lastSubmission().flags, 0x40u);
  }
}

// The flags add up from 0x1, which the unchanged context gives. A drawable that is not found valid
// adds 0x4, and the settings words 28, 117, 118 and 119 add 0x2, 0x20, 0x40 and 0x80.
TEST(Flush, TellsTheKernelDriverOfTheSettingsAndTheDrawable) {
  const struct {
    void (*change)(TestLayer&);
    u32 flags;
  } CASES[] = {
      {[](TestLayer&) {}, 0x1},
      // A context that has let the window go holds no record of it to find it valid by.
      {[](TestLayer& layer) { layer.procs().loseCurrent(layer.context()); }, 0x5},
      {[](TestLayer& layer) { layer.settings().words[28] = 1; }, 0x3},
      {[](TestLayer& layer) { layer.settings().words[117] = 1; }, 0x21},
      {[](TestLayer& layer) { layer.settings().words[118] = 1; }, 0x41},
      {[](TestLayer& layer) { layer.settings().words[119] = 1; }, 0x81},
      {[](TestLayer& layer) { layer.window.framebuffer.flags = 0; }, 0x1},
      {[](TestLayer& layer) {
         // Cleared flags alone still give 0x1, as the case before shows; it takes an isReady that
         // answers 0 as well to reach 0x5.
         layer.window.framebuffer.flags = 0, layer.window.framebuffer.isReady = [](Drawable&, u32) { return 0u; };
       },
       0x5},
      {[](TestLayer& layer) {
         layer.window.framebuffer.presentMask = 0, layer.window.drawable.validate(layer.window.drawable);
       },
       0x5},
      {[](TestLayer& layer) { layer.window.drawable.window = nullptr; },
       0x5},  // an incomplete framebuffer of the application
  };
  for (const auto& test : CASES) {
    TestLayer layer;
    layer.gl().drawBufferFlags = DRAWS_TO_FRONT;
    layer.drawTriangle();
    // The draw comes before this reset and before the change, so the mark checked at the end can
    // only come from what follows, and the changed state meets a batch that already holds work.
    layer.window.drawable.drawnTo = 0;
    test.change(layer);
    layer.flush();
    EXPECT_EQ(layer.kernel.lastSubmission().flags, test.flags) << &test - CASES;
    EXPECT_NE(layer.kernel.lastSubmission().surface, 0u);
    EXPECT_TRUE(layer.window.drawable.drawnTo);
  }
}

// A lost batch takes its state changes with it. The next one therefore has to send the full state
// again, or its draw would run with whatever the chip held before.
TEST(Flush, TheBatchAfterALostOneIsWhole) {
  const struct {
    void (*lose)(KernelDriver&);
    u32 changeCounter;
  } CASES[] = {
      {[](KernelDriver& kernel) { kernel.fail(EscapeCode::SUBMIT); }, 5},
      {[](KernelDriver& kernel) { kernel.submitStatus = SubmitStatus::DROPPED; }, 5},
      {[](KernelDriver& kernel) { kernel.submitStatus = SubmitStatus::DRAWABLE_CHANGED; }, 0xC0000006},
  };
  for (const auto& test : CASES) {
    TestLayer layer;
    std::vector<HeapReader::Snapshot> draws;
    // Runs only for batches that the chip gets to read, so the three rounds below leave two
    // snapshots: the one before the loss and the one after it.
    layer.kernel.onDraw = [&](const Packet&) { draws.push_back(layer.kernel.heaps().snapshot()); };
    layer.window.drawable.changeCounter = 5;
    for (const bool isLost : {false, true, false}) {
      layer.kernel.submitStatus = SubmitStatus::OK;
      if (isLost) test.lose(layer.kernel);
      layer.drawTriangle();
      layer.finish();
    }
    ASSERT_EQ(draws.size(), 2u);
    EXPECT_EQ(draws[0], draws[1]);
    // Only the DRAWABLE_CHANGED status replaces the counter; the other two losses leave the 5 set
    // above.
    EXPECT_EQ(layer.window.drawable.changeCounter, test.changeCounter);
  }
}

TEST(Finish, WaitsForTheContextsOwnBatchesEvenAsTheStampsWrap) {
  TestLayer layer;
  GlLayer other(layer.process);
  ASSERT_TRUE(other.createContext() && other.makeCurrent(layer.window));
  layer.kernel.lag = 8;
  // The four batches are numbered from 2^23 - 2, so the context's own three straddle 2^23: two lie
  // below it and the third reaches it. A plain comparison of wrapped stamps would misjudge their
  // order.
  layer.kernel.nextBatchNumber = (1u << 23) - 2;
  for (GlLayer* drawing : std::initializer_list<GlLayer*>{&layer, &layer, &layer, &other}) {
    drawing->drawTriangle();
    drawing->flush();
  }
  EXPECT_EQ(layer.kernel.unfinishedBatches(), 4u);
  layer.finish();
  // The one left is the other context's, submitted last: finish waits for its own three and no
  // further.
  EXPECT_EQ(layer.kernel.unfinishedBatches(), 1u);
}

TEST(Finish, ShowsTheDrawBufferIfTheSettingsAskForIt) {
  TestLayer layer({.window = {.doubleBuffered = true}});
  layer.window.drawable.copyBuffer = [](Drawable& drawable, RenderBuffer* to, RenderBuffer* from, u8) {
    EXPECT_EQ(to, drawable.framebuffer->buffers[FRONT_BUFFER]);
    EXPECT_EQ(from, drawable.framebuffer->buffers[BACK_BUFFER]);
    // Counts the copies. Of the three finishes only the second, with the setting on and nothing
    // suppressing it, may get here.
    ++drawable.frameNumber;
  };
  layer.finish();
  layer.settings().words[33] = 1;
  layer.finish();
  layer.gl().suppressesShowAfterFinish = 1;
  layer.finish();
  EXPECT_EQ(layer.window.drawable.frameNumber, 1u);
}

// A swap waits for the frame that its setting allows ahead, with swap timing or without, and reports the lag that it
// finds before it waits: THROTTLED while the frame that it waits for still runs, BUSY while only later ones do. A
// context that lets the window go and takes it again starts with no frames behind it.
TEST(Swap, HoldsTheApplicationToItsNumberOfFramesAhead) {
  constexpr u32 NO_SWITCH = ~0u;
  const struct {
    u32 framesAhead;
    u32 late;  // how many of the latest batches the chip leaves unfinished
    u32 frames;
    u32 switchBefore;  // the frame before which the context lets the window go and takes it again
    std::size_t unfinished;
    // With 3 ahead and 8 late, frames 0 to 2 have no frame three back to wait for, giving 1s;
    // frames 3 and 4 find frames 0 and 1 still running, giving 2s, and 3 batches stay unfinished.
    // With 1 ahead and a switch before frame 4, that frame waits for nothing, so its lag is 1 and
    // the batches of frames 3 and 4 both remain.
    const char* lags;  // after each of the last five frames: 1 for BUSY, 2 for THROTTLED
  } CASES[] = {
      {0, 8, 5, NO_SWITCH, 5, "11111"},
      {1, 8, 5, NO_SWITCH, 1, "12222"},
      {1, 1, 5, NO_SWITCH, 1, "11111"},
      {3, 8, 5, NO_SWITCH, 3, "11122"},
      {1, 8, 5, 4, 2, "12221"},
      {1023, 1100, 1030, NO_SWITCH, 1023, "22222"},
      {1024, 8, 5, NO_SWITCH, 5, "11111"},
      {~0u, 8, 5, NO_SWITCH, 5, "11111"},
  };
  for (const auto& test : CASES) {
    for (const bool timed : {true, false}) {
      SCOPED_TRACE(testing::Message() << test.framesAhead << " ahead, " << test.late << " late"
                                      << (timed ? ", timed" : ""));
      TestLayer layer({.window = {.doubleBuffered = true}, .prepare = [&](TestSystem& system) {
                         system.process.settings[Setting::FRAMES_AHEAD] = test.framesAhead;
                         system.process.settings[Setting::SWAP_TIMING] = timed;
                       }});
      layer.kernel.lag = test.late;
      layer.kernel.readsBatches = false;
      std::string lags;
      for (u32 frame = 0; frame < test.frames; ++frame) {
        if (frame == test.switchBefore) {
          layer.release();
          ASSERT_TRUE(layer.makeCurrent(layer.window));
        }
        layer.drawTriangle();
        layer.swapBuffers();
        // Takes the last five frames: all of them in a run of 5, and frames 1025 to 1029 in the
        // run of 1030.
        if (frame + 5 >= test.frames) lags += std::to_string(static_cast<u32>(layer.window.drawable.frameLag));
      }
      EXPECT_EQ(layer.kernel.unfinishedBatches(), test.unfinished);
      // The wait has to hold without timing too, but the lag and the frame time are checked only
      // with it.
      if (!timed) continue;
      EXPECT_EQ(lags, test.lags);
      EXPECT_GT(layer.window.drawable.frameMilliseconds, 0.0);
      // Once nothing is left running, a swap with no new draw finds no lag at all.
      layer.finish();
      layer.swapBuffers();
      EXPECT_EQ(layer.window.drawable.frameLag, FrameLag::IDLE);
    }
  }
}

TEST(Swap, OnlyTheFirstBatchAfterAFlipWaitsForIt) {
  TestLayer layer({.window = {.doubleBuffered = true}});
  // Draws first so that the flush has a batch to submit; otherwise the count would be taken from
  // an older one.
  const auto waitsInNextBatch = [&] {
    layer.drawTriangle();
    layer.flush();
    return countInLastBatch(layer.kernel, WAIT_FOR_FLIP) != 0;
  };
  // Only a flip at an interval of 1 holds the next batch back; a swap that copies has no flip to wait for.
  const struct {
    u8 flips;
    u32 interval;
    bool waits;
  } SWAPS[] = {{1, 0, false}, {1, 1, true}, {1, 2, false}, {1, 4, false}, {0, 1, false}};
  for (const auto& [flips, interval, waits] : SWAPS) {
    layer.window.drawable.flipsOnSwap = flips;
    layer.window.drawable.swapInterval = interval;
    layer.swapBuffers();
    EXPECT_EQ(waitsInNextBatch(), waits) << "interval " << interval << (flips ? ", flipped" : ", copied");
    // The wait is used up by the batch before. This also leaves none pending for the next case.
    EXPECT_FALSE(waitsInNextBatch()) << "interval " << interval;
  }
}

// The batch after a flip may go on into the window before it ends, whatever it starts in: one that starts in a
// framebuffer object that the layer bound over the window by the drawable change alone waits too, and so does one in
// the window once it is bound again, round trip after round trip.
TEST(Swap, TheBatchAfterAFlipWaitsForItInAFramebufferObjectBoundOverTheWindow) {
  TestLayer layer({.window = {.doubleBuffered = true}});
  GlTextures& textures = layer.part<GlTextures>();
  GlFramebuffers& framebuffers = layer.part<GlFramebuffers>();
  GlTexture& texture = textures.create({.width = 16, .height = 16});
  textures.load(texture, Bytes(textures.byteCount(texture), 0));
  GlFramebuffer& framebuffer = framebuffers.create();
  ASSERT_TRUE(framebuffers.attach(framebuffer, Attachment::COLOR0, texture));
  layer.window.drawable.flipsOnSwap = 1;
  layer.window.drawable.swapInterval = 1;
  const auto waitsInNextBatch = [&] {
    layer.drawTriangle();
    layer.flush();
    return countInLastBatch(layer.kernel, WAIT_FOR_FLIP) != 0;
  };
  for (u32 trip = 1; trip <= 2; ++trip) {
    SCOPED_TRACE(testing::Message() << "round trip " << trip);
    layer.swapBuffers();
    // Bound after the swap and before any draw, so that the batch after the flip starts in the
    // framebuffer object.
    ASSERT_TRUE(framebuffers.bind(&framebuffer, Binding::DRAWABLE_CHANGED));
    EXPECT_TRUE(waitsInNextBatch());
    ASSERT_TRUE(framebuffers.bind(nullptr, Binding::DRAWABLE_CHANGED));
    EXPECT_FALSE(waitsInNextBatch()) << "the wait was taken";
    layer.swapBuffers();
    EXPECT_TRUE(waitsInNextBatch()) << "the window bound again does not wait for its flip";
    EXPECT_EQ(layer.softwareDraws, 0u) << "the window's draws went to the layer";
  }
}

TEST(Query, CountsThePixelsBetweenItsBeginAndItsEnd) {
  TestLayer layer;
  layer.kernel.lag = 8;
  // Each primitive adds 100 pixels. Of the four triangles only the two between begin and end may
  // count, hence 200.
  layer.kernel.onDraw = [&](const Packet&) { layer.kernel.pixelCount += 100; };
  QueryObject& query = *layer.gl().queryObjectFactory->create();
  u64 pixels = 0;

  layer.drawTriangle();
  layer.flush();
  ASSERT_TRUE(query.begin(layer.context()));
  layer.drawTriangle();
  layer.drawTriangle();
  layer.flush();
  // An end alone in its batch must be submitted too.
  ASSERT_TRUE(query.end(layer.context()));
  // The end is still in an unsubmitted batch, so there is no result to wait for yet.
  EXPECT_FALSE(query.getResult(layer.context(), pixels));
  layer.flush();
  layer.drawTriangle();
  // Submitted by now, but the lag keeps the chip from having finished it. The read below succeeds
  // all the same, because getResult waits where isResultAvailable only asks.
  EXPECT_FALSE(query.isResultAvailable(layer.context()));

  for (u32 reads = 0; reads < 2; ++reads) {
    // Zeroed before each read, so the second pass shows that a result can be fetched again and is
    // not a leftover.
    EXPECT_TRUE(query.getResult(layer.context(), pixels = 0));
    EXPECT_EQ(pixels, 200u);
    EXPECT_TRUE(query.isResultAvailable(layer.context()));
  }
  query.release(layer.context());
  layer.gl().queryObjectFactory->destroyObject(&query);
}

TEST(Query, FlushesAFullBatchAndFailsWithoutMemory) {
  TestLayer layer;
  QueryObject& query = *layer.gl().queryObjectFactory->create();
  {
    // The scope confines the failing allocations to this one begin; the same query must work in
    // the loop below.
    AllocationWatch watch;
    watch.failAfter(0);
    EXPECT_FALSE(query.begin(layer.context()));
  }
  const u32 before = layer.kernel.count(EscapeCode::SUBMIT);
  // Nothing here draws or flushes, so any new submission comes from the queries filling the batch.
  for (u32 round = 0; round < 3000; ++round) ASSERT_TRUE(query.begin(layer.context()) && query.end(layer.context()));
  EXPECT_GT(layer.kernel.count(EscapeCode::SUBMIT), before);
  query.release(layer.context());
  layer.gl().queryObjectFactory->destroyObject(&query);
}

TEST(SelectedFrames, AreEveryStepthOfTheirRange) {
  TestLayer layer;
  const auto selected = [&](u32 isOn, u32 step) {
    u32* words = layer.settings().words;
    words[44] = isOn, words[48] = 10, words[49] = 20, words[50] = step;
    std::vector<u32> frames;
    // The loop variable is a reference to the drawable's own frame number, so stepping it moves
    // the frame that the driver looks at.
    for (u32& frame = layer.window.drawable.frameNumber = 0; frame < 30; ++frame) {
      if (devIsSelectedFrame(layer.context())) frames.push_back(frame);
    }
    return frames;
  };
  // Both ends of the range from 10 to 20 belong to it. A step of 0 selects no frame, as does the
  // switch being off.
  EXPECT_THAT(selected(1, 5), ElementsAre(10, 15, 20));
  EXPECT_THAT(selected(0, 5), ElementsAre());
  EXPECT_THAT(selected(1, 0), ElementsAre());
}

}  // namespace
}  // namespace dev
