/*
 * Runs GLSL constructs through the translator and compares what the resulting shader puts out with
 * formulas or tables kept here. Tests on floats, integers and matrices repeat a construct with
 * operands held in different ways, since the values must not depend on where an operand lives.
 * Other tests check the result code of a statement, where shapes do not fit and the construct has
 * to be refused. Shaders that are run follow one order: record the statements, call use, set the
 * uniforms if there are some, then shade.
 */
#include <cmath>
#include <numbers>

#include "tests/opengl/glsl/glsl_rig.h"

namespace testkit {
namespace {

using namespace dev;
using enum Construct;
using V = const Vec4&;

// A lies within -1 to 1, as the arc functions need. B shares its y with A, which gives the
// comparisons an equal channel, and has a zero in w, which SELECT, SIGN and the conversion to bool
// need. C has no zero, so it can be a divisor.
constexpr Vec4 A{0.6f, -0.3f, 0.2f, -0.9f}, B{-0.5f, -0.3f, 0.7f, 0.0f}, C{0.9f, 0.8f, 0.1f, 1.7f};
// POSITIVE is for roots and logarithms. OTHER fills the target before a construct writes, so a
// channel that was wrongly written loses its 7, 8, 9 or 6.
constexpr Vec4 POSITIVE{0.6f, 2.5f, 0.2f, 1.3f}, OTHER{7, 8, 9, 6};
constexpr float PI = std::numbers::pi_v<float>;

// Adds up the first size channels from the last to the first; a size of 0 ends the recursion with
// 0.
float dot(V a, V b, u32 size) { return size == 0 ? 0 : a[size - 1] * b[size - 1] + dot(a, b, size - 1); }

// One construct with up to three arguments. The formula is asked for one channel at a time but
// sees whole vectors, as DOT or CROSS need more than their own channel. Size cuts the operands to
// their first channels.
struct Case {
  Construct construct;
  std::vector<Vec4> arguments;
  float (*expected)(V a, V b, V c, u32 i);
  u32 size = 4;  // of the arguments
};

// A formula for channel i, in which x, y and z are that channel of the arguments.
#define IS(formula)                                            \
  [](V a, V b, V c, u32 i) -> float {                          \
    [[maybe_unused]] const float x = a[i], y = b[i], z = c[i]; \
    return formula;                                            \
  }

float refract(V in, V normal, float eta, u32 i) {
  const float d = dot(normal, in, 4), k = 1 - eta * eta * (1 - d * d);
  return k < 0 ? 0 : eta * in[i] - (eta * d + std::sqrt(k)) * normal[i];
}

float smooth(float t) { return t * t * (3 - 2 * t); }

const Case FLOAT_CASES[] = {
    {COPY, {A}, IS(x)},
    {NEGATE, {A}, IS(-x)},
    {ADD, {A, B}, IS(x + y)},
    {SUBTRACT, {A, B}, IS(x - y)},
    {MULTIPLY, {A, B}, IS(x* y)},
    {DIVIDE, {A, C}, IS(x / y)},
    {MULTIPLY_ADD, {A, B, C}, IS(x* y + z)},
    {SELECT, {B, A, C}, IS(x != 0 ? y : z)},
    {ABS, {A}, IS(std::fabs(x))},
    {ACOS, {A}, IS(std::acos(x))},
    {ASIN, {A}, IS(std::asin(x))},
    {ATAN, {A}, IS(std::atan(x))},
    {ATAN2, {A, B}, IS(std::atan2(x, y))},
    {CEIL, {A}, IS(std::ceil(x))},
    {CLAMP, {{2, -1, 0.3f, 0.5f}, B, POSITIVE}, IS(std::min(std::max(x, y), z))},
    {COS, {A}, IS(std::cos(x))},
    {CROSS, {A, B}, IS(a[(i + 1) % 3] * b[(i + 2) % 3] - a[(i + 2) % 3] * b[(i + 1) % 3]), 3},
    {DEGREES, {{0.01f, -0.02f, 0, 0.03f}}, IS(x * 180 / PI)},
    {DISTANCE, {A, B}, IS(std::hypot(a[0] - b[0], a[1] - b[1], a[2] - b[2])), 3},
    {DOT, {A, C}, IS(dot(a, b, 1)), 1},
    {DOT, {A, C}, IS(dot(a, b, 2)), 2},
    {DOT, {A, C}, IS(dot(a, b, 3)), 3},
    {DOT, {A, C}, IS(dot(a, b, 4))},
    {EXP, {A}, IS(std::exp(x))},
    {EXP2, {A}, IS(std::exp2(x))},
    {FACEFORWARD, {A, B, C}, IS(x)},
    {FACEFORWARD, {A, C, C}, IS(-x)},
    {FRACT, {A}, IS(x - std::floor(x))},
    {FLOOR, {A}, IS(std::floor(x))},
    {INVERSE_SQRT, {POSITIVE}, IS(1 / std::sqrt(x))},
    {LENGTH, {A}, IS(std::hypot(a[0], a[1])), 2},
    {LOG, {POSITIVE}, IS(std::log(x))},
    {LOG2, {POSITIVE}, IS(std::log2(x))},
    {NORMALIZE, {B}, IS(-1), 1},
    {NORMALIZE, {A}, IS(x / std::sqrt(dot(a, a, 2))), 2},
    {NORMALIZE, {A}, IS(x / std::sqrt(dot(a, a, 3))), 3},
    {NORMALIZE, {A}, IS(x / std::sqrt(dot(a, a, 4)))},
    {POW, {POSITIVE, A}, IS(std::pow(x, y))},
    {MAX, {A, B}, IS(std::max(x, y))},
    {MIN, {A, B}, IS(std::min(x, y))},
    {MIX, {A, B, C}, IS(x*(1 - z) + y * z)},
    {MOD, {A, {0.25f, 0.8f, 0.15f, 1.7f}}, IS(x - y * std::floor(x / y))},
    {NOISE, {A}, IS(0)},
    {RADIANS, {OTHER}, IS(x* PI / 180)},
    {REFLECT, {A, B}, IS(x - 2 * dot(a, b, 4) * y)},
    {REFRACT, {A, B, {0.7f, 0.7f, 0.7f, 0.7f}}, IS(refract(a, b, z, i))},
    {REFRACT, {A, B, {3, 3, 3, 3}}, IS(0)},
    {SIGN, {B}, IS((x > 0) - (x < 0))},
    {SIN, {A}, IS(std::sin(x))},
    {SQRT, {POSITIVE}, IS(std::sqrt(x))},
    {SMOOTHSTEP,
     {{0, -1, 0.5f, 0}, {1, 0.5f, 2, 1}, {0.3f, 0.8f, 0.1f, 0.6f}},
     IS(smooth(std::clamp((z - x) / (y - x), 0.0f, 1.0f)))},
    {STEP, {A, B}, IS(y >= x)},
    {TAN, {A}, IS(std::tan(x))},
};

// How a case's operands are given.
enum class Form { SWIZZLED, LITERALS, ALIASED, COMPONENT_AT_RUN_TIME, MATRIX_COLUMNS };

// Gives the channels that the destination must have received. The others must keep their values.
std::string_view writeCase(GlslShader& s, const Case& c, Form form, const GlslOperand& out) {
  // The channels that a case of this size covers, such as xyz for 3.
  const std::string_view all = std::string_view("xyzw").substr(0, c.size);
  const auto target = s.local(vec(4)), matrix = s.local(mat(4)), index = s.local(ivec(1));
  s.assign(index, 0);
  // Set before the construct, so that channels outside the write mask have a known value to keep.
  s.assign(target, OTHER);
  std::vector<GlslOperand> sources;
  for (i32 n = 0; V v : c.arguments) {
    // For matrix columns the arguments go into successive columns of one matrix; otherwise each
    // gets a vector of its own.
    const auto holder = form == Form::MATRIX_COLUMNS ? matrix[n++] : s.local(vec(4));
    // The swizzled form stores the vector backwards and reads it through wzyx, which restores the
    // order. For a size of 2 the swizzle is cut to wz, which still yields the argument's first two
    // channels.
    s.assign(holder, form == Form::SWIZZLED ? Vec4{v[3], v[2], v[1], v[0]} : v);
    sources.push_back(form == Form::LITERALS   ? v
                      : form == Form::SWIZZLED ? holder.swizzle(std::string("wzyx", c.size))
                                               : holder);
    // Tells the translator how many channels take part; without it a DOT of size 2 would add up
    // four.
    sources.back().record.componentCount = c.size;
  }
  // Here the destination is also the first source, so the construct must not overwrite a channel
  // that it still has to read. CROSS, for one, reads y and z for its x. The result reaches the
  // target in a second step.
  if (form == Form::ALIASED || form == Form::MATRIX_COLUMNS) {
    s.assign(sources[0].mask(all), c.construct, sources);
    s.assign(target.mask(all), sources[0]);
  } else {
    // Four-channel cases write only y and w, so the mask itself is tested. Smaller ones write
    // their own channels, and the rest must survive.
    const auto masked = target.mask(c.size == 4 ? "yw" : all);
    // The index is 0 but held in a variable, so only x of the target is written, though the
    // sources keep their full size.
    s.assign(form == Form::COMPONENT_AT_RUN_TIME ? target[index] : masked, c.construct, sources);
  }
  s.assign(out, target);
  if (form == Form::COMPONENT_AT_RUN_TIME) return "x";
  // Must agree with the destinations chosen above, as the caller expects the formula in exactly
  // these channels and OTHER in the rest.
  return c.size == 4 && (form == Form::SWIZZLED || form == Form::LITERALS) ? "yw" : all;
}

TEST(GlslConstructs, GiveTheValuesOfTheirFormulas) {
  GlslRig rig;
  for (const Case& c : FLOAT_CASES) {
    // Goes through the forms by number and ends at MATRIX_COLUMNS, so a form added behind that one
    // would not be run.
    for (u32 form = 0; form <= static_cast<u32>(Form::MATRIX_COLUMNS); ++form) {
      GlslShader s(rig);
      const std::string_view written = writeCase(s, c, static_cast<Form>(form), s.output());
      rig.use(s);
      std::vector<Vec4> in = c.arguments;
      // The formulas take three vectors, so missing arguments are filled up; a formula must not
      // depend on one that its case does not give.
      in.resize(3);
      // Starts from the target's old contents. DOT of size 1 in the aliased form, for example, is
      // expected as {0.54, 8, 9, 6}.
      Vec4 expected = OTHER;
      for (u32 i = 0; i < 4; ++i) {
        if (written.find("xyzw"[i]) != written.npos) expected[i] = c.expected(in[0], in[1], in[2], i);
      }
      EXPECT_TRUE(isNear(rig.color(), expected)) << "construct " << static_cast<u32>(c.construct) << ", form " << form;
    }
  }
}

TEST(GlslConstructs, WorkOnIntegersAndBooleans) {
  // True is a word with all its bits set, and is compared as such.
  constexpr i32 T = -1;
  using I = std::array<i32, 4>;
  const auto ints = [](I v) { return GlslOperand(GlslTypeCode::INT, std::bit_cast<std::array<u32, 4>>(v), 4); };
  // One byte to a component, the lowest byte first: 0x00010001 is true, false, true, false. In
  // 0x02000101 the w byte is 2, and the expected results of OR and XOR count it as false.
  const auto bools = [](u32 bytes, u32 size = 4) { return GlslOperand(GlslTypeCode::BOOL, {bytes}, size); };
  const auto p = ints({7, -9, 0, 4}), q = ints({2, 4, -3, 4}), yes = bools(0x00010001), other = bools(0x02000101);
  const i32 one = std::bit_cast<i32>(1.0f);
  // Results are given as bits, so float results are written through one. Division rounds towards
  // zero, as -9 / 4 gives -2, and so does the conversion of -2.9. Constructs that yield a single
  // truth value must spread it over the four channels, and with a size of 3 the fourth component
  // must be ignored.
  const std::tuple<Construct, std::vector<GlslOperand>, I> cases[] = {
      {ADD, {p, q}, {9, -5, -3, 8}},
      {SUBTRACT, {p, q}, {5, -13, 3, 0}},
      {MULTIPLY, {p, q}, {14, -36, 0, 16}},
      {DIVIDE, {p, q}, {3, -2, 0, 1}},
      {MULTIPLY_ADD, {p, q, 1}, {15, -35, 1, 17}},
      {NEGATE, {p}, {-7, 9, 0, -4}},
      {ABS, {p}, {7, 9, 0, 4}},
      {EQUAL, {p, q}, {0, 0, 0, T}},
      {NOT_EQUAL, {A, B}, {T, 0, T, T}},
      {GREATER, {p, q}, {T, 0, T, 0}},
      {GREATER_EQUAL, {A, B}, {T, T, 0, 0}},
      {LESS, {A, B}, {0, 0, T, T}},
      {LESS_EQUAL, {p, q}, {0, T, 0, T}},
      {ALL_EQUAL, {p, q}, {}},
      {ALL_EQUAL, {A, A}, {T, T, T, T}},
      {ANY_NOT_EQUAL, {p, ints({7, -9, 0, 5})}, {T, T, T, T}},
      {ANY_NOT_EQUAL, {A, A}, {}},
      {AND, {yes, other}, {T, 0, 0, 0}},
      {OR, {yes, other}, {T, T, T, 0}},
      {XOR, {yes, other}, {0, T, T, 0}},
      {NOT, {yes}, {0, T, 0, T}},
      {ALL, {bools(0x00010101)}, {}},
      {ALL, {bools(0x00010101, 3)}, {T, T, T, T}},
      {ANY, {bools(0x01000000)}, {T, T, T, T}},
      {ANY, {bools(0x01000000, 3)}, {}},
      {BOOL_TO_FLOAT, {yes}, {one, 0, one, 0}},
      {BOOL_TO_INT, {yes}, {1, 0, 1, 0}},
      {FLOAT_TO_BOOL, {B}, {T, T, T, 0}},
      {INT_TO_BOOL, {p}, {T, T, 0, T}},
      {FLOAT_TO_INT, {Vec4{1.7f, -2.9f, 0, 5}}, {1, -2, 0, 5}},
      {INT_TO_FLOAT, {1}, {one, one, one, one}},
  };
  GlslRig rig;
  for (const auto& [construct, literals, expected] : cases) {
    for (const bool inVariables : {false, true}) {
      GlslShader s(rig);
      const auto out = s.output(), result = s.local(ivec(4));
      std::vector<GlslOperand> sources = literals;
      // The span covers either the whole list or nothing. In the first case each literal is
      // replaced by a variable of the same type and size holding its value.
      for (GlslOperand& source : std::span(sources).first(inVariables ? sources.size() : 0)) {
        const auto variable = s.local(vec(source.record.componentCount, source.record.literalType));
        s.assign(variable, source);
        source = variable;
      }
      s.assign(result, construct, sources);
      s.assign(out, result);
      rig.use(s);
      // Compared as bits because the word for true is not a number when read as a float, and would
      // not equal itself.
      EXPECT_EQ(std::bit_cast<I>(rig.color().bits), expected) << "construct " << static_cast<u32>(construct);
    }
  }
}

// The quad's values by the target's rows: 1, -1 in its first row, 6, 4 in the next. The window's y grows upwards, so
// dFdy takes the first row from the next in a buffer whose top row comes first, as a window's does, and the next from
// the first in one whose lowest row comes first; fwidth is the same in both.
TEST(GlslConstructs, TakeDerivativesAcrossTheQuad) {
  // From the first pixel, dFdx is -1 - 1 = -2. dFdy is 1 - 6 = -5 or 6 - 1 = 5, depending on the
  // row order, and fwidth is 2 + 5 = 7.
  for (const auto& [topRowFirst, expected] :
       {std::pair{true, Vec4{-2, -5, 7, 7}}, std::pair{false, Vec4{-2, 5, 7, 7}}}) {
    GlslRig rig;
    // The flag is set and the context told of it before the shader is built, so that the row order
    // is known by the time of the draw.
    rig.window.framebuffer.yInverted = topRowFirst;
    rig.procs().drawableChanged(rig.context());
    GlslShader s(rig);
    const auto v = s.varying(vec(1), 4), out = s.output();
    s.assign(out.mask("x"), DFDX, {v});
    s.assign(out.mask("y"), DFDY, {v});
    s.assign(out.mask("zw"), FWIDTH, {v});
    rig.use(s);
    rig.shade();
    std::array<ShaderInputs, 4> quad;
    // Pixels 0 and 1 are the first row, 2 and 3 the next. The varying at place 4 is input register
    // 1.
    for (u32 pixel = 0; const float value : {1.0f, -1.0f, 6.0f, 4.0f})
      quad[pixel++].inputs[1] = ShaderValue::all(value);
    EXPECT_TRUE(isNear(TokenInterpreter(rig.shader(FRAGMENT)).runQuad(quad)[0].outputs[0], expected))
        << (topRowFirst ? "top row first" : "lowest row first");
  }
}

// The matrices are given, and come out, by GLSL's columns.
TEST(GlslConstructs, WorkOnMatrices) {
  using M = std::array<float, 9>;
  using Op = const GlslOperand&;
  // Read three at a time these are columns, so the first matrix is {1, 2, 3}, {4, 5, 6}, {7, 8,
  // 10}. The first column of m * n is 2 * {1, 2, 3} + {4, 5, 6} + {7, 8, 10} = {13, 17, 22}, and
  // that of n * m is {7, 15, 20}, so a swapped order shows.
  const std::vector<float> first{1, 2, 3, 4, 5, 6, 7, 8, 10}, second{2, 1, 1, 1, 4, 2, 1, 2, 5};
  // Most cases write to m while reading it. With m times m[1][0], the factor 4 must be kept while
  // m is overwritten, or later columns would be scaled by a changed value. With i at 2, n[0] * m
  // gives {7, 19, 32} in the last column and must leave the others alone. The macro takes its body
  // as variable arguments, since braces do not protect commas.
  const std::pair<void (*)(GlslShader&, Op m, Op n, Op i), M> cases[] = {
#define DOES(...) [](GlslShader& s, Op m, [[maybe_unused]] Op n, [[maybe_unused]] Op i) { __VA_ARGS__; }
      {DOES(s.assign(m, MULTIPLY, {m, n})), {13, 17, 22, 31, 38, 47, 44, 52, 65}},
      {DOES(s.assign(m, MULTIPLY, {n, m})), {7, 15, 20, 19, 36, 44, 32, 59, 73}},
      {DOES(s.assign(m, TRANSPOSE, {m})), {1, 4, 7, 2, 5, 8, 3, 6, 10}},
      {DOES(s.assign(m, NEGATE, {n})), {-2, -1, -1, -1, -4, -2, -1, -2, -5}},
      {DOES(s.assign(m, ADD, {m, n})), {3, 3, 4, 5, 9, 8, 8, 10, 15}},
      {DOES(s.assign(m, DIVIDE, {m, n})), {0.5f, 2, 3, 4, 1.25f, 3, 7, 4, 2}},
      {DOES(s.assign(m, MATRIX_COMP_MULT, {m, n})), {2, 2, 3, 4, 20, 12, 7, 16, 50}},
      {DOES(s.assign(m, SUBTRACT, {1.0f, m})), {0, -1, -2, -3, -4, -5, -6, -7, -9}},
      {DOES(s.assign(m, MULTIPLY, {m, m[1][0]})), {4, 8, 12, 16, 20, 24, 28, 32, 40}},
      {DOES(s.assign(m[0], MULTIPLY, {m, n[0]})), {13, 17, 22, 4, 5, 6, 7, 8, 10}},
      {DOES(s.assign(m[i], MULTIPLY, {n[0], m})), {1, 2, 3, 4, 5, 6, 7, 19, 32}},
      {DOES(s.assign(m, OUTER_PRODUCT, {m[0], n[1]})), {1, 2, 3, 4, 8, 12, 2, 4, 6}},
      {DOES(s.assign(m[0].mask("xz"), ADD, {n[i].swizzle("zxy"), 1.0f})), {6, 2, 3, 4, 5, 6, 7, 8, 10}},
      {DOES(s.assign(m[1][i], n[i][i]); s.assign(m[i][0], m[0][1])), {1, 2, 3, 4, 5, 5, 2, 8, 10}},
      {DOES(const auto v = s.local(vec(3)); s.assign(v, n[0]); s.assign(v, MULTIPLY, {m, v}); s.assign(m[1], v)),
       {1, 2, 3, 13, 17, 22, 7, 8, 10}},
      {DOES(const auto b = s.local(bvec(3)), k = s.local(mat(3)); s.assign(k, m);
            s.assign(b.mask("x"), ALL_EQUAL, {m, k}); s.assign(k[2][2], 0.0f); s.assign(b.mask("y"), ALL_EQUAL, {m, k});
            s.assign(b.mask("z"), ANY_NOT_EQUAL, {m, k}); s.assign(m[0], BOOL_TO_FLOAT, {b})),
       {1, 0, 1, 4, 5, 6, 7, 8, 10}},
  };
  GlslRig rig;
  for (u32 number = 0; const auto& [write, expected] : cases) {
    GlslShader s(rig);
    const auto given = s.uniform(mat(3)), n = s.uniform(arrayOf(mat(3), 1, true)), i = s.uniform(ivec(1));
    // m and n are arrays of one matrix, so that the cases can pick a column or a row with the
    // uniform i.
    const auto out = s.output(OutputKind::FRAG_DATA, arrayOf(vec(4), 3)), m = s.local(arrayOf(mat(3), 1, true));
    // Each case starts from the first matrix in a local, as a uniform cannot be written.
    s.assign(m, given);
    write(s, m, n, i);
    for (i32 j = 0; j < 3; ++j) s.assign(out.element(j).mask("xyz"), m[j]);
    rig.use(s);
    s.set(given, first);
    s.set(n, second);
    s.set<i32>(i, {2});
    ShaderOutputs result = rig.shade();
    for (u32 j = 0; j < 3; ++j) {
      const Vec4 column{expected[3 * j], expected[3 * j + 1], expected[3 * j + 2]};
      // The outputs receive only xyz, so w is left out of the comparison.
      EXPECT_TRUE(isNear(result.outputs[j], column, norl3d::MASK_XYZ)) << "case " << number << ", column " << j;
    }
    ++number;
  }
}

// Every column comes from the matrix that the condition chose.
TEST(GlslConstructs, SelectWholeMatrices) {
  GlslRig rig;
  for (u32 order = 2; order <= 4; ++order) {
    for (const i32 condition : {0, 1}) {
      GlslShader s(rig);
      const auto b = s.uniform(vec(1, GlslTypeCode::BOOL)), m = s.uniform(mat(order)), n = s.uniform(mat(order));
      const auto out = s.output(OutputKind::FRAG_DATA, arrayOf(vec(4), order)), r = s.local(mat(order));
      EXPECT_EQ(s.assign(r, SELECT, {b, m, n}), GLSL_OK);
      for (u32 j = 0; j < order; ++j) s.assign(out.element(static_cast<i32>(j)), r[static_cast<i32>(j)]);
      rig.use(s);
      std::vector<float> first(order * order), second(order * order);
      // The two matrices differ in sign throughout, so a single column taken from the wrong one is
      // noticed.
      for (u32 k = 0; k < order * order; ++k) first[k] = 1.0f + k, second[k] = -1.0f - k;
      s.set<i32>(b, {condition});
      s.set(m, first);
      s.set(n, second);
      const std::vector<float>& chosen = condition ? first : second;
      ShaderOutputs result = rig.shade();
      for (u32 j = 0; j < order; ++j) {
        Vec4 column{};
        for (u32 k = 0; k < order; ++k) column[k] = chosen[order * j + k];
        // The mask covers as many channels as the matrix has rows: order 3 gives 8 - 1 = 7, which
        // is xyz.
        EXPECT_TRUE(isNear(result.outputs[j], column, static_cast<norl3d::ChannelMask>((1u << order) - 1)))
            << "mat" << order << ", condition " << condition << ", column " << j;
      }
    }
  }
}

// A selection that cannot take every part of its operands is refused rather than done in part.
TEST(GlslConstructs, RefuseSelectionsOfMismatchedShapes) {
  // The first type is the destination and the other three are the operands in order. MULTIPLY_ADD
  // on matrices is refused even though its four shapes agree.
  const std::pair<Construct, std::array<TypeDesc, 4>> cases[] = {
      {SELECT, {mat(3), bvec(1), mat(3), mat(2)}},
      {SELECT, {vec(3), bvec(1), mat(3), mat(3)}},
      {SELECT, {mat(2), bvec(1), vec(2), vec(2)}},
      {SELECT, {arrayOf(vec(4), 2), bvec(1), arrayOf(vec(4), 2), arrayOf(vec(4), 2)}},
      {MULTIPLY_ADD, {mat(2), mat(2), mat(2), mat(2)}},
  };
  GlslRig rig;
  for (const auto& [construct, types] : cases) {
    GlslShader s(rig);
    const auto d = s.local(types[0]), x = s.local(types[1]), y = s.local(types[2]), z = s.local(types[3]);
    // Nothing is drawn: the answer to the statement is the whole result.
    EXPECT_EQ(s.assign(d, construct, {x, y, z}), GLSL_REFUSED) << "construct " << static_cast<u32>(construct);
  }
}

// An array named whole is copied, and compared, element by element; the arrays differ in their last word only.
TEST(GlslConstructs, CopyAndCompareWholeArrays) {
  const std::pair<TypeDesc, u32> shapes[] = {{vec(4), 3}, {mat(2), 2}, {mat(3), 2}};
  GlslRig rig;
  for (const auto& [element, length] : shapes) {
    // Two 3 by 3 matrices take 3 * 2 = 6 registers and 18 words. One more output is declared below
    // for the results of the two comparisons.
    const u32 registers = element.columns * length, words = element.components * registers;
    for (const bool same : {true, false}) {
      GlslShader s(rig);
      const auto u = s.uniform(arrayOf(element, length)), v = s.uniform(arrayOf(element, length));
      const auto out = s.output(OutputKind::FRAG_DATA, arrayOf(vec(4), registers + 1));
      const auto copy = s.local(arrayOf(element, length)), b = s.local(bvec(2));
      EXPECT_EQ(s.assign(copy, u), GLSL_OK);
      EXPECT_EQ(s.assign(b.mask("x"), ALL_EQUAL, {copy, v}), GLSL_OK);
      EXPECT_EQ(s.assign(b.mask("y"), ANY_NOT_EQUAL, {copy, v}), GLSL_OK);
      for (i32 k = 0; k < static_cast<i32>(registers); ++k) {
        // Splits a running register number into element and column: for 3 by 3 matrices, register
        // 4 is column 1 of element 1. A vector has a single column and is read whole, because an
        // index on it would pick a channel.
        const i32 e = k / static_cast<i32>(element.columns), j = k % static_cast<i32>(element.columns);
        s.assign(out.element(k), element.columns > 1 ? copy.element(e)[j] : copy.element(e));
      }
      s.assign(out.element(static_cast<i32>(registers)).mask("xy"), BOOL_TO_FLOAT, {b});
      rig.use(s);
      std::vector<float> given(words);
      for (u32 w = 0; w < words; ++w) given[w] = 1.0f + w;
      s.set(u, given, length);
      // Changed after u has been set, so that only v gets the new last word. For 18 words it is 19
      // instead of 18, and a comparison that stops early would call the arrays equal.
      given.back() += same ? 0.0f : 1.0f;
      s.set(v, given, length);
      ShaderOutputs result = rig.shade();
      const auto channels = static_cast<norl3d::ChannelMask>((1u << element.components) - 1);
      for (u32 k = 0; k < registers; ++k) {
        Vec4 expected{};
        // The words count up from 1, so register 4 of the 3 by 3 matrices has to hold 13, 14 and
        // 15.
        for (u32 c = 0; c < element.components; ++c) expected[c] = 1.0f + element.components * k + c;
        EXPECT_TRUE(isNear(result.outputs[k], expected, channels))
            << "length " << length << " of " << element.columns << " columns, register " << k;
      }
      // The two comparisons must be each other's opposite: {1, 0} for equal arrays and {0, 1} for
      // different ones.
      EXPECT_TRUE(isNear(result.outputs[registers], {same ? 1.0f : 0.0f, same ? 0.0f : 1.0f, 0, 0}, norl3d::MASK_XY))
          << "length " << length << " of " << element.columns << " columns, " << (same ? "same" : "different");
    }
  }
}

// The inner dimension of a two-dimensional array.
TypeDesc inside(TypeDesc inner, const GlslOperand& outer) {
  inner.outerArrayId = outer.record.symbolId;
  return inner;
}

// A construct that would take a part of an aggregate, or write a part of one, is refused rather than done in part. Each
// row has two arrays of two vectors at hand.
TEST(GlslConstructs, RefuseWhatTheyCannotTakeWhole) {
  using S = GlslShader&;
  using Op = const GlslOperand&;
  // A row's expression has to return the result of the statement under test; symbols that only
  // this row needs are declared inside its arguments. The macro is variadic because the braced
  // operand lists contain commas.
  const std::pair<std::string_view, GlslResult (*)(S, Op, Op)> cases[] = {
#define ROW(name, ...)                                                                  \
  {                                                                                     \
    name, [](S s, [[maybe_unused]] Op a, [[maybe_unused]] Op b) { return __VA_ARGS__; } \
  }
      ROW("negated array", s.assign(a, NEGATE, {b})),
      ROW("sum of arrays", s.assign(a, ADD, {a, b})),
      ROW("arrays compared by component", s.assign(a, EQUAL, {a, b})),
      ROW("branch on arrays", s.statement(IF_EQUAL, {a, b})),
      ROW("builtin of an array", s.assign(a, ABS, {b})),
      ROW("array into a shorter one", s.assign(a, s.uniform(arrayOf(vec(4), 3)))),
      ROW("vector into an array", s.assign(a, s.uniform(vec(4)))),
      ROW("array into a vector", s.assign(s.output(), a)),
      ROW("arrays of other lengths compared",
          s.assign(s.local(bvec(1)), ALL_EQUAL, {a, s.uniform(arrayOf(vec(4), 3))})),
      ROW("array plus a scalar into a vector", s.assign(s.output(), ADD, {a, 1.0f})),
      ROW("lookup on a sampler array",
          s.assign(s.output(), TEXTURE_2D, {s.uniform(arrayOf(vec(1, GlslTypeCode::SAMPLER_2D), 2)), Vec4{}})),
      ROW("outer dimension left out", s.assign(s.output(), s.local(inside(arrayOf(vec(4), 3), a)).element(1))),
      ROW("matrix into a vector", s.assign(s.local(vec(3)), s.uniform(mat(3)))),
      ROW("vector into a matrix", s.assign(s.local(mat(2)), s.uniform(vec(2)))),
      ROW("matrix sum into a vector", s.assign(s.local(vec(2)), ADD, {s.uniform(mat(2)), s.uniform(mat(2))})),
      ROW("matrices of other sizes added", s.assign(s.local(mat(3)), ADD, {s.uniform(mat(3)), s.uniform(mat(2))})),
      ROW("matrices of other sizes compared",
          s.assign(s.local(bvec(1)), ALL_EQUAL, {s.uniform(mat(3)), s.uniform(mat(2))})),
      ROW("matrix plus a vector", s.assign(s.local(vec(2)), ADD, {s.uniform(mat(2)), s.uniform(vec(2))})),
      ROW("matrix and scalar compared", s.assign(s.local(bvec(1)), ALL_EQUAL, {s.uniform(mat(2)), 1.0f})),
      ROW("component product with a scalar", s.assign(s.local(mat(2)), MATRIX_COMP_MULT, {s.uniform(mat(2)), 2.0f})),
      ROW("transposed into a vector", s.assign(s.local(vec(2)), TRANSPOSE, {s.uniform(mat(2))})),
      ROW("outer product into a vector", s.assign(s.local(vec(3)), OUTER_PRODUCT, {s.uniform(vec(3)), Vec4{}})),
      ROW("builtin of a matrix", s.assign(s.local(mat(2)), ABS, {s.uniform(mat(2))})),
      ROW("lookup at a matrix",
          s.assign(s.output(), TEXTURE_2D, {s.uniform(vec(1, GlslTypeCode::SAMPLER_2D)), s.uniform(mat(2))})),
#undef ROW
  };
  GlslRig rig;
  for (const auto& [name, write] : cases) {
    GlslShader s(rig);
    // Made anew for each row, together with the shader, so that a refused statement cannot
    // influence the next row.
    const auto a = s.local(arrayOf(vec(4), 2)), b = s.local(arrayOf(vec(4), 2));
    EXPECT_EQ(write(s, a, b), GLSL_REFUSED) << name;
  }
}

TEST(GlslConstructs, BranchOnEachComparison) {
  // likeLow differs from low in w alone. Equality looks at the whole vector, so low and likeLow
  // count as unequal. The ordered comparisons look at x alone: low is not greater than high
  // although its y is 5 against 0.
  const Vec4 low{1, 5, 0, 0}, high{2, 0, 0, 0}, likeLow{1, 5, 0, 1};
  // One digit for each pair of inputs, in the order low and high, high and low, low and low, low
  // and likeLow; 1 means that the branch was taken.
  const std::pair<Construct, std::string_view> cases[] = {
      {IF_EQUAL, "0010"},         {IF_NOT_EQUAL, "1101"}, {IF_GREATER, "0100"},
      {IF_GREATER_EQUAL, "0111"}, {IF_LESS, "1000"},      {IF_LESS_EQUAL, "1011"},
  };
  GlslRig rig;
  for (const auto& [construct, expected] : cases) {
    GlslShader s(rig);
    const auto a = s.varying(vec(4), 4), b = s.varying(vec(4), 8);
    s.assign(s.output(), A);
    s.statement(construct, {a, b});
    s.statement(DISCARD);
    s.statement(END_IF);
    rig.use(s);
    std::string taken;
    for (const auto& [x, y] : {std::pair{low, high}, {high, low}, {low, low}, {low, likeLow}}) {
      // The branch holds nothing but a discard, so a discarded pixel shows that it was taken.
      taken += rig.shade({{1, x}, {2, y}}).discarded ? '1' : '0';
    }
    EXPECT_EQ(taken, expected) << "construct " << static_cast<u32>(construct);
  }
}

// Adds up 1, 3 and 4, and leaves from within the loop.
TEST(GlslConstructs, ColorReachesEveryTargetWhereverTheShaderEnds) {
  GlslRig rig;
  // Three draw buffers are set while the output is declared and first written. The count then
  // drops to 1, and the colour is still expected in three targets.
  rig.gl().drawBufferCount = 3;
  GlslShader s(rig);
  const auto out = s.output(), depth = s.output(OutputKind::FRAG_DEPTH, vec(1)), n = s.local(vec(1));
  s.assign(out, A);
  rig.gl().drawBufferCount = 1;
  s.assign(depth, 0.25f);
  s.assign(n, 0.0f);
  s.statement(LOOP);
  s.assign(n, ADD, {n, 1.0f});
  // At 2 the loop goes on without adding, and at 5 the shader returns. So x gains 1 + 3 + 4 = 8,
  // and the statement after the branches is not reached for 2 or 5.
  for (const auto& [at, leave] : {std::pair{2.0f, CONTINUE}, {5.0f, RETURN}}) {
    s.statement(IF_EQUAL, {n, at});
    s.statement(leave);
    s.statement(END_IF);
  }
  s.assign(out.mask("x"), ADD, {out, n});
  s.statement(END_LOOP);
  rig.use(s);
  ShaderOutputs result = rig.shade();
  // The shader ends by the return inside the loop, so whatever brings the colour to the second and
  // third targets must happen on that way out too.
  for (u32 target = 0; target < 3; ++target) EXPECT_TRUE(isNear(result.outputs[target], {A[0] + 8, A[1], A[2], A[3]}));
  // The depth comes out in the third channel of output 8, which the shader must also declare as
  // depth.
  EXPECT_EQ(result.outputs[8].f(2), 0.25f);
  EXPECT_TRUE(rig.shader(FRAGMENT).getOutputSet()[8].has(norl3d::DeclarationKind::DEPTH));
}

}  // namespace
}  // namespace testkit
