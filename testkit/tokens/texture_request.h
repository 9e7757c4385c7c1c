#pragma once

#include <optional>
#include <span>

#include "norl3d/tokens/token_instruction.h"
#include "testkit/tokens/shader_value.h"

namespace testkit {

// What a shader asks of a resource, with the differences between the opcodes ironed out: projection is done, and
// each parameter is in its own field.
struct TextureRequest {
  enum class Kind { SAMPLE, LOAD, SIZE, SAMPLE_COUNT, SAMPLE_POSITION };
  using Vector = std::array<float, 3>;
  static constexpr u32 RASTERIZER = ~0u;  // in place of a resource

  Kind kind = Kind::SAMPLE;
  u32 resource = 0;
  u32 sampler = 0;
  norl3d::ResourceDimension dimension = norl3d::ResourceDimension::TEXTURE_2D;

  // Whole numbers for a load. Entries that the dimension does not have are zero, here and below.
  Vector coordinate{};
  norl3d::TexelOffsets texelOffsets{};
  Vector gradientX{};
  Vector gradientY{};
  // What the chip takes the level of detail from, along x and along y, where a request names no level: the gradients,
  // or else how the coordinates of the pixel's neighbours in its 2x2 block differ from those of the block's first
  // pixel. Nothing outside a pixel kernel, or when a neighbour's coordinates are unknown. Synthetic textures ignore it.
  std::optional<std::array<Vector, 2>> derivatives;
  // The coordinates of the block's first pixel, where the derivatives are the block's differences; nothing where they
  // are a message's gradients, which on a cube are those of s and t on the face that the third coordinate names.
  std::optional<Vector> blockOrigin;

  float bias = 0;
  std::optional<float> level;
  std::optional<float> reference;
  u32 sampleNumber = 0;
};

u32 coordinateCount(norl3d::ResourceDimension dimension);

// The request of a sampling, loading or querying instruction; nothing when it rests on an undefined channel.
std::optional<TextureRequest> makeTextureRequest(const norl3d::TokenInstruction& instruction,
                                                 std::span<const ShaderValue> sources,
                                                 norl3d::ResourceDimension dimension);

// A texture for tests in which only the request matters: texels in [-1, 1] that change smoothly with every
// parameter, so that a wrong one shows and a rounding error does not. Sizes and sample counts are integers.
ShaderValue syntheticTexture(const TextureRequest& request);

// The synthetic texture of a 1D request, for a 1D texture that is bound as a 2D one a row high (ShaderInputs). Of a 2D
// request it is undefined unless v lies within that row, and stays there: in [0, 1] with no gradient or difference
// along v for a sample, 0 for a load.
ShaderValue rowOf1DTexture(const TextureRequest& request);

}  // namespace testkit
