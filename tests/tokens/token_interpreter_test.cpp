/*
 * Runs hand-written token programs and many random ones in the interpreter and checks what comes
 * out. Most tests pass a list of instructions to run, which wraps it in a program with fixed
 * declarations and inputs, and then look at output 0, the discard flag or the emitted vertices.
 * The quad test and the random test build their programs and inputs themselves. In the last test
 * the random programs are what is tested: they must be valid, use only defined values and keep
 * their results under small texture errors.
 */
#include <bit>
#include <cmath>
#include <limits>
#include <set>

#include "testkit/support/expect.h"
#include "testkit/support/seeds.h"
#include "testkit/tokens/random_program.h"
#include "testkit/tokens/written_program.h"

namespace testkit {
namespace {

using namespace norl3d;
using namespace norl3d::tok;
using enum TokenOpcode;
using Code = std::vector<TokenInstruction>;

constexpr TokenOperand OUT = output(0);
constexpr TokenOperand R = temp(0);
constexpr TokenOperand COUNTER = temp(1);

// Replaces the caller's input registers with two fixed ones, floats in 0 and integers in 1, but
// keeps other inputs such as the texture. Cases below rely on the array having two elements and on
// resource 3 being two-dimensional.
ShaderOutputs run(const Code& code, ShaderInputs inputs = {}) {
  const auto program = writeProgram(code);
  program->declareTempArray(0, 2);
  program->declareResource(3, ResourceDimension::TEXTURE_2D);
  inputs.inputs = {{0, ShaderValue::of(1.0f, -2.5f, 0.5f, 4.0f)}, {1, ShaderValue::of(7, -7, 0, 1)}};
  return TokenInterpreter(*program).run(inputs);
}

TEST(TokenInterpreter, ComputesWhatTheOpcodesMean) {
  // Its channels are 1, -2.5, 0.5 and 4. In the first case the absolute value is taken before the
  // negation: x is -0.5 * 0.25 + 1 = 0.875, and saturation cuts z from 1.75 to 1 and w from -1 to
  // 0. LERP takes its weight first: half of 1 and half of 3 give 2.
  const TokenOperand f = input(0);
  // Its channels are 7, -7, 0 and 1. Unsigned opcodes read -7 as 0xFFFFFFF9, so U_MUL by 2 carries
  // 1 into the high word and COMPARE_SELECT_U finds it greater than 1. As signed numbers, -7 *
  // 0x40000000 has the high word -2.
  const TokenOperand i = input(1);
  // Drops the second result of a multiplication, the low word; the first one is the high word.
  const TokenOperand none = reg(FILE_NULL);
  // In the predicate case the comparison holds in y and z. Swizzled by yxwz it holds in x and w,
  // and the negation brings it back to y and z, so only those receive -7. The last case writes x
  // of a register alone, so the sum is defined in x only, and the expected mask says so.
  const std::pair<Code, ShaderValue> CASES[] = {
      {{make(MUL_ADD, OUT.saturated(), -f.abs().swizzled("zyxw"), imm(0.25f), imm(1.0f, 1.0f, 2.0f, 0.0f))},
       ShaderValue::of(0.875f, 0.375f, 1.0f, 0.0f)},
      {{make(LERP, OUT, f.z(), f, imm(3.0f))}, ShaderValue::of(2.0f, 0.25f, 1.75f, 3.5f)},
      {{make(CROSS, OUT, f, imm(0.0f, 0.0f, 2.0f, 9.0f))}, ShaderValue::of(-5.0f, -2.0f, 0.0f, 1.0f)},
      {{make(DOT_HOMOGENEOUS, OUT, f, imm(1.0f, 2.0f, 4.0f, 8.0f))}, ShaderValue::all(6.0f)},
      {{make(ROUND_EVEN, OUT, f)}, ShaderValue::of(1.0f, -2.0f, 0.0f, 4.0f)},
      {{make(FRACTION, OUT, f.y())}, ShaderValue::all(0.5f)},
      {{make(NORMALIZE2, OUT, imm(3.0f, 4.0f, 10.0f, 0.0f))}, ShaderValue::of(0.6f, 0.8f, 2.0f, 0.0f)},
      {{make(SIN_COS_VECTOR, OUT, imm(0.0f, 1.0f, 1.0f, 1.0f))}, ShaderValue::of(1.0f, 0.0f, 0.0f, 1.0f)},
      {{make(I_DIVIDE, OUT.masked(MASK_XY), OUT.masked(MASK_ZW), i.swizzled("xyxy"), imm(2))},
       ShaderValue::of(3, -3, 1, -1)},
      {{make(I_MUL, OUT, none, i, imm(0x40000000))}, ShaderValue::of(1, -2, 0, 0)},
      {{make(U_MUL, OUT, none, i, imm(2))}, ShaderValue::of(0, 1, 0, 0)},
      {{make(F_TO_U, OUT, f)}, ShaderValue::of(1, 0, 0, 4)},
      {{make(COMPARE_SELECT_U, CompareCondition::GREATER, OUT, i, imm(1), imm(5), imm(6))},
       ShaderValue::of(5, 5, 6, 6)},
      {{make(COMPARE_MASK_I, CompareCondition::LESS, predicate(), i, imm(1)), make(MOVE, OUT, imm(0)),
        make(I_NEGATE, OUT, i.x(), when(-predicate().swizzled("yxwz")))},
       ShaderValue::of(0, -7, -7, 0)},
      {{make(MOVE, tempArray(0).indexedBy(i.w()), f), make(MOVE, OUT, tempArray(0, 1).w())}, ShaderValue::all(4.0f)},
      {{make(MOVE, R.masked(MASK_X), f), make(ADD, OUT, R.swizzled("xyyy"), f)}, {{std::bit_cast<u32>(2.0f)}, MASK_X}},
  };
  for (const auto& [code, expected] : CASES) EXPECT_EQ(run(code).outputs[0], expected) << listTokens(code);
}

// The chip's power is the C library's in single precision: a negative base has a real power only under an integer
// exponent, whose parity gives its sign.
TEST(TokenInterpreter, RaisesANegativeBaseAsTheCLibrarysPowerDoes) {
  constexpr float INF = std::numeric_limits<float>::infinity();
  const struct {
    float base, exponent, power;
  } CASES[] = {
      {-2, 3, -8},     {-2, 2, 4},      {-0.5f, -3, -8},     {-0.0f, -1, -INF},
      {-INF, 3, -INF}, {-2, 0.5f, NAN}, {-8, 1.0f / 3, NAN}, {-4, -0.5f, NAN},
  };
  for (const auto& [base, exponent, power] : CASES) {
    // The third of 1.0f is no integer, so -8 has no real cube root here.
    const float found = run({make(POW, OUT, imm(base), imm(exponent))}).outputs[0].f(0);
    // NaN equals nothing, itself included, so it is asked for by name; other results must agree to
    // the bit, sign included.
    EXPECT_TRUE(std::isnan(power) ? std::isnan(found) : std::bit_cast<u32>(found) == std::bit_cast<u32>(power))
        << base << " to the " << exponent << " gave " << found;
  }
}

// Each program spells the path that it took, one decimal digit for each mark passed.
TEST(TokenInterpreter, FollowsTheFlow) {
  // Multiplies the path by ten and adds the digit, so the marks read from left to right in the
  // order passed.
  const auto mark = [](u32 digit) { return make(U_MUL_ADD, OUT, OUT, imm(10), imm(digit)); };
  // Adds the value that the counter has when the mark is passed, so a loop spells its own count.
  const auto markCounter = make(U_MUL_ADD, OUT, OUT, imm(10), COUNTER.x());
  const auto countDown = make(I_ADD, COUNTER, COUNTER, imm(-1));
  // CONTINUE_TEST goes on to the test of UNTIL, which ends the loop at 0 after 2 and 1. The first
  // switch finds no case for 3, enters at DEFAULT and falls through into the next case until
  // BREAK. In the loop around a switch, CONTINUE leaves both, BREAK only the switch. The function
  // calls itself with 3, 2 and 1, returns at 0, passes mark 9 three times on the way out, and then
  // the caller adds 7.
  const std::pair<Code, u32> CASES[] = {
      {{make(IF_TEST, TestMode::ZERO, COUNTER), mark(1), make(ELSE), mark(2), make(END_IF), mark(3)}, 23},
      {{make(FOR, COUNTER, imm(1), imm(7), imm(2)), markCounter, make(CONTINUE), mark(9), make(END_FOR)}, 135},
      {{make(WHILE, COUNTER), markCounter, countDown, make(END_WHILE)}, 321},
      {{make(REPEAT), countDown, make(CONTINUE_TEST, TestMode::ZERO, COUNTER), markCounter,
        make(UNTIL, TestMode::ZERO, COUNTER)},
       21},
      {{make(SWITCH, COUNTER), make(CASE, imm(1)), mark(1), make(DEFAULT), mark(2), make(CASE, imm(4)), mark(3),
        make(BREAK), make(CASE, imm(5)), mark(4), make(END_SWITCH), mark(5)},
       235},
      {{make(LOOP), make(SWITCH, COUNTER), make(CASE, imm(3)), countDown, make(CONTINUE), make(CASE, imm(2)),
        make(BREAK), make(END_SWITCH), markCounter, make(BREAK), make(END_LOOP)},
       2},
      {{make(CALL, Label{8}), mark(7), make(FUNCTION, Label{8}), make(RETURN_TEST, TestMode::ZERO, COUNTER),
        markCounter, countDown, make(CALL, Label{8}), mark(9)},
       3219997},
  };
  // Taken by value, because the start of the program is still to be inserted.
  for (auto [code, path] : CASES) {
    // Both registers need a value first: marks read the output, and reading an unwritten register
    // is a fault.
    code.insert(code.begin(), {make(MOVE, OUT, imm(0)), make(MOVE, COUNTER, imm(3))});
    EXPECT_EQ(run(code).outputs[0].bits[CHANNEL_X], path) << listTokens(code);
  }
}

TEST(TokenInterpreter, FaultsOnWhatHasNoMeaning) {
  // The fourth program tests a register that was never written. The fifth reads element 1 + 1 = 2
  // of an array that has only 0 and 1.
  const Code CASES[] = {
      {make(LOOP), make(END_IF)},
      {make(BREAK)},
      {make(CALL, Label{1})},
      {make(IF_TEST, TestMode::ZERO, R), make(END_IF)},
      {make(MOVE, R, tempArray(0, 1).indexedBy(input(1).w()))},
      {make(RESERVED_25, R, R, R, R)},
  };
  for (const Code& code : CASES) EXPECT_THROW(run(code), TokenFault) << listTokens(code);
}

TEST(TokenInterpreter, ProjectsSamplesAndSwizzlesTheirTexels) {
  ShaderInputs inputs;
  inputs.texture = [](const TextureRequest& request) {
    // The third texel offset is given as 3 but arrives as 0, as the texture has two dimensions.
    EXPECT_EQ(std::tuple(request.resource, request.sampler, request.texelOffsets),
              std::tuple(3u, 5u, TexelOffsets{1, 2, 0}));
    return ShaderValue::of(request.coordinate[1], request.coordinate[2], request.bias, request.reference.value());
  };
  // The projection divides by w = 4, so y becomes -2.5 / 4 = -0.625 and the reference 2 / 4 = 0.5,
  // while the bias stays 3. The third coordinate arrives as 0. The swizzle wzyx then turns the
  // order of the returned texel round.
  const auto sample = make(SAMPLE_PROJ_COMPARE_BIAS, OUT, input(0), resource(3).swizzled("wzyx"), sampler(5), imm(3.0f),
                           imm(2.0f), TexelOffsets{1, 2, 3});
  EXPECT_EQ(run({sample}, inputs).outputs[0], ShaderValue::of(0.5f, 3.0f, 0.0f, -0.625f));
}

TEST(TokenInterpreter, DiscardsEmitsAndDerives) {
  EXPECT_TRUE(run({make(DISCARD_COMPARE_F, CompareCondition::LESS, input(0).y(), imm(0.0f))}).discarded);
  // The x channel, 7, decides; the 0 in z does not discard.
  EXPECT_FALSE(run({make(DISCARD_TEST, TestMode::ZERO, input(1))}).discarded);

  // Each vertex keeps the outputs as they were when it was emitted, and END_PRIMITIVE marks the
  // last one emitted before it.
  const std::vector<EmittedVertex> vertices{{{{0, ShaderValue::all(1)}}, false}, {{{0, ShaderValue::all(2)}}, true}};
  EXPECT_EQ(
      run({make(MOVE, OUT, imm(1)), make(EMIT_VERTEX), make(MOVE, OUT, imm(2)), make(EMIT_VERTEX), make(END_PRIMITIVE)})
          .vertices,
      vertices);

  // The second derivative needs the first of its neighbours.
  const auto program =
      writeProgram({make(DERIVATIVE_X, R, input(0)), make(MUL, R, R, input(0)), make(DERIVATIVE_Y, OUT, R)});
  std::array<ShaderInputs, TokenInterpreter::QUAD_SIZE> quad;
  // The pixels get 0, 3, 6 and 9. The x derivative is 3 in both rows, the products are 0, 9, 18
  // and 27, and the y derivative of the last pixel is 27 - 9 = 18.
  for (u32 pixel = 0; pixel < quad.size(); ++pixel) quad[pixel].inputs[0] = ShaderValue::all(3.0f * pixel);
  EXPECT_EQ(TokenInterpreter(*program).runQuad(quad)[3].outputs[0], ShaderValue::all(18.0f));
}

// A texture that is a little off stands for the errors of a kernel: they must not steer the program.
TEST(RandomProgram, IsValidDefinedAndTame) {
  std::set<TokenOpcode> seen;
  for (u32 seed = 0; seed < seedCount(90); ++seed) {
    // Even seeds use all features, odd ones a random selection. The remainders by 3, 5 and 4 go
    // through all combinations of stage, input count and output count in 60 seeds.
    const RandomProgramOptions options{
        .stage = static_cast<ShaderStage>(seed % 3),
        .features = seed % 2 == 0 ? WITH_EVERYTHING : Random(seed).next() & WITH_EVERYTHING,
        .statements = 60,
        .inputCount = 1 + seed % 5,
        .outputCount = 1 + seed % 4,
        .excluded = {TAN, WHILE}};
    const auto program = makeRandomProgram(seed, options);
    ASSERT_OK(program->analyze());
    const TokenInterpreter interpreter(*program);
    for (const TokenInstruction& instruction : interpreter.instructions()) seen.insert(instruction.opcode);

    ShaderInputs inputs = makeRandomInputs(*program, seed);
    const ShaderOutputs expected = interpreter.run(inputs);
    inputs.texture = [](const TextureRequest& request) {
      ShaderValue texel = syntheticTexture(request);
      // Sizes stay exact; only texel values are disturbed.
      if (request.kind == TextureRequest::Kind::SIZE) return texel;
      for (u32 c = 0; c < CHANNEL_COUNT; ++c) texel.bits[c] = std::bit_cast<u32>(texel.f(c) + SHADER_TOLERANCE / 4);
      return texel;
    };
    const ShaderOutputs disturbed = interpreter.run(inputs);

    const bool geometry = options.stage == ShaderStage::GEOMETRY;
    // A discarded run must leave no outputs, any other run outside the geometry stage all of them.
    ASSERT_TRUE(geometry || expected.outputs.size() == (expected.discarded ? 0 : options.outputCount)) << seed;
    // The cast is reached only for a geometry program, as the test before it ends the expression
    // otherwise.
    ASSERT_TRUE(!geometry ||
                expected.vertices.size() <= static_cast<GeometryTokenProgram&>(*program).getMaxOutputVertices());
    for (const auto& [index, value] : expected.outputs) {
      // The comparison is also false for NaN, so this refuses NaN as well as large values.
      for (u32 c = 0; c < CHANNEL_COUNT; ++c) ASSERT_TRUE(value.isDefined(c) && std::fabs(value.f(c)) < 1e4f) << seed;
      // Throws if the disturbed run took another path and lacks this output.
      ASSERT_TRUE(isClose(value, disturbed.outputs.at(index))) << seed;
    }
  }

  // Checked in both directions: an opcode listed as absent must not turn up, and each other one
  // must turn up in at least one program. END_WHILE is absent because WHILE is excluded.
  for (u32 number = static_cast<u32>(MOVE); number <= static_cast<u32>(END); ++number) {
    const auto opcode = static_cast<TokenOpcode>(number);
    const bool absent = isInRange(opcode, RESERVED_25, RESERVED_29) ||
                        isInRange(opcode, SAMPLE_COUNT_FLOAT, RESERVED_129) ||
                        isOneOf(opcode, RESOURCE_SIZE_FLOAT, RESOURCE_SIZE_UINT, TAN, WHILE, END_WHILE);
    EXPECT_EQ(seen.contains(opcode), !absent) << number;
  }
}

}  // namespace
}  // namespace testkit
