#pragma once

#include <algorithm>
#include <cstring>
#include <optional>
#include <span>

#include "testkit/gl_layer/gl_framebuffers.h"
#include "tests/frames/stage.h"

namespace testkit {

// The two sides that may transform vertices: the OpenGL layer's stand-in and the chip.
inline constexpr VertexPath PATHS[] = {VertexPath::LAYER, VertexPath::CHIP};

// Runs the test on families 4 and 8, on both paths and for both ways of telling the library of a framebuffer object
// bound, each under a trace that names them.
template <class Test>
void forEachFamilyPathAndBinding(Test test) {
  for (const norl3d::PlatformId family : {norl3d::PlatformId::P4, norl3d::PlatformId::P8}) {
    for (const VertexPath path : PATHS) {
      for (const Binding binding : {Binding::MAKE_CURRENT, Binding::DRAWABLE_CHANGED}) {
        SCOPED_TRACE(testing::Message() << "family " << norl3d::valueOf(family)
                                        << (path == VertexPath::CHIP ? ", chip" : ", layer") << ", "
                                        << nameOf(binding));
        test(family, path, binding);
      }
    }
  }
}

struct Scene {
  const char* name;
  void (*draw)(Stage&);
  // The layer's stand-in runs no programs, so some scenes have only the chip's path.
  std::vector<VertexPath> paths{std::begin(PATHS), std::end(PATHS)};

