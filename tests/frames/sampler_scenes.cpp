// Mipmapped, filtered and wrapped textures, sampled by the chip model and checked against OpenGL's sampling formulas.

#include <cmath>
#include <cstring>
#include <list>
#include <span>

#include "testkit/gl_layer/gl_programs.h"
#include "testkit/gl_layer/gl_shaders.h"
#include "testkit/support/seeds.h"
#include "tests/frames/scenes.h"

namespace testkit {
namespace {

using namespace dev;
using enum PrimitiveMode;
using enum FilterIndex;

constexpr u32 COMPARE_R_TO_TEXTURE = 0x884E;

// A texel's place in a level: column, row and slice.
using Place = std::array<i64, 3>;
// The texels of a level, asked for only inside it.
using Texels = std::function<Vec4(u32 level, const Place& place)>;

// OpenGL's lookup in a texture, by the object's parameters, of texels that the caller gives. A cube's face has been
// chosen, and its coordinates are those on the face.
class Lookup {
 public:
  explicit Lookup(const GlTexture& object, float unitBias = 0) : unitBias(unitBias), object_(object) {}

  // With the level of detail at the base level, before the biases and clamps.
  Vec4 sample(const Vec4& coordinates, float lod, const Texels& texels) const {
    const TextureObject& t = object_;
    const float lambda = std::clamp(lod + t.lodBias + unitBias, t.minLod, t.maxLod);
    const bool sharpMagnification =
        t.magFilter == LINEAR && (t.minFilter == NEAREST_MIPMAP_NEAREST || t.minFilter == NEAREST_MIPMAP_LINEAR);
    const u32 base = static_cast<u32>(t.baseLevel);
    const u32 last = std::min(object_.outline.levelCount - 1, static_cast<u32>(t.maxLevel));
    if (lambda <= (sharpMagnification ? 0.5f : 0.0f)) return filtered(base, coordinates, t.magFilter == LINEAR, texels);
    const bool linear =
        t.minFilter == LINEAR || t.minFilter == LINEAR_MIPMAP_NEAREST || t.minFilter == LINEAR_MIPMAP_LINEAR;
    switch (t.minFilter) {
      case NEAREST:
      case LINEAR: return filtered(base, coordinates, linear, texels);
      case NEAREST_MIPMAP_NEAREST:
      case LINEAR_MIPMAP_NEAREST: {
        const u32 level = lambda <= 0.5f ? base : base + static_cast<u32>(std::ceil(lambda + 0.5f)) - 1;
        return filtered(std::min(level, last), coordinates, linear, texels);
      }
      default: {
        const u32 lower = std::min(base + static_cast<u32>(std::floor(lambda)), last);
        const float fraction = lambda - std::floor(lambda);
        const Vec4 a = filtered(lower, coordinates, linear, texels),
                   b = filtered(std::min(lower + 1, last), coordinates, linear, texels);
        return perChannel([&](u32 c) { return lower == last ? a[c] : (1 - fraction) * a[c] + fraction * b[c]; });
      }
    }
  }

  const float unitBias;

 private:
  u32 axes() const {
    switch (object_.target) {
      case TextureTarget::ONE_D: return 1;
      case TextureTarget::VOLUME: return 3;
      default: return 2;
    }
  }

  Place sizeOf(u32 level) const {
    const TextureOutline& outline = object_.outline;
    return {std::max(outline.width >> level, 1u), std::max(outline.height >> level, 1u),
            std::max(outline.depth >> level, 1u)};
  }

  // The texel at a place that may lie outside the level, or the border colour.
  Vec4 texelAt(u32 level, Place place, const Texels& texels) const {
    const Place size = sizeOf(level);
    for (u32 axis = 0; axis < axes(); ++axis) {
      i64& index = place[axis];
      const i64 n = size[axis];
      const WrapIndex wrap = object_.target == TextureTarget::CUBE ? WrapIndex::CLAMP_TO_EDGE : object_.wrap[axis];
      switch (wrap) {
        case WrapIndex::REPEAT: index = (index % n + n) % n; break;
        case WrapIndex::MIRRORED_REPEAT: {
          const i64 folded = (index % (2 * n) + 2 * n) % (2 * n);
          index = folded < n ? folded : 2 * n - 1 - folded;
          break;
        }
        case WrapIndex::CLAMP_TO_BORDER:
          if (index < 0 || index >= n) return std::to_array(object_.borderColor);
          break;
        // Like CLAMP, exact under the nearest filter only.
        case WrapIndex::MIRROR_CLAMP: index = std::min(index < 0 ? -1 - index : index, n - 1); break;
        default: index = std::clamp<i64>(index, 0, n - 1);
      }
    }
    return texels(level, place);
  }

  // A rectangle's coordinates count texels.
  Vec4 filtered(u32 level, const Vec4& coordinates, bool linear, const Texels& texels) const {
    const Place size = sizeOf(level);
    const bool normalized = object_.target != TextureTarget::RECTANGLE;
    std::array<std::array<std::pair<i64, double>, 2>, 3> taps{};  // per axis, two texels and their weights
    for (u32 axis = 0; axis < 3; ++axis) {
      taps[axis] = {{{0, 1}, {0, 0}}};
      if (axis >= axes()) continue;
      const double u = coordinates[axis] * (normalized ? static_cast<double>(size[axis]) : 1.0);
      if (!linear) {
        taps[axis][0].first = static_cast<i64>(std::floor(u));
        continue;
      }
      const double below = std::floor(u - 0.5), weight = u - 0.5 - below;
      taps[axis] = {{{static_cast<i64>(below), 1 - weight}, {static_cast<i64>(below) + 1, weight}}};
    }
    Vec4 sum{};
    for (const auto& [k, wk] : taps[2]) {
      for (const auto& [j, wj] : taps[1]) {
        for (const auto& [i, wi] : taps[0]) {
          if (wi * wj * wk == 0) continue;
          const Vec4 texel = texelAt(level, {i, j, k}, texels);
          for (u32 c = 0; c < 4; ++c) sum[c] += static_cast<float>(wi * wj * wk * texel[c]);
        }
      }
    }
    return sum;
  }

  const GlTexture& object_;
};

// How a format that the layer uploads reads. The bytes are those stored, and RGBA is stored as blue, green, red and
// alpha.
struct UploadedFormat {
  u32 internalFormat, baseFormat, bytes;
};
constexpr UploadedFormat UPLOADED_FORMATS[] = {{GL_RGBA8, GL_RGBA, 4},
                                               {GL_LUMINANCE8, GL_LUMINANCE, 1},
                                               {GL_LUMINANCE8_ALPHA8, GL_LUMINANCE_ALPHA, 2},
                                               {GL_ALPHA8, GL_ALPHA, 1},
                                               {GL_INTENSITY8, GL_INTENSITY, 1}};

const UploadedFormat& uploadedFormat(u32 internalFormat) {
  return *std::ranges::find(UPLOADED_FORMATS, internalFormat, &UploadedFormat::internalFormat);
}

// A value of a luminance, intensity or alpha format, spread over the channels as OpenGL does.
Vec4 spread(u32 baseFormat, float value, float alpha = 1) {
  switch (baseFormat) {
    case GL_LUMINANCE: return {value, value, value, 1};
    case GL_LUMINANCE_ALPHA: return {value, value, value, alpha};
    case GL_ALPHA: return {0, 0, 0, value};
    default: return {value, value, value, value};
  }
}

// What the texture environment's REPLACE makes of a texel on a white fragment.
Vec4 replaced(u32 baseFormat, const Vec4& texel) {
  return baseFormat == GL_ALPHA       ? Vec4{1, 1, 1, texel[3]}
         : baseFormat == GL_LUMINANCE ? Vec4{texel[0], texel[1], texel[2], 1}
                                      : texel;
}

// A texture with texels in every level of every face: random ones, or those of the bytes that the caller gives.
class MipmappedTexture {
 public:
  // A stored byte of a level of a face, by its place in the level.
  using ByteSource = std::function<u8(u32 face, u32 level, std::size_t at)>;

  MipmappedTexture(Stage& stage, const TextureOutline& outline, const ByteSource& byteAt)
      : object_(stage.layer().part<GlTextures>().create(outline)), format_(uploadedFormat(outline.internalFormat)) {
    for (u32 face = 0; face < object_.faceCount; ++face) {
      for (u32 level = 0; level < outline.levelCount; ++level) {
        const TextureLevel& record = object_.level({level, face});
        Bytes bytes(std::size_t{record.width} * record.height * record.depth * format_.bytes);
        for (std::size_t at = 0; at < bytes.size(); ++at) bytes[at] = byteAt(face, level, at);
        std::vector<Vec4>& texels = texels_[face].emplace_back();
        for (std::size_t at = 0; at < bytes.size(); at += format_.bytes) {
          const auto value = [&](u32 k) { return bytes[at + k] / 255.0f; };
          texels.push_back(format_.baseFormat == GL_RGBA
                               ? Vec4{value(2), value(1), value(0), value(3)}
                               : spread(format_.baseFormat, value(0), format_.bytes > 1 ? value(1) : 1));
        }
        stage.layer().part<GlTextures>().load(object_, bytes, {level, face});
      }
    }
  }

  MipmappedTexture(Stage& stage, const TextureOutline& outline, u64 seed)
      : MipmappedTexture(stage, outline, [random = Random(seed)](u32, u32, std::size_t) mutable {
          return static_cast<u8>(random.below(256));
        }) {}

  MipmappedTexture(Stage& stage, u32 size, u32 levelCount, u64 seed)
      : MipmappedTexture(stage, {.width = size, .height = size, .levelCount = levelCount}, seed) {}

  GlTexture& object() { return object_; }
  u32 baseFormat() const { return format_.baseFormat; }

  // With the level of detail at the base level, before the biases and clamps.
  Vec4 sample(const Vec4& coordinates, float lod, u32 face = 0) const {
    return Lookup(object_, unitBias).sample(coordinates, lod, [&](u32 level, const Place& place) {
      const TextureLevel& record = object_.level({level, face});
      return texels_[face][level][(place[2] * record.height + place[1]) * record.width + place[0]];
    });
  }

  float unitBias = 0;

 private:
  GlTexture& object_;
  const UploadedFormat& format_;
  std::array<std::vector<std::vector<Vec4>>, CUBE_FACES> texels_;
};

// A rectangle over pixels [x0, x1) and [y0, y1) of the window, whose coordinates start at `origin` and change by
// `alongX` and `alongY` from one pixel to the next. A projected one has its coordinates multiplied by q.
struct Patch {
  i32 x0, y0, x1, y1;
  Vec4 origin, alongX, alongY;
  float q = 1;

