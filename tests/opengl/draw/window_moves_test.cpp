#include <algorithm>
#include <ranges>
#include <string>

#include "testkit/chip/chip.h"
#include "testkit/gl_layer/gl_buffers.h"
#include "testkit/gl_layer/gl_drawing.h"
#include "testkit/gl_layer/test_layer.h"

// A window that moves on its display or is resized while a context is current in it, as the layer tells the context
// through each of its entries: from then on the context clears, draws and copies where the window lies and at its
// size, as a context made current afresh in a window opened there does.
namespace dev {
namespace {

using namespace testkit;
using norl3d::PlatformId;

constexpr PlatformId FAMILIES[] = {PlatformId::P3, PlatformId::P4, PlatformId::P6, PlatformId::P7, PlatformId::P8};

// A context current in its window, whose batches the chip runs, on either vertex path.
class ChipWindow : public TestLayer {
 public:
  ChipWindow(PlatformId family, bool chipTransforms, const WindowFormat& format)
      : TestLayer({.family = family,
                   .window = format,
                   .prepare =
                       [chipTransforms](TestSystem& system) {
                         system.process.settings[Setting::SOFTWARE_VERTICES] = !chipTransforms;
                       }}),
        chip_(kernel) {
    kernel.onDraw = [this](const Packet& primitive) { chip_.draw(primitive); };
  }

 private:
  Chip chip_;
};

void setClearColor(GlContext& gl, const Vec4& color) { std::ranges::copy(color, gl.clearColor); }

// Reaches everything that the window's place and size decide: a clear of the whole window, a scissored clear, a
// scissored and depth-tested draw, a copy by the kernel driver's blit and a zoomed one by the textured rectangle. The
// viewport and the scissor boxes lie inside the smallest window of the cases. The front buffer, as the layer reads it.
std::vector<u32> drawScene(GlLayer& layer) {
  GlContext& gl = layer.gl();
  GlBuffers& buffers = layer.part<GlBuffers>();
  gl.viewport = {1, 1, 18, 10};
  gl.pixelZoomX = gl.pixelZoomY = 1;
  layer.disable(GL_SCISSOR_TEST);
  layer.disable(GL_DEPTH_TEST);
  setClearColor(gl, {0.25f, 0.5f, 0.75f, 1});
  buffers.clear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);

  gl.scissor = {3, 2, 9, 6};
  layer.enable(GL_SCISSOR_TEST);
  setClearColor(gl, {1, 0, 0, 1});
  buffers.clear(GL_COLOR_BUFFER_BIT);

  gl.scissor = {5, 3, 12, 7};
  layer.enable(GL_DEPTH_TEST, gl.drawDrawable->framebuffer->depthBits != 0);
  layer.validate();
  const GlVertex triangle[] = {{.position = {-1, -1, 0, 1}, .color = {1, 1, 0, 1}},
                               {.position = {1, -0.5f, 0, 1}, .color = {0, 1, 1, 1}},
                               {.position = {-0.5f, 1, 0, 1}, .color = {1, 0, 1, 1}}};
  EXPECT_EQ(layer.part<GlDrawing>().draw(PrimitiveMode::TRIANGLES, triangle), DrawResult::DRAWN);