  friend std::ostream& operator<<(std::ostream& out, const Scene& scene) { return out << scene.name; }
};

std::vector<Scene> fixedFunctionScenes();
std::vector<Scene> arbProgramScenes();
std::vector<Scene> glslScenes();
std::vector<Scene> primitiveScenes();
std::vector<Scene> samplerScenes();
std::vector<Scene> outputMergerScenes();
std::vector<Scene> stippleScenes();
std::vector<Scene> fixedVertexScenes();
void drawRandomScene(Stage& stage, u64 seed);

// The polygon modes of the two faces, and the faces culled if any.
struct FaceModes {
  dev::PolygonMode front, back;
  std::optional<dev::CullFaceIndex> cullFace;
  bool isSmooth;
};
// Every polygon primitive, with faces of both orientations, in those modes.
void drawFacesInTheirModes(Stage& stage, const FaceModes& modes);
// Every polygon primitive under patterns of polygon stipple that change from one draw to the next.
void drawStippledPolygons(Stage& stage);

// From here on the stage draws into buffers that keep the window's lowest row first, as an application's framebuffer
// does.
inline void keepLowestRowFirst(Stage& stage) {
  stage.gl().drawDrawable->framebuffer->yInverted = 0;
  stage.layer().procs().drawableChanged(stage.layer().context());
}

// The chip families, each with some of the errata that change a kernel or its state.
struct Family {
  norl3d::PlatformId id;
  std::vector<norl3d::Feature> errata;
};

inline const Family FAMILIES[] = {
    {norl3d::PlatformId::P3,
     {norl3d::Feature::SEND_DEST_DEPENDENCY, norl3d::Feature::READ_SEND_RESPONSE,
      norl3d::Feature::CONSTANTS_THROUGH_RENDER_CACHE, norl3d::Feature::LIMIT_SIMD32_PAYLOAD,
      norl3d::Feature::TWO_VERTEX_ELEMENTS_MINIMUM, norl3d::Feature::NEGATIVE_W_CLIP_FLAG,
      norl3d::Feature::ADD_ZERO_TO_POSITION}},
    {norl3d::PlatformId::P4,
     {norl3d::Feature::LINEAR_SCRATCH_SIZE, norl3d::Feature::ALIGN_STATE_TO_CACHE_LINE,
      norl3d::Feature::LIMIT_VS_URB_ENTRIES, norl3d::Feature::FORCE_CLIP_MODE}},
    {norl3d::PlatformId::P6,
     {norl3d::Feature::CLIP_SCREEN_SPACE_POSITIONS, norl3d::Feature::REPEAT_CONSTANT_URB_PACKET,
      norl3d::Feature::FLUSH_FOR_PIXEL_CONSTANTS}},
    {norl3d::PlatformId::P7,
     {norl3d::Feature::KERNEL_CLIP_MODE, norl3d::Feature::NO_STATE_PREFETCH, norl3d::Feature::ALWAYS_SEND_CONSTANTS,
      norl3d::Feature::REALLOCATE_WHOLE_URB}},
    {norl3d::PlatformId::P8,
     {norl3d::Feature::TWO_VERTEX_ELEMENTS_MINIMUM, norl3d::Feature::NO_STATE_PREFETCH,
      norl3d::Feature::DISABLE_VERTEX_CACHE}},
};

// ---- What scenes are made of.

constexpr Vec4 RED{1, 0, 0, 1}, GREEN{0, 1, 0, 0.5f}, BLUE{0, 0, 1, 0}, WHITE{1, 1, 1, 1}, AMBER{1, 0.7f, 0.1f, 0.8f};

constexpr u32 TEXTURED = GlDrawing::POSITION_AND_COLOR | 1u << dev::ATTRIBUTE_TEX_COORD0;

// A vertex that projects to (x, y, z).
inline GlVertex vertexAt(float x, float y, float z, float w, const Vec4& color, const Vec4& texCoord = {0, 0, 0, 1}) {
  return {.position = {x * w, y * w, z * w, w}, .color = color, .texCoords = {texCoord}};
}

// Two triangles over the rectangle between the corners, counter-clockwise, at one depth.
inline std::vector<GlVertex> rectangle(float x0, float y0, float x1, float y1, float z, const Vec4& color) {
  const auto at = [&](float x, float y) { return vertexAt(x, y, z, 1, color); };
  const GlVertex a = at(x0, y0), b = at(x1, y0), c = at(x1, y1), d = at(x0, y1);
  return {a, b, c, a, c, d};
}

// The same in the plane z = 0.
inline std::vector<GlVertex> rectangle(float x0, float y0, float x1, float y1, const Vec4& color) {
  return rectangle(x0, y0, x1, y1, 0, color);
}

// An RGBA8 image as a frame compares it: a word each, blue in the low byte, bottom row first.
inline std::vector<u32> asPixels(std::span<const u8> texels) {
  std::vector<u32> pixels(texels.size() / 4);
  std::memcpy(pixels.data(), texels.data(), texels.size());
  return pixels;
}

// Counter-clockwise, over half of the window, and with a different w at each corner.
inline std::vector<GlVertex> slantedTriangle() {
  return {vertexAt(-0.9f, -0.8f, -0.5f, 1, RED, {-0.4f, -0.3f, 0, 1}),
          vertexAt(0.95f, -0.6f, 0.2f, 4, GREEN, {1.7f, 0.1f, 0, 2}),
          vertexAt(-0.2f, 0.9f, 0.8f, 2, BLUE, {0.3f, 1.6f, 0, 1.5f})};
}

// Makes the matrix put what is drawn from now on into one cell of a grid over the window.
inline void useCell(Stage& stage, u32 cell, u32 columns, u32 rows) {
  const float width = 1.0f / columns, height = 1.0f / rows;
  const float x = (2 * (cell % columns) + 1) * width - 1, y = (2 * (cell / columns) + 1) * height - 1;
  stage.programs().matrix = {width, 0, 0, x, 0, height, 0, y, 0, 0, 1, 0, 0, 0, 0, 1};
}

template <typename Formula>
Vec4 perChannel(Formula formula) {
  return {formula(0), formula(1), formula(2), formula(3)};
}

inline Vec4 operator*(const Vec4& a, const Vec4& b) {
  return perChannel([&](u32 c) { return a[c] * b[c]; });
}
inline Vec4 operator+(const Vec4& a, const Vec4& b) {
  return perChannel([&](u32 c) { return a[c] + b[c]; });
}

// What the texture environment looks up with: OpenGL divides every coordinate by q.
inline Vec4 projected(const Vec4& coordinates) {
  const float q = coordinates[3];
  return {coordinates[0] / q, coordinates[1] / q, coordinates[2] / q, 1};
}

// Linear fog towards a grey blue, whole from `start` on and gone at `end`.
inline void useLinearFog(dev::GlContext& gl, float start, float end) {
  std::ranges::copy(Vec4{0.6f, 0.7f, 0.9f, 0.1f}, gl.fogColor);
  gl.fogMode = static_cast<u32>(dev::FogModeIndex::LINEAR);
  gl.fogEnd = end;
  gl.fogScale = 1 / (end - start);
}

// Fog leaves alpha alone.
inline Vec4 fogged(const dev::GlContext& gl, const Vec4& color, float factor) {
  const float kept = std::clamp(factor, 0.0f, 1.0f);
  return perChannel([&](u32 c) { return c == 3 ? color[c] : kept * color[c] + (1 - kept) * gl.fogColor[c]; });
}

}  // namespace testkit