  Vec4 at(double x, double y) const {
    return perChannel(
        [&](u32 c) { return static_cast<float>(origin[c] + alongX[c] * (x - x0) + alongY[c] * (y - y0)); });
  }
  // In texels of a level of these sizes, on the first `axes` axes.
  float lod(const Place& sizes, u32 axes = 2) const {
    const auto length = [&](const Vec4& along) {
      double squares = 0;
      for (u32 axis = 0; axis < axes; ++axis) squares += std::pow(along[axis] * static_cast<double>(sizes[axis]), 2);
      return std::sqrt(squares);
    };
    return static_cast<float>(std::log2(std::max(length(alongX), length(alongY))));
  }
};

std::vector<GlVertex> cornersOf(const Patch& patch) {
  const auto corner = [&](i32 x, i32 y) {
    const Vec4 c = patch.at(x, y);
    return vertexAt(2.0f * x / Stage::WIDTH - 1, 2.0f * y / Stage::HEIGHT - 1, 0, 1, WHITE,
                    {c[0] * patch.q, c[1] * patch.q, c[2] * patch.q, patch.q});
  };
  return {corner(patch.x0, patch.y0), corner(patch.x1, patch.y0), corner(patch.x0, patch.y1),
          corner(patch.x1, patch.y1)};
}

// One of eight cells in two rows, its coordinates changing by `perPixel` along s and t.
Patch patchOf(u32 cell, const Vec4& origin, float perPixel) {
  constexpr i32 WIDTH = Stage::WIDTH / 4, HEIGHT = Stage::HEIGHT / 2;
  const i32 x = static_cast<i32>(cell % 4) * WIDTH, y = static_cast<i32>(cell / 4) * HEIGHT;
  return {x, y, x + WIDTH, y + HEIGHT, origin, {perPixel, 0, 0, 0}, {0, perPixel, 0, 0}};
}

// Each row magnifies or minifies by its own amount, with the texture's, the unit's or no bias, and with clamps and
// limits on the levels, so that each of the filters picks and blends other levels. The chip keeps biases and clamps
// in 64ths, and magnifies only where the level of detail is not above the base level, so the cases keep to both.
void mipmapFilters(Stage& stage) {
  constexpr u32 SIZE = 16, LEVELS = 5;
  const struct {
    FilterIndex minFilter, magFilter;
    float texelsPerPixel;
    float textureBias = 0, unitBias = 0, minLod = -1000, maxLod = 1000;
    i32 baseLevel = 0, maxLevel = 1000;
  } CASES[] = {
      {NEAREST_MIPMAP_NEAREST, NEAREST, 0.6f},
      {NEAREST_MIPMAP_NEAREST, LINEAR, 2.6f},
      {LINEAR_MIPMAP_NEAREST, NEAREST, 5.1f, 0, -1.125f},
      {NEAREST_MIPMAP_LINEAR, NEAREST, 1.7f, 0.625f},
      {LINEAR_MIPMAP_LINEAR, LINEAR, 3.1f},
      {LINEAR_MIPMAP_LINEAR, NEAREST, 0.9f, 0, 0, 2, 1000},
      {LINEAR_MIPMAP_NEAREST, LINEAR, 12, 0, 0, -1000, 1.25f, 0, 3},
      {LINEAR_MIPMAP_LINEAR, LINEAR, 2.3f, 0, 0, -1000, 1000, 1, 3},
  };
  stage.gl().textureEnvironments[0].mode = TexEnvMode::REPLACE;
  for (u32 cell = 0; const auto& c : CASES) {
    MipmappedTexture texture(stage, SIZE, LEVELS, cell + 1);
    GlTexture& object = texture.object();
    object.minFilter = c.minFilter;
    object.magFilter = c.magFilter;
    object.lodBias = c.textureBias;
    object.minLod = c.minLod;
    object.maxLod = c.maxLod;
    object.baseLevel = c.baseLevel;
    object.maxLevel = c.maxLevel;
    texture.unitBias = stage.gl().textureEnvironments[0].lodBias = c.unitBias;
    stage.bindTexture(0, &object);
    const i64 baseSize = SIZE >> c.baseLevel;
    const Patch patch = patchOf(cell++, {0.13f, 0.29f}, c.texelsPerPixel / SIZE);
    stage.draw(
        TRIANGLE_STRIP, cornersOf(patch),
        [&](const GlVertex& f) {
          return texture.sample(f.texCoords[0], patch.lod({baseSize, baseSize, 1}));
        },
        TEXTURED);
  }
}

// Clamps of the level of detail that lie between two levels hold it there, so that a linear mipmap filter blends the
// two and a nearest one picks the level nearer to the clamp, whether the image magnifies or minifies. The chip keeps
// the clamps in 64ths of a level, as the cases do.
void levelClampsBetweenLevels(Stage& stage) {
  constexpr u32 SIZE = 16, LEVELS = 5;
  const struct {
    FilterIndex minFilter, magFilter;
    float texelsPerPixel;
    float minLod = -1000, maxLod = 1000;
    i32 baseLevel = 0;
  } CASES[] = {
      {LINEAR_MIPMAP_LINEAR, LINEAR, 0.6f, 0.5f},
      {LINEAR_MIPMAP_LINEAR, NEAREST, 0.8f, 0.25f, 1000, 1},
      {NEAREST_MIPMAP_NEAREST, NEAREST, 0.7f, 0.5f},
      {NEAREST_MIPMAP_NEAREST, NEAREST, 1.3f, 1.375f},
      {NEAREST_MIPMAP_LINEAR, NEAREST, 3, -1000, 0.75f},
      {LINEAR_MIPMAP_LINEAR, LINEAR, 6, 0.3125f, 1.625f},
      {LINEAR_MIPMAP_NEAREST, LINEAR, 1.1f, 1.625f, 1000, 1},
      {LINEAR_MIPMAP_LINEAR, LINEAR, 2.5f, 2.75f, 2.75f},
  };
  stage.gl().textureEnvironments[0].mode = TexEnvMode::REPLACE;
  for (u32 cell = 0; const auto& c : CASES) {
    MipmappedTexture texture(stage, SIZE, LEVELS, 70 + cell);
    GlTexture& object = texture.object();
    object.minFilter = c.minFilter;
    object.magFilter = c.magFilter;
    object.minLod = c.minLod;
    object.maxLod = c.maxLod;
    object.baseLevel = c.baseLevel;
    stage.bindTexture(0, &object);
    const i64 baseSize = SIZE >> c.baseLevel;
    const Patch patch = patchOf(cell++, {0.13f, 0.29f}, c.texelsPerPixel / SIZE);
    stage.draw(
        TRIANGLE_STRIP, cornersOf(patch),
        [&](const GlVertex& f) {
          return texture.sample(f.texCoords[0], patch.lod({baseSize, baseSize, 1}));
        },
        TEXTURED);
  }
}

// A magnified texture, filtered across its edges under each wrap mode, and sampled outside them. The chip has no mode
// that blends the border colour into the edge as OpenGL's clamp does under a linear filter, so the two clamps that
// stop at the edge are drawn with the nearest filter, under which the edge's texels are exact.
void wrapModes(Stage& stage) {
  const struct {
    WrapIndex s, t;
    FilterIndex filter;
  } CASES[] = {
      {WrapIndex::REPEAT, WrapIndex::MIRRORED_REPEAT, LINEAR},
      {WrapIndex::CLAMP_TO_EDGE, WrapIndex::REPEAT, LINEAR},
      {WrapIndex::CLAMP_TO_BORDER, WrapIndex::CLAMP_TO_BORDER, LINEAR},
      {WrapIndex::MIRRORED_REPEAT, WrapIndex::CLAMP_TO_BORDER, NEAREST},
      {WrapIndex::MIRROR_CLAMP, WrapIndex::CLAMP, NEAREST},
      {WrapIndex::CLAMP, WrapIndex::MIRROR_CLAMP, NEAREST},
  };
  constexpr i32 WIDTH = Stage::WIDTH / 3, HEIGHT = Stage::HEIGHT / 2;
  constexpr float STEP = 0.2f;
  stage.gl().textureEnvironments[0].mode = TexEnvMode::REPLACE;
  for (u32 cell = 0; const auto& c : CASES) {
    MipmappedTexture texture(stage, 4, 1, 20 + cell);
    GlTexture& object = texture.object();
    object.wrap[0] = c.s;
    object.wrap[1] = c.t;
    object.minFilter = object.magFilter = c.filter;
    std::ranges::copy(AMBER, object.borderColor);
    stage.bindTexture(0, &object);
    const i32 x = static_cast<i32>(cell % 3) * WIDTH, y = static_cast<i32>(cell / 3) * HEIGHT;
    const Patch patch{x, y, x + WIDTH, y + HEIGHT, {-1.3f, -1.35f}, {STEP, 0, 0, 0}, {0, STEP, 0, 0}};
    ++cell;
    stage.draw(
        TRIANGLE_STRIP, cornersOf(patch), [&](const GlVertex& f) { return texture.sample(f.texCoords[0], -2); },
        TEXTURED);
  }
}

// OpenGL's border texel: the border colour as a texel of the base format or, for a depth texture, its red as the depth,
// spread by the depth mode as the depths are.
Vec4 borderTexel(u32 baseFormat, u32 depthMode, const Vec4& border) {
  const auto [r, g, b, a] = border;
  if (depthMode != 0) return spread(depthMode, r);
  switch (baseFormat) {
    case GL_RGBA: return border;
    case GL_RGB: return {r, g, b, 1};
    case GL_ALPHA: return spread(GL_ALPHA, a);
    default: return spread(baseFormat, r, a);
  }
}

// A texture of each base format, clamped to its border and sampled outside its image, on s in one cell and on t in the
// next. Its texels are unlike the border in every channel. A program passes the texel on as it is, which the texture
// environment would not do for every format.
void borderColorsOfBaseFormats(Stage& stage) {
  struct Case {
    u32 internalFormat, baseFormat, depthMode = 0;
  };
  std::vector<Case> cases{{GL_RGBA, GL_RGBA}, {GL_LUMINANCE_ALPHA, GL_LUMINANCE_ALPHA}, {GL_INTENSITY, GL_INTENSITY}};
  for (const u32 format : {GL_RGB8, GL_R3_G3_B2, GL_RGB4, GL_RGB5, GL_RGB10, GL_RGB12, GL_RGB16})
    cases.push_back({format, GL_RGB});
  for (const u32 format : {GL_ALPHA4, GL_ALPHA8, GL_ALPHA12, GL_ALPHA16}) cases.push_back({format, GL_ALPHA});
  for (const u32 format : {GL_LUMINANCE4, GL_LUMINANCE8, GL_LUMINANCE12, GL_LUMINANCE16})
    cases.push_back({format, GL_LUMINANCE});
  for (const u32 format : {GL_DEPTH_COMPONENT16, GL_DEPTH_COMPONENT24, GL_DEPTH_COMPONENT32}) {
    for (const u32 mode : {GL_LUMINANCE, GL_INTENSITY, GL_ALPHA}) cases.push_back({format, GL_DEPTH_COMPONENT, mode});
  }
  constexpr Vec4 BORDER{0.1f, 0.9f, 0.5f, 0.8f};
  constexpr i32 COLUMNS = 7, WIDTH = Stage::WIDTH / COLUMNS, HEIGHT = Stage::HEIGHT / 4;
  constexpr float STEP = 0.05f;
  GlTextures& textures = stage.layer().part<GlTextures>();
  stage.programs().use(ArbProgramKind::FRAGMENT, "TEX result.color, fragment.texcoord[0], texture[0], 2D;");
  for (i32 cell = 0; const Case& c : cases) {
    GlTexture& object = textures.create({.internalFormat = c.internalFormat});
    textures.load(object, Bytes(textures.byteCount(object), 0x5A));
    std::ranges::fill(object.wrap, WrapIndex::CLAMP_TO_BORDER);
    std::ranges::copy(BORDER, object.borderColor);
    if (c.depthMode != 0) object.depthTextureMode = c.depthMode;
    stage.bindTexture(0, &object);
    const i32 x = cell % COLUMNS * WIDTH, y = cell / COLUMNS * HEIGHT;
    const Vec4 origin = cell % 2 == 0 ? Vec4{1.05f, 0.2f} : Vec4{0.2f, -0.45f};
    ++cell;
    const Patch patch{x, y, x + WIDTH, y + HEIGHT, origin, {STEP, 0, 0, 0}, {0, STEP, 0, 0}};
    stage.draw(
        TRIANGLE_STRIP, cornersOf(patch),
        [&](const GlVertex&) { return borderTexel(c.baseFormat, c.depthMode, BORDER); }, TEXTURED);
  }
}

// An ARB program's bias adds to the texture's, and a projected lookup divides before the level of detail is taken.
void programBiasAndProjection(Stage& stage) {
  constexpr u32 SIZE = 16;
  MipmappedTexture texture(stage, SIZE, 5, 40);
  GlTexture& object = texture.object();
  object.minFilter = LINEAR_MIPMAP_LINEAR;
  object.magFilter = LINEAR;
  object.lodBias = 0.25f;
  stage.bindTexture(2, &object);
  const struct {
    const char* program;
    float q;
    float bias;
  } CASES[] = {
      {"MOV t.w, 1.5; TXB result.color, t, texture[2], 2D;", 1, 1.5f},
      {"MOV t.w, -0.75; TXB result.color, t, texture[2], 2D;", 1, -0.75f},
      {"TXP result.color, fragment.texcoord[0], texture[2], 2D;", 2.5f, 0},
      {"TEX result.color, fragment.texcoord[0], texture[2], 2D;", 1, 0},
  };
  for (u32 cell = 0; const auto& c : CASES) {
    const std::string source = std::string("TEMP t; MOV t, fragment.texcoord[0];\n") + c.program;
    stage.programs().use(ArbProgramKind::FRAGMENT, source);
    Patch patch = patchOf(cell, {0.3f, 0.1f}, (1.3f + cell) / SIZE);
    patch.q = c.q;
    ++cell;
    stage.draw(
        TRIANGLE_STRIP, cornersOf(patch),
        [&](const GlVertex& f) {
          const Vec4 coordinates = f.texCoords[0];
          const float q = c.q == 1 ? 1 : coordinates[3];
          return texture.sample({coordinates[0] / q, coordinates[1] / q}, patch.lod({SIZE, SIZE, 1}) + c.bias);
        },
        TEXTURED);
  }
}

// A depth texture of random depths, a quarter of them 0 and some of the rest 1, stored in 24 or 16 bits. A 1D one is a
// single row.
class DepthTexture {
 public:
  DepthTexture(Stage& stage, u32 internalFormat, u64 seed, TextureTarget target = TextureTarget::TWO_D)
      : object_(stage.layer().part<GlTextures>().create({.target = target,
                                                         .internalFormat = internalFormat,
                                                         .width = SIZE,
                                                         .height = target == TextureTarget::ONE_D ? 1 : SIZE})) {
    const u32 largest = internalFormat == GL_DEPTH_COMPONENT16 ? 0xFFFF : 0xFFFFFF;
    const u32 bytesPerTexel = internalFormat == GL_DEPTH_COMPONENT16 ? 2 : 4;
    Random random(seed);
    Bytes bytes;
    for (float& depth : std::span(depths_).first(object_.outline.width * object_.outline.height)) {
      const u32 stored = random.oneIn(4)   ? 0
                         : random.oneIn(4) ? largest
                                           : largest / 10 + random.below(largest / 10 * 8);
      depth = static_cast<float>(stored) / static_cast<float>(largest);
      for (u32 k = 0; k < bytesPerTexel; ++k) bytes.push_back(static_cast<u8>(stored >> 8 * k));
    }
    stage.layer().part<GlTextures>().load(object_, bytes);
  }

