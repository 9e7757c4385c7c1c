/*
 * Reads and writes memory as a surface record describes it, decoding the record's fields anew at
 * each call. Image accesses find their format in one table and their bytes through one address
 * calculation; reads then decode the bytes to a colour, and writes encode a colour over the bytes
 * already there. Buffers are instead copied whole, or written one element at a time. The binding
 * tables at the end hook both kinds into a thread: buffers are loaded when first asked for, while
 * images are looked up again for each sample.
 */
#include "testkit/chip/surface.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <optional>

#include "norl3d/mlib/arithmetic.h"
#include "testkit/batch/tiled_memory.h"
#include "testkit/chip/compressed_blocks.h"
#include "testkit/chip/texture_sampler.h"

namespace testkit {
namespace {

using norl3d::bitField;
using norl3d::Field;

// The surface record. Sizes are stored less one.
constexpr Field TYPE{0, 31, 29};
constexpr Field FORMAT{0, 26, 18};
// Indexed by channel, red first, though the bits are not in that order: 16, 15 and 14 for the
// colours, then 17 for alpha.
constexpr Field WRITE_DISABLES[] = {bitField(0, 16), bitField(0, 15), bitField(0, 14), bitField(0, 17)};
constexpr Field ADDRESS{1, 31, 0};
constexpr Field HEIGHT{2, 31, 19};
constexpr Field WIDTH{2, 18, 6};
constexpr Field LEVELS{2, 5, 2};
constexpr Field DEPTH{3, 31, 21};
constexpr Field PITCH{3, 19, 3};
constexpr Field TILED = bitField(3, 1), TILE_WALK = bitField(3, 0);
constexpr Field TILE_OFFSETS{5, 31, 20};
constexpr Field FIRST_LEVEL{4, 31, 28};
constexpr Field FIRST_LAYER{4, 27, 17};
// A render target's record names the one level that it draws into where a sampled image's counts its levels.
constexpr Field TARGET_LEVEL = LEVELS;
constexpr u32 CUBE_FACES = 6;

// How a channel's bits stand for its value: as a fraction of their largest value, or as a float of 16 or 32 bits.
enum class Encoding : u32 { UNORM, HALF, FLOAT };

// Red, green, blue and alpha, each a field of a dword of the texel. A colour channel that is not stored reads as 0, and
// such an alpha as 1. A depth format has the same field in each channel that it stores. A compressed format keeps
// blocks of 4x4 texels, and `bytes` is the size of a block. An sRGB format's red, green and blue are sRGB-encoded.
struct TexelFormat {
  u32 code;
  u32 bytes;
  // An empty entry is a channel that the format does not store. Several entries may name the same
  // field, as the formats with one value for red, green and blue do.
  std::array<std::optional<Field>, 4> channels;
  bool isDepth = false;
  Encoding encoding = Encoding::UNORM;
  std::optional<BlockCoding> blocks;
  bool isSrgb = false;

