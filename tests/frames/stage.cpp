#include "tests/frames/stage.h"

#include <cmath>
#include <numeric>

#include "testkit/gl_layer/gl_buffers.h"
#include "testkit/support/seeds.h"

namespace testkit {

using namespace dev;

namespace {

constexpr u32 BACKGROUND_PIXEL = 0x33003366;
constexpr Vec4 BACKGROUND{0.0f, 0.2f, 0.4f, 0.2f};

TestSetup systemFor(const StageSetup& setup) {
  const auto prepare = [&](TestSystem& system) {
    system.process.settings[Setting::SOFTWARE_VERTICES] = setup.path == VertexPath::LAYER;
    system.process.settings[Setting::CLIP_PLANES_IN_PROGRAMS] = 1;
    // Linear buffers share one pixel size, so a depth buffer of 16 bits beside colours of 32 needs tiled memory.
    if (!setup.errata.empty() || setup.depthBits != 24)
      system.kernel.tiling = valueOf(setup.family) % 2 != 0 ? ChipTiling::X : ChipTiling::Y;
    if (setup.errata.empty()) return;
    for (norl3d::Feature erratum : setup.errata) {
      system.kernel.description.kernelBlockB[valueOf(erratum) / 32] |= 1u << valueOf(erratum) % 32;
    }
    system.kernel.lag = 8;
  };
  return {setup.family,
          {.width = setup.width,
           .height = setup.height,
           .depthBits = setup.depthBits,
           .doubleBuffered = setup.backBuffer,
           .left = setup.left,
           .top = setup.top},
          prepare};
}

u32 texelIndex(float coordinate, u32 size, WrapIndex wrap) {
  const float whole = std::floor(coordinate), fraction = coordinate - whole;
  const bool mirrors = wrap == WrapIndex::MIRRORED_REPEAT && std::fmod(whole, 2.0f) != 0;
  const float wrapped = wrap == WrapIndex::CLAMP_TO_EDGE ? coordinate : mirrors ? 1 - fraction : fraction;
  return static_cast<u32>(std::clamp(wrapped * size, 0.0f, size - 1.0f));
}

}  // namespace

Vec4 StageTexture::at(const Vec4& coordinates) const {
  const TextureOutline& outline = object.outline;
  return texels[texelIndex(coordinates[1], outline.height, object.wrap[1]) * outline.width +
                texelIndex(coordinates[0], outline.width, object.wrap[0])];
}

Stage::Stage(const StageSetup& setup)
    : vertexStage([this](GlVertex& vertex) { transform(vertex); }),
      path(setup.path),
      hasBackBuffer(setup.backBuffer),
      width(setup.width),
      height(setup.height),
      system_(systemFor(setup)),
      chip_(system_.kernel) {
  for (u32 place = FRONT_BUFFER; place <= (hasBackBuffer ? BACK_BUFFER : FRONT_BUFFER); ++place) {
    expected_.emplace_back(width, height, BACKGROUND, setup.depthBits, place);
    system_.part<GlBuffers>().write(place, std::vector(width * height, BACKGROUND_PIXEL));
  }
  system_.part<GlBuffers>().write(DEPTH_BUFFER, std::vector(width * height, expected_[0].farthestWord()));
}

GlLayer& Stage::addContext() {
  GlLayer& context = otherContexts_.emplace_back(system_.process, &system_);
  EXPECT_TRUE(context.createContext());
  return context;
}

void Stage::switchTo(GlLayer& context) {
  layer().flush();
  current_ = &context;
  EXPECT_TRUE(context.makeCurrent(system_.window));
}

StageTexture Stage::addTexture(u32 width, u32 height) {
  Random random(++textureCount_);
  Bytes bytes;
  std::vector<Vec4> texels(width * height);
  for (Vec4& texel : texels) {
    for (u32 channel : {2, 1, 0, 3}) texel[channel] = bytes.emplace_back(random.below(256)) / 255.0f;
  }
  return {layer().part<GlTextures>().create({.width = width, .height = height}, bytes), texels};
}

void Stage::bindTexture(u32 unit, GlTexture* texture) { layer().part<GlTextures>().bind(unit, texture); }

void Stage::transform(GlVertex& vertex) {
  const Vec4 object = vertex.position;
  const auto dot = [&](const float* row) { return std::inner_product(object.begin(), object.end(), row, 0.0f); };
  for (u32 row = 0; row < 4; ++row) vertex.position[row] = dot(&programs().matrix[4 * row]);
  for (u32 plane = 0; plane < vertex.clipDistances.size(); ++plane) {
    if (gl().enabledClipPlanes >> plane & 1) vertex.clipDistances[plane] = dot(gl().userClipPlanes[plane].plane);
  }
}

void Stage::clear(const Vec4& color, u32 mask) {
  std::ranges::copy(color, gl().clearColor);
  layer().part<GlBuffers>().clear(mask);
  for (ExpectedFrame& frame : expected_) frame.clear(gl(), mask);
}

void Stage::copyPixels(const Box& from, float rasterX, float rasterY, u32 type, PixelRectEntry entry) {
  if (!entry) entry = gl().dispatch.pixelRectB;
  entry(layer().context(), rasterX, rasterY, from.x, from.y, from.width, from.height, type, 0);
  const ExpectedFrame& source = expected_.at(gl().drawDrawable->framebuffer->readBuffer);
  for (ExpectedFrame& frame : expected_) frame.copyPixels(gl(), source, from, rasterX, rasterY, type);
}

void Stage::draw(PrimitiveMode mode, const std::vector<GlVertex>& vertices, const Shading& shading, u32 attributes) {
  GlDrawing& drawing = layer().part<GlDrawing>();
  drawing.vertexStage = vertexStage;
  EXPECT_EQ(drawing.draw(mode, vertices, attributes), DrawResult::DRAWN);
  expect(mode, vertices, shading);
}

void Stage::expect(PrimitiveMode mode, std::vector<GlVertex> vertices, const Shading& shading) {
  std::ranges::for_each(vertices, vertexStage);
  for (ExpectedFrame& frame : expected_) frame.draw(gl(), mode, vertices, shading, fragmentDepth);
}

const ChipActivity& Stage::activity() {
  layer().finish();
  return chip_.activity();
}

std::string Stage::differences() {
  GlBuffers& buffers = layer().part<GlBuffers>();
  std::string differences;
  for (u32 place = 0; place < expected_.size(); ++place) {
    if (const std::string found = expected_[place].compare(buffers.read(place)); !found.empty())
      differences += (place == BACK_BUFFER ? "in the back buffer: " : "") + found;
  }
  if (const std::string depth = expected_[0].compareDepthAndStencil(buffers.read(DEPTH_BUFFER)); !depth.empty())
    differences += "in the depth buffer: " + depth;
  return differences;
}

}  // namespace testkit