  GlTexture& object() { return object_; }

  // What the texture's comparison with the reference r makes of the coordinates, filtered, and spread by its depth
  // mode. The depths are fixed point, so r is first held to their range.
  Vec4 compared(const Vec4& coordinates, float r) const {
    const float reference = std::clamp(r, 0.0f, 1.0f);
    const auto passes = [&](float depth) {
      switch (object_.compareFunction) {
        case CompareIndex::NEVER: return false;
        case CompareIndex::LESS: return reference < depth;
        case CompareIndex::EQUAL: return reference == depth;
        case CompareIndex::LESS_EQUAL: return reference <= depth;
        case CompareIndex::GREATER: return reference > depth;
        case CompareIndex::NOT_EQUAL: return reference != depth;
        case CompareIndex::GREATER_EQUAL: return reference >= depth;
        default: return true;
      }
    };
    const float result = Lookup(object_).sample(coordinates, 0, [&](u32, const Place& place) {
      return Vec4{passes(depths_[place[1] * SIZE + place[0]]) ? 1.0f : 0.0f};
    })[0];
    return spread(object_.depthTextureMode, result);
  }

  // What a lookup without a comparison reads: the depth of the nearest texel, spread by the depth mode.
  Vec4 read(const Vec4& coordinates) const {
    const float depth = Lookup(object_).sample(
        coordinates, 0, [&](u32, const Place& place) { return Vec4{depths_[place[1] * SIZE + place[0]]}; })[0];
    return spread(object_.depthTextureMode, depth);
  }

 private:
  static constexpr u32 SIZE = 4;

  GlTexture& object_;
  std::array<float, SIZE * SIZE> depths_{};
};

// Every compare function, in a depth texture of each depth mode, filtered by the nearest texel or linearly. Each cell
// compares a reference that rises across its upper half from below 0 to beyond 1, which equals the texels of depth 0
// and 1 where it is held to their range, and one of exactly 0 in its lower half.
void shadowLookups(Stage& stage, bool byProgram) {
  const struct {
    CompareIndex function;
    u32 depthMode;
    FilterIndex filter;
    u32 internalFormat = GL_DEPTH_COMPONENT24;
    bool projected = false;
  } CASES[] = {
      {CompareIndex::NEVER, GL_LUMINANCE, NEAREST},
      {CompareIndex::LESS, GL_INTENSITY, NEAREST, GL_DEPTH_COMPONENT16},
      {CompareIndex::EQUAL, GL_ALPHA, NEAREST, GL_DEPTH_COMPONENT24, true},
      {CompareIndex::LESS_EQUAL, GL_LUMINANCE, LINEAR},
      {CompareIndex::GREATER, GL_ALPHA, LINEAR, GL_DEPTH_COMPONENT16, true},
      {CompareIndex::NOT_EQUAL, GL_INTENSITY, NEAREST},
      {CompareIndex::GREATER_EQUAL, GL_LUMINANCE, NEAREST, GL_DEPTH_COMPONENT24, true},
      {CompareIndex::ALWAYS, GL_ALPHA, NEAREST},
  };
  constexpr i32 WIDTH = Stage::WIDTH / 4, HEIGHT = Stage::HEIGHT / 4;
  stage.gl().textureEnvironments[1].mode = TexEnvMode::REPLACE;
  for (u32 cell = 0; const auto& c : CASES) {
    DepthTexture texture(stage, c.internalFormat, 60 + cell);
    GlTexture& object = texture.object();
    object.compareMode = COMPARE_R_TO_TEXTURE;
    object.compareFunction = c.function;
    object.depthTextureMode = c.depthMode;
    object.minFilter = object.magFilter = c.filter;
    stage.bindTexture(1, &object);
    if (byProgram) {
      stage.programs().use(ArbProgramKind::FRAGMENT,
                           std::string("OPTION ARB_fragment_program_shadow;") +
                               (c.projected ? "TXP result.color, fragment.texcoord[1], texture[1], SHADOW2D;"
                                            : "TEX result.color, fragment.texcoord[1], texture[1], SHADOW2D;"));
    }
    const i32 x = static_cast<i32>(cell % 4) * WIDTH, y = static_cast<i32>(cell / 4) * 2 * HEIGHT;
    ++cell;
    for (const bool rising : {true, false}) {
      Patch patch{x,
                  y + (rising ? HEIGHT : 0),
                  x + WIDTH,
                  y + (rising ? 2 * HEIGHT : HEIGHT),
                  {0.02f, 0.05f, rising ? -0.3f : 0},
                  {0.1f, 0, rising ? 0.17f : 0, 0},
                  {0, 0.13f, 0, 0}};
      if (byProgram && c.projected) patch.q = 1.75f;
      std::vector<GlVertex> corners = cornersOf(patch);
      for (GlVertex& corner : corners) corner.texCoords[1] = corner.texCoords[0];
      stage.draw(
          TRIANGLE_STRIP, corners,
          [&](const GlVertex& f) {
            const auto [s, t, r, q] = f.texCoords[1];
            const float divisor = byProgram && c.projected ? q : 1;
            const Vec4 texel = texture.compared({s / divisor, t / divisor}, r / divisor);
            return byProgram ? texel : replaced(c.depthMode, texel);
          },
          GlDrawing::POSITION_AND_COLOR | attributeBits({ATTRIBUTE_TEX_COORD0 + 1}));
    }
  }
}

// A 1D texture is stored as a 2D one, a single row high. The scenes below sample a mipmapped one, with or without a
// bias, and a depth texture whose depths are compared with the reference in r, plainly, projected and with a bias. Each
// lookup has a cell of its own, with coordinates (s, t, r, q) that start at `ORIGIN` and change along x and y.
class OneDimensionalTextures {
 public:
  static constexpr u32 COLORS = 0, DEPTHS = 1;  // the units

  explicit OneDimensionalTextures(Stage& stage)
      : stage_(stage),
        colors_(stage, {.target = TextureTarget::ONE_D, .width = SIZE, .height = 1, .levelCount = 5}, 100),
        depths_(stage, GL_DEPTH_COMPONENT24, 101, TextureTarget::ONE_D) {
    colors_.object().minFilter = LINEAR_MIPMAP_LINEAR;
    colors_.object().magFilter = LINEAR;
    stage.bindTexture(COLORS, &colors_.object());
    GlTexture& shadow = depths_.object();
    shadow.compareMode = COMPARE_R_TO_TEXTURE;
    shadow.compareFunction = CompareIndex::GREATER;
    shadow.depthTextureMode = GL_INTENSITY;
    stage.bindTexture(DEPTHS, &shadow);
  }

  struct Lookup {
    u32 unit;
    float q = 1;     // what the cell's coordinates are multiplied by
    float bias = 0;  // the lookup's own, from the program
    bool projected = false;
  };

  // Draws cell `cell` with the current program, which makes this lookup with fragment.texcoord[0].
  void draw(u32 cell, const Lookup& lookup) {
    Patch patch = patchOf(cell, ORIGIN, 0);
    patch.alongX = {1.7f / SIZE, 0, 0.15f, 0};
    patch.alongY = {0.3f / SIZE, 0, 0.04f, 0};
    patch.q = lookup.q;
    stage_.draw(
        TRIANGLE_STRIP, cornersOf(patch),
        [&](const GlVertex& f) {
          const auto [s, t, r, q] = f.texCoords[0];
          const float divisor = lookup.projected ? q : 1;
          if (lookup.unit == DEPTHS) return depths_.compared({s / divisor}, r / divisor);
          return colors_.sample({s / divisor}, patch.lod({SIZE, 1, 1}, 1) + lookup.bias);
        },
        TEXTURED);
  }

 private:
  static constexpr u32 SIZE = 16;
  static constexpr Vec4 ORIGIN{0.05f, 0.3f, -0.25f};  // r runs from below 0 to beyond 1