  // A side of 1 lets the same divisions and remainders serve uncompressed formats, where they
  // leave the coordinates as they are.
  u32 blockSide() const { return blocks ? 4 : 1; }
};

constexpr Field BYTE0{0, 7, 0}, BYTE1{0, 15, 8}, BYTE2{0, 23, 16}, BYTE3{0, 31, 24};
constexpr Field DEPTH24{0, 23, 0}, DEPTH16{0, 15, 0};
// Floats of 32 bits take a dword each, halves two to a dword, the first in the low bits.
constexpr Field FLOAT0{0, 31, 0}, FLOAT1{1, 31, 0}, FLOAT2{2, 31, 0}, FLOAT3{3, 31, 0};
constexpr Field HALF0{0, 15, 0}, HALF1{0, 31, 16}, HALF2{1, 15, 0}, HALF3{1, 31, 16};
constexpr TexelFormat FORMATS[] = {
    {.code = 0x000, .bytes = 16, .channels = {FLOAT0, FLOAT1, FLOAT2, FLOAT3}, .encoding = Encoding::FLOAT},
    {.code = 0x006, .bytes = 16, .channels = {FLOAT0, FLOAT1, FLOAT2}, .encoding = Encoding::FLOAT},
    {.code = 0x084, .bytes = 8, .channels = {HALF0, HALF1, HALF2, HALF3}, .encoding = Encoding::HALF},
    {.code = 0x08A, .bytes = 8, .channels = {FLOAT0, FLOAT0, FLOAT0, FLOAT1}, .encoding = Encoding::FLOAT},
    {.code = 0x08F, .bytes = 8, .channels = {HALF0, HALF1, HALF2}, .encoding = Encoding::HALF},
    {0x0C0, 4, {BYTE2, BYTE1, BYTE0, BYTE3}},
    {.code = 0x0C1, .bytes = 4, .channels = {BYTE2, BYTE1, BYTE0, BYTE3}, .isSrgb = true},
    {0x0C7, 4, {BYTE0, BYTE1, BYTE2, BYTE3}},
    {0x0E0, 4, {DEPTH24, DEPTH24, DEPTH24, DEPTH24}, true},
    {0x0E1, 4, {DEPTH24, DEPTH24, DEPTH24}, true},
    {0x0E2, 4, {std::nullopt, std::nullopt, std::nullopt, DEPTH24}, true},
    {.code = 0x0E3, .bytes = 4, .channels = {FLOAT0, FLOAT0, FLOAT0, FLOAT0}, .encoding = Encoding::FLOAT},
    {.code = 0x0E4, .bytes = 4, .channels = {FLOAT0, FLOAT0, FLOAT0}, .encoding = Encoding::FLOAT},
    {.code = 0x0E5,
     .bytes = 4,
     .channels = {std::nullopt, std::nullopt, std::nullopt, FLOAT0},
     .encoding = Encoding::FLOAT},
    {0x0E9, 4, {BYTE2, BYTE1, BYTE0}},
    {.code = 0x0EA, .bytes = 4, .channels = {BYTE2, BYTE1, BYTE0}, .isSrgb = true},
    {.code = 0x0F0, .bytes = 4, .channels = {HALF0, HALF0, HALF0, HALF1}, .encoding = Encoding::HALF},
    {0x100, 2, {Field{0, 15, 11}, Field{0, 10, 5}, Field{0, 4, 0}}},
    {0x102, 2, {Field{0, 14, 10}, Field{0, 9, 5}, Field{0, 4, 0}, Field{0, 15, 15}}},
    {0x104, 2, {Field{0, 11, 8}, Field{0, 7, 4}, Field{0, 3, 0}, Field{0, 15, 12}}},
    {0x111, 2, {DEPTH16, DEPTH16, DEPTH16, DEPTH16}, true},
    {0x112, 2, {DEPTH16, DEPTH16, DEPTH16}, true},
    {0x113, 2, {std::nullopt, std::nullopt, std::nullopt, DEPTH16}, true},
    {0x114, 2, {BYTE0, BYTE0, BYTE0, BYTE1}},
    {.code = 0x115, .bytes = 2, .channels = {HALF0, HALF0, HALF0, HALF0}, .encoding = Encoding::HALF},
    {.code = 0x116, .bytes = 2, .channels = {HALF0, HALF0, HALF0}, .encoding = Encoding::HALF},
    {.code = 0x117,
     .bytes = 2,
     .channels = {std::nullopt, std::nullopt, std::nullopt, HALF0},
     .encoding = Encoding::HALF},
    {.code = 0x118, .bytes = 2, .channels = {BYTE0, BYTE0, BYTE0, BYTE1}, .isSrgb = true},
    {0x144, 1, {std::nullopt, std::nullopt, std::nullopt, BYTE0}},
    {0x145, 1, {BYTE0, BYTE0, BYTE0, BYTE0}},
    {0x146, 1, {BYTE0, BYTE0, BYTE0}},
    {.code = 0x14C, .bytes = 1, .channels = {BYTE0, BYTE0, BYTE0}, .isSrgb = true},
    {.code = 0x180, .bytes = 8, .blocks = BlockCoding::DXT1_OPAQUE, .isSrgb = true},
    {.code = 0x186, .bytes = 8, .blocks = BlockCoding::DXT1},
    {.code = 0x187, .bytes = 16, .blocks = BlockCoding::DXT3},
    {.code = 0x188, .bytes = 16, .blocks = BlockCoding::DXT5},
    {.code = 0x18B, .bytes = 8, .blocks = BlockCoding::DXT1, .isSrgb = true},
    {.code = 0x18C, .bytes = 16, .blocks = BlockCoding::DXT3, .isSrgb = true},
    {.code = 0x18D, .bytes = 16, .blocks = BlockCoding::DXT5, .isSrgb = true},
    {.code = 0x191, .bytes = 8, .blocks = BlockCoding::DXT1_OPAQUE},
};

// The formats of a buffer's elements that the chip writes: floats, red first.
struct ElementFormat {
  u32 code;
  u32 channels;
};
constexpr ElementFormat FLOAT_ELEMENT_FORMATS[] = {{0x0D8, 1}, {0x085, 2}, {0x040, 3}, {0x000, 4}};

// The result refers to the static table, so it stays valid when the record changes. Since an
// unlisted format throws here, callers need no check of their own.
const TexelFormat& formatOf(const Words& record) {
  const auto found = std::ranges::find(FORMATS, FORMAT.get(record), &TexelFormat::code);
  const auto type = TYPE.get<Surface::Type>(record);
  if (type > Surface::Type::CUBE || found == std::end(FORMATS)) {
    throw std::runtime_error("the chip model has no images of type " + std::to_string(norl3d::valueOf(type)) +
                             " and format " + std::to_string(FORMAT.get(record)));
  }
  return *found;
}

// The dwords of a texel of at most 16 bytes.
using TexelWords = std::array<u32, 4>;

// Dwords that a small texel does not fill stay 0, so a field can be read from them whatever the
// texel's size.
TexelWords load(std::span<const u8> bytes) {
  TexelWords words{};
  std::memcpy(words.data(), bytes.data(), std::min(bytes.size(), sizeof(words)));
  return words;
}

// IEEE 754's binary16, whole: subnormals, infinities and NaNs.
float fromHalf(u32 half) {
  // Rebiasing adds 112 to the exponent: the half 0x3C00 has exponent 15, which becomes 127, the
  // float 1.0.
  constexpr u32 EXPONENT_BIAS_CHANGE = 127 - 15, MANTISSA_SHIFT = 23 - 10;
  const u32 sign = (half & 0x8000) << 16, exponent = half >> 10 & 0x1F, mantissa = half & 0x3FF;
  // Subnormals have no implied leading one, so the mantissa simply counts steps of 2^-24: 0x0001
  // is 2^-24. A zero mantissa comes through here too and keeps its sign.
  if (exponent == 0) {
    const float magnitude = std::ldexp(static_cast<float>(mantissa), -24);
    return sign != 0 ? -magnitude : magnitude;
  }
  // The largest exponent stays the largest instead of being rebiased; a zero mantissa is an
  // infinity and any other a NaN.
  if (exponent == 0x1F) return std::bit_cast<float>(sign | 0x7F800000 | mantissa << MANTISSA_SHIFT);
  return std::bit_cast<float>(sign | (exponent + EXPONENT_BIAS_CHANGE) << 23 | mantissa << MANTISSA_SHIFT);
}

// To the nearest binary16, an even one at a tie. What lies beyond the largest finite half becomes an infinity; a NaN
// stays one.
u32 toHalf(float value) {
  const u32 bits = std::bit_cast<u32>(value);
  const u32 sign = bits >> 16 & 0x8000, magnitude = bits & 0x7FFFFFFF;
  constexpr u32 INFINITY_BITS = 0x7F800000, HALF_INFINITY = 0x7C00, SMALLEST_NORMAL = 0x38800000;
  constexpr u32 HALFWAY_PAST_LARGEST = 0x477FF000;  // 65520, halfway from 65504 to the next step
  // The extra bit keeps the mantissa from being zero, which would turn the NaN into an infinity.
  if (magnitude > INFINITY_BITS) return sign | HALF_INFINITY | 0x200;
  // The halfway value itself goes up, because 65504 has an odd mantissa and a tie goes to the even
  // side.
  if (magnitude >= HALFWAY_PAST_LARGEST) return sign | HALF_INFINITY;
  // Just below 2^-14 the count can round up to 1024, which is 0x400, the code of the smallest
  // normal half, so that case needs no handling.
  if (magnitude < SMALLEST_NORMAL) {
    // A subnormal counts steps of 2^-24, exactly in a double; the default rounding takes it to the nearest, an even one
    // at a tie.
    return sign | static_cast<u32>(std::nearbyint(std::ldexp(static_cast<double>(std::fabs(value)), 24)));
  }
  // 1.0 is 0x3F800000; less the bias change it is 0x07800000, and without its 13 low bits 0x3C00.
  const u32 rebiased = magnitude - ((127 - 15) << 23);
  const u32 kept = rebiased >> 13, dropped = rebiased & 0x1FFF;
  constexpr u32 HALF_STEP = 0x1000;
  // A carry out of a full mantissa moves into the exponent, which gives the next power of two. It
  // cannot reach the infinity code, since values that would round that far returned above.
  return sign | (kept + (dropped > HALF_STEP || (dropped == HALF_STEP && (kept & 1) != 0)));
}

float decode(const TexelFormat& format, const Field& field, const TexelWords& words) {
  const u32 bits = field.get(words);
  switch (format.encoding) {
    case Encoding::HALF: return fromHalf(bits);
    case Encoding::FLOAT: return std::bit_cast<float>(bits);
    default: return static_cast<float>(bits) / static_cast<float>(field.maxValue());
  }
}

// Only the fraction encoding clamps to the range from 0 to 1; the float encodings keep negative
// and larger values.
u32 encode(const TexelFormat& format, const Field& field, float value) {
  switch (format.encoding) {
    case Encoding::HALF: return toHalf(value);
    case Encoding::FLOAT: return std::bit_cast<u32>(value);
    default: return toUnorm(value, field.maxValue());
  }
}

// sRGB's encoding undone, as its definition gives it.
float linearOf(float encoded) {
  // The curve is a straight line near black and a power above it: 0.5 comes out as about 0.214.
  const double value = encoded;
  return static_cast<float>(value <= 0.04045 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4));
}

Color colorOf(const TexelFormat& format, const std::function<float(const Field&)>& valueOf) {
  Color color{0, 0, 0, 1};
  // The index advances past empty channels too, so that each value lands in its own place and the
  // others keep their defaults.
  for (u32 c = 0; const std::optional<Field>& field : format.channels) {
    if (field) color[c] = valueOf(*field);
    ++c;
  }
  return color;
}

}  // namespace

