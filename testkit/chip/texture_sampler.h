#pragma once

#include "testkit/chip/compare_code.h"
#include "testkit/chip/surface.h"

namespace testkit {

// A sampler's record as the chip reads it. Levels of detail are in levels, and the clamps count from the first level of
// the image, not from the base level.
struct SamplerState {
  enum Filter : u32 { NEAREST = 0, LINEAR = 1 };
  enum MipFilter : u32 { NONE = 0, NEAREST_LEVEL = 1, LINEAR_BETWEEN_LEVELS = 3 };
  enum AddressMode : u32 { WRAP = 0, MIRROR = 1, CLAMP = 2, CUBE = 3, CLAMP_TO_BORDER = 4, MIRROR_ONCE = 5 };

  explicit SamplerState(const Words& record);

  u32 magFilter, minFilter, mipFilter;
  std::array<u32, 3> addressModes;
  u32 baseLevel;
  float bias, minLod, maxLod;
  ChipCompare compareFunction;  // which result of comparing the texel with the reference rejects it
};

norl3d::ResourceDimension dimensionOf(Surface::Type type);

// Where a request samples an image: on a cube the face and s and t on it, elsewhere the request's coordinates. The
// level of detail is at the image's first level, before bias and clamps: -infinity where the coordinates stand still,
// and infinity where a cube's block has a pixel that looks away from the face of the pixel sampled.
struct SamplePoint {
  u32 face;
  TextureRequest::Vector coordinates;
  float lod;
};
SamplePoint samplePointOf(Surface::Type type, const Surface::Extent& firstLevel, const TextureRequest& request);

// What a sampling instruction gets. The border colour is asked for only when a texel lies outside the image.
Color sampleTexture(const Surface& surface, const SamplerState& sampler, const std::function<Color()>& borderColor,
                    const TextureRequest& request);

// The border colour record: on platforms 3, 4 and 6 four floats, on 7 and 8 the same colour in several encodings, of
// which the floats start at the third dword.
Color borderColorOf(const Words& record);

}  // namespace testkit
