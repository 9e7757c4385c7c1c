#include "testkit/chip/texture_sampler.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace testkit {
namespace {

using norl3d::Field;
using norl3d::ResourceDimension;
using Vector = TextureRequest::Vector;

// The sampler record. Levels of detail are fixed point with six bits of fraction.
constexpr Field BASE_LEVEL{0, 26, 22};
constexpr Field MIP_FILTER{0, 21, 20};
constexpr Field MAG_FILTER{0, 19, 17};
constexpr Field MIN_FILTER{0, 16, 14};
constexpr Field LOD_BIAS{0, 13, 3};
constexpr Field COMPARE_FUNCTION{0, 2, 0};
constexpr Field MIN_LOD{1, 31, 22};
constexpr Field MAX_LOD{1, 21, 12};
constexpr Field ADDRESS_MODES[] = {{1, 8, 6}, {1, 5, 3}, {1, 2, 0}};
constexpr float LOD_UNIT = 64;
constexpr u32 BORDER_FLOATS_DWORD_P7 = 2;

Vector plus(const Vector& a, const Vector& b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2]}; }

// A cube's faces: the axis of the major coordinate, and the signed axes of s and t, as OpenGL chooses them. An axis
// counts from 1 and is negated for the opposite direction.
constexpr struct {
  u32 major;
  i32 s, t;
} FACE_AXES[] = {{0, -3, -2}, {0, 3, -2}, {1, 1, 3}, {1, 1, -3}, {2, 1, -2}, {2, -1, -2}};

u32 faceOf(const Vector& direction) {
  const auto major = static_cast<u32>(std::ranges::max_element(direction, {}, [](float c) { return std::fabs(c); }) -
                                      direction.begin());
  return 2 * major + (direction[major] < 0);
}

// How far a direction reaches out through the face: its major coordinate, negated on a face of the negative half.
float towardFace(u32 face, const Vector& direction) {
  const float major = direction[FACE_AXES[face].major];
  return face % 2 == 0 ? major : -major;
}

// s and t where the line along a direction meets the plane of the face, for a direction that reaches out through it.
std::array<float, 2> onFace(u32 face, const Vector& direction) {
  const auto& [major, s, t] = FACE_AXES[face];
  const auto along = [&](i32 axis) { return axis > 0 ? direction[axis - 1] : -direction[-axis - 1]; };
  const float ma = towardFace(face, direction);
  return {(along(s) / ma + 1) / 2, (along(t) / ma + 1) / 2};
}

// log2 of the longer of the two changes, counted in texels of the first level on its first `axes` axes.
float lodOf(const std::array<Vector, 2>& changes, const std::array<float, 3>& sizes, u32 axes) {
  float largest = 0;
  for (const Vector& change : changes) {
    float squares = 0;
    for (u32 axis = 0; axis < axes; ++axis) {
      const float texels = change[axis] * sizes[axis];
      squares += texels * texels;
    }
    largest = std::max(largest, std::sqrt(squares));
  }
  return std::log2(largest);
}

// The block's differences as changes of s and t on the pixel's face. Its neighbours lie on other faces where the block
// straddles an edge, and the kernel has divided each direction by its own major coordinate, so both ends of each
// difference go onto the face. An end that does not reach out through the face has no point on it: the change is
// unbounded, and so is the level of detail.
float lodOnFace(u32 face, const Vector& origin, const std::array<Vector, 2>& differences,
                const std::array<float, 3>& sizes) {
  constexpr float UNBOUNDED = std::numeric_limits<float>::infinity();
  if (!(towardFace(face, origin) > 0)) return UNBOUNDED;
  const auto [s, t] = onFace(face, origin);
  std::array<Vector, 2> changes{};
  for (u32 k = 0; k < changes.size(); ++k) {
    const Vector end = plus(origin, differences[k]);
    if (!(towardFace(face, end) > 0)) return UNBOUNDED;
    const auto [endS, endT] = onFace(face, end);
    changes[k] = {endS - s, endT - t, 0};
  }
  return lodOf(changes, sizes, 2);
}

// A cube's gradient message names the face in its third coordinate and carries s and t on it from -1 to 1, with their
// gradients in the same units.
SamplePoint onNamedFace(const TextureRequest& request, const std::array<float, 3>& sizes) {
  const float number = request.coordinate[2];
  if (!(number >= 0 && number < static_cast<float>(std::size(FACE_AXES))) || number != std::floor(number))
    throw std::runtime_error("the chip model has no cube face " + std::to_string(number));
  const auto halved = [](const Vector& gradient) { return Vector{gradient[0] / 2, gradient[1] / 2, 0}; };
  const auto& [alongX, alongY] = *request.derivatives;
  return {static_cast<u32>(number),
          {(request.coordinate[0] + 1) / 2, (request.coordinate[1] + 1) / 2, 0},
          lodOf({halved(alongX), halved(alongY)}, sizes, 2)};
}

