#include <set>

#include "testkit/gl_layer/gl_buffers.h"
#include "testkit/gl_layer/gl_framebuffers.h"
#include "testkit/gl_layer/gl_state_calls.h"
#include "testkit/gl_layer/test_layer.h"
#include "tests/frames/stored_pixels.h"

// Renderbuffers of every internal format that OpenGL names: each gets storage, reports the sizes of what it stores, and
// makes an object that the chip draws into or one that is unsupported; and what is drawn into one is offset by the
// steps of its own depth.
namespace testkit {
namespace {

using namespace dev;
using enum PrimitiveMode;
using norl3d::PlatformId;
using norl3d::valueOf;

constexpr i32 WIDTH = 16, HEIGHT = 8;
constexpr Vec4 BACKGROUND{0, 0, 0, 1};
constexpr Vec4 OPAQUE_BLUE{0, 0, 1, 1};

struct StoredCase {
  u32 internalFormat;
  ComponentBits bits;  // as stored
  FramebufferStatus status;
  FormatId stored{};  // of a colour buffer that is drawn into
};

// The attachments of a renderbuffer of the format: a colour buffer on its own, a depth or stencil buffer beside a
// colour buffer of 8-bit BGRA.
struct Attached {
  GlRenderbuffer* tested = nullptr;
  GlRenderbuffer* color = nullptr;
};

Attached attachRenderbuffer(GlFramebuffers& framebuffers, GlFramebuffer& framebuffer, const StoredCase& test) {
  Attached made{.tested = framebuffers.createRenderbuffer(test.internalFormat, WIDTH, HEIGHT)};
  if (!made.tested) return made;
  const ComponentBits& bits = test.bits;
  if (bits.depth == 0 && bits.stencil == 0) {
    framebuffers.attach(framebuffer, Attachment::COLOR0, *made.tested);
    made.color = made.tested;
    return made;
  }
  made.color = framebuffers.createRenderbuffer(GL_RGBA8, WIDTH, HEIGHT);
  framebuffers.attach(framebuffer, Attachment::COLOR0, *made.color);
  if (bits.depth) framebuffers.attach(framebuffer, Attachment::DEPTH, *made.tested);
  if (bits.stencil) framebuffers.attach(framebuffer, Attachment::STENCIL, *made.tested);
  return made;
}

// A clear of every buffer, then a rectangle over the left half in front and one over the whole behind it, which the
// depth test keeps to the right half where there is a depth buffer. Each buffer is read back as it is stored.
void drawAndReadBack(Stage& stage, const StoredCase& test) {
  GlLayer& layer = stage.layer();
  GlContext& gl = layer.gl();
  const ComponentBits& bits = test.bits;
  ExpectedFrame expected(WIDTH, HEIGHT, BACKGROUND, bits.depth ? bits.depth : 24, FRONT_BUFFER);
  gl.viewport = gl.scissor = {0, 0, WIDTH, HEIGHT};
  if (bits.depth) layer.enable(GL_DEPTH_TEST);
  layer.validate();
  u32 mask = GL_COLOR_BUFFER_BIT;
  if (bits.depth) mask |= GL_DEPTH_BUFFER_BIT;
  if (bits.stencil) mask |= GL_STENCIL_BUFFER_BIT;
  std::ranges::copy(RED, gl.clearColor);
  gl.clearStencil = 0x5A;
  layer.part<GlBuffers>().clear(mask);
  expected.clear(gl, mask);
  for (const auto& vertices : {rectangle(-1, -1, 0, 1, -0.5f, OPAQUE_BLUE), rectangle(-1, -1, 1, 1, 0.25f, WHITE)}) {
    EXPECT_EQ(layer.part<GlDrawing>().draw(TRIANGLES, vertices), DrawResult::DRAWN);
    expected.draw(gl, TRIANGLES, vertices, primaryColor);
  }
  layer.finish();

  const FormatId colorFormat = bits.depth || bits.stencil ? FormatId::RGBA8888 : test.stored;
  const GlBuffers::StoredPixels color = layer.part<GlBuffers>().readStored(FRONT_BUFFER, {0, 0, WIDTH, HEIGHT});
  EXPECT_EQ(expected.compare(asPixels(color.bytes, colorFormat)), "");
  if (bits.depth) {
    EXPECT_EQ(expected.compareDepthAndStencil(layer.part<GlBuffers>().read(DEPTH_BUFFER), bits.stencil != 0), "");
  }
}

TEST(Renderbuffer, StoresEveryFormatThatOpenGLNamesAndIsDrawnIntoWhereTheChipDrawsIntoWhatItStores) {
  using enum FramebufferStatus;
  using enum FormatId;
  const StoredCase CASES[] = {
      {GL_RGB, {8, 8, 8}, COMPLETE, RGB888},
      {GL_RGB8, {8, 8, 8}, COMPLETE, RGB888},
      {GL_RGB10, {8, 8, 8}, COMPLETE, RGB888},
      {GL_RGB12, {8, 8, 8}, COMPLETE, RGB888},
      {GL_RGB16, {8, 8, 8}, COMPLETE, RGB888},
      {GL_R3_G3_B2, {5, 6, 5}, COMPLETE, RGB565},
      {GL_RGB4, {5, 6, 5}, COMPLETE, RGB565},
      {GL_RGB5, {5, 6, 5}, COMPLETE, RGB565},
      {GL_RGBA, {8, 8, 8, 8}, COMPLETE, RGBA8888},
      {GL_RGBA8, {8, 8, 8, 8}, COMPLETE, RGBA8888},
      {GL_RGB10_A2, {8, 8, 8, 8}, COMPLETE, RGBA8888},
      {GL_RGBA12, {8, 8, 8, 8}, COMPLETE, RGBA8888},
      {GL_RGBA16, {8, 8, 8, 8}, COMPLETE, RGBA8888},
      {GL_RGBA2, {4, 4, 4, 4}, UNSUPPORTED},
      {GL_RGBA4, {4, 4, 4, 4}, UNSUPPORTED},
      {GL_RGB5_A1, {5, 5, 5, 1}, UNSUPPORTED},
      {GL_RGBA16F, {16, 16, 16, 16}, COMPLETE, RGBA16F},
      {GL_RGB16F, {16, 16, 16}, UNSUPPORTED},
      {GL_RGBA32F, {32, 32, 32, 32}, COMPLETE, RGBA32F},
      {GL_RGB32F, {32, 32, 32}, UNSUPPORTED},
      {GL_DEPTH_COMPONENT, {.depth = 24}, COMPLETE},
      {GL_DEPTH_COMPONENT16, {.depth = 16}, COMPLETE},
      {GL_DEPTH_COMPONENT24, {.depth = 24}, COMPLETE},
      {GL_DEPTH_COMPONENT32, {.depth = 24}, COMPLETE},
      {GL_DEPTH24_STENCIL8, {.depth = 24, .stencil = 8}, COMPLETE},
      {GL_STENCIL_INDEX, {.stencil = 8}, UNSUPPORTED},
      {GL_STENCIL_INDEX1, {.stencil = 8}, UNSUPPORTED},
      {GL_STENCIL_INDEX4, {.stencil = 8}, UNSUPPORTED},
      {GL_STENCIL_INDEX8, {.stencil = 8}, UNSUPPORTED},
      {GL_STENCIL_INDEX16, {.stencil = 8}, UNSUPPORTED},
  };
  for (const StoredCase& test : CASES) {
    forEachFamilyPathAndBinding([&](PlatformId family, VertexPath path, Binding binding) {
      SCOPED_TRACE(testing::Message() << "internal format 0x" << std::hex << test.internalFormat << std::dec);
      Stage stage({family, path});
      GlFramebuffers& framebuffers = stage.layer().part<GlFramebuffers>();
      GlFramebuffer& framebuffer = framebuffers.create();
      const Attached attached = attachRenderbuffer(framebuffers, framebuffer, test);
      ASSERT_TRUE(attached.tested && attached.color);
      const ComponentBits& bits = attached.tested->record.bits;
      EXPECT_EQ((std::array{bits.red, bits.green, bits.blue, bits.alpha, bits.depth, bits.stencil}),
                (std::array{test.bits.red, test.bits.green, test.bits.blue, test.bits.alpha, test.bits.depth,
                            test.bits.stencil}));
      EXPECT_EQ(framebuffers.status(framebuffer), test.status);
      EXPECT_EQ(framebuffers.bind(&framebuffer, binding), test.status == FramebufferStatus::COMPLETE);
      if (test.status == FramebufferStatus::COMPLETE) {
        drawAndReadBack(stage, test);
        ASSERT_TRUE(framebuffers.bind(nullptr, binding));
      }
      EXPECT_EQ(stage.kernel().problems(), std::vector<std::string>{});
    });
  }
}

// A square, and its outline at the same depth brought nearer by four steps of the depth buffer: under GL_LESS the
// outline lies in front, whose offset the layer works out when it draws outlines itself, or the library does, in steps
// of the object's depth buffer, whatever the window's.
TEST(Renderbuffer, OffsetsAnOutlineByStepsOfItsOwnDepth) {
  constexpr i32 SIZE = 16;
  for (const u32 depthFormat : {GL_DEPTH_COMPONENT16, GL_DEPTH_COMPONENT24}) {
    forEachFamilyPathAndBinding([&](PlatformId family, VertexPath path, Binding binding) {
      SCOPED_TRACE(testing::Message() << "depth format 0x" << std::hex << depthFormat << std::dec);
      Stage stage({.family = family, .path = path, .depthBits = 24});
      GlLayer& layer = stage.layer();
      GlContext& gl = layer.gl();
      GlFramebuffers& framebuffers = layer.part<GlFramebuffers>();
      GlFramebuffer& framebuffer = framebuffers.create();
      GlRenderbuffer* color = framebuffers.createRenderbuffer(GL_RGBA8, SIZE, SIZE);
      GlRenderbuffer* depth = framebuffers.createRenderbuffer(depthFormat, SIZE, SIZE);
      ASSERT_TRUE(color && depth);
      framebuffers.attach(framebuffer, Attachment::COLOR0, *color);
      framebuffers.attach(framebuffer, Attachment::DEPTH, *depth);
      ASSERT_TRUE(framebuffers.bind(&framebuffer, binding));

      ExpectedFrame expected(SIZE, SIZE, BACKGROUND, depth->record.bits.depth, FRONT_BUFFER);
      gl.viewport = gl.scissor = {0, 0, SIZE, SIZE};
      gl.depthFunction = CompareIndex::LESS;
      layer.enable(GL_DEPTH_TEST);
      layer.validate();
      std::ranges::copy(BACKGROUND, gl.clearColor);
      layer.part<GlBuffers>().clear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
      expected.clear(gl, GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
      const std::vector<GlVertex> square = rectangle(-0.6f, -0.6f, 0.6f, 0.6f, 0.3f, WHITE);
      EXPECT_EQ(layer.part<GlDrawing>().draw(TRIANGLES, square), DrawResult::DRAWN);
      expected.draw(gl, TRIANGLES, square, primaryColor);

      polygonOffset(layer, 0, -4);
      gl.frontPolygonMode = gl.backPolygonMode = PolygonMode::LINE;
      layer.enable(GL_POLYGON_OFFSET_LINE);
      layer.validate(GROUP_DEPTH | GROUP_POLYGON);
      const std::vector<GlVertex> outline = rectangle(-0.6f, -0.6f, 0.6f, 0.6f, 0.3f, OPAQUE_BLUE);
      EXPECT_EQ(layer.part<GlDrawing>().draw(QUADS, std::vector{outline[0], outline[1], outline[2], outline[5]}),
                DrawResult::DRAWN);
      expected.draw(gl, QUADS, std::vector{outline[0], outline[1], outline[2], outline[5]}, primaryColor);
      layer.finish();

      EXPECT_EQ(expected.compare(layer.part<GlBuffers>().read(FRONT_BUFFER)), "");
      ASSERT_TRUE(framebuffers.bind(nullptr, binding));
      EXPECT_EQ(stage.kernel().problems(), std::vector<std::string>{});
    });
  }
}

// OpenGL shares EXT_framebuffer_object's objects within a share group, and a context sees another's change of an object
// that it has bound only once it binds the object again: until then it draws into the depth and stencil buffer that it
// took, with the tests that they give, here on the draws after the other context has detached them.
TEST(Renderbuffer, KeepsTheDepthAndStencilThatItTookWhileAnotherContextOfTheGroupDetachesThem) {
  struct DetachCase {
    const char* name;
    u32 depthFormat;
    bool testsStencil;  // after the detach; otherwise the depth test keeps the far rectangle behind the near one
  };
  const DetachCase CASES[] = {
      {"depth", GL_DEPTH_COMPONENT24, false},
      {"depth and stencil", GL_DEPTH24_STENCIL8, true},
  };
  for (const DetachCase& test : CASES) {
    forEachFamilyPathAndBinding([&](PlatformId family, VertexPath path, Binding binding) {
      SCOPED_TRACE(test.name);
      Stage stage({family, path});
      GlLayer& detaching = stage.layer();
      GlLayer& drawing = stage.addContext();
      GlFramebuffers& framebuffers = detaching.part<GlFramebuffers>();
      GlFramebuffer& framebuffer = framebuffers.create();
      GlRenderbuffer* color = framebuffers.createRenderbuffer(GL_RGBA8, WIDTH, HEIGHT);
      GlRenderbuffer* depth = framebuffers.createRenderbuffer(test.depthFormat, WIDTH, HEIGHT);
      ASSERT_TRUE(color && depth);
      framebuffers.attach(framebuffer, Attachment::COLOR0, *color);
      framebuffers.attach(framebuffer, Attachment::DEPTH, *depth);
      if (test.testsStencil) framebuffers.attach(framebuffer, Attachment::STENCIL, *depth);
      ASSERT_TRUE(framebuffers.bind(&framebuffer, binding));
      detaching.flush();

      // The other context binds the same object.
      stage.switchTo(drawing);
      ASSERT_TRUE(binding == Binding::MAKE_CURRENT ? drawing.makeCurrent(framebuffer.drawable)
                                                   : drawing.changeDrawable(framebuffer.drawable));
      GlContext& gl = drawing.gl();
      ExpectedFrame expected(WIDTH, HEIGHT, BACKGROUND, 24, FRONT_BUFFER);
      gl.viewport = gl.scissor = {0, 0, WIDTH, HEIGHT};
      gl.depthFunction = CompareIndex::LESS;
      drawing.enable(GL_DEPTH_TEST);
      drawing.validate();
      const u32 mask =
          GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | (test.testsStencil ? u32{GL_STENCIL_BUFFER_BIT} : 0u);
      std::ranges::copy(BACKGROUND, gl.clearColor);
      drawing.part<GlBuffers>().clear(mask);
      expected.clear(gl, mask);
      const std::vector<GlVertex> near = rectangle(-1, -1, 0, 1, -0.5f, OPAQUE_BLUE);
      EXPECT_EQ(drawing.part<GlDrawing>().draw(TRIANGLES, near), DrawResult::DRAWN);
      expected.draw(gl, TRIANGLES, near, primaryColor);
      drawing.flush();

      framebuffers.detach(framebuffer, Attachment::DEPTH);
      if (test.testsStencil) framebuffers.detach(framebuffer, Attachment::STENCIL);
      detaching.flush();

      if (test.testsStencil) {
        stencilFuncSeparate(drawing, GL_FRONT_AND_BACK, CompareIndex::EQUAL, 1, 0xFF);
        drawing.enable(GL_STENCIL_TEST);
      }
      const std::vector<GlVertex> far = rectangle(-1, -1, 1, 1, 0.25f, WHITE);
      EXPECT_EQ(drawing.part<GlDrawing>().draw(TRIANGLES, far), DrawResult::DRAWN);
      expected.draw(gl, TRIANGLES, far, primaryColor);
      drawing.finish();
      EXPECT_EQ(expected.compare(drawing.part<GlBuffers>().read(FRONT_BUFFER)), "");
      if (test.testsStencil) {
        // The blit of colours would pass a stencil test that rejects every fragment.
        GlBuffers& buffers = drawing.part<GlBuffers>();
        drawing.disable(GL_DEPTH_TEST);
        buffers.copyPixels({0, 0, WIDTH / 2, HEIGHT}, WIDTH / 2, 0, GlBuffers::Copy::PLAIN, GL_COLOR,
                           GlBuffers::CopyEntry::BLIT_ONLY);
        EXPECT_TRUE(buffers.copyLeftToLayer);
      }

      drawing.release();
      ASSERT_TRUE(framebuffers.bind(nullptr, binding));
      EXPECT_EQ(stage.kernel().problems(), std::vector<std::string>{});
    });
  }
}

// A window of 32-bit colour with 24 bits of depth and 8 of stencil, which the chip model draws into on the family and
// path, and a 16-bit window beside it without stencil. Both are as wide and high as SIZE, and so are the viewport and
// the scissor.
struct StencilWindows {
  static constexpr i32 SIZE = 8;

  StencilWindows(PlatformId family, VertexPath path)
      : layer({.family = family,
               .window = {.width = SIZE, .height = SIZE, .colorBits = 32, .depthBits = 24},
               .prepare =
                   [path](TestSystem& system) {
                     system.process.settings[Setting::SOFTWARE_VERTICES] = path == VertexPath::LAYER;
                   }}),
        shallow(layer.process, {.width = SIZE, .height = SIZE, .colorBits = 16, .depthBits = 16}) {
    if (!shallow.open()) throw std::runtime_error("the window without stencil does not open");
    layer.kernel.onDraw = [this](const Packet& primitive) { chip.draw(primitive); };
    layer.gl().viewport = layer.gl().scissor = {0, 0, SIZE, SIZE};
  }

  TestLayer layer;
  GlWindow shallow;
  Chip chip{layer.kernel};
};

// The stencil test that OpenGL applies is the one of the framebuffer drawn into: where it has no stencil buffer every
// fragment passes, and nothing writes a stencil value, even into a depth and stencil renderbuffer attached for its
// depth alone. A test that lets no fragment through, from a window with stencil into one without by the make-current
// alone, and on into an object whose stencil attachment comes and goes while it is bound.
TEST(Renderbuffer, TestsTheStencilOnlyWhereTheFramebufferHasAStencilBuffer) {
  constexpr i32 SIZE = StencilWindows::SIZE;
  forEachFamilyPathAndBinding([&](PlatformId family, VertexPath path, Binding binding) {
    StencilWindows windows(family, path);
    TestLayer& layer = windows.layer;
    GlWindow& shallow = windows.shallow;
    GlContext& gl = layer.gl();
    stencilFuncSeparate(layer, GL_FRONT_AND_BACK, CompareIndex::NEVER, 0, 0xFF);
    layer.enable(GL_STENCIL_TEST);
    layer.validate();
    // How many pixels a white rectangle over the whole framebuffer reaches after a clear to black, and with it the
    // stencil value cleared, where there is one.
    const auto drawnPixels = [&](u32 clearedStencil) {
      std::ranges::fill(gl.clearColor, 0.0f);
      gl.clearStencil = static_cast<i32>(clearedStencil);
      layer.part<GlBuffers>().clear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
      EXPECT_EQ(layer.part<GlDrawing>().draw(TRIANGLES, rectangle(-1, -1, 1, 1, WHITE)), DrawResult::DRAWN);
      const std::vector<u32> pixels = layer.part<GlBuffers>().read(FRONT_BUFFER);
      return std::ranges::count_if(pixels, [](u32 pixel) { return pixel != 0; });
    };
    constexpr std::ptrdiff_t ALL = SIZE * SIZE;
    EXPECT_EQ(drawnPixels(0), 0) << "in the window with stencil";
    ASSERT_TRUE(layer.makeCurrentAlone(shallow));
    EXPECT_EQ(drawnPixels(0), ALL) << "in the window without stencil";

    GlFramebuffers& framebuffers = layer.part<GlFramebuffers>();
    GlFramebuffer& framebuffer = framebuffers.create();
    GlRenderbuffer* color = framebuffers.createRenderbuffer(GL_RGBA8, SIZE, SIZE);
    GlRenderbuffer* depth = framebuffers.createRenderbuffer(GL_DEPTH24_STENCIL8, SIZE, SIZE);
    ASSERT_TRUE(color && depth);
    framebuffers.attach(framebuffer, Attachment::COLOR0, *color);
    framebuffers.attach(framebuffer, Attachment::DEPTH, *depth);
    ASSERT_TRUE(framebuffers.bind(&framebuffer, binding));
    EXPECT_EQ(drawnPixels(0x5A), ALL) << "in the object whose renderbuffer is attached for depth alone";
    framebuffers.attach(framebuffer, Attachment::STENCIL, *depth);
    EXPECT_EQ(drawnPixels(0x33), 0) << "with the renderbuffer attached for stencil too";
    framebuffers.detach(framebuffer, Attachment::STENCIL);
    EXPECT_EQ(drawnPixels(0x5A), ALL) << "once the stencil attachment is detached";
    layer.disable(GL_STENCIL_TEST);
    layer.enable(GL_STENCIL_TEST);
    EXPECT_EQ(drawnPixels(0x5A), ALL) << "with the test switched off and on again";
    // The stencil values are those of the last clear while the renderbuffer was attached for stencil.
    for (const u32 word : layer.part<GlBuffers>().read(DEPTH_BUFFER)) ASSERT_EQ(word >> 24, 0x33u);

    ASSERT_TRUE(framebuffers.bind(nullptr, binding));
    EXPECT_EQ(layer.kernel.problems(), std::vector<std::string>{});
  });
}

// The same for a copy of depths: the chip's blit moves whole words, and so may copy only into a depth buffer whose
// words hold no stencil. It goes by the depth and stencil buffer that the context took, and not by the depth buffer
// that another context has attached in its place since, which holds none: it leaves the copy to the layer, and the
// stencil values where they were.
TEST(Renderbuffer, CopiesDepthsByTheDepthBufferThatItTookWhileAnotherContextOfTheGroupReplacesIt) {
  forEachFamilyPathAndBinding([&](PlatformId family, VertexPath path, Binding binding) {
    Stage stage({family, path});
    GlLayer& attaching = stage.layer();
    GlLayer& copying = stage.addContext();
    GlFramebuffers& framebuffers = attaching.part<GlFramebuffers>();
    GlFramebuffer& framebuffer = framebuffers.create();
    GlRenderbuffer* color = framebuffers.createRenderbuffer(GL_RGBA8, WIDTH, HEIGHT);
    GlRenderbuffer* depthStencil = framebuffers.createRenderbuffer(GL_DEPTH24_STENCIL8, WIDTH, HEIGHT);
    GlRenderbuffer* depth = framebuffers.createRenderbuffer(GL_DEPTH_COMPONENT24, WIDTH, HEIGHT);
    ASSERT_TRUE(color && depthStencil && depth);
    framebuffers.attach(framebuffer, Attachment::COLOR0, *color);
    framebuffers.attach(framebuffer, Attachment::DEPTH, *depthStencil);
    framebuffers.attach(framebuffer, Attachment::STENCIL, *depthStencil);
    ASSERT_TRUE(framebuffers.bind(&framebuffer, binding));
    attaching.flush();

    stage.switchTo(copying);
    ASSERT_TRUE(binding == Binding::MAKE_CURRENT ? copying.makeCurrent(framebuffer.drawable)
                                                 : copying.changeDrawable(framebuffer.drawable));
    GlContext& gl = copying.gl();
    GlBuffers& buffers = copying.part<GlBuffers>();
    gl.viewport = gl.scissor = {0, 0, WIDTH, HEIGHT};
    gl.clearDepth = 0.75;
    gl.clearStencil = 0x5A;
    buffers.clear(GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    gl.scissor = {0, 0, WIDTH / 2, HEIGHT};
    gl.clearDepth = 0.25;
    gl.clearStencil = 0x11;
    copying.enable(GL_SCISSOR_TEST);
    buffers.clear(GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    copying.disable(GL_SCISSOR_TEST);
    // Every state in which the chip's blit copies depths into words that hold none.
    std::ranges::fill(gl.colorMask, 0);
    gl.depthFunction = CompareIndex::ALWAYS;
    copying.enable(GL_DEPTH_TEST);
    copying.validate();
    copying.flush();

    framebuffers.attach(framebuffer, Attachment::DEPTH, *depth);
    framebuffers.detach(framebuffer, Attachment::STENCIL);
    attaching.flush();
    buffers.copyLeftToLayer.reset();
    buffers.copyPixels({0, 0, WIDTH / 2, HEIGHT}, WIDTH / 2, 0, GlBuffers::Copy::PLAIN, GL_DEPTH,
                       GlBuffers::CopyEntry::BLIT_ONLY);
    EXPECT_TRUE(buffers.copyLeftToLayer) << "blitted over the stencil values";
    copying.finish();

    // The stencil values that the context took, read once they are attached again.
    framebuffers.attach(framebuffer, Attachment::DEPTH, *depthStencil);
    framebuffers.attach(framebuffer, Attachment::STENCIL, *depthStencil);
    const std::vector<u32> words = buffers.read(DEPTH_BUFFER, {WIDTH / 2, 0, WIDTH / 2, HEIGHT});
    EXPECT_EQ(std::ranges::count_if(words, [](u32 word) { return word >> 24 != 0x5A; }), 0)
        << "of the copy's destination, stencil values changed";

    copying.release();
    ASSERT_TRUE(framebuffers.bind(nullptr, binding));
    EXPECT_EQ(stage.kernel().problems(), std::vector<std::string>{});
  });
}

// The stencil test and its writes follow each take of the framebuffer along a road of them, with the test on all the
// way: a window with stencil, an object whose depth and stencil renderbuffer is attached at both points, the window
// again, a window without stencil by a make-current alone and back, the object again, and the object with the
// renderbuffer at its depth point alone. Draws write a stencil value only where the framebuffer has a stencil buffer,
// and each buffer keeps the values that its own draws wrote.
TEST(Renderbuffer, WritesTheStencilOnlyIntoTheStencilBufferOfEachFramebufferTaken) {
  constexpr i32 SIZE = StencilWindows::SIZE;
  constexpr std::ptrdiff_t ALL = SIZE * SIZE;
  constexpr u32 IN_WINDOW = 0x77, IN_OBJECT = 0x11, ELSEWHERE = 0x99;
  forEachFamilyPathAndBinding([&](PlatformId family, VertexPath path, Binding binding) {
    StencilWindows windows(family, path);
    TestLayer& layer = windows.layer;
    GlWindow& shallow = windows.shallow;
    GlContext& gl = layer.gl();
    stencilOpSeparate(layer, GL_FRONT_AND_BACK, StencilOpIndex::KEEP, StencilOpIndex::KEEP, StencilOpIndex::REPLACE);
    layer.enable(GL_STENCIL_TEST);
    layer.validate();
    GlBuffers& buffers = layer.part<GlBuffers>();
    // How many pixels a white rectangle reaches, after a clear of the colour alone, where the stencil equals the
    // value; what it passes is given the value again.
    const auto drawnWhere = [&](u32 value) {
      stencilFuncSeparate(layer, GL_FRONT_AND_BACK, CompareIndex::EQUAL, value, 0xFF);
      std::ranges::fill(gl.clearColor, 0.0f);
      buffers.clear(GL_COLOR_BUFFER_BIT);
      EXPECT_EQ(layer.part<GlDrawing>().draw(TRIANGLES, rectangle(-1, -1, 1, 1, WHITE)), DrawResult::DRAWN);
      const std::vector<u32> pixels = buffers.read(FRONT_BUFFER);
      return std::ranges::count_if(pixels, [](u32 pixel) { return pixel != 0; });
    };
    // A draw that passes everywhere and gives every pixel the value, where there is a stencil buffer.
    const auto write = [&](u32 value) {
      stencilFuncSeparate(layer, GL_FRONT_AND_BACK, CompareIndex::ALWAYS, value, 0xFF);
      EXPECT_EQ(layer.part<GlDrawing>().draw(TRIANGLES, rectangle(-1, -1, 1, 1, WHITE)), DrawResult::DRAWN);
    };
    const auto stencilValues = [&] {
      std::set<u32> values;
      for (const u32 word : buffers.read(DEPTH_BUFFER)) values.insert(word >> 24);
      return values;
    };

    write(IN_WINDOW);
    EXPECT_EQ(drawnWhere(IN_WINDOW), ALL) << "in the window with stencil";

    GlFramebuffers& framebuffers = layer.part<GlFramebuffers>();
    GlFramebuffer& framebuffer = framebuffers.create();
    GlRenderbuffer* color = framebuffers.createRenderbuffer(GL_RGBA8, SIZE, SIZE);
    GlRenderbuffer* depth = framebuffers.createRenderbuffer(GL_DEPTH24_STENCIL8, SIZE, SIZE);
    ASSERT_TRUE(color && depth);
    framebuffers.attach(framebuffer, Attachment::COLOR0, *color);
    framebuffers.attach(framebuffer, Attachment::DEPTH, *depth);
    framebuffers.attach(framebuffer, Attachment::STENCIL, *depth);
    ASSERT_TRUE(framebuffers.bind(&framebuffer, binding));
    write(IN_OBJECT);
    EXPECT_EQ(drawnWhere(IN_WINDOW), 0) << "in the object";
    EXPECT_EQ(drawnWhere(IN_OBJECT), ALL) << "in the object";

    ASSERT_TRUE(framebuffers.bind(nullptr, binding));
    EXPECT_EQ(drawnWhere(IN_WINDOW), ALL) << "in the window again";
    ASSERT_TRUE(layer.makeCurrentAlone(shallow));
    write(ELSEWHERE);
    EXPECT_EQ(drawnWhere(IN_OBJECT), ALL) << "in the window without stencil";
    ASSERT_TRUE(layer.makeCurrentAlone(layer.window));
    EXPECT_EQ(drawnWhere(ELSEWHERE), 0) << "back in the window with stencil";
    EXPECT_EQ(drawnWhere(IN_WINDOW), ALL) << "back in the window with stencil";
    EXPECT_EQ(stencilValues(), std::set{IN_WINDOW});

    ASSERT_TRUE(framebuffers.bind(&framebuffer, binding));
    EXPECT_EQ(drawnWhere(IN_OBJECT), ALL) << "in the object again";
    framebuffers.detach(framebuffer, Attachment::STENCIL);
    write(ELSEWHERE);
    EXPECT_EQ(drawnWhere(IN_WINDOW), ALL) << "in the object with the renderbuffer at its depth point alone";
    EXPECT_EQ(stencilValues(), std::set{IN_OBJECT}) << "written through the depth point";
    framebuffers.attach(framebuffer, Attachment::STENCIL, *depth);
    EXPECT_EQ(drawnWhere(IN_OBJECT), ALL) << "with the renderbuffer at the stencil point again";

    ASSERT_TRUE(framebuffers.bind(nullptr, binding));
    EXPECT_EQ(layer.kernel.problems(), std::vector<std::string>{});
  });
}

}  // namespace
}  // namespace testkit
