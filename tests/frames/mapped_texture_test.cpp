#include "testkit/support/seeds.h"
#include "tests/frames/scenes.h"

// A texture's image that the layer maps for the CPU: the draws before the map sample what the image held then, and
// those after it what the layer wrote there, however late the chip runs them.
namespace testkit {
namespace {

using namespace dev;

// What comes between the first draw with the texture and the map.
enum class Before { NOTHING, FLUSH_LAGGING, FINISH, DRAW_OF_ANOTHER_CONTEXT, FLUSHED_DRAW_OF_ANOTHER_CONTEXT };

const struct MapCase {
  const char* name;
  Before before;
  bool nested;         // a second map inside the first
  bool releasedFirst;  // a release without a map comes first, and changes nothing
  u32 submissions;     // of the map: one for each batch being built that samples the texture
} CASES[] = {
    {"unflushed", Before::NOTHING, false, false, 1},
    {"flushed, the chip lagging", Before::FLUSH_LAGGING, false, false, 0},
    {"after a finish", Before::FINISH, false, false, 0},
    {"nested, unflushed", Before::NOTHING, true, false, 1},
    {"nested, after a finish", Before::FINISH, true, false, 0},
    {"after a release without a map", Before::NOTHING, false, true, 1},
    {"while another context's batch samples it", Before::DRAW_OF_ANOTHER_CONTEXT, false, false, 2},
    {"while another context's flushed batch waits for a lagging chip", Before::FLUSHED_DRAW_OF_ANOTHER_CONTEXT, false,
     false, 1},
};

void drawTextured(Stage& stage, const StageTexture& texture, u32 cell) {
  stage.bindTexture(0, &texture.object);
  useCell(stage, cell, 2, 2);
  stage.draw(
      PrimitiveMode::TRIANGLES, slantedTriangle(),
      [&](const GlVertex& f) { return f.color * texture.at(projected(f.texCoords[0])); }, TEXTURED);
}

// New texels of random colours, written into the mapped image as the layer writes them: blue, green, red and alpha.
void writeTexels(const ImageLayout& image, StageTexture& texture, u64 seed) {
  Random random(seed);
  const u32 width = texture.object.level().width;
  for (std::size_t index = 0; index < texture.texels.size(); ++index) {
    u8* texel = image.bytes() + index / width * image.rowPitch + index % width * 4;
    for (const u32 channel : {2, 1, 0, 3}) {
      *texel = static_cast<u8>(random.below(256));
      texture.texels[index][channel] = *texel++ / 255.0f;
    }
  }
}

TEST(MappedTexture, HoldsWhatTheDrawsBeforeTheMapSampleUntilTheyHaveRun) {
  for (const MapCase& test : CASES) {
    for (const auto& [family, errata] : FAMILIES) {
      for (const VertexPath path : PATHS) {
        for (const bool tiled : {false, true}) {
          SCOPED_TRACE(testing::Message() << test.name << ", family " << valueOf(family) << (tiled ? ", tiled" : "")
                                          << (path == VertexPath::CHIP ? ", vertices by the chip" : ", by the layer"));
          // The errata come with tiled memory.
          Stage stage({family, path, tiled ? errata : std::vector<norl3d::Feature>{}});
          GlLayer& first = stage.layer();
          const bool withOther =
              test.before == Before::DRAW_OF_ANOTHER_CONTEXT || test.before == Before::FLUSHED_DRAW_OF_ANOTHER_CONTEXT;
          GlLayer* other = withOther ? &stage.addContext() : nullptr;
          StageTexture texture = stage.addTexture(8, 4);
          drawTextured(stage, texture, 0);
          switch (test.before) {
            case Before::NOTHING: break;
            case Before::FLUSH_LAGGING:
              stage.kernel().lag = 4;
              first.flush();
              break;
            case Before::FINISH: first.finish(); break;
            case Before::DRAW_OF_ANOTHER_CONTEXT:
            case Before::FLUSHED_DRAW_OF_ANOTHER_CONTEXT:
              stage.switchTo(*other, false);
              drawTextured(stage, texture, 1);
              if (test.before == Before::FLUSHED_DRAW_OF_ANOTHER_CONTEXT) {
                stage.kernel().lag = 4;
                other->flush();
              }
              stage.switchTo(first, false);
              break;
          }

          GlTextures& textures = first.part<GlTextures>();
          KernelDriver& kernel = stage.kernel();
          const u32 submitted = kernel.count(EscapeCode::SUBMIT);
          if (test.releasedFirst) {
            EXPECT_FALSE(textures.unmap(texture.object));
          }
          const ImageLayout* image = textures.map(texture.object);
          ASSERT_NE(image, nullptr);
          EXPECT_EQ(kernel.count(EscapeCode::SUBMIT), submitted + test.submissions);
          if (test.nested) {
            EXPECT_EQ(textures.map(texture.object), image);
            EXPECT_EQ(kernel.count(EscapeCode::SUBMIT), submitted + test.submissions);
          }
          writeTexels(*image, texture, valueOf(family));
          if (test.nested) {
            EXPECT_TRUE(textures.unmap(texture.object));
          }
          EXPECT_TRUE(textures.unmap(texture.object));
          EXPECT_FALSE(textures.unmap(texture.object));

          drawTextured(stage, texture, 3);
          EXPECT_EQ(stage.differences(), "");
        }
      }
    }
  }
}

}  // namespace
}  // namespace testkit
