/*
 * Checks two small calculations at their edges: the rounding of scratch sizes and the mask of a
 * run of constant groups.
 */
#include "norl3d/kernels/kernel_program.h"

#include "testkit/support/expect.h"

namespace norl3d {
namespace {

TEST(KernelProgram, ScratchSizesArePowersOfTwoFromTheMinimumUp) {
  const KernelTarget target(PlatformId::P4);
  // The last size is capped, because the next power of two, 2^32, does not fit in 32 bits.
  for (const auto& [bytes, size] :
       {std::pair{0u, 0u}, {1, 1024}, {1024, 1024}, {1025, 2048}, {4096, 4096}, {0xFFFFFFFF, 0x80000000}}) {
    EXPECT_EQ(target.roundScratchSize(bytes), size);
  }
  EXPECT_EQ(target.scratchSizeForRows(33), 2048u);
}

TEST(KernelProgram, TheConstantGroupMaskCoversTheRun) {
  for (const auto& [start, count, mask] : {std::tuple{1u, 0u, 0u}, {0, 1, 1}, {2, 3, 0x1C}}) {
    EXPECT_EQ((UnitFacts{.constantGroupStart = start, .constantGroupCount = count}.getConstantGroupMask()), mask);
  }
}

}  // namespace
}  // namespace norl3d
