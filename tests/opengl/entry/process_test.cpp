/*
 * Attaches the library to a simulated process and kernel, then checks what it wrote into the
 * shared record and the settings, what a failed attach leaves, and which pixel formats it reports.
 * The attach tests set up the kernel's description and the process's settings first, because
 * attach takes its decisions from them. After that the library is called through the entry table
 * in the process record. Shared records are compared at fixed byte offsets, so the offsets are
 * themselves part of what is tested.
 */
#include <gmock/gmock.h>

#include "opengl/hw4/dev/context/dev_context.h"
#include "testkit/gl_layer/gl_textures.h"
#include "testkit/gl_layer/test_layer.h"
#include "tests/opengl/entry/raw_fields.h"

namespace dev {
namespace {

using norl3d::PlatformId;
using testing::ElementsAre;
using testkit::TestSystem;

TEST(Attach, FillsTheSizesAndForOurFamiliesTheCapabilitySwitches) {
  // Neither 0 nor 1, so that a switch which attach left alone can be told from one that it wrote.
  constexpr u32 LAYERS_OWN = 7;
  const struct {
    PlatformId family;
    u32 capabilities;
    bool hasSwitches;
  } CASES[] = {{PlatformId::P3, 0x100, true},
               {PlatformId::P8, 0xFF, true},
               {PlatformId::P2, 0x100, false},
               {PlatformId::P5, 0x100, false}};
  // The capability values 0x100 and 0xFF lie on either side of a limit: for P8, with 0xFF, the
  // switch at offset 248 must be 0, while for P3, with 0x100, it must be 1.
  for (const auto& test : CASES) {
    TestSystem system(test.family);
    DevProcessRecord& record = system.process.record;
    std::memcpy(reinterpret_cast<u8*>(&system.kernel.description) + 52, &test.capabilities, sizeof(u32));
    std::ranges::fill(record.capabilitySwitches, LAYERS_OWN);
    ASSERT_TRUE(system.attach());

    EXPECT_THAT((fieldAt<std::array<u32, 8>>(&record, 432)), ElementsAre(0, 0, 4096, 4096, 352224, 656, 656, 504));
    // For P3 and P8 the words from 56 to 360 become 1, apart from the ones listed as off, which
    // become 0, and the word at 332, which keeps the layer's 7. For P2 and P5 the whole range
    // keeps its 7.
    for (u32 offset = 56; offset <= 360; offset += 4) {
      const bool isOff = offset == 84 || offset == 280 || offset == 288 || offset == 316 ||
                         (offset == 248 && test.capabilities < 0x100);
      EXPECT_EQ(fieldAt(&record, offset), !test.hasSwitches || offset == 332 ? LAYERS_OWN : !isOff) << offset;
    }
    EXPECT_EQ(record.entries.processDetach(record), 1u);
    // A repeated detach must notice that the first one has done the work, and returns 0.
    EXPECT_EQ(record.entries.processDetach(record), 0u);
    EXPECT_EQ(record.entries.threadDetach(record), 0u);
  }
}

// Policy 0 puts 0 in word 5, policy 1 puts 1 there, policy 2 takes the kernel's value and policy 3
// keeps what was there. Only a result of exactly 1 clears word 10 and puts 16 in words 16 and 18.
// With policy 2 and a kernel value of 5, word 5 becomes 5 but word 10 keeps its 2. Word 17 stays
// 32 in both outcomes.
TEST(Attach, SettlesTheLowMemoryPolicy) {
  const struct {
    u32 policy, before, kernels;
    std::array<u32, 5> after;  // words 5, 10, 16, 17 and 18
  } CASES[] = {
      {0, 1, 1, {0, 2, 0, 32, 0}}, {1, 0, 0, {1, 0, 16, 32, 16}}, {2, 0, 1, {1, 0, 16, 32, 16}},
      {2, 1, 5, {5, 2, 0, 32, 0}}, {3, 1, 0, {1, 0, 16, 32, 16}}, {3, 0, 1, {0, 2, 0, 32, 0}},
  };
  for (const auto& test : CASES) {
    TestSystem system;
    u32* words = system.process.settings.words;
    words[19] = test.policy;
    words[5] = test.before;
    words[10] = 2;
    words[17] = 32;
    system.kernel.description.lowMemoryPolicy = test.kernels;
    ASSERT_TRUE(system.attach());
    EXPECT_EQ((std::array{words[5], words[10], words[16], words[17], words[18]}), test.after)
        << "policy " << test.policy;
  }
}

// Contexts on other threads read the settings at any moment, so attach settles every word that the library decides,
// and nothing after it writes one: not a chip that cannot transform vertices as a context starts, nor a level that
// cannot have its upload scratch, which still switches the scratch off for the rest of the process.
TEST(Attach, SettlesTheSettingsThatNothingWritesLater) {
  for (const bool scratchFails : {true, false}) {  // the second attach has the scratch again
    TestSystem system;
    system.kernel.description.kernelBlockA[DevProcessPrivate::CAPABILITY_WORD] = DevProcessPrivate::CAN_OPENGL_2;
    system.process.settings[Setting::SOFTWARE_VERTICES] = 0;
    system.process.settings[Setting::UPLOAD_SCRATCH] = 1;
    testkit::GlWindow window(system.process);
    ASSERT_TRUE(system.attach());
    // A copy taken right after attach, against which the live settings are compared once a context
    // and textures have been used.
    const DevSettings settled = system.process.settings;
    EXPECT_EQ(settled[Setting::SOFTWARE_VERTICES], 1u);

    testkit::GlLayer layer(system.process);
    ASSERT_TRUE(layer.createContext());
    ASSERT_TRUE(window.open() && layer.makeCurrent(window));
    EXPECT_NE(layer.context().dev.fallbackReasons & FALLBACK_SETTING, 0u);
    testkit::GlTextures& textures = layer.part<testkit::GlTextures>();
    const testkit::TextureOutline outline{TextureTarget::TWO_D, GL_ALPHA8, 4, 3};
    testkit::GlTexture& first = textures.create(outline, testkit::Bytes(12, 5));
    const testkit::Bytes texels(12, 7);
    {
      testkit::AllocationWatch watch;
      // Allocation fails only while this scope lasts. The later texture is created with allocation
      // working again and must still go without scratch, which shows that the switch-off outlasts
      // the failure.
      if (scratchFails) watch.failAfter(0);
      textures.load(first, texels);
    }
    EXPECT_EQ(first.level().uploadScratch.address != 0, !scratchFails);
    testkit::GlTexture& later = textures.create(outline, testkit::Bytes(12, 9));
    EXPECT_EQ(later.level().uploadScratch.address != 0, !scratchFails);
    // Collected as pairs rather than checked word by word, so that one failure message shows each
    // changed index and its value.
    std::vector<std::pair<u32, u32>> changed;  // each word that differs, with its value now
    for (u32 index = 0; index < SETTING_COUNT; ++index) {
      if (system.process.settings.words[index] != settled.words[index])
        changed.emplace_back(index, system.process.settings.words[index]);
    }
    EXPECT_EQ(changed, (std::vector<std::pair<u32, u32>>{}));
  }
}

TEST(Attach, AFailureLeavesNothingBehind) {
  // Each cause breaks one thing that attach needs: a settings word, the device context, the
  // kernel's answer or the display data. A new cause has to make attach fail by itself, as it gets
  // a system of its own.
  void (*const CAUSES[])(TestSystem&) = {
      [](TestSystem& system) { system.process.settings.words[0] = 0x104; },
      [](TestSystem& system) { system.process.record.deviceContext = nullptr; },
      [](TestSystem& system) { system.kernel.fail(EscapeCode::INIT); },
      [](TestSystem& system) { system.kernel.onEscape = [](i32, auto, auto) { return 1; }; },  // with a reply of 0
      [](TestSystem& system) { system.kernel.displays.clear(), system.kernel.monitorName.clear(); },
  };
  for (const auto cause : CAUSES) {
    TestSystem system;
    cause(system);
    // Started after the cause has been set up, so that the count concerns what attach allocates.
    const testkit::AllocationWatch watch;
    EXPECT_FALSE(system.attach());
    EXPECT_EQ(watch.liveBlocks(), 0u);
    for (u32 offset : {16, 384, 432 + 16, 464}) EXPECT_EQ(fieldAt<u64>(&system.process.record, offset), 0u);
  }
}

// Attaches in the constructor, because the describe entries are called through the table in the
// process record. Each test gets a fresh fixture, so changes to the display or the settings do not
// carry over.
class PixelFormats : public testing::Test {
 protected:
  using Record = std::array<u32, 20>;
  static constexpr u32 UNTOUCHED = 0xEEEEEEEE;