// Refusing an empty record here lets the type be read from the first dword without a further
// check.
Surface::Surface(Words record, CommandParser& memory) : record_(std::move(record)), memory_(memory) {
  if (record_.empty()) throw std::runtime_error("a kernel uses a binding-table entry that points at nothing");
}

bool Surface::isNull() const { return type() == Type::NONE; }
bool Surface::isBuffer() const { return type() == Type::BUFFER; }
Surface::Type Surface::type() const { return TYPE.get<Type>(record_); }
bool Surface::holdsDepth() const { return formatOf(record_).isDepth; }

// The record counts the levels from its first one.
u32 Surface::levelCount() const {
  // The address calculation counts rows from level 0, so a record that starts at a later level is
  // refused.
  if (FIRST_LEVEL.get(record_) != 0)
    throw std::runtime_error("the chip model has no images that skip their first levels");
  return LEVELS.get(record_) + 1;
}

Surface::Extent Surface::extent(u32 level) const {
  // With a stored width of 99 the image is 100 wide; level 3 is 12 wide, and at level 7 the shift
  // gives 0, which is raised to 1.
  const auto shrunk = [&](const Field& field) { return std::max((field.get(record_) + 1) >> level, 1u); };
  return {shrunk(WIDTH), type() == Type::IMAGE_1D ? 1 : shrunk(HEIGHT), type() == Type::IMAGE_3D ? shrunk(DEPTH) : 1};
}

