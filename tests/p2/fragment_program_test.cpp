/*
 * Checks how fragment token programs become the words of a platform-2 kernel, in three ways: by
 * exact words, by refusals and by computed colours. programOf builds and analyzes a token program;
 * encode makes a kernel from it and returns the kernel's words, or none where it is refused. The
 * last test runs every short program twice: the token interpreter gives the expected colour or
 * discard, and runOnChip, a small interpreter for the words themselves, gives the result to
 * compare. Both sides must read the same data, so CONSTANTS and texel feed the two of them.
 */
#include <cmath>
#include <optional>

#include "norl3d/core/device_limits.h"
#include "norl3d/kernels/stage_kernels.h"
#include "testkit/batch/batch.h"
#include "testkit/support/expect.h"
#include "testkit/tokens/written_program.h"

namespace norl3d {
namespace {

using namespace tok;
using enum TokenOpcode;
using testkit::ShaderValue;
using testkit::Words;
using Code = std::vector<TokenInstruction>;
using Declare = std::function<void(FragmentTokenProgram&)>;

// Output 0 is declared before `declare` runs, and both come before analyze(), which therefore sees
// every declaration. The output is there even when the code never writes it.
RefPtr<FragmentTokenProgram> programOf(const Code& code, const Declare& declare = {}) {
  const auto program = testkit::writeProgram(code);
  program->declareOutput(0, DeclarationKind::COLOR, 0, MASK_XYZW);
  if (declare) declare(*program);
  EXPECT_OK(program->analyze());
  return program;
}

// Empty for a program that is refused.
Words encode(const Code& code, const Declare& declare = {}) {
  RefPtr<KernelProgram> kernel;
  const Status status = createFragmentProgramKernel(KernelTarget(PlatformId::P2), DEVICE_LIMITS_P2,
                                                    programOf(code, declare).get(), kernel);
  // Status and kernel must agree: a refusal leaves the kernel empty and a success sets it. This is
  // checked for every program, whatever the caller compares afterwards.
  EXPECT_EQ(status, kernel ? STATUS_OK : STATUS_INVALID);
  if (!kernel) return {};
  return testkit::readWords(kernel->getKernelBuffer().bytes(), kernel->getKernelBuffer().byteSize() / sizeof(u32));
}

// The arguments are captured by value because the returned function runs later, inside programOf.
// The input is always number 0.
Declare inputOf(DeclarationKind kind, ChannelMask mask, u32 semantic = 0) {
  return [=](auto& program) { program.declareInput(0, kind, semantic, mask, InterpolationMode::PERSPECTIVE); };
}

TEST(FragmentProgram, HasTheChipsWords) {
  using enum DeclarationKind;
  const Declare textured = [](auto& program) {
    // inputOf only returns a function, so it is called at once on the program being declared.
    inputOf(TEXCOORD, MASK_Y, 2)(program);
    program.declareResource(3, ResourceDimension::CUBE);
  };
  const struct {
    Code code;
    Declare declare;
    // The first word ends in the number of words less two: 8 for the ten words of the first case,
    // 2 for a case of four. Groups of three words follow it.
    Words words;
  } CASES[] = {
      {{make(SAMPLE_PROJ, temp(5), input(0), resource(3), sampler(3))},
       textured,
       {0x7D050008, 0x19088C00, 0, 0, 0x1958C000, 0, 0, 0x16014003, 0x01040000, 0}},
      {{make(MOVE, output(0).saturated(), imm(0.0f, 1.0f, -1.0f, 1.0f))},
       {},
       {0x7D050002, 0x02603F00, 0x45D50001, 0x23000123}},
      {{make(DOT2, temp(18).masked(MASK_Y), constant(31), -temp(1).swizzled("wzyx"))},
       {},
       {0x7D050002, 0x0530897C, 0x012301BA, 0x98C14444}},
      // Sign: 1 above zero, else 0; then -1 below zero, else that.
      {{make(SIGN, temp(17), temp(2))},
       {},
       {0x7D050005, 0x0D307C08, 0x89ABC044, 0x44C05555, 0x0D307C08, 0x0123C101, 0x23C0DDDD}},
      // Fog arrives in w, and the channels that were not declared read as (0, 0, 0, 1).
      {{make(MOVE, temp(0), input(0))},
       inputOf(FOG_FACTOR, MASK_X),
       {0x7D050005, 0x190AA000, 0, 0, 0x02003CA8, 0x34450001, 0x23000123}},
      // A component that was not declared reads as it would from (x, 0, 0, 1).
      {{make(MOVE, temp(0), input(0).swizzled("wyxw"))},
       inputOf(TEXCOORD, MASK_X),
       {0x7D050005, 0x19080400, 0, 0, 0x02003C80, 0x54050001, 0x23000123}},
      // A kill tests all of one register: r3 itself, or the spare temporary holding (r3.x, r3.y, 0, 0).
      {{make(DISCARD_COMPARE_F, CompareCondition::LESS, temp(3).w(), imm(0.0f)),
        make(DISCARD_COMPARE_F, CompareCondition::LESS, temp(3).y(), imm(0.0f)),
        make(DISCARD_COMPARE_F, CompareCondition::LESS, temp(3).x(), imm(0.0f)),
        make(DISCARD_COMPARE_F, CompareCondition::LESS, temp(3).z(), imm(0.0f))},
       {},
       {0x7D050002, 0x18000000, 0x00060000, 0}},
      {{make(DISCARD_COMPARE_F, CompareCondition::LESS, temp(3).x(), imm(0.0f)),
        make(DISCARD_COMPARE_F, CompareCondition::LESS, temp(3).y(), imm(0.0f))},
       {},
       {0x7D050005, 0x02303C0C, 0x01440001, 0x23000123, 0x18000000, 0x06000000, 0}},
      {{make(ASSEMBLE, temp(0), temp(1).x(), temp(1).y(), temp(2).x(), imm(1.0f))},
       {},
       {0x7D050005, 0x02002C04, 0x01050001, 0x23000123, 0x02001008, 0x00000001, 0x23000123}},
  };
  for (const auto& test : CASES)
    EXPECT_EQ(encode(test.code, test.declare), test.words) << testkit::listTokens(test.code);
}

TEST(FragmentProgram, RefusesWhatTheFormatCannotSay) {
  Code allTemporaries;
  for (u32 index = 0; index < 19; ++index) allTemporaries.push_back(make(MOVE, temp(index), constant(0)));
  // Temporaries 0 to 18 are all that a program may name, as temp(19) is refused below. Nineteen
  // moves use them all and still encode. The square root pushed next is refused, though the last
  // test encodes one where temporaries are left over.
  EXPECT_FALSE(encode(allTemporaries).empty());
  allTemporaries.push_back(make(SQRT, temp(0), constant(0)));
  // 122 groups fit, one for each move; the list below holds the same move 123 times.
  EXPECT_FALSE(encode(Code(122, make(MOVE, temp(0), constant(0)))).empty());

  const Code CASES[] = {
      allTemporaries,
      Code(123, make(MOVE, temp(0), constant(0))),
      {make(MOVE, temp(19), constant(0))},
      {make(MOVE, temp(0), imm(0.5f))},
      {make(MOVE, temp(0), tempArray(0, 1))},
      {make(MOVE, temp(0), constant(0), when(predicate().x()))},
      {make(ADD, temp(0), constant(0).abs(), constant(1))},
      {make(SIN, temp(0), constant(0))},
      {make(DISCARD_COMPARE_F, CompareCondition::GREATER, temp(0).x(), imm(0.0f))},
      {make(DISCARD_COMPARE_F, CompareCondition::LESS, temp(0).x(), constant(0).x())},
      {make(COMPARE_SELECT_F, CompareCondition::EQUAL, temp(0), constant(0), imm(0.0f), constant(1), constant(2))},
      {make(COMPARE_SELECT_F, CompareCondition::LESS, temp(0), constant(0), imm(1.0f), constant(1), constant(2))},
  };
  for (const Code& code : CASES) EXPECT_EQ(encode(code), Words{}) << testkit::listTokens(code);
  // The 1 in w of a cross product takes a group of its own.
  const auto crossAfterMoves = [](u32 moves, ChannelMask mask) {
    Code code(moves, make(MOVE, temp(0), constant(0)));
    code.push_back(make(CROSS, temp(1).masked(mask), constant(0), constant(1)));
    return code;
  };
  // A cross product takes two groups for x, y and z, and one for w. These three programs all come
  // to exactly 122: 120 + 2, 121 + 1 and 119 + 3. The refused one is 120 + 3 = 123.
  EXPECT_FALSE(encode(crossAfterMoves(120, MASK_XYZ)).empty());
  EXPECT_FALSE(encode(crossAfterMoves(121, MASK_W)).empty());
  EXPECT_FALSE(encode(crossAfterMoves(119, MASK_XYZW)).empty());
  EXPECT_EQ(encode(crossAfterMoves(120, MASK_XYZW)), Words{});
  // The declarations take room in the program too.
  const Declare coordinates = inputOf(DeclarationKind::TEXCOORD, MASK_XY);
  // One declaration takes one group, so 121 moves fill the program and the 122nd is too many.
  EXPECT_FALSE(encode(Code(121, make(MOVE, temp(0), input(0))), coordinates).empty());
  EXPECT_EQ(encode(Code(122, make(MOVE, temp(0), input(0))), coordinates), Words{});
  const Code move = {make(MOVE, temp(0), constant(0))};
  // The move reads neither the input nor the texture of these two checks, so the declaration alone
  // causes the refusal.
  EXPECT_EQ(encode(move, inputOf(DeclarationKind::POSITION, MASK_XYZW)), Words{});
  EXPECT_EQ(encode(move, [](auto& program) { program.declareResource(0, ResourceDimension::TEXTURE_1D); }), Words{});
}

using Vector = std::array<float, 4>;
// The signs matter to the cases below. The second vector is above zero throughout, as logarithms,
// roots and powers need; the other two mix signs, and the first holds a 0 for the edge of
// comparisons.
constexpr Vector CONSTANTS[] = {{0.5f, -2.0f, 0.0f, 3.0f}, {4.0f, 0.25f, 9.0f, 1.5f}, {-1.5f, 6.0f, 0.75f, -0.125f}};

// The one texture of the tests below: unbounded, and different in every channel.
Vector texel(float s, float t) { return {2 * s + t, t - s, s * t, -3.0f}; }

// Runs the arithmetic, sampling and kill groups of a program as the chip does, and returns the colour if any.
std::optional<Vector> runOnChip(const Words& words) {
  constexpr u32 CONSTANT_TYPE = 2, COLOR_TYPE = 4, SAMPLE = 21, KILL = 24, DECLARE = 25;
  // Indexed by register type and then by number, as operands name them. All start at zero, so a
  // channel that no group writes reads as 0.
  std::array<std::array<Vector, 32>, 8> registers{};
  std::ranges::copy(CONSTANTS, registers[CONSTANT_TYPE].begin());
  const auto read = [&](u32 source) {
    Vector value;
    // The selectors are nibbles with x highest: 0 to 3 pick a channel, 4 and 5 stand for the
    // numbers 0 and 1, and the bit of value 8 negates. So 0x45D5 reads as (0, 1, -1, 1).
    for (u32 i = 0; i < 4; ++i) {
      const u32 nibble = source >> (12 - 4 * i), select = nibble & 7;
      value[i] = select >= 4 ? static_cast<float>(select - 4) : registers[source >> 21 & 7][source >> 16 & 31][select];
      if (nibble & 8) value[i] = -value[i];
    }
    return value;
  };
  // Word 0 is the header, and each group after it is three words, so the length must be one more
  // than a multiple of three. An empty list runs nothing and gives the zero colour.
  for (std::size_t at = 1; at < words.size(); at += 3) {
    const u32 d0 = words[at], d1 = words[at + 1], d2 = words[at + 2];
    if (d0 >> 24 == DECLARE) continue;
    // Only samples and kills use this. For arithmetic the same bits mean something else, and the
    // masks keep both indices in range.
    const Vector& coordinate = registers[d1 >> 24 & 7][d1 >> 17 & 15];
    if (d0 >> 24 == SAMPLE) {
      // A sample takes its register as it stands and writes all four channels. It has no swizzle,
      // mask or clamp here, so tokens that ask for one need arithmetic groups around the sample.
      registers[d0 >> 19 & 7][d0 >> 14 & 15] = texel(coordinate[0], coordinate[1]);
      continue;
    }
    if (d0 >> 24 == KILL) {
      // One channel below zero is enough; a channel of exactly 0 does not kill.
      if (std::ranges::any_of(coordinate, [](float value) { return value < 0; })) return std::nullopt;
      continue;
    }
    // Each operand is 24 bits, eight for the register and sixteen for the selectors, and they run
    // across the word borders: a from d0 into d1, b from d1 into d2, c in the rest of d2. They are
    // copies, so a group that overwrites its own source still reads the old values in later
    // channels.
    const Vector a = read(d0 >> 2 << 16 | d1 >> 16), b = read(d1 << 8 | d2 >> 24), c = read(d2);
    const float dot2 = a[0] * b[0] + a[1] * b[1], dot3 = dot2 + a[2] * b[2];
    for (u32 i = 0; i < 4; ++i) {
      // Every operation is worked out and the opcode picks one, so an infinity or NaN among the
      // others does not matter. at() throws for an opcode above 16.
      const std::array byCode{0.0f,
                              a[i] + b[i],
                              a[i],
                              a[i] * b[i],
                              a[i] * b[i] + c[i],
                              dot2 + c[0],
                              dot3,
                              dot3 + a[3] * b[3],
                              a[i] - std::floor(a[i]),
                              1 / a[0],
                              1 / std::sqrt(std::abs(a[0])),
                              std::exp2(a[0]),
                              std::log2(a[0]),
                              a[i] >= 0 ? b[i] : c[i],
                              std::min(a[i], b[i]),
                              std::max(a[i], b[i]),
                              std::floor(a[i])};
      const float result = byCode.at(d0 >> 24);
      // Bits 10 to 13 are the write mask, with x lowest, and bit 22 clamps to 0..1. The word
      // 0x02603F00 has all five set.
      if (d0 >> (10 + i) & 1)
        registers[d0 >> 19 & 7][d0 >> 14 & 15][i] = d0 >> 22 & 1 ? std::clamp(result, 0.0f, 1.0f) : result;
    }
  }
  return registers[COLOR_TYPE][0];
}

// Temporaries 0, 1 and 16 start as the three constants, and the last is added to the result: no rewrite may use it.
TEST(FragmentProgram, ComputesWhatTheTokensMean) {
  const TokenOperand r = temp(0), positive = temp(1), kept = temp(16);
  Code cases = {
      make(MOVE, r, r.abs()),
      make(MOVE, r, -kept.abs()),
      make(MUL_ADD, r.saturated(), r, -positive, kept.swizzled("yyxw")),
      make(DOT2, r, r, kept),
      make(DOT_HOMOGENEOUS, r, -r, kept),
      make(CLAMP, r, kept, r, positive),
      make(CROSS, r.masked(MASK_XYZ), r, kept),
      make(CROSS, r.masked(MASK_XYZ).saturated(), positive, kept),
      make(CROSS, r.masked(MASK_XY | MASK_W), r, r),
      make(CROSS, r, positive, kept),
      make(CROSS, kept.masked(MASK_W), kept, r),
      make(DIVIDE, r.masked(MASK_X | MASK_W), r, kept.swizzled("wzyx")),
      make(LERP, r, r, positive, kept),
      make(LERP, r.saturated(), kept, r, imm(1.0f, -1.0f, 0.0f, 1.0f)),
      make(POW, r.masked(MASK_XYZ), positive.swizzled("yzwx"), r),
      make(SQRT, r, positive),
      make(RSQ, r, kept.abs().w()),
      make(EXP2, r, r.swizzled("wxyz")),
      make(LOG2, r.masked(MASK_X | MASK_Z), positive),
      make(NORMALIZE2, r, r),
      make(NORMALIZE3, r.masked(MASK_ZW), kept),
      make(NORMALIZE4, r, -r),
      make(SIGN, r, kept),
      make(SIGN, r, r),
      make(SIGN, r.masked(MASK_Y | MASK_Z).saturated(), -r),
      make(SAMPLE, r, r, resource(0), sampler(0)),
      make(SAMPLE, r, kept.swizzled("yxzw"), resource(0), sampler(0)),
      make(SAMPLE, r.masked(MASK_X | MASK_Z), -positive, resource(0), sampler(0)),
      make(SAMPLE, r.saturated(), kept, resource(0), sampler(0)),
      make(SAMPLE, r.masked(MASK_Y).saturated(), r.swizzled("wzyx"), resource(0), sampler(0)),
      make(SAMPLE, r, kept, resource(0).swizzled("wzyx"), sampler(0)),
      make(SAMPLE, r.masked(MASK_X | MASK_W), r.swizzled("yyww"), resource(0).swizzled("yxxy"), sampler(0)),
      make(FRACTION, r, kept),
      make(FLOOR, r, kept),
      make(ASSEMBLE, r, imm(-1.0f), kept.z(), -positive.x(), kept.w()),
      make(ASSEMBLE, r, positive.x(), r.x(), r.w(), imm(0.0f)),
  };
  using enum CompareCondition;
  // r.z is 0, the value compared against, so the strict and the inclusive conditions must choose
  // differently there.
  for (CompareCondition condition : {LESS, LESS_EQUAL, GREATER, GREATER_EQUAL})
    cases.push_back(make(COMPARE_SELECT_F, condition, r, r, imm(0.0f), positive, kept));

  testkit::ShaderInputs inputs;
  for (u32 i = 0; const auto& [x, y, z, w] : CONSTANTS) inputs.constants[i++] = ShaderValue::of(x, y, z, w);
  inputs.texture = [](const testkit::TextureRequest& request) {
    const auto [x, y, z, w] = texel(request.coordinate[0], request.coordinate[1]);
    return ShaderValue::of(x, y, z, w);
  };
  std::vector<Code> bodies;
  // Each instruction gets a program of its own, so a failure points at one token and no case
  // relies on another's result.
  for (const TokenInstruction& instruction : cases) bodies.push_back({instruction});
  // A kill arrives as one discard for each channel that it tests.
  const auto discard = [](const TokenOperand& value) { return make(DISCARD_COMPARE_F, LESS, value, imm(0.0f)); };
  const auto kill = [&](const TokenOperand& value) {
    return Code{discard(value.x()), discard(value.y()), discard(value.z()), discard(value.w())};
  };
  // Values on both sides of the test: `positive` survives, r is discarded for the -2 in its y, and
  // the swizzle xzww leaves that channel out.
  for (const TokenOperand& value : {positive, r, r.x(), -positive.swizzled("wzyx"), r.swizzled("xzww"), kept.y()})
    bodies.push_back(kill(value));
  bodies.push_back({discard(kept.w())});
  bodies.push_back({discard(r.x()), discard(positive.z())});
  bodies.push_back({discard(r.x()), discard(-r.y())});
  // Nothing here is below zero (0.5, 2, then 6), so the colour is compared too, and the move
  // between the discards has to show in it.
  bodies.push_back({discard(r.x()), discard(-r.y()), make(MOVE, r, kept), discard(kept.y())});

  const Declare texture = [](auto& program) { program.declareResource(0, ResourceDimension::TEXTURE_2D); };
  for (const Code& body : bodies) {
    Code code = {make(MOVE, r, constant(0)), make(MOVE, positive, constant(1)), make(MOVE, kept, constant(2))};
    code.insert(code.end(), body.begin(), body.end());
    // The sum covers all four channels without a clamp, so a write outside the body's mask changes
    // the colour.
    code.push_back(make(ADD, output(0), r, kept));
    // The temporary reference keeps the program alive until run() has returned.
    const testkit::ShaderOutputs expected = testkit::TokenInterpreter(*programOf(code, texture)).run(inputs);
    const std::optional<Vector> color = runOnChip(encode(code, texture));
    EXPECT_EQ(color.has_value(), !expected.discarded) << testkit::listTokens(code);
    // A discarded pixel has no colour, and an empty optional must not be dereferenced.
    if (!color || expected.discarded) continue;
    const auto [x, y, z, w] = *color;
    EXPECT_EQ(expected.outputs.at(0).defined, MASK_XYZW);
    // The two sides may reach a value by different steps, such as a power through a logarithm, so
    // they agree only within a tolerance.
    EXPECT_PRED3(testkit::isClose, expected.outputs.at(0), ShaderValue::of(x, y, z, w), 1e-3f)
        << testkit::listTokens(code);
  }
}

}  // namespace
}  // namespace norl3d