  Stage& stage_;
  MipmappedTexture colors_;
  DepthTexture depths_;
};

void oneDimensionalLookupsOfPrograms(Stage& stage) {
  using Lookup = OneDimensionalTextures::Lookup;
  constexpr u32 COLORS = OneDimensionalTextures::COLORS, DEPTHS = OneDimensionalTextures::DEPTHS;
  const struct {
    const char* program;
    Lookup lookup;
  } CASES[] = {
      {"TXB result.color, fragment.texcoord[0], texture[0], 1D;", {COLORS, 1, 1}},
      {"MOV t.w, -1.25; TXB result.color, t, texture[0], 1D;", {COLORS, 1, -1.25f}},
      {"TXP result.color, fragment.texcoord[0], texture[0], 1D;", {COLORS, 2.5f, 0, true}},
      {"TEX result.color, fragment.texcoord[0], texture[0], 1D;", {COLORS}},
      {"TEX result.color, fragment.texcoord[0], texture[1], SHADOW1D;", {DEPTHS}},
      {"TXP result.color, fragment.texcoord[0], texture[1], SHADOW1D;", {DEPTHS, 1.75f, 0, true}},
      {"TXB result.color, fragment.texcoord[0], texture[1], SHADOW1D;", {DEPTHS}},
  };
  OneDimensionalTextures textures(stage);
  for (u32 cell = 0; const auto& c : CASES) {
    stage.programs().use(
        ArbProgramKind::FRAGMENT,
        std::string("OPTION ARB_fragment_program_shadow; TEMP t; MOV t, fragment.texcoord[0];\n") + c.program);
    textures.draw(cell++, c.lookup);
  }
}

// The same lookups by GLSL's functions, of gl_TexCoord[0] and a literal bias.
void oneDimensionalLookupsOfGlsl(Stage& stage) {
  using Lookup = OneDimensionalTextures::Lookup;
  constexpr u32 COLORS = OneDimensionalTextures::COLORS, DEPTHS = OneDimensionalTextures::DEPTHS;
  const struct {
    Construct function;
    const char* coordinate;
    Lookup lookup;
  } CASES[] = {
      {Construct::TEXTURE_1D_BIAS, "x", {COLORS, 1, 1.5f}},
      {Construct::TEXTURE_1D_BIAS, "x", {COLORS, 1, -0.75f}},
      {Construct::TEXTURE_1D_PROJ_BIAS, "xyzw", {COLORS, 2.5f, 0.5f, true}},
      {Construct::TEXTURE_1D, "x", {COLORS}},
      {Construct::SHADOW_1D, "xyz", {DEPTHS}},
      {Construct::SHADOW_PROJ, "xyzw", {DEPTHS, 1.75f, 0, true}},
      {Construct::SHADOW_1D_BIAS, "xyz", {DEPTHS, 1, 2}},
  };
  OneDimensionalTextures textures(stage);
  for (u32 cell = 0; const auto& c : CASES) {
    GlslShader s(stage.layer());
    const bool compares = c.lookup.unit == DEPTHS;
    const auto sampler = s.uniform(vec(1, compares ? GlslTypeCode::SAMPLER_1D_SHADOW : GlslTypeCode::SAMPLER_1D));
    const auto coordinate = s.texCoord(), out = s.output();
    std::vector<GlslOperand> arguments{sampler, coordinate.swizzle(c.coordinate)};
    if (c.lookup.bias != 0) arguments.emplace_back(c.lookup.bias);
    s.assign(out, c.function, arguments);
    dev::ProgramObject* program = s.finish();
    ASSERT_NE(program, nullptr);
    stage.layer().part<GlShaders>().use(program);
    s.set<u32>(sampler, {c.lookup.unit});
    textures.draw(cell++, c.lookup);
  }
}

// GLSL's projective lookups divide by the last component that they are given: texture1DProj by the second of a vec2
// or the fourth of a vec4, texture2DProj and texture2DRectProj by the third of a vec3 or the fourth of a vec4, with
// and without a bias. Each cell takes (s, t, q), (s, q) or all of gl_TexCoord[0], whose q differs from 1 and from r.
void projectiveLookupsOfGlsl(Stage& stage) {
  constexpr u32 SIZE = 16, RECT_WIDTH = 6, RECT_HEIGHT = 5;
  MipmappedTexture line(stage, {.target = TextureTarget::ONE_D, .width = SIZE, .height = 1, .levelCount = 5}, 110);
  MipmappedTexture square(stage, SIZE, 5, 111);
  MipmappedTexture rectangle(stage, {.target = TextureTarget::RECTANGLE, .width = RECT_WIDTH, .height = RECT_HEIGHT},
                             112);
  for (MipmappedTexture* texture : {&line, &square, &rectangle}) {
    GlTexture& object = texture->object();
    object.minFilter = texture == &rectangle ? LINEAR : LINEAR_MIPMAP_LINEAR;
    object.magFilter = LINEAR;
    if (texture == &rectangle) std::ranges::fill(object.wrap, WrapIndex::CLAMP_TO_EDGE);
  }
  MipmappedTexture* const units[] = {&line, &square, &rectangle};
  for (u32 unit = 0; MipmappedTexture * texture : units) stage.bindTexture(unit++, &texture->object());

  const struct {
    Construct function;
    GlslTypeCode sampler;
    const char* coordinate;
    float bias = 0;
  } CASES[] = {
      {Construct::TEXTURE_1D_PROJ, GlslTypeCode::SAMPLER_1D, "xw"},
      {Construct::TEXTURE_1D_PROJ_BIAS, GlslTypeCode::SAMPLER_1D, "xw", 0.75f},
      {Construct::TEXTURE_1D_PROJ, GlslTypeCode::SAMPLER_1D, "xyzw"},
      {Construct::TEXTURE_2D_PROJ, GlslTypeCode::SAMPLER_2D, "xyw"},
      {Construct::TEXTURE_2D_PROJ_BIAS, GlslTypeCode::SAMPLER_2D, "xyw", -0.5f},
      {Construct::TEXTURE_2D_PROJ_BIAS, GlslTypeCode::SAMPLER_2D, "xyzw", 1},
      {Construct::TEXTURE_RECT_PROJ, GlslTypeCode::SAMPLER_RECT, "xyw"},
      {Construct::TEXTURE_RECT_PROJ, GlslTypeCode::SAMPLER_RECT, "xyzw"},
  };
  for (u32 cell = 0; const auto& c : CASES) {
    GlslShader s(stage.layer());
    const auto sampler = s.uniform(vec(1, c.sampler)), out = s.output();
    // A vector of the lookup's size, whose other channels hold nothing.
    const auto coordinate = s.local(vec(static_cast<u32>(std::strlen(c.coordinate))));
    s.assign(coordinate, s.texCoord().swizzle(c.coordinate));
    std::vector<GlslOperand> arguments{sampler, coordinate};
    if (c.bias != 0) arguments.emplace_back(c.bias);
    s.assign(out, c.function, arguments);
    dev::ProgramObject* program = s.finish();
    ASSERT_NE(program, nullptr);
    stage.layer().part<GlShaders>().use(program);
    const u32 unit = c.sampler == GlslTypeCode::SAMPLER_1D ? 0 : c.sampler == GlslTypeCode::SAMPLER_2D ? 1 : 2;
    s.set<u32>(sampler, {unit});

    const bool isRectangle = unit == 2;
    Patch patch = patchOf(cell++, isRectangle ? Vec4{0.5f, 0.8f, 0.6f} : Vec4{0.1f, 0.2f, 0.6f},
                          isRectangle ? 0.4f : 1.1f / SIZE);
    patch.q = 2.5f;
    const u32 axes = unit == 0 ? 1 : 2;
    const float lod = isRectangle ? 0 : patch.lod({SIZE, SIZE, 1}, axes) + c.bias;
    stage.draw(
        TRIANGLE_STRIP, cornersOf(patch),
        [&](const GlVertex& f) {
          const auto [sc, tc, rc, q] = f.texCoords[0];
          return units[unit]->sample({sc / q, axes == 1 ? 0 : tc / q}, lod);
        },
        TEXTURED);
  }
}

// Where a direction meets the cube, as OpenGL chooses: the face, and the coordinates on it.
struct CubePoint {
  u32 face;
  Vec4 onFace;
};

CubePoint onCube(const Vec4& direction) {
  const auto [x, y, z, w] = direction;
  const float ax = std::fabs(x), ay = std::fabs(y), az = std::fabs(z);
  const auto point = [](u32 face, float sc, float tc, float ma) {
    return CubePoint{face, {(sc / ma + 1) / 2, (tc / ma + 1) / 2, 0, 1}};
  };
  if (ax >= ay && ax >= az) return x > 0 ? point(0, -z, -y, ax) : point(1, z, -y, ax);
  if (ay >= az) return y > 0 ? point(2, x, z, ay) : point(3, x, -z, ay);
  return z > 0 ? point(4, x, -y, az) : point(5, -x, -y, az);
}

// The formats that the library uploads, mipmapped and filtered, and its other targets: a volume whose slices are
// filtered too, two faces of a cube, and a rectangle addressed in texels. Each is drawn through the texture environment
// and, where `byProgram`, through an ARB program of the target.
void targetsAndFormats(Stage& stage, bool byProgram) {
  const struct {
    TextureOutline outline;
    FilterIndex minFilter, magFilter;
    Vec4 origin, alongX, alongY;
  } CASES[] = {
      {{.internalFormat = GL_LUMINANCE8, .width = 8, .height = 8, .levelCount = 4},
       LINEAR_MIPMAP_LINEAR,
       LINEAR,
       {0.1f, 0.2f},
       {0.29f, 0},
       {0, 0.29f}},
      {{.internalFormat = GL_LUMINANCE8_ALPHA8, .width = 8, .height = 8, .levelCount = 4},
       NEAREST_MIPMAP_LINEAR,
       NEAREST,
       {0.3f, 0.1f},
       {0.2f, 0},
       {0, 0.2f}},
      {{.internalFormat = GL_ALPHA8, .width = 8, .height = 8, .levelCount = 4},
       LINEAR_MIPMAP_NEAREST,
       NEAREST,
       {0.2f, 0.4f},
       {0.4f, 0},
       {0.1f, 0.3f}},
      {{.internalFormat = GL_INTENSITY8, .width = 8, .height = 8, .levelCount = 4},
       LINEAR_MIPMAP_LINEAR,
       LINEAR,
       {0.05f, 0.15f},
       {0.05f, 0},
       {0, 0.05f}},
      {{.target = TextureTarget::VOLUME, .width = 8, .height = 8, .depth = 4, .levelCount = 4},
       LINEAR_MIPMAP_LINEAR,
       LINEAR,
       {0.1f, 0.3f, 0.2f},
       {0.18f, 0, 0.11f},
       {0, 0.18f, 0}},
      {{.target = TextureTarget::CUBE, .width = 32, .height = 32, .levelCount = 6},
       LINEAR_MIPMAP_LINEAR,
       LINEAR,
       {1, 0.8f, 0.6f},
       {0, 0, -0.12f},
       {0, -0.12f, 0}},
      {{.target = TextureTarget::CUBE, .width = 16, .height = 16, .levelCount = 5},
       NEAREST_MIPMAP_NEAREST,
       LINEAR,
       {0.7f, -0.6f, -1},
       {-0.1f, 0, 0},
       {0, 0.1f, 0}},
      {{.target = TextureTarget::RECTANGLE, .width = 6, .height = 5},
       LINEAR,
       LINEAR,
       {-0.8f, 0.3f},
       {0.7f, 0},
       {0, 0.4f}},
  };
  constexpr const char* TARGET_NAMES[] = {"1D", "2D", "RECT", "3D", "CUBE"};
  stage.gl().textureEnvironments[0].mode = TexEnvMode::REPLACE;
  for (u32 cell = 0; const auto& c : CASES) {
    MipmappedTexture texture(stage, c.outline, 80 + cell);
    GlTexture& object = texture.object();
    object.minFilter = c.minFilter;
    object.magFilter = c.magFilter;
    const TextureTarget target = c.outline.target;
    if (target == TextureTarget::RECTANGLE) std::ranges::fill(object.wrap, WrapIndex::CLAMP_TO_EDGE);
    stage.bindTexture(0, &object);
    if (byProgram) {
      stage.programs().use(ArbProgramKind::FRAGMENT,
                           std::string("TEX result.color, fragment.texcoord[0], texture[0], ") +
                               TARGET_NAMES[norl3d::valueOf(target)] + ";");
    }
    Patch patch = patchOf(cell++, c.origin, 0);
    patch.alongX = c.alongX;
    patch.alongY = c.alongY;
    // A cube's direction keeps its major coordinate at 1, so s and t on the face change by half as much as the others.
    const i64 side = c.outline.width, halfSide = side / 2;
    const float lod = target == TextureTarget::CUBE     ? patch.lod({halfSide, halfSide, halfSide}, 3)
                      : target == TextureTarget::VOLUME ? patch.lod({side, side, c.outline.depth}, 3)
                                                        : patch.lod({side, side, 1});
    stage.draw(
        TRIANGLE_STRIP, cornersOf(patch),
        [&](const GlVertex& f) {
          const CubePoint point = onCube(f.texCoords[0]);
          const Vec4 texel = target == TextureTarget::CUBE ? texture.sample(point.onFace, lod, point.face)
                                                           : texture.sample(f.texCoords[0], lod);
          return byProgram ? texel : replaced(texture.baseFormat(), texel);
        },
        TEXTURED);
  }
}

// A cube whose levels differ in colour from each other and from face to face, so that the level that a pixel reads
// shows. Each face is drawn over a square of n pixels, and its direction runs from one edge of the face to the other,
// so that the level of detail is log2 of the size over n. A square that starts on an odd row or column has 2x2 blocks
// that reach beyond the face: a block's first pixel then looks at another face than the pixel that the square covers.
// Six cells sample the cube by the texture environment, by ARB programs and by GLSL, with and without a bias, and in
// each the faces take other squares.
void cubeLevelsAcrossEdges(Stage& stage) {
  constexpr u32 SIZE = 8, LEVELS = 4;
  enum class By { TEXTURE_ENVIRONMENT, ARB_PROGRAM, GLSL };
  const struct {
    By by;
    const char* lookup;  // of an ARB program, from t, which holds fragment.texcoord[0]
    FilterIndex minFilter;
    float bias = 0;  // the lookup's own
    float q = 1;     // what the directions are multiplied by
  } CASES[] = {
      {By::TEXTURE_ENVIRONMENT, nullptr, NEAREST_MIPMAP_NEAREST},
      {By::ARB_PROGRAM, "TEX result.color, t, texture[0], CUBE;", LINEAR_MIPMAP_LINEAR},
      {By::ARB_PROGRAM, "MOV t.w, -0.625; TXB result.color, t, texture[0], CUBE;", LINEAR_MIPMAP_LINEAR, -0.625f},
      {By::ARB_PROGRAM, "TXP result.color, t, texture[0], CUBE;", NEAREST_MIPMAP_LINEAR, 0, 2.5f},
      {By::GLSL, nullptr, LINEAR_MIPMAP_NEAREST},
      {By::GLSL, nullptr, NEAREST_MIPMAP_NEAREST, 1.25f},
  };
  // Where each size of square lies in a cell of 13 by 14 pixels.
  constexpr struct { i32 side, x, y; } SQUARES[] = {{8, 0, 0}, {5, 8, 1}, {4, 1, 9}, {3, 6, 9}, {2, 9, 7}, {1, 11, 10}};
  static_assert(std::size(SQUARES) == CUBE_FACES);
  constexpr i32 CELL_WIDTH = 13, CELL_HEIGHT = 14;
  // Stored as blue, green, red and alpha.
  const auto levelColor = [](u32 face, u32 level, std::size_t at) {
    const u8 bytes[] = {static_cast<u8>(230 - 60 * level), static_cast<u8>(20 + 40 * face),
                        static_cast<u8>(30 + 70 * level), 255};
    return bytes[at % 4];
  };

  stage.gl().textureEnvironments[0].mode = TexEnvMode::REPLACE;
  for (u32 cell = 0; const auto& c : CASES) {
    MipmappedTexture texture(
        stage, {.target = TextureTarget::CUBE, .width = SIZE, .height = SIZE, .levelCount = LEVELS}, levelColor);
    texture.object().minFilter = c.minFilter;
    texture.object().magFilter = NEAREST;
    stage.bindTexture(0, &texture.object());
    std::optional<GlslShader> shader;
    if (c.by == By::ARB_PROGRAM) {
      stage.programs().use(ArbProgramKind::FRAGMENT, std::string("TEMP t; MOV t, fragment.texcoord[0];\n") + c.lookup);
    } else if (c.by == By::GLSL) {
      shader.emplace(stage.layer());
      const auto sampler = shader->uniform(vec(1, GlslTypeCode::SAMPLER_CUBE));
      std::vector<GlslOperand> arguments{sampler, shader->texCoord().swizzle("xyz")};
      if (c.bias != 0) arguments.emplace_back(c.bias);
      shader->assign(shader->output(), c.bias != 0 ? Construct::TEXTURE_CUBE_BIAS : Construct::TEXTURE_CUBE, arguments);
      dev::ProgramObject* program = shader->finish();
      ASSERT_NE(program, nullptr);
      stage.layer().part<GlShaders>().use(program);
      shader->set<u32>(sampler, {0});
    }
    const i32 cellX = CELL_WIDTH * static_cast<i32>(cell % 3), cellY = CELL_HEIGHT * static_cast<i32>(cell / 3);
    for (u32 face = 0; face < CUBE_FACES; ++face) {
      const auto& [side, x, y] = SQUARES[(face + cell) % CUBE_FACES];
      // The major coordinate stays at 1, and the other two run from -1 to 1 across the square.
      const u32 axis = face / 2;
      Vec4 major{}, across{}, up{};
      major[axis] = face % 2 == 0 ? 1.0f : -1.0f;
      across[(axis + 1) % 3] = up[(axis + 2) % 3] = 2.0f / static_cast<float>(side);
      const Vec4 corner =
          perChannel([&](u32 k) { return major[k] - (across[k] + up[k]) * static_cast<float>(side) / 2; });
      Patch patch{cellX + x, cellY + y, cellX + x + side, cellY + y + side, corner, across, up, c.q};
      // s and t on the face change by half as much as the direction.
      const float lod = patch.lod({SIZE / 2, SIZE / 2, SIZE / 2}, 3) + c.bias;
      stage.draw(
          TRIANGLE_STRIP, cornersOf(patch),
          [&](const GlVertex& f) {
            const CubePoint point = onCube(f.texCoords[0]);
            return texture.sample(point.onFace, lod, point.face);
          },
          TEXTURED);
    }
    if (c.by == By::GLSL) stage.layer().part<GlShaders>().use(nullptr);
    ++cell;
  }
}

Vec4 opaqueBlack(const GlVertex&) { return {0, 0, 0, 1}; }

// One cell of the scenes of missing textures: five columns in three rows.
Patch missingTextureCell(i32 column, i32 row) {
  constexpr i32 WIDTH = Stage::WIDTH / 5, HEIGHT = Stage::HEIGHT / 3;
  const i32 x = column * WIDTH, y = row * HEIGHT;
  return Patch{x, y, x + WIDTH, y + HEIGHT, {0.3f, 0.6f, 0.2f, 1}, {0.02f, 0, 0.01f}, {0, 0.02f, 0}};
}

// The first two rows of those scenes: each target, in its own column, sampled on unit 0 by the program that
// `useProgramOf` puts in place, with nothing bound to it, and with a texture whose filter reads mipmaps that it lacks
// (a rectangle has none, so its texture has no image instead). Both sample as opaque black.
void drawMissingTextures(Stage& stage, const std::function<void(TextureTarget)>& useProgramOf) {
  GlTextures& textures = stage.layer().part<GlTextures>();
  for (const TextureTarget target : {TextureTarget::ONE_D, TextureTarget::TWO_D, TextureTarget::RECTANGLE,
                                     TextureTarget::VOLUME, TextureTarget::CUBE}) {
    const i32 column = static_cast<i32>(norl3d::valueOf(target));
    useProgramOf(target);
    stage.draw(TRIANGLE_STRIP, cornersOf(missingTextureCell(column, 0)), opaqueBlack, TEXTURED);
    if (target == TextureTarget::RECTANGLE) {
      stage.bindTexture(0, &textures.create({.target = target}));
    } else {
      const u32 height = target == TextureTarget::ONE_D ? 1 : 4, depth = target == TextureTarget::VOLUME ? 4 : 1;
      MipmappedTexture texture(stage, {.target = target, .height = height, .depth = depth}, 90);
      texture.object().minFilter = NEAREST_MIPMAP_NEAREST;
      stage.bindTexture(0, &texture.object());
    }
    stage.draw(TRIANGLE_STRIP, cornersOf(missingTextureCell(column, 1)), opaqueBlack, TEXTURED);
  }
}

// A program samples a unit whose texture is missing or incomplete as opaque black. Last, a unit with a 2D texture is
// sampled as a volume, and then by the texture environment, which finds its texture again. The texture environment
// passes the colour of the stage before it through a unit whose texture is incomplete, alone and after a unit that
// samples.
void missingTextures(Stage& stage) {
  constexpr const char* TARGET_NAMES[] = {"1D", "2D", "RECT", "3D", "CUBE"};
  const auto useProgramOf = [&](TextureTarget target) {
    stage.programs().use(ArbProgramKind::FRAGMENT, std::string("TEX result.color, fragment.color, texture[0], ") +
                                                       TARGET_NAMES[norl3d::valueOf(target)] + ";");
  };
  drawMissingTextures(stage, useProgramOf);

  const StageTexture texture = stage.addTexture(4, 4);
  const auto texel = [&](const GlVertex& f) { return texture.at(f.texCoords[0]); };
  stage.bindTexture(0, &texture.object);
  useProgramOf(TextureTarget::VOLUME);
  stage.draw(TRIANGLE_STRIP, cornersOf(missingTextureCell(0, 2)), opaqueBlack, TEXTURED);
  stage.programs().useFixedFunction(ArbProgramKind::FRAGMENT);
  stage.draw(TRIANGLE_STRIP, cornersOf(missingTextureCell(1, 2)), texel, TEXTURED);

  MipmappedTexture incomplete(stage, {.levelCount = 1}, 91);
  incomplete.object().minFilter = LINEAR_MIPMAP_LINEAR;
  stage.bindTexture(1, &incomplete.object());
  stage.draw(TRIANGLE_STRIP, cornersOf(missingTextureCell(2, 2)), texel, TEXTURED);
  stage.bindTexture(0, &incomplete.object());
  stage.bindTexture(1, nullptr);
  stage.draw(TRIANGLE_STRIP, cornersOf(missingTextureCell(3, 2)), primaryColor, TEXTURED);
}

// A GLSL fragment shader that writes what a sampler of the target reads at gl_TexCoord[0].
struct SamplingShader {
  SamplingShader(Stage& stage, TextureTarget target) : shader(stage.layer()) {
    const struct {
      GlslTypeCode type;
      Construct lookup;
      const char* coordinate;
    } LOOKUPS[] = {
        {GlslTypeCode::SAMPLER_1D, Construct::TEXTURE_1D, "x"},
        {GlslTypeCode::SAMPLER_2D, Construct::TEXTURE_2D, "xy"},
        {GlslTypeCode::SAMPLER_RECT, Construct::TEXTURE_RECT, "xy"},
        {GlslTypeCode::SAMPLER_3D, Construct::TEXTURE_3D, "xyz"},
        {GlslTypeCode::SAMPLER_CUBE, Construct::TEXTURE_CUBE, "xyz"},
    };
    const auto& [type, lookup, coordinate] = LOOKUPS[norl3d::valueOf(target)];
    sampler = shader.uniform(vec(1, type));
    shader.assign(shader.output(), lookup, {*sampler, shader.texCoord().swizzle(coordinate)});
    dev::ProgramObject* program = shader.finish();
    EXPECT_NE(program, nullptr);
    stage.layer().part<GlShaders>().use(program);
  }

