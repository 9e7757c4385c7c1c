/*
 * Builds small shaders that index uniforms, locals, outputs, varyings and samplers, runs them and
 * compares the colours or the texture requests with values worked out by hand. Each test declares
 * its symbols, records the statements, hands the shader to the rig with use, and then sets
 * uniforms and shades. The inputs are mostly counting sequences, so a wrong register or channel
 * shows up as a wrong number.
 */
#include <numeric>

#include "tests/opengl/glsl/glsl_rig.h"

namespace testkit {
namespace {

using namespace dev;
using enum Construct;
using enum GlslTypeCode;

// Every test runs with literal indices, and with indices that are known only at run time.
class GlslIndices : public testing::TestWithParam<bool> {
 protected:
  const bool atRunTime = GetParam();
  GlslRig rig;

  // The literal form gives the index as a constant operand. The other form first stores the same
  // number in an integer local, so the shader has to fetch its index from a variable. Both must
  // lead to the same result.
  GlslOperand index(GlslShader& s, i32 value) const {
    if (!atRunTime) return value;
    const auto variable = s.local(ivec(1));
    s.assign(variable, value);
    return variable;
  }
};

INSTANTIATE_TEST_SUITE_P(, GlslIndices, testing::Bool());

TEST_P(GlslIndices, ReachUniformsLocalsAndOutputs) {
  GlslShader s(rig);
  // Declared first and never read, so that the matrices are not the first uniform and their index
  // has to be added to a base.
  s.uniform(arrayOf(vec(4), 3, atRunTime));
  const auto matrices = s.uniform(arrayOf(mat(2), 3, atRunTime));
  const auto out = s.output(OutputKind::FRAG_DATA, arrayOf(vec(4), 3, atRunTime));
  const auto outer = s.local(arrayOf(vec(4), 2, atRunTime));
  TypeDesc inner = arrayOf(vec(4), 3);
  // Ties the inner dimension to the outer array's symbol; an element of the grid then needs both
  // element and within to be complete.
  inner.outerArrayId = outer.record.symbolId;
  const auto grid = s.local(inner);
  // Element [n / 3][n % 3] gets n in x, so grid[1][1] is n = 4 and starts as {4, 10, 20, 30}.
  for (i32 n = 0; n < 6; ++n) s.assign(grid.element(n % 3).within(outer.element(n / 3)), Vec4{1.0f * n, 10, 20, 30});
  const auto cell = grid.element(index(s, 1)).within(outer.element(index(s, 1)));
  // Matrix 2 starts at 100 + 8 = 108 and its column 1, row 0 is 110, which goes to z. The next
  // line reads channel 2 of wzyx, which is y, and puts 10 in w, giving {4, 10, 110, 10}.
  s.assign(cell[index(s, 2)], matrices.element(index(s, 2))[index(s, 1)][index(s, 0)]);
  s.assign(cell.mask("w"), cell.swizzle("wzyx")[index(s, 2)]);
  s.assign(out.element(index(s, 2)), grid.element(1).within(outer.element(1)));
  rig.use(s);
  std::vector<float> values(12);
  std::iota(values.begin(), values.end(), 100.0f);
  s.set(matrices, values, 3);
  EXPECT_TRUE(isNear(rig.shade().outputs[2], {4, 10, 110, 10}));
}

// A matrix's swizzle says which register holds each of its columns.
TEST_P(GlslIndices, FollowAColumnMap) {
  GlslShader s(rig);
  const auto matrix = s.uniform(arrayOf(mat(3), 1, atRunTime)), out = s.output(), row = s.local(vec(3));
  // mapped[c][r] gives 100 + 3c + the place of letter r in zxy. So mapped[1] is {105, 103, 104},
  // and mapped[2][2] is 106 + 1 = 107.
  const auto mapped = matrix.swizzle("zxy");
  s.assign(out.mask("x"), mapped[index(s, 1)][index(s, 0)]);
  s.assign(out.mask("y"), mapped[index(s, 2)][index(s, 2)]);
  s.assign(row, mapped[index(s, 1)]);
  s.assign(out.mask("zw"), row.swizzle("xxyz"));
  rig.use(s);
  std::vector<float> values(9);
  std::iota(values.begin(), values.end(), 100.0f);
  s.set(matrix, values);
  EXPECT_TRUE(isNear(rig.color(), {105, 107, 103, 104}));
}

TEST_P(GlslIndices, FindPackedVaryings) {
  GlslShader s(rig);
  // The last arguments are places counted in channels, four to a register. The floats take 9 to
  // 14, starting in the middle of register 2 and running on into register 3; the pairs take 18 to
  // 21, and the single pair 22 and 23.
  const auto floats = s.varying(arrayOf(vec(1), 6, atRunTime), 9), pairs = s.varying(arrayOf(vec(2), 2, atRunTime), 18);
  const auto pair = s.varying(vec(2), 22), out = s.output();
  s.assign(out.mask("x"), floats.element(index(s, 5)));
  s.assign(out.mask("y"), pairs.element(index(s, 1)).swizzle("y"));
  s.assign(out.mask("z"), pair.swizzle("x"));
  s.assign(out.mask("w"), pair[index(s, 1)]);
  rig.use(s);
  Registers locations;
  // Fills each channel with its own place, so the colour names the places that were read: 9 + 5 =
  // 14, 18 + 2 + 1 = 21, then 22 and 23.
  for (u32 n = 0; n < 24; ++n) locations[n / 4][n % 4] = static_cast<float>(n);
  EXPECT_TRUE(isNear(rig.color(locations), {14, 21, 22, 23}));
}

// Each column of a matrix varying is an input register of its own.
TEST_P(GlslIndices, ReadEveryColumnOfAMatrixVarying) {
  GlslShader s(rig);
  // Place 16 is register 4, and each matrix takes two registers. By the expected values, [c][r] is
  // channel c of the matrix's register r: matrices[1][0][1] is x of register 7, or 13, and
  // matrices[0][1] is {2, 6}, the y channels of registers 4 and 5.
  const auto matrices = s.varying(arrayOf(mat(2), 2, atRunTime), 16), out = s.output(), row = s.local(vec(2));
  s.assign(out.mask("x"), matrices.element(index(s, 1))[index(s, 0)][index(s, 1)]);
  s.assign(row, matrices.element(index(s, 0))[index(s, 1)]);
  s.assign(out.mask("yz"), row.swizzle("xxy"));
  s.assign(out.mask("w"), matrices.element(index(s, 1))[index(s, 1)][index(s, 0)]);
  rig.use(s);
  EXPECT_TRUE(isNear(rig.color({{4, {1, 2, 3, 4}}, {5, {5, 6, 7, 8}}, {6, {9, 10, 11, 12}}, {7, {13, 14, 15, 16}}}),
                     {13, 2, 6, 10}));
}

TEST_P(GlslIndices, LookupsAskForWhatGlslSays) {
  struct Case {
    GlslTypeCode type;
    std::vector<Construct> plainBiasProjProjBias;
    TextureTarget target;
    TextureRequest::Vector coordinate;
  };
  // Stands for a form that the sampler type lacks; the loop passes over it. Types that lack the
  // last forms have shorter lists instead.
  constexpr Construct NONE{};
  using enum TextureTarget;
  const Case cases[] = {
      {SAMPLER_1D, {TEXTURE_1D, TEXTURE_1D_BIAS, TEXTURE_1D_PROJ, TEXTURE_1D_PROJ_BIAS}, ONE_D, {8}},
      {SAMPLER_2D, {TEXTURE_2D, TEXTURE_2D_BIAS, TEXTURE_2D_PROJ, TEXTURE_2D_PROJ_BIAS}, TWO_D, {8, 6}},
      {SAMPLER_3D, {TEXTURE_3D, TEXTURE_3D_BIAS, TEXTURE_3D_PROJ, TEXTURE_3D_PROJ_BIAS}, VOLUME, {8, 6, 4}},
      {SAMPLER_CUBE, {TEXTURE_CUBE, TEXTURE_CUBE_BIAS}, CUBE, {8, 6, 4}},
      {SAMPLER_RECT, {TEXTURE_RECT, NONE, TEXTURE_RECT_PROJ}, RECTANGLE, {2, 3}},
      {SAMPLER_1D_SHADOW, {SHADOW_1D, SHADOW_1D_BIAS, SHADOW_PROJ, SHADOW_1D_PROJ_BIAS}, ONE_D, {8}},
      {SAMPLER_2D_SHADOW, {SHADOW_2D, SHADOW_2D_BIAS, SHADOW_PROJ, SHADOW_2D_PROJ_BIAS}, TWO_D, {8, 6}},
      {SAMPLER_RECT_SHADOW, {SHADOW_RECT, NONE, SHADOW_RECT_PROJ}, RECTANGLE, {2, 3}},
  };
  for (const auto& [type, constructs, target, coordinate] : cases) {
    GlTexture& texture = rig.textures.create({.target = target,
                                              .height = target == ONE_D  ? 1u
                                                        : target == CUBE ? 4u
                                                                         : 2u});
    for (u32 face = 0; face < texture.faceCount; ++face) {
      rig.textures.load(texture, Bytes(rig.textures.byteCount(texture)), {.face = face});
    }
    rig.textures.bind(0, &texture);
    // The position in the list carries meaning: odd forms take a bias, and forms from 2 on
    // project. A construct put in the wrong column would be checked against the wrong rules.
    for (u32 form = 0; form < constructs.size(); ++form) {
      if (constructs[form] == NONE) continue;
      SCOPED_TRACE(static_cast<u32>(constructs[form]));
      GlslShader s(rig);
      // Takes sampler 0, so that element 2 of the array behind it is sampler 1 + 2 = 3, as
      // expected below.
      s.uniform(vec(1, type));
      const auto samplers = s.uniform(arrayOf(vec(1, type), 3)), v = s.varying(vec(4), 4), out = s.output();
      std::vector arguments{samplers.element(index(s, 2)), v.swizzle("wzyx")};
      if (form % 2) arguments.push_back(0.5f);
      s.assign(out, constructs[form], arguments);
      rig.use(s);

      TextureRequest asked;
      // Keeps the request for the checks below and answers with a fixed colour, so no texel values
      // matter here.
      const auto sample = [&](const TextureRequest& request) { return asked = request, shaderValue({1, 2, 3, 4}); };
      EXPECT_TRUE(isNear(rig.shade({{1, {2, 4, 6, 8}}}, sample).outputs[0], {1, 2, 3, 4}));
      // Input {2, 4, 6, 8} read as wzyx is {8, 6, 4, 2}, so a projecting lookup divides by 2 and
      // asks for 4 where the plain one asks for 8. For rectangles 8 and 6 arrive as 2 and 3,
      // scaled by the texture's size.
      const float q = form < 2 ? 1 : 2;
      const bool compares = type == SAMPLER_1D_SHADOW || type == SAMPLER_2D_SHADOW || type == SAMPLER_RECT_SHADOW;
      EXPECT_EQ(std::pair(asked.sampler, asked.resource), std::pair(3u, 3u));
      EXPECT_EQ(asked.coordinate, (TextureRequest::Vector{coordinate[0] / q, coordinate[1] / q, coordinate[2] / q}));
      EXPECT_EQ(asked.bias, form % 2 ? 0.5f : 0);
      // The reference is held to the depths' range, after the division where the lookup projects.
      EXPECT_EQ(asked.reference, compares ? std::optional(std::min(4 / q, 1.0f)) : std::nullopt);
    }
  }
}

}  // namespace
}  // namespace testkit