  layer.disable(GL_SCISSOR_TEST);
  layer.validate();
  buffers.copyPixels({2, 1, 6, 5}, 12, 6);
  gl.pixelZoomX = gl.pixelZoomY = 2;
  layer.validate();
  buffers.copyPixels({4, 3, 3, 2}, 1, 9);
  return buffers.read(FRONT_BUFFER);
}

// What the context draws once the window has changed, against a context made current afresh in a window opened with
// the change's place and size. The old context draws before the change too, so that what it took of the window
// before is in use.
struct Change {
  const char* name;
  WindowPlace place;
};

constexpr std::pair<const char*, WindowUpdate> UPDATES[] = {
    {"the update of the drawable's state", WindowUpdate::DRAWABLE_STATE},
    {"the update of the window's origin", WindowUpdate::WINDOW_ORIGIN},
    {"a changed drawable", WindowUpdate::DRAWABLE_CHANGED},
};

u32 differingPixels(const std::vector<u32>& drawn, const std::vector<u32>& expected) {
  if (drawn.size() != expected.size()) return static_cast<u32>(std::max(drawn.size(), expected.size()));
  return static_cast<u32>(std::ranges::count_if(std::views::iota(std::size_t{0}, drawn.size()),
                                                [&](std::size_t pixel) { return drawn[pixel] != expected[pixel]; }));
}

// Where the window lies in its buffers.
std::array<i32, 2> offsetOf(const GlWindow& window) { return {window.drawable.offsetX, window.drawable.offsetY}; }

// Drawn by a context made current afresh in a window opened with the format, and where the window lies in its
// buffers. A process has one kernel driver at a time, so this one goes before the next is made.
struct Scene {
  std::vector<u32> pixels;
  std::array<i32, 2> offset;
};

Scene freshScene(PlatformId family, bool chipTransforms, const WindowFormat& format) {
  ChipWindow fresh(family, chipTransforms, format);
  Scene drawn{drawScene(fresh), offsetOf(fresh.window)};
  EXPECT_EQ(fresh.softwareDraws, 0u);
  return drawn;
}

WindowFormat formatAt(const WindowFormat& format, const WindowPlace& place) {
  WindowFormat moved = format;
  moved.left = place.left, moved.top = place.top, moved.width = place.width, moved.height = place.height;
  return moved;
}

// The window lies in its buffers at an offset, which follows its place on the display: it fills no display and has no
// stencil. Moved with its size kept, its buffers keep their storage, and only the update of the drawable's state moves
// it in them.
TEST(WindowMoves, DrawWhereTheWindowLiesAndAtItsSizeThroughEachUpdate) {
  constexpr WindowFormat WINDOW{.width = 24, .height = 16, .depthBits = 0, .left = 5, .top = 3};
  const Change CHANGES[] = {
      {"moved", {.left = 2, .top = 1, .width = 24, .height = 16}},
      {"resized", {.left = 5, .top = 3, .width = 20, .height = 11}},
      {"moved and resized", {.left = 2, .top = 1, .width = 20, .height = 11}},
  };
  for (const PlatformId family : FAMILIES) {
    for (const bool chipTransforms : {false, true}) {
      for (const Change& change : CHANGES) {
        const Scene expected = freshScene(family, chipTransforms, formatAt(WINDOW, change.place));
        for (const auto& [how, update] : UPDATES) {
          SCOPED_TRACE(testing::Message() << "family " << valueOf(family) << (chipTransforms ? ", chip's" : ", layer's")
                                          << " vertices, " << change.name << ", told by " << how);
          ChipWindow layer(family, chipTransforms, WINDOW);
          drawScene(layer);
          ASSERT_TRUE(layer.window.place(change.place, update));
          ASSERT_TRUE(layer.followWindow(update));
          EXPECT_EQ(differingPixels(drawScene(layer), expected.pixels), 0u);
          EXPECT_EQ(offsetOf(layer.window), expected.offset);
          EXPECT_EQ(layer.softwareDraws, 0u);
        }
      }
    }
  }
}

// A window whose buffers get storage of another size, after which the layer registers the context's views of it
// without telling it more: the size comes with the views, and the context draws into the new storage at its size.
TEST(WindowMoves, DrawAtTheSizeOfTheStorageWhoseViewsTheContextTook) {
  constexpr WindowFormat WINDOW{.width = 24, .height = 16};
  const Change CHANGES[] = {
      {"smaller", {.width = 20, .height = 11}},
      {"larger", {.width = 30, .height = 21}},
  };
  for (const PlatformId family : FAMILIES) {
    for (const bool chipTransforms : {false, true}) {
      for (const Change& change : CHANGES) {
        SCOPED_TRACE(testing::Message() << "family " << valueOf(family) << (chipTransforms ? ", chip's" : ", layer's")
                                        << " vertices, " << change.name);
        const Scene expected = freshScene(family, chipTransforms, formatAt(WINDOW, change.place));
        ChipWindow layer(family, chipTransforms, WINDOW);
        drawScene(layer);
        ASSERT_TRUE(layer.window.resize(change.place.width, change.place.height));
        ASSERT_TRUE(layer.takeNewViews());
        EXPECT_EQ(differingPixels(drawScene(layer), expected.pixels), 0u);
        EXPECT_EQ(layer.softwareDraws, 0u);
        EXPECT_EQ(layer.kernel.problems(), std::vector<std::string>{});
      }
    }
  }
}

// A context that reads from another window than the one that it draws into draws at the size of the one that it draws
// into, whether the other is smaller or larger: a quad over the whole window fills it.
TEST(WindowMoves, DrawAtTheSizeOfTheDrawWindowWhateverTheSizeOfTheReadWindow) {
  constexpr WindowFormat WINDOW{.width = 24, .height = 16};
  constexpr WindowFormat READ_WINDOWS[] = {{.width = 8, .height = 6}, {.width = 40, .height = 30}};
  for (const PlatformId family : {PlatformId::P4, PlatformId::P8}) {
    for (const bool chipTransforms : {false, true}) {
      for (const WindowFormat& readFormat : READ_WINDOWS) {
        SCOPED_TRACE(testing::Message() << "family " << valueOf(family) << (chipTransforms ? ", chip's" : ", layer's")
                                        << " vertices, read from " << readFormat.width << "x" << readFormat.height);
        ChipWindow layer(family, chipTransforms, WINDOW);
        GlWindow readWindow(layer.process, readFormat);
        ASSERT_TRUE(readWindow.open());
        ASSERT_TRUE(layer.makeCurrent(layer.window, &readWindow));
        setClearColor(layer.gl(), {0, 0, 1, 1});
        layer.part<GlBuffers>().clear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        const GlVertex quad[] = {{.position = {-1, -1, 0, 1}, .color = {1, 0, 0, 1}},
                                 {.position = {1, -1, 0, 1}, .color = {1, 0, 0, 1}},
                                 {.position = {1, 1, 0, 1}, .color = {1, 0, 0, 1}},
                                 {.position = {-1, 1, 0, 1}, .color = {1, 0, 0, 1}}};
        EXPECT_EQ(layer.part<GlDrawing>().draw(PrimitiveMode::QUADS, quad), DrawResult::DRAWN);
        const std::vector<u32> drawn = layer.part<GlBuffers>().read(FRONT_BUFFER);
        EXPECT_EQ(differingPixels(drawn, std::vector<u32>(drawn.size(), 0xffff0000u)), 0u);
        EXPECT_EQ(layer.softwareDraws, 0u);
        ASSERT_TRUE(layer.makeCurrent(layer.window));
      }
    }
  }
}

}  // namespace
}  // namespace dev
