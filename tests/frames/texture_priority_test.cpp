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

}  // namespace
}  // namespace testkit
