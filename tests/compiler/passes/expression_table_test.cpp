/*
 * Checks the expression table against a plain model, a stack of maps, by making the same random
 * pushes, pops, kills and inserts on both and comparing each lookup. A second test covers kinds
 * that are not kept.
 */
#include "norl3d/compiler/passes/expression_table.h"

#include <map>

#include "testkit/support/expect.h"
#include "testkit/support/seeds.h"

namespace norl3d {
namespace {

ExpressionKey keyOf(u32 word, IlKind kind = IlKind::ALU) {
  // Distinct words give distinct keys, some of them prefixes of others: 7 becomes the value 2
  // twice, and 8 the same value three times.
  ExpressionKey key;
  key.reset(kind);
  for (u32 i = 0; i <= word % 3; ++i) key.append(word / 3);
  return key;
}

TEST(ExpressionTable, AnswersLikeAStackOfMaps) {
  constexpr u32 KEYS = 900;  // enough to outgrow the first buckets
  testkit::Random random(1);
  ExpressionTable table;
  std::vector<std::map<u32, u32>> scopes;
  for (u32 step = 0; step < 6000; ++step) {
    if (scopes.empty() || random.oneIn(150)) {
      table.pushScope();
      scopes.emplace_back();
    } else if (random.oneIn(200)) {
      table.popScope();
      scopes.pop_back();
    } else if (random.oneIn(10)) {
      const u32 result = random.below(KEYS);
      table.killRegister(result);
      // A killed register takes its expressions out of the outer scopes too, not just the
      // innermost.
      for (auto& scope : scopes) std::erase_if(scope, [&](const auto& entry) { return entry.second == result; });
    } else {
      const u32 word = random.below(KEYS);
      std::optional<u32> expected;
      for (const auto& scope : scopes) {
        if (scope.contains(word)) expected = scope.at(word);
      }
      ASSERT_EQ(table.find(keyOf(word)), expected) << step;
      // Only missing expressions are inserted, so a word is in at most one scope at a time.
      if (expected) continue;
      ASSERT_OK(table.insert(keyOf(word), scopes.back()[word] = random.below(KEYS)));
    }
  }
}

TEST(ExpressionTable, KeepsOnlyTheKindsWhoseResultsCanBeReused) {
  ExpressionTable table;
  table.pushScope();
  // Inserting this kind succeeds but stores nothing, while the other kind below is an error.
  EXPECT_OK(table.insert(keyOf(1, IlKind::STREAM_OUT), 5));
  EXPECT_EQ(table.find(keyOf(1, IlKind::STREAM_OUT)), std::nullopt);
  EXPECT_EQ(table.insert(keyOf(1, IlKind::INIT_REG), 5), STATUS_INVALID);
}

}  // namespace
}  // namespace norl3d
