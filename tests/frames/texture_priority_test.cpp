#include "tests/frames/scenes.h"

// Under memory pressure the textures that glPrioritizeTextures ranks lowest leave kernel memory first, whichever was
// drawn last, and every texture still draws with its own texels.
namespace testkit {
namespace {

void drawInCell(Stage& stage, const StageTexture& texture, u32 cell) {
  stage.bindTexture(0, &texture.object);
  useCell(stage, cell, 4, 2);
  stage.draw(
      dev::PrimitiveMode::TRIANGLES, slantedTriangle(),
      [&](const GlVertex& f) { return f.color * texture.at(projected(f.texCoords[0])); }, TEXTURED);
  stage.layer().finish();
}

TEST(TexturePriority, DecidesWhichTextureLeavesKernelMemoryFirst) {
  // Clamped to 0.75, 0, 1 and 0.25: the second goes first, then the fourth, then the first.
  const float PRIORITIES[] = {0.75f, -2.0f, 3.0f, 0.25f};
  const u32 VICTIMS[] = {1, 3, 0};
  for (const Family& family : FAMILIES) {
    for (const VertexPath path : PATHS) {
      SCOPED_TRACE(testing::Message() << "family " << valueOf(family.id)
                                      << (path == VertexPath::CHIP ? ", vertices by the chip" : ", by the layer"));
      Stage stage({family.id, path});
      std::vector<StageTexture> ranked;
      std::vector<GlTexture*> objects;
      for (u32 index = 0; index < std::size(PRIORITIES); ++index)
        objects.push_back(&ranked.emplace_back(stage.addTexture(16, 16)).object);
      for (u32 index = 0; index < ranked.size(); ++index) drawInCell(stage, ranked[index], index);
      stage.layer().part<GlTextures>().prioritize(objects, PRIORITIES);

      stage.kernel().memory.limit = stage.kernel().memory.usedBytes();
      std::vector<bool> evicted(ranked.size());
      for (u32 round = 0; round < std::size(VICTIMS); ++round) {
        drawInCell(stage, stage.addTexture(16, 16), 4 + round);
        evicted[VICTIMS[round]] = true;
        for (u32 index = 0; index < ranked.size(); ++index)
          EXPECT_EQ(ranked[index].object.storage == nullptr, evicted[index])
              << "texture " << index << ", round " << round;
      }
      EXPECT_EQ(stage.differences(), "");
    }
  }
}

// Units 0 and 2 sample one texture and unit 1 another, with memory for two textures, held by the first and a third
// that the open batch lists. Finding memory for unit 1's texture finishes the batch and evicts the first, which ranks
// lowest; unit 2 brings it back in new storage, and unit 0 must sample it there too: under the texture environment,
// and through a fragment program, which binds the textures of the units that it samples itself.
TEST(TexturePriority, AUnitWhoseTextureALaterUnitEvictedSamplesItWhereALaterUnitBroughtItBack) {
  constexpr u32 UNITS = 3;
  constexpr u32 SAMPLED[UNITS] = {0, 1, 0};  // which of the two textures each unit samples
  const char* const PROGRAM = R"(
      TEMP a, b, c;
      TXP a, fragment.texcoord[0], texture[0], 2D;
      TXP b, fragment.texcoord[0], texture[1], 2D;
      TXP c, fragment.texcoord[0], texture[2], 2D;
      MUL a, a, b;
      MUL a, a, c;
      MUL result.color, a, fragment.color;)";
  for (const bool throughProgram : {false, true}) {
    for (const Family& family : FAMILIES) {
      for (const VertexPath path : PATHS) {
        SCOPED_TRACE(testing::Message() << (throughProgram ? "fragment program" : "texture environment") << ", family "
                                        << valueOf(family.id)
                                        << (path == VertexPath::CHIP ? ", vertices by the chip" : ", by the layer"));
        Stage stage({family.id, path});
        const StageTexture first = stage.addTexture(16, 16), second = stage.addTexture(16, 16);
        const StageTexture third = stage.addTexture(16, 16);
        const StageTexture* const textures[] = {&first, &second};
        GlTexture* const lowest[] = {&first.object};
        const float ZERO[] = {0.0f};
        stage.layer().part<GlTextures>().prioritize(lowest, ZERO);
        stage.layer().procs().finishAndReclaim(stage.layer().context());
        drawInCell(stage, first, 0);
        // Listed by the open batch, so that only a finish makes room.
        stage.bindTexture(0, &third.object);
        useCell(stage, 1, 4, 2);
        stage.draw(
            dev::PrimitiveMode::TRIANGLES, slantedTriangle(),
            [&](const GlVertex& f) { return f.color * third.at(projected(f.texCoords[0])); }, TEXTURED);
        stage.kernel().memory.limit = stage.kernel().memory.usedBytes();

        std::vector<GlVertex> vertices = slantedTriangle();
        u32 attributes = GlDrawing::POSITION_AND_COLOR;
        for (u32 unit = 0; unit < UNITS; ++unit) {
          stage.bindTexture(unit, &textures[SAMPLED[unit]]->object);
          for (GlVertex& vertex : vertices) vertex.texCoords[unit] = vertex.texCoords[0];
          attributes |= 1u << (dev::ATTRIBUTE_TEX_COORD0 + unit);
        }
        if (throughProgram) {
          stage.programs().use(dev::ArbProgramKind::FRAGMENT, PROGRAM);
          // With the units' enables off, which a fragment program ignores, the program alone binds its textures.
          stage.layer().part<GlTextures>().replacesMissingTextures = false;
          stage.gl().enabledUnits = stage.gl().sampledUnits = 0;
        }
        useCell(stage, 2, 4, 2);
        stage.draw(
            dev::PrimitiveMode::TRIANGLES, vertices,
            [&](const GlVertex& f) {
              Vec4 color = f.color;
              for (u32 unit = 0; unit < UNITS; ++unit)
                color = color * textures[SAMPLED[unit]]->at(projected(f.texCoords[0]));
              return color;
            },
            attributes);
        EXPECT_EQ(third.object.storage, nullptr) << "the scene made room as it should have";
        EXPECT_EQ(stage.layer().softwareDraws, 0u);
        EXPECT_EQ(stage.differences(), "");
        EXPECT_EQ(stage.kernel().problems(), std::vector<std::string>{});
        if (testing::Test::HasFailure()) return;
      }
    }
  }
}

}  // namespace
}  // namespace testkit
