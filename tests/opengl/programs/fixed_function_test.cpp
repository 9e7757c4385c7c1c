/*
 * Tests the programs that are generated to stand for fixed-function state: when they are made or
 * reused, what their key is built from, and what remains when making one fails. Most tests change
 * the context, let validate or refreshFragmentProgram select a program, and then compare counters
 * or the outputs of a run. The lighting test sets the generated vertex program against
 * computeAttributes, which does the same work in software. The failure tests refuse programs,
 * texts or single allocations and expect the rig to recover or keep drawing.
 */
#include "testkit/gl_layer/gl_drawing.h"
#include "tests/opengl/programs/program_rig.h"

namespace testkit {
namespace {

using namespace dev;

// Whether selecting a program for the numbered state makes a new one.
bool misses(ProgramRig& rig, ArbProgramKind kind, u32 state) {
  const u32 created = rig.programs.createdCount;
  if (kind == VERTEX) {
    rig.gl().vertexKeyWord1 = state;
    rig.programs.validate(true);
  } else {
    // Spreads the number over separate settings so that each number is a state of its own. State
    // 321 enables plane 0 and separate specular, leaves stippling off and asks for two draw
    // buffers.
    rig.gl().enabledClipPlanes = state & 0x3F;
    rig.gl().separateSpecular = state >> 6 & 1;
    assignBits(rig.gl().enables, ENABLE_POLYGON_STIPPLE, state >> 7 & 1);
    rig.gl().drawBufferCount = 1 + (state >> 8);
    rig.procs().refreshFragmentProgram(rig.context(), false);
  }
  return rig.programs.createdCount != created;
}

TEST(ProgramCaches, EvictTheLeastRecentlyUsed) {
  constexpr u32 CAPACITY = 1024;
  for (const auto kind : {VERTEX, FRAGMENT}) {
    ProgramRig rig;
    // The results are ignored here; what matters is that each state is used once, in order.
    for (u32 state = 0; state < CAPACITY; ++state) misses(rig, kind, state);
    const std::size_t full = rig.programs.count();
    const u32 handles = rig.liveHandles(rig);
    // Using state 0 again makes state 1 the oldest, so the next miss has to evict state 1 and not
    // state 0.
    EXPECT_FALSE(misses(rig, kind, 0));
    EXPECT_TRUE(misses(rig, kind, CAPACITY));
    // Equal counts show that the evicted program gave up its record and its handle when the new
    // one came in.
    EXPECT_TRUE(rig.programs.count() == full && rig.liveHandles(rig) == handles);
    EXPECT_FALSE(misses(rig, kind, 0));
    EXPECT_FALSE(misses(rig, kind, 2));
    // Checked last because the miss itself evicts something: before the lookup of state 2, it
    // would have thrown that one out.
    EXPECT_TRUE(misses(rig, kind, 1));

    // A hit must not allocate at all.
    AllocationWatch watch;
    EXPECT_FALSE(misses(rig, kind, 500) || misses(rig, kind, 501));
    EXPECT_EQ(watch.attempts(), 0u);
    rig.destroyContext();
    EXPECT_EQ(rig.programs.count(), 0u);
  }
}

TEST(FixedVertexProgram, TheKeyHasTheLayersState) {
  struct Case {
    // All offsets are in bytes; they are divided by 4 below to index words.
    u32 contextOffset, value;
    u32 keyOffset, keyValue;  // of a word
  };
  // Many words are copied as they are, but some are repacked, such as 0xA0 into 0x101, or masked,
  // such as 0x00F0000F into 0x00F00000. One row also swaps the order of a table: five steps of 256
  // and two of 64 in the context become five of 4 and two of 32 in the key.
  const Case CASES[] = {
      {2120, 7, 0, 7},
      {21668, 7, 4, 7},
      {3816, 0xA0, 8, 0x101},
      {3816, 0x810000, 8, 0x1010000},
      {3816, 0x1000000, 12, 1},
      {3836, 7, 16, 7},
      {3900, 7, 80, 7},
      {3904, 7, 84, 7},
      {6136, 0x0201, 88, 0x201},
      {6140, 7, 92, 7},
      {6096, 7, 176, 7},
      {6100, 7, 180, 7},
      {7064 + 256 * 5 + 64 * 2, 7, 184 + 32 * 2 + 4 * 5, 7},
      {3184, 7, 344, 7},
      {42368, 7, 348, 7},
      {42344, 0x00F0000F, 352, 0x00F00000},
      {3908, 0x20, 376, 1},
  };
  ProgramRig rig({{Setting::CLIP_PLANES_IN_PROGRAMS, 1}});
  rig.procs().refreshFragmentProgram(rig.context(), false);
  const auto keyWords = [&] {
    rig.programs.validate(true);
    // The cast compiles only while the key is exactly 95 words long. The last row reaches the
    // final word, at offset 376.
    return std::bit_cast<std::array<u32, 95>>(rig.programs.lastKey);
  };
  const auto initial = keyWords();
  for (const auto& [contextOffset, value, keyOffset, keyValue] : CASES) {
    u32& word = reinterpret_cast<u32*>(&rig.gl())[contextOffset / 4];
    const u32 saved = std::exchange(word, value);
    // Comparing the whole key also shows that no other word depends on the changed setting.
    auto expected = initial;
    expected[keyOffset / 4] = keyValue;
    EXPECT_EQ(keyWords(), expected) << contextOffset;
    word = saved;
  }

  TextureObject texture{};
  texture.internalFormat = GL_RGB8;
  rig.gl().textureUnits[7].current = &texture;
  // The last light and the last texture unit show that the arrays reach their ends. The light's
  // byte is the highest of its word, hence 0x03000000.
  rig.programs.lights[15].keyByte = 3;
  rig.programs.lights[15].keyWord = 4;
  const auto words = keyWords();
  EXPECT_TRUE(words[108 / 4] == 0x03000000 && words[172 / 4] == 4 && words[340 / 4] == GL_RGB8);
  // The texture is a local that dies before the rig does, so the unit must not keep pointing to
  // it.
  rig.gl().textureUnits[7].current = nullptr;
}

TEST(FixedVertexProgram, FollowsTheMatrixWithAndWithoutTheCache) {
  for (const bool caches : {true, false}) {
    ProgramRig rig({{Setting::CACHE_FIXED_VERTEX_PROGRAMS, caches}});
    const u32 created = rig.programs.createdCount;
    for (const float scale : {1.0f, 2.0f, 3.0f}) {
      rig.programs.matrix[0] = scale;
      rig.programs.validate(true);
      EXPECT_TRUE(isNear(rig.run(VERTEX, {{POSITION, {1, 2, 3, 1}}}).outputs[POSITION], {scale, 2, 3, 1}));
    }
    EXPECT_EQ(rig.programs.createdCount, created + 1);
    // With the cache, one text serves all three scales, so the matrix must reach the program from
    // outside it. Without the cache, the text is built for each selection, but into the same
    // record, so one program is created either way.
    EXPECT_EQ(rig.programs.builtTextCount, caches ? 1u : 3u);
    EXPECT_EQ(rig.gl().staleVertexState, caches ? 0x7FF9BFu : 0u);
    EXPECT_EQ(rig.gl().flags & 0xF00000, caches ? 0x500000u : 0u);
  }
}

// The chip takes from the program's back colours what the layer's own path gives back faces, for the key that the
// library fills: two-sided lighting, a local viewer and the colour material of the back face alone.
TEST(FixedVertexProgram, LightsBothFacesAsTheLayersOwnPathDoes) {
  constexpr u32 NORMAL = 13, BACK_COLOR = 16, BACK_SECONDARY_COLOR = 17;
  ProgramRig rig;
  GlPrograms& programs = rig.programs;
  programs.fixedFunction.material = {.diffuse = {0.6f, 0.5f, 0.4f, 0.9f}, .specular = {0.7f, 0.7f, 0.9f, 1}};
  programs.fixedFunction.backMaterial = {
      .ambient = {0.4f, 0.1f, 0.2f, 1}, .specular = {0.5f, 1, 0.5f, 1}, .emission = {0, 0.1f, 0, 1}, .shininess = 5};
  programs.setLight(1, {.ambient = {0.2f, 0.3f, 0.1f, 1},
                        .diffuse = {1, 0.8f, 0.6f, 1},
                        .specular = {1, 1, 1, 1},
                        .position = {0.5f, 0.3f, -1, 1}});
  GlContext& gl = rig.gl();
  gl.enables |= ENABLE_LIGHTING | ENABLE_COLOR_MATERIAL;
  colorMaterialFace(gl) = GL_BACK;
  colorMaterialMode(gl) = GL_AMBIENT_AND_DIFFUSE;
  GlVertex vertex{.position = {0.2f, -0.3f, -2, 1}, .color = {0.9f, 0.3f, 0.5f, 0.7f}, .normal = {0.6f, 0, -0.8f, 1}};
  for (const u32 twoSided : {0u, 1u}) {
    for (const u8 local : {0, 1}) {
      twoSidedLighting(gl) = twoSided;
      localViewer(gl) = local;
      programs.validate(true);
      const ShaderOutputs shaded =
          rig.run(VERTEX, {{POSITION, vertex.position}, {COLOR, vertex.color}, {NORMAL, vertex.normal}});
      GlVertex lit = vertex;
      // Works on a copy of the vertex and fills in its colours, which then serve as the expected
      // values.
      computeAttributes(gl, programs.fixedFunction, lit);
      SCOPED_TRACE(testing::Message() << "two-sided " << twoSided << ", local viewer " << u32{local});
      EXPECT_TRUE(isNear(shaded.outputs.at(COLOR), lit.color));
      EXPECT_TRUE(isNear(shaded.outputs.at(SECONDARY_COLOR), lit.secondaryColor));
      // Stops the test if the back colours are missing, because at() would throw on them. Without
      // two-sided lighting they must be absent.
      ASSERT_EQ(shaded.outputs.contains(BACK_COLOR), twoSided != 0);
      if (!twoSided) continue;
      EXPECT_TRUE(isNear(shaded.outputs.at(BACK_COLOR), lit.backColor));
      EXPECT_TRUE(isNear(shaded.outputs.at(BACK_SECONDARY_COLOR), lit.backSecondaryColor));
      // Makes sure that the two faces differ, or a program that used the front colour for both
      // would pass.
      EXPECT_FALSE(isNear(shaded.outputs.at(BACK_COLOR), lit.color));
    }
  }
}

// Without the cache, every key is generated into the one record that the context keeps for it, so that the mark of a
// refused text must go with the next success.
TEST(FixedFunction, SurvivesALayerThatRefuses) {
  for (const bool caches : {true, false}) {
    // Runs the same steps for two kinds of refusal, picked through a pointer to the flag.
    for (bool GlPrograms::*refusal : {&GlPrograms::refusesPrograms, &GlPrograms::refusesTexts}) {
      SCOPED_TRACE(caches ? "with the cache" : "without the cache");
      ProgramRig rig({{Setting::CACHE_FIXED_VERTEX_PROGRAMS, caches}});
      const std::size_t count = rig.programs.count();
      rig.programs.*refusal = true;
      rig.programs.validate(true);
      EXPECT_TRUE(rig.context().countingFallbackReasons() & FALLBACK_PROGRAM_INCOMPLETE);
      EXPECT_FALSE(rig.gl().fixedFunctionReady);
      // A refused program is not left in the count, apart from the one record that the context
      // keeps when there is no cache.
      EXPECT_EQ(rig.programs.count(), count + (rig.gl().uncachedVertexProgram ? 1 : 0));

      const norl3d::TokenProgram* bound = &rig.shader(FRAGMENT);
      misses(rig, FRAGMENT, 1);
      // Refused texts do not stop a fragment program from being made, so the shader stays the old
      // one only when programs themselves are refused.
      EXPECT_EQ(&rig.shader(FRAGMENT) == bound, rig.programs.refusesPrograms);

      rig.programs.*refusal = false;
      const u32 built = rig.programs.builtTextCount;
      // A new state forces a new key, and so a text, with the cache and without it.
      misses(rig, VERTEX, 1);
      EXPECT_EQ(rig.programs.builtTextCount, built + 1);
      // A fragment stage whose program could not be made is the layer's to draw until a selection makes it.
      misses(rig, FRAGMENT, 1);
      EXPECT_EQ(rig.context().countingFallbackReasons(), 0u);
      EXPECT_EQ(rig.part<GlDrawing>().draw(PrimitiveMode::TRIANGLES, std::vector<GlVertex>(3)), DrawResult::DRAWN);
      EXPECT_FALSE(rig.gl().vertexProgram->fallbackFlags & ArbVertexProgramRecord::RUNS_IN_SOFTWARE);
      EXPECT_TRUE(
          isNear(rig.run(VERTEX, {{COLOR, {0.125f, 0.25f, 0.5f, 1}}}).outputs[COLOR], {0.125f, 0.25f, 0.5f, 1}));
    }
  }
}

// One failure is made up for by the context's own program.
TEST(FixedFunction, AnyFailedAllocationStillGivesAProgram) {
  for (const auto kind : {VERTEX, FRAGMENT}) {
    ProgramRig rig;
    // Fails the first allocation, then the second and so on, and ends at the first selection that
    // goes through without a failure. Each round uses a new state, so that no cached program can
    // answer it.
    for (u32 passing = 0;; ++passing) {
      bool hasFailed;
      {
        // The watch ends with this block, so the run below can allocate again.
        AllocationWatch watch;
        watch.failAfter(passing);
        misses(rig, kind, 1 + passing);
        hasFailed = watch.hasFailed();
      }
      if (!hasFailed) break;
      auto outputs = rig.run(kind, {{COLOR, {0.125f, 0.25f, 0.5f, 1}}, {SECONDARY_COLOR, {}}}).outputs;
      ASSERT_TRUE(isNear(outputs[kind == VERTEX ? COLOR : 0], {0.125f, 0.25f, 0.5f, 1})) << passing;
    }
    rig.destroyContext();
    EXPECT_EQ(rig.programs.count(), 0u);
  }
}

}  // namespace
}  // namespace testkit
