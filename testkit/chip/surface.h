#pragma once

#include <array>
#include <optional>

#include "testkit/batch/command_parser.h"
#include "testkit/batch/tiled_memory.h"
#include "testkit/executor/executor.h"

namespace testkit {

using Color = std::array<float, 4>;

// The nearest of the steps from 0 to `largest`, which stand for 0 to 1. What is not a number becomes 0.
u32 toUnorm(float value, u32 largest);

// A logic operation, by the chip's code for it, which is its truth table: bit 3 holds the result for a source bit of 1
// and a destination bit of 1, bit 2 for 1 and 0, bit 1 for 0 and 1, and bit 0 for 0 and 0.
struct LogicOp {
  u32 code = 0;

  // Bit by bit.
  u32 operator()(u32 source, u32 destination) const;
};

// What a binding-table entry points at, on platforms 3 to 8: a buffer, or an image of one, two or three dimensions or
// of a cube, in linear, X-tiled or Y-tiled memory. Its levels, and the faces or slices of each level, lie one below the
// other with a common pitch; a compressed image's rows are those of its blocks. It throws at the first use of anything
// else.
class Surface {
 public:
  enum class Type : u32 { IMAGE_1D = 0, IMAGE_2D = 1, IMAGE_3D = 2, CUBE = 3, BUFFER = 4, NONE = 7 };
  struct Extent {
    u32 width, height, depth;
  };

  // The record is empty for an entry that points at nothing.
  Surface(Words record, CommandParser& memory);

  bool isNull() const;
  bool isBuffer() const;
  Memory bufferContents() const;
  // What a thread has left in the buffer that it had bound. The dwords that it never knew keep what the memory has.
  void storeBufferContents(const Memory& contents) const;
  // Of a buffer of floats, as many channels of the value as the format has. An element beyond the buffer takes nothing.
  void writeElement(u32 element, const ShaderValue& value) const;
  Type type() const;
  // The levels that may be sampled, the first of them numbered 0.
  u32 levelCount() const;
  Extent extent(u32 level) const;
  // Of a depth format, whose channels repeat its one value, or its reference test's result.
  bool holdsDepth() const;

  // A texel of a level, a layer being a face or a slice. The depth of a depth format, in red, when `depthOnly`.
  Color texel(u32 level, u32 layer, u32 x, u32 y, bool depthOnly = false) const;
  // The colour of a depth format whose value is that.
  Color fromDepth(float depth) const;
  // For a platform that keeps the write masks outside the record.
  void disableWrites(u32 channel);
  // The channels that a write stores: those of the format that the write masks let through.
  norl3d::ChannelMask writtenChannels() const;

  // As a render target, the record names one image: a level, and a face or slice of it as its first layer.
  struct Image {
    u32 level, layer;
  };
  Image targetImage() const;
  // A pixel of the render target's image.
  Color read(u32 x, u32 y) const;
  // Whether its channels hold floats, which neither a write nor blending holds to [0, 1].
  bool storesFloats() const;
  // Into the render target's image, following the write masks. A place outside the image takes nothing. A logic
  // operation combines the bits of each channel, as the format stores it, with those that the place holds.
  void write(u32 x, u32 y, const Color& color, std::optional<LogicOp> logicOp = std::nullopt) const;
  ChipTiling tiling() const;

 private:
  u32 bufferElements() const;
  u32 layersOf(u32 level) const;
  u32 rowsOf(u32 level) const;
  std::span<u8> texelBytes(u32 level, u32 layer, u32 x, u32 y) const;

  Words record_;
  CommandParser& memory_;
};

// How a unit's threads find the records behind their binding indices and sampler indices.
struct BindingTables {
  std::function<Surface(u32 bindingIndex)> surface;
  std::function<Words(u32 samplerIndex)> sampler;
  std::function<Color(u32 samplerIndex)> borderColor;

  // The tables have no reliable length, so the thread looks an entry up when it first uses it.
  void bindTo(Executor& thread) const;
};

}  // namespace testkit
