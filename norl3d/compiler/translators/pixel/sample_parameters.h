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
  bool ofRenderTarget = false;  // a SAMPLE_INFO that is not about a resource

  u32 coordinateCount = 0;  // with the array index
  Vector coordinates{};
  std::optional<PixelValue> level;  // or the bias
  std::optional<PixelValue> reference;
  std::optional<PixelValue> sampleNumber;

  u32 gradientCount = 0;
  std::array<Vector, 2> gradients{};  // along x and along y

  bool isArray() const { return shapeOf(dimension).isArray; }
  bool isCube() const { return dimension == ResourceDimension::CUBE; }
  // The sampler has these for eight pixels only.
  bool isEightWide() const {
    using enum SamplerOperation;
    return operation == GRADIENT || operation == BIAS_COMPARE || operation == LEVEL_COMPARE || operation == KILL_PIXEL;
  }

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
