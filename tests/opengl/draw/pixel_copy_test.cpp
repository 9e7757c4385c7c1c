/*
 * Copies blocks of pixels within a window's buffers and from them into textures, and checks both
 * what arrives and who moved it: a blit of the chip, a textured rectangle drawn by the chip, or
 * the layer in software. CopyLayer numbers the pixels of the front and the depth buffer, so an
 * expected image is worked out from source coordinates alone. The tests set OpenGL state, validate
 * where a field was changed directly, copy, and then read the target back. A count of software
 * draws above zero, or a copy into a texture that answers false, means that the layer has to do
 * the work.
 */
#include <bit>
#include <numeric>

#include <gmock/gmock.h>

#include "norl3d/device/context/p3467/unit_fields.h"
#include "testkit/batch/vertex_fetch.h"
#include "testkit/gl_layer/gl_buffers.h"
#include "tests/opengl/draw/texture_fixture.h"

namespace dev {
namespace {

using namespace testkit;
using enum GlBuffers::Copy;
using enum TextureTarget;
using norl3d::Float4;
using testing::ElementsAre;

constexpr i32 WIDTH = WindowFormat().width, HEIGHT = WindowFormat().height;

// Row by row from row 0, so pixelAt(5, 6) is 6 * WIDTH + 5. The coordinates are OpenGL's, and hold
// whether or not the drawable's rows are inverted.
constexpr u32 pixelAt(u32 x, u32 y) { return y * WIDTH + x; }

// Takes whole 32-bit words, so a 2 by 2 image of 16 bytes gives four pixels, in the order in which
// the bytes lie.
std::vector<u32> asPixels(const Bytes& bytes) { return readWords(bytes, bytes.size() / sizeof(u32)); }

// Each pixel of the colour and the depth buffer holds its own number.
struct CopyLayer : TextureLayer {
  explicit CopyLayer(bool isWindow = true, const TestSetup& setup = {}) : TextureLayer(setup) {
    window.framebuffer.yInverted = isWindow;
    // The texture copies depend on this setting: with 0 copyFromBuffer answers false, as the case
    // "switched off" below shows.
    settings()[Setting::COPY_TEXTURE_BY_BLIT] = 1;
    // The numbers must be in place before the buffers are written, since the member starts out as
    // zeros.
    std::iota(numbered.begin(), numbered.end(), 0);
    for (u32 place : {FRONT_BUFFER, DEPTH_BUFFER}) buffers.write(place, numbered);
  }