// A cube has its six faces at every level, while a 3D image loses layers as its depth shrinks.
u32 Surface::layersOf(u32 level) const { return type() == Type::CUBE ? CUBE_FACES : extent(level).depth; }

// The number of the last element is spread over the three extents.
u32 Surface::bufferElements() const {
  // The width holds the low 7 bits, the height the next 13 and the depth the rest. For 1000
  // elements the last is 999, stored as height 7 and width 103: 7 * 128 + 103 + 1 = 1000.
  return (DEPTH.get(record_) << 20 | HEIGHT.get(record_) << 7 | WIDTH.get(record_)) + 1;
}

Memory Surface::bufferContents() const {
  const u32 size = bufferElements() * (PITCH.get(record_) + 1);
  // Only whole dwords are read, and the padding below fills up the last row of the Memory.
  Words words = readWords(memory_.memoryAt(ADDRESS.get(record_)), size / sizeof(u32));
  words.resize(norl3d::alignUp(words.size(), Memory::ROW_DWORDS));
  return Memory::of(words);
}

void Surface::storeBufferContents(const Memory& contents) const {
  // The contents may be longer than the buffer because of that row padding, so the smaller size
  // keeps the padding out of the memory behind the buffer.
  const u32 size = std::min(bufferElements() * (PITCH.get(record_) + 1), contents.byteSize());
  const std::span<u8> memory = memory_.memoryAt(ADDRESS.get(record_));
  if (memory.size() < size) throw std::runtime_error("a buffer runs past the end of its memory");
  for (u32 offset = 0; offset + sizeof(u32) <= size; offset += sizeof(u32)) {
    const Word word = contents.load(offset);
    // A dword whose value is not known leaves what the memory held.
    if (word.isKnown()) std::memcpy(memory.data() + offset, &word.bits, sizeof(u32));
  }
}

