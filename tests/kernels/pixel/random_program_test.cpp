/*
 * Compiles seeded random programs under many settings and checks that the pixels they shade stay
 * the same. A RandomCase derives its program, scene and expected outputs from one seed, and its
 * compile method can then be called repeatedly with other settings on that one program. The tests
 * vary platform, options, register limits and scheduling, and three of them also count wide,
 * spilled or reordered kernels, so that they cannot pass without having met the case they are
 * about.
 */
#include "testkit/tokens/random_program.h"

#include "tests/kernels/pixel/pixel_fixture.h"

namespace norl3d {
namespace {

using namespace testkit;

constexpr u32 STRAIGHT = WITH_MATH | WITH_INTEGERS | WITH_PREDICATES | WITH_CONSTANT_BUFFERS | WITH_DERIVATIVES |
                         WITH_DISCARD | WITH_SAMPLING | WITH_TEXEL_LOADS;
constexpr u32 INDEXED = WITH_TEMP_ARRAYS | WITH_INDEXING | WITH_INDEXED_OUTPUTS;

// Small programs leave room for 32 pixels; calls and indexed inputs leave only eight.
const RandomProgramOptions SHAPES[] = {
    {.features = WITH_PREDICATES | WITH_DISCARD, .statements = 6, .inputCount = 1, .outputCount = 1},
    {.features = WITH_CONDITIONALS | WITH_LOOPS | WITH_PREDICATES | WITH_DISCARD | WITH_CONSTANT_BUFFERS,
     .inputCount = 2},
    {.features = STRAIGHT, .statements = 16, .inputCount = 2},
    {.features = WITH_EVERYTHING},
    {.features = WITH_SAMPLING | WITH_MATH, .statements = 5, .inputCount = 1, .outputCount = 1},
    {.features = (WITH_FLOW & ~WITH_CALLS) | INDEXED | WITH_CONSTANT_BUFFERS, .statements = 16, .inputCount = 2},
    {.features = WITH_FLOW | WITH_MATH | WITH_INTEGERS | WITH_SAMPLING, .statements = 40},
};

// The errata that change what a pixel kernel is made of.
FeatureWords randomFeatures(Random& random) {
  using enum Feature;
  FeatureWords features;
  for (const Feature feature : {FIX_INTEGER_SOURCE_MODIFIERS, SAMPLE_1D_AS_2D, SPECIAL_FLOAT_COMPARE,
                                RESOURCE_SIZE_AS_FLOAT, SCRATCH_WRITE_COMMIT, READ_SEND_RESPONSE, SEND_DEST_DEPENDENCY,
                                CONSTANTS_THROUGH_RENDER_CACHE, LINEAR_SCRATCH_SIZE, NO_THREAD_SWITCH_ON_FLOW}) {
    // Each feature takes one draw in list order, so a change to the list also changes which
    // features later entries get for a given seed.
    if (random.oneIn(3)) features.set(feature);
  }
  return features;
}

// A random program, the scene that it is run on, and what the interpreter makes of that before any pass has run.
class RandomCase {
 public:
  explicit RandomCase(u64 seed) : seed_(seed) {
    RandomProgramOptions options = SHAPES[seed % std::size(SHAPES)];
    // interpret evaluates the planes linearly in x and y, so the inputs must be declared in the
    // same way.
    options.interpolation = InterpolationMode::LINEAR;
    program_ = static_cast<FragmentTokenProgram*>(makeRandomProgram(seed, options).get());
    scene_ = makeCoarseScene(*program_, seed);
    // Has to come before the first compile, which hands this same program to finishProgram.
    expected_ = interpret(TokenInterpreter(*program_), *program_, scene_);
  }

  // Every other program keeps its subroutines.
  FragmentShader compile(PlatformId platform, const CompileSettings& settings = {}) const {
    finishProgram(platform, *program_, {.inlineFunctions = seed_ % 2 == 0});
    // Seeded afresh in each call, so all compiles of a case share one set of features and differ
    // just by platform and settings.
    Random random(seed_);
    return {KernelTarget(platform, randomFeatures(random)), *program_, COLOR_KEY, {settings, true}};
  }
  const FragmentScene& scene() const { return scene_; }
  // Tells whether the shape allows a discard, not whether this program has one. The shape must be
  // picked as in the constructor.
  bool discards() const { return (SHAPES[seed_ % std::size(SHAPES)].features & WITH_DISCARD) != 0; }

  testing::AssertionResult passes(const FragmentShader& shader) const {
    testing::AssertionResult result = shadesAs(shader, scene_, expected_);
    if (!result) result << "\nwith seed " << seed_ << ":\n" << listTokens(TokenInterpreter(*program_).instructions());
    return result;
  }

