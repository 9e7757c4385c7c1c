#pragma once

#include "testkit/chip/pipeline.h"

namespace testkit {

// The chip's 3D pipeline, which knows only what was submitted: it takes a batch's triangles, rectangles, points and
// lines through the kernels that the state names, and merges their colours into the render targets. It has a viewport,
// clipping, culling, a scissor, the polygon stipple, sampling, the alpha test, the stencil and depth tests and
// blending. Dither has no effect. Any other primitive, and whatever has no meaning, becomes one of the parser's
// problems().
class Chip {
 public:
  static constexpr norl3d::PlatformId PLATFORMS[] = {norl3d::PlatformId::P3, norl3d::PlatformId::P4,
                                                     norl3d::PlatformId::P6, norl3d::PlatformId::P7,
                                                     norl3d::PlatformId::P8};

  // Draws the parser's primitives for as long as it lives.
  explicit Chip(CommandParser& parser);
  Chip(const Chip&) = delete;
  ~Chip();

  // For whoever puts a function of their own into the parser's `onDraw`.
  void draw(const Packet& primitive);

  const ChipActivity& activity() const { return activity_; }

 private:
  std::unique_ptr<Pipeline> createPipeline();
  // An object that leaves the clipper, or the points or lines that the setup unit outlines it with.
  void fill(Pipeline& pipeline, const AssembledPrimitive& object);
  void fillPart(Pipeline& pipeline, const RasterState& state, const AssembledPrimitive& object);
  void write(const Pipeline& pipeline, const RasterizedObject& object, std::span<const ShadedPixel> pixels);

  CommandParser& parser_;
  ChipActivity activity_;
  std::optional<OutputMerger> merger_;  // of the draw, once it has a pixel
};

}  // namespace testkit
