/*
 * Compiles pixel programs for P8 in widths of 8, 16 and 32 pixels and compares the shaded pixels
 * with values computed on the host or by the token interpreter. The usual path is to write a
 * program, declare its inputs and outputs, build a FragmentShader from it with a PsKernelKey, and
 * shade a scene of 32 pixels whose expected colours whereCovered lists. Alongside the colours, the
 * tests check the facts that the kernel reports to the pixel unit, such as start registers,
 * barycentric modes and enabled widths.
 */
#include <cmath>

#include "norl3d/core/device_limits.h"
#include "testkit/tokens/random_program.h"
#include "tests/kernels/pixel/pixel_fixture.h"

namespace norl3d {
namespace {

using namespace testkit;
using namespace tok;
using enum TokenOpcode;
using enum DeclarationKind;
using Mode = InterpolationMode;
using Widths = std::vector<u32>;

const KernelTarget TARGET(PlatformId::P8);
const Widths ALL_WIDTHS{8, 16, 32};
// As many pixels as the widest kernel shades at once; the scene holds them in blocks of four.
constexpr u32 PIXELS = 32;

// Everything that the payload brings differs from pixel to pixel, and the perspective point from the linear one.
FragmentScene variedScene(const TokenProgram& program, u64 seed) {
  FragmentScene scene = makeCoarseScene(program, seed);
  for (u32 k = 0; k < PIXELS; ++k) {
    PixelSample& sample = scene.blocks[k / 4].pixels[k % 4];
    // Leaves out pixels 3, 10, 17, 24 and 31, so there are partly covered blocks in both halves of
    // a 32-wide thread.
    sample.covered = k % 7 != 3;
    sample.sourceDepth = float(k) / PIXELS;
    // Starts at 0.5 and not at zero, because the position test divides by it.
    sample.sourceW = 0.5f + float(k) / 16;
    sample.perspective = {sample.linear[1] + 0.5f, sample.linear[0] / 2};
  }
  return scene;
}

// Evaluates the plane in each channel: the constant term plus the slopes times the point.
ShaderValue valueAt(const AttributePlane& plane, const std::array<float, 2>& point) {
  const auto at = [&](u32 c) { return plane.c0.f(c) + plane.cx.f(c) * point[0] + plane.cy.f(c) * point[1]; };
  return ShaderValue::of(at(0), at(1), at(2), at(3));
}

// `shade(pixel)` gives the one colour of a covered pixel.
template <class Shade>
std::vector<ShaderOutputs> whereCovered(const FragmentScene& scene, Shade shade) {
  // Pixels start out as discarded and only covered ones are replaced, so `shade` is not called for
  // the others.
  std::vector<ShaderOutputs> expected(PIXELS, {.discarded = true});
  for (u32 k = 0; k < PIXELS; ++k) {
    if (sampleOf(scene, k).covered) expected[k] = {.outputs = {{0, shade(k)}}};
  }
  return expected;
}

// Makes 32-wide code run its halves one after the other.
Code withBranch(Code code) {
  // The condition wants an x below -99. In the position test x is never less than 0.5, so the
  // branch adds control flow without changing the expected colour.
  code.insert(code.end(), {make(IF_COMPARE_F, CompareCondition::LESS, input(0).x(), imm(-99.0f)),
                           make(MOVE, output(0), imm(0.0f)), make(END_IF)});
  return code;
}

// Decodes from the start of the 32-wide code to the end of the buffer. The offset means something
// only if that width was compiled, so a caller should first establish that it was.
u32 countForks(const FragmentShader& shader) {
  const KernelCode code(PlatformId::P8,
                        shader.kernelP8().getKernelBuffer().bytes().subspan(shader.pixelFacts().simd32.codeOffset));
  return static_cast<u32>(std::ranges::count(code.steps(), testkit::native::Opcode::FORK, &Step::opcode));
}

TEST(PsKernelP8, InterpolatesAtThePointsOfEachMode) {
  struct Case {
    Mode declared;
    Mode shaded;
    u32 barycentricModes;
    std::array<u32, 3> grfStarts;
  };
  // Each set of barycentric coordinates moves the start by 2, 4 and 8 registers for the three
  // widths. No set gives {2, 2, 3}, one gives {4, 6, 11}, two give {6, 10, 19} and three give {8,
  // 14, 27}. An input declared with SHADE_MODE asks for the perspective and the linear set even
  // when the key makes it flat, and a centroid mode in the key adds a third.
  const Case CASES[] = {
      {Mode::FLAT, Mode::NONE, 0, {2, 2, 3}},
      {Mode::PERSPECTIVE, Mode::NONE, 0b00001, {4, 6, 11}},
      {Mode::PERSPECTIVE_CENTROID, Mode::NONE, 0b00010, {4, 6, 11}},
      {Mode::LINEAR, Mode::NONE, 0b01000, {4, 6, 11}},
      {Mode::LINEAR_CENTROID, Mode::NONE, 0b10000, {4, 6, 11}},
      {Mode::SHADE_MODE, Mode::FLAT, 0b01001, {6, 10, 19}},
      {Mode::SHADE_MODE, Mode::LINEAR, 0b01001, {6, 10, 19}},
      {Mode::SHADE_MODE, Mode::PERSPECTIVE_CENTROID, 0b01011, {8, 14, 27}},
  };
  for (const auto& [declared, shaded, barycentricModes, grfStarts] : CASES) {
    const auto program = writeProgram({make(MOVE, output(0), input(3))});
    program->declareInput(3, COLOR, 0, MASK_XYZW, declared);
    program->declareOutput(0, COLOR, 0, MASK_XYZW);
    PsKernelKey key;
    key.shadeModes.color = shaded;
    const FragmentShader shader(TARGET, *program, key);
    const PixelFactsP8& facts = shader.kernelP8().pixelFacts();
    EXPECT_EQ(facts.barycentricModes, barycentricModes);
    EXPECT_EQ((std::array{facts.simd8.grfStart, facts.simd16.grfStart, facts.simd32.grfStart}), grfStarts);

    const FragmentScene scene = variedScene(*program, 1);
    // The key's mode counts only where the declaration leaves the choice to it.
    const Mode mode = declared == Mode::SHADE_MODE ? shaded : declared;
    EXPECT_TRUE(shadesAs(shader, scene, whereCovered(scene, [&](u32 k) {
                           const PixelSample& sample = sampleOf(scene, k);
                           // Flat shading takes the constant term alone. The colour is in entry 1
                           // although it is input 3: entries follow the declared inputs, not the
                           // register numbers, and entry 0 is not used for them.
                           if (mode == Mode::FLAT) return scene.primitive.entry[1].c0;
                           // Depends on the order of the enumeration, in which the linear modes
                           // come after the perspective ones. A centroid mode is expected at the
                           // same point as its plain counterpart.
                           return valueAt(scene.primitive.entry[1],
                                          mode >= Mode::LINEAR ? sample.linear : sample.perspective);
                         })));
  }
}

// Three sets of coordinates, the depth and w make the 32-wide payload longer than the unit can be told to skip.
TEST(PsKernelP8, KeepsOnlyTheWidthsWhoseStartTheUnitCanBeTold) {
  for (const bool withDepthAndW : {false, true}) {
    const auto program = writeProgram({make(MOVE, output(0), input(3))});
    // The z and w channels are what make the kernel ask for depth and w in the payload; with x and
    // y alone all three widths remain.
    program->declareInput(0, POSITION, 0, withDepthAndW ? MASK_XYZW : MASK_XY, Mode::LINEAR);
    program->declareInput(3, COLOR, 0, MASK_XYZW, Mode::SHADE_MODE);
    program->declareOutput(0, COLOR, 0, MASK_XYZW);
    PsKernelKey key;
    key.shadeModes.color = Mode::PERSPECTIVE_CENTROID;
    const FragmentShader shader(TARGET, *program, key);
    const PixelFactsP8& facts = shader.kernelP8().pixelFacts();
    ASSERT_EQ(facts.barycentricModes, 0b01011u);
    EXPECT_EQ(shader.widths(), withDepthAndW ? Widths({8, 16}) : ALL_WIDTHS);
    // A width that was dropped may carry any start, so only enabled ones are held to the limit.
    for (const PixelWidthFacts& width : {facts.simd8, facts.simd16, facts.simd32}) {
      EXPECT_TRUE(!width.enabled || width.grfStart <= DEVICE_LIMITS_P8.maxDispatchStartRegister);
    }
    const FragmentScene scene = variedScene(*program, 2);
    EXPECT_TRUE(shadesAs(shader, scene, whereCovered(scene, [&](u32 k) {
                           // The position takes up no entry among the attributes, so the colour is
                           // still in entry 1.
                           return valueAt(scene.primitive.entry[1], sampleOf(scene, k).perspective);
                         })));
  }
}

TEST(PsKernelP8, GivesThePositionAndTheFaceToBothHalves) {
  for (const bool branches : {false, true}) {
    // The face arrives as a mask of all ones or all zeros. ANDing it with the bits of 16.0 gives
    // 16 for a front face and 0 for a back face, which then shifts the whole position visibly.
    const Code code{make(AND, temp(0), input(1).x(), imm(16.0f)), make(ADD, output(0), input(0), temp(0))};
    const auto program = writeProgram(branches ? withBranch(code) : code);
    program->declareInput(0, POSITION, 0, MASK_XYZW, Mode::LINEAR);
    program->declareInput(1, FRONT_FACING, 0, MASK_X, Mode::FLAT);
    program->declareOutput(0, COLOR, 0, MASK_XYZW);
    const FragmentShader shader(TARGET, *program, {});
    ASSERT_EQ(shader.widths(), ALL_WIDTHS);
    // With a branch the 32-wide code needs two forks; straight code needs none and is reported as
    // a single block.
    EXPECT_EQ(countForks(shader), branches ? 2u : 0u);
    EXPECT_EQ(shader.kernelP8().pixelFacts().singleBlock, !branches);

    FragmentScene scene = variedScene(*program, 2);
    // An offset and a factor for the rows. Row 0 gets y = 100.5 and row 3 gets 97.5, so the window
    // is upside down.
    scene.windowRows = {100.5f, -1};
    for (const float front : {0.0f, 16.0f}) {
      scene.primitive.backFacing = front == 0;
      EXPECT_TRUE(shadesAs(shader, scene, whereCovered(scene, [&](u32 k) {
                             const auto [x, y] = placeOf(scene, k);
                             return ShaderValue::of(front + float(x) + 0.5f, front + 100.5f - float(y),
                                                    front + sampleOf(scene, k).sourceDepth,
                                                    front + 1 / sampleOf(scene, k).sourceW);
                           })));
    }
  }
}

TEST(PsKernelP8, FogsByTheDepthOrTheWOfThePayload) {
  constexpr float BIAS = 1.1f, SCALE = 0.4f, DENSITY = 0.7f, SQUARED_DENSITY = 1.3f;
  const ShaderValue fogColor = ShaderValue::of(0.25f, 0.5f, 0.75f, 9.0f);
  // number / 2 picks the fog mode and its parity the source, W for odd numbers and depth for even
  // ones. Numbers 2 and 3 also get a branch, which covers the mode in the middle with split
  // halves.
  for (u32 number = 0; number < 6; ++number) {
    const Code code{make(ADD, output(0), input(0), constant(3))};
    const auto program = writePixelProgram(number % 4 < 2 ? code : withBranch(code));
    PsKernelKey key;
    key.fog = {
        .enabled = true, .mode = FogMode(1 + number / 2), .source = number % 2 ? FogSource::W : FogSource::DEPTH};
    FragmentScene scene = variedScene(*program, number);
    // The order matters, since the kernel finds the colour first and then bias, scale and the two
    // densities packed in one vector.
    scene.stateConstants = {fogColor, ShaderValue::of(BIAS, SCALE, DENSITY, SQUARED_DENSITY)};
    // The colours before fog, from the interpreter, which knows nothing of the key.
    const auto clear = interpret(TokenInterpreter(*program), *program, scene);
    EXPECT_TRUE(shadesAs(
        {TARGET, *program, key}, scene,
        whereCovered(scene,
                     [&](u32 k) {
                       const float x = number % 2 ? sampleOf(scene, k).sourceW : sampleOf(scene, k).sourceDepth;
                       // Listed in the order of the fog modes. A factor of 1 leaves the colour
                       // alone and 0 gives pure fog. The linear factor can leave that range: at
                       // depth 0 it is 1.1 and has to be clamped to 1.
                       const float factors[] = {std::exp2(-DENSITY * x),
                                                std::exp2(-std::pow(SQUARED_DENSITY * x, 2.0f)), BIAS - SCALE * x};
                       const ShaderValue& color = clear[k].outputs.at(0);
                       const auto fogged = [&](u32 c) {
                         return std::lerp(fogColor.f(c), color.f(c), std::clamp(factors[number / 2], 0.0f, 1.0f));
                       };
                       // Alpha passes through unfogged, so the 9 in the fog colour's w must not
                       // appear.
                       return ShaderValue::of(fogged(0), fogged(1), fogged(2), color.f(CHANNEL_W));
                     })))
        << number;
  }
}

// The pixel unit's model checks the lengths, the halves, and that the thread ends with the last of its writes.
TEST(PsKernelP8, WritesEveryColorWithTheDepthAndTheFirstAlpha) {
  for (u32 seed = 0; seed < seedCount(32); ++seed) {
    Random random(seed);
    // The bits of the seed choose the case: the lowest two the number of colours, then the depth,
    // the reversed order and the branch. Seeds 0 to 31 go through each combination once. Seed 14
    // means two colours and a depth, reversed, without a branch.
    const u32 colors = seed % 4;
    const bool writesDepth = seed & 4, reversed = seed & 8;
    Code code;
    for (u32 k = 0; k < colors + writesDepth; ++k) {
      // The swizzle differs with k, so two outputs mixed up are told apart. At most three colours
      // and a depth are written, which keeps 3 - k from going below 0.
      code.push_back(make(MOVE, output(k).saturated(random.oneIn(2)), input(0).swizzled(Swizzle(k, 2, 1, 3 - k))));
    }
    // An empty branch adds control flow and leaves the outputs as they are.
    if (seed & 16) code.insert(code.end(), {make(IF_TEST, TestMode::ZERO, input(0).x()), make(END_IF)});
    const auto program = writeProgram(code);
    program->declareInput(0, COLOR, 0, MASK_XYZW, Mode::LINEAR);
    // Maps a COLOR index to the output register that holds it. With seed 14, COLOR 0 is in output
    // 1 and COLOR 1 in output 0.
    const auto outputOf = [&](u32 color) { return reversed ? colors - 1 - color : color; };
    for (u32 k = 0; k < colors; ++k) program->declareOutput(outputOf(k), COLOR, k, MASK_XYZW);
    if (writesDepth) program->declareOutput(colors, DEPTH, 0, MASK_Y);

    const FragmentScene scene = variedScene(*program, seed);
    const auto shaded = interpret(TokenInterpreter(*program), *program, scene);
    const FragmentShader shader(TARGET, *program, {});
    EXPECT_EQ(shader.pixelFacts().writesDepth, writesDepth);
    // Even a shader without colours has one colour target, because the thread still has to end
    // with a write.
    EXPECT_EQ(shader.facts().bindingTableEntryCount, 1 + std::max(colors, 1u));
    for (const u32 width : shader.widths()) {
      SCOPED_TRACE("seed " + std::to_string(seed) + ", " + std::to_string(width) + " wide");
      const std::vector<ShadedPixel> pixels = shader.shade(width, scene);
      for (u32 k = 0; k < PIXELS; ++k) {
        const ShadedPixel& pixel = pixels[k];
        const ShaderRegisters& outputs = shaded[k].outputs;
        ASSERT_EQ(pixel.alive, sampleOf(scene, k).covered);
        if (!pixel.alive) continue;
        ASSERT_EQ(pixel.colors.size(), std::max(colors, 1u));
        // The target follows the number of the output register, while the second colour and the
        // first alpha below follow the COLOR index. With seed 14 the second colour is output 0 and
        // the first alpha is output 1's w.
        for (u32 target = 0; target < colors; ++target) ASSERT_EQ(pixel.colors.at(target), outputs.at(target));
        // Sent only with exactly two colours, whereas the first alpha goes along with two or more.
        ASSERT_EQ(pixel.secondColor, colors == 2 ? std::optional(outputs.at(outputOf(1))) : std::nullopt);
        ASSERT_EQ(pixel.firstAlpha, colors > 1 ? std::optional(outputs.at(outputOf(0)).f(CHANNEL_W)) : std::nullopt);
        ASSERT_EQ(pixel.sourceDepth, writesDepth ? std::optional(outputs.at(colors).f(CHANNEL_Y)) : std::nullopt);
      }
    }
  }
}

TEST(PsKernelP8, ClearsWithTheConstantTermsOfItsColorInput) {
  PsKernelKey clear;
  clear.replicatesColor = true;
  const auto program = writeProgram({make(MOVE, output(0), input(1))});
  // Comes before the colour to move it to entry 2; a kernel that simply took the first attribute
  // would clear with the wrong value.
  program->declareInput(0, TEXCOORD, 0, MASK_XYZW, Mode::FLAT);
  program->declareInput(1, COLOR, 0, MASK_XYZW, Mode::LINEAR);
  program->declareOutput(0, COLOR, 0, MASK_XYZW);
  const FragmentScene scene = variedScene(*program, 4);
  // The constant term is expected although the input is declared linear, as a clear has one colour
  // for all its pixels.
  EXPECT_TRUE(shadesAs({TARGET, *program, clear}, scene,
                       whereCovered(scene, [&](u32) { return scene.primitive.entry[2].c0; })));
  EXPECT_EQ(statusOfCompile(TARGET, *writePixelProgram({make(MOVE, output(0), input(0))}), clear), STATUS_INVALID);
}

TEST(PsKernelP8, SwitchesTakeEachPixelItsOwnWay) {
  const TokenOperand count = temp(0), sum = temp(1).masked(MASK_X);
  // Multiplies before it adds, so the result shows the order of the steps as well as which ones
  // ran. From 1, step(1) and then step(2) give 14, the other way round 16.
  const auto step = [&](float by) { return make(MUL_ADD, sum, temp(1), imm(3.0f), imm(by)); };
  const auto label = [](i32 value) { return make(CASE, imm(value)); };
  // In the first switch, 0 runs step(1), falls through to step(2) and ends at 14; 1 and 3 end at
  // 5, and any other value takes the default and ends at 6. The third puts the default in the
  // middle, from where it falls into label 2. In the last, CONTINUE inside a switch belongs to the
  // loop around it and skips step(4), while a BREAK leaves only the innermost switch.
  const Code CASES[] = {
      {make(SWITCH, count.x()), label(0), step(1), label(1), label(3), step(2), make(BREAK), make(DEFAULT), step(3),
       make(END_SWITCH)},
      // A break that is not taken falls through, and the body may change what the selector was read from.
      {make(SWITCH, count.x()), label(1), make(BREAK_TEST, TestMode::ZERO, count.y()), label(2),
       make(MOVE, count, imm(0)), step(1), make(BREAK), label(0), step(2), make(END_SWITCH)},
      {make(SWITCH, count.x()), label(1), step(1), make(DEFAULT), step(2), label(2), step(3), make(BREAK), label(0),
       step(4), make(END_SWITCH)},
      {make(FOR, temp(2).masked(MASK_X), imm(0), count.y(), imm(1)), make(SWITCH, temp(2).x()), label(0),
       make(CONTINUE), label(1), make(SWITCH, count.x()), label(1), step(1), make(BREAK), label(2), step(2),
       make(END_SWITCH), label(2), step(3), make(BREAK), make(END_SWITCH), step(4), make(END_FOR)},
  };
  for (const Code& body : CASES) {
    // Gives each pixel its own small selectors, twice the magnitude of its input cut to an
    // integer. The sum starts at 1, so that a wrong number of multiplications shows.
    Code code{make(MUL, count.masked(MASK_XY), input(0).abs(), imm(2.0f)), make(F_TO_I, count.masked(MASK_XY), count),
              make(MOVE, sum, imm(1.0f))};
    code.insert(code.end(), body.begin(), body.end());
    code.push_back(make(MOVE, output(0), temp(1).x()));
    const auto program = writePixelProgram(code);
    for (const u64 seed : {1, 3, 4}) EXPECT_TRUE(runsAsInterpreted(TARGET, *program, seed));
    EXPECT_EQ(FragmentShader(TARGET, *program, {}).widths(), ALL_WIDTHS);
  }
}

TEST(PsKernelP8, RandomProgramsWithCallsAndSwitchesLeftInGiveTheInterpretersResults) {
  for (u32 seed = 0; seed < seedCount(10); ++seed) {
    RandomProgramOptions options{.features = WITH_FLOW | WITH_PREDICATES | WITH_DISCARD | WITH_INTEGERS,
                                 .inputCount = 2};
    // Odd seeds drop the calls, which leaves programs where other control flow is tested without
    // subroutines.
    if (seed % 2 != 0) options.features &= ~WITH_CALLS;
    options.interpolation = Mode::LINEAR;
    const RefPtr<TokenProgram> program = makeRandomProgram(40'000 + seed, options);
    const FragmentScene scene = makeCoarseScene(*program, seed);
    // Interpreted before finishProgram changes the program, so an error made while finishing it
    // would also show as a difference.
    const auto expected = interpret(TokenInterpreter(*program), *program, scene);
    finishProgram(PlatformId::P8, *program, {.inlineFunctions = false});
    // The cast is unchecked and relies on the generator having made a fragment program for these
    // options.
    ASSERT_TRUE(shadesAs({TARGET, static_cast<FragmentTokenProgram&>(*program), {}}, scene, expected))
        << "seed " << seed << ":\n"
        << listTokens(TokenInterpreter(*program).instructions());
  }
}

// The old value stays where the predicate is off.
TEST(PsKernelP8, AsksAboutSamplesAndLoadsOne) {
  // The positions of four samples, and zeros for sample 4, which is past the last of them.
  constexpr float POSITIONS[][2] = {{-2, -6}, {6, -2}, {-6, 2}, {2, 6}, {0, 0}};
  constexpr float OLD = 9;
  struct Case {
    TokenInstruction query;
    u32 hasPattern;
    std::function<ShaderValue(u32 sample)> expected;
  };
  const TokenOperand result = temp(1), number = temp(0).x();
  const Case CASES[] = {
      {make(SAMPLE_COUNT_FLOAT, result, resource(2)), 1, [](u32) { return ShaderValue::of(4.0f, 0.0f, 0.0f, 0.0f); }},
      {make(SAMPLE_COUNT_UINT, result, resource(2)), 1, [](u32) { return ShaderValue::of(4u, 0u, 0u, 0u); }},
      {make(SAMPLE_COUNT_FLOAT, result, reg(FILE_RASTERIZER, 0)), 1,
       [](u32) { return ShaderValue::of(8.0f, 0.0f, 0.0f, 0.0f); }},
      {make(SAMPLE_POSITION, result, resource(2), number), 1,
       [&](u32 sample) { return ShaderValue::of(POSITIONS[sample][0], POSITIONS[sample][1], 0.0f, 0.0f); }},
      {make(SAMPLE_POSITION, result, resource(2), number), 0, [](u32) { return ShaderValue::all(0.0f); }},
      {make(LOAD_MULTISAMPLE, result, imm(1), resource(2), temp(0).swizzled("xyyy")), 0,
       [](u32 sample) { return ShaderValue::all(float(sample)); }},
  };
  // Taken by value, since the predicate is added to the query and the table is constant.
  for (auto [query, hasPattern, expected] : CASES) {
    query.predicate = predicate().x();
    // The result starts as OLD and the query runs only where y is below 2.5, so the pixels of row
    // 3 must still show 9.
    const auto program = writePixelProgram(
        {make(F_TO_I, temp(0).masked(MASK_XY), input(0)), make(MOVE, result, imm(OLD)),
         make(COMPARE_MASK_F, CompareCondition::LESS, predicate().masked(MASK_X), input(0).y(), imm(2.5f)), query,
         make(MOVE, output(0), result)});
    program->declareResource(2, ResourceDimension::TEXTURE_2D);
    FragmentScene scene = makeCoarseScene(*program, 1);
    // Makes input 0 equal to 0.625 times the column in x and the row in y. Cut to an integer, x is
    // the sample number: column 4 gives 2.5 and asks for sample 2, column 7 gives 4.375 and asks
    // for sample 4.
    scene.primitive.entry[1] = {ShaderValue::of(0.625f, 0.0f, 0.0f, 0.0f), ShaderValue::of(0.0f, 1.0f, 0.0f, 0.0f),
                                ShaderValue::all(0.0f)};
    scene.uniforms.texture = [pattern = hasPattern](const TextureRequest& request) {
      if (request.kind == TextureRequest::Kind::LOAD) return ShaderValue::all(float(request.sampleNumber));
      // The rasterizer reports 8 samples and a texture 4, so a query sent to the wrong one is
      // noticed. The sevens must not reach the result.
      return ShaderValue::of(request.resource == TextureRequest::RASTERIZER ? 8u : 4u, pattern, 7u, 7u);
    };
    const FragmentShader shader(TARGET, *program, {});
    EXPECT_EQ(shader.widths(), ALL_WIDTHS);
    EXPECT_TRUE(shadesAs(shader, scene,
                         whereCovered(scene,
                                      [&, &answer = expected](u32 k) {
                                        const auto [x, y] = placeOf(scene, k);
                                        // x * 5 / 8 in integers is the same sample number that the
                                        // shader gets from 0.625 * x.
                                        return y == 3 ? ShaderValue::all(OLD) : answer(x * 5 / 8);
                                      }),
                         0))
        << listTokens({&query, 1});
  }
}

TEST(PsKernelP8, TellsTheUnitWhatToPushAndWhatItsCodeDoes) {
  const auto program =
      writeProgram({make(ADD, output(0), constant(1), constant(5)), make(DISCARD_TEST, TestMode::ZERO, input(0).x())});
  program->declareInput(0, POSITION, 0, MASK_XY, Mode::FLAT);
  program->declareOutput(0, COLOR, 0, MASK_XYZW);
  // Constants are pushed in pairs: 0 and 1 share pair 0, and 5 lies in pair 2, which gives the
  // mask 0b101.
  for (const u32 index : {0, 1, 5}) program->markPushedConstantUsed(index);
  PsKernelKey key;
  // Fog by W is the only reason for w in the payload here, because the position is declared with x
  // and y alone.
  key.fog = {.enabled = true, .mode = FogMode::LINEAR, .source = FogSource::W};
  const FragmentShader shader(TARGET, *program, key, {});
  const KernelFactsP8& facts = shader.kernelP8().facts();
  const PixelFactsP8& pixel = shader.kernelP8().pixelFacts();
  EXPECT_EQ(
      (std::array{facts.pushRegisterFlags, facts.pushRegisterCount, facts.constantPairMask, facts.constantPairCount}),
      (std::array{0b110u, 2u, 0b101u, 2u}));
  EXPECT_EQ((std::array{pixel.usesDiscard, pixel.usesSourceW, pixel.usesSourceDepth}), (std::array{true, true, false}));
  EXPECT_EQ(pixel.barycentricModes, 0b1001u);
  // The settings are passed explicitly in this test, and the kernel then comes without 8-wide
  // code.
  EXPECT_EQ(shader.widths(), (Widths{16, 32}));
  // The 32-wide code has to begin at a multiple of 64 bytes.
  EXPECT_EQ(pixel.simd32.codeOffset % 64, 0u);
}

TEST(PsKernelP8, RefusesWhatItCannotCompile) {
  const Code copy{make(MOVE, output(0), input(0))};
  RefPtr<PsKernelP8> kernel;
  EXPECT_EQ(createPsKernelP8(TARGET, nullptr, {}, kernel), STATUS_INVALID);
  EXPECT_EQ(createPsKernelP8(TARGET, writePixelProgram(copy).get(), {}, kernel), STATUS_INVALID);  // has no functions
  const auto withoutMode = writePixelProgram(copy);
  // The code never reads this input; its declaration without an interpolation mode is enough for a
  // refusal.
  withoutMode->declareInput(2, GENERIC, 0, MASK_X, Mode::NONE);
  EXPECT_EQ(statusOfCompile(TARGET, *withoutMode, {}), STATUS_INVALID);
}

}  // namespace
}  // namespace norl3d
