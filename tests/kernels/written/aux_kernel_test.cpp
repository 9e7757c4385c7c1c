/*
 * Checks the two auxiliary kernels, the full save and the mask repair, by reading their
 * instructions, since they cannot run here. Some tests pin lengths, jump distances, message
 * descriptors and encoded instructions to fixed numbers, and one decodes the code and looks for
 * results that are lost before they are read. The others cover refused arguments and failing
 * allocations. Adding or removing an instruction moves the lengths and often the distances as
 * well, so those numbers have to be updated together.
 */
#include <set>

#include "norl3d/compiler/native/opcode_table.h"
#include "testkit/executor/kernel_code.h"
#include "tests/kernels/written/written_fixture.h"

namespace norl3d {
namespace {

using namespace isa::field;
using enum AuxKernelMode;

RefPtr<UnitKernel> auxKernel(PlatformId platform, AuxKernelMode mode) {
  RefPtr<UnitKernel> kernel;
  EXPECT_OK(createAuxKernel(KernelTarget(platform), mode, kernel));
  return kernel;
}

// The distances come in the order of the instructions and are signed, so a jump back to the start
// of a loop is negative.
std::vector<i32> distancesOf(const UnitKernel& kernel, NativeOpcode opcode) {
  std::vector<i32> distances;
  for (const NativeInstruction& instruction : kernel.getKernelBuffer().instructions()) {
    if (instruction.opcode() == opcode) distances.push_back(instruction.getSigned(JUMP));
  }
  return distances;
}

// Both modes share the first thirteen jumps; the full save has one more at the end, and two loops.
// The shared jumps begin at instruction 220 there and at 16 in the repair, so the full save has
// 204 more instructions ahead of them.
TEST(AuxKernel, HasItsLengthsAndJumps) {
  const struct {
    AuxKernelMode mode;
    u32 length;
    u32 scratchSize;
    u32 firstJump;
    std::vector<i32> jumps;
    std::vector<i32> loops;
  } CASES[] = {
      {FULL_SAVE, 433, 13472, 220, {133, 54, 24, 6, 26, 6, 73, 33, 11, 5, 36, 11, 5, 1}, {-6, -10}},
      {MASK_REPAIR, 165, 480, 16, {133, 54, 24, 6, 26, 6, 73, 33, 11, 5, 36, 11, 5}, {}},
  };
  for (PlatformId platform : UNIT_PLATFORMS) {
    // P7 counts distances in half instructions, so they double while the instruction count stays
    // the same: 133 becomes 266 and -6 becomes -12.
    const auto scaled = [&](std::vector<i32> distances) {
      for (i32& distance : distances) distance *= platform == PlatformId::P7 ? 2 : 1;
      return distances;
    };
    for (const auto& c : CASES) {
      const RefPtr<UnitKernel> kernel = auxKernel(platform, c.mode);
      // An ASSERT, because the check of the first jump indexes into the instructions.
      ASSERT_EQ(kernel->getKernelBuffer().instructionCount(), c.length);
      EXPECT_EQ(kernel->facts().scratchSize, c.scratchSize);
      EXPECT_EQ(kernel->getKernelBuffer().instructions()[c.firstJump].opcode(), NativeOpcode::JMPI);
      EXPECT_EQ(distancesOf(*kernel, NativeOpcode::JMPI), scaled(c.jumps));
      EXPECT_EQ(distancesOf(*kernel, NativeOpcode::WHILE), scaled(c.loops));
    }
  }
}

TEST(AuxKernel, MovesBlocksThroughTheRenderCache) {
  const auto descriptorsOn = [](PlatformId platform) {
    // In a set, repeated messages count once and their order does not matter, but an unexpected
    // descriptor fails the test just as a missing one does.
    std::set<u32> descriptors;
    const RefPtr<UnitKernel> kernel = auxKernel(platform, FULL_SAVE);
    for (const NativeInstruction& instruction : kernel->getKernelBuffer().instructions()) {
      if (instruction.opcode() == NativeOpcode::SEND) descriptors.insert(instruction.get(DESCRIPTOR));
    }
    return descriptors;
  };
  EXPECT_EQ(descriptorsOn(PlatformId::P3),
            (std::set<u32>{0x04114200, 0x04124300, 0x04144400, 0x05200200, 0x05300300, 0x05500400}));
  EXPECT_EQ(descriptorsOn(PlatformId::P7),
            (std::set<u32>{0x02184200, 0x02284300, 0x02484400, 0x04080200, 0x06080300, 0x0A080400}));
}

TEST(AuxKernel, KeepsItsEncodings) {
  const RefPtr<UnitKernel> kernel = auxKernel(PlatformId::P6, FULL_SAVE);
  // For unit 2 and thread 3 the formula gives (2 * 5 + 3) * 8192 = 106496, to which the size of
  // the first areas is added. The factor 5 keeps the areas apart as long as thread numbers stay
  // below five. The jump in the second run has distance 1, so it skips the wait and nothing else.
  const auto code = kernel->getKernelBuffer().instructions();
  // The thread's second area: (unit * 5 + thread) * 8192, 64 blocks, behind the first areas of 60 threads.
  EXPECT_TRUE(containsRun(code, {{0x00000241, 0x20102E09, 0x00000E01, 0x00050005},
                                 {0x00000240, 0x20102609, 0x00000E00, 0x00000010},
                                 {0x00000241, 0x20102D21, 0x00000010, 0x20002000},
                                 {0x00000201, 0x22042168, 0x00000000, 0x00400040},
                                 {0x00000240, 0x20101C21, 0x00000010, 0x0004D580}}));
  // The wait for the host, and the jump over it.
  EXPECT_TRUE(containsRun(code, {{0x00120320, 0x140F1C84, 0x000E1404, 1}, {0x00008030, 0x32200000, 0x00001220, 0}}));
}

// The code cannot run here, but it can be read: no instruction writes a register that the next one overwrites unread,
// as when a stack would take counts that were never clamped.
TEST(AuxKernel, ReadsWhatItComputes) {
  using testkit::Step;
  // True only where the later write surely replaces the whole earlier one: it has no predicate,
  // starts at the same byte with the same type and is at least as wide. Indirect destinations are
  // left out because their register is not known from the code.
  const auto overwrites = [](const Step& later, const Step& earlier) {
    const testkit::Operand& a = later.destination;
    const testkit::Operand& b = earlier.destination;
    return later.predicate.control == testkit::native::PredicateControl::NONE && a.isGrf() && !a.isIndirect &&
           b.isGrf() && !b.isIndirect && a.number == b.number && a.byteOffset == b.byteOffset && a.type == b.type &&
           later.size >= earlier.size;
  };
  // An indirect source may reach any register, so it counts as a read of the one asked about.
  const auto reads = [](const Step& step, u32 number) {
    return std::any_of(step.sources.begin(), step.sources.end(), [&](const testkit::Operand& source) {
      return source.isGrf() && (source.isIndirect || source.number == number);
    });
  };
  for (PlatformId platform : UNIT_PLATFORMS) {
    for (AuxKernelMode mode : {FULL_SAVE, MASK_REPAIR}) {
      const RefPtr<UnitKernel> kernel = auxKernel(platform, mode);
      const testkit::KernelCode code(platform, kernel->getKernelBuffer().bytes());
      const std::vector<Step>& steps = code.steps();
      // Instructions that can be reached other than from the one before them. A pair that spans
      // such a place need not run in sequence, so it is not judged.
      std::set<u32> blockStarts;
      for (u32 i = 0; i < code.end(); ++i) {
        if (steps[i].opcode == testkit::native::Opcode::JMPI) {
          // The distance counts from the end of the jump, in units of jumpUnit() bytes. The
          // product is taken in 64 bits with its sign, so that backward jumps work too.
          const i64 distance = i64{testkit::native::flow::JUMP.getSigned(steps[i].words)} * code.jumpUnit();
          blockStarts.insert(code.indexAt(steps[i].endOffset + distance));
        }
        // After an instruction that can change the flow, the next one may be skipped or reached
        // from elsewhere, so it starts a block.
        if (!jumpFields(platform, NativeOpcode{static_cast<u8>(testkit::native::numberOf(steps[i].opcode))}).empty())
          blockStarts.insert(i + 1);
      }
      for (u32 i = 0; i + 1 < code.end(); ++i) {
        // A send does its work through its message, so a destination that nobody reads does not
        // make it useless.
        if (blockStarts.contains(i + 1) || steps[i].opcode == testkit::native::Opcode::SEND) continue;
        EXPECT_FALSE(overwrites(steps[i + 1], steps[i]) && !reads(steps[i + 1], steps[i].destination.number))
            << "platform " << int(platform) << ", mode " << int(mode) << ": " << code.describe(i);
      }
    }
  }
}

TEST(AuxKernel, RefusesOtherModesAndPlatforms) {
  // The pointer starts out holding a kernel, so the checks below show that a refused call empties
  // it and does not leave the old one in place.
  RefPtr<UnitKernel> kernel = auxKernel(PlatformId::P3, MASK_REPAIR);
  for (PlatformId platform : {PlatformId::P2, PlatformId::P8}) {
    EXPECT_EQ(createAuxKernel(KernelTarget(platform), FULL_SAVE, kernel), STATUS_OUT_OF_MEMORY);
    EXPECT_FALSE(kernel);
  }
  // A value that is no mode gives a status of its own, unlike an unsupported platform, which is
  // reported like a failed allocation.
  for (u32 mode : {0, 3})
    EXPECT_EQ(createAuxKernel(KernelTarget(PlatformId::P3), AuxKernelMode{mode}, kernel), STATUS_INVALID);
}

TEST(AuxKernel, SurvivesFailingAllocations) {
  expectCleanFailures<UnitKernel>(
      [](auto& out) { return createAuxKernel(KernelTarget(PlatformId::P4), FULL_SAVE, out); });
}

}  // namespace
}  // namespace norl3d