// The index of a texel along one axis, or nothing for one of the border.
std::optional<u32> addressed(double index, u32 size, u32 mode) {
  const double period = size;
  const auto modulo = [](double value, double by) { return value - by * std::floor(value / by); };
  switch (mode) {
    case SamplerState::WRAP: return static_cast<u32>(modulo(index, period));
    case SamplerState::MIRROR: {
      const double folded = modulo(index, 2 * period);
      return static_cast<u32>(folded < period ? folded : 2 * period - 1 - folded);
    }
    case SamplerState::CLAMP:
    case SamplerState::CUBE: return static_cast<u32>(std::clamp(index, 0.0, period - 1));
    case SamplerState::CLAMP_TO_BORDER:
      return index < 0 || index >= period ? std::nullopt : std::optional(static_cast<u32>(index));
    case SamplerState::MIRROR_ONCE: return static_cast<u32>(std::min(index < 0 ? -1 - index : index, period - 1));
    default: throw std::runtime_error("the chip model has no address mode " + std::to_string(mode));
  }
}

// Samples one level of one image, a face of a cube or the whole of any other.
class LevelSampler {
 public:
  LevelSampler(const Surface& surface, const SamplerState& sampler, const std::function<Color()>& borderColor,
               const TextureRequest& request, u32 face)
      : surface_(surface), sampler_(sampler), borderColor_(borderColor), request_(request), face_(face) {}

  Color sample(u32 level, const Vector& point, u32 filter) const {
    const Surface::Extent extent = surface_.extent(level);
    const std::array<u32, 3> sizes{extent.width, extent.height, extent.depth};
    const u32 axes = surface_.type() == Surface::Type::IMAGE_3D   ? 3
                     : surface_.type() == Surface::Type::IMAGE_1D ? 1
                                                                  : 2;
    // The texels to blend along each axis, with their weights.
    std::array<std::array<std::pair<double, double>, 2>, 3> taps{};
    std::array<u32, 3> counts{1, 1, 1};
    for (u32 axis = 0; axis < 3; ++axis) {
      taps[axis][0] = {0, 1};
      if (axis >= axes) continue;
      const double scaled = double{point[axis]} * sizes[axis];
      if (filter == SamplerState::NEAREST) {
        taps[axis][0] = {std::floor(scaled), 1};
      } else {
        const double below = std::floor(scaled - 0.5), weight = scaled - 0.5 - below;
        taps[axis] = {{{below, 1 - weight}, {below + 1, weight}}};
        counts[axis] = 2;
      }
    }
    Color sum{};
    for (u32 k = 0; k < counts[2]; ++k) {
      for (u32 j = 0; j < counts[1]; ++j) {
        for (u32 i = 0; i < counts[0]; ++i) {
          const double weight = taps[0][i].second * taps[1][j].second * taps[2][k].second;
          const Color texel = texelAt(level, sizes, {taps[0][i].first, taps[1][j].first, taps[2][k].first}, axes);
          for (u32 c = 0; c < sum.size(); ++c) sum[c] += static_cast<float>(weight * texel[c]);
        }
      }
    }
    return sum;
  }

 private:
  Color texelAt(u32 level, const std::array<u32, 3>& sizes, const std::array<double, 3>& indices, u32 axes) const {
    std::array<u32, 3> place{};
    for (u32 axis = 0; axis < axes; ++axis) {
      const u32 mode = surface_.type() == Surface::Type::CUBE ? SamplerState::CUBE : sampler_.addressModes[axis];
      const std::optional<u32> index = addressed(indices[axis], sizes[axis], mode);
      if (!index) return borderColor_();
      place[axis] = *index;
    }
    const u32 layer = surface_.type() == Surface::Type::CUBE ? face_ : place[2];
    if (!request_.reference) return surface_.texel(level, layer, place[0], place[1]);
    if (!surface_.holdsDepth()) throw std::runtime_error("the chip model compares only depth textures");
    const float depth = surface_.texel(level, layer, place[0], place[1], true)[0];
    return surface_.fromDepth(holds(sampler_.compareFunction, depth <=> *request_.reference) ? 0.0f : 1.0f);
  }

  const Surface& surface_;
  const SamplerState& sampler_;
  const std::function<Color()>& borderColor_;
  const TextureRequest& request_;
  u32 face_;
};

}  // namespace

