/*
 * Prepares what kernels run on and deals pixels out to threads. Fetched elements are packed into
 * one memory per vertex, which can also stand directly as the rows of an unshaded vertex. The
 * binder gives a thread its scratch limit and its tables. Pixel blocks are cut into groups that
 * fit a thread, and the results are joined in block order.
 */
#include "testkit/chip/shader_units.h"

#include <algorithm>

#include "testkit/chip/texture_sampler.h"

namespace testkit {

RasterState::Viewport viewportOf(const Words& record) {
  const auto [scaleX, scaleY, scaleZ, x, y, z] = floatsOf<6>(record);
  return {{scaleX, scaleY, scaleZ}, {x, y, z}};
}

std::vector<Memory> entriesOf(std::span<const FetchedVertex> vertices, u32 entryRows) {
  std::vector<Memory> entries;
  for (const FetchedVertex& vertex : vertices) {
    Words words;
    for (const auto& element : vertex) words.insert(words.end(), element.begin(), element.end());
    if (entries.emplace_back(Memory::of(words)).rows() > entryRows)
      throw std::runtime_error("the URB entries are too small for the fetched vertices");
  }
  return entries;
}

std::vector<UrbVertex> unshadedVertices(std::span<const Memory> entries) {
  std::vector<UrbVertex> vertices(entries.size());
  for (std::size_t k = 0; k < entries.size(); ++k) vertices[k].rows = entries[k];
  return vertices;
}

std::function<void(Executor&)> threadBinder(CommandParser& parser, const HeapReader& heaps, Unit unit,
                                            u32 scratchWord) {
  constexpr norl3d::Field SCRATCH_BASE{0, 31, 10}, SCRATCH_SIZE{0, 3, 0};
  constexpr u32 LEAST_SCRATCH_BYTES = 1024;
  // A zero base means no scratch space, whatever the size code says; otherwise code 0 gives 1024
  // bytes and code 3 gives 8192.
  const u32 scratchBytes =
      SCRATCH_BASE.decode(scratchWord) != 0 ? LEAST_SCRATCH_BYTES << SCRATCH_SIZE.decode(scratchWord) : 0;
  // These lambdas hold references to the parser and the heaps, so both must outlive the returned
  // binder, which copies only the tables and the byte count.
  const BindingTables tables{[&parser, &heaps, unit](u32 index) { return Surface(heaps.surface(unit, index), parser); },
                             [&heaps, unit](u32 index) { return heaps.sampler(unit, index); },
                             [&heaps, unit](u32 index) { return borderColorOf(heaps.borderColor(unit, index)); }};
  return [=](Executor& thread) {
    thread.scratchLimit = scratchBytes;
    tables.bindTo(thread);
  };
}

PixelUnits::PixelUnits(const HeapReader& heaps, const std::function<PixelUnit(u32 width)>& unitOf) {
  std::ranges::transform(heaps.pixelWidths(), back_inserter(units_), unitOf);
  if (units_.empty()) throw std::runtime_error("the pixel unit has no width enabled");
}

std::vector<ShadedPixel> PixelUnits::run(const PixelPrimitive& primitive, std::span<const PixelBlock> blocks,
                                         const PixelUnit::Binder& bind) {
  std::vector<ShadedPixel> pixels;
  while (!blocks.empty()) {
    // The counter lives on between calls, so primitives of a single thread take turns among the
    // widths too.
    const PixelUnit& unit = units_[threads_++ % units_.size()];
    // A width below PixelBlock::SIZE would make this 0 and the loop endless.
    const std::size_t count = std::min<std::size_t>(blocks.size(), unit.width() / PixelBlock::SIZE);
    std::ranges::move(unit.run(primitive, blocks.first(count), bind), back_inserter(pixels));
    blocks = blocks.subspan(count);
  }
  return pixels;
}

}  // namespace testkit
