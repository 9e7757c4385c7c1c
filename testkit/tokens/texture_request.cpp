/*
 * Turns a texture instruction and its source values into a request, and answers requests with
 * values computed from the request alone. makeTextureRequest chooses the kind and has one
 * ParameterReader fetch the parameters, so a single undefined channel among those read voids the
 * whole request. syntheticTexture answers with sizes, a count, or sines of one phase into which
 * phaseOf mixes the parameters. rowOf1DTexture first reduces a 2D request to the 1D one it stands
 * for.
 */
#include "testkit/tokens/texture_request.h"

#include <algorithm>
#include <cmath>

#include "testkit/tokens/token_interpreter.h"

namespace testkit {

using namespace norl3d;
using enum TokenOpcode;

namespace {

// Reads single channels of an instruction's sources and remembers whether all of them were defined.
class ParameterReader {
 public:
  explicit ParameterReader(std::span<const ShaderValue> sources) : sources_(sources) {}

  // Returns the bits even of an undefined channel, so callers read on without checking and ask
  // isComplete() once at the end.
  u32 bits(u32 slot, u32 channel = CHANNEL_X) {
    complete_ = complete_ && sources_[slot].isDefined(channel);
    return sources_[slot].bits[channel];
  }
  float number(u32 slot, u32 channel = CHANNEL_X) { return std::bit_cast<float>(bits(slot, channel)); }
  // Converts the signed value where number() reinterprets the bits: 0xFFFFFFFF becomes -1.0 here
  // and a NaN there.
  float integer(u32 slot, u32 channel = CHANNEL_X) { return static_cast<float>(static_cast<i32>(bits(slot, channel))); }
  bool isComplete() const { return complete_; }

