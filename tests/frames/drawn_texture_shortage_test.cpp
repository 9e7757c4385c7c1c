#include <cstring>
#include <functional>

#include "testkit/gl_layer/gl_buffers.h"
#include "testkit/gl_layer/gl_framebuffers.h"
#include "testkit/support/allocations.h"
#include "tests/frames/scenes.h"

// A framebuffer object on a texture that another context of the share group samples in a batch that it has yet to
// submit: the batch that draws into the object lists the texture beside the other's, in room that it must find. Where
// the process has none, the clear, draw or copy into the object draws nothing, and says so, or draws and lists the
// texture, so that a read-back waits for it.
namespace testkit {
namespace {

using namespace dev;
using enum PrimitiveMode;
using norl3d::valueOf;

constexpr i32 SIZE = 16;
constexpr Vec4 OPAQUE_BLUE{0, 0, 1, 1};
constexpr Box FROM{0, 0, SIZE / 2, SIZE};

enum class Into { CLEAR, DRAW, BLIT, DRAWN_COPY };

const struct Case {
  const char* name;
  Into into;
} CASES[] = {
    {"a clear", Into::CLEAR},
    {"a draw", Into::DRAW},
    {"a copy by the kernel driver's blit", Into::BLIT},
    {"a copy by a textured rectangle", Into::DRAWN_COPY},
};

class ShortageInObject {
 public:
  // The object has been drawn into and finished; the other context samples the texture, and the context draws in the
  // window, in batches that neither has submitted.
  explicit ShortageInObject(Stage& stage)
      : layer_(stage.layer()),
        other_(stage.addContext()),
        textures_(layer_.part<GlTextures>()),
        framebuffers_(layer_.part<GlFramebuffers>()),
        texture_(textures_.create({.width = SIZE, .height = SIZE})),
        framebuffer_(framebuffers_.create()) {
    textures_.load(texture_, Bytes(textures_.byteCount(texture_), 0x40));
    EXPECT_TRUE(framebuffers_.attach(framebuffer_, Attachment::COLOR0, texture_));
    EXPECT_TRUE(framebuffers_.bind(&framebuffer_));
    GlContext& gl = layer_.gl();
    gl.viewport = gl.scissor = {0, 0, SIZE, SIZE};
    layer_.validate();
    clear(OPAQUE_BLUE);
    draw(rectangle(-1, -1, 0, 1, WHITE));
    layer_.finish();
    EXPECT_TRUE(framebuffers_.bind(nullptr));

    stage.switchTo(other_, false);
    stage.bindTexture(0, &texture_);
    EXPECT_EQ(other_.part<GlDrawing>().draw(TRIANGLES, slantedTriangle(), TEXTURED), DrawResult::DRAWN);
    stage.switchTo(layer_, false);
    // The programs of the copy's rectangle are made once, here.
    layer_.part<GlBuffers>().clear(GL_COLOR_BUFFER_BIT);
    layer_.part<GlBuffers>().copyPixels({0, 0, 2, 2}, 4, 4, GlBuffers::Copy::SHADED);
  }

  // Binds the object by the drawable change alone, so that the batch goes on, and draws into it. False when the
  // library answers that it did not draw.
  bool bindAndDraw(Into into) {
    if (!framebuffers_.bind(&framebuffer_, Binding::DRAWABLE_CHANGED)) return false;
    switch (into) {
      case Into::CLEAR: {
        GlContext& gl = layer_.gl();
        std::ranges::copy(RED, gl.clearColor);
        const u32 softwareDraws = layer_.softwareDraws;
        layer_.part<GlBuffers>().clear(GL_COLOR_BUFFER_BIT);
        if (layer_.softwareDraws != softwareDraws) return false;
        const OutsideLibrary outside;
        expected_.clear(gl, GL_COLOR_BUFFER_BIT);
        return true;
      }
      case Into::DRAW: {
        if (layer_.part<GlDrawing>().draw(TRIANGLES, green_) == DrawResult::FAILED) return false;
        const OutsideLibrary outside;
        expected_.draw(layer_.gl(), TRIANGLES, green_, primaryColor);
        return true;
      }
      case Into::BLIT:
      case Into::DRAWN_COPY: {
        // The white left half, over the blue right. The colour sum comes only with the rectangle.
        GlBuffers& buffers = layer_.part<GlBuffers>();
        buffers.copyLeftToLayer.reset();
        buffers.copyPixels(FROM, SIZE / 2, 0, into == Into::BLIT ? GlBuffers::Copy::PLAIN : GlBuffers::Copy::SHADED);
        if (buffers.copyLeftToLayer) return false;
        const OutsideLibrary outside;
        const ExpectedFrame source = expected_;
        expected_.copyPixels(layer_.gl(), source, FROM, SIZE / 2, 0, GL_COLOR, WHITE);
        return true;
      }
    }
    return false;
  }

