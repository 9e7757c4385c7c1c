#include "testkit/support/allocations.h"
#include "testkit/support/expect.h"
#include "testkit/support/seeds.h"
#include "tests/compiler/passes/toy_kernel.h"

namespace norl3d::toy {
namespace {

constexpr u32 OPTION_COUNT = 11;
constexpr u32 ALL_OPTIONS = (1 << OPTION_COUNT) - 1;
constexpr RegisterBudget TIGHT{.maxRegisters = PAYLOAD_REGISTERS + 6, .registerStep = 4};

// None, each one alone, the usual ones, and all.
std::vector<CompileOptions> optionSets() {
  std::vector<CompileOptions> sets{{}, DEFAULT_COMPILE_OPTIONS, CompileOptions::fromBits(ALL_OPTIONS)};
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
    for (const CompileOptions options : {DEFAULT_COMPILE_OPTIONS, sets[seed % sets.size()]}) {
      settings.options = options;
      const Kernel kernel(shader, settings);
      ASSERT_TRUE(kernel.computesWhatTheShaderMeans()) << "seed " << seed << ", options " << options.bits();
      EXPECT_EQ(kernel.usage().noCode, kernel.spilledRows() != 0);
      EXPECT_EQ(kernel.usage().noCode, settings.budget.maxRegisters == TIGHT.maxRegisters);
    }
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

}  // namespace
}  // namespace norl3d::toy
