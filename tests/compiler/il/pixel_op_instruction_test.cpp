/*
 * Runs render target writes on the test executor and compares the message that arrives at the data
 * port with the registers it was built from. checkWrite and checkWriteP8 take one combination of
 * parts each, leave early if it is not accepted, and otherwise let runWrite execute it. A
 * MessageReader then walks the recorded rows and the instruction's sources in step, so the expect
 * calls must follow the order of the message. The remaining tests cover the descriptor, partly
 * idle dispatches and constant folding.
 */
#include "norl3d/compiler/il/kinds/pixel_op_instruction.h"

#include "norl3d/compiler/il/constant_value_map.h"
#include "norl3d/compiler/il/use_def_chain.h"
#include "tests/compiler/il/message_fixture.h"

namespace norl3d {
namespace {

// Reads a recorded write from the front, beside the sources that it was made from.
class MessageReader {
 public:
  // The write must have been run before a reader is made, because the recorded message is fetched
  // here. The run and the instruction are held by reference and have to outlive the reader.
  MessageReader(const InstructionRun& run, const IlInstruction& write)
      : run_(run), write_(write), message_(run.thread->portWrites.at(0).registers) {}

  u32 takeSource() { return source_++; }
  void skip(u32 rows) { row_ += rows; }

  // Compares one row and moves on to the next. Dwords from the given count upwards are not looked
  // at, which lets a packed clear colour check just its four channels.
  template <typename Value>
  void expectRow(Value value, u32 dwords = 8) {
    for (u32 e = 0; e < dwords; ++e) EXPECT_EQ(message_.f(row_, e), value(e)) << "row " << row_ << " dword " << e;
    ++row_;
  }
  void expectHalf(u32 source, u32 half, bool saturated) {
    // Half 1 begins at pixel 8 of the source, so its dword 3 is compared with pixel 11.
    expectRow([&](u32 e) { return clamp(run_.input(write_, source, 8 * half + e), saturated); });
  }
  // The source advances once but the row advances once per half: a sixteen pixel value is one
  // source spread over two rows.
  void expectValue(u32 halves, bool saturated = false) {
    const u32 source = takeSource();
    for (u32 half = 0; half < halves; ++half) expectHalf(source, half, saturated);
  }
  // A clear colour is read from the last dword of each group of four, so channel 2 comes from
  // dword 11. It is clamped whatever the caller asked for elsewhere.
  float clearColor(u32 source, u32 channel) const { return clamp(run_.input(write_, source, 4 * channel + 3), true); }
  void expectPackedClearColor() {
    expectRow([&, source = takeSource()](u32 channel) { return clearColor(source, channel); }, CHANNEL_COUNT);
  }

  // Has to be the last call on a reader. It demands that all rows are used up and that exactly two
  // sources are left, which are the two header registers, and the assertion stops before a wrong
  // count leads to reading past the sources.
  void expectHeaderAndEnd(u32 extraHeaderBits = 0) {
    EXPECT_EQ(row_, message_.rows());
    ASSERT_EQ(source_ + 2, write_.registerSourceCount());
    for (u32 dword = 0; dword < 16; ++dword) {
      const u32 sent = run_.before.u(write_.getSourceComponent(source_ + dword / 8), dword % 8);
      EXPECT_EQ(message_.u(0, dword), dword == 0 ? sent | extraHeaderBits : sent);
    }
  }

 private:
  static float clamp(float value, bool on) { return on ? std::min(value, 1.0f) : value; }

