/*
 * Compiles whole toy shaders and asks whether the kernel still computes what the shader means, how
 * many registers it used and what it spilled. A Shader and its Settings go into a Kernel, whose
 * status, usage and spilled rows are then compared with the expected ones. Random shaders run
 * across widths, budgets and options, hand-written ones set traps for reordering, copying and
 * reuse, and the remaining tests pin down budgets, failing allocations and memory growth. A budget
 * that is merely too small shows as noCode beside an OK status.
 */
#include "testkit/support/allocations.h"
#include "testkit/support/expect.h"
#include "testkit/support/seeds.h"
#include "tests/compiler/passes/toy_kernel.h"

namespace norl3d::toy {
namespace {

constexpr u32 OPTION_COUNT = 11;
constexpr u32 ALL_OPTIONS = (1 << OPTION_COUNT) - 1;
constexpr RegisterBudget TIGHT{.maxRegisters = PAYLOAD_REGISTERS + 6, .registerStep = 4};

// None, all, each one alone, and the usual ones a few times.
std::vector<CompileOptions> optionSets() {
  // Seventeen sets in all: indices 0 and 1 are none and all, 2 to 5 the default, 6 to 16 the
  // single bits. A seed picks by its remainder, so seed 20 runs with the default options.
  std::vector<CompileOptions> sets{{}, CompileOptions::fromBits(ALL_OPTIONS)};
  sets.insert(sets.end(), 4, DEFAULT_COMPILE_OPTIONS);
  for (u32 bit = 0; bit < OPTION_COUNT; ++bit) sets.push_back(CompileOptions::fromBits(1 << bit));
  return sets;
}

struct Variant {
  const char* name;
  Shape shape;
  Settings settings;
};

class RandomShaders : public testing::TestWithParam<Variant> {};

TEST_P(RandomShaders, KeepTheirMeaningUnderEveryOption) {
  const std::vector<CompileOptions> sets = optionSets();
  Settings settings = GetParam().settings;
  for (u32 seed = 0; seed < testkit::seedCount(static_cast<u32>(sets.size())); ++seed) {
    const Shader shader = makeRandomShader(seed, GetParam().shape);
    settings.options = sets[seed % sets.size()];
    const Kernel kernel(shader, settings);
    ASSERT_TRUE(kernel.computesWhatTheShaderMeans()) << "seed " << seed << ", options " << settings.options.bits();
    // A kernel that spills must also report noCode, and one that does not spill must not, yet the
    // meaning checked above has to hold for both.
    EXPECT_EQ(kernel.usage().noCode, kernel.spilledRows() != 0);
  }
}

const Variant VARIANTS[] = {
    {"EightWide", {}, {}},
    {"SixteenWide", {}, {.width = 16}},
    {"Spilling", {}, {.budget = TIGHT}},
    {"Subroutines", {.statements = 15, .subroutines = 2}, {}},
    {"SubroutinesSixteenWide", {.statements = 15, .subroutines = 2}, {.width = 16}},
    {"SubroutinesSpilling", {.statements = 15, .subroutines = 2}, {.budget = TIGHT}},
};
INSTANTIATE_TEST_SUITE_P(PassDriver, RandomShaders, testing::ValuesIn(VARIANTS),
                         [](const auto& variant) { return variant.param.name; });

using enum Op;

Statement saturated(Statement statement) {
  statement.saturate = true;
  return statement;
}
Statement loop(Body body) { return {.op = LOOP, .body = std::move(body)}; }
Statement inHalfOfTheLanes(Body body, Body otherwise = {}) {
  return {.op = IF, .a = input(0), .b = eighths(4), .body = std::move(body), .otherwise = std::move(otherwise)};
}
// Reads a flag without setting it, so selects by flags 0, 1 and 2 in a row have all three live
// from the start of the shader.
Statement selectBy(u32 flag, u32 result) { return {SELECT, var(result), input(0), input(1), flag}; }

TEST(PassDriver, KeepsTheMeaningOfTreacherousShaders) {
  const struct {
    const char* name;
    Shader shader;
  } CASES[] = {
      {"a copy of a loop variable outlives the update",
       {{loop({{MOVE, var(4), var(0)}, {ADD, var(0), var(0), input(1)}, {ADD, var(1), var(1), var(4)}})}}},
      {"a sum is needed again after its variable has moved on",
       {{{ADD, var(0), input(1), input(1)}, loop({{ADD, var(1), input(1), input(1)}, {FRACTION, var(0), var(0)}})}}},
      {"a value is read both clamped and not",
       {{{ADD, var(4), var(2), input(1)}, {MULTIPLY, var(0), var(4), input(1)}, saturated({MOVE, var(1), var(4)})}}},
      {"a loop writes the element that was read before it",
       {{{MOVE, var(0), element(0)}, loop({{ADD, var(1), var(1), element(0)}, {MOVE, element(0), var(1)}})}}},
      {"a subroutine writes the element that was read before the call",
       {{{MOVE, var(0), element(0)}, {.op = CALL}, {MOVE, var(1), element(0)}}, {{{MOVE, element(0), input(1)}}}}},
      {"a block load in the else-part ignores the lanes that hold the then-part's results",
       {{inHalfOfTheLanes({{FRACTION, var(0), var(5)}, {MOVE, var(1), input(1)}},
                          {{ADD, var(0), buffer(0), buffer(40)}, {ADD, var(1), buffer(9), buffer(41)}})}}},
      {"a block load in a loop ignores the lanes that have left it",
       {{loop({{ADD, var(4), var(4), input(1)},
               {FRACTION, var(0), var(4)},
               {.op = BREAK_IF, .a = var(0), .b = eighths(4)},
               {MULTIPLY, var(0), buffer(3), var(4)}})}}},
      {"only some lanes set a flag", {{inHalfOfTheLanes({{SET_FLAG, {}, input(1), eighths(4), 0}}), selectBy(0, 0)}}},
      {"three flags are live at once", {{selectBy(0, 0), selectBy(1, 1), selectBy(2, 2), selectBy(0, 3)}}},
  };
  for (const auto& [name, shader] : CASES) {
    for (const Settings& settings : {Settings{}, Settings{.options = {}}, Settings{.width = 16}}) {
      EXPECT_TRUE(Kernel(shader, settings).computesWhatTheShaderMeans()) << name;
    }
  }
}

Shader straightShader(u32 statements) { return makeRandomShader(1, {.statements = statements, .maxDepth = 0}); }

TEST(PassDriver, RaisesTheBudgetOnlyAsFarAsItMust) {
  const Shader shader = straightShader(12);
  // A step of one register finds the exact need, from which the cases below are derived. The
  // asserts keep it under 64, so that a single step of 64 is enough, and far enough above the
  // payload for needed - 4 to be a usable budget.
  const u32 needed = Kernel(shader, {.budget = {.maxRegisters = 128, .registerStep = 1}}).usage().registersUsed;
  ASSERT_GT(needed, PAYLOAD_REGISTERS + 6);
  ASSERT_LT(needed, 64u);

  const struct {
    RegisterBudget budget;
    u32 used;
    bool noCode;
  } CASES[] = {
      {{.maxRegisters = 128, .registerStep = 64}, 64, false},
      {{.maxRegisters = needed, .registerStep = 64, .spillAllowed = false}, needed, false},
      {{.maxRegisters = needed - 4, .registerStep = 2, .spillAllowed = false}, needed - 4, true},
      {{.maxRegisters = needed - 4, .registerStep = 64}, needed - 4, true},
  };
  // With a need of 30, for example, a step of 64 hands out 64, a cap of 30 cuts that step to 30,
  // and a cap of 26 ends in noCode with 26 used. Spilled rows appear in that last situation if the
  // budget allows them, and the status stays OK in all four cases.
  for (const auto& [budget, used, noCode] : CASES) {
    const Kernel kernel(shader, {.budget = budget});
    EXPECT_OK(kernel.status());
    EXPECT_EQ(kernel.usage().registersUsed, used);
    EXPECT_EQ(kernel.usage().noCode, noCode);
    EXPECT_EQ(kernel.spilledRows() != 0, noCode && budget.spillAllowed);
  }
}

TEST(PassDriver, SpillsFlagsEvenWhereRegistersMayNotBe) {
  const Shader shader{{selectBy(0, 0), selectBy(1, 1), selectBy(2, 2)}};
  const Kernel kernel(shader,
                      {.width = 16, .budget = {.maxRegisters = 128, .registerStep = 16, .spillAllowed = false}});
  EXPECT_FALSE(kernel.usage().noCode);
  EXPECT_TRUE(kernel.computesWhatTheShaderMeans());
}

TEST(PassDriver, GivesUpWhenOneInstructionNeedsMoreThanThereIs) {
  // Unlike a budget that is merely short, this one must fail in the status, although spilling is
  // not forbidden.
  EXPECT_EQ(Kernel(straightShader(12), {.budget = {.maxRegisters = 4, .registerStep = 4}}).status(), STATUS_INVALID);
}

TEST(PassDriver, ReportsEveryFailedAllocation) {
  const Shader shader = makeRandomShader(3, {.statements = 3, .subroutines = 1});
  const Settings settings{.options = CompileOptions::fromBits(ALL_OPTIONS), .budget = TIGHT};
  const u64 stride = testkit::isLongRun() ? 1 : 97;
  // Lets a later allocation fail in every round until a compile gets through without a failure,
  // which ends the loop. A short run strides by 97 and so tries a sample; a long one tries every
  // count from 8 on.
  for (u64 count = 8;; count += stride) {  // the first few make the empty kernel
    testkit::AllocationWatch watch;
    watch.failAfter(count);
    // The kernel is a temporary that is gone at the end of this statement, so a block still alive
    // below is a leak. Failing is switched off before the asserts, which may allocate themselves.
    const Status status = Kernel(shader, settings).status();
    watch.stopFailing();
    ASSERT_EQ(status, watch.hasFailed() ? STATUS_OUT_OF_MEMORY : STATUS_OK) << count;
    ASSERT_EQ(watch.liveBlocks(), 0u);
    if (!watch.hasFailed()) break;
  }
}

TEST(PassDriver, MemoryGrowsWithTheLengthOfTheProgram) {
  const auto peakBytes = [](u32 statements) {
    const Shader shader = makeRandomShader(2, {.statements = statements, .maxDepth = 1});
    testkit::AllocationWatch watch;
    EXPECT_OK(Kernel(shader).status());
    return watch.peakBytes();
  };
  // Eight times the statements may take less than twelve times the peak. Quadratic growth would
  // come near 64 times and fail.
  EXPECT_LT(peakBytes(320), 12 * peakBytes(40));
}

}  // namespace
}  // namespace norl3d::toy
