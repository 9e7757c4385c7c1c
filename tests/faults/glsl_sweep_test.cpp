// GLSL shaders as an application could write them, from the front end's constructs down to a pixel.

#include <cmath>
#include <numeric>

#include "testkit/chip/chip.h"
#include "testkit/gl_layer/gl_shaders.h"
#include "testkit/support/seeds.h"
#include "tests/faults/canvas.h"

namespace testkit {
namespace {

using namespace dev;
using enum Construct;

// How much of each thing a shader uses. All of it has a share in the colour.
struct ShaderShape {
  u32 statements = 4;
  // At least one is needed: the first local gathers the sum of all, and random targets are drawn
  // from them.
  u32 locals = 3;
  u32 uniforms = 2;
  u32 samplers = 0;
  u32 nesting = 0;  // of one chain of branches and loops, all of which are entered
};

// Hands the library a shader at random, and keeps for each statement a step that does the same to `values_`.
// Everything stays between -1 and 1, and no operation makes much of a rounding error.
class RandomShader {
 public:
  RandomShader(GlLayer& layer, const ShaderShape& shape, u64 seed) : shape_(shape), shader_(layer), random_(seed) {}

  // The first result that is not GLSL_OK. Only the colour is left to write.
  GlslResult write() {
    declare();
    const auto then = [&](Step step) { steps_.push_back(std::move(step)); };
    // The locals have no value yet, so each is first written from an input. After this loop any of
    // them may be read.
    for (u32 local = 0; local < shape_.locals; ++local) then(assign(local, COS, anyInput(), 0));
    // Goes over the colour and then the uniforms, so each is read at least once however few random
    // statements follow. With 4096 uniforms that makes 4097 statements.
    for (u32 input = shape_.locals; input < values_.size(); ++input) then(assign(anyLocal(), MIX, anyLocal(), input));
    for (u32 unit = 0; unit < shape_.samplers; ++unit) then(sample(unit));
    for (u32 count = 0; count < shape_.statements; ++count) then(statement(2));
    then(nest(shape_.nesting));
    return result_;
  }

  // Ends the shader so that it comes to `result`: the sum of its locals, and what is missing. False when refused.
  bool use(GlLayer& layer, const Vec4& result) {
    // Takes values_ from the inputs to what the locals hold at the shader's end. The steps change
    // values_ in place, so this works once per shader, after write().
    for (const Step& step : steps_) step();
    Vec4 missing = result;
    for (u32 local = 0; local < shape_.locals; ++local) {
      // Local 0 gathers the sum, so it is not added to itself. If two locals end at 0.5 and 0.25
      // and the result is 0.3, -0.45 is missing, and 0.75 - 0.45 gives 0.3 again. A local that the
      // chip computes wrongly shifts the pixel by its error.
      std::ranges::transform(missing, values_[local], missing.begin(), std::minus{});
      if (local != 0) note(shader_.assign(operands_[0], ADD, {operands_[0], operands_[local]}));
    }
    note(shader_.assign(*output_, ADD, {operands_[0], missing}));
    ProgramObject* program = shader_.finish();
    if (!program) {
      // A refused link says why, as the construct that failed did.
      EXPECT_NE(shader_.linkResult, GLSL_OK);
      EXPECT_TRUE(result_ == GLSL_OK || shader_.linkResult == result_) << shader_.linkResult;
      EXPECT_EQ(shader_.linkLog.size(), 1u);
      return false;
    }

    GlTextures& textures = layer.part<GlTextures>();
    for (u32 unit = 0; unit < shape_.samplers; ++unit) {
      // All sixteen texels are alike, so the sample does not depend on its coordinates, which are
      // whatever some local holds.
      textures.bind(unit, &textures.create({}, texelsOf(texelOf(unit), 4 * 4)));
      shader_.set<u32>(*samplers_, {unit}, 1, unit);
    }
    for (u32 index = 0; index < shape_.uniforms; ++index) {
      // No step writes to an input, so this is still the value drawn in declare(), even after the
      // replay.
      const Vec4& value = values_[shape_.locals + 1 + index];
      shader_.set(*uniforms_, std::vector(value.begin(), value.end()), 1, index);
    }
    layer.part<GlShaders>().use(program);
    return true;
  }

  static constexpr Vec4 COLOR{0.2f, 0.8f, 0.4f, 0.6f};

 private:
  using Step = std::function<void()>;

