// Mipmapped, filtered and wrapped textures, sampled by the chip model and checked against OpenGL's sampling formulas.

#include <cmath>

#include "testkit/gl_layer/gl_programs.h"
#include "testkit/support/seeds.h"
#include "tests/frames/scenes.h"

namespace testkit {
namespace {

using namespace dev;
using enum PrimitiveMode;
using enum FilterIndex;

// A texture of random RGBA texels in every level, and OpenGL's reading of its parameters.
class MipmappedTexture {
 public:
  MipmappedTexture(Stage& stage, u32 size, u32 levelCount, u64 seed)
      : object_(stage.layer().part<GlTextures>().create({.width = size, .height = size, .levelCount = levelCount})) {
    Random random(seed);
    for (u32 level = 0; level < levelCount; ++level) {
      const u32 side = std::max(size >> level, 1u);
      Bytes bytes;
      std::vector<Vec4>& texels = levels_.emplace_back(side * side);
      for (Vec4& texel : texels) {
        for (u32 channel : {2, 1, 0, 3}) texel[channel] = bytes.emplace_back(random.below(256)) / 255.0f;
      }
      stage.layer().part<GlTextures>().load(object_, bytes, {level});
    }
  }

  GlTexture& object() { return object_; }

  // With the level of detail at the base level, before the biases and clamps.
  Vec4 sample(const Vec4& coordinates, float lod) const {
    const TextureObject& t = object_;
    const float lambda = std::clamp(lod + t.lodBias + unitBias, t.minLod, t.maxLod);
    const bool sharpMagnification =
        t.magFilter == LINEAR && (t.minFilter == NEAREST_MIPMAP_NEAREST || t.minFilter == NEAREST_MIPMAP_LINEAR);
    const u32 base = static_cast<u32>(t.baseLevel);
    const u32 last = std::min(static_cast<u32>(levels_.size()) - 1, static_cast<u32>(t.maxLevel));
    if (lambda <= (sharpMagnification ? 0.5f : 0.0f)) return filtered(base, coordinates, t.magFilter == LINEAR);
    const bool linear =
        t.minFilter == LINEAR || t.minFilter == LINEAR_MIPMAP_NEAREST || t.minFilter == LINEAR_MIPMAP_LINEAR;
    switch (t.minFilter) {
      case NEAREST:
      case LINEAR: return filtered(base, coordinates, linear);
      case NEAREST_MIPMAP_NEAREST:
      case LINEAR_MIPMAP_NEAREST: {
        const u32 level = lambda <= 0.5f ? base : base + static_cast<u32>(std::ceil(lambda + 0.5f)) - 1;
        return filtered(std::min(level, last), coordinates, linear);
      }
      default: {
        const u32 lower = std::min(base + static_cast<u32>(std::floor(lambda)), last);
        const float fraction = lambda - std::floor(lambda);
        const Vec4 a = filtered(lower, coordinates, linear),
                   b = filtered(std::min(lower + 1, last), coordinates, linear);
        return perChannel([&](u32 c) { return lower == last ? a[c] : (1 - fraction) * a[c] + fraction * b[c]; });
      }
    }
  }

  float unitBias = 0;

 private:
  // The texel at an index that may lie outside the level, or the border colour.
  Vec4 texelAt(u32 level, i64 i, i64 j) const {
    const i64 size = std::max(object_.outline.width >> level, 1u);
    std::array<i64, 2> place{i, j};
    for (u32 axis = 0; axis < 2; ++axis) {
      i64& index = place[axis];
      switch (object_.wrap[axis]) {
        case WrapIndex::REPEAT: index = (index % size + size) % size; break;
        case WrapIndex::MIRRORED_REPEAT: {
          const i64 folded = (index % (2 * size) + 2 * size) % (2 * size);
          index = folded < size ? folded : 2 * size - 1 - folded;
          break;
        }
        case WrapIndex::CLAMP_TO_BORDER:
          if (index < 0 || index >= size) return std::to_array(object_.borderColor);
          break;
        default: index = std::clamp<i64>(index, 0, size - 1);
      }
    }
    return levels_[level][place[1] * size + place[0]];
  }

  Vec4 filtered(u32 level, const Vec4& coordinates, bool linear) const {
    const double size = std::max(object_.outline.width >> level, 1u);
    const double u = coordinates[0] * size, v = coordinates[1] * size;
    if (!linear) return texelAt(level, static_cast<i64>(std::floor(u)), static_cast<i64>(std::floor(v)));
    const double i = std::floor(u - 0.5), j = std::floor(v - 0.5);
    const double a = u - 0.5 - i, b = v - 0.5 - j;
    const auto texel = [&](i64 di, i64 dj) {
      return texelAt(level, static_cast<i64>(i) + di, static_cast<i64>(j) + dj);
    };
    return perChannel([&](u32 c) {
      return static_cast<float>((1 - a) * (1 - b) * texel(0, 0)[c] + a * (1 - b) * texel(1, 0)[c] +
                                (1 - a) * b * texel(0, 1)[c] + a * b * texel(1, 1)[c]);
    });
  }

