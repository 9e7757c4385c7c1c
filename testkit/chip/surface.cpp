#include "testkit/chip/surface.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>

namespace testkit {
namespace {

using norl3d::bitField;
using norl3d::Field;

// The surface record. Sizes are stored less one.
constexpr Field TYPE{0, 31, 29};
constexpr Field FORMAT{0, 26, 18};
constexpr Field WRITE_DISABLES[] = {bitField(0, 16), bitField(0, 15), bitField(0, 14), bitField(0, 17)};
constexpr Field ADDRESS{1, 31, 0};
constexpr Field HEIGHT{2, 31, 19};
constexpr Field WIDTH{2, 18, 6};
constexpr Field LEVELS{2, 5, 2};
constexpr Field DEPTH{3, 31, 21};
constexpr Field PITCH{3, 19, 3};
enum Type : u32 { IMAGE_2D = 1, BUFFER = 4, NONE = 7 };

// The sampler record.
constexpr Field MIP_FILTER{0, 21, 20};
constexpr Field MAG_AND_MIN_FILTERS{0, 19, 14};
constexpr Field ADDRESS_U{1, 8, 6};
constexpr Field ADDRESS_V{1, 5, 3};
enum AddressMode : u32 { WRAP, MIRROR, CLAMP };

// Red, green, blue and alpha. A colour channel that is not stored reads as 0, and such an alpha as 1.
struct TexelFormat {
  u32 code;
  u32 bytes;
  std::array<std::optional<Field>, 4> channels;
};

constexpr Field BYTE0{0, 7, 0}, BYTE1{0, 15, 8}, BYTE2{0, 23, 16}, BYTE3{0, 31, 24};
constexpr TexelFormat FORMATS[] = {
    {0x0C0, 4, {BYTE2, BYTE1, BYTE0, BYTE3}},
    {0x0C7, 4, {BYTE0, BYTE1, BYTE2, BYTE3}},
    {0x0E9, 4, {BYTE2, BYTE1, BYTE0}},
    {0x100, 2, {Field{0, 15, 11}, Field{0, 10, 5}, Field{0, 4, 0}}},
    {0x102, 2, {Field{0, 14, 10}, Field{0, 9, 5}, Field{0, 4, 0}, Field{0, 15, 15}}},
    {0x104, 2, {Field{0, 11, 8}, Field{0, 7, 4}, Field{0, 3, 0}, Field{0, 15, 12}}},
    {0x114, 2, {BYTE0, BYTE0, BYTE0, BYTE1}},
    {0x144, 1, {std::nullopt, std::nullopt, std::nullopt, BYTE0}},
    {0x145, 1, {BYTE0, BYTE0, BYTE0, BYTE0}},
    {0x146, 1, {BYTE0, BYTE0, BYTE0}},
};

const TexelFormat& formatOf(const Words& record) {
  const auto found = std::ranges::find(FORMATS, FORMAT.get(record), &TexelFormat::code);
  if (TYPE.get(record) != IMAGE_2D || found == std::end(FORMATS)) {
    throw std::runtime_error("the chip model has no images of type " + std::to_string(TYPE.get(record)) +
                             " and format " + std::to_string(FORMAT.get(record)));
  }
  return *found;
}

u32 load(std::span<const u8> bytes) {
  u32 word = 0;
  std::memcpy(&word, bytes.data(), bytes.size());
  return word;
}

// The pixels beside a primitive are shaded too, and their coordinates may be anything.
u32 nearestTexel(float coordinate, u32 size, u32 mode) {
  const double texel = std::isfinite(coordinate) ? std::floor(double{coordinate} * size) : 0;
  const auto modulo = [&](u32 period) {
    return static_cast<u32>(std::fmod(std::fmod(texel, period) + period, period));
  };
  switch (mode) {
    case WRAP: return modulo(size);
    case MIRROR: return std::min(modulo(2 * size), 2 * size - 1 - modulo(2 * size));
    case CLAMP: return static_cast<u32>(std::clamp<double>(texel, 0, size - 1));
    default: throw std::runtime_error("the chip model has no address mode " + std::to_string(mode));
  }
}

}  // namespace

Surface::Surface(Words record, CommandParser& memory) : record_(std::move(record)), memory_(memory) {
  if (record_.empty()) throw std::runtime_error("a kernel uses a binding-table entry that points at nothing");
}

bool Surface::isNull() const { return TYPE.get(record_) == NONE; }
bool Surface::isBuffer() const { return TYPE.get(record_) == BUFFER; }
u32 Surface::width() const { return WIDTH.get(record_) + 1; }
u32 Surface::height() const { return HEIGHT.get(record_) + 1; }

// The number of the last element is spread over the three extents.
Memory Surface::bufferContents() const {
  const u32 elements = (DEPTH.get(record_) << 20 | HEIGHT.get(record_) << 7 | WIDTH.get(record_)) + 1;
  const u32 size = elements * (PITCH.get(record_) + 1);
  Words words = readWords(memory_.memoryAt(ADDRESS.get(record_)), size / sizeof(u32));
  words.resize(norl3d::alignUp(words.size(), Memory::ROW_DWORDS));
  return Memory::of(words);
}

std::span<u8> Surface::texelBytes(u32 x, u32 y) const {
  const u32 size = formatOf(record_).bytes;
  const std::size_t offset = std::size_t{y} * (PITCH.get(record_) + 1) + x * size;
  const std::span<u8> image = memory_.memoryAt(ADDRESS.get(record_));
  if (offset + size > image.size()) throw std::runtime_error("an image runs past the end of its memory");
  return image.subspan(offset, size);
}

Color Surface::sample(const Words& sampler, float u, float v) const {
  if (MAG_AND_MIN_FILTERS.get(sampler) != 0 || (MIP_FILTER.get(sampler) != 0 && LEVELS.get(record_) != 0)) {
    throw std::runtime_error("the chip model samples only the nearest texel of the first level");
  }
  const u32 word = load(
      texelBytes(nearestTexel(u, width(), ADDRESS_U.get(sampler)), nearestTexel(v, height(), ADDRESS_V.get(sampler))));
  Color color{0, 0, 0, 1};
  for (u32 c = 0; const std::optional<Field>& field : formatOf(record_).channels) {
    if (field) color[c] = static_cast<float>(field->decode(word)) / static_cast<float>(field->maxValue());
    ++c;
  }
  return color;
}

void Surface::disableWrites(u32 channel) { WRITE_DISABLES[channel].set(record_, true); }

void Surface::write(u32 x, u32 y, const Color& color) const {
  if (x >= width() || y >= height()) return;
  const std::span<u8> bytes = texelBytes(x, y);
  u32 word = load(bytes);
  for (u32 c = 0; const std::optional<Field>& field : formatOf(record_).channels) {
    if (field && !WRITE_DISABLES[c].get(record_)) word = field->replace(word, toUnorm(color[c], field->maxValue()));
    ++c;
  }
  std::memcpy(bytes.data(), &word, bytes.size());
}

u32 toUnorm(float value, u32 largest) {
  return value > 0 ? static_cast<u32>(std::min(value, 1.0f) * static_cast<float>(largest) + 0.5f) : 0;
}

void BindingTables::bindTo(Executor& thread) const {
  thread.bindOnDemand = [&thread, surface = surface](u32 index) {
    if (const Surface bound = surface(index); bound.isBuffer()) {
      thread.surfaces[index] = bound.bufferContents();
    } else {
      thread.textures[index] = {.resource = index};
    }
  };
  thread.texture = [*this](const TextureRequest& request) {
    if (request.kind != TextureRequest::Kind::SAMPLE || request.reference) {
      throw std::runtime_error("the chip model's sampler does nothing but sample");
    }
    const auto [r, g, b, a] =
        surface(request.resource).sample(sampler(request.sampler), request.coordinate[0], request.coordinate[1]);
    return ShaderValue::of(r, g, b, a);
  };
}

}  // namespace testkit
