/*
 * Checks which widths the pixel kernel compiler builds, which facts it reports, how it lays out
 * code and what it refuses, without shading a pixel. Small token programs from the helpers go
 * through FragmentShader when they should compile, and through statusOfCompile or createPsKernel
 * when the status matters. The two layout tests skip compilation and hand code of chosen lengths
 * to the assembling functions.
 */
#include "testkit/support/allocations.h"
#include "tests/kernels/pixel/pixel_fixture.h"

namespace norl3d {
namespace {

using namespace testkit;
using namespace tok;
using enum TokenOpcode;
using Widths = std::vector<u32>;

const TokenInstruction COPY = make(MOVE, output(0), input(0));
// The numbers are tied to other places: withTexture declares resource 2, and `killPixel = 1 << 3`
// selects sampler 3.
const TokenInstruction SAMPLED = make(SAMPLE, output(0), input(0), resource(2), sampler(3));

// The condition comes from an input, so it is not known at compile time and pixels of one thread
// may disagree on it.
Code inConditional(const TokenInstruction& instruction) {
  return {make(IF_TEST, TestMode::ZERO, input(1).x()), instruction, make(END_IF)};
}

// Keeps `vectors` temporaries alive at once.
Code holding(u32 vectors) {
  // Squares its way up and then adds its way down, so every temporary is read again after the last
  // one is made. For three: t1 = t0 * t0, t2 = t1 * t1, t1 += t2, t0 += t1. `vectors` must be at
  // least 1, or vectors - 1 wraps around.
  Code code{make(MOVE, temp(0), input(0))};
  for (u32 k = 1; k < vectors; ++k) code.push_back(make(MUL, temp(k), temp(k - 1), temp(k - 1)));
  for (u32 k = vectors - 1; k-- > 0;) code.push_back(make(ADD, temp(k), temp(k), temp(k + 1)));
  code.push_back(make(MOVE, output(0), temp(0)));
  return code;
}

RefPtr<FragmentTokenProgram> withTexture(const Code& code) {
  const auto program = writePixelProgram(code);
  program->declareResource(2, ResourceDimension::TEXTURE_2D);
  return program;
}

TEST(PixelKernel, BuildsTheWidthsThatSuitTheProgram) {
  PsKernelKey keyed = COLOR_KEY;
  keyed.samplers.killPixel = 1 << 3;
  const PsKernelKey largePayload{
      .sourceDepthInPayload = true, .passesDestinationDepth = true, .passesStencil = true, .colorWriteEnable = true};
  struct Case {
    Code code;
    Widths widths;
    PsKernelKey key = COLOR_KEY;
    FeatureWords features = {};
  };
  // Rows are best read against each other. A branch around the sample costs the 32-wide code, and
  // the key's sampler bit costs the 16-wide code too, but only inside the branch. Six live vectors
  // are too many for 32-wide code and twenty for 16-wide. The last two rows differ in the feature
  // alone. Whole lists are compared, so a surplus width fails as well as a missing one.
  const Case CASES[] = {
      {{COPY}, {16, 32}},
      {inConditional(SAMPLED), {16}},
      {{SAMPLED}, {16, 32}, keyed},
      {inConditional(SAMPLED), {8}, keyed},
      {inConditional(make(SAMPLE_PROJ, output(0), input(0), resource(2), sampler(3))), {8}, keyed},
      {inConditional(make(SAMPLE_COMPARE_LEVEL0, output(0), input(0), resource(2), sampler(3), input(1))), {8}},
      {inConditional(make(ARC_SIN, output(0), input(0))), {8}},
      {holding(6), {16}},
      {holding(20), {8}},
      {{COPY}, {16, 32}, largePayload},
      {{COPY}, {16}, largePayload, {Feature::LIMIT_SIMD32_PAYLOAD}},
  };
  for (const Case& test : CASES) {
    const FragmentShader shader(KernelTarget(PlatformId::P7, test.features), *withTexture(test.code), test.key, {});
    EXPECT_EQ(shader.widths(), test.widths) << listTokens(test.code);
  }
}

TEST(PixelKernel, TellsTheUnitWhatItsPayloadHolds) {
  PsKernelKey fogged = COLOR_KEY;
  fogged.fog = {.enabled = true, .mode = FogMode::LINEAR, .inputIndex = 9};
  const PsKernelKey clipped{.passesDestinationDepth = true,
                            .passesStencil = true,
                            .barycentricSetup = BarycentricSetup::PERSPECTIVE,
                            .clipSetCount = 3};
  struct Case {
    PsKernelKey key;
    bool readsPosition;
    std::optional<u32> constant;
    // First register after the dispatch payload, first constant group, number of groups and read
    // length, in the order of the array compared below.
    std::array<u32, 4> grfStartGroupsAndPlanes;
    bool usesSourceDepth = false;
  };
  // The groups fit two vectors each, with four vectors ahead of the program's own: constant 7 is
  // vector 11, in group 5, and constant 2 is vector 6, in group 3. Reading the position also needs
  // group 0, so that row spans groups 0 to 3. In the rows that use source depth the start moves
  // from register 2 to 4.
  const Case CASES[] = {
      {COLOR_KEY, false, {}, {2, 0, 0, 3}},           {COLOR_KEY, false, 7, {2, 5, 1, 3}},
      {COLOR_KEY, true, 2, {4, 0, 4, 3}, true},       {fogged, false, {}, {4, 1, 1, 5}, true},
      {clipped, false, {}, {6, 0, 0, 1 + 2 + 4 + 2}},
  };
  for (const Case& test : CASES) {
    const auto program = writeProgram({COPY});
    program->declareInput(0, DeclarationKind::TEXCOORD, 0, MASK_XYZW, InterpolationMode::PERSPECTIVE);
    if (test.readsPosition) program->declareInput(5, DeclarationKind::POSITION, 0, MASK_XY, InterpolationMode::LINEAR);
    if (test.constant) program->markPushedConstantUsed(*test.constant);
    const FragmentShader shader(KernelTarget(PlatformId::P6), *program, test.key, {});
    const UnitFacts& facts = shader.kernel().facts();
    EXPECT_EQ(
        (std::array{facts.dispatchGrfStart, facts.constantGroupStart, facts.constantGroupCount, facts.urbReadLength}),
        test.grfStartGroupsAndPlanes);
    EXPECT_EQ(shader.kernel().pixelFacts().usesSourceDepth, test.usesSourceDepth);
    EXPECT_EQ(shader.kernel().getInputReadOffset(), 1u);
    EXPECT_EQ(facts.bindingTableEntryCount, 2u);
  }
}

TEST(PixelKernel, TellsTheUnitWhatItsCodeNeeds) {
  constexpr u32 NESTING = 15;
  Code code{make(MOVE, output(2), input(0)), make(DISCARD_TEST, TestMode::ZERO, input(0).x())};
  for (u32 k = 0; k < NESTING; ++k)
    code.push_back(make(IF_COMPARE_F, CompareCondition::LESS, input(1).x(), imm(float(k))));
  code.push_back(COPY);
  code.insert(code.end(), NESTING, make(END_IF));
  for (const bool unitAllowsBoth : {true, false}) {
    const auto program = writePixelProgram(code, 2);
    program->declareOutput(2, DeclarationKind::DEPTH, 0, MASK_Z);
    program->declareResource(2, ResourceDimension::TEXTURE_2D);
    const KernelTarget target(PlatformId::P4,
                              unitAllowsBoth ? FeatureWords() : FeatureWords{Feature::NO_PIXEL_KILL_OR_DEPTH});
    const FragmentShader shader(target, *program, COLOR_KEY, {});
    // The program discards and writes depth in both rounds. On a target with
    // NO_PIXEL_KILL_OR_DEPTH the facts must nevertheless report neither.
    EXPECT_EQ(shader.kernel().pixelFacts().writesDepth, unitAllowsBoth);
    EXPECT_EQ(shader.kernel().pixelFacts().usesDiscard, unitAllowsBoth);
    EXPECT_EQ(shader.kernel().facts().bindingTableEntryCount, 1u + 3 + 1 + 2);
    EXPECT_TRUE(shader.kernel().facts().surfaceFlag);
  }
}

// A size that the unit's code cannot hold would make threads share their scratch.
TEST(PixelKernel, TakesNoMoreScratchThanTheUnitCanBeTold) {
  constexpr u32 KB = 1024;
  constexpr std::optional<u32> REFUSED;
  const KernelTarget stepped(PlatformId::P4, {Feature::LINEAR_SCRATCH_SIZE});
  const KernelTarget doubling(PlatformId::P4);
  // A row is 32 bytes. 70 rows are 2240 bytes, which the stepped target rounds up to whole KB,
  // 3072, and the doubling one to a power of two, 4096. Their limits are 512 rows, or 16 KB, and
  // 65536 rows, or 2 MB. The last entry guards against overflow: 2^27 + 1 rows are 2^32 + 32
  // bytes, which 32 bits would cut down to 32.
  const struct {
    const KernelTarget& target;
    u32 rows;
    std::optional<u32> size;
  } SIZES[] = {
      {stepped, 0, 0},
      {stepped, 70, 3072},
      {stepped, 512, 16 * KB},
      {stepped, 513, REFUSED},
      {doubling, 0, 0},
      {doubling, 70, 4096},
      {doubling, 65536, 2048 * KB},
      {doubling, 65537, REFUSED},
      {doubling, 1u << 27 | 1, REFUSED},
  };
  for (const auto& test : SIZES) EXPECT_EQ(pixelScratchSize(test.target, test.rows), test.size) << test.rows;

  // Each element of a temporary array takes eight rows of scratch in 16-wide code and four in 8-wide code, which
  // takes the place of wider code that needs more than a thread can be given.
  const auto indexing = [](u32 elements) {
    // The index is converted from an input, so the element is unknown until the program runs and
    // the array needs storage for its declared size.
    const TokenOperand index = temp(0);
    const auto program = writePixelProgram({make(F_TO_I, index, input(0)), make(MOVE, tempArray(0, 1), input(1)),
                                            make(MOVE, output(0), tempArray(0).indexedBy(index.x()))});
    program->declareTempArray(0, elements);
    return program;
  };
  const auto widthsOf = [&](const KernelTarget& target, u32 elements) {
    return FragmentShader(target, *indexing(elements), COLOR_KEY, {}).widths();
  };
  for (const PlatformId platform : {PlatformId::P4, PlatformId::P8}) {
    const KernelTarget target(platform, {Feature::LINEAR_SCRATCH_SIZE});
    // 64 elements of eight rows are 512 rows, exactly the 16 KB that this target can be told.
    EXPECT_EQ(FragmentShader(target, *indexing(64), COLOR_KEY, {}).facts().scratchSize, 16 * KB);
    EXPECT_EQ(widthsOf(target, 64), std::vector<u32>{16});
    // 128 elements would need 1024 rows in 16-wide code but 512 in 8-wide, so that width takes
    // over. 129 need 516 rows even there, and nothing is left to build.
    EXPECT_EQ(FragmentShader(target, *indexing(128), COLOR_KEY, {}).facts().scratchSize, 16 * KB);
    EXPECT_EQ(widthsOf(target, 128), std::vector<u32>{8});
    EXPECT_EQ(statusOfCompile(target, *indexing(129), COLOR_KEY), STATUS_INVALID);
    // 65 elements take 520 rows, or 16640 bytes, which doubles up to 32 KB. 16384 elements take
    // 65536 rows in 8-wide code, exactly 2 MB, and one element more is refused.
    EXPECT_EQ(FragmentShader(KernelTarget(platform), *indexing(65), COLOR_KEY).facts().scratchSize, 32 * KB);
    EXPECT_EQ(FragmentShader(KernelTarget(platform), *indexing(16384), COLOR_KEY, {}).facts().scratchSize, 2048 * KB);
    EXPECT_EQ(statusOfCompile(KernelTarget(platform), *indexing(16385), COLOR_KEY), STATUS_INVALID);
  }
}

// Stands in for compiled code of one width. Length 0 means that the width does not exist, which
// `fits` reports. The contents are zeros, because the layout depends on lengths alone.
PixelCode codeOfLength(u32 instructions) {
  PixelCode code{.compiled = {.fits = instructions != 0}};
  EXPECT_OK(code.buffer.appendZeros(instructions * isa::INSTRUCTION_BYTES));
  return code;
}

TEST(PixelKernel, OneEntryPointLeadsToEachWidth) {
  const NativeInstruction nop{{0x0000007E, 0x20000060, 0, 0}};
  // The distance counts instructions from the one behind the jump.
  const auto jump = [](u32 distance) { return NativeInstruction{{0x00000220, 0x34001C84, 0x00001400, distance}}; };
  struct Case {
    std::array<u32, 3> lengths;
    std::vector<NativeInstruction> prologue;
  };
  // Instruction 0 is the entry of 8-wide code and instruction 1 that of 32-wide code; behind them
  // come the 16-wide, 32-wide and 8-wide code in turn. With lengths 5, 40 and 70 the 32-wide code
  // starts at 2 + 40 = 42 and the 8-wide at 42 + 70 = 112, so the jumps cover 112 - 1 = 111 and 42
  // - 2 = 40. A nop fills the entry of a missing width, and 8-wide or 16-wide code alone needs no
  // prologue.
  const Case CASES[] = {{{5, 0, 0}, {}},
                        {{0, 40, 0}, {}},
                        {{0, 40, 70}, {nop, jump(40)}},
                        {{5, 40, 0}, {jump(41), nop}},
                        {{5, 40, 70}, {jump(111), jump(40)}}};
  for (const auto& [lengths, prologue] : CASES) {
    const PixelCodes codes{codeOfLength(lengths[0]), codeOfLength(lengths[1]), codeOfLength(lengths[2])};
    KernelBuffer kernel;
    PixelFacts facts;
    ASSERT_OK(assembleBehindDispatchPrologue(KernelTarget(PlatformId::P4), codes, kernel, facts));
    ASSERT_EQ(kernel.instructionCount(), prologue.size() + lengths[0] + lengths[1] + lengths[2]);
    for (u32 k = 0; k < prologue.size(); ++k) EXPECT_EQ(kernel.instructions()[k].words, prologue[k].words);
  }
  KernelBuffer kernel;
  PixelFacts facts;
  // 32-wide code is refused on its own, though the table accepts it beside 16-wide code.
  EXPECT_EQ(assembleBehindDispatchPrologue(KernelTarget(PlatformId::P4), {.simd32 = codeOfLength(1)}, kernel, facts),
            STATUS_INVALID);
}

TEST(PixelKernel, SeparateEntryPointsAreAligned) {
  KernelBuffer kernel;
  PixelFacts facts;
  ASSERT_OK(assembleAligned(KernelTarget(PlatformId::P7), {codeOfLength(65), codeOfLength(8), codeOfLength(1)}, kernel,
                            facts));
  // Instructions have 16 bytes and each start is a multiple of 64. 65 instructions end at 1040, so
  // the next code starts at 1088; eight more end at 1216, which needs no padding. The last one
  // ends at 1232 and the buffer is padded to 1280.
  EXPECT_EQ((std::array{facts.simd8.codeOffset, facts.simd16.codeOffset, facts.simd32.codeOffset, kernel.byteSize()}),
            (std::array{0u, 1088u, 1216u, 1280u}));
  EXPECT_EQ(
      FragmentShader(KernelTarget(PlatformId::P7), *withTexture({COPY}), COLOR_KEY).kernel().facts().grfRegisterCount,
      0u);
}

TEST(PixelKernel, RefusesWhatItCannotCompile) {
  const KernelTarget target(PlatformId::P4);
  RefPtr<PsKernel> kernel;
  EXPECT_EQ(createPsKernel(target, nullptr, COLOR_KEY, kernel), STATUS_INVALID);
  EXPECT_EQ(createPsKernel(target, withTexture({COPY}).get(), COLOR_KEY, kernel), STATUS_INVALID);  // has no functions
  for (const PlatformId platform : {PlatformId::P2, PlatformId::P8}) {
    // The program is as unfinished as the one refused above with STATUS_INVALID, so the platform
    // has to be judged first to give this status.
    EXPECT_EQ(createPsKernel(KernelTarget(platform), withTexture({COPY}).get(), COLOR_KEY, kernel),
              STATUS_UNSUPPORTED_PLATFORM);
  }

  const TokenInstruction REFUSED[] = {
      make(CLAMP, output(0), input(0), input(1), input(1)),
      make(SAMPLE_COUNT_UINT, output(0), resource(2)),
      make(EMIT_VERTEX),
      make(MOVE, output(0), output(0)),
      make(MOVE, output(0), constantBuffer(0, 0).indexedBy(input(0).x())),
      make(MOVE, output(0), input(0).indexedBy(temp(0).x())),  // no range is declared
      make(MOVE, output(0).indexedBy(temp(0).x()), input(0)),
      make(MOVE, output(0), input(0), when(reg(FILE_PREDICATE, 1))),
  };
  for (const TokenInstruction& instruction : REFUSED) {
    // Each instruction is a program of its own, so one that starts to compile cannot hide behind
    // another that is still refused.
    EXPECT_EQ(statusOfCompile(target, *withTexture({instruction}), COLOR_KEY), STATUS_INVALID)
        << listTokens({&instruction, 1});
  }

  // The same key goes from refused to accepted and back, one change at a time, so each status can
  // be put down to the step before it.
  PsKernelKey clear = COLOR_KEY;
  clear.replicatesColor = true;
  EXPECT_EQ(statusOfCompile(target, *withTexture({COPY}), clear), STATUS_INVALID);  // no input is a colour
  const auto colored = withTexture({COPY});
  colored->declareInputComponents(4, DeclarationKind::COLOR, MASK_XYZW);
  EXPECT_EQ(statusOfCompile(target, *colored, clear), STATUS_INVALID);  // nothing says how it is shaded
  clear.shadeModes.color = InterpolationMode::FLAT;
  EXPECT_OK(statusOfCompile(target, *colored, clear));
  // Replicated colour leaves no way to pass destination depth, the pair that WriteCase never
  // draws.
  clear.passesDestinationDepth = true;
  EXPECT_EQ(statusOfCompile(target, *colored, clear), STATUS_INVALID);
}

TEST(PixelKernel, ReportsAFailedAllocationAndLeaksNothing) {
  const auto program = withTexture({SAMPLED});
  // Done before a watch exists, so the memory of the program itself is neither refused nor counted
  // as a leak.
  finishProgram(PlatformId::P6, *program);
  const u32 step = isLongRun() ? 1 : 13;
  // Each round allows more allocations than the last, which moves the failure through the whole
  // compilation until a round has none. A short run tries 0, 13, 26 and so on.
  for (u32 allowed = 0;; allowed += step) {
    AllocationWatch watch;
    watch.failAfter(allowed);
    RefPtr<PsKernel> kernel;
    const Status status = createPsKernel(KernelTarget(PlatformId::P6), program.get(), COLOR_KEY, kernel);
    // A kernel that was built holds memory of its own, so it has to go before the blocks are
    // counted. The count comes ahead of the way out, so the round that succeeds is checked for
    // leaks as well.
    kernel.reset();
    ASSERT_EQ(watch.liveBlocks(), 0u);
    if (!watch.hasFailed()) break;
    // The standard sorts do without memory if they must.
    ASSERT_TRUE(status == STATUS_OUT_OF_MEMORY || status.ok()) << allowed;
  }
}

}  // namespace
}  // namespace norl3d