  GlTexture& object_;
  std::vector<std::vector<Vec4>> levels_;
};

// A rectangle over pixels [x0, x1) and [y0, y1) of the window, whose coordinates start at `origin` and step by
// `perPixel` texture widths from one pixel to the next, along both axes.
struct Patch {
  i32 x0, y0, x1, y1;
  Vec4 origin;
  float perPixel;
  float q = 1;
};

std::vector<GlVertex> cornersOf(const Patch& patch) {
  const auto corner = [&](i32 x, i32 y) {
    const float s = patch.origin[0] + patch.perPixel * static_cast<float>(x - patch.x0);
    const float t = patch.origin[1] + patch.perPixel * static_cast<float>(y - patch.y0);
    return vertexAt(2.0f * x / Stage::WIDTH - 1, 2.0f * y / Stage::HEIGHT - 1, 0, 1, WHITE,
                    {s * patch.q, t * patch.q, 0, patch.q});
  };
  return {corner(patch.x0, patch.y0), corner(patch.x1, patch.y0), corner(patch.x0, patch.y1),
          corner(patch.x1, patch.y1)};
}

// Eight patches in two rows.
Patch patchOf(u32 cell, const Vec4& origin, float perPixel) {
  constexpr i32 WIDTH = Stage::WIDTH / 4, HEIGHT = Stage::HEIGHT / 2;
  const i32 x = static_cast<i32>(cell % 4) * WIDTH, y = static_cast<i32>(cell / 4) * HEIGHT;
  return {x, y, x + WIDTH, y + HEIGHT, origin, perPixel};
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
    const float baseSize = static_cast<float>(SIZE >> c.baseLevel);
    const Patch patch = patchOf(cell++, {0.13f, 0.29f}, c.texelsPerPixel / SIZE);
    stage.draw(
        TRIANGLE_STRIP, cornersOf(patch),
        [&](const GlVertex& f) { return texture.sample(f.texCoords[0], std::log2(patch.perPixel * baseSize)); },
        TEXTURED);
  }
}

// A magnified texture, filtered linearly across its edges under each wrap mode, and sampled outside them.
void wrapModes(Stage& stage) {
  const struct {
    WrapIndex s, t;
    FilterIndex filter;
  } CASES[] = {
      {WrapIndex::REPEAT, WrapIndex::MIRRORED_REPEAT, LINEAR},
      {WrapIndex::CLAMP_TO_EDGE, WrapIndex::REPEAT, LINEAR},
      {WrapIndex::CLAMP_TO_BORDER, WrapIndex::CLAMP_TO_BORDER, LINEAR},
      {WrapIndex::MIRRORED_REPEAT, WrapIndex::CLAMP_TO_BORDER, NEAREST},
  };
  stage.gl().textureEnvironments[0].mode = TexEnvMode::REPLACE;
  for (u32 cell = 0; const auto& c : CASES) {
    MipmappedTexture texture(stage, 4, 1, 20 + cell);
    GlTexture& object = texture.object();
    object.wrap[0] = c.s;
    object.wrap[1] = c.t;
    object.minFilter = object.magFilter = c.filter;
    std::ranges::copy(AMBER, object.borderColor);
    stage.bindTexture(0, &object);
    const Patch patch{static_cast<i32>(cell % 2) * 20,
                      static_cast<i32>(cell / 2) * 14,
                      static_cast<i32>(cell % 2) * 20 + 20,
                      static_cast<i32>(cell / 2) * 14 + 14,
                      {-0.9f, -0.7f},
                      0.13f};
    ++cell;
    stage.draw(
        TRIANGLE_STRIP, cornersOf(patch), [&](const GlVertex& f) { return texture.sample(f.texCoords[0], -2); },
        TEXTURED);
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
          return texture.sample({coordinates[0] / q, coordinates[1] / q}, std::log2(patch.perPixel * SIZE) + c.bias);
        },
        TEXTURED);
  }
}

}  // namespace

std::vector<Scene> samplerScenes() {
  return {
      {"MipmapFilters", mipmapFilters},
      {"WrapModes", wrapModes},
      {"ProgramBiasAndProjection", programBiasAndProjection, {VertexPath::CHIP}},
  };
}

}  // namespace testkit