  // Bound before the constructor's body runs, which already writes through it.
  GlBuffers& buffers = part<GlBuffers>();
  std::vector<u32> numbered = std::vector<u32>(WIDTH * HEIGHT);
  std::optional<GlQuery> query;  // goes before the context
};

// A blit moves whole words, so the depths that it copies hold no stencil beside them. Linear buffers share one pixel
// size.
struct BlitCase {
  u32 type, place, depthBits;
};
// The depth case takes 16 bits because 24 bits come with stencil, and a blit is then ruled out.
// The tests that loop over these cases expect no software draw from either.
constexpr BlitCase BLITS[] = {{GL_COLOR, FRONT_BUFFER, 24}, {GL_DEPTH, DEPTH_BUFFER, 16}};

// Copied depths replace the buffer's where the depth test always passes and writes, and no colour is written.
void writeDepthsAlone(CopyLayer& layer) {
  layer.gl().depthFunction = CompareIndex::ALWAYS;
  // The fragments of copied depths carry a colour too. With a mask left open they would have to
  // write it, and a blit of depths could not do that.
  std::ranges::fill(layer.gl().colorMask, 0);
  // OpenGL writes no depth while the depth test is off, so ALWAYS by itself would not let the
  // copied depths through.
  layer.enable(GL_DEPTH_TEST);
  layer.validate();
}

// A depth of 16 bits brings 16-bit colour, and other depths bring 32-bit colour. The 16-bit window
// has neither stencil nor a fourth colour channel, which the cases below about a missing channel
// or stencil rely on.
TestSetup withDepthBits(u32 depthBits, bool doubleBuffered = false) {
  return {
      .window = {.colorBits = depthBits == 16 ? 16u : 32u, .depthBits = depthBits, .doubleBuffered = doubleBuffered}};
}

// A slot whose second value is false names no buffer, so colours written to that slot go nowhere.
void useDrawBuffers(CopyLayer& layer, std::initializer_list<GlLayer::DrawBuffer> slots) {
  layer.drawBuffers(slots);
  layer.validate();
}

// The query is kept in the layer, so it is still open when the copies run after this returns.
void openQuery(CopyLayer& layer) {
  layer.query.emplace(layer);
  EXPECT_TRUE(layer.query->begin());
}

TEST(CopyPixels, ABlitMovesWhatIsInsideTheClipRectangle) {
  for (const bool isWindow : {true, false}) {
    for (const auto& [type, place, depthBits] : BLITS) {
      CopyLayer layer(isWindow, withDepthBits(depthBits));
      if (type == GL_DEPTH) writeDepthsAlone(layer);
      // Left, top, right and bottom edges: columns from 10 on and rows below 22 may change.
      const Rect clip{10, 0, WIDTH, 22};
      // An inverted drawable counts its rows from the other end, so the rectangle is mirrored to
      // cover the same OpenGL pixels in both runs.
      layer.gl().clipRect = isWindow ? clip.mirroredIn(HEIGHT) : clip;
      // The raster position is rounded to whole pixels: 8.5 becomes 8 and 19.6 becomes 20. The
      // block thus covers columns 8 to 11 and rows 20 to 23, of which the clip rectangle leaves
      // columns 10 and 11 in rows 20 and 21.
      layer.buffers.copyPixels({30, 5, 4, 4}, 8.5f, 19.6f, PLAIN, type);
      // This block covers columns 0 to 3, left of the clip rectangle, so the copy must change
      // nothing and still not fall back to the layer.
      layer.buffers.copyPixels({30, 5, 4, 4}, 0, 0, PLAIN, type);

      std::vector<u32> expected = layer.numbered;
      for (u32 y : {0, 1}) {
        // The first column inside is the block's third, so its source column is 30 + 2 and not 30:
        // clipping the target must move the start of the source too.
        for (u32 x : {2, 3}) expected[pixelAt(8 + x, 20 + y)] = pixelAt(30 + x, 5 + y);
      }
      // The whole buffer is compared, so a pixel written outside the clip rectangle fails the test
      // as well as a missing one.
      EXPECT_EQ(layer.buffers.read(place), expected);
      EXPECT_EQ(layer.softwareDraws, 0u);
    }
  }
}

// The box is in OpenGL's coordinates, whichever way the rows of the drawable run.
TEST(CopyPixels, ABlitMovesOnlyWhatLandsInTheScissorBox) {
  for (const bool isWindow : {true, false}) {
    for (const auto& [type, place, depthBits] : BLITS) {
      CopyLayer layer(isWindow, withDepthBits(depthBits));
      if (type == GL_DEPTH) writeDepthsAlone(layer);
      // Columns 9 to 13 of row 20 alone. The block lands on columns 8 to 11 and rows 19 to 22, so
      // columns 9 to 11 of its second row are left.
      layer.gl().scissor = {9, 20, 5, 1};
      layer.enable(GL_SCISSOR_TEST);
      layer.validate();
      layer.buffers.copyPixels({30, 5, 4, 4}, 8, 19, PLAIN, type);

      std::vector<u32> expected = layer.numbered;
      // Row 20 is one above the block's bottom row 19, so its texels come from source row 5 + 1.
      for (u32 x : {1, 2, 3}) expected[pixelAt(8 + x, 20)] = pixelAt(30 + x, 6);
      EXPECT_EQ(layer.buffers.read(place), expected) << isWindow;
      EXPECT_EQ(layer.softwareDraws, 0u);
    }
  }
}

// Each case names the way expected of the two entries. In this table entry A either blits or
// leaves the copy to the layer, while entry B can also draw a rectangle where fragments have to
// pass through masks, tests, blending or zoom.
TEST(CopyPixels, TakesTheCheapestWayThatIsOpen) {
  enum Way { BLIT, RECTANGLE, LAYER };
  const struct {
    const char* name;
    void (*change)(CopyLayer&);
    // The fields after these have defaults, which describe a plain copy of colours in a
    // single-buffered window with 24 bits of depth. A case spells them out up to the last one that
    // it changes.
    Way byA, byB;
    GlBuffers::Copy mode = PLAIN;
    u32 type = GL_COLOR;
    u32 depthBits = 24;
    bool doubleBuffered = false;
  } CASES[] = {
      {"plain", [](CopyLayer&) {}, BLIT, BLIT},
      {"colours under a mask", [](CopyLayer& l) { l.gl().colorMask[3] = 0; }, LAYER, RECTANGLE},
      {"colours under a mask of a channel that the buffer lacks", [](CopyLayer& l) { l.gl().colorMask[3] = 0; }, BLIT,
       BLIT, PLAIN, GL_COLOR, 16},
      {"colours under the depth test", [](CopyLayer& l) { l.enable(GL_DEPTH_TEST); }, LAYER, RECTANGLE},
      {"colours under the stencil test", [](CopyLayer& l) { l.enable(GL_STENCIL_TEST); }, LAYER, RECTANGLE},
      {"colours under the stencil test of no stencil", [](CopyLayer& l) { l.enable(GL_STENCIL_TEST); }, BLIT, BLIT,
       PLAIN, GL_COLOR, 16},
      {"colours blended", [](CopyLayer& l) { l.enable(GL_BLEND); }, LAYER, RECTANGLE},
      {"depths alone", writeDepthsAlone, BLIT, BLIT, PLAIN, GL_DEPTH, 16},
      {"depths beside stencil", writeDepthsAlone, LAYER, RECTANGLE, PLAIN, GL_DEPTH},
      {"depths beside stencil under a mask", [](CopyLayer& l) { writeDepthsAlone(l), l.gl().depthMask = 0; }, LAYER,
       RECTANGLE, PLAIN, GL_DEPTH},
      {"depths beside stencil under a depth transfer",
       [](CopyLayer& l) { writeDepthsAlone(l), l.gl().pixelTransferFlags = TRANSFER_DEPTH; }, LAYER, LAYER, PLAIN,
       GL_DEPTH},
      {"depths under a depth transfer",
       [](CopyLayer& l) { writeDepthsAlone(l), l.gl().pixelTransferFlags = TRANSFER_DEPTH; }, LAYER, LAYER, PLAIN,
       GL_DEPTH, 16},
      {"depths under a mask", [](CopyLayer& l) { writeDepthsAlone(l), l.gl().depthMask = 0; }, LAYER, RECTANGLE, PLAIN,
       GL_DEPTH, 16},
      {"depths without the depth test", [](CopyLayer& l) { writeDepthsAlone(l), l.disable(GL_DEPTH_TEST); }, LAYER,
       RECTANGLE, PLAIN, GL_DEPTH, 16},
      {"depths under a test that can fail",
       [](CopyLayer& l) { writeDepthsAlone(l), l.gl().depthFunction = CompareIndex::LESS; }, LAYER, RECTANGLE, PLAIN,
       GL_DEPTH, 16},
      {"depths whose fragments write colours", [](CopyLayer& l) { writeDepthsAlone(l), l.gl().colorMask[1] = 1; },
       LAYER, LAYER, PLAIN, GL_DEPTH, 16},
      {"depths whose fragments write a channel that the buffer lacks",
       [](CopyLayer& l) { writeDepthsAlone(l), l.gl().colorMask[3] = 1; }, BLIT, BLIT, PLAIN, GL_DEPTH, 16},
      {"depths under the alpha test", [](CopyLayer& l) { writeDepthsAlone(l), l.enable(GL_ALPHA_TEST); }, LAYER, LAYER,
       PLAIN, GL_DEPTH, 16},
      {"depths under a fragment program",
       [](CopyLayer& l) { writeDepthsAlone(l), l.gl().programEnables = ENABLE_FRAGMENT_PROGRAM; }, LAYER, LAYER, PLAIN,
       GL_DEPTH, 16},
      {"stencil", [](CopyLayer&) {}, LAYER, LAYER, PLAIN, GL_STENCIL},
      {"shaded", [](CopyLayer&) {}, LAYER, RECTANGLE, SHADED},
      {"shaded depth", writeDepthsAlone, LAYER, RECTANGLE, SHADED, GL_DEPTH},
      {"zoomed", [](CopyLayer& l) { l.gl().pixelZoomY = 2; }, LAYER, RECTANGLE},
      {"colour transfer", [](CopyLayer& l) { l.gl().pixelTransferFlags = TRANSFER_COLOR; }, LAYER, LAYER},
      {"colour tables", [](CopyLayer& l) { l.gl().pixelTransferFlags = TRANSFER_TABLES; }, LAYER, LAYER},
      {"colour tables, shaded", [](CopyLayer& l) { l.gl().pixelTransferFlags = TRANSFER_TABLES; }, LAYER, LAYER,
       SHADED},
      {"depth transfer", [](CopyLayer& l) { l.gl().pixelTransferFlags = TRANSFER_DEPTH; }, LAYER, BLIT},
      {"covered front buffer", [](CopyLayer& l) { l.window.framebuffer.clipFlags = Framebuffer::NEEDS_CLIPPING; },
       LAYER, LAYER},
      {"covered front buffer, zoomed",
       [](CopyLayer& l) { l.window.framebuffer.clipFlags = Framebuffer::NEEDS_CLIPPING, l.gl().pixelZoomX = 2; }, LAYER,
       LAYER},
      {"system copies of the buffers", [](CopyLayer& l) { l.textures.options.keepsSystemCopies = 1; }, LAYER, LAYER},
      {"system copies of the buffers, depths alone",
       [](CopyLayer& l) { writeDepthsAlone(l), l.textures.options.keepsSystemCopies = 1; }, LAYER, LAYER, PLAIN,
       GL_DEPTH, 16},
      {"two draw buffers",
       [](CopyLayer& l) {
         // The second slot needs a back buffer, so the case asks for a double-buffered window.
         useDrawBuffers(l, {{FRONT_BUFFER}, {BACK_BUFFER}});
       },
       LAYER, RECTANGLE, PLAIN, GL_COLOR, 24, true},
      {"a draw buffer that names none",
       [](CopyLayer& l) {
         // OpenGL writes no colour here, so a blit into the front buffer would change pixels that
         // must stay.
         useDrawBuffers(l, {{FRONT_BUFFER, false}});
       },
       LAYER, RECTANGLE},
      {"depths whose fragments write colours into the second draw buffer",
       [](CopyLayer& l) {
         // The masks are opened again after writeDepthsAlone has closed them. The first slot names
         // no buffer but the second does, so the fragments would still write a colour, and entry B
         // cannot draw a rectangle.
         writeDepthsAlone(l), std::ranges::fill(l.gl().colorMask, 1);
         useDrawBuffers(l, {{BACK_BUFFER, false}, {FRONT_BUFFER}});
       },
       LAYER, LAYER, PLAIN, GL_DEPTH, 16, true},
      {"depths whose fragments write colours into no draw buffer",
       [](CopyLayer& l) {
         // The masks are as open as in the case before, but neither slot names a buffer, so no
         // colour can be written and entry B may draw its rectangle.
         writeDepthsAlone(l), std::ranges::fill(l.gl().colorMask, 1);
         useDrawBuffers(l, {{BACK_BUFFER, false}, {FRONT_BUFFER, false}});
       },
       LAYER, RECTANGLE, PLAIN, GL_DEPTH, 16, true},
      {"under an open query", openQuery, LAYER, RECTANGLE},
      {"depths alone under an open query", [](CopyLayer& l) { writeDepthsAlone(l), openQuery(l); }, LAYER, RECTANGLE,
       PLAIN, GL_DEPTH, 16},
      {"after a query",
       [](CopyLayer& l) {
         // Begun and ended before the copy: a closed query counts nothing more, so the blit is
         // open again, unlike in the two cases above.
         openQuery(l);
         EXPECT_TRUE(l.query->end());
       },
       BLIT, BLIT},
      // The layer has given the buffers new storage, and not yet registered the context's views of it.
      {"new storage without its views", [](CopyLayer& l) { EXPECT_TRUE(l.window.renewStorage()); }, LAYER, LAYER},
      {"new storage without its views, under a mask",
       [](CopyLayer& l) {
         // The mask alone would leave entry B its rectangle, as "colours under a mask" shows.
         // Without views of the new storage the rectangle is ruled out too.
         EXPECT_TRUE(l.window.renewStorage());
         l.gl().colorMask[3] = 0;
       },
       LAYER, LAYER},
      {"failed blit", [](CopyLayer& l) { l.kernel.fail(EscapeCode::COPY_REGION, 2); }, LAYER, LAYER},
      {"failed staging blit", [](CopyLayer& l) { l.kernel.fail(EscapeCode::BLIT_TO_TEXTURE); }, LAYER, LAYER, SHADED},
      {"no staging memory", [](CopyLayer& l) { l.kernel.fail(EscapeCode::ALLOCATE_TEXTURE); }, LAYER, LAYER, SHADED},
  };
  // A copy that the chip makes tells the layer that the front buffer has been drawn into, as a draw's flush does; one
  // that the layer makes is the layer's to tell.
  for (const auto& test : CASES) {
    // A new layer for each case keeps failures, masks and queries from reaching the next one. The
    // two entries share it, so what they leave behind is reset in the loop below.
    CopyLayer layer(true, withDepthBits(test.depthBits, test.doubleBuffered));
    layer.gl().drawBufferFlags = DRAWS_TO_FRONT;
    test.change(layer);
    for (const auto& [entry, way] :
         {std::pair{layer.gl().dispatch.pixelRectA, test.byA}, {layer.gl().dispatch.pixelRectB, test.byB}}) {
      // A blit sends no primitive, so it is what remains when neither a packet nor a software draw
      // is seen.
      Way taken = BLIT;
      layer.softwareDraws = 0;
      layer.buffers.copyLeftToLayer.reset();
      layer.window.drawable.drawnTo = 0;
      layer.kernel.onDraw = [&](const Packet&) { taken = RECTANGLE; };
      // The source's corner and size are the four different numbers 1, 2, 5 and 3, so a mix-up of
      // them shows in the comparison of copyLeftToLayer. Columns 1 to 5 and rows 2 to 4 do not
      // overlap the target at 8, 8.
      const GlBuffers::LeftCopy asked{8, 8, 1, 2, 5, 3, test.type, static_cast<u32>(test.mode)};
      entry(layer.context(), asked.rasterX, asked.rasterY, asked.x, asked.y, asked.width, asked.height, asked.type,
            asked.mode);
      // Read before finish, so that the mark is the entry's own and not a result of finishing the
      // work.
      const bool markedDrawn = layer.window.drawable.drawnTo != 0;
      layer.finish();
      // The software count goes first, so a copy that the chip began but the layer had to make
      // counts as the layer's. Finishing before this lets a queued rectangle reach onDraw.
      EXPECT_EQ(layer.softwareDraws ? LAYER : taken, way) << test.name;
      EXPECT_EQ(markedDrawn, way != LAYER) << test.name;
      // Staging memory for a rectangle has to be given back once the chip is done, and also when a
      // copy fails halfway.
      EXPECT_EQ(layer.storageCount(), 0u) << test.name;
      // What the layer is asked to copy is what the application asked for; a copy that the chip makes leaves it none.
      EXPECT_EQ(layer.buffers.copyLeftToLayer, way == LAYER ? std::optional(asked) : std::nullopt) << test.name;
    }
  }
}

// The context holds nothing of a window that it only reads from: a copy from there is the layer's, by either entry and
// into a texture, and the chip moves no pixel of the window that it draws into.
TEST(CopyPixels, FromAWindowThatTheContextOnlyReadsFromIsTheLayers) {
  CopyLayer layer;
  GlWindow readWindow(layer.process);
  ASSERT_TRUE(readWindow.open());
  ASSERT_TRUE(layer.makeCurrent(layer.window, &readWindow));
  for (const PixelRectEntry entry : {layer.gl().dispatch.pixelRectA, layer.gl().dispatch.pixelRectB}) {
    layer.softwareDraws = 0;
    entry(layer.context(), 8, 8, 1, 2, 5, 3, GL_COLOR, static_cast<u32>(PLAIN));
    layer.finish();
    EXPECT_EQ(layer.softwareDraws, 1u);
  }
  // The layer's software copy is just counted here, so the numbers are unchanged unless the chip
  // moved something.
  EXPECT_EQ(layer.buffers.read(FRONT_BUFFER), layer.numbered);

  GlTexture& texture = layer.textures.create({});
  const Bytes texels = layer.fill(texture);
  EXPECT_FALSE(layer.textures.copyFromBuffer(texture, {0, 0, 4, 4}, 0, 0));
  EXPECT_EQ(layer.textures.read(texture), texels);
  // The read window is declared after the layer and so is destroyed first. The context has to let
  // go of it before that.
  ASSERT_TRUE(layer.makeCurrent(layer.window));
}

// Draws a triangle, a copy and the same triangle again, and captures the vertices and the state of
// each primitive. The copy must use the application's blending and raster values, and the second
// triangle must find the state of the first.
TEST(CopyPixels, ARectangleSamplesTheSourceUnderTheApplicationsState) {
  for (const bool isWindow : {true, false}) {
    for (const bool transformsOnChip : {false, true}) {
      SCOPED_TRACE(testing::Message() << "window: " << isWindow << ", chip: " << transformsOnChip);
      // Covers vertices transformed in software and by the chip, since the rectangle has to
      // displace a different set of state in each.
      CopyLayer layer(isWindow, {.prepare = [&](TestSystem& system) {
                        system.process.settings[Setting::SOFTWARE_VERTICES] = !transformsOnChip;
                      }});
      GlContext& gl = layer.gl();
      // A chip that lags behind still needs the staging image after the flush, which is why one
      // storage is counted there and none after finish.
      layer.kernel.lag = 4;
      // Blending and zoom rule out a blit, as the table above shows, so the copy has to become a
      // rectangle.
      gl.enables = ENABLE_BLEND;
      gl.pixelZoomX = 3, gl.pixelZoomY = -2;
      gl.rasterDepth = 0.25f;
      gl.separateSpecular = isWindow;
      gl.rasterSecondaryColor[2] = 0.5f;
      layer.validate();

      std::vector<std::vector<FetchedVertex>> vertices;
      std::vector<HeapReader::Snapshot> states;
      layer.kernel.onDraw = [&](const Packet& primitive) {
        const HeapReader heaps = layer.kernel.heaps();
        vertices.push_back(fetchVertices(layer.kernel.chip, primitive, layer.kernel.reader()));
        states.push_back(heaps.snapshot());
        // The triangles go through here as well, and the checks below hold for the copy's
        // rectangle alone.
        if (topologyOf(primitive) != TopologyCode::RECTANGLE_LIST) return;
        // The staging image holds the 2 by 2 source with its bottom row first.
        EXPECT_THAT(asPixels(imageBytes(layer.kernel.memory.at(Sampled(layer.kernel).address()), {.depth = 1})),
                    ElementsAre(pixelAt(5, 6), pixelAt(6, 6), pixelAt(5, 7), pixelAt(6, 7)));
        EXPECT_EQ(norl3d::cc::BLEND_ENABLE.get(heaps.unitRecord(Unit::COLOR_CALC)), 1u);
        // The corners are already in window coordinates, so neither a viewport transform nor a
        // vertex kernel may touch them, even when the chip transforms the application's vertices.
        EXPECT_EQ(norl3d::sf::VIEWPORT_TRANSFORM.get(heaps.unitRecord(Unit::SF)), 0u);
        EXPECT_FALSE(heaps.runsKernel(Unit::VS));
      };
      const GlVertex triangle[] = {{.position = {0, 0, 0, 1}}, {.position = {1, 0, 0, 1}}, {.position = {0, 1, 0, 1}}};
      layer.part<GlDrawing>().draw(PrimitiveMode::TRIANGLES, triangle);
      layer.buffers.copyPixels({5, 6, 2, 2}, 10, 30);
      layer.part<GlDrawing>().draw(PrimitiveMode::TRIANGLES, triangle);
      layer.flush();
      EXPECT_EQ(layer.storageCount(), 1u);
      layer.finish();
      EXPECT_EQ(layer.storageCount(), 0u);

      ASSERT_EQ(vertices.size(), 3u);
      // The first and the last primitive are the same triangle, so a difference in vertices or
      // state means that the copy has left something behind.
      EXPECT_EQ(vertices[0], vertices[2]);
      EXPECT_EQ(states[0], states[2]);
      // Two pixels zoomed by 3 and -2 span 6 columns and 4 rows downwards: from 10, 30 to 16, 26.
      // The chip works out the fourth corner of a rectangle itself. The last two numbers are
      // texture coordinates, with t growing downwards as the zoom is negative.
      const float corners[3][4] = {{16, 30, 1, 0}, {10, 30, 0, 0}, {10, 26, 0, 1}};
      for (u32 corner = 0; corner < 3; ++corner) {
        const auto [x, y, s, t] = corners[corner];
        // Counted from the end of the vertex, where position, secondary colour and texture
        // coordinates lie in this order: element(2), element(1) and element(0).
        const auto element = [&](u32 fromEnd) { return std::bit_cast<Float4>(vertices[1][corner].rbegin()[fromEnd]); };
        // An inverted window flips y, so 30 becomes HEIGHT - 30. The depth is the raster
        // position's.
        EXPECT_THAT(element(2), ElementsAre(x, isWindow ? HEIGHT - y : y, 0.25f, 1));
        // The secondary colour counts only while separateSpecular is set, which here goes with
        // isWindow. Otherwise it has to be black, although the raster position has a blue of 0.5.
        EXPECT_THAT(element(1), ElementsAre(0, 0, isWindow ? 0.5f : 0, 0));
        EXPECT_THAT(element(0), ElementsAre(s, t, 0, 1));
      }
    }
  }
}

TEST(CopyToTexture, PutsTheBottomRowFirstInTheImageThatIsNamed) {
  for (const bool isWindow : {true, false}) {
    for (const auto& [target, format] : {std::pair{TWO_D, GL_RGB8}, {CUBE, GL_RGBA8}, {TWO_D, GL_DEPTH_COMPONENT24}}) {
      CopyLayer layer(isWindow);
      GlTexture& texture = layer.textures.create({target, format, 4, 4, 1, 2});
      // The last face of the second level: face 5 of a cube and face 0 of a plain texture. A copy
      // that ignored level or face would land elsewhere.
      const ImageId image{1, texture.faceCount - 1};
      ASSERT_TRUE(layer.textures.copyFromBuffer(texture, {5, 6, 2, 2}, 0, 0, image));
      // Overwrites the second texel of the bottom row, so an offset inside a level is checked
      // along with the order of rows.
      ASSERT_TRUE(layer.textures.copyFromBuffer(texture, {9, 9, 1, 1}, 1, 0, image));
      EXPECT_THAT(asPixels(layer.sampledBytes(texture, image)),
                  ElementsAre(pixelAt(5, 6), pixelAt(9, 9), pixelAt(5, 7), pixelAt(6, 7)));
    }
  }
}

// A level that the layer hands over in a record made anew while a batch reads the storage waits in a system copy; a
// copy of the whole level then takes it into the storage, at its own place.
TEST(CopyToTexture, IntoALevelInARecordMadeAnewGoesToItsPlace) {
  CopyLayer layer;
  GlTexture& texture = layer.textures.create({TWO_D, GL_RGBA8, 4, 4, 1, 2});
  const Bytes base = layer.fill(texture);
  layer.fill(texture, {1});
  layer.textures.bind(0, &texture);
  // Puts a batch in flight that reads the storage, so that the level handed over next cannot go
  // straight into it.
  drawTextured(layer);
  const Bytes kept = randomBytes(layer.random, 2 * 2 * 4);
  layer.textures.keep(texture, kept, {1});
  EXPECT_EQ(layer.textures.read(texture, {1}), kept);
  // The rest of the test means something only if the level really waits in its system copy.
  ASSERT_EQ(texture.level({1}).data, &texture.level({1}).systemCopy);

  ASSERT_TRUE(layer.textures.copyFromBuffer(texture, {5, 6, 2, 2}, 0, 0, {1}));
  const auto copied = ElementsAre(pixelAt(5, 6), pixelAt(6, 6), pixelAt(5, 7), pixelAt(6, 7));
  EXPECT_THAT(asPixels(layer.sampledBytes(texture, {1})), copied);
  EXPECT_THAT(asPixels(layer.textures.read(texture, {1})), copied);
  // The base level shares the storage, and a copy put at the start instead of the second level's
  // place would overwrite it.
  EXPECT_EQ(layer.sampledBytes(texture), base);
}

// A copy into part of a level that the layer keeps lands on the kept texels, which the rest of the level keeps.
TEST(CopyToTexture, IntoPartOfAKeptLevelKeepsTheRestOfIt) {
  CopyLayer layer;
  GlTexture& texture = layer.textures.create({TWO_D, GL_RGBA8, 4, 4, 1, 2});
  layer.fill(texture);
  layer.fill(texture, {1});
  const Bytes kept = randomBytes(layer.random, 2 * 2 * 4);
  layer.textures.keep(texture, kept, {1});
  ASSERT_TRUE(layer.textures.copyFromBuffer(texture, {5, 6, 1, 1}, 1, 0, {1}));
  std::vector<u32> expected = asPixels(kept);
  // The level is 2 by 2, so the texel at column 1 of row 0 is the second one.
  expected[1] = pixelAt(5, 6);
  EXPECT_EQ(asPixels(layer.textures.read(texture, {1})), expected);
  EXPECT_EQ(asPixels(layer.sampledBytes(texture, {1})), expected);
}

TEST(CopyToTexture, LeavesOutTheBorder) {
  CopyLayer layer;
  GlTexture& texture = layer.textures.create({TWO_D, GL_RGBA8, 2, 1});
  layer.textures.upload(texture, {}, {}, 1);
  // With the border the image is 4 by 3 and starts at -1, -1. The texels inside are 0, 0 and 1, 0,
  // which get source pixels 5 + 1, 6 + 1 and 5 + 2, 6 + 1.
  ASSERT_TRUE(layer.textures.copyFromBuffer(texture, {5, 6, 4, 3}, -1, -1));
  // One column at -1 is border and nothing else. The copy still succeeds, and the texels stay
  // those of the first copy.
  ASSERT_TRUE(layer.textures.copyFromBuffer(texture, {0, 0, 1, 3}, -1, -1));
  EXPECT_THAT(asPixels(layer.textures.read(texture)), ElementsAre(pixelAt(6, 7), pixelAt(7, 7)));
}

TEST(CopyToTexture, IsLeftToTheLayerWithTheTexelsUntouched) {
  const struct {
    const char* name;
    TextureOutline outline;
    void (*change)(CopyLayer&);
    // The default covers the whole level of 4 by 4. The evicted image is copied into by 2 by 2, so
    // that part of it would have to survive.
    i32 size = 4;
  } CASES[] = {
      {"switched off", {}, [](CopyLayer& l) { l.settings()[Setting::COPY_TEXTURE_BY_BLIT] = 0; }},
      {"another pixel size", {TWO_D, GL_RGB5}, [](CopyLayer&) {}},
      {"a volume", {VOLUME}, [](CopyLayer&) {}},
      {"new storage without its views", {}, [](CopyLayer& l) { EXPECT_TRUE(l.window.renewStorage()); }},
      {"a failed blit", {}, [](CopyLayer& l) { l.kernel.fail(EscapeCode::BLIT_TO_TEXTURE); }},
      {"a part of an evicted image", {}, [](CopyLayer& l) { l.procs().finishAndReclaim(l.context()); }, 2},
      {"no memory",
       {},
       [](CopyLayer& l) { l.procs().finishAndReclaim(l.context()), l.kernel.fail(EscapeCode::ALLOCATE_TEXTURE); }},
  };
  for (const auto& test : CASES) {
    CopyLayer layer;
    GlTexture& texture = layer.textures.create(test.outline);
    const Bytes texels = layer.fill(texture);
    test.change(layer);
    // False tells the caller that the copy is still to be made, so the texels must be as they
    // were: a copy half done would be mixed with the layer's.
    EXPECT_FALSE(layer.textures.copyFromBuffer(texture, {0, 0, test.size, test.size}, 0, 0)) << test.name;
    EXPECT_EQ(layer.textures.read(texture), texels) << test.name;
  }
}

}  // namespace
}  // namespace dev