void Surface::writeElement(u32 element, const ShaderValue& value) const {
  const auto format = std::ranges::find(FLOAT_ELEMENT_FORMATS, FORMAT.get(record_), &ElementFormat::code);
  if (format == std::end(FLOAT_ELEMENT_FORMATS)) {
    throw std::runtime_error("the chip model writes no buffer elements of format " +
                             std::to_string(FORMAT.get(record_)));
  }
  // A write past the last element is dropped silently, whereas an element that the record allows
  // but the memory cannot hold throws.
  if (element >= bufferElements()) return;
  const u32 stride = PITCH.get(record_) + 1;
  const std::span<u8> memory = memory_.memoryAt(ADDRESS.get(record_));
  // The product is taken in 64 bits so that a large index cannot wrap round to a small offset.
  const u64 offset = u64{element} * stride;
  if (offset + format->channels * sizeof(u32) > memory.size()) {
    throw std::runtime_error("a buffer runs past the end of its memory");
  }
  // Three channels give the mask 7. All of an element's channels must have been computed, as the
  // copy below takes them together.
  if (!value.covers(static_cast<norl3d::ChannelMask>((1u << format->channels) - 1))) {
    throw std::runtime_error("a buffer element is written from channels that were never computed");
  }
  std::memcpy(memory.data() + offset, value.bits.data(), format->channels * sizeof(u32));
}

ChipTiling Surface::tiling() const {
  if (!TILED.get(record_)) return ChipTiling::LINEAR;
  // The length is compared first, because a shorter record has no dword with tile offsets.
  if (record_.size() > TILE_OFFSETS.dword && TILE_OFFSETS.get(record_) != 0)
    throw std::runtime_error("the chip model has no tiled surfaces that start within a tile");
  return TILE_WALK.get(record_) ? ChipTiling::Y : ChipTiling::X;
}

