#pragma once

#include <list>
#include <map>

#include "norl3d/core/feature_words.h"
#include "testkit/chip/chip.h"
#include "testkit/gl_layer/gl_buffers.h"
#include "testkit/gl_layer/gl_programs.h"
#include "testkit/gl_layer/gl_textures.h"
#include "testkit/gl_layer/test_layer.h"
#include "tests/frames/expected_frame.h"

namespace testkit {

// Who transforms the vertices.
enum class VertexPath { LAYER, CHIP };

struct StageSetup {
  norl3d::PlatformId family = norl3d::PlatformId::P4;
  VertexPath path = VertexPath::CHIP;
  // A chip with these errata and tiled memory, X-tiled on the odd platforms and Y-tiled on the even ones, which runs
  // each batch as late as it can.
  std::vector<norl3d::Feature> errata;
  // A back buffer besides the front one, which then takes the draws until the draw buffers change. Each buffer is
  // compared with a frame of its own.
  bool backBuffer = false;
  // The window, which scenes take to be 41 by 29 pixels.
  i32 width = 41;
  i32 height = 29;
  u32 depthBits = 24;  // 16, in tiled memory as errata have it, or 24 with 8 of stencil
  // The setting that turns the early depth test on, which lets the chip settle depth and stencil before the kernel.
  bool earlyDepthTest = false;
  // Where the window starts on its display (WindowFormat).
  i32 left = 0;
  i32 top = 0;
};

// A texture of the layer, and what it holds.
struct StageTexture {
  GlTexture& object;
  std::vector<Vec4> texels;

  // The nearest texel, under the object's wrap modes.
  Vec4 at(const Vec4& coordinates) const;
};

// A window on a chip. What a scene draws through it goes both to the library and into the frame that is expected.
class Stage {
 public:
  static constexpr i32 WIDTH = 41, HEIGHT = 29;
  using Matrix = std::array<float, 16>;

  explicit Stage(const StageSetup& setup);

  // The context that draws. A test changes its state in place, and then validates it.
  GlLayer& layer() { return *current_; }
  dev::GlContext& gl() { return layer().gl(); }
  GlPrograms& programs() { return layer().part<GlPrograms>(); }
  KernelDriver& kernel() { return system_.kernel; }
  // One more context on the window, which shares with the first.
  GlLayer& addContext();
  // Without the flush, each context stays current as if on a thread of its own: the batch of the one that was drawing
  // waits, and the other is made current only the first time.
  void switchTo(GlLayer& context, bool flushesFirst = true);
  // Contexts on the window in a share group of their own. Each has its texture records from the start, before any of
  // them has a library context, as with an application that makes all its contexts before it draws.
  std::vector<GlLayer*> addShareGroup(u32 count);
  // Destroys a context that is not the current one, as an application deletes it. The first keeps its layer's
  // records, which the stage still needs; another goes whole.
  void destroyContext(GlLayer& context);

  // Of random colours.
  StageTexture addTexture(u32 width, u32 height);
  void bindTexture(u32 unit, GlTexture* texture);

  // What the vertex stage does to the position, the clip distances and fog. It starts as the fixed-function one, which
  // transforms by programs().matrix. While the fixed-function stage is in use, the colours are lit, the texture
  // coordinates generated and multiplied by the texture matrices, and the fog coordinate taken from its source, with
  // the factor at each vertex on the layer's path, before it runs.
  std::function<void(GlVertex&)> vertexStage;
  void transform(GlVertex& vertex);
  void shadeFixedFunction(GlVertex& vertex);
  // Where a program writes the depth, what it writes; otherwise none.
  DepthShading fragmentDepth;
  // False while the program in use writes no colour: its fragments leave the colour buffers as they are.
  bool programWritesColor = true;
  // Where the program's colours differ by draw buffer: the shading of the buffer at a place, or none where the program
  // gives that buffer no colour. A place that is not listed takes the shading of the draw.
  std::map<u32, std::optional<Shading>> shadingByPlace;

  // The mask has GlClearBits.
  void clear(const Vec4& color, u32 mask = dev::GL_COLOR_BUFFER_BIT | dev::GL_DEPTH_BUFFER_BIT);
  void draw(dev::PrimitiveMode mode, const std::vector<GlVertex>& vertices, const Shading& shading = primaryColor,
            u32 attributes = GlDrawing::POSITION_AND_COLOR);
  // Copies pixels of the read buffer, or depths, to the raster position in the window, through the library's entry
  // that the layer calls. The fragments of a depth copy take the raster colour, which is the layer's to give them.
  Vec4 rasterColor{1, 1, 1, 1};
  void copyPixels(const dev::Box& from, float rasterX, float rasterY, u32 type = dev::GL_COLOR,
                  GlBuffers::CopyEntry entry = GlBuffers::CopyEntry::ANY_ROUTE);
  // Runs once, after the next draw or copy.
  std::function<void()> afterNextDraw;
  // A swap that shows the back buffer, which keeps what it had.
  void swapBuffers();
  // The front buffer is expected to show what the back buffer holds, as a copy of one over the other leaves it.
  void expectBackBufferShown();
  // Takes the buffers' rows in the other order, as a context that goes on from a window into an application's
  // framebuffer does, or back. What the buffers hold stays where it lies, and so the window shows it mirrored.
  void turnRows();
  // The second half of draw().
  void expect(dev::PrimitiveMode mode, std::vector<GlVertex> vertices, const Shading& shading = primaryColor);

  // Both flush every context and finish first. The differences are empty when the frame is right, the depth and stencil
  // buffers included.
  const ChipActivity& activity();
  std::string differences();

  const VertexPath path;
  const bool hasBackBuffer;
  const i32 width, height;

 private:
  void light(const std::array<double, 4>& eye, const std::array<double, 4>& normal, GlVertex& vertex);
  void lightFace(const std::array<double, 4>& eye, const std::array<double, 4>& normal, bool back,
                 const GlVertex& given, Vec4& color, Vec4& secondaryColor);
  void fog(const std::array<double, 4>& eye, GlVertex& vertex);

  TestLayer system_;
  std::list<GlLayer> otherContexts_;
  GlLayer* current_ = &system_;
  Chip chip_;
  std::vector<ExpectedFrame> expected_;  // by place: the front buffer, and the back one if there is one
  u32 textureCount_ = 0;
};

}  // namespace testkit
