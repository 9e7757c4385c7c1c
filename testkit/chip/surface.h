#pragma once

#include <array>

#include "testkit/batch/command_parser.h"
#include "testkit/executor/executor.h"

namespace testkit {

using Color = std::array<float, 4>;

// The nearest of the steps from 0 to `largest`, which stand for 0 to 1. What is not a number becomes 0.
u32 toUnorm(float value, u32 largest);

// What a binding-table entry points at, on platforms 3 to 8: a buffer, or the first level of an uncompressed 2D image.
// Its memory is in rows whatever the tiling. It throws at the first use of anything else.
class Surface {
 public:
  // The record is empty for an entry that points at nothing.
  Surface(Words record, CommandParser& memory);

  bool isNull() const;
  bool isBuffer() const;
  Memory bufferContents() const;

  // The nearest texel, under the address modes of a sampler's record.
  Color sample(const Words& sampler, float u, float v) const;
  // For a platform that keeps the write masks outside the record.
  void disableWrites(u32 channel);
  // Follows the write masks. A place outside the image takes nothing.
  void write(u32 x, u32 y, const Color& color) const;

 private:
  u32 width() const;
  u32 height() const;
  std::span<u8> texelBytes(u32 x, u32 y) const;

  Words record_;
  CommandParser& memory_;
};

// How a unit's threads find the records behind their binding indices and sampler indices.
struct BindingTables {
  std::function<Surface(u32 bindingIndex)> surface;
  std::function<Words(u32 samplerIndex)> sampler;

  // The tables have no reliable length, so the thread looks an entry up when it first uses it.
  void bindTo(Executor& thread) const;
};

}  // namespace testkit