SamplerState::SamplerState(const Words& record)
    : magFilter(MAG_FILTER.get(record)),
      minFilter(MIN_FILTER.get(record)),
      mipFilter(MIP_FILTER.get(record)),
      addressModes{ADDRESS_MODES[0].get(record), ADDRESS_MODES[1].get(record), ADDRESS_MODES[2].get(record)},
      baseLevel(BASE_LEVEL.get(record)),
      bias(static_cast<float>(LOD_BIAS.decodeSigned(record.at(LOD_BIAS.dword))) / LOD_UNIT),
      minLod(static_cast<float>(MIN_LOD.get(record)) / LOD_UNIT),
      maxLod(static_cast<float>(MAX_LOD.get(record)) / LOD_UNIT),
      compareFunction(COMPARE_FUNCTION.get<ChipCompare>(record)) {
  for (const u32 filter : {magFilter, minFilter}) {
    if (filter > LINEAR) throw std::runtime_error("the chip model has no filter " + std::to_string(filter));
  }
  if (mipFilter != NONE && mipFilter != NEAREST_LEVEL && mipFilter != LINEAR_BETWEEN_LEVELS)
    throw std::runtime_error("the chip model has no mip filter " + std::to_string(mipFilter));
}

ResourceDimension dimensionOf(Surface::Type type) {
  switch (type) {
    case Surface::Type::IMAGE_1D: return ResourceDimension::TEXTURE_1D;
    case Surface::Type::IMAGE_3D: return ResourceDimension::TEXTURE_3D;
    case Surface::Type::CUBE: return ResourceDimension::CUBE;
    default: return ResourceDimension::TEXTURE_2D;
  }
}

SamplePoint samplePointOf(Surface::Type type, const Surface::Extent& firstLevel, const TextureRequest& request) {
  if (!request.level && !request.derivatives)
    throw std::runtime_error("the chip model has no level of detail for a sample without a level or derivatives");
  const std::array sizes{float(firstLevel.width), float(firstLevel.height), float(firstLevel.depth)};
  if (type != Surface::Type::CUBE) {
    const u32 axes = coordinateCount(request.dimension);
    return {0, request.coordinate, request.level ? *request.level : lodOf(*request.derivatives, sizes, axes)};
  }
  if (request.derivatives && !request.blockOrigin) return onNamedFace(request, sizes);  // gradients, not a block's
  const u32 face = faceOf(request.coordinate);
  const auto [s, t] = onFace(face, request.coordinate);
  return {face,
          {s, t, 0},
          request.level ? *request.level : lodOnFace(face, *request.blockOrigin, *request.derivatives, sizes)};
}

// The position among the levels comes from the derivatives or the request, and the clamps hold it between two levels of
// the image. At or above the base level it magnifies.
Color sampleTexture(const Surface& surface, const SamplerState& sampler, const std::function<Color()>& borderColor,
                    const TextureRequest& request) {
  if (std::ranges::any_of(request.texelOffsets, [](i32 offset) { return offset != 0; }))
    throw std::runtime_error("the chip model has no texel offsets");
  const auto [face, point, lod] = samplePointOf(surface.type(), surface.extent(0), request);
  const LevelSampler levels(surface, sampler, borderColor, request, face);

  const u32 last = surface.levelCount() - 1;
  const auto base = static_cast<float>(std::min(sampler.baseLevel, last));
  const float position =
      std::clamp(lod + sampler.bias + request.bias, sampler.minLod, std::max(sampler.minLod, sampler.maxLod));
  if (!(position > base) || sampler.mipFilter == SamplerState::NONE) {
    return levels.sample(static_cast<u32>(base), point, position > base ? sampler.minFilter : sampler.magFilter);
  }
  const auto level = [&](float number) { return std::min(static_cast<u32>(number), last); };
  if (sampler.mipFilter == SamplerState::NEAREST_LEVEL) {
    return levels.sample(position <= base + 0.5f ? level(base) : level(std::ceil(position + 0.5f) - 1), point,
                         sampler.minFilter);
  }
  const float lower = std::floor(position), fraction = position - lower;
  const Color near = levels.sample(level(lower), point, sampler.minFilter);
  const Color far = levels.sample(level(lower + 1), point, sampler.minFilter);
  Color blend;
  for (u32 c = 0; c < blend.size(); ++c) blend[c] = (1 - fraction) * near[c] + fraction * far[c];
  return blend;
}

Color borderColorOf(const Words& record) {
  const u32 first = record.size() > 4 ? BORDER_FLOATS_DWORD_P7 : 0;
  Color color;
  for (u32 c = 0; c < color.size(); ++c) color[c] = std::bit_cast<float>(record.at(first + c));
  return color;
}

}  // namespace testkit