  const InstructionRun& run_;
  const IlInstruction& write_;
  const testkit::Memory message_;
  // Rows 0 and 1 are the header, which expectHeaderAndEnd compares at the end.
  u32 row_ = 2;
  u32 source_ = 0;
};

// Uses target 1 so that a lost target index would show in the binding table entry. The result
// refers to the run's own record, so callers read what they need from it before running again.
const testkit::DataPortWriteMessage& runWrite(InstructionRun& run, IlPixelOpInstruction& write) {
  write.setRenderTarget(1);
  write.setSaturateColor(true);
  write.setLastTargetSelect(true);
  const testkit::DataPortWriteMessage& message = run.run(write).portWrites.at(0).message;
  EXPECT_EQ(message.type, testkit::PortAccess::RENDER_TARGET);
  EXPECT_EQ(message.bindingTableIndex, InstructionRun::BINDINGS.renderTargetIndex(1));
  EXPECT_LE(message.framing.messageLength, write.payloadLength());
  return message;
}

void checkWrite(PlatformId platform, Flags<WriteRt> parts, u32 width, u32& accepted) {
  using enum WriteRt;
  SCOPED_TRACE(testing::Message() << "parts " << +parts.bits() << " width " << width);
  InstructionRun run(platform, width);
  const u32 halves = width / 8;
  auto& write = run.add<IlPixelOpInstruction>(parts, width, halves);
  // Dual source writes in a sixteen pixel dispatch are left to the tests further down, which build
  // them with one half per message instead of two.
  if (!write.isWellFormed() || (parts.has(DUAL_SOURCE) && width == 16)) return;
  ++accepted;
  if (parts.has(IMMEDIATE_ALPHA)) write.setImmediateFloat(0, 0.5f);
  const u32 control = runWrite(run, write).control;

  MessageReader reader(run, write);
  // A clear colour fits into one packed row unless source depth or antialias alpha travels with
  // it; then it is spread over full rows like any other colour.
  const bool replicated = parts.has(CLEAR) && !parts.has({SOURCE_DEPTH, ANTIALIAS_ALPHA});
  EXPECT_EQ(control, 8u + (replicated ? 1 : parts.has(DUAL_SOURCE) ? 2 : width == 8 ? 4 : 0));
  if (parts.has(ANTIALIAS_ALPHA)) reader.expectValue(1);
  if (!parts.has(COLOR)) {
    // Without a colour the rows are still part of the message but their content is left open.
    // Skipping them, eight rows at width 16, keeps the depth rows that follow in place.
    reader.skip(replicated ? 1 : 4 * halves);
  } else if (replicated) {
    reader.expectPackedClearColor();
  } else {
    const u32 first = reader.takeSource();
    // Steps over the other colour sources so that the next part starts at the right one: a clear
    // colour has one source in all, an immediate alpha leaves three, and a full colour has four.
    for (u32 i = 1; i < (parts.has(CLEAR) ? 1u : parts.has(IMMEDIATE_ALPHA) ? 3 : 4); ++i) reader.takeSource();
    // All four channels of the first half come before those of the second. At width 16, k = 6 is
    // channel 2 of half 1.
    for (u32 k = 0; k < 4 * halves; ++k) {
      if (parts.has(CLEAR)) {
        reader.expectRow([&](u32) { return reader.clearColor(first, k % 4); });
      } else if (k % 4 == 3 && parts.has(IMMEDIATE_ALPHA)) {
        reader.expectRow([](u32) { return 0.5f; });
      } else {
        reader.expectHalf(first + k % 4, k / 4, true);
      }
    }
  }
  for (u32 k = 0; k < 4 && parts.has(DUAL_SOURCE); ++k) reader.expectValue(1, true);
  if (parts.has(SOURCE_DEPTH)) reader.expectValue(halves);
  if (parts.has(DESTINATION_DEPTH)) reader.expectValue(halves);
  reader.expectHeaderAndEnd();
  run.expectSameMessageWhenForwarded(write, parts.bits());
}

TEST(PixelOpInstruction, EveryWriteLaysOutItsParts) {
  for (const PlatformId platform : {PlatformId::P4, PlatformId::P7}) {
    u32 accepted = 0;
    for (u32 bits = 0; bits < 256; ++bits) checkWrite(platform, Flags<WriteRt>::fromBits(bits), 8, accepted);
    // The count matters because checkWrite returns silently for a combination that is refused.
    // Without it, a layout that refused everything would pass.
    EXPECT_EQ(accepted, 2 * 33u);  // each with and without compressed moves
    for (u32 bits = 0; bits < 256; ++bits) checkWrite(platform, Flags<WriteRt>::fromBits(bits), 16, accepted);
  }
}

void checkWriteP8(Flags<WriteRtP8> parts, u32 width, u32& accepted) {
  using enum WriteRtP8;
  SCOPED_TRACE(testing::Message() << "parts " << +parts.bits() << " width " << width);
  InstructionRun run(PlatformId::P8, width);
  const u32 halves = width / 8;
  const bool isDual = parts.has({DUAL_SOURCE_LOW, DUAL_SOURCE_HIGH});
  auto& write = run.add<IlPixelOpInstructionP8>(parts, width, halves);
  if (!write.isWellFormed() || (width == 16 ? isDual : parts.has(REPLICATED))) return;
  ++accepted;
  write.setSaturateDepth(true);
  write.setHighHalf();
  const u32 layout = runWrite(run, write).control - 16;
  // A low dual source write gives 2 and a high one 3. Other eight pixel writes give 4, and sixteen
  // pixel writes 8, or 9 with a replicated colour.
  EXPECT_EQ(layout, isDual ? 2u + parts.has(DUAL_SOURCE_HIGH) : width == 8 ? 4u : 8u + parts.has(REPLICATED));

  MessageReader reader(run, write);
  if (parts.has(SOURCE_ZERO_ALPHA)) reader.expectValue(halves);
  if (parts.has(OUTPUT_MASK)) reader.expectValue(1);
  if (!parts.has(COLOR)) {
    reader.skip(parts.has(REPLICATED) ? 1 : 4 * halves);
  } else if (parts.has(REPLICATED)) {
    reader.expectPackedClearColor();
  } else {
    // A dual source write carries two colours of four channels each, hence eight values in a row.
    for (u32 k = 0; k < (isDual ? 8u : 4u); ++k) reader.expectValue(halves, true);
  }
  if (parts.has(SOURCE_DEPTH)) reader.expectValue(halves, true);
  // Sending the source zero alpha also sets bit 0x800 in the first header dword; the other header
  // dwords must arrive unchanged.
  reader.expectHeaderAndEnd(parts.has(SOURCE_ZERO_ALPHA) ? 0x800 : 0);
  const u32 slots = run.expectSameMessageWhenForwarded(write, parts.bits());
  if (!parts.has(COLOR)) {
    EXPECT_EQ(slots, 0u);
  }
}

TEST(PixelOpInstruction, EveryPlatform8WriteLaysOutItsParts) {
  u32 accepted = 0;
  for (const u32 width : {8, 16}) {
    for (u32 bits = 0; bits < 128; ++bits) checkWriteP8(Flags<WriteRtP8>::fromBits(bits), width, accepted);
  }
  EXPECT_EQ(accepted, 44u);
}

TEST(PixelOpInstruction, TheLastWriteEndsTheThread) {
  InstructionRun run(PlatformId::P4, 8);
  auto& write = run.add<IlPixelOpInstruction>(WriteRt::COLOR, 8, 1);
  write.setLastFlag(true);
  write.setLastTargetSelect(true);
  // Loaded and run directly, because runWrite would select target 1 and turn on saturation, and
  // the descriptor below is compared as a whole.
  run.load(write).run();
  EXPECT_EQ(run.lastDescriptor(), 0x85604C00 + InstructionRun::BINDINGS.renderTargetIndex(0));
}

TEST(PixelOpInstruction, TheUpperDualSourceWriteSaysSo) {
  InstructionRun run(PlatformId::P4, 16);
  auto& write = run.add<IlPixelOpInstruction>(Flags{WriteRt::COLOR, WriteRt::DUAL_SOURCE}, 16, 1);
  write.setSecondHalf(true);
  // The second half turns the dual source layout 2, expected in checkWrite, into 3.
  EXPECT_EQ(runWrite(run, write).control, 8u + 3);
}

// Pixels 4-7 are idle and 12-15 run: every value of the upper pixels' message must still be there for 12-15.
TEST(PixelOpInstruction, AnUpperDualSourceWriteMovesTheValuesOfItsRunningPixels) {
  using enum WriteRt;
  for (const PlatformId platform : {PlatformId::P4, PlatformId::P7, PlatformId::P8}) {
    SCOPED_TRACE(testing::Message() << "P" << valueOf(platform));
    InstructionRun run(platform, 16);
    run.dispatchMask = 0xF00F;
    IlPixelOpInstruction& write =
        platform == PlatformId::P8
            ? run.add<IlPixelOpInstructionP8>(
                  Flags{WriteRtP8::COLOR, WriteRtP8::DUAL_SOURCE_HIGH, WriteRtP8::SOURCE_DEPTH}, 16, 1)
            : run.add<IlPixelOpInstruction>(Flags{COLOR, DUAL_SOURCE, SOURCE_DEPTH, DESTINATION_DEPTH}, 16, 1);
    write.setSecondHalf(true);
    const testkit::Memory message = run.run(write).portWrites.at(0).registers;
    for (u32 value = 0; value + 2 < write.registerSourceCount(); ++value) {
      // Dwords 4 to 7 of each row belong to pixels 12 to 15. A move governed by the enables of the
      // lower half would leave them unwritten, since pixels 4 to 7 are idle.
      for (u32 pixel = 4; pixel < 8; ++pixel) {
        EXPECT_EQ(message.f(2 + value, pixel), run.input(write, value, pixel)) << "value " << value;
      }
    }
  }
}

TEST(PixelOpInstruction, AConstantAlphaFoldsAndACollapsedColourSurvivesIt) {
  for (const Flags<WriteRt> moves : {Flags<WriteRt>{}, Flags{WriteRt::COMPRESSED_MOVES}}) {
    InstructionRun run(PlatformId::P4, 16);
    auto& write = run.add<IlPixelOpInstruction>(moves | WriteRt::COLOR, 16, 2);
    // Source 0 now reads the single dword 5 of the spare register for every pixel. The folded
    // instruction has to carry this over.
    write.collapseSource(0, InstructionRun::SPARE, 5);
    ConstantValueMap constants;
    IlInstruction* folded = nullptr;
    ASSERT_OK(write.foldConstants({run.list, UseDefChain(), constants}, folded));
    EXPECT_EQ(folded, nullptr);

    // Register contents and constant map must agree, or the original and the folded write would
    // send different values. 1.5 lies above 1, so the folded alpha has to be saturated as well.
    for (const u32 reg : write.sourceRegisters(3))
      run.before.fill(reg, 1.5f), constants.insert(reg, std::bit_cast<u32>(1.5f));
    runWrite(run, write);
    // Copied, because running the folded write replaces the record.
    const testkit::PortWrite expected = run.thread->portWrites.at(0);
    const u32 descriptor = run.lastDescriptor();
    // Row 6 follows two header rows and the four channels of the first half, so it is channel 0 of
    // the second half, where the collapsed source must also reach.
    EXPECT_EQ(expected.registers.f(2 + 4, 7), std::min(run.before.f(InstructionRun::SPARE, 5), 1.0f));
    ASSERT_OK(write.foldConstants({run.list, UseDefChain(), constants}, folded));
    ASSERT_NE(folded, nullptr);
    // Three colour channels and two header registers remain once alpha is an immediate.
    EXPECT_EQ(folded->registerSourceCount(), 5u);
    folded->setMessageWord(0, InstructionRun::MESSAGE);
    run.load(*folded);
    EXPECT_TRUE(run.run(*folded).portWrites.at(0).registers == expected.registers);
    EXPECT_EQ(run.lastDescriptor(), descriptor);
  }
}

}  // namespace
}  // namespace norl3d