// A compressed image's rows are rows of blocks.
u32 Surface::rowsOf(u32 level) const {
  // Rounding up gives a level smaller than a block a row of its own: in a compressed format, a
  // height of 10 takes 3 rows and a height of 2 takes 1.
  return norl3d::divideRoundingUp(extent(level).height, formatOf(record_).blockSide());
}

// For a compressed format the span is the whole block that holds the texel. The coordinates are
// not compared with the level's extent here, so callers must keep them inside it.
std::span<u8> Surface::texelBytes(u32 level, u32 layer, u32 x, u32 y) const {
  const TexelFormat& format = formatOf(record_);
  const u32 size = format.bytes, side = format.blockSide();
  const u32 pitch = PITCH.get(record_) + 1;
  // Levels follow one another, each with all its layers. In an uncompressed cube of side 8, row 3
  // of layer 2 at level 1 is 2 * 4 + 3 = 11 rows into its level, behind the 6 * 8 = 48 rows of
  // level 0: row 59.
  u64 row = u64{layer} * rowsOf(level) + y / side;
  for (u32 above = 0; above < level; ++above) row += u64{layersOf(above)} * rowsOf(above);
  // The division comes before the multiplication to reach the start of a block: with 8-byte
  // blocks, texel 9 is in block 2, at byte 16 of the row.
  const u64 offset = tiledOffset(tiling(), pitch, row, x / side * size);
  const std::span<u8> image = memory_.memoryAt(ADDRESS.get(record_));
  if (offset + size > image.size()) throw std::runtime_error("an image runs past the end of its memory");
  return image.subspan(offset, size);
}

// An sRGB texel's colour is made linear after it is decoded, before it is filtered.
Color Surface::texel(u32 level, u32 layer, u32 x, u32 y, bool depthOnly) const {
  const TexelFormat& format = formatOf(record_);
  const std::span<const u8> bytes = texelBytes(level, layer, x, y);
  Color color;
  if (format.blocks) {
    color = decodeBlockTexel(*format.blocks, bytes, x % format.blockSide(), y % format.blockSide());
  } else {
    const TexelWords words = load(bytes);
    const auto value = [&](const Field& field) { return decode(format, field, words); };
    if (depthOnly) {
      // The first stored channel is taken rather than red, since some depth formats store alpha
      // alone. Each uncompressed format in the table stores at least one channel, so the search
      // succeeds.
      const auto stored = std::ranges::find_if(format.channels, [](const auto& field) { return field.has_value(); });
      return {value(**stored), 0, 0, 1};
    }
    color = colorOf(format, value);
  }
  // Alpha is not sRGB-encoded and is left out of the range.
  if (format.isSrgb) std::transform(color.begin(), color.begin() + 3, color.begin(), linearOf);
  return color;
}

// Spreads one value as the format would: a depth d gives (d, d, d, d) for format 0x0E0, (d, d, d,
// 1) for 0x0E1 and (0, 0, 0, d) for 0x0E2.
Color Surface::fromDepth(float depth) const {
  return colorOf(formatOf(record_), [&](const Field&) { return depth; });
}

// Changes the record held by this object, which later writes and writtenChannels() consult.
void Surface::disableWrites(u32 channel) { WRITE_DISABLES[channel].set(record_, true); }

norl3d::ChannelMask Surface::writtenChannels() const {
  norl3d::ChannelMask written = 0;
  for (u32 c = 0; const std::optional<Field>& field : formatOf(record_).channels) {
    // A channel must be both stored and enabled; a compressed format lists no channels and so
    // yields an empty mask.
    if (field && !WRITE_DISABLES[c].get(record_)) written |= norl3d::channelBit(c);
    ++c;
  }
  return written;
}

