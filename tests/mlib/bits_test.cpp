/*
 * Checks bit fields, wrapping windows, padding and the fast copy against worked values and edge
 * cases; the tests share no state.
 */
#include <array>
#include <numeric>

#include <gtest/gtest.h>

#include "norl3d/mlib/arithmetic.h"
#include "norl3d/mlib/bit_field.h"
#include "norl3d/mlib/fast_copy.h"

namespace norl3d {
namespace {

TEST(Field, LeavesItsNeighboursAlone) {
  constexpr Field MIDDLE{.dword = 1, .high = 11, .low = 9};
  constexpr Field WHOLE{.dword = 0, .high = 31, .low = 0};
  std::array<u32, 2> words = {0, 0xFFFF0000};
  // 0xFD is wider than the three bits of the field: its low bits 101 land as 0xA00 and the rest is
  // dropped. Read back, 101 is 5, or -3 with a sign.
  MIDDLE.set(words, 0xFD);
  WHOLE.set(words, -2);
  EXPECT_EQ(words, (std::array<u32, 2>{0xFFFFFFFE, 0xFFFF0A00}));
  EXPECT_EQ(MIDDLE.get(words), 5u);
  EXPECT_EQ(MIDDLE.getSigned(words), -3);
}

TEST(Arithmetic, WindowsWrapAndPaddingTakesAnyAlignment) {
  // Both ends count as inside, across the wrap.
  for (u32 sequence : {0xFFFFFFFEu, 0u, 2u}) EXPECT_TRUE(inWindow(sequence, 0xFFFFFFFE, 2));
  for (u32 sequence : {0xFFFFFFFDu, 3u}) EXPECT_FALSE(inWindow(sequence, 0xFFFFFFFE, 2));
  // 13 pads by 5 to 18, so the alignment need not be a power of two.
  EXPECT_EQ(std::tuple(paddingTo(13u, 6), paddingTo(16u, 8), paddingTo(5u, 0)), std::tuple(5u, 0u, 0u));
}

TEST(FastCopy, CopiesExactlyTheBytesAskedForAtEveryAlignment) {
  alignas(16) std::array<u8, 160> source;
  // The source has no zero byte, so a stray write shows in the zeroed destination.
  std::iota(source.begin(), source.end(), u8{1});
  for (u32 to = 0; to < 16; ++to) {
    for (u32 from : {0, 3}) {
      for (u32 size : {0, 1, 15, 16, 31, 48, 130}) {
        alignas(16) std::array<u8, 160> actual{}, expected{};
        fastCopy(&actual[to], &source[from], size);
        std::copy_n(&source[from], size, &expected[to]);
        ASSERT_EQ(actual, expected) << to << ' ' << from << ' ' << size;
      }
    }
  }
}

}  // namespace
}  // namespace norl3d
