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

// Parameters beyond `pushedParameters` are still accepted as long as the program stays within
// `parameters`.
struct Limits {
  u32 temporaries, pushedParameters, parameters;
};

// An instruction can name 1024 parameters. Fragment programs have no constant buffer on family 8.
Limits limitsOf(norl3d::PlatformId family, ArbProgramKind kind) {
  // With both parameter limits at 32, the 33rd is refused there. Elsewhere the ninth merely goes
  // past what is pushed.
  return family == norl3d::PlatformId::P8 && kind == FRAGMENT ? Limits{15, 32, 32} : Limits{31, 8, 1024};
}

class ArbSweep : public testing::TestWithParam<norl3d::PlatformId> {
 protected:
  ArbSweep() : layer_(onChip(GetParam())), chip_(layer_.kernel), canvas_(layer_) {}

  // The library's code for the program. One that it accepts must draw its colour, and one that it refuses must leave
  // the context able to draw.
  u32 run(ArbProgramKind kind, const ProgramShape& shape, u64 seed) {
    // The generator supplies the text together with its inputs and the colour, `result`, that they
    // must give.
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
    // The program and its textures go first, so that the next paint must show the plain vertex
    // colour whether or not the program was accepted.
    programs.destroy(record);
    textures.releaseObjects();
    layer_.validate(0);
    EXPECT_TRUE(canvas_.paint({.color = program.color}, program.color));
    // This also starts the canvas again. A run uses at most two cells, so any number of runs fits
    // on one canvas.
    EXPECT_EQ(canvas_.takeDifferences(), "") << program.text.substr(0, 1500);
    return code;
  }

  // Must stay the first member: the chip is built from the layer's kernel and the canvas keeps a
  // reference to the layer.
  TestLayer layer_;
  Chip chip_;
  Canvas canvas_;
};

TEST_P(ArbSweep, RandomProgramsDrawTheirColor) {
  // Stops at the first seed that fails, which the trace names.
  for (u32 seed = 0; seed < seedCount(24) && !HasFailure(); ++seed) {
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    Random random(seed);
    const ArbProgramKind kind = random.pick({VERTEX, FRAGMENT});
    // Braced initializers are evaluated from first to last, so the order of these fields decides
    // which random number each gets, and changing it changes the program behind every seed. In one
    // case of four the temporaries range up to the limit: for 31 that is 2 + below(30), at most
    // 31. Otherwise there are 2 to 7.
    const ProgramShape shape{
        .instructions = 1 + random.below(60),
        .temporaries = 2 + random.below(random.oneIn(4) ? limitsOf(GetParam(), kind).temporaries - 1 : 6),
        .parameters = 1 + random.below(16),
        .samplers = kind == FRAGMENT ? random.below(4) : 0};
    EXPECT_EQ(run(kind, shape, random.next()), ARB_OK);
  }
}

struct LimitCase {
  const char* name;
  ArbProgramKind kind;
  ProgramShape shape;
  // Cases that leave this out must load and draw.
  u32 code = ARB_OK;
};

// After a refused vertex program the layer transforms the vertices for good, so that one comes last.
std::vector<LimitCase> limitCases(norl3d::PlatformId family) {
  constexpr u32 POSITION_PARAMETERS = 4;
  std::vector<LimitCase> cases;
  for (const ArbProgramKind kind : {FRAGMENT, VERTEX}) {
    const auto [temporaries, allPushed, parameters] = limitsOf(family, kind);
    // A vertex program has 8 - 4 = 4 left to push, so its case of one too many has 5 and still
    // loads. A fragment program on family 8 has 32 of 32, so 33 must give ARB_NO_PARAMETER.
    const u32 pushed = allPushed - (kind == VERTEX ? POSITION_PARAMETERS : 0);
    const u32 samplers = kind == FRAGMENT ? TEXTURE_IMAGE_UNITS : 0;
    // For vertex programs the sampler count is 0, and with it the number of dependent reads, so
    // that case is just a program of the default shape.
    cases.insert(cases.end(),
                 {{"all temporaries", kind, {.instructions = 100, .temporaries = temporaries}},
                  {"all pushed parameters", kind, {.parameters = pushed}},
                  {"a parameter too many to push",
                   kind,
                   {.parameters = pushed + 1},
                   pushed < parameters ? ARB_OK : ARB_NO_PARAMETER},
                  {"all parameters", kind, {.parameters = parameters}},
                  {"all samplers, read in a chain", kind, {.samplers = samplers, .dependentReads = 3 * samplers}},
                  {"many instructions", kind, {.instructions = 2048, .temporaries = temporaries, .parameters = 32}},
                  {"a temporary too many", kind, {.temporaries = temporaries + 1}, ARB_NO_REGISTER}});
  }
  return cases;
}

TEST_P(ArbSweep, ProgramsAtALimitDrawAndThoseOverItAreRefused) {
  for (const auto& [name, kind, shape, code] : limitCases(GetParam())) {
    SCOPED_TRACE(testing::Message() << (kind == VERTEX ? "vertex: " : "fragment: ") << name);
    // The seed is the same for every case, so only kind and shape differ between them.
    EXPECT_EQ(run(kind, shape, 1), code);
  }
}

// Only an index can reach the end of the constant buffer.
TEST_P(ArbSweep, AnArrayMayFillTheConstantBufferButNoMore) {
  constexpr u32 CAPACITY = 4096;
  constexpr Vec4 LAST{0.2f, 0.4f, 0.6f, 0.8f};
  // For 4096 the array is declared as p[4096] over program.local[0..4095]. The vertex's first
  // texture coordinate picks the element, so no instruction names a high parameter directly.
  const auto textOf = [](u32 count) {
    return "PARAM p[" + std::to_string(count) + "] = {program.local[0.." + std::to_string(count - 1) +
           "]}; ADDRESS a; ARL a.x, vertex.texcoord[0].x; MOV result.position, vertex.position;"
           "MOV result.color, p[a.x];";
  };
  GlPrograms& programs = layer_.part<GlPrograms>();
  // Only element 4095 is given the colour, so an index that lands elsewhere does not find it here.
  programs.setLocal(programs.use(VERTEX, textOf(CAPACITY)), CAPACITY - 1, LAST);
  EXPECT_TRUE(canvas_.paint({.texCoords = {Vec4{CAPACITY - 1}}}, LAST));
  EXPECT_EQ(canvas_.takeDifferences(), "");

  // One element more is refused when the program is loaded, so nothing is drawn with it.
  GlPrograms::Record& tooLarge = *programs.create(VERTEX);
  programs.define(tooLarge, textOf(CAPACITY + 1));
  EXPECT_EQ(programs.load(tooLarge), ARB_NO_PARAMETER);
}

INSTANTIATE_TEST_SUITE_P(Families, ArbSweep, testing::ValuesIn(SWEPT_FAMILIES), familyName);

}  // namespace
}  // namespace testkit