  // Of the bound object, with memory enough.
  void drawAgain() {
    if (!framebuffers_.bind(&framebuffer_, Binding::DRAWABLE_CHANGED)) {
      ADD_FAILURE() << "the object cannot be bound again";
      return;
    }
    draw(rectangle(-0.5f, -0.5f, 0.5f, 0.5f, AMBER));
  }

  u32 takeError() { return std::exchange(layer_.gl().firstError, GL_NO_ERROR); }

  // What a read-back by the context finds, before the chip has run the draws.
  std::string differences() { return expected_.compare(asPixels(textures_.read(texture_))); }

 private:
  void clear(const Vec4& color) {
    GlContext& gl = layer_.gl();
    std::ranges::copy(color, gl.clearColor);
    layer_.part<GlBuffers>().clear(GL_COLOR_BUFFER_BIT);
    expected_.clear(gl, GL_COLOR_BUFFER_BIT);
  }

  void draw(const std::vector<GlVertex>& vertices) {
    EXPECT_EQ(layer_.part<GlDrawing>().draw(TRIANGLES, vertices), DrawResult::DRAWN);
    expected_.draw(layer_.gl(), TRIANGLES, vertices, primaryColor);
  }

  GlLayer& layer_;
  GlLayer& other_;
  GlTextures& textures_;
  GlFramebuffers& framebuffers_;
  GlTexture& texture_;
  GlFramebuffer& framebuffer_;
  const std::vector<GlVertex> green_ = rectangle(0.5f, -1, 1, 1, GREEN);
  ExpectedFrame expected_{SIZE, SIZE, {0, 0, 0, 1}, 24, FRONT_BUFFER};
};

// Each allocation from the binding on fails, or only the k-th. Answers whether one failed.
bool expectDrawnOnlyWhenDrawn(const Case& test, norl3d::PlatformId family, VertexPath path,
                              const std::function<void(AllocationWatch&)>& fail) {
  Stage stage({family, path});
  stage.kernel().lag = 8;
  ShortageInObject object(stage);
  bool drawn, lacked;
  {
    AllocationWatch watch;
    fail(watch);
    drawn = object.bindAndDraw(test.into);
    lacked = watch.hasFailed();
  }
  if (drawn) {
    EXPECT_EQ(object.differences(), "") << "answered drawn";
  } else if (test.into == Into::DRAW) {
    // The chip's path answers for the runs that it lost; the layer's hears the draw's answer.
    EXPECT_EQ(object.takeError(), path == VertexPath::CHIP ? GL_OUT_OF_MEMORY : GL_NO_ERROR);
  }
  object.drawAgain();
  EXPECT_EQ(object.differences(), "") << "drawn once the memory is back";
  stage.layer().finish();
  EXPECT_EQ(stage.kernel().problems(), std::vector<std::string>{});
  return lacked;
}

TEST(DrawnTextureShortage, DrawsIntoTheObjectOnlyWhatItListsWhenNoAllocationSucceeds) {
  for (const Case& test : CASES) {
    for (const auto family : {norl3d::PlatformId::P4, norl3d::PlatformId::P8}) {
      for (const VertexPath path : PATHS) {
        SCOPED_TRACE(testing::Message() << test.name << ", family " << valueOf(family)
                                        << (path == VertexPath::CHIP ? ", chip" : ", layer"));
        EXPECT_TRUE(
            expectDrawnOnlyWhenDrawn(test, family, path, [](AllocationWatch& watch) { watch.failAllAfter(0); }));
      }
    }
  }
}

TEST(DrawnTextureShortage, DrawsIntoTheObjectOnlyWhatItListsWhenOneAllocationFails) {
  for (const Case& test : CASES) {
    for (const VertexPath path : PATHS) {
      bool lacked = true;
      for (u64 k = 0; lacked; ++k) {
        SCOPED_TRACE(testing::Message() << test.name << ", allocation " << k << " fails"
                                        << (path == VertexPath::CHIP ? ", chip" : ", layer"));
        lacked = expectDrawnOnlyWhenDrawn(test, norl3d::PlatformId::P4, path,
                                          [&](AllocationWatch& watch) { watch.failAfter(k); });
        if (testing::Test::HasFailure()) return;
      }
    }
  }
}

}  // namespace
}  // namespace testkit