  // Differs from unit to unit, so a mixed-up sampler shows. Every component is a multiple of
  // 1/255: unit 3 gives 45, 210, 51 and 255 of them.
  static Vec4 texelOf(u32 unit) { return {unit / 17.0f, 1 - unit / 17.0f, 0.2f, 1}; }
  // Keeps the first failure, since use() compares the link's result with it. Later constructs are
  // still handed over.
  void note(GlslResult result) { result_ = result_ == GLSL_OK ? result : result_; }
  u32 anyLocal() { return random_.below(shape_.locals); }
  // With 3 locals and 2 uniforms this is 3 for the colour, or 4 or 5 for a uniform.
  u32 anyInput() { return shape_.locals + random_.below(1 + shape_.uniforms); }
  u32 anyValue() { return random_.oneIn(3) ? anyInput() : anyLocal(); }

  void declare() {
    uniforms_ = shader_.uniform(arrayOf(vec(4), shape_.uniforms));
    if (shape_.samplers != 0) samplers_ = shader_.uniform(arrayOf(vec(1, GlslTypeCode::SAMPLER_2D), shape_.samplers));
    output_ = shader_.output();
    for (u32 local = 0; local < shape_.locals; ++local) operands_.push_back(shader_.local(vec(4)));
    values_.resize(shape_.locals);
    operands_.push_back(shader_.color());
    values_.push_back(COLOR);
    for (u32 index = 0; index < shape_.uniforms; ++index) {
      operands_.push_back(uniforms_->element(static_cast<i32>(index)));
      std::ranges::generate(values_.emplace_back(), [&] { return random_.real(-1, 1); });
    }
  }

  // The second source is read backwards.
  Step assign(u32 target, Construct construct, u32 a, u32 b) {
    constexpr float SHARE = 0.4f;
    std::vector sources{operands_[a]};
    if (construct == MIX || construct == MULTIPLY) sources.push_back(operands_[b].swizzle("wzyx"));
    if (construct == MIX) sources.emplace_back(SHARE);
    note(shader_.assign(operands_[target], construct, sources));
    return [=, this] {
      // Copies, because the target may also be a source. Written in place, component 0 would be
      // lost before component 3 reads it through the reversed swizzle.
      const Vec4 first = values_[a], second = values_[b];
      for (u32 c = 0; c < 4; ++c) {
        values_[target][c] = construct == MIX        ? std::lerp(first[c], second[3 - c], SHARE)
                             : construct == MULTIPLY ? first[c] * second[3 - c]
                             : construct == COS      ? std::cos(first[c])
                             : construct == ABS      ? std::fabs(first[c])
                                                     : -first[c];
      }
    };
  }

  Step sample(u32 unit) {
    const u32 target = anyLocal();
    const GlslOperand texel = shader_.local(vec(4));
    note(shader_.assign(texel, TEXTURE_2D, {samplers_->element(static_cast<i32>(unit)), operands_[anyLocal()]}));
    note(shader_.assign(operands_[target], MIX, {operands_[target], texel, 0.5f}));
    return [=, this] {
      for (u32 c = 0; c < 4; ++c) values_[target][c] = std::midpoint(values_[target][c], texelOf(unit)[c]);
    };
  }

  Step statement(u32 depth) {
    // Depth 0 is always a plain assignment, which ends the recursion. Otherwise two choices of six
    // open a block whose body has one depth less, so statement(2) nests at most two blocks.
    const u32 choice = depth == 0 ? 2 : random_.below(6);
    const auto body = [&] { return statement(depth - 1); };
    if (choice == 0) return branch(anyValue(), random_.real(-0.5f, 0.9f), body);
    if (choice == 1) return loop(random_.between(0, 3), body);
    const u32 target = anyLocal(), a = anyValue(), b = anyValue();
    return assign(target, random_.pick({MIX, MIX, MULTIPLY, COS, ABS, NEGATE}), a, b);
  }

  Step nest(u32 depth) {
    // Runs only when branch() or loop() calls it, so its constructs land inside the block that was
    // just opened.
    const auto body = [&]() -> Step {
      const Step first = statement(0), inner = nest(depth - 1);
      return [=] { first(), inner(); };
    };
    if (depth == 0) return [] {};
    // Every block is entered: the colour's x is 0.2, above 0, and the loop takes one turn. nest(3)
    // is a branch around a loop around a branch, each with an assignment before the inner block.
    return depth % 2 ? branch(shape_.locals, 0, body) : loop(1, body);
  }

  Step branch(u32 tested, float threshold, const std::function<Step()>& writeBody) {
    note(shader_.statement(IF_GREATER, {operands_[tested].swizzle("x"), threshold}));
    const Step taken = writeBody();
    note(shader_.statement(ELSE));
    // A plain assignment, so this arm adds no depth. Both arms are written, but the replay picks
    // one by the value that it finds at that moment.
    const Step other = statement(0);
    note(shader_.statement(END_IF));
    return [=, this] { values_[tested][0] > threshold ? taken() : other(); };
  }

