/*
 * Compiles small vertex programs for P7 and P8, shades a few vertices with the resulting kernels
 * and checks what they write. The programs come from the shared lowering cases, from a random
 * generator or from token lists spelled out here. Some tests ask compareWithInterpreter for a
 * report, where empty text means that the kernel and the token interpreter agree; others compare
 * headers, positions and sizes with values worked out beforehand. A program has to be finished for
 * its platform before a kernel can be created from it, which compile() does on the way.
 */
#include <cmath>

#include "norl3d/compiler/native/vector_float.h"
#include "norl3d/kernels/p8/vs_kernel_p8.h"
#include "norl3d/kernels/stage/vs_il_kernel.h"
#include "testkit/support/expect.h"
#include "testkit/support/seeds.h"
#include "testkit/tokens/random_program.h"
#include "testkit/tokens/written_program.h"
#include "tests/kernels/lowering/lowering_cases.h"

namespace norl3d {
namespace {

using namespace testkit;
using namespace tok;
using enum TokenOpcode;
using Kind = DeclarationKind;

const KernelTarget P7(PlatformId::P7);
const KernelTarget P8(PlatformId::P8);

// Turns a failed status into an exception, so that a caller never goes on with an empty kernel and
// needs no check of its own.
template <class Kernel, class... Arguments>
VertexShader compileAs(const KernelTarget& target, TokenProgram& program, const Arguments&... arguments) {
  RefPtr<Kernel> kernel;
  if (createObject<Kernel>(kernel, target, &program, arguments...).failed()) throw KernelFault("the compile fails");
  return {program, *kernel};
}

// The platform picks the kernel class: P8 gets VsKernelP8, which takes no VertexKey, and any other
// target gets VsIlKernel with the vertex header switched on. finishProgram works on the caller's
// program in place. A test that wants other finishing options calls it beforehand, and the program
// then passes through it twice.
VertexShader compile(const KernelTarget& target, TokenProgram& program, const CompileSettings& settings = {}) {
  finishProgram(target.platform, program);
  if (target.platform == PlatformId::P8) return compileAs<VsKernelP8>(target, program, settings);
  return compileAs<VsIlKernel>(target, program, VertexKey{.writesVertexHeader = true}, settings);
}

class IlVertexKernel : public testing::TestWithParam<KernelTarget> {
 protected:
  // Gives each generated program three vertices and compares the kernel with the interpreter.
  // ASSERT_TRUE leaves this helper at the first seed that disagrees, so one run reports one
  // failing program, named by the trace.
  void checkRandomPrograms(const RandomProgramOptions& options, u32 seeds, const CompileSettings& settings = {}) {
    // The flag counts as 0 or 1, so the first seed is 0 or 1048576. Targets with
    // READ_SEND_RESPONSE therefore run other programs than the targets without it.
    const u32 firstSeed = GetParam().features.has(Feature::READ_SEND_RESPONSE) << 20;
    for (u32 seed = firstSeed; seed < firstSeed + seedCount(seeds); ++seed) {
      SCOPED_TRACE(seed);
      const RefPtr<TokenProgram> program = makeRandomProgram(seed, options);
      // Even seeds are finished with their subroutines inlined and odd seeds with the calls left
      // in, so both forms get covered by one range of seeds.
      finishProgram(GetParam().platform, *program, {.inlineFunctions = seed % 2 == 0});
      // The third vertex has a thread to itself.
      const ShaderInputs vertices[] = {makeRandomInputs(*program, 1, seed), makeRandomInputs(*program, seed, seed),
                                       makeRandomInputs(*program, ~seed, seed)};
      const std::string report = compile(GetParam(), *program, settings).compareWithInterpreter(vertices);
      ASSERT_TRUE(report.empty()) << report;
    }
  }
};

// P7 runs twice, once plain and once with the features in LOWERING_ERRATA, because these change
// the code that is generated for the same program.
INSTANTIATE_TEST_SUITE_P(, IlVertexKernel, testing::Values(P7, KernelTarget(PlatformId::P7, LOWERING_ERRATA), P8),
                         nameOfTarget);

TEST_P(IlVertexKernel, RunsEveryCase) {
  // Static, so the vertices are built once and shared by the runs for all three targets. Nothing
  // may modify them.
  static const std::array PAIRS{makeCaseVertices(0), makeCaseVertices(1), makeCaseVertices(2), makeCaseVertices(3)};
  for (const VertexCase& each : loweringCases()) {
    SCOPED_TRACE(each.name);
    // One kernel serves all four sets of vertices; only the inputs change between the comparisons.
    // The tolerance belongs to the case, since some operations may differ slightly from the
    // interpreter.
    const VertexShader shader = compile(GetParam(), *makeVertexProgram(each.code));
    for (const auto& vertices : PAIRS) {
      const std::string report = shader.compareWithInterpreter(vertices, each.tolerance);
      ASSERT_TRUE(report.empty()) << report;
    }
  }
}

TEST_P(IlVertexKernel, RunsRandomPrograms) {
  checkRandomPrograms({.stage = ShaderStage::VERTEX, .features = WITH_EVERYTHING}, 20);
}

// Caps the kernel at 32 registers, which the run above does not do. With only two inputs, fewer of
// those registers are taken before the program's own values need a place.
TEST_P(IlVertexKernel, RunsRandomProgramsInFewRegisters) {
  checkRandomPrograms({.stage = ShaderStage::VERTEX, .features = WITH_EVERYTHING, .inputCount = 2}, 6,
                      {.maxRegisters = 32});
}

// The first vertex stays in the inner loop after the second has left it, predicate and all.
TEST(IlVertexKernelFlow, APredicateSetInALoopSurvivesTheIterationsOfOtherVertices) {
  const auto t = [](u32 i) { return temp(i); };
  // The predicate is set inside the inner loop and read after it, negated, by the LERP that writes
  // t(5).z. That value reaches output 1, so a predicate spoiled by the extra passes of the other
  // vertex shows in the comparison. U_MAX keeps the counter at 1 or more, because a counter that
  // started at 0 would step past zero at the first decrement.
  const std::vector<TokenInstruction> code{
      make(MOVE, output(0), input(0)),
      make(MOVE, t(2), input(0).swizzled("ywwx")),
      make(MOVE, t(5), input(1)),
      make(MUL, t(6), input(0).swizzled("xzwx"), imm(8.0f)),
      make(MUL, t(7), input(1).swizzled("xywz"), imm(8.0f)),
      make(F_TO_I, t(7), t(7)),
      make(AND, t(7), t(7), imm(3)),
      make(MOVE, t(43), input(1).swizzled("wwzz")),
      make(FOR, t(18).masked(MASK_X), imm(0), imm(3), imm(2)),
      make(U_MAX, t(19), t(7).y(), imm(1)),
      make(REPEAT),
      make(I_ADD, t(19), t(19), imm(-1)),
      make(COMPARE_MASK_I, CompareCondition::GREATER, predicate().masked(MASK_X | MASK_Y), t(6).y(),
           t(6).swizzled("zxyx").abs()),
      make(UNTIL, TestMode::ZERO, t(19).x()),
      make(LERP, t(5).masked(MASK_Z), imm(0.5f), t(5).swizzled("wxzx"), imm(0.25f), when(-predicate().y())),
      make(IF_COMPARE_F, CompareCondition::GREATER, t(2).y(), t(43).w().abs()),
      make(END_IF),
      make(END_FOR),
      make(ADD, output(1), t(5), imm(2.0f))};
  // Input 1's y decides how often the inner loop runs: it is multiplied by 8, made an integer and
  // masked with 3. The first vertex has 0.375, which gives 3 and three passes. The second has
  // -1.875, which gives -15, then 1 after the mask, and a single pass.
  ShaderInputs vertices[2];
  vertices[0].inputs = {{0, ShaderValue::of(1.0f, -0.25f, 1.125f, 0.125f)},
                        {1, ShaderValue::of(1.0f, 0.375f, 0.125f, -1.375f)}};
  vertices[1].inputs = {{0, ShaderValue::of(0.625f, -1.0f, 1.25f, 1.75f)},
                        {1, ShaderValue::of(1.25f, -1.875f, -1.875f, 0.375f)}};
  // The program is made anew for each target, because compile() finishes it in place for one
  // platform.
  for (const KernelTarget& target : {P7, P8}) {
    const RefPtr<TokenProgram> program = makeVertexProgram(code);
    const std::string report = compile(target, *program).compareWithInterpreter(vertices);
    EXPECT_TRUE(report.empty()) << report;
  }
}

// Each call of the subroutine hands back a predicate of its own, although it always hands it back in the same place.
TEST_P(IlVertexKernel, ReadsAfterEachCallOfASubroutineThePredicateThatThisCallSet) {
  constexpr tok::Label OUTER{60}, INNER{53};
  const auto t = [](u32 i) { return temp(i); };
  // Doubles t(5) where the predicate is on. The swizzle reads y for the x channel, since the
  // subroutine sets only y, z and w and leaves the predicate's x unwritten.
  const TokenInstruction scale = make(MUL, t(5), t(5), imm(2.0f), when(predicate().swizzled("ywzw")));
  // INNER counts its calls in t(7) and sets the predicate where the count exceeds 1. After the
  // first call 1 > 1 is false and t(5) stays; after the second 2 > 1 is true and t(5) is doubled.
  // Output 1 is thus twice input 1. Were both scalings to read the first predicate, it would be
  // input 1 unchanged, and with the second predicate for both it would be four times as much.
  const std::vector<TokenInstruction> code{
      make(MOVE, output(0), input(0)),
      make(MOVE, t(5), input(1)),
      make(MOVE, t(7), imm(0)),
      make(CALL, OUTER),
      make(MOVE, output(1), t(5)),
      make(RETURN),
      make(FUNCTION, OUTER),
      make(CALL, INNER),
      scale,
      make(CALL, INNER),
      scale,
      make(RETURN),
      make(FUNCTION, INNER),
      make(I_ADD, t(7), t(7), imm(1)),
      make(COMPARE_MASK_U, CompareCondition::GREATER, predicate().masked(MASK_Y | MASK_Z | MASK_W), t(7), imm(1)),
      make(RETURN)};
  const RefPtr<TokenProgram> program = makeVertexProgram(code);
  // Keeps the two subroutines as real calls. This has to come before compile(), which finishes the
  // program without that option.
  finishProgram(GetParam().platform, *program, {.inlineFunctions = false});
  const std::string report = compile(GetParam(), *program).compareWithInterpreter(makeCaseVertices(0));
  EXPECT_TRUE(report.empty()) << report;
}

// On its face a direction has the coordinates that the API defines, and their gradients are what a small step shows.
TEST_P(IlVertexKernel, ProjectsTheGradientsOfACubeMapOntoItsFace) {
  using Vector = TextureRequest::Vector;
  // Faces come in pairs for each axis, the positive one first, so face / 2 is the major axis. Both
  // coordinates are divided by its magnitude. For face 0 and the direction (2, -0.75, 1) this
  // gives s = -1 / 2 = -0.5 and t = 0.75 / 2 = 0.375.
  const auto onFace = [](u32 face, const Vector& d) {
    const float major = std::fabs(d[face / 2]);
    const float s[] = {-d[2], d[2], d[0], d[0], d[0], -d[0]}, t[] = {-d[1], -d[1], d[2], -d[2], -d[1], -d[1]};
    return std::array{s[face] / major, t[face] / major};
  };
  const auto valueOfVector = [](const Vector& v) { return ShaderValue::of(v[0], v[1], v[2], 0.0f); };
  // The second gradient is read negated and with x and z swapped. The vertex below supplies it
  // negated and reversed, so the two cancel and the sampler should see ALONG_Y; an operand
  // modifier lost on the way would show in gradientY.
  const VertexShader shader = compile(
      GetParam(), *makeVertexProgram({make(SAMPLE_GRADIENT, output(0), input(0), resource(vertex_case::TEXTURE_CUBE),
                                           sampler(0), input(1), -input(2).swizzled("zyxw"))}));
  constexpr Vector ALONG_X{0.3f, -0.2f, 0.5f}, ALONG_Y{-0.1f, 0.7f, 0.4f};
  for (u32 face = 0; face < 6; ++face) {
    SCOPED_TRACE(face);
    // The major axis is then set to 2 or -2, larger than the other components, so the face is
    // never in doubt.
    Vector direction{0.5f, -0.75f, 1.0f};
    direction[face / 2] = face % 2 == 0 ? 2.0f : -2.0f;
    TextureRequest seen;
    const ShaderInputs vertex{
        .inputs = {{0, valueOfVector(direction)},
                   {1, valueOfVector(ALONG_X)},
                   {2, valueOfVector({-ALONG_Y[2], -ALONG_Y[1], -ALONG_Y[0]})}},
        .texture = [&](const TextureRequest& request) { return syntheticTexture(seen = request); }};
    // The shaded result is dropped. What counts is the request that the texture callback stored in
    // `seen`.
    shader.shade({&vertex, 1});

    // The step moves the major axis too, so the expected gradient includes the change of the
    // divisor. On face 0 along ALONG_X, s changes by (-0.5 + 0.5 * 0.3) / 2 = -0.175, whereas
    // dividing the numerator's change alone would give -0.25. A finite step is only an
    // approximation, hence the tolerance of 1e-3.
    constexpr float STEP = 1.0f / 256;
    const auto moved = [&](const Vector& by) {
      return onFace(face, {direction[0] + STEP * by[0], direction[1] + STEP * by[1], direction[2] + STEP * by[2]});
    };
    // The third coordinate carries the number of the face, in the order of the tables in onFace.
    EXPECT_EQ(seen.coordinate[2], float(face));
    for (const u32 st : {0, 1}) {
      const float here = onFace(face, direction)[st];
      EXPECT_FLOAT_EQ(seen.coordinate[st], here);
      EXPECT_NEAR(seen.gradientX[st], (moved(ALONG_X)[st] - here) / STEP, 1e-3);
      EXPECT_NEAR(seen.gradientY[st], (moved(ALONG_Y)[st] - here) / STEP, 1e-3);
    }
  }
}

// The sampler answers the number of samples in x and, in y, whether they lie in the known pattern.
TEST(IlLoweringP8, AnswersTheQueriesAboutSamples) {
  struct Case {
    u32 count, pattern;
    ShaderValue position, swizzledPosition;
  };
  // With four samples in the known pattern, sample 2 lies at (-6, 2), and the swizzle yxzx turns
  // that into (2, -6, 0, -6). Without the pattern the position is zero whatever the sample number.
  const Case CASES[] = {
      {4, 1, ShaderValue::of(-6.0f, 2.0f, 0.0f, 0.0f), ShaderValue::of(2.0f, -6.0f, 0.0f, -6.0f)},
      {1, 0, ShaderValue::all(0.0f), ShaderValue::all(0.0f)},
  };
  const TokenOperand surface = resource(vertex_case::TEXTURE_2D);
  const VertexShader shader =
      compile(P8, *makeVertexProgram({make(SAMPLE_COUNT_FLOAT, output(0), surface.swizzled("yxzx")),
                                      make(SAMPLE_COUNT_UINT, output(1), surface),
                                      make(SAMPLE_POSITION, output(2), surface, input(0).y()),
                                      make(SAMPLE_POSITION, output(3), surface, input(0).z()),
                                      make(LOAD_MULTISAMPLE, output(4), input(0), surface, input(0).y()),
                                      make(SAMPLE_POSITION, output(5), surface.swizzled("yxzx"), input(0).y())}));
  for (const auto& [count, pattern, position, swizzledPosition] : CASES) {
    SCOPED_TRACE(pattern);
    // Input 0 is an integer vector that serves several operands: y asks for sample 2, z asks for
    // sample 4, which is past the last of four and must give zeros, and w is the level of the
    // load.
    const ShaderInputs vertex{.inputs = {{0, ShaderValue::of(0, 2, 4, 1)}},
                              .texture = [&](const TextureRequest& request) {
                                if (request.kind == TextureRequest::Kind::LOAD) return syntheticTexture(request);
                                // The two sevens fill channels that hold no answer; they must not
                                // reach an output.
                                return ShaderValue::of(count, pattern, 7u, 7u);
                              }};
    const ShaderRegisters outputs = shader.shade({&vertex, 1})[0].outputs;
    EXPECT_EQ(outputs.at(0), ShaderValue::of(0.0f, float(count), 0.0f, float(count)));
    EXPECT_EQ(outputs.at(1), ShaderValue::of(count, 0u, 0u, 0u));
    EXPECT_EQ(outputs.at(2), position);
    EXPECT_EQ(outputs.at(3), ShaderValue::all(0.0f));
    EXPECT_EQ(
        outputs.at(4),
        syntheticTexture({.kind = TextureRequest::Kind::LOAD, .coordinate = {0, 2}, .level = 1, .sampleNumber = 2}));
    EXPECT_EQ(outputs.at(5), swizzledPosition);
  }
}

TEST(IlLowering, PacksOnlyTheFloatsThatAByteHolds) {
  const auto pack = [](float x, float y = 0, float z = 0, float w = 0) {
    return packVectorFloatImmediate(ShaderValue::of(x, y, z, w).bits);
  };
  // x lands in the lowest byte and w in the highest: 0.25 becomes 0x10, -2 becomes 0xC0, -0 keeps
  // its sign as 0x80 and 15.5 becomes 0x6F. A value such as 1.03125, which needs a fifth fraction
  // bit, has no byte, and the whole vector is then refused.
  EXPECT_EQ(pack(0.25f, -2.0f, -0.0f, 15.5f), 0x6F80C010u);
  for (const float value : {0.125f, 0.1f, 16.0f, 1.03125f}) EXPECT_EQ(pack(value), std::nullopt) << value;
}

// The position is output 0, and input n goes to output n.
RefPtr<TokenProgram> makeCopyingProgram(u32 outputs) {
  std::vector<TokenInstruction> code;
  for (u32 k = 0; k < outputs; ++k) code.push_back(make(MOVE, output(k), input(k)));
  return makeVertexProgram(code);
}

// x and y are the smallest and largest point size, and z is the depth that replaces the shader's
// own. The cases below rely on this: size 0.25 is raised to 1, size 99 is cut to 16.
const ShaderValue VERTEX_CONSTANT = ShaderValue::of(1.0f, 16.0f, 0.75f, 0.0f);
// The size is held in eighths from bit 8 upwards, so 1.5 becomes 12 << 8, or 0xC00.
constexpr u32 pointSizeBits(float size) { return static_cast<u32>(size * 8) << 8; }

TEST(IlVertexHeader, HasThePointSizeTheClipBitsAndTheProjectedPosition) {
  struct Case {
    FeatureWords features;
    float w, size;
    u32 bits;
    ShaderValue projected;
  };
  constexpr u32 CLIP_BITS = 0b101, NEGATIVE_W = 0x80;
  // The projected position is x, y and z divided by w, with 1 / w in the last channel. For a
  // negative w the two features differ: NEGATIVE_W_CLIP_FLAG sets the extra bit and clears all
  // four channels, while NEGATIVE_W_ZERO_POSITION clears x, y and z but keeps 1 / w. With a
  // positive w the first changes nothing.
  const Case cases[] = {
      {{}, 2.0f, 4.0f, pointSizeBits(4), ShaderValue::of(0.5f, 1.0f, 1.5f, 0.5f)},
      {{}, -2.0f, 0.25f, pointSizeBits(1), ShaderValue::of(-0.5f, -1.0f, -1.5f, -0.5f)},
      {{Feature::NEGATIVE_W_CLIP_FLAG}, 2.0f, 99.0f, pointSizeBits(16), ShaderValue::of(0.5f, 1.0f, 1.5f, 0.5f)},
      {{Feature::NEGATIVE_W_CLIP_FLAG}, -2.0f, 1.5f, pointSizeBits(1.5f) | NEGATIVE_W, ShaderValue::all(0.0f)},
      {{Feature::NEGATIVE_W_ZERO_POSITION}, -2.0f, 1.0f, pointSizeBits(1), ShaderValue::of(0.0f, 0.0f, 0.0f, -0.5f)},
  };
  for (const Case& c : cases) {
    const RefPtr<TokenProgram> program = makeCopyingProgram(3);
    // The three distances take clip bits 0 to 2: -1 sets bit 0, 0 leaves bit 1 clear and NaN sets
    // bit 2, which gives 0b101. The -1 in output 2's w is not declared as a distance and sets
    // nothing.
    program->declareOutput(1, Kind::CLIP_DISTANCE, 0, MASK_XY);
    program->declareOutput(1, Kind::POINT_SIZE, 0, MASK_W);
    program->declareOutput(2, Kind::CULL_DISTANCE, 0, MASK_Z);
    const ShaderInputs vertex{.inputs = {{0, ShaderValue::of(1.0f, 2.0f, 3.0f, c.w)},
                                         {1, ShaderValue::of(-1.0f, 0.0f, -1.0f, c.size)},
                                         {2, ShaderValue::of(1.0f, 1.0f, NAN, -1.0f)}}};
    const VertexShader shader(KernelTarget(PlatformId::P7, c.features), *program,
                              {.writesPointSize = true, .writesVertexHeader = true});
    const ShadedVertex shaded = shader.shade({&vertex, 1}, VERTEX_CONSTANT)[0];
    EXPECT_EQ(shaded.header, ShaderValue::of(0u, 0u, 0u, c.bits | CLIP_BITS));
    EXPECT_EQ(shaded.projectedPosition, c.projected);
  }
}

TEST(IlVertexHeader, ReplacesTheDepthAlsoOfAPositionInScratchMemory) {
  // The marked range makes the outputs indexable, which moves them to scratch memory. The depth
  // must be replaced before the division by w in both cases: 0.75 / 2 is 0.375, while the shader's
  // own 3 would give 1.5.
  for (const bool indexed : {false, true}) {
    const RefPtr<TokenProgram> program = makeCopyingProgram(2);
    if (indexed) program->markOutputRange(0, 1);
    const ShaderInputs vertex{.inputs = {{0, ShaderValue::of(1.0f, 2.0f, 3.0f, 2.0f)}, {1, ShaderValue::all(7.0f)}}};
    const VertexShader shader(P7, *program, {.replacesDepth = true, .writesVertexHeader = true});
    const ShadedVertex shaded = shader.shade({&vertex, 1}, VERTEX_CONSTANT)[0];
    EXPECT_EQ(shaded.outputs.at(0), ShaderValue::of(1.0f, 2.0f, 0.75f, 2.0f));
    EXPECT_EQ(shaded.projectedPosition.f(CHANNEL_Z), 0.375f);
  }
}

TEST_P(IlVertexKernel, WritesLongVerticesInSeveralMessages) {
  for (const u32 outputs : {12, 13, 26, 27, 34}) {
    ShaderInputs vertex;
    // Each output holds a number of its own, so a row that ends up in the wrong place or message
    // is noticed.
    for (u32 k = 0; k < outputs; ++k) vertex.inputs[k] = ShaderValue::all(float(k + 1));
    const VertexShader shader(GetParam(), *makeCopyingProgram(outputs));
    EXPECT_EQ(shader.compareWithInterpreter({&vertex, 1}), "");
    // The entry holds two vectors more than the outputs and is counted in pairs, rounded up: 12
    // outputs need 7 and 13 need 8.
    EXPECT_EQ(shader.facts().urbEntrySize, (outputs + 3) / 2);
  }
}

TEST(IlVertexKernelFrame, PushesOnlyTheRunOfConstantsThatItReads) {
  const std::vector code{make(ADD, output(0), constant(5), input(0))};
  EXPECT_EQ(VertexShader(P7, *makeVertexProgram(code)).kernel().facts().getConstantGroupMask(), 0b1000u);
  // Replacing the depth needs the vertex constant as well. The pushed run then stretches over all
  // four groups, including those between the two constants in use.
  const VertexKey withVertexConstant{.replacesDepth = true, .writesVertexHeader = true};
  EXPECT_EQ(VertexShader(P7, *makeVertexProgram(code), withVertexConstant).kernel().facts().getConstantGroupMask(),
            0b1111u);
}

TEST(IlVertexKernelFrame, WithoutAProgramTouchesOnlyTheHeader) {
  // Without a program there are no declarations to consult, so the key itself names the elements
  // that hold the position and the point size.
  const VertexKey key{
      .replacesDepth = true, .writesPointSize = true, .elementCount = 3, .positionElement = 0, .pointSizeElement = 1};
  RefPtr<VsKernel> kernel;
  ASSERT_OK(createVsKernel(P7, nullptr, key, kernel));
  UrbVertex fetched(3);
  fetched.rows.setVector(0, 0, ShaderValue::all(0u));
  fetched.setHeaderPosition(ShaderValue::of(1.0f, 2.0f, 3.0f, 2.0f));
  for (u32 slot = 0; slot < 3; ++slot) fetched.setAttribute(slot, ShaderValue::all(float(2 + slot)));

  // Starts from the fetched vertex, so that a write to any other row fails the comparison. Slot 1
  // holds 3, which becomes the point size in the header, and the new depth is 0.75 times the 2 in
  // w.
  UrbVertex expected = fetched;
  expected.rows.setVector(0, 0, ShaderValue::of(0u, 0u, 0u, pointSizeBits(3)));
  expected.setHeaderPosition(ShaderValue::of(1.0f, 2.0f, 1.5f, 2.0f));
  EXPECT_EQ(makeVertexUnit(*kernel, VERTEX_CONSTANT).run({&fetched.rows, 1}, [](Executor&) {})[0].rows, expected.rows);
}

TEST(IlVertexKernelFrame, RefusesWhatItCannotTranslate) {
  // Hides the compile() above and returns the status instead of throwing. With `finished` off it
  // hands over a program that was never finished, which must be refused too.
  const auto compile = [](const std::vector<TokenInstruction>& code, bool finished = true) {
    const RefPtr<TokenProgram> program = makeVertexProgram(code);
    if (finished) finishProgram(PlatformId::P7, *program);
    RefPtr<VsKernel> kernel;
    return createVsKernel(P7, program.get(), {}, kernel);
  };
  // Goes in front of each refused instruction, so that the refusal cannot come from a program that
  // writes no output.
  const TokenInstruction copy = make(MOVE, output(0), input(0));
  EXPECT_OK(compile({copy}));
  EXPECT_EQ(compile({copy}, false), STATUS_INVALID);
  EXPECT_EQ(compile({make(MOVE, temp(0), input(0))}), STATUS_INVALID) << "nothing to write";
  for (const TokenInstruction& refused : {
           make(DERIVATIVE_X, output(0), input(0)),
           make(SAMPLE, output(0), input(0), resource(0), sampler(0)),
           make(LOAD_MULTISAMPLE, output(0), input(0), resource(0), input(0)),
           make(MOVE, output(0), constantBuffer(0, 0).indexedBy(input(0).x())),
           make(EMIT_VERTEX),
       }) {
    EXPECT_EQ(compile({copy, refused}), STATUS_INVALID) << listTokens(std::vector{refused});
  }
}

}  // namespace
}  // namespace norl3d
