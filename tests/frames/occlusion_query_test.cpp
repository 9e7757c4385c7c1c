#include "testkit/gl_layer/gl_buffers.h"
#include "testkit/gl_layer/gl_drawing.h"
#include "tests/frames/scenes.h"

namespace testkit {
namespace {

using namespace dev;
using enum PrimitiveMode;

// The pixels from column x and row y, of this width and height, as two triangles whose edges lie between pixels.
std::vector<GlVertex> pixelBlock(i32 x, i32 y, i32 width, i32 height, float z, const Vec4& color) {
  const auto across = [](i32 pixel) { return 2.0f * static_cast<float>(pixel) / Stage::WIDTH - 1; };
  const auto up = [](i32 pixel) { return 2.0f * static_cast<float>(pixel) / Stage::HEIGHT - 1; };
  const float x0 = across(x), x1 = across(x + width), y0 = up(y), y1 = up(y + height);
  return {vertexAt(x0, y0, z, 1, color), vertexAt(x1, y0, z, 1, color), vertexAt(x1, y1, z, 1, color),
          vertexAt(x0, y0, z, 1, color), vertexAt(x1, y1, z, 1, color), vertexAt(x0, y1, z, 1, color)};
}

std::optional<u64> counted(GlQuery& query) { return query.result(); }

// Each scene draws through the stage and gives the count of each query, in order, with the count it should be.
struct QueryCase {
  const char* name;
  std::vector<std::pair<std::optional<u64>, u64>> (*run)(Stage& stage);
};

std::vector<std::pair<std::optional<u64>, u64>> sixteenPixels(Stage& stage) {
  GlQuery query(stage.layer());
  stage.draw(TRIANGLES, pixelBlock(2, 3, 5, 5, 0, RED));
  EXPECT_TRUE(query.begin());
  stage.draw(TRIANGLES, pixelBlock(10, 8, 4, 4, 0, GREEN));
  EXPECT_TRUE(query.end());
  stage.draw(TRIANGLES, pixelBlock(20, 8, 6, 6, 0, BLUE));
  return {{counted(query), 16}};
}

// A copy's pixels are fragments, and count as a draw's do, whether the copy is plain or zoomed: 25 and 50. Neither the
// draws around the query nor the clear that the library draws for itself inside it count.
std::vector<std::pair<std::optional<u64>, u64>> copiesButNotTheClear(Stage& stage) {
  GlQuery query(stage.layer());
  stage.draw(TRIANGLES, pixelBlock(2, 3, 5, 5, 0, RED));
  EXPECT_TRUE(query.begin());
  stage.gl().scissor = {1, 1, 9, 9};
  stage.layer().enable(GL_SCISSOR_TEST);
  stage.clear(AMBER);
  stage.layer().disable(GL_SCISSOR_TEST);
  stage.copyPixels({2, 3, 5, 5}, 30, 20);
  stage.gl().pixelZoomX = 2;
  stage.copyPixels({2, 3, 5, 5}, 20, 20);
  stage.gl().pixelZoomX = 1;
  EXPECT_TRUE(query.end());
  stage.draw(TRIANGLES, pixelBlock(20, 8, 6, 6, 0, BLUE));
  return {{counted(query), 25 + 50}};
}

// Of a copy's colours at the raster position's depth, and of a copy's depths, only those that pass the depth test
// count: 6 x 4 of 8 x 4 behind a block drawn nearer, and the 4 x 3 of copied depths nearer than the buffer's.
std::vector<std::pair<std::optional<u64>, u64>> copiesBehindOthers(Stage& stage) {
  GlContext& gl = stage.gl();
  gl.depthFunction = CompareIndex::LESS;
  stage.layer().enable(GL_DEPTH_TEST);
  stage.layer().validate();
  stage.draw(TRIANGLES, pixelBlock(10, 10, 2, 4, -0.5f, WHITE));
  stage.draw(TRIANGLES, pixelBlock(30, 2, 4, 3, -0.25f, GREEN));
  GlQuery colors(stage.layer()), depths(stage.layer());
  gl.rasterDepth = 0.5f;
  EXPECT_TRUE(colors.begin());
  stage.copyPixels({28, 1, 8, 4}, 4, 10);
  EXPECT_TRUE(colors.end());
  std::ranges::fill(gl.colorMask, 0);
  stage.layer().validate();
  EXPECT_TRUE(depths.begin());
  stage.copyPixels({30, 2, 6, 3}, 2, 20, GL_DEPTH);
  EXPECT_TRUE(depths.end());
  std::ranges::fill(gl.colorMask, 1);
  stage.layer().validate();
  return {{counted(colors), 6 * 4}, {counted(depths), 4 * 3}};
}

// A square of 20 by 20 of which a block of 8 by 10 lies behind what is drawn first, and another of 5 by 4 where the
// stencil test fails.
std::vector<std::pair<std::optional<u64>, u64>> behindAndMasked(Stage& stage) {
  using enum CompareIndex;
  using enum StencilOpIndex;
  const auto useStencil = [&](CompareIndex function, u32 reference) {
    const StencilFace face{0xFF, function, reference, 0xFF, KEEP, KEEP, REPLACE};
    stage.gl().stencil = {face, face};
    stage.layer().validate(GROUP_STENCIL);
  };
  stage.gl().depthFunction = LESS;
  stage.layer().enable(GL_DEPTH_TEST);
  stage.layer().enable(GL_STENCIL_TEST);
  useStencil(ALWAYS, 1);
  stage.draw(TRIANGLES, pixelBlock(12, 6, 8, 10, -0.5f, WHITE));
  useStencil(ALWAYS, 2);
  stage.draw(TRIANGLES, pixelBlock(25, 15, 5, 4, 0.5f, BLUE));

  GlQuery query(stage.layer());
  useStencil(NOT_EQUAL, 2);
  EXPECT_TRUE(query.begin());
  stage.draw(TRIANGLES, pixelBlock(10, 4, 20, 20, 0, GREEN));
  EXPECT_TRUE(query.end());
  return {{counted(query), 400 - 80 - 20}};
}

// What the alpha test discards reaches neither test.
std::vector<std::pair<std::optional<u64>, u64>> discarded(Stage& stage) {
  stage.layer().enable(GL_ALPHA_TEST);
  stage.gl().alphaFunction = CompareIndex::GREATER;
  stage.gl().alphaReference = 0.75f;
  stage.layer().validate(GROUP_COLOR_BUFFER);
  const Shading opaqueOnly = [](const GlVertex& f) { return f.color[3] > 0.75f ? primaryColor(f) : std::nullopt; };
  GlQuery query(stage.layer());
  EXPECT_TRUE(query.begin());
  stage.draw(TRIANGLES, pixelBlock(1, 1, 4, 4, 0, WHITE), opaqueOnly);
  stage.draw(TRIANGLES, pixelBlock(10, 4, 20, 20, 0, GREEN), opaqueOnly);
  EXPECT_TRUE(query.end());
  return {{counted(query), 16}};
}

// Both are read after the second has ended, and each counts only its own draws.
std::vector<std::pair<std::optional<u64>, u64>> twoInARow(Stage& stage) {
  GlQuery first(stage.layer()), second(stage.layer());
  EXPECT_TRUE(first.begin());
  stage.draw(TRIANGLES, pixelBlock(1, 1, 4, 4, 0, GREEN));
  EXPECT_TRUE(first.end());
  EXPECT_TRUE(second.begin());
  stage.draw(TRIANGLES, pixelBlock(10, 4, 20, 20, 0, RED));
  stage.draw(TRIANGLES, pixelBlock(32, 2, 3, 7, 0, BLUE));
  EXPECT_TRUE(second.end());
  return {{counted(second), 421}, {counted(first), 16}};
}

// The begin and the end go in batches of their own.
std::vector<std::pair<std::optional<u64>, u64>> acrossFlushes(Stage& stage) {
  GlQuery query(stage.layer());
  EXPECT_TRUE(query.begin());
  stage.layer().flush();
  stage.draw(TRIANGLES, pixelBlock(1, 1, 4, 4, 0, GREEN));
  stage.layer().flush();
  stage.draw(TRIANGLES, pixelBlock(32, 2, 3, 7, 0, BLUE));
  stage.layer().flush();
  EXPECT_TRUE(query.end());
  return {{counted(query), 37}};
}

// The other context draws while the first one's batch waits, and flushes first: its pixels fall outside the query.
std::vector<std::pair<std::optional<u64>, u64>> besideAnotherContext(Stage& stage) {
  GlLayer& first = stage.layer();
  GlLayer& second = stage.addContext();
  GlQuery query(first);
  EXPECT_TRUE(query.begin());
  stage.draw(TRIANGLES, pixelBlock(1, 1, 4, 4, 0, GREEN));
  stage.switchTo(second, false);
  stage.draw(TRIANGLES, pixelBlock(10, 4, 20, 20, 0, RED));
  second.flush();
  stage.switchTo(first, false);
  stage.draw(TRIANGLES, pixelBlock(32, 2, 3, 7, 0, BLUE));
  EXPECT_TRUE(query.end());
  return {{counted(query), 37}};
}

// The result is there once the chip has run the batch that ends the query, and not before: the chip runs late until
// the finish.
std::vector<std::pair<std::optional<u64>, u64>> availableOnceRun(Stage& stage) {
  stage.kernel().lag = 4;
  GlQuery query(stage.layer());
  EXPECT_TRUE(query.begin());
  EXPECT_FALSE(query.isResultAvailable());
  stage.draw(TRIANGLES, pixelBlock(10, 8, 4, 4, 0, GREEN));
  EXPECT_TRUE(query.end());
  EXPECT_FALSE(query.isResultAvailable());
  stage.layer().finish();
  EXPECT_TRUE(query.isResultAvailable());
  return {{counted(query), 16}};
}

// What the layer draws for itself inside the query is drawn, and counts for nothing: 16 and 37 of the application's.
std::vector<std::pair<std::optional<u64>, u64>> notTheLayersOwnDraws(Stage& stage) {
  GlDrawing& drawing = stage.layer().part<GlDrawing>();
  GlQuery query(stage.layer());
  EXPECT_TRUE(query.begin());
  stage.draw(TRIANGLES, pixelBlock(1, 1, 4, 4, 0, GREEN));
  drawing.drawForItself([&] { stage.draw(TRIANGLES, pixelBlock(10, 4, 20, 20, 0, RED)); });
  stage.draw(TRIANGLES, pixelBlock(32, 2, 3, 7, 0, BLUE));
  drawing.drawForItself([&] { stage.draw(TRIANGLES, pixelBlock(32, 20, 5, 5, 0, WHITE)); });
  EXPECT_TRUE(query.end());
  return {{counted(query), 16 + 21}};
}

// Draws that pass every test, in blocks that fit the window: 96 pixels and 1,536.
void drawNinetySix(Stage& stage) { stage.draw(TRIANGLES, pixelBlock(1, 1, 12, 8, 0, GREEN)); }
void drawFifteenThirtySix(Stage& stage) {
  stage.draw(TRIANGLES, pixelBlock(4, 2, 32, 24, 0, RED));
  stage.draw(TRIANGLES, pixelBlock(6, 4, 32, 24, 0, BLUE));
}

// The chip has one pixel counter for every context. What an unrelated context draws between this one's batches, even
// while this one's query is open, is none of the query's.
std::vector<std::pair<std::optional<u64>, u64>> anotherContextBetweenBatches(Stage& stage) {
  GlLayer& first = stage.layer();
  GlLayer& other = *stage.addShareGroup(1).front();
  GlQuery query(first);
  EXPECT_TRUE(query.begin());
  drawNinetySix(stage);
  first.flush();
  stage.switchTo(other, false);
  drawFifteenThirtySix(stage);
  other.finish();
  stage.switchTo(first, false);
  EXPECT_TRUE(query.end());
  return {{counted(query), 96}};
}

// More batches than a query's block has pieces for, with another context's between each two, while the chip runs
// three batches late; with a copy after each draw, the copies' pixels count beside the draws'.
std::vector<std::pair<std::optional<u64>, u64>> manyBatchesBesideAnother(Stage& stage, bool copies) {
  GlLayer& first = stage.layer();
  GlLayer& other = *stage.addShareGroup(1).front();
  stage.kernel().lag = 3;
  GlQuery query(first);
  EXPECT_TRUE(query.begin());
  for (i32 round = 0; round < 70; ++round) {
    stage.switchTo(first, false);
    stage.draw(TRIANGLES, pixelBlock(round % 30, 1, 2, 2, 0, GREEN));
    if (copies) stage.copyPixels({round % 30, 1, 2, 2}, 36, 20);
    first.flush();
    stage.switchTo(other, false);
    stage.draw(TRIANGLES, pixelBlock(2, 10, 4, 4, 0, RED));
    if (copies) stage.copyPixels({2, 10, 4, 4}, 10, 20);
    other.flush();
  }
  stage.switchTo(first, false);
  EXPECT_TRUE(query.end());
  return {{counted(query), 70 * (copies ? 4 + 4 : 4)}};
}

// Both contexts count at once, each across the other's batches, and are read while the chip runs two batches late.
std::vector<std::pair<std::optional<u64>, u64>> twoContextsCountingAtOnce(Stage& stage) {
  GlLayer& first = stage.layer();
  GlLayer& other = *stage.addShareGroup(1).front();
  GlQuery mine(first);
  EXPECT_TRUE(mine.begin());
  drawNinetySix(stage);
  first.flush();
  stage.switchTo(other, false);
  GlQuery theirs(other);
  EXPECT_TRUE(theirs.begin());
  drawFifteenThirtySix(stage);
  other.flush();
  stage.switchTo(first, false);
  stage.draw(TRIANGLES, pixelBlock(30, 20, 4, 4, 0, BLUE));
  EXPECT_TRUE(mine.end());
  stage.kernel().lag = 2;
  const std::optional<u64> firstCount = counted(mine);
  stage.switchTo(other, false);
  stage.draw(TRIANGLES, pixelBlock(20, 2, 2, 2, 0, GREEN));
  EXPECT_TRUE(theirs.end());
  const std::optional<u64> otherCount = counted(theirs);
  stage.switchTo(first, false);
  return {{firstCount, 112}, {otherCount, 1540}};
}

// An unrelated context whose query is open when the query object goes, and another that goes with its query open,
// change nothing of this context's count.
std::vector<std::pair<std::optional<u64>, u64>> othersGoneWithQueriesOpen(Stage& stage) {
  GlLayer& first = stage.layer();
  const std::vector<GlLayer*> others = stage.addShareGroup(2);
  GlQuery query(first);
  EXPECT_TRUE(query.begin());
  drawNinetySix(stage);
  first.flush();
  {
    stage.switchTo(*others[0], false);
    GlQuery released(*others[0]);
    EXPECT_TRUE(released.begin());
    drawFifteenThirtySix(stage);
  }
  others[0]->flush();
  stage.switchTo(*others[1], false);
  QueryObject* orphan = others[1]->gl().queryObjectFactory->create();
  EXPECT_TRUE(orphan->begin(others[1]->context()));
  drawFifteenThirtySix(stage);
  others[1]->flush();
  stage.switchTo(first, false);
  stage.destroyContext(*others[1]);
  first.gl().queryObjectFactory->destroyObject(orphan);
  stage.draw(TRIANGLES, pixelBlock(30, 20, 4, 4, 0, BLUE));
  EXPECT_TRUE(query.end());
  return {{counted(query), 112}};
}

// A draw that writes nothing still has its samples counted: under an empty colour mask, into no draw buffer, and
// under depth and stencil tests that pass and write nothing. Each draw covers 400 pixels.
std::vector<std::pair<std::optional<u64>, u64>> unwritten(Stage& stage) {
  using enum CompareIndex;
  using enum StencilOpIndex;
  GlContext& gl = stage.gl();
  std::vector<std::pair<std::optional<u64>, u64>> counts;
  const auto countOne = [&] {
    GlQuery query(stage.layer());
    EXPECT_TRUE(query.begin());
    stage.draw(TRIANGLES, pixelBlock(10, 4, 20, 20, 0, GREEN));
    EXPECT_TRUE(query.end());
    counts.emplace_back(counted(query), 400);
  };
  std::ranges::fill(gl.colorMask, 0);
  stage.layer().validate(GROUP_COLOR_BUFFER);
  countOne();
  gl.depthFunction = LESS, gl.depthMask = 0;
  stage.layer().enable(GL_DEPTH_TEST);
  stage.layer().validate(GROUP_DEPTH);
  countOne();
  stage.layer().disable(GL_DEPTH_TEST);
  gl.stencil.front = gl.stencil.back = {0, ALWAYS, 0, 0xFF, KEEP, KEEP, KEEP};
  stage.layer().enable(GL_STENCIL_TEST);
  stage.layer().validate(GROUP_STENCIL | GROUP_DEPTH);
  countOne();
  stage.layer().disable(GL_STENCIL_TEST);
  std::ranges::fill(gl.colorMask, 1);
  const GlLayer::DrawBuffer none[] = {{.named = false}};
  stage.layer().drawBuffers(none);
  stage.layer().validate(GROUP_COLOR_BUFFER | GROUP_STENCIL);
  countOne();
  return counts;
}

// The same after a context has lit both faces under an empty colour mask and turned a user's clip plane on, which
// keeps every pixel here.
std::vector<std::pair<std::optional<u64>, u64>> unwrittenAfterLighting(Stage& stage) {
  GlContext& gl = stage.gl();
  twoSidedLighting(gl) = 1;
  stage.programs().fixedFunction.backMaterial = {.ambient = {0.1f, 0.3f, 0.3f, 1}, .diffuse = {0.2f, 0.5f, 0.7f, 1}};
  std::ranges::fill(gl.colorMask, 0);
  stage.layer().validate(GROUP_COLOR_BUFFER);
  gl.enables |= ENABLE_LIGHTING;
  stage.layer().validate();
  stage.draw(TRIANGLES, pixelBlock(2, 3, 5, 5, 0, RED));
  std::ranges::copy(Vec4{0, 0, 0, 1}, gl.userClipPlanes[1].plane);
  gl.enabledClipPlanes |= 2;
  stage.layer().enable(GlCapability(GL_CLIP_PLANE0 + 1));
  GlQuery query(stage.layer());
  EXPECT_TRUE(query.begin());
  stage.draw(TRIANGLES, pixelBlock(10, 4, 20, 20, 0, GREEN));
  EXPECT_TRUE(query.end());
  return {{counted(query), 400}};
}

// One test for each family, so that the families' runs share the processors out.
class OcclusionQueries : public testing::TestWithParam<Family> {};

// A query counts the samples that pass the stencil and depth tests between its begin and its end.
TEST_P(OcclusionQueries, CountThePixelsThatPassTheTests) {
  const QueryCase CASES[] = {
      {"16 pixels", sixteenPixels},
      {"copies, but not the clear", copiesButNotTheClear},
      {"copies behind others", copiesBehindOthers},
      {"pixels behind others or masked by the stencil", behindAndMasked},
      {"pixels that the alpha test discards", discarded},
      {"two queries in a row", twoInARow},
      {"a query across flushes", acrossFlushes},
      {"a query beside another context", besideAnotherContext},
      {"another context between a query's batches", anotherContextBetweenBatches},
      {"many batches beside another context's", [](Stage& s) { return manyBatchesBesideAnother(s, false); }},
      {"many batches of copies beside another context's", [](Stage& s) { return manyBatchesBesideAnother(s, true); }},
      {"two contexts counting at once", twoContextsCountingAtOnce},
      {"other contexts gone with queries open", othersGoneWithQueriesOpen},
      {"draws that write nothing", unwritten},
      {"a draw that writes nothing after two-sided lighting", unwrittenAfterLighting},
      {"a result available once the chip has run the query's end", availableOnceRun},
      {"not the layer's own draws", notTheLayersOwnDraws}};
  const auto& [family, errata] = GetParam();
  for (const QueryCase& test : CASES) {
    for (const VertexPath path : PATHS) {
      for (const bool withErrata : {false, true}) {
        const StageSetup setup{family, path, withErrata ? errata : std::vector<norl3d::Feature>{}};
        SCOPED_TRACE(testing::Message() << test.name << (withErrata ? ", with errata" : "") << ", vertices by the "
                                        << (path == VertexPath::CHIP ? "chip" : "layer"));
        Stage stage(setup);
        for (const auto& [count, expected] : test.run(stage)) EXPECT_EQ(count, std::optional(expected));
        EXPECT_EQ(stage.differences(), "");
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Families, OcclusionQueries, testing::ValuesIn(FAMILIES),
                         [](const auto& info) { return "P" + std::to_string(valueOf(info.param.id)); });

}  // namespace
}  // namespace testkit
