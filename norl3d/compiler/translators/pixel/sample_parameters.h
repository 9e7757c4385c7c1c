#pragma once

#include "norl3d/compiler/native/sampler_message.h"
#include "norl3d/compiler/translators/pixel/pixel_builder.h"
#include "norl3d/core/resource_shape.h"

namespace norl3d {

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