Surface::Image Surface::targetImage() const {
  const Image image{TARGET_LEVEL.get(record_), FIRST_LAYER.get(record_)};
  // The layers are counted at the level that is drawn into: a 3D image 8 deep has only 2 at level
  // 2, so layer 2 throws there.
  if (image.layer >= layersOf(image.level)) {
    throw std::runtime_error("a render target names layer " + std::to_string(image.layer) + " of level " +
                             std::to_string(image.level) + ", which has " + std::to_string(layersOf(image.level)));
  }
  return image;
}

Color Surface::read(u32 x, u32 y) const {
  const auto [level, layer] = targetImage();
  return texel(level, layer, x, y);
}

bool Surface::storesFloats() const { return formatOf(record_).encoding != Encoding::UNORM; }

void Surface::write(u32 x, u32 y, const Color& color, std::optional<LogicOp> logicOp) const {
  const TexelFormat& format = formatOf(record_);
  if (format.blocks || format.isSrgb)
    throw std::runtime_error("the chip model draws into no compressed or sRGB images");
  if (logicOp && format.encoding != Encoding::UNORM)
    throw std::runtime_error("the chip model takes logic operations on no float formats");
  const auto [level, layer] = targetImage();
  const Extent size = extent(level);
  // Pixels outside the level are dropped before an address is formed, as they would otherwise land
  // in another row or layer.
  if (x >= size.width || y >= size.height) return;
  const std::span<u8> bytes = texelBytes(level, layer, x, y);
  const TexelWords held = load(bytes);
  // Starting from the held texel preserves disabled channels and bits that belong to no channel,
  // such as the top byte beside a 24-bit depth.
  TexelWords words = held;
  for (u32 c = 0; const std::optional<Field>& field : format.channels) {
    if (field && !WRITE_DISABLES[c].get(record_)) {
      const u32 value = encode(format, *field, color[c]);
      // The destination comes from the held texel, not from the one being built, so channels that
      // share a field all see the old value. The last enabled one of them decides what is stored.
      field->set(words, logicOp ? (*logicOp)(value, field->get(held)) : value);
    }
    ++c;
  }
  std::memcpy(bytes.data(), words.data(), bytes.size());
}

// The code is a truth table with one bit for each pair of source and destination bits, at place 2
// * source + destination. Code 6 is an exclusive or: source 1100 and destination 1010 give 0110.
u32 LogicOp::operator()(u32 source, u32 destination) const {
  const auto where = [&](u32 bit) { return (code >> bit & 1) != 0 ? ~0u : 0u; };
  return (where(3) & source & destination) | (where(2) & source & ~destination) | (where(1) & ~source & destination) |
         (where(0) & ~source & ~destination);
}

u32 toUnorm(float value, u32 largest) {
  // A NaN fails the comparison and becomes 0, as negative values do. Adding a half rounds to the
  // nearest step: 0.5 of 255 is 127.5, which becomes 128.
  return value > 0 ? static_cast<u32>(std::min(value, 1.0f) * static_cast<float>(largest) + 0.5f) : 0;
}

void BindingTables::bindTo(Executor& thread) const {
  // The callback is kept in the thread and refers back to it, so the thread must stay where it is
  // while bound. The tables' functions are copied into both callbacks, which lets the tables go
  // away first.
  thread.bindOnDemand = [&thread, surface = surface](u32 index) {
    if (const Surface bound = surface(index); bound.isBuffer()) {
      thread.surfaces[index] = bound.bufferContents();
    } else {
      // Only the index is recorded; the sampling callback uses it to look the surface up.
      thread.textures[index] = {.resource = index, .dimension = dimensionOf(bound.type())};
    }
  };
  thread.texture = [*this](const TextureRequest& request) {
    if (request.kind != TextureRequest::Kind::SAMPLE) {
      throw std::runtime_error("the chip model's sampler does nothing but sample");
    }
    const SamplerState state(sampler(request.sampler));
    // Passed as a function, so the border colour is looked up only if the sampling calls for it.
    const auto border = [&] { return borderColor(request.sampler); };
    const auto [r, g, b, a] = sampleTexture(surface(request.resource), state, border, request);
    return ShaderValue::of(r, g, b, a);
  };
}

}  // namespace testkit
