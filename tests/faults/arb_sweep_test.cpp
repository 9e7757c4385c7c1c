// ARB programs as an application could write them, from their text down to a pixel.

#include "opengl/hw4/dev/programs/arb_translator.h"
#include "testkit/chip/chip.h"
#include "testkit/support/seeds.h"
#include "tests/faults/canvas.h"
#include "tests/faults/random_program.h"

namespace testkit {
namespace {

using namespace dev;
using enum ArbProgramKind;

class ArbSweep : public testing::TestWithParam<norl3d::PlatformId> {
 protected:
  ArbSweep() : layer_(onChip(GetParam())), chip_(layer_.kernel), canvas_(layer_) {}

  // The library's code for the program. One that it accepts must draw its colour, and one that it refuses must leave
  // the context able to draw.
  u32 run(ArbProgramKind kind, const ProgramShape& shape, u64 seed) {
    const RandomProgram program = makeArbProgram(kind, shape, seed);
    GlPrograms& programs = layer_.part<GlPrograms>();
    GlTextures& textures = layer_.part<GlTextures>();
    for (u32 unit = 0; unit < shape.samplers; ++unit)
      textures.bind(unit, &textures.create({}, texelsOf(program.texels[unit], 4 * 4)));

    GlPrograms::Record& record = *programs.create(kind);
    programs.define(record, program.text);
    for (u32 index = 0; index < shape.parameters; ++index) programs.setLocal(record, index, program.parameters[index]);
    const u32 code = programs.load(record);
    if (code == ARB_OK) {
      EXPECT_EQ(programs.bind(record), ARB_OK);
      EXPECT_TRUE(canvas_.paint({.color = program.color}, program.result));
    }
    programs.destroy(record);
    textures.releaseObjects();
    layer_.validate(0);
    EXPECT_TRUE(canvas_.paint({.color = program.color}, program.color));
    EXPECT_EQ(canvas_.takeDifferences(), "") << program.text.substr(0, 1500);
    return code;
  }

  TestLayer layer_;
  Chip chip_;
  Canvas canvas_;
};

TEST_P(ArbSweep, RandomProgramsDrawTheirColor) {
  for (u32 seed = 0; seed < seedCount(24) && !HasFailure(); ++seed) {
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    Random random(seed);
    const ArbProgramKind kind = random.pick({VERTEX, FRAGMENT});
    const ProgramShape shape{.instructions = 1 + random.below(60),
                             .temporaries = 2 + random.below(random.oneIn(4) ? 30 : 6),
                             .parameters = 1 + random.below(16),
                             .samplers = kind == FRAGMENT ? random.below(4) : 0};
    EXPECT_EQ(run(kind, shape, random.next()), ARB_OK);
  }
}

struct LimitCase {
  const char* name;
  ArbProgramKind kind;
  ProgramShape shape;
  u32 code = ARB_OK;
};

// An instruction can name 1024 parameters. The position takes four parameters of a vertex program. After a refused
// vertex program the layer transforms the vertices for good, so those come last.
const LimitCase LIMIT_CASES[] = {
    {"all temporaries", FRAGMENT, {.instructions = 100, .temporaries = 31}},
    {"a temporary too many", FRAGMENT, {.temporaries = 32}, ARB_NO_REGISTER},
    {"all pushed parameters", FRAGMENT, {.parameters = 8}},
    {"a parameter too many to push", FRAGMENT, {.parameters = 9}},
    {"all parameters", FRAGMENT, {.parameters = 1024}},
    {"all samplers", FRAGMENT, {.samplers = TEXTURE_IMAGE_UNITS}},
    {"deeply dependent reads", FRAGMENT, {.samplers = 2, .dependentReads = 64}},
    {"many instructions", FRAGMENT, {.instructions = 2048, .temporaries = 31, .parameters = 32, .samplers = 4}},
    {"all temporaries", VERTEX, {.instructions = 100, .temporaries = 31}},
    {"all pushed parameters", VERTEX, {.parameters = 4}},
    {"a parameter too many to push", VERTEX, {.parameters = 5}},
    {"all parameters", VERTEX, {.parameters = 1024}},
    {"many instructions", VERTEX, {.instructions = 2048, .temporaries = 31, .parameters = 32}},
    {"a temporary too many", VERTEX, {.temporaries = 32}, ARB_NO_REGISTER},
};

TEST_P(ArbSweep, ProgramsAtALimitDrawAndThoseOverItAreRefused) {
  for (const auto& [name, kind, shape, code] : LIMIT_CASES) {
    SCOPED_TRACE(testing::Message() << (kind == VERTEX ? "vertex: " : "fragment: ") << name);
    EXPECT_EQ(run(kind, shape, 1), code);
  }
}

// Only an index can reach the end of the constant buffer.
TEST_P(ArbSweep, AnArrayMayFillTheConstantBufferButNoMore) {
  constexpr u32 CAPACITY = 4096;
  constexpr Vec4 LAST{0.2f, 0.4f, 0.6f, 0.8f};
  const auto textOf = [](u32 count) {
    return "PARAM p[" + std::to_string(count) + "] = {program.local[0.." + std::to_string(count - 1) +
           "]}; ADDRESS a; ARL a.x, vertex.texcoord[0].x; MOV result.position, vertex.position;"
           "MOV result.color, p[a.x];";
  };
  GlPrograms& programs = layer_.part<GlPrograms>();
  programs.setLocal(programs.use(VERTEX, textOf(CAPACITY)), CAPACITY - 1, LAST);
  EXPECT_TRUE(canvas_.paint({.texCoords = {Vec4{CAPACITY - 1}}}, LAST));
  EXPECT_EQ(canvas_.takeDifferences(), "");

  GlPrograms::Record& tooLarge = *programs.create(VERTEX);
  programs.define(tooLarge, textOf(CAPACITY + 1));
  EXPECT_EQ(programs.load(tooLarge), ARB_NO_PARAMETER);
}

INSTANTIATE_TEST_SUITE_P(Families, ArbSweep, testing::ValuesIn(SWEPT_FAMILIES), familyName);

}  // namespace
}  // namespace testkit
