#pragma once

#include <bit>

#include "testkit/batch/command_parser.h"
#include "testkit/batch/vertex_fetch.h"
#include "testkit/chip/rasterizer.h"

// What the pipelines of all platforms do alike around their vertex and pixel kernels.
namespace testkit {

// The first words of a record.
template <std::size_t COUNT>
std::array<float, COUNT> floatsOf(const Words& record) {
  std::array<float, COUNT> floats;
  for (std::size_t k = 0; k < COUNT; ++k) floats[k] = std::bit_cast<float>(record.at(k));
  return floats;
}

RasterState::Viewport viewportOf(const Words& record);

// The fetcher leaves the elements one behind the other, from the start of the entry. Throws if they do not fit.
std::vector<Memory> entriesOf(std::span<const FetchedVertex> vertices, u32 entryRows);
std::vector<UrbVertex> unshadedVertices(std::span<const Memory> entries);

// Gives a unit's threads their surfaces, their samplers and the scratch space that the unit's word tells of.
std::function<void(Executor&)> threadBinder(CommandParser& parser, const HeapReader& heaps, Unit unit, u32 scratchWord);

// The chip may give any pixels to any width that is enabled, so the threads take the widths in turn.
class PixelUnits {
 public:
  PixelUnits(const HeapReader& heaps, const std::function<PixelUnit(u32 width)>& unitOf);

  std::vector<ShadedPixel> run(const PixelPrimitive& primitive, std::span<const PixelBlock> blocks,
                               const PixelUnit::Binder& bind);

 private:
  std::vector<PixelUnit> units_;
  u32 threads_ = 0;
};

}  // namespace testkit