 private:
  u64 seed_;
  RefPtr<FragmentTokenProgram> program_;
  FragmentScene scene_;
  std::vector<ShaderOutputs> expected_;
};

// With seven shapes and five platforms, which have no common factor, seeds 0 to 34 meet each
// pairing of the two once.
PlatformId platformOf(u32 seed) { return PIXEL_PLATFORMS[seed % std::size(PIXEL_PLATFORMS)]; }

TEST(RandomPixelPrograms, GiveTheInterpretersResultsAtEveryWidth) {
  std::map<u32, u32> runsByWidth;
  for (u32 seed = 0; seed < seedCount(35); ++seed) {
    const RandomCase test(seed);
    const FragmentShader shader = test.compile(platformOf(seed));
    ASSERT_TRUE(test.passes(shader));
    for (const u32 width : shader.widths()) ++runsByWidth[width];
  }
  // A program may not get a kernel at each width, so these counts show that the wider ones were
  // really run.
  EXPECT_GE(runsByWidth[16], 8u);
  EXPECT_GE(runsByWidth[32], 2u);
}

TEST(RandomPixelPrograms, GiveThemWithNoOptionEachOptionAloneAndAll) {
  constexpr u32 OPTION_BITS = 13;
  // Fifteen words: no bit, all thirteen bits (8191), and each bit alone. A second round moves each
  // word on to another shape, since 15 leaves 1 when divided by 7.
  std::vector<u32> words{0, (1u << OPTION_BITS) - 1};
  for (u32 bit = 0; bit < OPTION_BITS; ++bit) words.push_back(1u << bit);
  for (u32 seed = 0; seed < seedCount(2) * words.size(); ++seed) {
    const u32 word = words[seed % words.size()];
    const RandomCase test(10'000 + seed);
    ASSERT_TRUE(test.passes(test.compile(platformOf(seed), {.options = CompileOptions::fromBits(word)})))
        << "options " << word;
  }
}

TEST(RandomPixelPrograms, GiveThemWithSoFewRegistersAndFlagsThatTheySpill) {
  u32 spilled = 0;
  for (u32 seed = 0; seed < seedCount(14); ++seed) {
    const RandomCase test(20'000 + seed);
    // A predicated discard needs two flags at once.
    const CompileSettings settings{.options = seed % 3 == 0 ? CompileOptions() : DEFAULT_COMPILE_OPTIONS,
                                   .maxRegisters = 32,
                                   .flagRegisters = test.discards() ? 2u : 1u};
    const FragmentShader shader = test.compile(platformOf(seed), settings);
    ASSERT_TRUE(test.passes(shader));
    EXPECT_LE(shader.pixelFacts().simd8.grfCount, settings.maxRegisters);
    // Counts a case when the limits caused the spill: a program that uses scratch space without
    // them as well is left out.
    spilled += shader.facts().scratchSize != 0 && !test.compile(platformOf(seed)).facts().scratchSize;
  }
  EXPECT_GE(spilled, 2u);
}

TEST(RandomPixelPrograms, ComputeTheSameBitsScheduledAsUnscheduled) {
  using enum CompileOption;
  u32 reordered = 0;
  for (u32 seed = 0; seed < seedCount(7); ++seed) {
    const RandomCase test(30'000 + seed);
    const FragmentShader plain = test.compile(PlatformId::P6);
    std::vector<ShaderOutputs> unscheduled;
    // The reference is the unscheduled kernel itself and not the interpreter, whose results are
    // held to a tolerance elsewhere; that is what lets the comparison ask for equal bits. Colours
    // of dead pixels are emptied, as they would otherwise be compared. The 8 wide results serve
    // for all widths of the scheduled kernel.
    for (const ShadedPixel& pixel : plain.shade(8, test.scene())) {
      unscheduled.push_back({pixel.alive ? pixel.colors : ShaderRegisters{}, !pixel.alive});
    }
    for (const CompileOptions options : {CompileOptions{SCHEDULE}, {SCHEDULE, RENAME_WHILE_SCHEDULING}}) {
      const FragmentShader scheduled = test.compile(PlatformId::P6, {.options = DEFAULT_COMPILE_OPTIONS | options});
      ASSERT_TRUE(shadesAs(scheduled, test.scene(), unscheduled, 0))
          << "seed " << seed << ", options " << options.bits();
      // Two kernels are compared for each seed, so the check below asks that at least half of them
      // differ from the plain one.
      reordered +=
          !std::ranges::equal(scheduled.kernel().getKernelBuffer().bytes(), plain.kernel().getKernelBuffer().bytes());
    }
  }
  EXPECT_GE(reordered, seedCount(7));
}

}  // namespace
}  // namespace norl3d