  Step loop(i32 turns, const std::function<Step()>& writeBody) {
    // Kept out of operands_, so no random statement can change it and upset the number of turns.
    const GlslOperand counter = shader_.local(ivec(1));
    note(shader_.assign(counter, 0));
    note(shader_.statement(LOOP));
    // Tested ahead of the body, so 0 turns skip it altogether. With 2 turns the body runs at 0 and
    // 1, and the loop breaks at 2.
    note(shader_.statement(IF_GREATER_EQUAL, {counter, turns}));
    note(shader_.statement(BREAK));
    note(shader_.statement(END_IF));
    const Step body = writeBody();
    note(shader_.assign(counter, ADD, {counter, 1}));
    note(shader_.statement(END_LOOP));
    return [=] {
      for (i32 turn = 0; turn < turns; ++turn) body();
    };
  }

  ShaderShape shape_;
  GlslShader shader_;
  Random random_;
  GlslResult result_ = GLSL_OK;
  std::optional<GlslOperand> uniforms_, samplers_, output_;
  std::vector<Step> steps_;
  // The locals, the colour, the uniforms.
  std::vector<GlslOperand> operands_;
  // Runs parallel to operands_: the same index means the same variable in the shader and in the
  // replay.
  std::vector<Vec4> values_;
};

class GlslSweep : public testing::TestWithParam<norl3d::PlatformId> {
 protected:
  GlslSweep() : layer_(onChip(GetParam())), chip_(layer_.kernel), canvas_(layer_) {}

  // The library's result for the shader. One that it accepts must draw its colour, and one that it refuses must leave
  // the context able to draw.
  GlslResult run(const ShaderShape& shape, u64 seed) {
    constexpr Vec4 RESULT{0.3f, 0.7f, 0.5f, 0.4f};
    RandomShader shader(layer_, shape, seed);
    const GlslResult result = shader.write();
    // A construct refused in write() must also keep the shader from linking, and one that passes
    // there must link.
    EXPECT_EQ(shader.use(layer_, RESULT), result == GLSL_OK);
    if (result == GLSL_OK) {
      EXPECT_TRUE(canvas_.paint({.color = RandomShader::COLOR}, RESULT));
    }
    layer_.part<GlTextures>().releaseObjects();
    layer_.part<GlShaders>().use(nullptr);
    layer_.part<GlShaders>().releaseObjects();
    // Drawn with no shader or texture in use, so the vertex colour itself must arrive, whatever
    // became of the shader.
    EXPECT_TRUE(canvas_.paint({.color = RESULT}, RESULT));
    EXPECT_EQ(canvas_.takeDifferences(), "");
    return result;
  }

  // Declared first, since the chip and the canvas are built from it and must be gone before it. It
  // serves all shaders of one test, so leftovers of one would meet the next.
  TestLayer layer_;
  Chip chip_;
  Canvas canvas_;
};

TEST_P(GlslSweep, RandomShadersDrawTheirColor) {
  for (u32 seed = 0; seed < seedCount(12) && !HasFailure(); ++seed) {
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    Random random(seed);
    // Locals and uniforms start at 1, while samplers and nesting may be 0. Braces evaluate from
    // left to right, so a seed gives the same shape with every compiler.
    const ShaderShape shape{1 + random.below(12), 1 + random.below(8), 1 + random.below(12), random.below(3),
                            random.below(4)};
    EXPECT_EQ(run(shape, random.next()), GLSL_OK);
  }
}

TEST_P(GlslSweep, ShadersAtALimitDrawAndThoseOverItAreRefused) {
  // A case names only the count that it strains, and the others keep their defaults. The limits on
  // samplers and uniforms are tried from both sides, such as 4096 and 4097.
  const struct {
    const char* name;
    ShaderShape shape;
    GlslResult result = GLSL_OK;
    bool isSlow = false;
  } CASES[] = {
      {"more locals than registers", {.locals = 80}},
      {"many statements", {.statements = 150}},
      {"all samplers", {.samplers = TEXTURE_IMAGE_UNITS}},
      {"a sampler too many", {.samplers = TEXTURE_IMAGE_UNITS + 1}, GLSL_NO_SPACE},
      {"all uniforms", {.uniforms = 4096}, GLSL_OK, true},
      {"a uniform too many", {.uniforms = 4097}, GLSL_NO_SPACE},
      {"deep nesting", {.nesting = 24}},
      {"very deep nesting", {.nesting = 80}, GLSL_OK, true},
  };
  for (const auto& [name, shape, result, isSlow] : CASES) {
    if (isSlow && !isLongRun()) continue;
    SCOPED_TRACE(name);
    EXPECT_EQ(run(shape, 1), result);
  }
}

INSTANTIATE_TEST_SUITE_P(Families, GlslSweep, testing::ValuesIn(SWEPT_FAMILIES), familyName);

}  // namespace
}  // namespace testkit
