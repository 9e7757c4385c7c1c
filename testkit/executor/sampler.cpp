/*
 * Answers sampler messages: the payload becomes one TextureRequest per lane, texture is called for
 * those that are wanted and known, and the texels go back through writeResponse. layoutP346 or
 * layoutP78 first works out a Layout, whose list of parameters in payload order drives the steps
 * that follow. Derivatives are settled for all lanes before the first texel is fetched, since a
 * lane may need its neighbours' coordinates. Unknown parameters give unknown results, while a form
 * or response length that does not fit is a KernelFault.
 */
#include <algorithm>

#include "testkit/executor/executor.h"

namespace testkit {

using namespace norl3d;

namespace {

// What a place in a sampler message holds. The gradients are of u, v and r, along x and along y.
enum Parameter : u8 { U, V, R, DUDX, DVDX, DRDX, DUDY, DVDY, DRDY, BIAS, LEVEL, REFERENCE, SAMPLE_NUMBER, UNUSED };

// Each value is the descriptor's mode on platforms 7 and 8, and the rows that one parameter or channel takes.
enum class Shape : u32 { TWO_VECTORS = 0, EIGHT_WIDE = 1, SIXTEEN_WIDE = 2 };
using Kind = TextureRequest::Kind;

struct Layout {
  Shape shape;
  Kind kind;
  // An entry's index is its position in the payload, so UNUSED has to stay in the list to keep the
  // entries behind it in place.
  std::vector<Parameter> parameters;
  bool returnsKeepMask = false;
  bool levelIsZero = false;
};

// Platforms 3, 4 and 6 have only four message types; the lengths tell the rest.
Layout layoutP346(const SamplerMessage& message, u32 size) {
  constexpr u32 PLAIN = 0, WITH_LEVEL = 1, SPECIAL = 2, LOAD = 3;
  const auto is = [&](u32 type, u32 length) { return message.type == type && message.framing.messageLength == length; };
  using enum Shape;
  // The lengths count the header: 6 is 1 + 5 eight-wide parameters of a row each, and the 9
  // further down is 1 + 4 sixteen-wide ones of two rows.
  if (is(PLAIN, 6)) return {EIGHT_WIDE, Kind::SAMPLE, {U, V, R, BIAS, REFERENCE}};
  if (is(WITH_LEVEL, 6)) return {EIGHT_WIDE, Kind::SAMPLE, {U, V, R, LEVEL, REFERENCE}};
  // One returned register marks the two-vector forms. They are tested before the line that takes
  // PLAIN at any length, which would otherwise claim theirs too.
  if (message.framing.responseLength == 1) {
    if (is(PLAIN, 2)) return {TWO_VECTORS, Kind::SAMPLE, {U, V, R, REFERENCE}, false, true};
    if (is(WITH_LEVEL, 2)) return {TWO_VECTORS, Kind::SAMPLE, {U, V, R, LEVEL}};
    if (is(WITH_LEVEL, 3)) return {TWO_VECTORS, Kind::SAMPLE, {U, V, R, LEVEL, REFERENCE}};
    if (is(SPECIAL, 2)) return {TWO_VECTORS, Kind::SIZE, {LEVEL}};
    if (is(SPECIAL, 4))
      return {TWO_VECTORS, Kind::SAMPLE, {U, V, R, UNUSED, DUDX, DVDX, DRDX, UNUSED, DUDY, DVDY, DRDY}};
    if (is(LOAD, 2)) return {TWO_VECTORS, Kind::LOAD, {U, V, R, LEVEL}};
  }
  if (is(PLAIN, 9)) return {SIXTEEN_WIDE, Kind::SAMPLE, {U, V, R, BIAS}};
  if (message.type == PLAIN) return {size == 16 ? SIXTEEN_WIDE : EIGHT_WIDE, Kind::SAMPLE, {U, V, R}};
  if (is(WITH_LEVEL, 4)) return {EIGHT_WIDE, Kind::SAMPLE, {U, V, R}, true};
  if (is(WITH_LEVEL, 9)) return {SIXTEEN_WIDE, Kind::SAMPLE, {U, V, R, LEVEL}};
  if (is(SPECIAL, 3)) return {SIXTEEN_WIDE, Kind::SIZE, {LEVEL}};
  if (is(SPECIAL, 7)) return {EIGHT_WIDE, Kind::SAMPLE, {U, V, DUDX, DVDX, DUDY, DVDY}};
  if (is(SPECIAL, 9)) return {SIXTEEN_WIDE, Kind::SAMPLE, {U, V, R, REFERENCE}};
  if (is(SPECIAL, 10)) return {EIGHT_WIDE, Kind::SAMPLE, {U, V, R, DUDX, DVDX, DRDX, DUDY, DVDY, DRDY}};
  // Seven registers are the header and 3 * 2 rows, so LEVEL falls beyond the payload and
  // readParameters passes over it.
  if (is(LOAD, 7) || is(LOAD, 9)) return {SIXTEEN_WIDE, Kind::LOAD, {U, V, R, LEVEL}};
  throw KernelFault("a sampler message that the executor does not know");
}

Layout layoutP78(const SamplerMessage& message, bool isP8) {
  enum Type {
    SAMPLE,
    SAMPLE_B,
    SAMPLE_L,
    SAMPLE_C,
    SAMPLE_G,
    SAMPLE_BC,
    SAMPLE_LC,
    LOAD,
    RESINFO = 10,
    SAMPLEINFO,
    KILLPIX
  };
  const auto shape = static_cast<Shape>(message.simdMode);
  // A mode above SIXTEEN_WIDE or a missing header is turned into a type that no case has, so it
  // ends in the default's fault.
  switch (shape <= Shape::SIXTEEN_WIDE && message.framing.headerPresent ? message.type : ~0u) {
    case SAMPLE: return {shape, Kind::SAMPLE, {U, V, R}};
    case SAMPLE_B: return {shape, Kind::SAMPLE, {U, V, R, UNUSED, BIAS}};
    case SAMPLE_L: return {shape, Kind::SAMPLE, {U, V, R, UNUSED, LEVEL}};
    case SAMPLE_C: return {shape, Kind::SAMPLE, {U, V, R, UNUSED, REFERENCE}};
    case SAMPLE_G:
      // This form puts the x gradients of u and v before their y gradients, while the other pairs
      // x and y by coordinate.
      if (!isP8 && shape == Shape::TWO_VECTORS) {
        return {shape, Kind::SAMPLE, {U, V, R, UNUSED, DUDX, DVDX, DUDY, DVDY, DRDX, DRDY}};
      }
      return {shape, Kind::SAMPLE, {U, V, R, UNUSED, DUDX, DUDY, DVDX, DVDY, DRDX, DRDY}};
    case SAMPLE_BC: return {shape, Kind::SAMPLE, {U, V, R, UNUSED, REFERENCE, BIAS}};
    case SAMPLE_LC: return {shape, Kind::SAMPLE, {U, V, R, UNUSED, REFERENCE, LEVEL}};
    case LOAD: return {shape, Kind::LOAD, {U, V, R, LEVEL, SAMPLE_NUMBER}};
    case RESINFO: return {shape, Kind::SIZE, {LEVEL}};
    case SAMPLEINFO: return {shape, Kind::SAMPLE_COUNT, {}};
    case KILLPIX: return {shape, Kind::SAMPLE, {U, V, R}, true};
    default: throw KernelFault("a sampler message that the executor does not know");
  }
}

// Where a parameter of one lane, or of one of the two vectors, stands behind the header, in dwords.
u32 placeOf(Shape shape, u32 position, u32 lane) {
  if (shape == Shape::TWO_VECTORS) {
    // A row holds four parameters of both vectors. With eight dwords to a row, position 5 of lane
    // 1 is at 5 / 4 * 8 + 1 * 4 + 5 % 4 = 13.
    return position / CHANNEL_COUNT * Memory::ROW_DWORDS + lane * CHANNEL_COUNT + position % CHANNEL_COUNT;
  }
  return position * (shape == Shape::EIGHT_WIDE ? 8 : 16) + lane;
}

// Fills in the parameters that the resource's dimension has a use for. False when one of those is unknown.
bool readParameters(const Layout& layout, const Memory& payload, u32 lane, TextureRequest& request) {
  const u32 coordinates = coordinateCount(request.dimension);
  const bool isArray = request.dimension == ResourceDimension::TEXTURE_1D_ARRAY ||
                       request.dimension == ResourceDimension::TEXTURE_2D_ARRAY;
  if (layout.levelIsZero) request.level = 0.0f;
  for (u32 position = 0; position < layout.parameters.size(); ++position) {
    const Parameter parameter = layout.parameters[position];
    const u32 place = Memory::ROW_DWORDS + placeOf(layout.shape, position, lane);
    // Relies on the order of Parameter, which runs in threes of u, v and r: DVDY is 7, and 7 % 3 =
    // 1 is v. From BIAS on, the result is not used.
    const u32 axis = parameter % 3;
    // A message may stop short of its layout's end, and what it leaves out keeps the value that
    // the request already has.
    if (parameter == UNUSED || place >= payload.rows() * Memory::ROW_DWORDS) continue;
    // An array's last coordinate picks the layer and has no gradient. With a count of 3, r is read
    // but DRDX and DRDY are skipped, so they may be unknown.
    if (parameter <= DRDY && axis >= coordinates - (isArray && parameter > R)) continue;
    if (parameter == LEVEL && request.dimension == ResourceDimension::BUFFER && layout.kind == Kind::LOAD) continue;
    const Word word = payload.at(0, place);
    if (!word.isKnown()) return false;
    // Loads and size queries pass integers, which become floats here; SAMPLE_NUMBER takes the raw
    // bits instead.
    const float value = layout.kind == Kind::SAMPLE ? word.f() : static_cast<float>(static_cast<i32>(word.bits));
    switch (parameter) {
      case BIAS: request.bias = value; break;
      case LEVEL: request.level = value; break;
      case REFERENCE: request.reference = value; break;
      case SAMPLE_NUMBER: request.sampleNumber = word.bits; break;
      default:
        (parameter <= R ? request.coordinate : parameter <= DRDX ? request.gradientX : request.gradientY)[axis] = value;
    }
  }
  return true;
}

// The lanes of a pixel kernel come in 2x2 blocks: the first two pixels of a block side by side, the other two above
// them. Every pixel gets the block's differences and the first pixel's coordinates, so that a cube can take both ends
// of each difference onto the pixel's own face.
void addBlockDifferences(std::vector<TextureRequest>& requests, const std::vector<bool>& known) {
  constexpr u32 BLOCK = 4, RIGHT = 1, ABOVE = 2;
  for (u32 first = 0; first + BLOCK <= requests.size(); first += BLOCK) {
    // The fourth pixel plays no part in the differences, so it may be unknown. If one of the other
    // three is, the whole block is left as it was.
    if (!known[first] || !known[first + RIGHT] || !known[first + ABOVE]) continue;
    std::array<TextureRequest::Vector, 2> differences;
    for (u32 axis = 0; axis < differences[0].size(); ++axis) {
      differences[0][axis] = requests[first + RIGHT].coordinate[axis] - requests[first].coordinate[axis];
      differences[1][axis] = requests[first + ABOVE].coordinate[axis] - requests[first].coordinate[axis];
    }
    for (u32 lane = first; lane < first + BLOCK; ++lane) {
      requests[lane].derivatives = differences;
      requests[lane].blockOrigin = requests[first].coordinate;
    }
  }
}

// In dword 2 of the header.
constexpr u32 HEADER_OPTIONS_DWORD = 2;
constexpr Field TEXEL_OFFSET[] = {{0, 11, 8}, {0, 7, 4}, {0, 3, 0}};
// A set bit turns its channel off, which is why sample takes the complement.
constexpr Field DISABLED_CHANNELS{0, 15, 12};

}  // namespace

void Executor::sample(const Step& step, const Memory& payload, const SamplerMessage& message) {
  const Layout layout =
      code_.platform() < PlatformId::P7 ? layoutP346(message, step.size) : layoutP78(message, code_.isP8());
  if (bindOnDemand && !textures.contains(message.bindingTableIndex)) bindOnDemand(message.bindingTableIndex);
  const auto bound = textures.find(message.bindingTableIndex);
  if (bound == textures.end())
    throw KernelFault("no texture at binding index " + std::to_string(message.bindingTableIndex));

  const u32 options = payload.u(0, HEADER_OPTIONS_DWORD);
  TextureRequest common{.kind = layout.kind, .resource = bound->second.resource, .dimension = bound->second.dimension};
  if (layout.kind == Kind::SAMPLE) common.sampler = message.samplerIndex;
  for (u32 axis = 0; axis < coordinateCount(common.dimension); ++axis) {
    common.texelOffsets[axis] = TEXEL_OFFSET[axis].decodeSigned(options);
  }

  // A response that is shorter than all four channels leaves no gaps for the disabled ones.
  const ChannelMask channels = MASK_XYZW & ~DISABLED_CHANNELS.decode(options);
  const u32 rowsPerChannel = valueOf(layout.shape);
  // Two vectors have 0 rows per channel, hence the floor of 1. Eight wide gives 4 and sixteen wide
  // 8, with one more for a keep mask.
  const u32 fullLength = std::max(1u, CHANNEL_COUNT * rowsPerChannel) + layout.returnsKeepMask;
  const bool packed = message.framing.responseLength != fullLength;
  // Eight wide with w disabled, a response of 4 keeps a row for w and one of 3 is packed; other
  // lengths are refused.
  if (packed && message.framing.responseLength != channelCount(channels) * rowsPerChannel) {
    throw KernelFault("the response length does not go with the sampler message");
  }
  const bool sizeAsFloat = layout.kind == Kind::SIZE && code_.platform() == PlatformId::P3 && message.returnFormat == 0;

  const u32 laneCount = layout.shape == Shape::TWO_VECTORS ? 2 : rowsPerChannel * HALF_LANES;
  std::vector<TextureRequest> requests(laneCount, common);
  std::vector<bool> known(laneCount);
  // Disabled lanes are read too, because addBlockDifferences needs their coordinates for the
  // enabled lanes beside them.
  for (u32 lane = 0; lane < laneCount; ++lane) known[lane] = readParameters(layout, payload, lane, requests[lane]);
  // Gradients in the message win over differences between lanes. Two vectors without gradients get
  // no derivatives, as they form no pixel block.
  if (std::ranges::find(layout.parameters, DUDX) != layout.parameters.end()) {
    for (TextureRequest& request : requests) request.derivatives = {request.gradientX, request.gradientY};
  } else if (layout.shape != Shape::TWO_VECTORS) {
    addBlockDifferences(requests, known);
  }

  u32 keepMask = 0xFF;
  for (u32 lane = 0; lane < laneCount; ++lane) {
    const TextureRequest& request = requests[lane];
    // Each of the two vectors spans four channels with enables of their own, so both are sampled
    // and writeResponse applies the enables.
    const bool wanted = layout.shape == Shape::TWO_VECTORS || (lane < step.size && isEnabled(step, lane));
    const ShaderValue texel = wanted && known[lane] ? texture(request) : ShaderValue{};
    // Only a lane whose texel was fetched and is defined can lose its bit; disabled and unknown
    // lanes keep theirs.
    if (layout.returnsKeepMask && keepsPixel && texel.defined && !keepsPixel(request)) keepMask &= ~(1u << lane);
    u32 row = 0;
    for (u32 c = 0; c < CHANNEL_COUNT; ++c) {
      const Word word = !texel.isDefined(c) ? Word{}
                        : sizeAsFloat       ? Word::of(float(texel.bits[c]))
                                            : Word::of(texel.bits[c]);
      // The second vector's z is dword 1 * 4 + 2 = 6 of the only row. Sixteen wide, a lane from 8
      // on runs over into the channel's second row.
      const u32 channel = layout.shape == Shape::TWO_VECTORS ? lane * CHANNEL_COUNT + c : lane;
      if (hasChannel(channels, c)) writeResponse(step, row, channel, channel, word);
      // With only y disabled, z follows x by one channel's rows if packed and by two if not.
      if (hasChannel(channels, c) || !packed) row += rowsPerChannel;
    }
  }
  if (layout.returnsKeepMask)
    grf.store(baseAddress(step, step.destination) + (fullLength - 1) * native::REGISTER_BYTES, Word::of(keepMask));
}

}  // namespace testkit
