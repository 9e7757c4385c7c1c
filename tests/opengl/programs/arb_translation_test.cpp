/*
 * Checks how assembled ARB programs become token programs, and what is left behind when they
 * cannot. A record is created, defined with text or with raw words, loaded and bound; loading
 * returns 0 on success and otherwise a code that tells the kind of refusal. The tests then run the
 * bound program or look at its declared inputs and outputs, its counts, the live handles and the
 * fallback reasons. Clip distances are followed from the vertex stage into the fragment stage, and
 * the smaller limits of other profiles are tried on the fragment translator directly.
 */
#include "opengl/hw4/dev/abi/arb_stream.h"
#include "opengl/hw4/dev/programs/fragment_translator.h"
#include "testkit/support/expect.h"
#include "tests/opengl/programs/program_rig.h"

namespace testkit {
namespace {

using namespace dev;
using namespace norl3d;
using Kind = DeclarationKind;

// Each temporary is also written, because a declared one that no instruction uses is not counted.
std::string usingTemporaries(u32 count) {
  std::string text;
  for (u32 index = 0; index < count; ++index) {
    text += "TEMP r" + std::to_string(index) + "; MOV r" + std::to_string(index) + ", 1;";
  }
  return text;
}

// With one parameter.
AssembledProgram fromWords(std::vector<u32> words) {
  // Adds the leading word and the end word, so that callers list instruction words alone. The
  // single parameter makes index 0 valid and index 1 the first one out of range.
  words.insert(words.begin(), 0);
  words.push_back(arb::END_WORD);
  return {.stream = words, .parameters = {{.literal = {1, 2, 3, 4}}}};
}

TEST(ArbTranslation, ReadsTheLayersWordsAndSkipsUnknownOpcodesAlone) {
  ProgramRig rig;
  // The MOV itself takes three words, as in the tables below. The other words in each row must
  // change nothing about its result.
  const std::pair<ArbProgramKind, std::vector<u32>> CASES[] = {
      {FRAGMENT, {0x4100, 0x0800, 0x000F0408, 0x16881009}},        // MOV result.color, -fragment.color
      {VERTEX, {0x1B00, 0x0A00, 0x000F0413, 0x86881003, 0xFF00}},  // MOV result.position, -vertex.color
  };
  for (const auto& [kind, words] : CASES) {
    ArbProgramRecord& program = *rig.programs.create(kind);
    rig.programs.define(program, fromWords(words));
    ASSERT_EQ(rig.programs.load(program), 0u);
    rig.programs.bind(program);
    // Register 0 is the colour of the fragment program and the position of the vertex program, so
    // one check serves both rows.
    EXPECT_TRUE(isNear(rig.run(kind, {{COLOR, {1, 2, 3, 4}}}).outputs[0], {-1, -2, -3, -4}));
  }
}

// Each record first holds a program that loads, so that a refusal has something to leave behind:
// the old shader's handle, or memory of the half-made new one.
TEST(ArbTranslation, RefusesAMalformedProgramAndKeepsNothingOfIt) {
  struct Case {
    const char* what;
    ArbProgramKind kind;
    AssembledProgram program;
    u32 code;
  };
  // Several rows sit just past a limit: 32 temporaries are refused where the 31 loaded beforehand
  // are accepted. Codes of separate faults are combined by or, so a bad parameter and a bad
  // attribute in one program give 5 | 6, which is 7.
  const Case CASES[] = {
      {"no stream", FRAGMENT, {}, 8},
      {"no stream", VERTEX, {}, 8},
      {"32 temporaries", FRAGMENT, assembleArbProgram(FRAGMENT, usingTemporaries(32)), 4},
      {"32 temporaries", VERTEX, assembleArbProgram(VERTEX, usingTemporaries(32)), 4},
      {"two address registers", VERTEX, assembleArbProgram(VERTEX, "ADDRESS a, b; ARL a.x, 1.x; ARL b.x, 1.x;"), 4},
      {"unit 16", FRAGMENT, assembleArbProgram(FRAGMENT, "TEX result.color, 1, texture[16], 2D;"), 8},
      {"attribute 16", FRAGMENT, fromWords({0x0800, 0x000F0408, 0x06881010}), 4},
      {"attribute 17", VERTEX, fromWords({0x0A00, 0x000F0403, 0x06881011}), 6},
      {"output 20", VERTEX, fromWords({0x0A00, 0x000F0414, 0x06881000}), 8},
      {"parameter 1 of 1", FRAGMENT, fromWords({0x0800, 0x000F0408, 0x06880C01}), 5},
      {"that, and attribute 17", VERTEX, fromWords({0x0C00, 0x000F0403, 0x06880C01, 0x06881011}), 5 | 6},
      {"an extra temporary", FRAGMENT, fromWords({0x0800, 0x000F1800, 0x06880C00}), 4},
      {"a source of kind 5", FRAGMENT, fromWords({0x0800, 0x000F0408, 0x06881400}), 8},
      {"a parameter as destination", VERTEX, fromWords({0x0A00, 0x000F0C00, 0x06881000}), 8},
      {"selector 4", VERTEX, fromWords({0x0A00, 0x000F0403, 0x068C1000}), 8},
      {"extended selector 6", FRAGMENT, fromWords({0x3800, 0x000F0408, 0x06880C00, 0, 1, 2, 6}), 8},
      {"a relative read in ADD", VERTEX, fromWords({0x0C00, 0x000F0403, 0x06881C00, 0x06881000}), 8},
      {"a relative read of registers", VERTEX, fromWords({0x0A00, 0x000F0403, 0x06881C00, 0x00001800}), 8},
  };
  ProgramRig rig;
  // Counted before any of the records exists, so equality at the end means that the shader of the
  // earlier, good program is gone too.
  const u32 handles = rig.liveHandles(rig);
  for (const auto& [what, kind, assembled, code] : CASES) {
    SCOPED_TRACE(what);
    ArbProgramRecord& program = *rig.programs.create(kind);
    rig.programs.define(program, usingTemporaries(31));
    ASSERT_EQ(rig.programs.load(program), 0u);
    rig.programs.define(program, assembled);
    // Cleared after the good load, so that what is read later comes from the refused one.
    rig.context().dev.fallbackReasons = 0;

    // Starts after both definitions, so the copies of the text and words do not count as blocks
    // left by the load.
    AllocationWatch watch;
    EXPECT_EQ(rig.programs.load(program), code);
    // Only a vertex program leaves a reason for the layer's own path; a refused fragment program
    // leaves none here.
    EXPECT_EQ(rig.reasonsLeftBy(program, kind), kind == VERTEX ? FALLBACK_PROGRAM_TRANSLATION : 0u);
    EXPECT_EQ(rig.liveHandles(rig), handles);
    EXPECT_LE(watch.liveBlocks(), 1u) << "only the note of the freed handle may stay";
  }
}

// A vertex program's reason for the layer's path counts while that program is current, and goes with the next text
// that it translates.
TEST(ArbTranslation, AVertexProgramsReasonCountsWhileItIsCurrent) {
  ProgramRig rig;
  // Masks out one reason, so that others cannot disturb the comparisons.
  const auto counted = [&] { return rig.context().countingFallbackReasons() & FALLBACK_PROGRAM_TRANSLATION; };
  ArbProgramRecord& failed = *rig.programs.create(VERTEX);
  rig.programs.define(failed, usingTemporaries(32));
  EXPECT_EQ(rig.programs.load(failed), 4u);
  // The program that failed was loaded but not bound, so its reason must not count while this one
  // is current.
  ArbProgramRecord& translated = rig.programs.use(VERTEX, "MOV result.color, vertex.color.zyxw;");
  EXPECT_EQ(counted(), 0u);
  rig.programs.bind(failed);
  EXPECT_EQ(counted(), FALLBACK_PROGRAM_TRANSLATION);
  rig.programs.bind(translated);
  EXPECT_EQ(counted(), 0u);
  // Binding it a second time shows that the reason stays with the record and is not used up by
  // being counted once.
  rig.programs.bind(failed);
  EXPECT_EQ(counted(), FALLBACK_PROGRAM_TRANSLATION);

  // The record is still bound, so the new text takes effect at the next load without another bind.
  rig.programs.define(failed, "MOV result.color, vertex.color.wzyx;");
  EXPECT_EQ(rig.programs.load(failed), 0u);
  EXPECT_EQ(rig.context().countingFallbackReasons(), 0u);
  EXPECT_TRUE(isNear(rig.run(VERTEX, {{COLOR, {1, 2, 3, 4}}}).outputs[COLOR], {4, 3, 2, 1}));
}

TEST(ArbTranslation, FragmentInputsOutputsAndCounts) {
  ProgramRig rig;
  // With three buffers, result.color[2] has a target. The MAD gives {0.5, 0.5, 6, 6}: fog 2 times
  // {0.25, 0.25, 3, 3}, plus a local parameter that adds nothing. Saturation makes that {0.5, 0.5,
  // 1, 1}.
  rig.gl().drawBufferCount = 3;
  const auto& record = fragmentRecord(rig.programs.use(FRAGMENT, R"(
      OPTION ARB_draw_buffers;
      TEMP unused, r;
      MOV result.depth.x, fragment.texcoord[7];
      TEX r, fragment.texcoord[1].zxww, texture[0], 2D;
      MAD r, fragment.fogcoord.x, fragment.color.secondary.yyww, program.local[0];
      ADD result.depth, fragment.position.x, program.local[0];
      MOV_SAT result.color, r;
      MOV_SAT result.color[2], r;
      MOV result.color[1].x, 0.25;)"));
  auto outputs =
      rig.run(FRAGMENT, {{POSITION, {7}}, {FOG, {2}}, {SECONDARY_COLOR, {0, 0.25f, 0, 3}}, {TEX_COORD0 + 1, {}}})
          .outputs;

  const auto& shader = static_cast<FragmentTokenProgram&>(rig.shader(FRAGMENT));
  EXPECT_EQ(shader.getColorOutputCount(), 3u);
  // Goes by what each register is declared as, not by its number. Target 1 has just its x written;
  // the other two colours get the saturated result.
  for (const auto& [output, value] : outputs) {
    if (shader.isColorOutput(output)) {
      const bool isSecond = shader.getOutputTarget(output) == 1;
      EXPECT_TRUE(isSecond ? isNear(value, {0.25f, 0, 0, 0}, MASK_X) : isNear(value, {0.5f, 0.5f, 1, 1}));
    } else {
      // Depth is taken from the third channel, so the MOV to result.depth.x has no effect on it.
      EXPECT_EQ(shader.getOutputSet()[output].channelsOf(Kind::DEPTH), MASK_Z);
      EXPECT_TRUE(value.defined == MASK_Z && value.f(CHANNEL_Z) == 7);
    }
  }
  EXPECT_EQ(outputs.size(), 4u);

  const auto& inputs = shader.getInputSet();
  EXPECT_EQ(inputs[POSITION].channelsOf(Kind::POSITION), MASK_X);
  EXPECT_EQ(inputs[SECONDARY_COLOR].channelsOf(Kind::SECONDARY_COLOR), MASK_Y | MASK_W);
  EXPECT_EQ(inputs[SECONDARY_COLOR].mode, InterpolationMode::SHADE_MODE);
  EXPECT_EQ(inputs[FOG].channelsOf(Kind::FOG_COORDINATE), MASK_X);
  // A 2D lookup uses the first two selectors of .zxww, so y and w are not declared although w is
  // named.
  EXPECT_EQ(inputs[TEX_COORD0 + 1].channelsOf(Kind::TEXCOORD), MASK_X | MASK_Z);
  EXPECT_EQ(inputs.getSemanticIndex(TEX_COORD0 + 1, CHANNEL_X), 1u);

  const NativeCounts& counts = record.common.nativeCounts;
  // The inputs are position, fog, secondary colour and texcoord[1]; texcoord[7] is read only by
  // the MOV whose result is lost, and is not among them. The parameters are the local one and the
  // literal 0.25, and the unused temporary is left out.
  EXPECT_EQ((std::array{counts.inputs, counts.parameters, counts.temporaries, counts.instructions}),
            (std::array{4u, 2u, 1u, 7u}));
  EXPECT_EQ(record.common.textureInstructionCount, 1u);
  EXPECT_TRUE(record.texCoords[1].size == 3 && record.texCoords[7].size == 0);
  EXPECT_TRUE(record.fogRead && record.secondaryColorRead && record.object->positionRead);
}

TEST(ArbTranslation, EveryVertexOutputHasARegisterOfItsOwn) {
  struct Output {
    const char* name;
    u32 slot;
    Kind kind;
    u32 semantic = 0;
  };
  const Output OUTPUTS[] = {
      {"position", 0, Kind::POSITION},
      {"pointsize", 1, Kind::POINT_SIZE},
      {"color", 2, Kind::COLOR},
      {"color.secondary", 3, Kind::SECONDARY_COLOR},
      {"fogcoord", 4, Kind::FOG_COORDINATE},
      {"texcoord[7]", 12, Kind::TEXCOORD, 7},
      {"color.back", 16, Kind::BACK_COLOR},
      {"color.back.secondary", 17, Kind::BACK_SECONDARY_COLOR},
  };
  constexpr u32 NORMAL = 13, EDGE_FLAG_IN = 15, EDGE_FLAG_OUT = 13;
  std::string text;
  // Each output receives its own slot number plus 0.5, so a value that lands in the wrong register
  // is recognised.
  for (const Output& output : OUTPUTS) {
    text += std::string("ADD result.") + output.name + ", vertex.normal.y, " + std::to_string(output.slot) + ";";
  }
  ProgramRig rig;
  // Enabling this attribute makes the translation copy the edge flag through, although the text
  // does not mention it.
  rig.gl().attributeMask |= 1u << ATTRIBUTE_EDGE_FLAG;
  const ArbProgramRecord& record = rig.programs.use(VERTEX, text);
  auto outputs = rig.run(VERTEX, {{NORMAL, {0, 0.5f}}, {EDGE_FLAG_IN, {1}}}).outputs;

  const TokenProgram& shader = rig.shader(VERTEX);
  for (const auto& [name, slot, kind, semantic] : OUTPUTS) {
    EXPECT_EQ(outputs[slot].f(CHANNEL_X), static_cast<float>(slot) + 0.5f) << name;
    EXPECT_EQ(shader.getOutputSet().getComponentKind(slot, CHANNEL_X), kind) << name;
    EXPECT_EQ(shader.getOutputSet().getSemanticIndex(slot, CHANNEL_X), semantic) << name;
  }
  // The fog coordinate is written only in the one channel that travels on.
  EXPECT_EQ(outputs[4].defined, MASK_X);
  EXPECT_TRUE(isNear(outputs[EDGE_FLAG_OUT], {1}, MASK_X));
  EXPECT_EQ(shader.getOutputSet()[EDGE_FLAG_OUT].channelsOf(Kind::EDGE_FLAG), MASK_X);
  EXPECT_EQ(shader.getInputSet()[NORMAL].channelsOf(Kind::NORMAL), MASK_Y);
  // Eight outputs are named in the text and the edge flag is the ninth, with one instruction for
  // each. The two inputs are the normal and the edge flag.
  EXPECT_TRUE(record.nativeCounts.inputs == 2 && record.nativeCounts.outputs == 9 &&
              record.nativeCounts.instructions == 9);
}

// Plane n keeps the points with x of at least n.
TEST(ArbTranslation, ClipDistancesTravelFromTheVertexProgramToDiscards) {
  constexpr u32 DISTANCES_OUT = 15, DISTANCES_IN = 14;
  // The highest enabled plane decides, because plane n asks for an x of at least n. Mask 0b000101
  // has a bit width of 3, so the limit is 2.
  for (const u32 planes : {0b000101u, 0b011111u, 0b100000u}) {
    ProgramRig rig({{Setting::CLIP_PLANES_IN_PROGRAMS, 1}});
    rig.gl().enabledClipPlanes = planes;
    for (u32 n = 0; n < MAX_CLIP_PLANES; ++n)
      std::ranges::copy(Vec4{1, 0, 0, -float(n)}, rig.gl().userClipPlanes[n].plane);
    // Moves the position by 10 in x. The limits below still use the x before the move, so the
    // distances must not be measured from the transformed position.
    rig.programs.matrix[3] = 10;
    ArbProgramRecord& program = rig.programs.use(VERTEX, "OPTION ARB_position_invariant; MOV result.color, 0.5;");
    // Another program numbers the planes differently.
    rig.programs.use(VERTEX, "OPTION ARB_position_invariant;");
    // The first program must bring its own numbering back with it when it is bound again.
    rig.programs.bind(program);
    rig.programs.use(FRAGMENT, "");

    // The steps end in .5, so no point lies exactly on a plane, where rounding could decide.
    for (float x = -0.5f; x < 6; ++x) {
      auto vertex = rig.run(VERTEX, {{POSITION, {x, 2, 3, 1}}}).outputs;
      EXPECT_TRUE(isNear(vertex[POSITION], {x + 10, 2, 3, 1}));
      EXPECT_TRUE(isNear(vertex[COLOR], {0.5f, 0.5f, 0.5f, 0.5f}));
      EXPECT_EQ(vertex[FOG].defined & ~rig.shader(VERTEX).getOutputSet().getComponentMask(FOG), 0);
      // Hands the distances over as raw bits, as the rasteriser would without interpolation. Five
      // planes do not fit in one register of four channels, which is why FOG travels along with
      // register 15.
      const Registers inputs{{DISTANCES_IN, std::bit_cast<Vec4>(vertex[DISTANCES_OUT].bits)},
                             {FOG, std::bit_cast<Vec4>(vertex[FOG].bits)}};
      EXPECT_EQ(rig.run(FRAGMENT, inputs).discarded, x < float(std::bit_width(planes) - 1)) << planes << ' ' << x;
    }

    // Nothing carries a seventh distance, in either stage.
    rig.gl().clipPlaneCount = 100;
    rig.gl().enabledClipPlanes = 1u << 6;
    EXPECT_EQ(rig.load(FRAGMENT, assembleArbProgram(FRAGMENT, "")), 8u);
    EXPECT_EQ(rig.load(VERTEX, assembleArbProgram(VERTEX, "OPTION ARB_position_invariant;")), 8u);
    EXPECT_EQ(rig.reasonsLeftBy(*rig.lastLoaded, VERTEX) & FALLBACK_PROGRAM_TRANSLATION, FALLBACK_PROGRAM_TRANSLATION);
  }
}

TEST(ArbTranslation, AGlslVertexStagePacksItsDistances) {
  ProgramRig rig;
  GlslProgramRecord glsl{};
  // Planes 0, 1, 3, 4 and 5 are enabled. A GLSL stage packs them without a gap: four distances in
  // register 16 and the fifth in 17.x.
  rig.gl().enabledClipPlanes = 0b111011;
  rig.procs().refreshFragmentProgram(rig.context(), false);
  // Without a GLSL program, register 17 holds no distance, so a negative value there discards
  // nothing.
  EXPECT_FALSE(rig.run(FRAGMENT, {{17, {-1}}}).discarded);

  glsl.vertexStage = &glsl;
  rig.gl().glslProgram->current = &glsl;
  // The selection has to be made again, because a new current program changes where the distances
  // come from.
  rig.procs().refreshFragmentProgram(rig.context(), false);
  // 17.y would be a sixth distance, and five planes are enabled, so it is ignored. In the last
  // case 16.z is the third distance, that of plane 3.
  EXPECT_FALSE(rig.run(FRAGMENT, {{16, {}}, {17, {0, -1}}}).discarded);
  EXPECT_TRUE(rig.run(FRAGMENT, {{16, {}}, {17, {-1}}}).discarded);
  EXPECT_TRUE(rig.run(FRAGMENT, {{16, {0, 0, -1}}, {17, {}}}).discarded);
  // The record is a local that is destroyed before the rig, so the context must let go of it
  // first.
  rig.gl().glslProgram->current = nullptr;
}

// Two colour outputs and a depth, however the colours are asked for.
TEST(ArbTranslation, TheOtherProfilesHaveSmallLimits) {
  struct Case {
    TokenProfile profile;
    AssembledProgram program;
    u32 code;
    u32 positionSet = 0;
    u32 drawBuffers = 1;
  };
  const auto text = [](const std::string& source) { return assembleArbProgram(FRAGMENT, source); };
  // Most rows come in pairs around a limit: 15 temporaries pass and 16 do not, 32 parameters pass
  // and 33 do not. An ordinary result.color goes to as many buffers as are asked for, so the same
  // output passes with two and fails with three. In the last row texture sets 0 and 2 are taken,
  // and the position gets set 1.
  const Case CASES[] = {
      {PROFILE_EXTENDED, text(usingTemporaries(15)), 0},
      {PROFILE_EXTENDED, text(usingTemporaries(16)), 4},
      {PROFILE_EXTENDED, text("PARAM p[] = {program.env[0..31]}; MOV result.color, p[31];"), 0},
      {PROFILE_EXTENDED, text("PARAM p[] = {program.env[0..32]}; MOV result.color, p[0];"), 5},
      {PROFILE_EXTENDED, text("OPTION ARB_draw_buffers; MOV result.color[1], 1; MOV result.color[2], 1;"), 8},
      {PROFILE_EXTENDED, text("OPTION ARB_draw_buffers; MOV result.color[1], 1; MOV result.depth.z, 0.5;"), 0},
      {PROFILE_EXTENDED, text("MOV result.color, 1; MOV result.depth.z, 0.5;"), 0, 0, 2},
      {PROFILE_EXTENDED, text("MOV result.color, 1;"), 8, 0, 3},
      {PROFILE_EXTENDED, fromWords({0x0800, 0x000F0408, 0x0688100D}), 4},
      {PROFILE_INTERNAL, fromWords({0x0800, 0x000F1800, 0x06880C00}), 0},
      {PROFILE_INTERNAL, text("MAD result.color, fragment.position, fragment.texcoord[0], fragment.texcoord[2];"), 0,
       1},
  };
  ProgramRig rig;
  for (const auto& [profile, assembled, code, positionSet, drawBuffers] : CASES) {
    auto& record = fragmentRecord(*rig.programs.create(FRAGMENT));
    rig.programs.define(record.common, assembled);
    RefPtr<FragmentTokenProgram> tokens;
    ASSERT_OK(createFragmentTokenProgram(profile, tokens));
    // None of the rows asks for 5, so the number shows whether the record was touched.
    record.drawBufferCount = 5;
    rig.gl().enabledClipPlanes = 1;  // which no translation discards by while nothing brings the distances
    ArbFragmentTranslator translator(rig.context(), record, {.drawBufferCount = drawBuffers}, *tokens);
    EXPECT_EQ(translator.translate(), code) << testing::PrintToString(assembled.stream);
    // Only a translation that is made says what it was made for.
    EXPECT_EQ(record.drawBufferCount, 5u);
    if (code != 0) continue;
    // Translating and recording are separate steps: the record changes here and not in
    // translate().
    translator.exportProgramInfo();
    EXPECT_EQ(record.drawBufferCount, drawBuffers);
    EXPECT_EQ(record.enabledClipPlanes, 0u);
    EXPECT_EQ(record.object->positionTexcoordSet, positionSet);
    EXPECT_EQ(tokens->getInputSet()[TEX_COORD0 + positionSet].mode == InterpolationMode::LINEAR, positionSet != 0);
  }
}

}  // namespace
}  // namespace testkit
