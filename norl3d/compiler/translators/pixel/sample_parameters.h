#pragma once

#include "norl3d/compiler/native/sampler_message.h"
#include "norl3d/compiler/translators/pixel/pixel_builder.h"

namespace norl3d {

// How a resource is addressed. An array index follows the other coordinates.
struct ResourceShape {
  u32 coordinates = 0;  // none: the resource is not declared
  bool isArray = false;
  u32 texelOffsets = 0;
  u32 sizes = 0;  // the leading channels of a size query that are sizes

  u32 coordinatesWithIndex() const { return coordinates + isArray; }
};

constexpr ResourceShape shapeOf(ResourceDimension dimension) {
  constexpr ResourceShape SHAPES[] = {
      {},                // NONE
      {1, false, 0, 0},  // BUFFER
      {1, false, 1, 1},  // TEXTURE_1D
      {1, true, 1, 1},   // TEXTURE_1D_ARRAY
      {2, false, 2, 2},  // TEXTURE_2D
      {2, true, 2, 2},   // TEXTURE_2D_ARRAY
      {3, false, 3, 3},  // TEXTURE_3D
      {3, false, 0, 2},  // CUBE
  };
  return static_cast<u32>(dimension) < std::size(SHAPES) ? SHAPES[static_cast<u32>(dimension)] : ResourceShape{};
}

// What one message to the sampler carries, ready to be sent. The platforms differ in its opcode and in the order.
struct SampleParameters {
  static constexpr u32 MAX_COORDINATES = 3;
  using Vector = std::array<PixelValue, MAX_COORDINATES>;

  SamplerOperation operation = SamplerOperation::SAMPLE;
  ResourceDimension dimension = ResourceDimension::NONE;
  bool wantsFloatSizes = false;

  u32 coordinateCount = 0;  // with the array index
  Vector coordinates{};
  std::optional<PixelValue> level;  // or the bias
  std::optional<PixelValue> reference;
  std::optional<PixelValue> sampleNumber;

  u32 gradientCount = 0;
  std::array<Vector, 2> gradients{};  // along x and along y

  bool isArray() const { return shapeOf(dimension).isArray; }
  bool isCube() const { return dimension == ResourceDimension::CUBE; }

  template <class Visit>
  void forEachValue(Visit visit) {
    for (u32 k = 0; k < coordinateCount; ++k) visit(coordinates[k]);
    for (std::optional<PixelValue>* value : {&level, &reference, &sampleNumber}) {
      if (*value) visit(**value);
    }
    for (Vector& gradient : gradients) {
      for (u32 k = 0; k < gradientCount; ++k) visit(gradient[k]);
    }
  }
};

}  // namespace norl3d