 private:
  std::span<const ShaderValue> sources_;
  bool complete_ = true;
};

constexpr u32 COORDINATE = TokenInstruction::COORDINATE_SOURCE;
constexpr u32 FIRST_EXTRA = TokenInstruction::SAMPLER_SOURCE + 1;
constexpr u32 SECOND_EXTRA = FIRST_EXTRA + 1;

// Indexed by the enumerator, like the table in coordinateCount, so both must follow the enum's
// order. The counts can be lower than the coordinates: the sixth entry is 2 and the last 0, where
// the other table has 3.
u32 offsetCount(ResourceDimension dimension) {
  constexpr u32 COUNTS[] = {0, 0, 1, 1, 2, 2, 3, 0};
  return COUNTS[static_cast<u32>(dimension)];
}

void readSample(TokenOpcode opcode, ParameterReader& in, TextureRequest& request) {
  const bool projective = isProjectiveSample(opcode);
  // Channel w is read only for a projective opcode, since reading an undefined w would void a
  // request that does not use it. With x = 3 and w = 2 the coordinate becomes 1.5.
  const float divisor = projective ? in.number(COORDINATE, CHANNEL_W) : 1.0f;
  for (u32 c = 0; c < coordinateCount(request.dimension); ++c) {
    request.coordinate[c] = in.number(COORDINATE, c) / divisor;
    if (opcode == SAMPLE_GRADIENT) {
      request.gradientX[c] = in.number(FIRST_EXTRA, c);
      request.gradientY[c] = in.number(SECOND_EXTRA, c);
    }
  }

  // Projection takes w, which pushes the level or bias, and the reference after it, one source further.
  const auto levelOrBias = [&] { return projective ? in.number(FIRST_EXTRA) : in.number(COORDINATE, CHANNEL_W); };
  if (isOneOf(opcode, SAMPLE_BIAS, SAMPLE_COMPARE_BIAS, SAMPLE_PROJ_BIAS, SAMPLE_PROJ_COMPARE_BIAS)) {
    request.bias = levelOrBias();
  } else if (isOneOf(opcode, SAMPLE_LEVEL, SAMPLE_COMPARE_LEVEL, SAMPLE_PROJ_LEVEL, SAMPLE_PROJ_COMPARE_LEVEL)) {
    request.level = levelOrBias();
  } else if (opcode == SAMPLE_COMPARE_LEVEL0) {
    request.level = 0.0f;
  }
  // Relies on the reference being the last source, whatever comes before it. It is projected by
  // the same w as the coordinates.
  if (isDepthCompareSample(opcode)) request.reference = in.number(shapeOf(opcode).sourceCount - 1u) / divisor;
}

void readLoad(TokenOpcode opcode, ParameterReader& in, TextureRequest& request) {
  for (u32 c = 0; c < coordinateCount(request.dimension); ++c) request.coordinate[c] = in.integer(COORDINATE, c);
  // A buffer load leaves w unread, so an undefined w does no harm there.
  if (request.dimension != ResourceDimension::BUFFER) request.level = in.integer(COORDINATE, CHANNEL_W);
  if (opcode == LOAD_MULTISAMPLE) request.sampleNumber = in.bits(TokenInstruction::SAMPLER_SOURCE);
}

ShaderValue syntheticSize(const TextureRequest& request) {
  constexpr u32 LEVELS = 4;
  // Clamped before the cast, because converting a negative float to an unsigned integer is
  // undefined behaviour. A missing level counts as 0.
  const auto level = static_cast<u32>(std::clamp(request.level.value_or(0.0f), 0.0f, float{LEVELS - 1}));
  // Resource 1 at level 1 gives 16 >> 1 = 8, hence (8, 16, 24, 4). For resource 0 the width at
  // level 3 is still 1.
  const u32 width = (8 + 8 * request.resource) >> level;
  return ShaderValue::of(width, 2 * width, 3 * width, LEVELS);
}

// Arbitrary weights, different for every parameter, so that exchanging two parameters shows.
float phaseOf(const TextureRequest& request) {
  TextureRequest::Vector point = request.coordinate;
  const bool cube = request.dimension == ResourceDimension::CUBE;
  if (cube) {
    const float major = std::max({std::fabs(point[0]), std::fabs(point[1]), std::fabs(point[2])});
    // Scaling by the largest component makes the phase depend on direction and not on length: (2,
    // 1, 0) and (4, 2, 0) both become (1, 0.5, 0).
    for (float& coordinate : point) coordinate /= major;
  }
  // A missing level or reference adds the same as one of 0, so a sample without a level matches
  // one at level 0.
  float phase = 0.71f * static_cast<float>(request.resource) + 0.43f * static_cast<float>(request.sampler) +
                0.37f * request.level.value_or(0.0f) + 0.53f * request.bias + 0.29f * request.reference.value_or(0.0f) +
                0.61f * static_cast<float>(request.sampleNumber);
  for (u32 c = 0; c < point.size(); ++c) {
    // The weights are 1, 1.4 and 1.8. Coordinates (0.5, 0.25) add 0.85, and swapped they add 0.95.
    const float weight = 1.0f + 0.4f * static_cast<float>(c);
    phase += weight * (point[c] + 0.11f * static_cast<float>(request.texelOffsets[c]));
    // Cube gradients grow with the length of the direction, which was divided out above, so they
    // would bring it back into the phase.
    if (!cube) phase += weight * (0.17f * request.gradientX[c] + 0.23f * request.gradientY[c]);
  }
  return phase;
}

}  // namespace

u32 coordinateCount(ResourceDimension dimension) {
  constexpr u32 COUNTS[] = {0, 1, 1, 2, 2, 3, 3, 3};
  return COUNTS[static_cast<u32>(dimension)];
}

std::optional<TextureRequest> makeTextureRequest(const TokenInstruction& instruction,
                                                 std::span<const ShaderValue> sources, ResourceDimension dimension) {
  const TokenOpcode opcode = instruction.opcode;
  // A multisample query names its subject in the first source, unlike the other opcodes.
  const TokenOperand& subject = instruction.sources[isMultisampleQuery(opcode) ? 0 : TokenInstruction::RESOURCE_SOURCE];
  TextureRequest request;
  request.resource = subject.file == FILE_RASTERIZER ? TextureRequest::RASTERIZER : subject.index;
  request.dimension = dimension;
  // Copies only the offsets that the dimension has; the rest keep their zeros.
  std::copy_n(instruction.texelOffsets.begin(), offsetCount(dimension), request.texelOffsets.begin());

  ParameterReader in(sources);
  if (isSample(opcode)) {
    request.sampler = instruction.sources[TokenInstruction::SAMPLER_SOURCE].index;
    readSample(opcode, in, request);
  } else if (isOneOf(opcode, LOAD, LOAD_MULTISAMPLE)) {
    request.kind = TextureRequest::Kind::LOAD;
    readLoad(opcode, in, request);
  } else if (isInRange(opcode, RESOURCE_SIZE_FLOAT, RESOURCE_SIZE_RCP)) {
    request.kind = TextureRequest::Kind::SIZE;
    request.level = in.integer(0);
  } else if (opcode == SAMPLE_POSITION) {
    request.kind = TextureRequest::Kind::SAMPLE_POSITION;
    request.sampleNumber = in.bits(1);
  } else {
    // Reads no source, so this request is always complete.
    request.kind = TextureRequest::Kind::SAMPLE_COUNT;
  }
  return in.isComplete() ? std::optional(request) : std::nullopt;
}

ShaderValue syntheticTexture(const TextureRequest& request) {
  if (request.kind == TextureRequest::Kind::SIZE) return syntheticSize(request);
  // Integer ones, not floats; a sample position goes on to the phase below, where its sample
  // number tells positions apart.
  if (request.kind == TextureRequest::Kind::SAMPLE_COUNT) return ShaderValue::all(1u);
  const float phase = phaseOf(request);
  return ShaderValue::of(std::sin(phase), std::sin(phase + 1.0f), std::sin(phase + 2.0f), std::sin(phase + 3.0f));
}

ShaderValue rowOf1DTexture(const TextureRequest& request) {
  if (request.dimension != ResourceDimension::TEXTURE_2D) return syntheticTexture(request);
  const float v = request.coordinate[1];
  // Index 1 is the part along v, checked for the steps along both x and y.
  const bool staysInRow =
      request.gradientX[1] == 0 && request.gradientY[1] == 0 &&
      (!request.derivatives || ((*request.derivatives)[0][1] == 0 && (*request.derivatives)[1][1] == 0));
  // A size query has zero coordinates and gradients, so it passes as a sample at v = 0 would.
  const bool inRow = request.kind == TextureRequest::Kind::LOAD ? v == 0 : v >= 0 && v <= 1 && staysInRow;
  if (!inRow) return {};
  TextureRequest ofRow = request;
  ofRow.dimension = ResourceDimension::TEXTURE_1D;
  // v has to go, as phaseOf weighs all three coordinates whatever the dimension: v = 0.5 would add
  // 0.7 and the result would no longer match that of the 1D request.
  ofRow.coordinate[1] = ofRow.gradientX[1] = ofRow.gradientY[1] = 0;
  return syntheticTexture(ofRow);
}

}  // namespace testkit