  GlslShader shader;
  std::optional<GlslOperand> sampler;
};

// The same for GLSL samplers. Last, while its program is in use, a sampler2D is given a unit with a volume, one with a
// 2D texture and one with none. The texture environment then samples unit 0 alone, with no stand-in left on the others.
void missingTexturesOfGlsl(Stage& stage) {
  std::list<SamplingShader> shaders;
  drawMissingTextures(stage, [&](TextureTarget target) { shaders.emplace_back(stage, target); });

  const StageTexture texture = stage.addTexture(4, 4);
  const auto texel = [&](const GlVertex& f) { return texture.at(f.texCoords[0]); };
  MipmappedTexture volume(stage, {.target = TextureTarget::VOLUME, .depth = 4}, 92);
  stage.bindTexture(1, &volume.object());
  stage.bindTexture(2, &texture.object);
  SamplingShader& s = shaders.emplace_back(stage, TextureTarget::TWO_D);
  for (const i32 unit : {1, 2, 3}) {
    s.shader.set<u32>(*s.sampler, {static_cast<u32>(unit)});
    const Shading shading = unit == 2 ? Shading(texel) : Shading(opaqueBlack);
    stage.draw(TRIANGLE_STRIP, cornersOf(missingTextureCell(unit - 1, 2)), shading, TEXTURED);
  }
  stage.layer().part<GlShaders>().use(nullptr);
  for (const u32 unit : {1, 2}) stage.bindTexture(unit, nullptr);
  stage.bindTexture(0, &texture.object);
  stage.draw(TRIANGLE_STRIP, cornersOf(missingTextureCell(3, 2)), texel, TEXTURED);
}

// Draws the cell, makes the change and draws the cell again, as a new context given the changed state would.
void drawAcrossAChange(Stage& stage, u32 cell, const Shading& before, const std::function<void()>& change,
                       const Shading& after, u32 attributes = TEXTURED) {
  const std::vector<GlVertex> corners = cornersOf(patchOf(cell, {0.1f, 0.15f}, 0.3f));
  stage.draw(TRIANGLE_STRIP, corners, before, attributes);
  change();
  stage.layer().validate();
  stage.draw(TRIANGLE_STRIP, corners, after, attributes);
}

// A texture's state changed after a draw reaches the next draw: the depth mode, which decides the format that the
// texture's view reads in, the levels that bound the lookup, and new images in another format or with other texels.
// The texture environment replaces, and programs write the texel as it is. The fourth cell has two depth textures of
// one format and two modes, which the texture environment must tell apart.
void textureStateAfterADraw(Stage& stage) {
  enum class By { TEXTURE_ENVIRONMENT, ARB_PROGRAM, GLSL };
  GlTextures& textures = stage.layer().part<GlTextures>();
  std::list<SamplingShader> shaders;
  const auto sampleBy = [&](By by) {
    stage.programs().useFixedFunction(ArbProgramKind::FRAGMENT);
    stage.layer().part<GlShaders>().use(nullptr);
    if (by == By::ARB_PROGRAM)
      stage.programs().use(ArbProgramKind::FRAGMENT, "TEX result.color, fragment.texcoord[0], texture[0], 2D;");
    if (by == By::GLSL) shaders.emplace_back(stage, TextureTarget::TWO_D);
  };
  stage.gl().textureEnvironments[0].mode = TexEnvMode::REPLACE;

  const struct {
    By by;
    u32 internalFormat, modeBefore, modeAfter;
  } DEPTH_CASES[] = {
      {By::TEXTURE_ENVIRONMENT, GL_DEPTH_COMPONENT24, GL_LUMINANCE, GL_ALPHA},
      {By::ARB_PROGRAM, GL_DEPTH_COMPONENT16, GL_LUMINANCE, GL_ALPHA},
      {By::GLSL, GL_DEPTH_COMPONENT24, GL_INTENSITY, GL_LUMINANCE},
  };
  for (u32 cell = 0; const auto& c : DEPTH_CASES) {
    DepthTexture texture(stage, c.internalFormat, 110 + cell);
    texture.object().depthTextureMode = c.modeBefore;
    stage.bindTexture(0, &texture.object());
    sampleBy(c.by);
    const auto shading = [&](u32 mode) {
      return [&, mode](const GlVertex& f) -> std::optional<Vec4> {
        const Vec4 texel = texture.read(f.texCoords[0]);
        return c.by == By::TEXTURE_ENVIRONMENT ? replaced(mode, texel) : texel;
      };
    };
    drawAcrossAChange(
        stage, cell++, shading(c.modeBefore), [&] { texture.object().depthTextureMode = c.modeAfter; },
        shading(c.modeAfter));
  }

  sampleBy(By::TEXTURE_ENVIRONMENT);
  stage.gl().textureEnvironments[1].mode = TexEnvMode::MODULATE;
  DepthTexture luminance(stage, GL_DEPTH_COMPONENT24, 120), alpha(stage, GL_DEPTH_COMPONENT24, 121);
  alpha.object().depthTextureMode = GL_ALPHA;
  stage.bindTexture(0, &luminance.object());
  stage.bindTexture(1, &alpha.object());
  std::vector<GlVertex> corners = cornersOf(patchOf(3, {0.1f, 0.15f}, 0.3f));
  for (GlVertex& corner : corners) corner.texCoords[1] = corner.texCoords[0];
  stage.layer().validate();
  stage.draw(
      TRIANGLE_STRIP, corners,
      [&](const GlVertex& f) {
        const Vec4 l = luminance.read(f.texCoords[0]);
        return Vec4{l[0], l[1], l[2], alpha.read(f.texCoords[1])[3]};
      },
      TEXTURED | attributeBits({ATTRIBUTE_TEX_COORD0 + 1}));
  stage.bindTexture(1, nullptr);

  // Minified so that the nearest level is the third from level 0. The level of detail is taken at the base level.
  constexpr u32 SIZE = 16;
  const struct {
    By by;
    void (*change)(GlTexture&);
  } LEVEL_CASES[] = {
      {By::ARB_PROGRAM, [](GlTexture& t) { t.baseLevel = 2; }},
      {By::TEXTURE_ENVIRONMENT, [](GlTexture& t) { t.maxLevel = 1; }},
  };
  for (u32 cell = 4; const auto& c : LEVEL_CASES) {
    MipmappedTexture texture(stage, SIZE, 5, 130 + cell);
    texture.object().minFilter = NEAREST_MIPMAP_NEAREST;
    stage.bindTexture(0, &texture.object());
    sampleBy(c.by);
    const auto shading = [&](const GlVertex& f) {
      const i64 size = SIZE >> texture.object().baseLevel;
      return texture.sample(f.texCoords[0], patchOf(0, {}, 0.3f).lod({size, size, 1}));
    };
    drawAcrossAChange(
        stage, cell++, shading, [&] { c.change(texture.object()); }, shading);
  }

  for (u32 cell = 6; const By by : {By::GLSL, By::TEXTURE_ENVIRONMENT}) {
    const StageTexture colors = stage.addTexture(4, 4);
    stage.bindTexture(0, &colors.object);
    sampleBy(by);
    Random random(140 + cell);
    Bytes bytes;
    StageTexture luminances{colors.object, {}};
    for (u32 texel = 0; texel < 16; ++texel) {
      const float value = bytes.emplace_back(random.below(256)) / 255.0f;
      luminances.texels.push_back({value, value, value, 1});
    }
    drawAcrossAChange(
        stage, cell++, [&](const GlVertex& f) { return colors.at(f.texCoords[0]); },
        [&] {
          textures.redefine(colors.object, {.internalFormat = GL_LUMINANCE8});
          textures.load(colors.object, bytes);
        },
        [&](const GlVertex& f) { return luminances.at(f.texCoords[0]); });
  }
}

// A unit that a program samples reads what the unit holds after each change: the default texture, which samples as
// opaque black, once the texture is taken from the unit; the new texture once it is swapped for another; and still the
// texture bound to the target once the unit is only disabled. The texture environment passes the colour on in both of
// the first and the last.
void texturesTakenFromSampledUnits(Stage& stage) {
  enum class By { TEXTURE_ENVIRONMENT, ARB_PROGRAM, GLSL };
  enum class Change { TAKE_AWAY, SWAP, DISABLE };
  GlTextures& textures = stage.layer().part<GlTextures>();
  std::list<SamplingShader> shaders;
  const StageTexture first = stage.addTexture(4, 4), second = stage.addTexture(2, 8);
  const auto texelOf = [](const StageTexture& texture) {
    return [&texture](const GlVertex& f) { return texture.at(f.texCoords[0]); };
  };
  stage.gl().textureEnvironments[0].mode = TexEnvMode::REPLACE;

  const struct {
    By by;
    Change change;
  } CASES[] = {
      {By::ARB_PROGRAM, Change::TAKE_AWAY},
      {By::GLSL, Change::TAKE_AWAY},
      {By::TEXTURE_ENVIRONMENT, Change::TAKE_AWAY},
      {By::ARB_PROGRAM, Change::SWAP},
      {By::GLSL, Change::SWAP},
      {By::ARB_PROGRAM, Change::DISABLE},
      {By::GLSL, Change::DISABLE},
      {By::TEXTURE_ENVIRONMENT, Change::DISABLE},
  };
  for (u32 cell = 0; const auto& c : CASES) {
    stage.bindTexture(0, &first.object);
    stage.programs().useFixedFunction(ArbProgramKind::FRAGMENT);
    stage.layer().part<GlShaders>().use(nullptr);
    if (c.by == By::ARB_PROGRAM)
      stage.programs().use(ArbProgramKind::FRAGMENT, "TEX result.color, fragment.texcoord[0], texture[0], 2D;");
    if (c.by == By::GLSL) shaders.emplace_back(stage, TextureTarget::TWO_D);
    const bool isProgram = c.by != By::TEXTURE_ENVIRONMENT;
    const Shading after = c.change == Change::SWAP                   ? Shading(texelOf(second))
                          : c.change == Change::DISABLE && isProgram ? Shading(texelOf(first))
                          : isProgram                                ? Shading(opaqueBlack)
                                                                     : Shading(primaryColor);
    const auto change = [&] {
      if (c.change == Change::TAKE_AWAY) textures.unbind(0);
      if (c.change == Change::SWAP) stage.bindTexture(0, &second.object);
      if (c.change == Change::DISABLE) stage.bindTexture(0, nullptr);
    };
    drawAcrossAChange(stage, cell++, texelOf(first), change, after);
  }
}

// Textures that sampling cannot use, on units that nothing samples: one without images, one whose base level lies
// beyond its levels, and one whose base level lies beyond the levels that any texture has. The texture environment
// disables their units, and a program that samples unit 0 alone draws on the chip as if they were empty, whether it
// follows draws of the texture environment or is in place from the start.
void incompleteTexturesBesidePrograms(Stage& stage, bool fromTheStart) {
  GlTextures& textures = stage.layer().part<GlTextures>();
  const StageTexture texture = stage.addTexture(4, 4);
  const StageTexture beyondItsLevels = stage.addTexture(4, 4), beyondAllLevels = stage.addTexture(4, 4);
  beyondItsLevels.object.baseLevel = 3;
  beyondAllLevels.object.baseLevel = 20;
  const auto texel = [&](const GlVertex& f) { return texture.at(f.texCoords[0]); };
  const auto drawCell = [&](u32 cell) {
    stage.draw(TRIANGLE_STRIP, cornersOf(patchOf(cell, {0.1f, 0.15f}, 0.06f)), texel, TEXTURED);
  };
  const auto bindIncomplete = [&] {
    stage.bindTexture(1, &beyondItsLevels.object);
    stage.bindTexture(2, &beyondAllLevels.object);
    stage.bindTexture(3, &textures.create({}));
  };
  constexpr const char* ARB_LOOKUP = "TEX result.color, fragment.texcoord[0], texture[0], 2D;";
  stage.gl().textureEnvironments[0].mode = TexEnvMode::REPLACE;
  stage.bindTexture(0, &texture.object);
  if (fromTheStart) {
    bindIncomplete();
    stage.programs().use(ArbProgramKind::FRAGMENT, ARB_LOOKUP);
    drawCell(0);
    return;
  }

  stage.bindTexture(3, &textures.create({}));
  stage.layer().validate();
  drawCell(0);
  stage.programs().use(ArbProgramKind::FRAGMENT, ARB_LOOKUP);
  drawCell(1);
  bindIncomplete();
  drawCell(2);
  stage.programs().useFixedFunction(ArbProgramKind::FRAGMENT);
  stage.layer().validate();
  drawCell(3);
  const SamplingShader shader(stage, TextureTarget::TWO_D);
  drawCell(4);
  stage.layer().part<GlShaders>().use(nullptr);
  drawCell(5);
}

// The layer keeps an image that the application gives until the library asks it for the texture's levels, and then
// loads it into a record that it makes anew: the draw samples the new record, and the old one is gone. The texture is
// first made resident where the units are validated, where an ARB program binds it, or where a GLSL program does. The
// texture environment replaces, and programs write the texel as it is.
void imagesKeptUntilTheLevelsAreAskedFor(Stage& stage) {
  enum class By { TEXTURE_ENVIRONMENT, ARB_PROGRAM, GLSL };
  GlTextures& textures = stage.layer().part<GlTextures>();
  GlShaders& shaders = stage.layer().part<GlShaders>();
  std::optional<SamplingShader> shader;
  stage.gl().textureEnvironments[0].mode = TexEnvMode::REPLACE;
  for (u32 cell = 0; const By by : {By::TEXTURE_ENVIRONMENT, By::ARB_PROGRAM, By::GLSL}) {
    const StageTexture before = stage.addTexture(4, 4);
    Random random(150 + cell);
    Bytes bytes;
    StageTexture after{before.object, std::vector<Vec4>(16)};
    for (Vec4& texel : after.texels) {
      for (u32 channel : {2, 1, 0, 3}) texel[channel] = bytes.emplace_back(random.below(256)) / 255.0f;
    }
    stage.bindTexture(0, &before.object);
    GlPrograms::Record* program = nullptr;
    if (by == By::ARB_PROGRAM)
      program =
          &stage.programs().use(ArbProgramKind::FRAGMENT, "TEX result.color, fragment.texcoord[0], texture[0], 2D;");
    if (by == By::GLSL) shader.emplace(stage, TextureTarget::TWO_D);

    const std::vector<GlVertex> corners = cornersOf(patchOf(cell++, {0.1f, 0.15f}, 0.3f));
    stage.draw(
        TRIANGLE_STRIP, corners, [&](const GlVertex& f) { return before.at(f.texCoords[0]); }, TEXTURED);
    textures.keep(before.object, bytes);
    if (program) stage.programs().bind(*program);
    if (shader) {
      shaders.markTexturesStale();
      EXPECT_TRUE(shaders.prepareForDraw());
    }
    stage.draw(
        TRIANGLE_STRIP, corners, [&](const GlVertex& f) { return after.at(f.texCoords[0]); }, TEXTURED);
    EXPECT_EQ(textures.read(before.object), bytes);

    stage.programs().useFixedFunction(ArbProgramKind::FRAGMENT);
    shaders.use(nullptr);
  }
}

// A level of a mipmapped texture that the layer keeps is handed over while the library makes the texture resident for
// the draw after it: into a record made anew, in storage that the other levels already have and that a batch may still
// read. Each case draws twice after the keep, from level 0 and from the kept level, so that both show. Some draw once
// before it, from the kept level where that was loaded before the keep, as all the others are, or else from level 0,
// and then first from the kept level, so that the draw that the handover is made for samples it.
void keptLevelsOfEveryTarget(Stage& stage) {
  using enum TextureTarget;
  const struct {
    TextureOutline outline;
    ImageId kept;
    bool keptLoadedBefore = false, drawnBefore = false;
  } CASES[] = {
      {{.width = 2, .height = 2, .levelCount = 2}, {1}},
      {{.width = 2, .height = 2, .levelCount = 2}, {0}},
      {{.width = 2, .height = 2, .levelCount = 2}, {1}, true, true},
      {{.width = 4, .height = 4, .levelCount = 3}, {2}},
      {{.width = 8, .height = 8, .levelCount = 3}, {1}, false, true},
      {{.width = 4, .height = 4}, {0}, true, true},
      {{.target = ONE_D, .width = 8, .height = 1, .levelCount = 3}, {1}, true, true},
      {{.target = ONE_D, .width = 4, .height = 1, .levelCount = 3}, {0}},
      {{.target = VOLUME, .width = 4, .height = 4, .depth = 4, .levelCount = 3}, {1}, true, true},
      {{.target = VOLUME, .width = 4, .height = 2, .depth = 2, .levelCount = 2}, {0}},
      {{.target = CUBE, .width = 4, .height = 4, .levelCount = 3}, {1, 3}, false, true},
      {{.target = CUBE, .width = 2, .height = 2, .levelCount = 2}, {0, 5}, true},
  };
  constexpr i32 COLUMNS = 6, ROWS = 4, WIDTH = Stage::WIDTH / COLUMNS, HEIGHT = Stage::HEIGHT / ROWS;
  GlTextures& textures = stage.layer().part<GlTextures>();
  stage.gl().textureEnvironments[0].mode = TexEnvMode::REPLACE;
  for (u32 cell = 0; const auto& c : CASES) {
    GlTexture& object = textures.create(c.outline);
    Random random(400 + cell);
    // The texels of each face's levels, read from the bytes stored as blue, green, red and alpha.
    std::array<std::vector<std::vector<Vec4>>, CUBE_FACES> texels;
    const auto makeBytes = [&](ImageId image) {
      Bytes bytes(textures.byteCount(object, image));
      for (u8& byte : bytes) byte = static_cast<u8>(random.below(256));
      std::vector<Vec4>& read = texels[image.face].at(image.level);
      read.clear();
      for (std::size_t at = 0; at < bytes.size(); at += 4)
        read.push_back(
            Vec4{bytes[at + 2] / 255.0f, bytes[at + 1] / 255.0f, bytes[at] / 255.0f, bytes[at + 3] / 255.0f});
      return bytes;
    };
    for (u32 face = 0; face < object.faceCount; ++face) {
      texels[face].resize(c.outline.levelCount);
      for (u32 level = 0; level < c.outline.levelCount; ++level) {
        const bool isKept = face == c.kept.face && level == c.kept.level;
        if (!isKept || c.keptLoadedBefore) textures.load(object, makeBytes({level, face}), {level, face});
      }
    }
    stage.bindTexture(0, &object);

    // A cube's cells look at the kept face, from one edge of it to the other.
    const auto draw = [&](u32 baseLevel) {
      object.baseLevel = object.maxLevel = static_cast<i32>(baseLevel);
      stage.bindTexture(0, &object);
      const i32 x = static_cast<i32>(cell % COLUMNS) * WIDTH, y = static_cast<i32>(cell / COLUMNS) * HEIGHT;
      ++cell;
      Patch patch{x,
                  y,
                  x + WIDTH,
                  y + HEIGHT,
                  {0.05f, 0.1f, 0.15f},
                  {0.9f / WIDTH, 0, 0.6f / WIDTH},
                  {0, 0.9f / HEIGHT, 0.3f / HEIGHT}};
      if (c.outline.target == CUBE) {
        const u32 axis = c.kept.face / 2;
        Vec4 major{}, across{}, up{};
        major[axis] = c.kept.face % 2 == 0 ? 1.0f : -1.0f;
        across[(axis + 1) % 3] = 1.8f / WIDTH;
        up[(axis + 2) % 3] = 1.8f / HEIGHT;
        patch.origin =
            perChannel([&](u32 k) { return major[k] - 0.9f * (k == (axis + 1) % 3 || k == (axis + 2) % 3); });
        patch.alongX = across;
        patch.alongY = up;
      }
      stage.draw(
          TRIANGLE_STRIP, cornersOf(patch),
          [&](const GlVertex& f) {
            const bool isCube = c.outline.target == CUBE;
            const CubePoint point = isCube ? onCube(f.texCoords[0]) : CubePoint{0, f.texCoords[0]};
            return Lookup(object).sample(point.onFace, 0, [&](u32 level, const Place& place) {
              const TextureLevel& record = object.level({level, point.face});
              return texels[point.face][level][(place[2] * record.height + place[1]) * record.width + place[0]];
            });
          },
          TEXTURED);
    };
    if (c.drawnBefore) draw(c.keptLoadedBefore ? c.kept.level : 0);
    const Bytes kept = makeBytes(c.kept);
    textures.keep(object, kept, c.kept);
    draw(c.drawnBefore ? c.kept.level : 0);
    draw(c.drawnBefore ? 0 : c.kept.level);
    EXPECT_EQ(textures.read(object, c.kept), kept) << "case " << &c - CASES;
  }
}

// Level 0 of a drawn texture of five levels is defined again at half its size, and levels 1 and 3 at the sizes of the
// new chain, loaded or kept by the layer, while level 2 stays at its old size, which the new chain has no room for.
// Each base level but 2 is a complete texture of one level, whose draw samples that level: level 2 waits outside the
// storage and keeps the levels in range from nothing, and reads back as it was loaded.
void levelLeftAtTheOldChainsSize(Stage& stage) {
  constexpr u32 SIZE = 16, LEVELS = 5;
  GlTextures& textures = stage.layer().part<GlTextures>();
  stage.gl().textureEnvironments[0].mode = TexEnvMode::REPLACE;
  for (u32 cell = 0; const bool keepsLevels : {false, true}) {
    GlTexture& object = textures.create({.width = SIZE, .height = SIZE, .levelCount = LEVELS});
    object.minFilter = NEAREST_MIPMAP_NEAREST;
    object.magFilter = NEAREST;
    Random random(500 + cell);
    std::vector<std::vector<Vec4>> texels(LEVELS);
    std::vector<Bytes> bytesOf(LEVELS);
    // Of an image of RGBA bytes, in a chain whose level 0 has the width.
    const auto makeBytes = [&](u32 level, u32 chainWidth) {
      Bytes& bytes = bytesOf[level];
      const std::size_t width = std::max(chainWidth >> level, 1u);
      bytes.resize(4 * width * width);
      for (u8& byte : bytes) byte = static_cast<u8>(random.below(256));
      texels[level].clear();
      for (std::size_t at = 0; at < bytes.size(); at += 4)
        texels[level].push_back(
            Vec4{bytes[at + 2] / 255.0f, bytes[at + 1] / 255.0f, bytes[at] / 255.0f, bytes[at + 3] / 255.0f});
      return bytes;
    };
    const auto draw = [&](u32 base, u32 at) {
      object.baseLevel = object.maxLevel = static_cast<i32>(base);
      stage.bindTexture(0, &object);
      const i64 width = object.level({base}).width;
      const Patch patch = patchOf(at, {0.05f, 0.1f}, 0.9f / 30);
      stage.draw(
          TRIANGLE_STRIP, cornersOf(patch),
          [&](const GlVertex& f) {
            return Lookup(object).sample(f.texCoords[0], 0, [&](u32 level, const Place& place) {
              return texels[level][place[1] * width + place[0]];
            });
          },
          TEXTURED);
    };
    for (u32 level = 0; level < LEVELS; ++level) textures.load(object, makeBytes(level, SIZE), {level});
    draw(0, cell);

    textures.resizeBase(object, SIZE / 2, SIZE / 2, makeBytes(0, SIZE / 2));
    for (u32 level : {1u, 3u}) {
      // A kept image has the size of the record that the layer describes, which a load of the level gives it.
      textures.load(object, makeBytes(level, SIZE / 2), {level});
      if (keepsLevels) textures.keep(object, makeBytes(level, SIZE / 2), {level});
    }
    const Bytes left = bytesOf[2];
    for (u32 base : {0u, 1u, 3u, 4u}) draw(base, cell++);
    EXPECT_EQ(textures.read(object, {2}), left) << (keepsLevels ? "kept" : "loaded");
  }
}

// A unit keeps a texture for each target. A program samples the 2D one while a texture of another target is the unit's
// current one; then the texture environment samples that one, and deleting the 2D texture leaves it so. The program,
// bound again, finds no 2D texture on the unit. Each target has a column, and each draw a row.
void textureOfAnotherTargetDeleted(Stage& stage) {
  GlTextures& textures = stage.layer().part<GlTextures>();
  constexpr i32 COLUMNS = 3, ROWS = 3, WIDTH = Stage::WIDTH / COLUMNS, HEIGHT = Stage::HEIGHT / ROWS;
  const auto draw = [&](i32 column, i32 row, float perPixel, const Shading& shading) {
    const i32 x = column * WIDTH, y = row * HEIGHT;
    stage.draw(TRIANGLE_STRIP, cornersOf({x, y, x + WIDTH, y + HEIGHT, {0.1f, 0.15f}, {perPixel, 0}, {0, perPixel}}),
               shading, TEXTURED);
  };
  const TextureOutline OTHERS[] = {{.target = TextureTarget::ONE_D, .width = 4, .height = 1},
                                   {.target = TextureTarget::RECTANGLE, .width = 4, .height = 4},
                                   {.target = TextureTarget::VOLUME, .width = 4, .height = 4}};
  for (i32 column = 0; const TextureOutline& outline : OTHERS) {
    GlPrograms::Record& program = stage.programs().use(
        ArbProgramKind::FRAGMENT,
        "TEMP t; TEX t, fragment.texcoord[0], texture[0], 2D; MUL result.color, t, fragment.color;");
    const StageTexture deleted = stage.addTexture(4, 4), texels = stage.addTexture(outline.width, outline.height);
    const StageTexture kept{textures.create(outline, textures.read(texels.object)), texels.texels};
    textures.destroy(texels.object);
    stage.bindTexture(0, &deleted.object);
    stage.bindTexture(0, &kept.object);
    stage.layer().validate();
    draw(column, 0, 0.08f, [&](const GlVertex& f) { return f.color * deleted.at(f.texCoords[0]); });

    stage.programs().useFixedFunction(ArbProgramKind::FRAGMENT);
    textures.destroy(deleted.object);
    // A rectangle's coordinates count texels.
    const bool isRectangle = outline.target == TextureTarget::RECTANGLE;
    const float scale = isRectangle ? 1.0f / outline.width : 1;
    draw(column, 1, isRectangle ? 0.3f : 0.08f, [&](const GlVertex& f) {
      return f.color * kept.at(f.texCoords[0] * Vec4{scale, scale, 1, 1});
    });

    stage.programs().bind(program);
    draw(column++, 2, 0.08f, [](const GlVertex& f) { return Vec4{0, 0, 0, f.color[3]}; });
    stage.programs().useFixedFunction(ArbProgramKind::FRAGMENT);
    textures.unbind(0);
  }
}

}  // namespace

// Textures stored in S3TC blocks, each 8x8 of two blocks side by side, above and below, and one 2x2 image in the upper
// left of a block. What each texel decodes to is worked out by hand from the formats' definitions: the two 5-6-5
// colours widened to 8 bits, the colours between them a third or a half of the way, and the alphas of DXT3 and DXT5.
// Four cells sample them by the nearest texel, three more filter them.
void compressedImages(Stage& stage) {
  using Block = std::vector<u8>;
  using Palette = std::array<Vec4, 4>;  // by the 2-bit index
  // Two 5-6-5 colours, and each row's texels take indices 0, 1, 2 and 3 from left to right.
  const auto colors = [](u16 first, u16 second) {
    return Block{static_cast<u8>(first),
                 static_cast<u8>(first >> 8),
                 static_cast<u8>(second),
                 static_cast<u8>(second >> 8),
                 0xE4,
                 0xE4,
                 0xE4,
                 0xE4};
  };
  const auto joined = [](Block front, const Block& back) {
    front.insert(front.end(), back.begin(), back.end());
    return front;
  };
  constexpr u16 RED_565 = 0xF800, BLUE_565 = 0x001F, GREEN_565 = 0x07E0, BLACK_565 = 0;
  constexpr u16 GREY_565 = 16 << 11 | 32 << 5 | 16, DARK_565 = 1 << 11 | 1 << 5 | 1;  // (132, 130, 132), (8, 4, 8)
  const Block RISING_ALPHAS{0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE};          // texel i has alpha i / 15
  // Texel i takes the alpha of index i modulo 8.
  const auto alphas = [](u8 first, u8 second) { return Block{first, second, 0x88, 0xC6, 0xFA, 0x88, 0xC6, 0xFA}; };

  constexpr Vec4 RED_TEXEL{1, 0, 0, 1}, BLUE_TEXEL{0, 0, 1, 1}, GREEN_TEXEL{0, 1, 0, 1}, BLACK_TEXEL{0, 0, 0, 1};
  constexpr Vec4 BLUISH{1.0f / 3, 0, 2.0f / 3, 1}, REDDISH{2.0f / 3, 0, 1.0f / 3, 1};
  constexpr Vec4 DARK_GREEN{0, 1.0f / 3, 0, 1}, MID_GREEN{0, 2.0f / 3, 0, 1};
  // A block's texels: its palette by column, and its alphas by texel where it has them.
  struct BlockTexels {
    Palette palette;
    std::optional<std::array<float, 8>> alphaByIndex;  // DXT5's, for texel i at i modulo 8
    bool risingAlphas = false;                         // DXT3's: texel i has i / 15
    Vec4 at(u32 x, u32 y) const {
      Vec4 texel = palette[x];
      if (risingAlphas) texel[3] = static_cast<float>(4 * y + x) / 15;
      if (alphaByIndex) texel[3] = (*alphaByIndex)[(4 * y + x) % 8];
      return texel;
    }
  };
  const std::array<float, 8> EIGHT_ALPHAS{1, 0, 6.0f / 7, 5.0f / 7, 4.0f / 7, 3.0f / 7, 2.0f / 7, 1.0f / 7};
  const std::array<float, 8> SIX_ALPHAS{64 / 255.0f,  192 / 255.0f, 89.6f / 255, 115.2f / 255,
                                        140.8f / 255, 166.4f / 255, 0,           1};
  const struct Image {
    u32 internalFormat;
    Block left, right;
    BlockTexels leftTexels, rightTexels;
  } IMAGES[] = {
      {GL_COMPRESSED_RGB_S3TC_DXT1,
       colors(RED_565, BLUE_565),
       colors(BLUE_565, RED_565),
       {{RED_TEXEL, BLUE_TEXEL, REDDISH, BLUISH}},
       {{BLUE_TEXEL, RED_TEXEL, {0.5f, 0, 0.5f, 1}, BLACK_TEXEL}}},
      {GL_COMPRESSED_RGBA_S3TC_DXT1,
       colors(GREY_565, DARK_565),
       colors(BLUE_565, RED_565),
       {{Vec4{132 / 255.0f, 130 / 255.0f, 132 / 255.0f, 1},
         {8 / 255.0f, 4 / 255.0f, 8 / 255.0f, 1},
         {272 / 765.0f, 264 / 765.0f, 272 / 765.0f, 1},
         {148 / 765.0f, 138 / 765.0f, 148 / 765.0f, 1}}},
       {{BLUE_TEXEL, RED_TEXEL, {0.5f, 0, 0.5f, 1}, {0, 0, 0, 0}}}},
      {GL_COMPRESSED_RGBA_S3TC_DXT3,
       joined(RISING_ALPHAS, colors(BLUE_565, RED_565)),
       joined(RISING_ALPHAS, colors(GREEN_565, BLACK_565)),
       {{BLUE_TEXEL, RED_TEXEL, BLUISH, REDDISH}, std::nullopt, true},
       {{GREEN_TEXEL, BLACK_TEXEL, MID_GREEN, DARK_GREEN}, std::nullopt, true}},
      {GL_COMPRESSED_RGBA_S3TC_DXT5,
       joined(alphas(255, 0), colors(BLACK_565, GREEN_565)),
       joined(alphas(64, 192), colors(GREEN_565, BLACK_565)),
       {{BLACK_TEXEL, GREEN_TEXEL, DARK_GREEN, MID_GREEN}, EIGHT_ALPHAS},
       {{GREEN_TEXEL, BLACK_TEXEL, MID_GREEN, DARK_GREEN}, SIX_ALPHAS}},
  };
  GlTextures& textures = stage.layer().part<GlTextures>();
  stage.gl().textureEnvironments[0].mode = TexEnvMode::REPLACE;
  const auto drawImage = [&](u32 cell, const Image& image, u32 size, FilterIndex filter, const Vec4& origin,
                             float perPixel) {
    GlTexture& object = textures.create({.internalFormat = image.internalFormat, .width = size, .height = size});
    // Rows of blocks, each of the left block and then the right one where the image is wide enough for two.
    Block stored;
    for (u32 row = 0; row < norl3d::divideRoundingUp(size, 4u); ++row)
      stored = joined(size > 4 ? joined(stored, image.left) : stored, size > 4 ? image.right : image.left);
    textures.load(object, stored);
    object.minFilter = object.magFilter = filter;
    stage.bindTexture(0, &object);
    const Texels texels = [&](u32, const Place& place) {
      const BlockTexels& block = place[0] >= 4 ? image.rightTexels : image.leftTexels;
      return block.at(static_cast<u32>(place[0] % 4), static_cast<u32>(place[1] % 4));
    };
    const Patch patch = patchOf(cell, origin, perPixel);
    const i64 side = size;
    stage.draw(
        TRIANGLE_STRIP, cornersOf(patch),
        [&](const GlVertex& f) {
          return Lookup(object).sample(f.texCoords[0], patch.lod({side, side, 1}), texels);
        },
        TEXTURED);
  };
  for (u32 cell = 0; const Image& image : IMAGES) drawImage(cell++, image, 8, NEAREST, {0, 0}, 1.0f / 8);
  for (u32 cell = 4; const Image& image : std::span(IMAGES).subspan(1)) {
    drawImage(cell++, image, 8, LINEAR, {0.03f, 0.07f}, 0.09f);
  }
  drawImage(7, IMAGES[3], 2, NEAREST, {0, 0}, 1.0f / 4);
}

// A 4x4 texture of each float format, its halves or floats as IEEE 754 keeps them, red first, and a luminance before
// its alpha. Every value is a sixteenth, which both keep exactly; a texel of three channels has a fourth that nothing
// reads. Each is sampled by the nearest texel, one texel a pixel.
void floatImages(Stage& stage) {
  // k / 16 for k from 1 to 16, as binary16.
  constexpr u16 SIXTEENTHS[] = {0x2C00, 0x3000, 0x3200, 0x3400, 0x3500, 0x3600, 0x3700, 0x3800,
                                0x3880, 0x3900, 0x3980, 0x3A00, 0x3A80, 0x3B00, 0x3B80, 0x3C00};
  constexpr u32 UNREAD = 13;  // the sixteenth in the channel that the format does not have
  const struct {
    u32 internalFormat, baseFormat, channels, slots;
    bool halves;
  } CASES[] = {
      {GL_RGBA32F, GL_RGBA, 4, 4, false},
      {GL_RGB32F, GL_RGB, 3, 4, false},
      {GL_ALPHA32F, GL_ALPHA, 1, 1, false},
      {GL_INTENSITY32F, GL_INTENSITY, 1, 1, false},
      {GL_LUMINANCE32F, GL_LUMINANCE, 1, 1, false},
      {GL_LUMINANCE_ALPHA32F, GL_LUMINANCE_ALPHA, 2, 2, false},
      {GL_RGBA16F, GL_RGBA, 4, 4, true},
      {GL_RGB16F, GL_RGB, 3, 4, true},
      {GL_ALPHA16F, GL_ALPHA, 1, 1, true},
      {GL_INTENSITY16F, GL_INTENSITY, 1, 1, true},
      {GL_LUMINANCE16F, GL_LUMINANCE, 1, 1, true},
      {GL_LUMINANCE_ALPHA16F, GL_LUMINANCE_ALPHA, 2, 2, true},
  };
  constexpr u32 SIZE = 4;
  // Which sixteenth, less one, a channel of a texel holds.
  const auto sixteenth = [](u32 texel, u32 channel) { return (texel * 5 + channel * 3) % 16; };
  GlTextures& textures = stage.layer().part<GlTextures>();
  stage.gl().textureEnvironments[0].mode = TexEnvMode::REPLACE;
  for (u32 cell = 0; const auto& c : CASES) {
    GlTexture& object = textures.create({.internalFormat = c.internalFormat, .width = SIZE, .height = SIZE});
    Bytes stored;
    std::vector<Vec4> texels;
    for (u32 texel = 0; texel < SIZE * SIZE; ++texel) {
      Vec4 values{};
      for (u32 slot = 0; slot < c.slots; ++slot) {
        const u32 k = slot < c.channels ? sixteenth(texel, slot) : UNREAD;
        if (slot < c.channels) values[slot] = static_cast<float>(k + 1) / 16;
        const u16 half = SIXTEENTHS[k];
        const float single = static_cast<float>(k + 1) / 16;
        const auto* bytes = c.halves ? reinterpret_cast<const u8*>(&half) : reinterpret_cast<const u8*>(&single);
        stored.insert(stored.end(), bytes, bytes + (c.halves ? sizeof(half) : sizeof(single)));
      }
      texels.push_back(c.baseFormat == GL_RGBA  ? values
                       : c.baseFormat == GL_RGB ? Vec4{values[0], values[1], values[2], 1}
                                                : spread(c.baseFormat, values[0], values[1]));
    }
    textures.load(object, stored);
    stage.bindTexture(0, &object);
    const i32 x = static_cast<i32>(cell % 6) * 7, y = static_cast<i32>(cell / 6) * 8;
    ++cell;
    const Patch patch{x, y, x + 4, y + 4, {0, 0}, {1.0f / SIZE, 0, 0, 0}, {0, 1.0f / SIZE, 0, 0}};
    stage.draw(
        TRIANGLE_STRIP, cornersOf(patch),
        [&](const GlVertex& f) {
          const auto at = [](float coordinate) { return static_cast<u32>(std::floor(coordinate * SIZE)); };
          return replaced(c.baseFormat, texels[at(f.texCoords[0][1]) * SIZE + at(f.texCoords[0][0])]);
        },
        TEXTURED);
  }
}

// A 4x4 texture of each sRGB format, whose red, green and blue the sampler makes linear and whose alpha it keeps, and a
// DXT5 one of a grey block. Each texel's bytes come from six whose linear values are worked out by hand from sRGB's
// definition; the grey widens to 132, 130 and 132. Each is sampled by the nearest texel, one texel a pixel.
void srgbImages(Stage& stage) {
  static constexpr u8 ENCODED[] = {0, 10, 64, 128, 188, 255};
  constexpr float LINEAR[] = {0, 0.0030352698f, 0.0512694584f, 0.2158605001f, 0.5028864580f, 1};
  constexpr Vec4 GREY{0.2307400485f, 0.2232279573f, 0.2307400485f, 1};
  constexpr float EIGHT_ALPHAS[] = {1, 0, 6.0f / 7, 5.0f / 7, 4.0f / 7, 3.0f / 7, 2.0f / 7, 1.0f / 7};
  constexpr u32 SIZE = 4;
  const struct {
    u32 internalFormat, baseFormat, bytes;
  } CASES[] = {{GL_SRGB8_ALPHA8, GL_RGBA, 4},
               {GL_SRGB8, GL_RGB, 4},
               {GL_SLUMINANCE8, GL_LUMINANCE, 1},
               {GL_SLUMINANCE8_ALPHA8, GL_LUMINANCE_ALPHA, 2},
               {GL_COMPRESSED_SRGB_ALPHA_S3TC_DXT5, GL_RGBA, 0}};
  // Which of the six a byte of a texel takes.
  const auto pick = [](u32 texel, u32 at) { return (texel + 2 * at) % std::size(ENCODED); };
  GlTextures& textures = stage.layer().part<GlTextures>();
  stage.gl().textureEnvironments[0].mode = TexEnvMode::REPLACE;
  for (u32 cell = 0; const auto& c : CASES) {
    GlTexture& object = textures.create({.internalFormat = c.internalFormat, .width = SIZE, .height = SIZE});
    Bytes stored;
    std::vector<Vec4> texels;
    for (u32 texel = 0; texel < SIZE * SIZE; ++texel) {
      const auto value = [&](u32 at) { return LINEAR[pick(texel, at)]; };
      for (u32 at = 0; at < c.bytes; ++at) stored.push_back(ENCODED[pick(texel, at)]);
      // Stored as blue, green, red and alpha; a luminance before its alpha.
      switch (c.baseFormat) {
        case GL_RGBA:
          texels.push_back(c.bytes == 0 ? Vec4{GREY[0], GREY[1], GREY[2], EIGHT_ALPHAS[texel % 8]}
                                        : Vec4{value(2), value(1), value(0), ENCODED[pick(texel, 3)] / 255.0f});
          break;
        case GL_RGB: texels.push_back(Vec4{value(2), value(1), value(0), 1}); break;
        default: texels.push_back(spread(c.baseFormat, value(0), ENCODED[pick(texel, 1)] / 255.0f));
      }
    }
    if (c.bytes == 0) {
      constexpr u16 GREY_565 = 16 << 11 | 32 << 5 | 16;
      stored = {
          0xFF,          0x00, 0x88, 0xC6, 0xFA, 0x88, 0xC6, 0xFA, GREY_565 & 0xFF, GREY_565 >> 8, GREY_565 & 0xFF,
          GREY_565 >> 8, 0,    0,    0,    0};
    }
    textures.load(object, stored);
    stage.bindTexture(0, &object);
    const i32 x = static_cast<i32>(cell) * 7;
    ++cell;
    const Patch patch{x, 2, x + 4, 6, {0, 0}, {1.0f / SIZE, 0, 0, 0}, {0, 1.0f / SIZE, 0, 0}};
    stage.draw(
        TRIANGLE_STRIP, cornersOf(patch),
        [&](const GlVertex& f) {
          const auto at = [](float coordinate) { return static_cast<u32>(std::floor(coordinate * SIZE)); };
          return replaced(c.baseFormat, texels[at(f.texCoords[0][1]) * SIZE + at(f.texCoords[0][0])]);
        },
        TEXTURED);
  }
}

std::vector<Scene> samplerScenes() {
  return {
      {"MipmapFilters", mipmapFilters},
      {"LevelClampsBetweenLevels", levelClampsBetweenLevels},
      {"WrapModes", wrapModes},
      {"BorderColorsOfBaseFormats", borderColorsOfBaseFormats, {VertexPath::CHIP}},
      {"ProgramBiasAndProjection", programBiasAndProjection, {VertexPath::CHIP}},
      {"ShadowLookupsOfTheTextureEnvironment", [](Stage& stage) { shadowLookups(stage, false); }},
      {"TargetsAndFormatsOfTheTextureEnvironment",
       [](Stage& stage) { targetsAndFormats(stage, false); },
       {VertexPath::CHIP}},
      {"TargetsAndFormatsOfPrograms", [](Stage& stage) { targetsAndFormats(stage, true); }, {VertexPath::CHIP}},
      {"CubeLevelsAcrossEdges", cubeLevelsAcrossEdges, {VertexPath::CHIP}},
      {"ShadowLookupsOfPrograms", [](Stage& stage) { shadowLookups(stage, true); }, {VertexPath::CHIP}},
      {"MissingTextures", missingTextures},
      {"MissingTexturesOfGlsl", missingTexturesOfGlsl},
      {"OneDimensionalLookupsOfPrograms", oneDimensionalLookupsOfPrograms, {VertexPath::CHIP}},
      {"OneDimensionalLookupsOfGlsl", oneDimensionalLookupsOfGlsl, {VertexPath::CHIP}},
      {"ProjectiveLookupsOfGlsl", projectiveLookupsOfGlsl},
      {"TextureStateAfterADraw", textureStateAfterADraw},
      {"TexturesTakenFromSampledUnits", texturesTakenFromSampledUnits},
      {"IncompleteTexturesBesidePrograms", [](Stage& stage) { incompleteTexturesBesidePrograms(stage, false); }},
      {"IncompleteTexturesBesideAProgramFromTheStart",
       [](Stage& stage) { incompleteTexturesBesidePrograms(stage, true); }},
      {"ImagesKeptUntilTheLevelsAreAskedFor", imagesKeptUntilTheLevelsAreAskedFor},
      {"KeptLevelsOfEveryTarget", keptLevelsOfEveryTarget},
      {"LevelLeftAtTheOldChainsSize", levelLeftAtTheOldChainsSize},
      {"TextureOfAnotherTargetDeleted", textureOfAnotherTargetDeleted},
      {"CompressedImages", compressedImages},
      {"FloatImages", floatImages},
      {"SrgbImages", srgbImages},
  };
}

}  // namespace testkit
