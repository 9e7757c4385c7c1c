/*
 * Runs moves, constant loads, scratch accesses, joins and splits on the executor and compares
 * whole register files or surfaces with an expected copy. A test adds IL to an IlRig and then asks
 * for a thread, which emits the list, so instructions must be complete by then. It fills the
 * registers with random values, copies them, applies the intended effect to the copy, and runs the
 * kernel. Comparing everything catches stray writes as well as wrong results. Two tables, READS
 * and WRITES, drive the memory accesses over the platforms and randomly chosen errata.
 */
#include "norl3d/compiler/il/kinds/join_split_instruction.h"
#include "norl3d/compiler/il/kinds/move_instruction.h"
#include "norl3d/tokens/stage_programs.h"
#include "tests/compiler/il/il_rig.h"

namespace norl3d {
namespace {

using enum MoveOpcode;
using testkit::Executor;
using testkit::Memory;
using testkit::Random;

// IL registers; those of a geometry kernel are half as large.
constexpr u32 HEADER = 0, INDEX = 2, DATA = 8, RESULT = 20, MESSAGE = 2;
// Counted in chip registers. The operands of these tests lie below it, so what they read is known;
// in a geometry kernel the same 30 rows hold 60 IL registers.
constexpr u32 USED_REGISTERS = 30;

// A sixteen-wide value does not get larger registers: it takes two registers of 8 dwords.
u32 dwordsPerRegister(u32 width) { return width == GEOMETRY_WIDTH ? 4 : 8; }
// A geometry kernel gets eight lanes as well, although its instructions are four wide.
u32 allLanes(u32 width) { return width == 16 ? 0xFFFF : 0xFF; }

Executor randomThread(IlRig& rig, u32 lanes, Random& random) {
  // This emits the rig's list on the first call, so instructions added later would not run.
  Executor thread = rig.thread(lanes);
  fillRows(thread.grf, 0, USED_REGISTERS, [&] { return random.next(); });
  thread.grf.set(HEADER, 2, 0u);  // a thread's header adds no offset
  return thread;
}

FeatureWords randomErrata(Random& random) {
  FeatureWords features;
  for (const Feature feature :
       {Feature::SCRATCH_WRITE_COMMIT, Feature::CONSTANTS_THROUGH_RENDER_CACHE, Feature::READ_SEND_RESPONSE}) {
    if (random.oneIn(2)) features.set(feature);
  }
  return features;
}

// What an index register holds for a byte offset.
u32 indexFor(PlatformId platform, u32 bytes, bool scattered) {
  // Platforms other than P8 take bytes. On P8 a scattered index counts dwords and the others count
  // 16-byte vectors, so 64 bytes become 16 or 4.
  return platform != PlatformId::P8 ? bytes : bytes / (scattered ? 4 : 16);
}

IlMoveInstruction& addMessage(IlRig& rig, MoveOpcode opcode, u32 width, u32 count, u32 immediate) {
  auto& move = rig.list.add<IlMoveInstruction>(opcode, width, count);
  move.setSource(0, HEADER);
  move.setMessageWord(0, MESSAGE);
  // Some opcodes, such as READBLOCKSCRATCHREG, take their whole offset from a register and have no
  // immediate to set.
  if (!move.immediates().empty()) move.setImmediate(0, immediate);
  // Writes have no destination. Their data source, like the index of an indexed access, is left to
  // the caller, since its position depends on the opcode.
  if (move.registerDestinationCount() != 0) move.setDestination(0, RESULT);
  return move;
}

// Neither the moves nor the descriptors may reach outside the message registers that the instruction reserves.
void expectInsidePayload(const IlRig& rig, const IlInstruction& move, const Executor& thread) {
  // IL message numbers and payload lengths count IL registers. Dividing by the units per chip
  // register makes them comparable with the executor's message registers: with two units, MESSAGE
  // 2 is m1.
  const u32 unit = unitsPerRegister(move.executionWidth());
  const u32 first = MESSAGE / unit;
  const u32 count = move.payloadLength() / unit;
  for (u32 dword = 0; dword < isa::MRF_COUNT * 8; ++dword) {
    // The subtraction is unsigned, so a register below `first` wraps to a huge number and fails
    // the comparison. With first = 2, m1 gives 4294967295, and one test covers both ends of the
    // range.
    EXPECT_TRUE(dword / 8 - first < count || thread.mrf.at(0, dword).known == 0) << "m" << dword / 8;
  }
  for (const testkit::Step& step : rig.steps()) {
    if (step.opcode != testkit::native::Opcode::SEND) continue;
    // The descriptor's length is checked apart from the moves, because a send could claim
    // registers that no move has written.
    EXPECT_LE(testkit::readFraming(rig.code.platform(), testkit::wordsOf(step)).messageLength, count);
  }
}

// One form of data-port access, and where in the surface each dword of its value lies.
struct Access {
  MoveOpcode opcode;
  u32 width;
  u32 count;
  u32 (*byteOf)(u32 dword);  // with an immediate of 3, and 64 bytes in the index
  u32 dwords = 0;            // the value's whole span, if 0
};

bool isScattered(MoveOpcode opcode) {
  // Just the forms with an index per channel count here. The _I forms address through the
  // immediate and need no such index.
  return opcode == LOADSCATTEREDCONSTANT || opcode == READSCATTEREDSCRATCHREG || opcode == WRITESCATTEREDSCRATCHREG;
}

// A scattered access has an index of its own in each channel, a dual one in each half.
void setIndex(Executor& thread, PlatformId platform, const Access& access) {
  // INDEX is an IL register number, so its first dword depends on the width: 8 in a geometry
  // kernel, 16 otherwise.
  const u32 first = INDEX * dwordsPerRegister(access.width);
  for (u32 c = 0; c < 16; ++c) {
    // Scattered channel 3 gets 64 + 48 = 112 bytes. In an eight-wide dual access, channels 4-7 get
    // 64 + 128 = 192, so a half that used the other half's index would fetch the wrong data. Other
    // forms get 64 throughout.
    const u32 bytes = 64 + (isScattered(access.opcode) ? c * 16 : access.width == 8 ? c / 4 % 2 * 128 : 0);
    thread.grf.set(0, first + c, indexFor(platform, bytes, isScattered(access.opcode)));
  }
}

// Makes a captureless lambda, which converts to the function pointer in Access. The parameter may
// go unused because some forms return the same address for every dword.
#define AT(...) []([[maybe_unused]] u32 i) -> u32 { return __VA_ARGS__; }
// The immediate 3 contributes 48 bytes for constants and for scratch access in a geometry kernel,
// where a unit is 16 bytes, and 96 for other scratch access. The index adds 64. Dword 13 of a
// LOADDUALCONSTANT of 3 is at 48 + 64 + 16 + 128 + 4 = 260: second constant, upper half, component
// y.
const Access READS[] = {
    {LOADSCATTEREDCONSTANT_I, 8, 1, AT(48)},
    {LOADSCATTEREDCONSTANT_I, 16, 2, AT(48)},
    {LOADSCATTEREDCONSTANT, 8, 1, AT(48 + 64 + i * 16)},
    {LOADSCATTEREDCONSTANT, 16, 2, AT(48 + 64 + i * 16)},
    {LOADDUALCONSTANT_I, 8, 1, AT(48 + i % 4 * 4)},
    {LOADDUALCONSTANT, 8, 1, AT(48 + 64 + i / 4 * 128 + i % 4 * 4)},
    {LOADDUALCONSTANT, 8, 3, AT(48 + 64 + i / 8 * 16 + i / 4 % 2 * 128 + i % 4 * 4)},
    {LOADDUALCONSTANT, 8, 4, AT(48 + 64 + i / 8 * 16 + i / 4 % 2 * 128 + i % 4 * 4)},
    {LOADBLOCKCONSTANT_I, 8, 1, AT(48 + i * 4)},
    {LOADBLOCKCONSTANT_I, 16, 3, AT(48 + i * 4)},
    {LOADBLOCKCONSTANT_I, 8, 4, AT(48 + i * 4)},
    {LOADBLOCKCONSTANT_I, 4, 4, AT(48 + i * 4)},
    {LOADBLOCKCONSTANT, 8, 1, AT(48 + 64 + i * 4), 4},
    {READSCATTEREDSCRATCHREG_FILL_I, 8, 1, AT(96 + i * 4)},
    {READSCATTEREDSCRATCHREG_FILL_I, 16, 2, AT(96 + i * 4)},
    {READSCATTEREDSCRATCHREG_FILL_I, 16, 3, AT(96 + i * 4)},
    {READSCATTEREDSCRATCHREG, 8, 1, AT(96 + 64 + i * 16)},
    {READSCATTEREDSCRATCHREG, 16, 2, AT(96 + 64 + i * 16)},
    {READDUALSCRATCHREG_I, 8, 1, AT(96 + i * 4)},
    {READDUALSCRATCHREG_I, 4, 2, AT(48 + i % 4 * 4)},
    {READDUALSCRATCHREG, 8, 1, AT(96 + 64 + i / 4 * 128 + i * 4)},
    {READDUALSCRATCHREG, 4, 2, AT(48 + 64 + i * 4)},
    {READBLOCKSCRATCHREG_FILL_I, 8, 3, AT(96 + i * 4)},
    {READBLOCKSCRATCHREG_FILL_I, 16, 2, AT(96 + i * 4)},
    {READBLOCKSCRATCHREG_FILL_I, 4, 3, AT(48 + i * 4)},
    {READBLOCKSCRATCHREG_I, 8, 1, AT(96 + i * 4)},
    {READBLOCKSCRATCHREG_I, 16, 2, AT(96 + i * 4)},
    {READBLOCKSCRATCHREG, 16, 2, AT(64 + i * 4)},
};

// The offsets follow the rules of READS. Dword 5 of the eight-wide WRITEDUALSCRATCHREG goes to 96
// + 64 + 128 + 20 = 308, because the upper half adds its own index to its natural place.
const Access WRITES[] = {
    {WRITESCATTEREDSCRATCHREG, 8, 1, AT(96 + 64 + i * 16)},
    {WRITESCATTEREDSCRATCHREG, 16, 2, AT(96 + 64 + i * 16)},
    {WRITEDUALSCRATCHREG_I, 8, 1, AT(96 + i * 4)},
    {WRITEDUALSCRATCHREG_I, 4, 1, AT(48 + i * 4)},
    {WRITEDUALSCRATCHREG_I, 4, 2, AT(48 + i * 4)},
    {WRITEDUALSCRATCHREG, 8, 1, AT(96 + 64 + i / 4 * 128 + i * 4)},
    {WRITEBLOCKSCRATCHREG_SPILL_I, 8, 3, AT(96 + i * 4)},
    {WRITEBLOCKSCRATCHREG_SPILL_I, 16, 4, AT(96 + i * 4)},
    {WRITEBLOCKSCRATCHREG_SPILL_I, 4, 3, AT(48 + i * 4)},
    {WRITEBLOCKSCRATCHREG_I, 16, 7, AT(96 + i * 4)},
    {WRITEBLOCKSCRATCHREG_I, 8, 1, AT(96 + i * 4)},
    {WRITEBLOCKSCRATCHREG, 16, 6, AT(64 + i * 4)},
};
#undef AT

u32 dwordCount(const Access& access) {
  // LOADBLOCKCONSTANT states 4, so the test expects the other four dwords of its result register
  // to keep their old contents.
  return access.dwords != 0 ? access.dwords : access.count * dwordsPerRegister(access.width);
}

TEST(IlMove, ReadsFetchTheAddressedBytes) {
  Random random(1);
  // 16 rows make 512 bytes, enough for the farthest access in the tables, which starts at byte
  // 400.
  Memory surface(16);
  fillRows(surface, 0, surface.rows(), [&] { return random.next(); });
  for (const Access& access : READS) {
    for (const PlatformId platform : IL_PLATFORMS) {
      SCOPED_TRACE(testing::Message() << "opcode " << +valueOf(access.opcode) << " of " << access.count << " at width "
                                      << access.width << " on " << valueOf(platform));
      IlRig rig(platform, access.width, randomErrata(random));
      IlMoveInstruction& move = addMessage(rig, access.opcode, access.width, access.count, 3);
      move.setConstantBuffer(2);
      // The header is source 0, so a second source means that the form is indexed.
      if (move.registerSourceCount() == 2) move.setSource(1, INDEX);
      Executor thread = randomThread(rig, allLanes(access.width), random);
      (access.opcode <= LOADBLOCKCONSTANT ? thread.surfaces[2] : thread.scratch) = surface;
      // The index must be written after randomThread has filled the registers and before they are
      // copied into `expected`.
      setIndex(thread, platform, access);
      Memory expected = thread.grf;
      for (u32 i = 0; i < dwordCount(access); ++i) {
        expected.put(0, RESULT * dwordsPerRegister(access.width) + i, surface.load(access.byteOf(i)));
      }
      thread.runFragment();
      EXPECT_TRUE(sameRegisters(expected, thread.grf));
      expectInsidePayload(rig, move, thread);
    }
  }
}

TEST(IlMove, WritesStoreTheAddressedBytesAndNoOthers) {
  Random random(2);
  for (const Access& access : WRITES) {
    for (const PlatformId platform : IL_PLATFORMS) {
      SCOPED_TRACE(testing::Message() << "opcode " << +valueOf(access.opcode) << " of " << access.count << " at width "
                                      << access.width << " on " << valueOf(platform));
      IlRig rig(platform, access.width, randomErrata(random));
      IlMoveInstruction& move = addMessage(rig, access.opcode, access.width, access.count, 3);
      // WRITEBLOCKSCRATCHREG takes its data before its index. The other writes have the data last,
      // behind an index if they use one.
      const bool dataLast = access.opcode != WRITEBLOCKSCRATCHREG;
      if (move.registerSourceCount() == 3) move.setSource(dataLast ? 1 : 2, INDEX);
      move.setSource(dataLast ? move.registerSourceCount() - 1 : 1, DATA);
      Executor thread = randomThread(rig, allLanes(access.width), random);
      // Scratch starts with fresh contents and `expected` is copied from it, so a store outside
      // the addressed bytes shows up as a difference.
      thread.scratch = Memory(16);
      setIndex(thread, platform, access);
      const Memory before = thread.grf;
      Memory expected = thread.scratch;
      for (u32 i = 0; i < dwordCount(access); ++i) {
        expected.store(access.byteOf(i), before.at(0, DATA * dwordsPerRegister(access.width) + i));
      }
      thread.runFragment();
      EXPECT_TRUE(sameRegisters(expected, thread.scratch));
      // A write must leave the registers as they were, including its header and data.
      EXPECT_TRUE(sameRegisters(before, thread.grf));
      expectInsidePayload(rig, move, thread);
    }
  }
}

TEST(IlMove, ATwoOffsetLoadFetchesOneConstantIntoEachHalf) {
  Random random(3);
  IlRig rig(PlatformId::P8, 16);
  // The immediates -1 and 5 are added to the index 2, which selects constants 1 and 7. The
  // negative offset passes through an unsigned parameter and relies on wrapping.
  IlMoveInstruction& move = addMessage(rig, LOADDUALCONSTANT, 16, 1, static_cast<u32>(-1));
  move.setSource(1, INDEX);
  move.setImmediate(1, 5);
  move.setTwoOffsetLoad(true);
  // Channel 8 alone runs, yet both halves of the result are expected, so the load must not depend
  // on the channels 0-7 being enabled.
  Executor thread = randomThread(rig, 0x0100, random);
  thread.grf.set(INDEX, 0, 2u);
  // The reference is bound to the thread's own surface, so the fill on the next line reaches what
  // the kernel reads. Four rows hold 8 constants, and constant 7 is the last.
  Memory& constants = thread.surfaces[0] = Memory(4);
  fillRows(constants, 0, 4, [&] { return random.next(); });
  thread.runFragment();
  EXPECT_EQ(thread.grf.vector(RESULT, 0), constants.vector(0, 1));
  EXPECT_EQ(thread.grf.vector(RESULT, 1), constants.vector(0, 7));
}

TEST(IlMove, SpilledHalfRegistersComeBackIntoEitherHalf) {
  // Geometry registers are halves of chip registers, so an offset of 1 means the upper half. The
  // first two rows swap halves between spill and fill; the third moves a whole chip register.
  const struct { u32 count, from, to; } CASES[] = {{1, 0, 1}, {1, 1, 0}, {2, 0, 0}};
  Random random(4);
  for (const auto& [count, from, to] : CASES) {
    IlRig rig(PlatformId::P4, GEOMETRY_WIDTH);
    addMessage(rig, WRITEBLOCKSCRATCHREG_SPILL_I, GEOMETRY_WIDTH, count, 5).setSource(1, DATA + from);
    // The same immediate 5 makes the fill read the slot just written. With a count of 1, the half
    // beside the destination must keep its old value, which `expected` carries over.
    addMessage(rig, READBLOCKSCRATCHREG_FILL_I, GEOMETRY_WIDTH, count, 5).setDestination(0, RESULT + to);
    Executor thread = randomThread(rig, 0x0F, random);
    Memory expected = thread.grf;
    for (u32 k = 0; k < count; ++k) expected.setVector(0, RESULT + to + k, expected.vector(0, DATA + from + k));
    thread.runFragment();
    EXPECT_TRUE(sameRegisters(expected, thread.grf));
  }
}

TEST(IlMove, ASpillKeepsTheUpperChannelsWhileTheLowerOnesAreIdle) {
  const struct {
    u32 count;
    IlFlags flags;
    // The first spilled register that is checked in the upper channels. A pair holds channels 0-7
    // and then 8-15, so it is 1 there; with IL_SECOND_HALF the registers all belong to the upper
    // channels.
    u32 firstUpperRegister;
  } CASES[] = {{2, 0, 1}, {1, 0, 0}, {4, IL_SECOND_HALF, 0}};
  Random random(10);
  for (const auto& [count, flags, firstUpperRegister] : CASES) {
    IlRig rig(PlatformId::P4, 16);
    IlMoveInstruction& spill = addMessage(rig, WRITEBLOCKSCRATCHREG_SPILL_I, 16, count, 1);
    spill.setSource(1, DATA);
    spill.setFlags(flags);
    addMessage(rig, READBLOCKSCRATCHREG_FILL_I, 16, count, 1);
    // 0x0400 enables channel 10 alone, which is lane 2 of the upper eight. A spill that stored
    // under the enables of channels 0-7 would lose its value.
    Executor thread = randomThread(rig, 0x0400, random);
    thread.runFragment();
    for (u32 k = firstUpperRegister; k < count; ++k)
      EXPECT_EQ(thread.grf.at(RESULT + k, 2), thread.grf.at(DATA + k, 2));
  }
}

TEST(IlMove, CopiesAWholeRunInTheRunningChannelsEvenOntoItself) {
  Random random(5);
  for (const PlatformId platform : IL_PLATFORMS) {
    for (const u32 width : {4, 8, 16}) {
      // Apart from RESULT, the targets lie close enough to DATA to overlap longer runs. Copying
      // r8, r9 to r9, r10 in ascending order would overwrite r9 before it was read.
      for (const u32 to : {RESULT, DATA + 2, DATA + 1, DATA, DATA - 1, DATA - 2}) {
        const u32 span = random.between(1, 4);
        IlRig rig(platform, width);
        auto& copy = rig.list.add<IlMoveInstruction>(COPYREG, width, span);
        copy.setSource(0, DATA);
        copy.setDestination(0, to);
        Executor thread = randomThread(rig, random.next() & allLanes(width), random);
        const u32 size = dwordsPerRegister(width);
        Memory expected = thread.grf;
        for (u32 i = 0; i < span * size; ++i) {
          // The channel is the dword's place modulo the width. At width 16 the second register
          // therefore follows channels 8-15, and a third starts again at channel 0.
          if (hasChannel(thread.dispatchMask, i % width))
            expected.put(0, to * size + i, thread.grf.at(0, DATA * size + i));
        }
        thread.runFragment();
        EXPECT_TRUE(sameRegisters(expected, thread.grf)) << span << " to " << to << " at width " << width;
        // A copy onto itself must emit nothing; a copy to another place must emit something.
        EXPECT_EQ(rig.steps().empty(), to == DATA);
      }
    }
  }
}

TEST(IlMove, AFlagSurvivesTheWayThroughARegister) {
  Random random(6);
  for (const PlatformId platform : IL_PLATFORMS) {
    for (const u32 width : {4, 8, 16}) {
      IlRig rig(platform, width);
      const u32 span = width == 16 ? 2 : 1;
      // The source flag is left at its default, flag 0. The value then goes through RESULT into
      // flag 1, and COPYFLAG brings it back to flag 0.
      rig.list.add<IlMoveInstruction>(FLAGTOREG, width, span).setDestination(0, RESULT);
      auto& restore = rig.list.add<IlMoveInstruction>(REGTOFLAG, width, span);
      restore.setSource(0, RESULT);
      restore.setDestFlag(0, 1);
      rig.list.add<IlMoveInstruction>(COPYFLAG, width).setSourceFlag(0, 1);
      Executor thread = rig.thread(allLanes(width));
      const u16 flags = static_cast<u16>(random.next());
      thread.setFlag(0, flags);
      // Clearing flag 1 ensures that what returns to flag 0 came through the register.
      thread.setFlag(1, 0);
      thread.runFragment();
      // The bits above the width must end up as zero. At width 8, 0xABCD comes back as 0xCD; at
      // width 4 it comes back as 0xD.
      EXPECT_EQ(thread.flag(0).bits, flags & ((1u << width) - 1));
      // The register holds 0 or 1 per channel, so channel 2 must equal bit 2 of the flag: 1 for
      // 0xCD.
      EXPECT_EQ(thread.grf.u(0, RESULT * dwordsPerRegister(width) + 2), flags >> 2 & 1u);
    }
  }
}

TEST(IlMove, RampsAndReplicatesFillEveryChannel) {
  Random random(7);
  for (const PlatformId platform : IL_PLATFORMS) {
    IlRig rig(platform, 16);
    rig.list.add<IlMoveInstruction>(IRAMP_I, 16, 2).setDestination(0, RESULT);
    auto& component = rig.list.add<IlMoveInstruction>(REPLICATECOMPONENT, 16, 2);
    component.setSource(0, DATA);
    component.source(0).element = 5;
    // Forwarding sends the result to message registers instead of a destination. The two halves go
    // to m5 and m9, which are not neighbours, so each message word must be used for its own half.
    component.setForwardedCount(2);
    component.setMessageWord(0, 5);
    component.setMessageWord(1, 9);
    auto& vector = rig.list.add<IlMoveInstruction>(REPLICATEVECTOR, 8);
    vector.setSource(0, DATA);
    vector.source(0).element = 4;
    vector.setDestination(0, RESULT + 2);
    Executor thread = randomThread(rig, 0xFFFF, random);
    thread.runFragment();
    for (u32 c = 0; c < 16; ++c) {
      // Channels 8-15 run on into the next register, so this also checks the ramp's second half.
      EXPECT_EQ(thread.grf.u(RESULT, c), c);
      EXPECT_EQ(thread.mrf.u(c < 8 ? 5 : 9, c % 8), thread.grf.u(DATA, 5));
      EXPECT_EQ(thread.grf.u(RESULT + 2, c % 8), thread.grf.u(DATA, 4 + c % 4));
    }
  }
}

TEST(IlMove, AnIndexedInputIsFoundThroughTheLookupTable) {
  RefPtr<FragmentTokenProgram> program;
  ASSERT_OK(createFragmentTokenProgram(PROFILE_STANDARD, program));
  for (u32 input = 0; input < 4; ++input) program->declareInput(input, DeclarationKind::GENERIC, 0, MASK_XYZW, {});
  // Inputs 0, 2 and 3 are marked and input 1 is not, which leaves three registers for the table to
  // take as sources.
  program->markInputRange(0, 0);
  program->markInputRange(2, 3);
  constexpr u32 TABLE = 4, OFFSETS = 5;
  // Slot 1 repeats the first register: an index that lands on the unmarked input is expected to
  // read what slot 0 holds.
  constexpr u32 REGISTER_OF_SLOT[] = {DATA, DATA, DATA + 5, DATA + 2};

  Random random(8);
  // The rig receives a bare pointer. `program` is declared earlier and so outlives the rig.
  IlRig rig(PlatformId::P4, 8, {}, program.get());
  auto& table = rig.list.add<IlMoveInstruction>(INPUTLOOKUPTABLE, 8, 1, 3, 1);
  table.setSource(0, REGISTER_OF_SLOT[0]);
  table.setSource(1, REGISTER_OF_SLOT[2]);
  table.setSource(2, REGISTER_OF_SLOT[3]);
  table.setDestination(0, TABLE);
  auto& load = rig.list.add<IlMoveInstruction>(LOADINDIRECTINPUT, 8, 1, 3, 1);
  load.setSource(0, INDEX);
  load.setSource(1, TABLE);
  load.setSource(2, OFFSETS);
  load.setDestination(0, RESULT);
  Executor thread = randomThread(rig, 0xFF, random);
  for (u32 c = 0; c < 8; ++c) {
    // An index advances by 2 per slot and an offset by 4 bytes per channel. Channel 6 has index 4
    // and offset 24, so it reads channel 6 of slot 2, DATA + 5.
    thread.grf.set(INDEX, c, c % 4 * 2);
    thread.grf.set(OFFSETS, c, c * 4);
  }
  thread.runFragment();
  for (u32 c = 0; c < 8; ++c) EXPECT_EQ(thread.grf.u(RESULT, c), thread.grf.u(REGISTER_OF_SLOT[c % 4], c));
}

TEST(IlMove, RefusesWidthsAndSpansThatItHasNoMessageFor) {
  const struct {
    MoveOpcode opcode;
    u32 width;
    u32 count;
  } CASES[] = {
      {LOADSCATTEREDCONSTANT_I, 32, 2},
      {LOADDUALCONSTANT_I, 16, 1},
      {LOADDUALCONSTANT, 16, 1},
      {LOADBLOCKCONSTANT_I, 8, 5},
      {READSCATTEREDSCRATCHREG, 8, 3},
      {READBLOCKSCRATCHREG_I, 8, 3},
      {WRITESCATTEREDSCRATCHREG, 4, 1},
      {COPYREG, 32, 4},
      {IRAMP_I, 8, 3},
      {REPLICATEVECTOR, 16, 2},
      {MoveOpcode{28}, 8, 1},
  };
  for (const auto& [opcode, width, count] : CASES) {
    IlRig rig(PlatformId::P4, width);
    // No operands are set, so the refusal has to come from the opcode, width and count.
    rig.list.add<IlMoveInstruction>(opcode, width, count);
    EXPECT_EQ(rig.emit(), STATUS_INVALID) << +valueOf(opcode);
    // The check must come before the first native instruction is written, so that a refused
    // instruction leaves no half-made message behind.
    EXPECT_EQ(rig.code.instructionCount(), 0u);
  }
}

TEST(IlMove, PlacesAConstantLoadInItsLine) {
  const struct {
    MoveOpcode opcode;
    u32 width;
    u32 count;
    i32 offset;
    i32 line;
    u32 mask;
  } CASES[] = {
      {LOADBLOCKCONSTANT_I, 8, 4, 6, 1, 0b0100}, {LOADDUALCONSTANT, 8, 4, 6, 1, 0b1100},
      {LOADDUALCONSTANT, 8, 4, -1, -1, 0b1000},  {LOADDUALCONSTANT, 8, 1, -4, -1, 0b0001},
      {LOADDUALCONSTANT, 4, 4, 0, 0, 0b0011},
  };
  for (const auto& [opcode, width, count, offset, line, mask] : CASES) {
    IlRig rig(PlatformId::P4, width);
    const ConstantLoadInfo info = addMessage(rig, opcode, width, count, offset).describeConstantLoad(4);
    EXPECT_EQ(info.line, line);
    EXPECT_EQ(info.mask, mask);
    EXPECT_EQ(info.indexed, opcode == LOADDUALCONSTANT);
  }
}

TEST(IlJoinSplit, MoveOnlyThePartsThatAreOutOfPlace) {
  Random random(9);
  IlRig rig(PlatformId::P4, 16);
  auto& join = rig.list.add<IlJoinRegInstruction>(16, 1, 2);
  join.setSource(0, RESULT);
  join.setSource(1, DATA);
  // The first half of the join is already in RESULT, so a single move of DATA to RESULT + 1
  // remains.
  join.setDestination(0, RESULT);
  auto& split = rig.list.add<IlSplitRegInstruction>(JoinSplitOpcode::SPLITREG, 16, 4, 2);
  split.setSource(0, RESULT);
  split.setDestination(0, INDEX);
  // Registers RESULT + 2 and RESULT + 3 are where the split's second part already lies, so that
  // part needs no move.
  split.setDestination(1, RESULT + 2);
  Executor thread = randomThread(rig, 0x0FF0, random);
  Memory expected = thread.grf;
  // Lanes 4-11 run, and the moved half belongs to channels 8-15, so channels 8-11 change. They
  // come from channels 0-3 of DATA.
  for (u32 c = 8; c < 12; ++c) expected.put(RESULT, c, expected.at(DATA, c - 8));
  // Reads from `expected`, not from the thread, because the split runs after the join and must see
  // its result.
  for (u32 c = 4; c < 12; ++c) expected.put(INDEX, c, expected.at(RESULT, c));
  thread.runFragment();
  EXPECT_TRUE(sameRegisters(expected, thread.grf));
  EXPECT_EQ(rig.steps().size(), 2u);
}

// In a sixteen-wide kernel whose pixels 4-7 are idle and 12-15 run: the halves of a sixteen-pixel value, and the
// answer of the upper pixels' own eight-wide message.
TEST(IlJoinSplit, EachPartMovesUnderItsOwnPixelsChannelEnables) {
  struct Case {
    JoinSplitOpcode opcode;
    u32 sourceSpan;
    IlFlags flags;
  };
  constexpr Case CASES[] = {{JoinSplitOpcode::SPLITREG, 2, 0}, {JoinSplitOpcode::SAMPLESPLITREG, 4, IL_SECOND_HALF}};
  Random random(10);
  for (const Case& c : CASES) {
    IlRig rig(PlatformId::P4, 16);
    auto& split = rig.list.add<IlSplitRegInstruction>(c.opcode, 16, c.sourceSpan, 1);
    split.setFlags(c.flags);
    split.setSource(0, RESULT);
    // The destinations are two registers apart, so a part that spills over its single register
    // hits one that must stay unchanged.
    for (u32 d = 0; d < c.sourceSpan; ++d) split.setDestination(d, DATA + 2 * d);
    Executor thread = randomThread(rig, 0xF00F, random);
    Memory expected = thread.grf;
    for (u32 d = 0; d < c.sourceSpan; ++d) {
      // Without the flag, the second part of the sixteen-pixel value is the upper one. With
      // IL_SECOND_HALF all four parts belong to pixels 8-15.
      const bool isUpper = c.flags == IL_SECOND_HALF || d == 1;
      // Lanes 0xF00F enable pixels 0-3 and 12-15. The latter are channels 4-7 of an upper
      // register, so a part moved under the wrong half's enables would change the wrong four
      // channels.
      for (u32 channel = isUpper ? 4 : 0; channel < (isUpper ? 8 : 4); ++channel) {
        expected.put(DATA + 2 * d, channel, expected.at(RESULT + d, channel));
      }
    }
    thread.runFragment();
    EXPECT_TRUE(sameRegisters(expected, thread.grf)) << "source span " << c.sourceSpan;
  }

  // In an eight-wide kernel two registers are not the halves of one value: both belong to the running pixels.
  IlRig rig(PlatformId::P4, 8);
  auto& join = rig.list.add<IlJoinRegInstruction>(8, 1, 2);
  join.setSource(0, DATA);
  join.setSource(1, DATA + 3);
  join.setDestination(0, RESULT);
  Executor thread = randomThread(rig, 0xF3, random);
  Memory expected = thread.grf;
  for (u32 k = 0; k < 2; ++k) {
    for (u32 channel = 0; channel < 8; ++channel) {
      // Both registers use the same lanes, 0, 1 and 4-7. Treating the second as an upper half
      // would apply lanes 8-15, which are idle, and leave RESULT + 1 unchanged.
      if (hasChannel(0xF3, channel)) expected.put(RESULT + k, channel, expected.at(DATA + 3 * k, channel));
    }
  }
  thread.runFragment();
  EXPECT_TRUE(sameRegisters(expected, thread.grf));
}

TEST(IlJoinSplit, ASampleSplitDropsItsDeadWideParts) {
  for (const u32 span : {1, 2}) {
    IlInstructionList list;
    auto& split = list.add<IlSplitRegInstruction>(JoinSplitOpcode::SAMPLESPLITREG, span * 8, 4 * span, span);
    split.setSource(0, 0);
    for (u32 d = 0; d < 4; ++d) split.setDestination(d, 10 + d * span);
    std::vector<ChannelMask> live(16);
    // Marks one register of destination 1 as live: r11 for span 1, and r13, the second of r12 and
    // r13, for span 2. One live register must keep the whole part.
    live[10 + 2 * span - 1] = MASK_X;
    split.noteLiveRegisters(live);
    EXPECT_TRUE(split.isSourceElementUnused(0, 0));
    EXPECT_FALSE(split.isSourceElementUnused(0, span));
    split.releaseUnusedOperands();
    const std::vector<u32> kept(split.sourceList().begin(), split.sourceList().end());
    // Parts of one register stay in the source list even when dead. With two registers per part,
    // the dead ones go and r2 and r3 remain.
    EXPECT_EQ(kept, (span == 1 ? std::vector<u32>{0, 1, 2, 3} : std::vector<u32>{2, 3}));
    EXPECT_EQ(split.getDestComponent(1), 10 + span);
    // For span 1, element 0 is still the dead r0. For span 2 the list now begins with the live r2,
    // so the same index gives the opposite answer.
    EXPECT_EQ(split.isSourceElementUnused(0, 0), span == 1);
  }
}

}  // namespace
}  // namespace norl3d
