#include "opengl/hw4/dev/texture/buffer_storage.h"
#include "tests/frames/scenes.h"

// Contexts of one share group that take each other's kernel memory for their textures, each current as if on a thread
// of its own.
namespace testkit {
namespace {

using dev::PrimitiveMode;

constexpr u32 TEXTURES = 4;
constexpr u32 SIZE = 16;

// Each draw in a cell of its own, a row of the grid for each round of draws: each context's first, each context's under
// the memory limit, and the evicted context's last.
enum Row : u32 { EVICTED_FIRST, EVICTING_FIRST, EVICTED_LIMITED, EVICTING_LIMITED, LAST };

struct Order {
  const char* name;
  bool flushesFirst;   // the batch of the context that evicted is submitted before the other draws again
  bool ownShareGroup;  // the pair is a share group of its own, or that of the stage's first context
  bool oneDraw;        // the other draws with all its textures at once, on a unit each, or with one after the other
};

const Order ORDERS[] = {
    {"batch open, one texture a draw", false, false, false},
    {"batch open, one texture a draw, own group", false, true, false},
    {"batch open, all textures in one draw", false, false, true},
    {"batch open, all textures in one draw, own group", false, true, true},
    {"flushed, one texture a draw", true, false, false},
    {"flushed, all textures in one draw, own group", true, true, true},
};

void useRowCell(Stage& stage, Row row, u32 column) { useCell(stage, row * TEXTURES + column, TEXTURES, LAST + 1); }

void drawEach(Stage& stage, const std::vector<StageTexture>& textures, Row row) {
  for (u32 column = 0; column < TEXTURES; ++column) {
    const StageTexture& texture = textures[column];
    stage.bindTexture(0, &texture.object);
    useRowCell(stage, row, column);
    stage.draw(
        PrimitiveMode::TRIANGLES, slantedTriangle(),
        [&](const GlVertex& f) { return f.color * texture.at(projected(f.texCoords[0])); }, TEXTURED);
  }
}

// The texture environment modulates by each unit in turn.
void drawAllAtOnce(Stage& stage, const std::vector<StageTexture>& textures, Row row) {
  std::vector<GlVertex> vertices = slantedTriangle();
  u32 attributes = GlDrawing::POSITION_AND_COLOR;
  for (u32 unit = 0; unit < TEXTURES; ++unit) {
    stage.bindTexture(unit, &textures[unit].object);
    for (GlVertex& vertex : vertices) vertex.texCoords[unit] = vertex.texCoords[0];
    attributes |= 1u << (dev::ATTRIBUTE_TEX_COORD0 + unit);
  }
  useRowCell(stage, row, 0);
  stage.draw(
      PrimitiveMode::TRIANGLES, vertices,
      [&](const GlVertex& f) {
        Vec4 color = f.color;
        for (u32 unit = 0; unit < TEXTURES; ++unit) color = color * textures[unit].at(projected(f.texCoords[unit]));
        return color;
      },
      attributes);
  for (u32 unit = 0; unit < TEXTURES; ++unit) stage.bindTexture(unit, nullptr);
}

// Kernel memory holds one context's textures and half of the other's. One context draws with its textures, which
// takes the memory of two of the other's; the other then draws with its own while the first one's batch, which lists
// the first one's textures, may still be being built. Its draws must make room, whoever holds the memory.
TEST(ShareGroupResidency, ADrawMakesRoomInTheMemoryThatTheGroupsBatchesHold) {
  for (const Order& order : ORDERS) {
    for (const Family& family : FAMILIES) {
      for (const VertexPath path : PATHS) {
        SCOPED_TRACE(testing::Message() << order.name << ", family " << valueOf(family.id)
                                        << (path == VertexPath::CHIP ? ", vertices by the chip" : ", by the layer"));
        Stage stage({family.id, path});
        const std::vector<GlLayer*> pair =
            order.ownShareGroup ? stage.addShareGroup(2) : std::vector{&stage.layer(), &stage.addContext()};
        GlLayer& evicting = *pair[0];
        GlLayer& evicted = *pair[1];
        std::vector<StageTexture> own, others;
        stage.switchTo(evicted);
        for (u32 index = 0; index < TEXTURES; ++index) others.push_back(stage.addTexture(SIZE, SIZE));
        drawEach(stage, others, EVICTED_FIRST);
        stage.switchTo(evicting);
        for (u32 index = 0; index < TEXTURES; ++index) own.push_back(stage.addTexture(SIZE, SIZE));
        drawEach(stage, own, EVICTING_FIRST);

        GraphicsMemory& memory = stage.kernel().memory;
        const u64 textureBytes = memory.at(own[0].object.storage->deviceAddress()).bytes.size();
        evicted.finish();
        evicting.procs().finishAndReclaim(evicting.context());
        memory.limit = memory.usedBytes() + (TEXTURES + TEXTURES / 2) * textureBytes;
        stage.switchTo(evicted);
        drawEach(stage, others, EVICTED_LIMITED);
        evicted.finish();
        stage.switchTo(evicting);
        drawEach(stage, own, EVICTING_LIMITED);
        EXPECT_EQ(std::ranges::count_if(others, [](const StageTexture& t) { return !t.object.storage; }), TEXTURES / 2);

        const u64 refusals = memory.refusals();
        stage.switchTo(evicted, order.flushesFirst);
        order.oneDraw ? drawAllAtOnce(stage, others, LAST) : drawEach(stage, others, LAST);
        EXPECT_GT(memory.refusals(), refusals);
        EXPECT_NE(stage.activity().pixels, 0u);
        EXPECT_EQ(evicted.softwareDraws + evicting.softwareDraws, 0u);
        if (const std::string differences = stage.differences(); !differences.empty()) ADD_FAILURE() << differences;
        if (testing::Test::HasFailure()) return;
      }
    }
  }
}

// A context deletes a texture that another context's submitted batch samples on a lagging chip, and goes: its storage
// stays until that batch has run, and the context's destruction comes back.
TEST(ShareGroupResidency, AContextThatGoesLeavesTheStorageThatItGaveUpToTheChipUntilItHasRun) {
  for (const Family& family : FAMILIES) {
    for (const VertexPath path : PATHS) {
      SCOPED_TRACE(testing::Message() << "family " << valueOf(family.id)
                                      << (path == VertexPath::CHIP ? ", vertices by the chip" : ", by the layer"));
      Stage stage({family.id, path});
      const std::vector<GlLayer*> group = stage.addShareGroup(2);
      GlLayer& deleting = *group[0];
      GlLayer& staying = *group[1];
      stage.switchTo(staying);
      const StageTexture sampled = stage.addTexture(SIZE, SIZE);
      stage.kernel().lag = 8;
      stage.bindTexture(0, &sampled.object);
      stage.draw(
          PrimitiveMode::TRIANGLES, slantedTriangle(),
          [&](const GlVertex& f) { return f.color * sampled.at(projected(f.texCoords[0])); }, TEXTURED);
      staying.part<GlTextures>().unbind(0);  // so that the deleting context releases it
      staying.flush();
      stage.switchTo(deleting, false);
      deleting.part<GlTextures>().destroy(sampled.object);
      stage.switchTo(staying, false);
      stage.destroyContext(deleting);  // which comes back once that batch has run
      EXPECT_EQ(stage.differences(), "");
      EXPECT_EQ(stage.kernel().problems(), std::vector<std::string>{});
      if (testing::Test::HasFailure()) return;
    }
  }
}

// A context deletes a texture that another context of the group has bound to unit 0. The texture leaves only the
// deleting context's units, so the other draws with it again, whether its batch that samples it is still open or on its
// way to a lagging chip. The texture goes once that context lets it go, by binding another, unbinding the unit or
// going, and its storage once the chip has run what samples it.
TEST(ShareGroupResidency, ATextureDeletedByAnotherContextLivesWhileAUnitHasItBound) {
  enum class Then { BINDS_ANOTHER, UNBINDS, GOES };
  const struct {
    const char* name;
    bool flushed;  // the batch that samples the texture is submitted before the other context deletes it
    Then then;
  } CASES[] = {
      {"batch open, then another texture bound", false, Then::BINDS_ANOTHER},
      {"batch open, then the unit unbound", false, Then::UNBINDS},
      {"batch open, then the context goes", false, Then::GOES},
      {"flushed, then another texture bound", true, Then::BINDS_ANOTHER},
      {"flushed, then the context goes", true, Then::GOES},
  };
  for (const auto& test : CASES) {
    for (const Family& family : FAMILIES) {
      for (const VertexPath path : PATHS) {
        SCOPED_TRACE(testing::Message() << test.name << ", family " << valueOf(family.id)
                                        << (path == VertexPath::CHIP ? ", vertices by the chip" : ", by the layer"));
        Stage stage({family.id, path});
        const std::vector<GlLayer*> group = stage.addShareGroup(2);
        GlLayer& deleting = *group[0];
        GlLayer& sampling = *group[1];
        stage.switchTo(sampling);
        const StageTexture deleted = stage.addTexture(SIZE, SIZE), another = stage.addTexture(SIZE, SIZE);
        const auto drawWith = [&](const StageTexture* texture, u32 cell) {
          useCell(stage, cell, 2, 2);
          if (!texture) return stage.draw(PrimitiveMode::TRIANGLES, slantedTriangle());
          stage.draw(
              PrimitiveMode::TRIANGLES, slantedTriangle(),
              [&](const GlVertex& f) { return f.color * texture->at(projected(f.texCoords[0])); }, TEXTURED);
        };
        stage.kernel().lag = 8;
        stage.bindTexture(0, &deleted.object);
        drawWith(&deleted, 0);
        if (test.flushed) sampling.flush();
        const u32 storage = deleted.object.storage->deviceAddress();

        stage.switchTo(deleting, false);
        deleting.part<GlTextures>().destroy(deleted.object);
        stage.switchTo(sampling, false);
        drawWith(&deleted, 1);
        switch (test.then) {
          case Then::BINDS_ANOTHER:
            stage.bindTexture(0, &another.object);
            drawWith(&another, 2);
            break;
          case Then::UNBINDS:
            sampling.part<GlTextures>().unbind(0);
            drawWith(nullptr, 2);
            break;
          case Then::GOES:
            stage.switchTo(deleting);  // which submits the batch, on its way to the chip as the context goes
            stage.destroyContext(sampling);
            break;
        }
        EXPECT_EQ(stage.differences(), "");
        EXPECT_THROW(stage.kernel().memory.at(storage), std::exception) << "the deleted texture's storage stays";
        EXPECT_EQ(stage.kernel().problems(), std::vector<std::string>{});
        if (testing::Test::HasFailure()) return;
      }
    }
  }
}

}  // namespace
}  // namespace testkit
