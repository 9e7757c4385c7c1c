/*
 * Runs geometry instructions one at a time through InstructionRun and checks the messages they
 * send, the surfaces they change and the registers they write. A test adds an instruction, puts
 * special inputs into run.before, loads the thread if surfaces or flags need setting on it, and
 * then runs, in that order. Results are read from run.thread or from the thread that run() hands
 * back. Where one instruction is to see the effect of another, the test carries the surface or
 * registers over itself.
 */
#include "norl3d/compiler/il/kinds/geometry_instructions.h"

#include "tests/compiler/il/message_fixture.h"

namespace norl3d {
namespace {

using enum GeometryOpcode;

constexpr BindingTableLayout BINDINGS = InstructionRun::BINDINGS;

// Needs a finished run, since it reads the thread's registers. Elements count on through
// consecutive IL registers, four to each, so element 4 is the first one of the next register.
u32 resultOf(const InstructionRun& run, u32 element) {
  return run.thread->grf.u(0, run.dwordOf(InstructionRun::FIRST_DESTINATION, element));
}

TEST(UrbInstruction, RowsFollowTheHeaderTwoToARegister) {
  const struct {
    std::vector<u32> rows;  // IL registers
    // Instructions beyond the two that every write takes. Rows 20 to 23 go as two pairs with one
    // move each, while 20, 22 and 24 need a move apiece.
    u32 moves;
  } CASES[] = {{{}, 0}, {{20, 21, 22, 23}, 2}, {{20, 22, 24}, 3}, {{21, 21, 23, 22, 30}, 4}};
  for (const PlatformId platform : IL_PLATFORMS) {
    for (const auto& c : CASES) {
      InstructionRun run(platform, GEOMETRY_WIDTH);
      const auto count = static_cast<u32>(c.rows.size());
      auto& write = run.add<IlUrbInstruction>(
          URB_WRITE, 8, count, UrbWriteMessage{.responseLength = 1, .offset = 3, .used = true, .allocate = true});
      // Only the rows are set here. The source after them, number `count`, is the header.
      for (u32 k = 0; k < count; ++k) write.setSource(k, c.rows[k]);
      const testkit::UrbWrite sent = run.run(write).urbWrites.at(0);
      EXPECT_EQ(run.buffer.instructionCount(), c.moves + 2);
      // One header register plus the rows, two to a register and rounded up: five rows give 1 + 3
      // = 4.
      EXPECT_EQ(sent.message.framing.messageLength, 1 + (count + 1) / 2);
      EXPECT_EQ(sent.message.offset, 3u);
      for (u32 e = 0; e < 8; ++e) EXPECT_EQ(sent.registers.f(0, e), run.input(write, count, e));
      // Element e is component e % 4 of row e / 4, so e = 6 is z of row 1. With an odd count the
      // unused half of the last register is not checked.
      for (u32 e = 0; e < 4 * count; ++e) EXPECT_EQ(sent.registers.f(1, e), run.input(write, e / 4, e % 4));
      EXPECT_EQ(resultOf(run, 0), 0x100u);
      EXPECT_EQ(run.expectSameMessageWhenForwarded(write, count), count);
    }
  }
}

TEST(UrbInstruction, TheHandshakeSendsTheHeaderAndGetsAHandle) {
  for (const PlatformId platform : {PlatformId::P7, PlatformId::P8}) {
    InstructionRun run(platform, GEOMETRY_WIDTH);
    const auto& sync = run.add<IlUrbInstruction>(FF_SYNC, 8, 0, UrbWriteMessage{.responseLength = 1, .allocate = true});
    const testkit::UrbWrite& sent = run.run(sync).urbWrites.at(0);
    EXPECT_EQ(sent.message.opcode, testkit::UrbOpcode::SYNC);
    EXPECT_EQ(sent.registers.f(0, 7), run.input(sync, 0, 7));
    EXPECT_EQ(resultOf(run, 0), 0x100u);
  }
}

TEST(StreamOutInstruction, EveryEntryIsOneMessageAndOnlyTheFirstCounts) {
  for (const PlatformId platform : IL_PLATFORMS) {
    for (const u32 entries : {0, 1, 20}) {  // the last needs two batches
      InstructionRun run(platform, GEOMETRY_WIDTH);
      auto& write = run.add<IlStreamOutInstruction>(8, entries, StreamOutControl{true, false, true});
      // Sources come in pairs: 2j supplies the index sent in element 5 of the message, 2j + 1 the
      // vector sent in elements 0 to 3.
      for (u32 j = 0; j < entries; ++j) write.source(2 * j + 1).swizzle = "yzww";
      const std::vector<testkit::PortWrite>& sent = run.run(write).portWrites;
      // With no entries one message is still expected, with the control bits and 0x7FFFFFF in
      // place of an index.
      ASSERT_EQ(sent.size(), std::max(entries, 1u));
      for (u32 j = 0; j < sent.size(); ++j) {
        EXPECT_EQ(sent[j].message.control, j == 0 ? 6u : 0u);
        EXPECT_EQ(sent[j].message.bindingTableIndex, BINDINGS.streamOutEntryIndex(j));
        EXPECT_EQ(sent[j].registers.u(0, 5), entries == 0 ? 0x7FFFFFF : run.before.u(0, run.sourceDword(write, 2 * j)));
        for (u32 e = 0; e < 4 && entries != 0; ++e) {
          // The swizzle yzww picks elements 1, 2, 3 and 3, which is what the minimum yields.
          EXPECT_EQ(sent[j].registers.f(0, e), run.input(write, 2 * j + 1, std::min(e + 1, 3u)));
        }
      }
    }
  }
}

TEST(GsIntegerInstruction, ARecordIsReadBackFromWhereItWasWritten) {
  constexpr u32 RECORD = 3;
  const struct {
    GeometryOpcode read, write;
    u32 stride, bindingIndex;
  } CASES[] = {
      {STREAMED_VERTEX_BUFFER_INDEX_READ, STREAMED_VERTEX_BUFFER_INDEX_WRITE, 4, BINDINGS.streamOutIndexBufferIndex(1)},
      {STREAM_OUTPUT_STATISTICS_READ, STREAM_OUTPUT_STATISTICS_WRITE, 8, BINDINGS.statisticsIndex()},
      {PRIMITIVE_ID_READ, PRIMITIVE_ID_WRITE, 4, BINDINGS.primitiveIdIndex()},
  };
  for (const PlatformId platform : IL_PLATFORMS) {
    for (const auto& c : CASES) {
      InstructionRun run(platform, GEOMETRY_WIDTH);
      // Runs one access to the record on the given surface. The instruction is returned so that
      // the inputs of the write can still be looked up after the read has been added.
      const auto access = [&](GeometryOpcode opcode, const testkit::Memory& surface) -> const IlInstruction& {
        auto& instruction = run.add<IlGsIntegerInstruction>(opcode, 8, 2);
        instruction.setBufferIndex(1);
        instruction.setOffsetByIndex(true);
        instruction.setElementStride(c.stride);
        run.before.set(0, run.sourceDword(instruction, 0, 2), 0u);
        // Only the low byte counts as the index; the 0xAB above it must be ignored. Record 3 then
        // starts at dword 12 for a stride of 4 and at dword 24 for a stride of 8.
        run.before.set(0, run.sourceDword(instruction, 0, 5), 0xAB00 | RECORD);
        run.load(instruction).surfaces[c.bindingIndex] = surface;
        run.run(instruction);
        return instruction;
      };
      const IlInstruction& write = access(c.write, testkit::Memory(8));
      // Copied out, because the read below loads the thread again and needs this surface as its
      // input.
      const testkit::Memory surface = run.thread->surfaces[c.bindingIndex];
      access(c.read, surface);
      for (u32 e = 0; e < c.stride; ++e) {
        EXPECT_EQ(surface.f(0, RECORD * c.stride + e), run.input(write, 1, e));
        EXPECT_EQ(resultOf(run, e), surface.u(0, RECORD * c.stride + e));
      }
    }
  }
}

TEST(GsIntegerInstruction, ASingleDwordIsScatteredAndALongRecordRefused) {
  InstructionRun run(PlatformId::P4, GEOMETRY_WIDTH);
  auto& write = run.add<IlGsIntegerInstruction>(PRIMITIVE_ID_WRITE, 8, 0);
  write.setOffsetByIndex(true);
  write.setElementStride(1);
  run.before.set(0, run.sourceDword(write, 0, 2), 0u);
  run.before.set(0, run.sourceDword(write, 0, 5), 5u);
  run.load(write).surfaces[BINDINGS.primitiveIdIndex()] = testkit::Memory(1);
  // Index 5 with a stride of one dword lands on dword 5.
  EXPECT_EQ(run.run(write).surfaces[BINDINGS.primitiveIdIndex()].f(0, 5), run.input(write, 1, 0));

  // A stride of 12 dwords must be refused when the code is emitted.
  write.setElementStride(12);
  EXPECT_EQ(write.emitNativeCode(run.emitter), STATUS_INVALID);
}

TEST(GsIntegerInstruction, VectorOperationsIgnoreTheChannelMask) {
  constexpr u32 SOURCE[] = {7, 0xFFFFFFFE, 0x30, 0xFFFFFFFF};
  constexpr u32 OLD = 99;
  // Swizzled by yxzw the source reads 0xFFFFFFFE, 7, 0x30, 0xFFFFFFFF. AND with 3 leaves 2 in x
  // and 3 in y and w; adding 3 wraps to 1 in x and 2 in w and gives 10 in y. Component z is
  // outside the write mask and stays OLD.
  const struct {
    GeometryOpcode opcode;
    std::array<u32, 4> expected;  // of source.yxzw, with 3 as the immediate, into x, y and w
  } CASES[] = {
      {MOV_I, {3, 3, OLD, 3}}, {MOV, {0xFFFFFFFE, 7, OLD, ~0u}}, {OR_I, {~0u, 7, OLD, ~0u}},
      {AND_I, {2, 3, OLD, 3}}, {UADD_I_O, {1, 10, OLD, 2}},      {UADD_I_P, {OLD, 10, OLD, OLD}},
  };
  for (const auto& c : CASES) {
    SCOPED_TRACE(valueOf(c.opcode));
    InstructionRun run(PlatformId::P4, GEOMETRY_WIDTH);
    // Lane 7 alone is on, outside the four lanes of the operation, so an instruction that obeyed
    // the mask would write nothing.
    run.dispatchMask = 0x80;
    auto& operation = run.add<IlGsIntegerInstruction>(c.opcode, 4, 1);
    if (c.opcode != MOV) operation.setImmediate(0, 3);
    if (c.opcode != MOV_I) operation.source(0).swizzle = "yxzw";
    operation.destination(0).writeMask = MASK_XY | MASK_W;
    // A partial write has to keep the components it skips, and the added source supplies them. It
    // is another register than the destination here, so OLD in the result shows that it was merged
    // in.
    operation.addPartialWriteSources();
    operation.setSource(operation.getTrailingSourceIndex(0), InstructionRun::SPARE + 1);
    for (u32 e = 0; e < 4; ++e) {
      run.before.set(0, run.dwordOf(InstructionRun::FIRST_SOURCE, e), SOURCE[e]);
      run.before.set(0, run.dwordOf(InstructionRun::SPARE + 1, e), OLD);
    }
    // With only y set, the predicated UADD_I_P may change y alone.
    run.load(operation).setFlag(0, MASK_Y);
    run.run(operation);
    for (u32 e = 0; e < 4; ++e) EXPECT_EQ(resultOf(run, e), c.expected[e]);
    // UADD_I_O replaces the flag with its carries, and x and w are the ones that wrapped. The
    // other operations must leave it as it was.
    EXPECT_EQ(run.thread->flag(0).bits, c.opcode == UADD_I_O ? MASK_X | MASK_W : MASK_Y);
  }
}

TEST(GsIntegerInstruction, AComparesFlagBecomesAWord) {
  InstructionRun run(PlatformId::P4, GEOMETRY_WIDTH);
  auto& compare = run.add<IlGsIntegerInstruction>(FCMPN_I, 4, 1);
  compare.setImmediateFloat(0, 1.0f);
  compare.setDestFlag(0, 1);
  run.before.setVector(0, InstructionRun::FIRST_SOURCE, testkit::ShaderValue::of(1.0f, 0.5f, -3.0f, 2.0f));
  run.load(compare).setFlag(1, 0);
  // 1.0 and 2.0 pass against 1.0 while 0.5 and -3.0 fail, so a compare with no condition set acts
  // as greater or equal.
  EXPECT_EQ(run.run(compare).flag(1).bits, MASK_X | MASK_W);

  auto& copy = run.add<IlGsIntegerInstruction>(FLAGTOREG, 4, 1);
  copy.setSourceFlag(0, 1);
  copy.setDestination(0, InstructionRun::FIRST_DESTINATION + 1);
  run.load(copy).setFlag(1, 0x1234);
  run.run(copy);
  // The destination is one IL register further on, hence element 4. A flag fills 16 bits, so the
  // upper half is left out of the check.
  EXPECT_EQ(resultOf(run, 4) & 0xFFFF, 0x1234u);
}

TEST(GsBitSetInstruction, ABitThatWasSetReadsBackWhereverTheResultLies) {
  // This bit lies in IL register 813 / 128 = 6 of the set, in byte 101 as bit 5.
  constexpr u32 BIT = 813;
  for (const bool inPlace : {true, false}) {
    InstructionRun run(PlatformId::P7, GEOMETRY_WIDTH);
    auto& set = run.add<IlGsBitSetInstruction>(SETBITSET, 4, 1);
    // Looked up first, because in place the destination becomes this same register.
    const u32 bits = set.getSourceComponent(1);
    if (inPlace) set.setDestination(0, bits);
    run.changedInPlace = bits + BIT / 128;
    // 32 dwords make 1024 bits, so the range to be cleared includes bit 813.
    for (u32 e = 0; e < 32; ++e) run.before.set(0, run.dwordOf(bits, e), 0u);
    run.before.set(0, run.sourceDword(set, 0), BIT);
    run.before.set(0, run.sourceDword(set, 2, 0), 0x08040201u);
    run.before.set(0, run.sourceDword(set, 2, 1), 0x80402010u);
    // The registers after the write become the input of the reads below.
    run.before = run.run(set).grf;

    // 805 is the same bit one byte earlier, and 812 and 814 are neighbours within the same byte,
    // so both a wrong byte and a wrong bit would show.
    for (const u32 index : {BIT - 8, BIT - 1, BIT, BIT + 1}) {
      auto& get = run.add<IlGsBitSetInstruction>(GETBITSET, 4, 1);
      get.setSource(1, set.getDestComponent(0));
      get.setDestination(0, InstructionRun::SPARE);
      run.before.set(0, run.sourceDword(get, 0), index);
      run.load(get);
      EXPECT_EQ(run.run(get).grf.u(0, run.dwordOf(InstructionRun::SPARE)) != 0, index == BIT);
    }
  }
}

}  // namespace
}  // namespace norl3d