  PixelFormats() { system.attach(); }

  // Refills the record before the call, so that words still holding the sentinel afterwards were
  // not written. The return value is the number of formats, or 0 on failure. The default size of
  // 80 bytes is the whole record of 20 words.
  u32 describe(bool merged, i32 index, i32 size = 80) {
    record.fill(UNTOUCHED);
    const DevEntryTable& entries = system.process.record.entries;
    return (merged ? entries.describePixelFormatMerged : entries.describePixelFormatOwn)(
        nullptr, this, index, size, reinterpret_cast<PixelFormatRecord*>(&record));
  }

  TestSystem system;
  Record record;
};

TEST_F(PixelFormats, HaveTheirRecords) {
  const struct {
    u32 displayBits;
    i32 index;
    Record record;
  } CASES[] = {
      {16, 1, {0x10028, 0x100024, 0x0B051000, 0x00050506, 0,          0,          0, 0,   0,   0,
               0,       0,        0x10101,    0x1,        0x0B051000, 0x00050506, 0, 151, 187, 189}},
      {16, 4, {0x10028, 0x100025, 0x0B051000, 0x00050506, 0x10400000, 0x10101010, 0, 0,   0,   0,
               0,       0,        0x10101,    0x803,      0x0B051000, 0x00050506, 0, 151, 187, 189}},
      {16, 5, {0x10028, 0x100024, 0x0B051000, 0x00050506, 0,          0x18000000, 8, 0,   0,   0,
               0,       0,        0x10101,    0x801,      0x0B051001, 0x00050506, 0, 151, 188, 190}},
      {32, 2, {0x10028, 0x100025, 0x10082000, 0x00080808, 0x10401808, 0x00101010, 0,      0,   0,   0,
               0,       0,        0x10101,    0x3,        0x10082000, 0x00080808, 0x1808, 156, 188, 190}},
      {32, 3, {0x10028, 0x100024, 0x10082000, 0x00080808, 0x1808,     0x10000000, 0,      0,   0,   0,
               0,       0,        0x10101,    0x801,      0x10082000, 0x00080808, 0x1808, 156, 187, 189}},
      {32, 41, {0x10028, 0x100020, 0x40208003, 0x00202020, 0x6020,     0,          0,      0,   0,   0,
                0,       0,        0x10101,    0x1,        0x40208000, 0x00202020, 0x6020, 170, 188, 190}},
      {16, 45, {0x10028, 0x100020, 0x20104003, 0x00101010, 0x3010,     0x10000000, 0,      0,   0,   0,
                0,       0,        0x10101,    0x801,      0x20104000, 0x00101010, 0x3010, 176, 187, 189}},
  };
  // The display's 40 formats and the library's six make the merged count of 46. Merged indices 41
  // and 45 therefore lie behind the display's own.
  system.kernel.displayFormatCount = 40;
  for (const auto& test : CASES) {
    system.kernel.displayBits = test.displayBits;
    EXPECT_EQ(describe(true, test.index), 46u);
    EXPECT_EQ(record, test.record) << "format " << test.index;
  }
}

TEST_F(PixelFormats, AreCountedFilteredAndCutToTheSizeAskedFor) {
  system.kernel.displayFormatCount = 40;
  EXPECT_EQ(describe(false, 6), 6u);
  // The library's own indices run from 1 to 6, so 0, 7 and -1 fail. In the merged list 47 is past
  // the end, while 10 and 40 are within the count but get no description here. A failure must
  // leave the record alone.
  for (const auto& [merged, index] :
       {std::pair{false, 0}, {false, 7}, {false, -1}, {true, 10}, {true, 40}, {true, 47}}) {
    EXPECT_EQ(describe(merged, index), 0u) << index;
    EXPECT_EQ(record[0], UNTOUCHED);
  }

  // 40 bytes are ten words, so word 10 keeps the sentinel. A negative size writes nothing, and
  // 4000 must still stop at 80 bytes, as the buffer ends there.
  describe(false, 1, 40);
  EXPECT_EQ(record[1], 0x24u);
  EXPECT_EQ(record[10], UNTOUCHED);
  describe(false, 1, -1);
  EXPECT_EQ(record[0], UNTOUCHED);
  describe(false, 1, 4000);
  EXPECT_EQ(record[19], 190u);

  // With 24 in word 18, four of the six formats remain. Byte 23 is the top byte of the record's
  // word 5, which is 0x18, or 24, in format 5 of the table above and 0x10 in formats 3 and 4.
  system.process.settings.words[18] = 24;
  EXPECT_EQ(describe(false, 3), 4u);
  EXPECT_EQ(fieldAt<u8>(&record, 23), 24);

  system.kernel.displayBits = 24;
  EXPECT_EQ(describe(false, 1), 0u);
}

}  // namespace
}  // namespace dev
