// Where the chip model samples a cube, and at which level of detail, against values worked out by hand.

#include "testkit/chip/texture_sampler.h"

#include <cmath>

#include <gtest/gtest.h>

namespace testkit {
namespace {

using Vector = TextureRequest::Vector;
using norl3d::ResourceDimension;

constexpr Surface::Extent CUBE_OF_32{32, 32, 1};

Vector minus(const Vector& a, const Vector& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }

// One pixel of a 2x2 block as the executor hands it over: the directions are those that the kernel has divided by
// their largest coordinates, and the differences are those of the block's first pixel to its neighbours.
TextureRequest ofBlock(const Vector& pixel, const Vector& first, const Vector& right, const Vector& above) {
  TextureRequest request{.dimension = ResourceDimension::CUBE, .coordinate = pixel};
  request.derivatives = std::array{minus(right, first), minus(above, first)};
  request.blockOrigin = first;
  return request;
}

TEST(CubeSampling, TakesTheLevelOfDetailOnThePixelsOwnFace) {
  const struct {
    const char* name;
    TextureRequest request;
    u32 face;
    std::array<float, 2> onFace;
    float lod;
  } CASES[] = {
      // The pixel above the block's first one looks along (0.5, -1, 0.5), at face -Y, where s is x / |y| and t is
      // -z / |y|, each taken from [-1, 1] to [0, 1]: s 0.75 and t 0.25. The first pixel looks along (0.5, -1, 1.5), at
      // +Z, and the one to its right along (1.5, -1, 1.5), at +X. On the plane of -Y they are at s 0.75 and 1.25, both
      // at t -0.25. So s changes by 0.5 along x and t by 0.5 along y: 16 texels, and a level of detail of 4.
      {"a block over three faces",
       ofBlock({0.5f, -1, 0.5f}, {1.0f / 3, -2.0f / 3, 1}, {1, -2.0f / 3, 1}, {0.5f, -1, 0.5f}),
       3,
       {0.75f, 0.25f},
       4},
      // The pixel looks along +X; the block's first pixel looks away from it, so has no point on the plane of +X.
      {"a first pixel behind the face",
       ofBlock({1, 0, 0.5f}, {-0.5f, 0, 1}, {0, 0, 1}, {-0.5f, 0.5f, 1}),
       0,
       {0.25f, 0.5f},
       INFINITY},
      // The same with both neighbours out in front of +X, so that only the first pixel is behind it.
      {"a first pixel behind the face, its neighbours in front",
       ofBlock({1, 0.25f, 0.5f}, {-0.25f, 0, 1}, {1, 0, 0.5f}, {0.5f, 0.25f, 1}),
       0,
       {0.25f, 0.375f},
       INFINITY},
      // A gradient message names face -Y and gives s and t from -1 to 1: s 0.75 and t 0.375 on the face. Along x s
      // changes by 0.25 of that range, which is 4 texels; along y t changes by 2.
      {"a gradient message",
       {.dimension = ResourceDimension::CUBE,
        .coordinate = {0.5f, -0.25f, 3},
        .derivatives = std::array<Vector, 2>{Vector{0.25f, 0, 0}, Vector{0, 0.125f, 0}}},
       3,
       {0.75f, 0.375f},
       2},
  };
  for (const auto& [name, request, face, onFace, lod] : CASES) {
    SCOPED_TRACE(name);
    const SamplePoint point = samplePointOf(Surface::Type::CUBE, CUBE_OF_32, request);
    EXPECT_EQ(point.face, face);
    EXPECT_FLOAT_EQ(point.coordinates[0], onFace[0]);
    EXPECT_FLOAT_EQ(point.coordinates[1], onFace[1]);
    if (std::isinf(lod)) {
      EXPECT_EQ(point.lod, lod);
    } else {
      EXPECT_NEAR(point.lod, lod, 1e-5);
    }
  }
}

TEST(CubeSampling, RefusesAGradientMessageThatNamesNoFace) {
  for (const float face : {-1.0f, 2.5f, 6.0f, NAN}) {
    const TextureRequest request{
        .dimension = ResourceDimension::CUBE, .coordinate = {0, 0, face}, .derivatives = std::array<Vector, 2>{}};
    EXPECT_THROW(samplePointOf(Surface::Type::CUBE, CUBE_OF_32, request), std::runtime_error) << face;
  }
}

}  // namespace
}  // namespace testkit
