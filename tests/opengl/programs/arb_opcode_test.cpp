/*
 * Checks what ARB assembly programs compute, by running small texts on a ProgramRig and comparing
 * their outputs with values worked out in C++. A table gives each opcode a formula and the program
 * kinds that have it, and a random trial writes the text of one instruction while it collects the
 * operands that the formula needs, so both sides come from the same draws. Hand-worked cases then
 * cover extended swizzles, exponent clamping, address register offsets, discards and the requests
 * that texture instructions make.
 */
#include <algorithm>
#include <cmath>

#include "testkit/support/seeds.h"
#include "tests/opengl/programs/program_rig.h"

namespace testkit {
namespace {

using namespace norl3d;
using V = const Vec4&;
using Formula = std::function<Vec4(V a, V b, V c)>;

Vec4 all(float value) { return {value, value, value, value}; }

// Lifts a function of three floats to one that works channel by channel. It takes a plain function
// pointer, so the lambda that EACH passes in must capture nothing.
Formula each(float (*f)(float, float, float)) {
  return [f](V a, V b, V c) {
    return Vec4{f(a[0], b[0], c[0]), f(a[1], b[1], c[1]), f(a[2], b[2], c[2]), f(a[3], b[3], c[3])};
  };
}
// The expression sees the operands of one channel as a, b and c, and may leave some of them out.
// The float return type turns a comparison into 1 or 0, which is the result SGE and SLT need.
#define EACH(expression) \
  each([]([[maybe_unused]] float a, [[maybe_unused]] float b, [[maybe_unused]] float c) -> float { return expression; })

// DP4 adds a[3] * b[3] to this sum, and DPH adds b[3] alone.
float dot3(V a, V b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// The power counts only where a[0] is positive. For {1, 0.5, 0, 2} the result is {1, 1, 0.25, 1};
// with a[0] at 0 the third channel is 0 whatever the power is.
Vec4 lighting(V a, V, V) {
  const float power = std::pow(std::max(a[1], 0.0f), std::clamp(a[3], -128.0f, 128.0f));
  return {1, std::max(a[0], 0.0f), a[0] > 0 ? power : 0, 1};
}

Vec4 logarithm(V a, V, V) {
  int exponent;
  const float mantissa = std::frexp(std::abs(a[0]), &exponent);
  return {static_cast<float>(exponent - 1), 2 * mantissa, std::log2(std::abs(a[0])), 1};
}

// The values are bits, so one & tells whether an opcode exists for a kind of program.
enum Stages { IN_VERTEX = 1, IN_FRAGMENT = 2, IN_BOTH = 3 };

// The length of sources is the number of operands. The two masks differ for XPD: a program may
// write its w, but that channel has no defined value to compare.
struct Opcode {
  const char* name;
  Stages stages;
  const char* sources;  // v for a vector, s for a scalar
  Formula formula;
  ChannelMask defined = MASK_XYZW;
  ChannelMask writable = MASK_XYZW;  // what ARB lets it write
};

// Formulas may return NaN or infinity, as LG2 and POW do for a negative first operand. Trial then
// leaves that channel out of the comparison instead of expecting a certain value.
const Opcode OPCODES[] = {
    {"ABS", IN_BOTH, "v", EACH(std::abs(a))},
    {"ADD", IN_BOTH, "vv", EACH(a + b)},
    {"CMP", IN_FRAGMENT, "vvv", EACH(a < 0 ? b : c)},
    {"COS", IN_FRAGMENT, "s", EACH(std::cos(a))},
    {"DP3", IN_BOTH, "vv", [](V a, V b, V) { return all(dot3(a, b)); }},
    {"DP4", IN_BOTH, "vv", [](V a, V b, V) { return all(dot3(a, b) + a[3] * b[3]); }},
    {"DPH", IN_BOTH, "vv", [](V a, V b, V) { return all(dot3(a, b) + b[3]); }},
    {"DST", IN_BOTH, "vv",
     [](V a, V b, V) {
       return Vec4{1, a[1] * b[1], a[2], b[3]};
     }},
    {"EX2", IN_BOTH, "s", EACH(std::exp2(a))},
    {"EXP", IN_VERTEX, "s",
     [](V a, V, V) {
       // For -1.75 the floor is -2, so the first two channels are both 0.25: two to the power -2,
       // and the fraction above the floor.
       return Vec4{std::exp2(std::floor(a[0])), a[0] - std::floor(a[0]), std::exp2(a[0]), 1};
     }},
    {"FLR", IN_BOTH, "v", EACH(std::floor(a))},
    {"FRC", IN_BOTH, "v", EACH(a - std::floor(a))},
    {"LG2", IN_BOTH, "s", EACH(std::log2(a))},
    {"LIT", IN_BOTH, "v", lighting},
    {"LOG", IN_VERTEX, "s", logarithm},
    {"LRP", IN_FRAGMENT, "vvv", EACH(a* b + (1 - a) * c)},
    {"MAD", IN_BOTH, "vvv", EACH(a* b + c)},
    {"MAX", IN_BOTH, "vv", EACH(std::max(a, b))},
    {"MIN", IN_BOTH, "vv", EACH(std::min(a, b))},
    {"MOV", IN_BOTH, "v", EACH(a)},
    {"MUL", IN_BOTH, "vv", EACH(a* b)},
    {"POW", IN_BOTH, "ss", EACH(a < 0 ? NAN : std::pow(a, b))},
    {"RCP", IN_BOTH, "s", EACH(1 / a)},
    {"RSQ", IN_BOTH, "s", EACH(1 / std::sqrt(std::abs(a)))},
    {"SCS", IN_FRAGMENT, "s",
     [](V a, V, V) {
       return Vec4{std::cos(a[0]), std::sin(a[0])};
     },
     MASK_XY, MASK_XY},
    {"SGE", IN_BOTH, "vv", EACH(a >= b)},
    {"SIN", IN_FRAGMENT, "s", EACH(std::sin(a))},
    {"SLT", IN_BOTH, "vv", EACH(a < b)},
    {"SUB", IN_BOTH, "vv", EACH(a - b)},
    {"XPD", IN_BOTH, "vv",
     [](V a, V b, V) {
       return Vec4{a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
     },
     MASK_XYZ},
};

// One random instruction on a temporary that it may also read, an attribute and a parameter.
struct Trial {
  // The values have to be drawn first, because addSource reads them while it writes the operands.
  // The text is built strictly from left to right, so the order of these steps is also the order
  // of the instruction.
  Trial(const Opcode& opcode, dev::ArbProgramKind kind, Random& random) {
    // Few enough values that operands are often equal.
    for (Vec4& value : values)
      std::ranges::generate(value, [&] { return random.pick({-1.75f, -0.5f, 0.25f, 0.75f, 1.0f, 2.5f}); });
    // Saturation is tried for fragment programs alone; a vertex trial takes no draw for it.
    const bool saturates = kind == FRAGMENT && random.oneIn(3);
    // Starting from 1 keeps the mask from being empty, which would leave "r." without a channel.
    const auto mask = static_cast<ChannelMask>(random.between(1, opcode.writable));
    // The temporary is loaded from the second environment parameter before the instruction, so it
    // has a known value both as an operand and in the channels that the mask leaves alone.
    text = std::string("TEMP r; PARAM p = program.env[0]; ATTRIB a = ") + (kind == VERTEX ? "vertex" : "fragment") +
           ".texcoord[1]; MOV r, program.env[1]; " + opcode.name + (saturates ? "_SAT r." : " r.");
    for (u32 channel = 0; channel < CHANNEL_COUNT; ++channel) {
      if (hasChannel(mask, channel)) text += "xyzw"[channel];
    }
    // Slots that the opcode does not use stay zero; its formula ignores them.
    Vec4 sources[3] = {};
    for (u32 slot = 0; opcode.sources[slot]; ++slot) sources[slot] = addSource(opcode.sources[slot] == 's', random);
    text += "; MOV result.color, r;";

    const Vec4 result = opcode.formula(sources[0], sources[1], sources[2]);
    // Channels outside the mask must still hold what the first MOV put in the temporary.
    expected = values[1];
    for (u32 channel = 0; channel < CHANNEL_COUNT; ++channel) {
      if (!hasChannel(mask, channel)) continue;
      expected[channel] = saturates ? std::clamp(result[channel], 0.0f, 1.0f) : result[channel];
      // The test looks at the value before clamping: an infinite result would clamp to 1 and seem
      // comparable.
      if (!hasChannel(opcode.defined, channel) || !std::isfinite(result[channel])) defined &= ~channelBit(channel);
    }
  }

  // Appends one operand, such as ", -r.xxwy", and returns the value that the instruction should
  // read from it.
  Vec4 addSource(bool isScalar, Random& random) {
    const u32 which = random.below(3);
    const bool negates = random.oneIn(3);
    // The letters stand in the order of the values array, so one index picks both the name and its
    // value.
    text += std::string(negates ? ", -" : ", ") + "pra"[which] + '.';
    Vec4 value;
    for (u32 channel = 0; channel < (isScalar ? 1 : CHANNEL_COUNT); ++channel) {
      const u32 selected = random.below(CHANNEL_COUNT);
      text += "xyzw"[selected];
      value[channel] = negates ? -values[which][selected] : values[which][selected];
    }
    // A scalar operand has one selector, and its value fills all four channels, so that a
    // channelwise formula gives the same result in each.
    return isScalar ? all(value[0]) : value;
  }

  Vec4 values[3];  // p, r and a
  std::string text;
  Vec4 expected;
  ChannelMask defined = MASK_XYZW;
};

// One generator with a fixed seed serves both kinds and all opcodes, so a run can be repeated, but
// a new table row changes the trials that come after it.
TEST(ArbOpcodes, ArithmeticFollowsTheFormulas) {
  ProgramRig rig;
  Random random(1);
  for (const auto kind : {VERTEX, FRAGMENT}) {
    for (const Opcode& opcode : OPCODES) {
      if (!(opcode.stages & (kind == VERTEX ? IN_VERTEX : IN_FRAGMENT))) continue;
      for (u32 count = 0; count < seedCount(12); ++count) {
        const Trial trial(opcode, kind, random);
        rig.programs.setEnvironment(kind, 0, trial.values[0]);
        rig.programs.setEnvironment(kind, 1, trial.values[1]);
        auto& program = rig.programs.use(kind, trial.text);
        auto outputs = rig.run(kind, {{TEX_COORD0 + 1, trial.values[2]}}).outputs;
        // A vertex program's colour is in the register numbered COLOR, a fragment program's in
        // register 0. The text of the program is printed on failure.
        ASSERT_TRUE(isNear(outputs[kind == VERTEX ? COLOR : 0], trial.expected, trial.defined)) << trial.text;
        rig.programs.destroy(program);
      }
    }
  }
}

TEST(ArbOpcodes, SpecialForms) {
  struct Case {
    Stages stages;
    const char* text;
    Vec4 expected;
  };
  // Some rows show what is left unwritten: a fragment program that writes nothing gives {0, 0, 0,
  // 1}. In the row that adds to a temporary, -0.5 rounds down to -1, so the index is 2; the
  // negated, reversed {3, 4, 5, 6} plus 10 is then {4, 5, 6, 7}.
  const Case CASES[] = {
      {IN_BOTH, "SWZ result.color, {2, 3, 4, 5}, -x, 1, 0, w;", {-2, 1, 0, 5}},
      {IN_BOTH, "TEMP r; MOV r, {2, 3, 4, 5}; SWZ r.xyw, r, y, -x, 0, -1; MOV result.color, r;", {3, -2, 4, -1}},
      {IN_FRAGMENT, "SWZ_SAT result.color, {2, 0.5, 4, 5}, x, y, -z, -1;", {1, 0.5f, 0, 0}},
      // A negated source negates every selector.
      {IN_BOTH, "SWZ result.color, -{2, 3, 4, 5}, -x, 1, 0, w;", {2, -1, 0, -5}},
      {IN_VERTEX,
       "ADDRESS a; PARAM t[2] = {1, {2, 3, 4, 5}}; ARL a.x, 1.x; SWZ result.color, -t[a.x], w, -y, 1, 0;",
       {-5, 3, -1, 0}},
      {IN_BOTH, "LIT result.color, {1, 1.0078125, 0, 200};", {1, 1, std::pow(1.0078125f, 128.0f), 1}},
      {IN_BOTH, "LIT result.color, {1, 1.0078125, 0, -200};", {1, 1, std::pow(1.0078125f, -128.0f), 1}},
      {IN_BOTH, "LIT result.color, {0, 0.5, 0, 2};", {1, 0, 0, 1}},
      {IN_FRAGMENT, "", {0, 0, 0, 1}},
      {IN_FRAGMENT, "MOV result.color.y, 0.5;", {0, 0.5f, 0, 1}},
      // The address register shares no storage with a temporary, and rounds down.
      {IN_VERTEX,
       "TEMP r; ADDRESS a; PARAM t[4] = {1, 2, {3, 4, 5, 6}, 7}; MOV r, 10; ARL a.x, -0.5.x; ADD result.color, r, "
       "-t[a.x "
       "+ 3].wzyx;",
       {4, 5, 6, 7}},
      {IN_VERTEX,
       "ADDRESS a; PARAM t[3] = {1, 2, {3, 4, 5, 6}}; ARL a.x, 2.75.x; MOV result.color, -t[a.x].yyzw;",
       {-4, -4, -5, -6}},
      // An offset may reach below the first parameter, down to 64 below the address, and up to 63 above it.
      {IN_VERTEX, "ADDRESS a; PARAM t[3] = {1, 2, 3}; ARL a.x, 3.x; MOV result.color, t[a.x - 2];", {2, 2, 2, 2}},
      {IN_VERTEX, "ADDRESS a; PARAM t[3] = {1, 2, 3}; ARL a.x, 2.x; MOV result.color, t[a.x - 1];", {2, 2, 2, 2}},
      {IN_VERTEX, "ADDRESS a; PARAM t[3] = {1, 2, 3}; ARL a.x, 66.x; MOV result.color, t[a.x - 64];", {3, 3, 3, 3}},
      {IN_VERTEX, "ADDRESS a; PARAM t[3] = {1, 2, 3}; ARL a.x, -62.x; MOV result.color, t[a.x + 63];", {2, 2, 2, 2}},
  };
  ProgramRig rig;
  for (const auto& [stages, text, expected] : CASES) {
    for (const auto kind : {VERTEX, FRAGMENT}) {
      if (!(stages & (kind == VERTEX ? IN_VERTEX : IN_FRAGMENT))) continue;
      rig.programs.use(kind, text);
      EXPECT_TRUE(isNear(rig.run(kind, {}).outputs[kind == VERTEX ? COLOR : 0], expected)) << text;
    }
  }
}

TEST(ArbOpcodes, KilDiscardsOnAnyNegativeComponent) {
  ProgramRig rig;
  // The swizzle reads w, z and y but not x, and the minus makes a positive coordinate discard. So
  // {1, -1, -1, -1} is kept, and so are zeros, which are not negative.
  rig.programs.use(FRAGMENT, "KIL -fragment.texcoord[0].wzyy;");
  const std::pair<Vec4, bool> CASES[] = {{{0, 0, 0, 0}, false},
                                         {{1, -1, -1, -1}, false},
                                         {{0, 1, 0, 0}, true},
                                         {{0, 0, 1, 0}, true},
                                         {{0, 0, 0, 1}, true}};
  for (const auto& [value, discards] : CASES) EXPECT_EQ(rig.run(FRAGMENT, {{TEX_COORD0, value}}).discarded, discards);
}

TEST(ArbOpcodes, SamplesAskForTheRightTexel) {
  using enum ResourceDimension;
  struct Case {
    const char* opcode;
    const char* operands;
    ResourceDimension dimension;
    TextureRequest::Vector coordinate;
    float bias = 0;
    std::optional<float> reference;
  };
  // With c at {1, 2, 3, 4}, TXP divides by 4 and TXB takes its bias from the fourth component. For
  // shadows the third component is the reference: -4 is raised to 0, 3 / 4 stays 0.75, and 2 is
  // lowered to 1.
  const Case CASES[] = {
      {"TEX", "c.y, texture[3], 1D", TEXTURE_1D, {2, 0, 0}},
      {"TEX", "-c.wzyx, texture[3], 2D", TEXTURE_2D, {-4, -3, 0}},
      {"TEX", "c, texture[3], CUBE", CUBE, {1, 2, 3}},
      {"TXP", "c, texture[3], 3D", TEXTURE_3D, {0.25f, 0.5f, 0.75f}},
      {"TXB", "c, texture[3], 2D", TEXTURE_2D, {1, 2, 0}, 4},
      // The reference is held to the depths' range, after the division where the lookup projects.
      {"TEX", "-c.xywz, texture[3], SHADOW2D", TEXTURE_2D, {-1, -2, 0}, 0, 0},
      {"TXP", "c, texture[3], SHADOW1D", TEXTURE_1D, {0.25f, 0, 0}, 0, 0.75f},
      {"TXB", "c.wzyx, texture[3], SHADOW2D", TEXTURE_2D, {4, 3, 0}, 1, 1},
  };
  ProgramRig rig;
  for (const Case& each : CASES) {
    const std::string text = std::string("OPTION ARB_fragment_program_shadow; ATTRIB c = fragment.texcoord[2]; ") +
                             each.opcode + "_SAT result.color.xyz, " + each.operands + ";";
    SCOPED_TRACE(text);
    rig.programs.use(FRAGMENT, text);
    std::optional<TextureRequest> seen;
    // Stands in for the texture: it notes the request and answers with a texel that has channels
    // below 0 and above 1, so that the _SAT shows.
    auto result = rig.run(FRAGMENT, {{TEX_COORD0 + 2, {1, 2, 3, 4}}}, [&](const TextureRequest& request) {
      seen = request;
      return shaderValue({-1, 0.5f, 2, 0});
    });
    ASSERT_TRUE(seen);
    EXPECT_EQ(std::tie(seen->dimension, seen->coordinate, seen->bias, seen->reference),
              std::tie(each.dimension, each.coordinate, each.bias, each.reference));
    EXPECT_TRUE(seen->resource == 3 && seen->sampler == 3 && rig.shader(FRAGMENT).getSamplerSet().isUsed(3));
    // The mask leaves out w, so the texel's 0 does not arrive there and the default of 1 remains.
    EXPECT_TRUE(isNear(result.outputs[0], {0, 0.5f, 1, 1}));
  }
}

}  // namespace
}  // namespace testkit
