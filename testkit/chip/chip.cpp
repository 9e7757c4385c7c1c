#include "testkit/chip/chip.h"

#include <algorithm>
#include <cmath>

#include "testkit/chip/topologies.h"

namespace testkit {
namespace {

// The channels that are needed must be known; the others never reach memory.
Color colorOf(const ShaderValue& value, norl3d::ChannelMask needed) {
  if (!value.covers(needed)) throw std::runtime_error("a pixel's colour depends on an unwritten value");
  return {value.f(0), value.f(1), value.f(2), value.f(3)};
}

bool passes(const AlphaTest& test, float alpha) {
  return holds(test.function, test.comparesFloats ? alpha <=> std::bit_cast<float>(test.reference)
                                                  : toUnorm(alpha, 0xFF) <=> test.reference);
}

// A depth that the kernel's message carries counts only where the pixel unit takes the kernel's depth.
float depthOf(const PixelControl& control, const ShadedPixel& pixel, const PixelSample& sample) {
  if (!control.computesDepth) return sample.sourceDepth;
  if (!pixel.sourceDepth) throw std::runtime_error("a pixel unit that takes the kernel's depth gets none from it");
  return *pixel.sourceDepth;
}

std::vector<WindowPosition> positionsOf(const Pipeline& pipeline, const AssembledPrimitive& object) {
  std::vector<WindowPosition> positions;
  for (const UrbVertex& vertex : object.vertices) positions.push_back(pipeline.positionOf(vertex));
  return positions;
}

// The offset goes into the depths that the pixel kernel gets. A block's depths lie in the object's plane, so they give
// its slopes. The constant counts steps of the depth buffer, which do not line up with a float's, so the kernel gets a
// float that the buffer keeps as the offset depth, whether it passes it on or not.
void offsetDepths(const OutputMerger& merger, std::span<PixelBlock> blocks) {
  const std::optional<DepthOffset>& offset = merger.state().depthOffset;
  if (!offset || merger.resolution(0) == 0) return;
  for (PixelBlock& block : blocks) {
    const auto& [topLeft, topRight, bottomLeft, bottomRight] = block.pixels;
    const double slope = std::max(std::fabs(double{topRight.sourceDepth} - topLeft.sourceDepth),
                                  std::fabs(double{bottomLeft.sourceDepth} - topLeft.sourceDepth));
    const double step = merger.resolution(topLeft.sourceDepth);
    double steps = offset->scale * slope / step + offset->constant;
    if (offset->clamp > 0) steps = std::min(steps, offset->clamp / step);
    if (offset->clamp < 0) steps = std::max(steps, offset->clamp / step);
    for (PixelSample& pixel : block.pixels) pixel.sourceDepth = merger.offsetDepth(pixel.sourceDepth, steps);
  }
}

}  // namespace

Chip::Chip(CommandParser& parser) : parser_(parser) {
  parser.onDraw = [this](const Packet& primitive) { draw(primitive); };
}

Chip::~Chip() { parser_.onDraw = nullptr; }

std::unique_ptr<Pipeline> Chip::createPipeline() {
  if (std::ranges::count(PLATFORMS, parser_.chip.platform()) == 0)
    throw std::runtime_error("the chip model has no pipeline for this platform");
  if (parser_.chip.platform() == norl3d::PlatformId::P8) return createPipelineP8(parser_, activity_);
  return createPipelineP3467(parser_, activity_);
}

void Chip::draw(const Packet& primitive) {
  ++activity_.draws;
  merger_.reset();
  const std::unique_ptr<Pipeline> pipeline = createPipeline();
  const std::vector<FetchedVertex> vertices = fetchVertices(parser_.chip, primitive, parser_.reader());
  for (const AssembledPrimitive& run : pipeline->processVertices(topologyOf(primitive), vertices)) {
    for (const AssembledPrimitive& object : splitIntoObjects(run)) {
      for (const AssembledPrimitive& rest : pipeline->clip(object)) {
        for (const AssembledPrimitive& piece : splitIntoObjects(rest)) fill(*pipeline, piece);
      }
    }
  }
}

void Chip::fill(Pipeline& pipeline, const AssembledPrimitive& object) {
  const RasterState state = pipeline.rasterState();
  for (const AssembledPrimitive& part : outlinesOf(state, object, positionsOf(pipeline, object))) {
    fillPart(pipeline, state, part);
  }
}

void Chip::fillPart(Pipeline& pipeline, const RasterState& state, const AssembledPrimitive& object) {
  std::vector<WindowPosition> positions = positionsOf(pipeline, object);
  std::vector<float> pointWidths;
  if (positions.size() == 1 && !state.pointWidth) pointWidths.push_back(pipeline.pointWidthOf(object.vertices[0]));
  RasterizedObject rasterized = rasterize(state, object, std::move(positions), pointWidths);
  if (rasterized.blocks.empty()) return;
  ++activity_.triangles;
  if (!merger_) merger_.emplace(pipeline.mergerState(), DepthBuffer(parser_.chip, parser_));
  offsetDepths(*merger_, rasterized.blocks);
  write(pipeline, rasterized, pipeline.shade(rasterized));
}

// The colour calculator takes each target's colour in, held to the target's range where it clamps before blending;
// the alpha test then comes first, on the first target's alpha as taken in; then the stencil and depth tests, unless
// the pixel unit settles them before the kernel runs; then blending or a logic operation. The targets of a pixel are
// numbered in the order of their binding-table entries. A pixel is one sample, which the depth counter counts once it
// has passed both tests, whatever is then written.
void Chip::write(const Pipeline& pipeline, const RasterizedObject& object, std::span<const ShadedPixel> pixels) {
  const AlphaTest alphaTest = pipeline.alphaTest();
  const PixelControl control = pipeline.pixelControl();
  const bool countsPixels = pipeline.countsPixels();
  const OutputMerger& merger = *merger_;
  std::map<u32, Surface> targets;
  const auto targetOf = [&](u32 bindingIndex, u32 number) -> const Surface& {
    if (!targets.contains(bindingIndex)) targets.emplace(bindingIndex, pipeline.renderTarget(bindingIndex, number));
    return targets.at(bindingIndex);
  };
  for (u32 k = 0; k < pixels.size(); ++k) {
    const PixelBlock& block = object.blocks[k / PixelBlock::SIZE];
    const u32 place = k % PixelBlock::SIZE;
    const PixelSample& sample = block.pixels[place];
    const ShadedPixel& pixel = pixels[k];
    const u32 x = block.x + place % 2, y = block.y + place / 2;
    const auto passesTests = [&](float depth) {
      if (!merger.test({x, y, depth, object.primitive.backFacing})) return false;
      if (countsPixels) ++parser_.pixelCount;
      return true;
    };
    if (control.testsEarly && sample.covered && !passesTests(sample.sourceDepth)) continue;
    if (!pixel.alive) continue;
    if (!sample.covered) throw std::runtime_error("a kernel writes a pixel outside its primitive");
    if (pixel.colors.empty()) throw std::runtime_error("a pixel has no colour");
    // The coverage of a smooth line that the kernel has left to this unit scales the alpha before it is tested.
    const float coverage = pixel.coverage ? static_cast<float>(*pixel.coverage) / 0xFF : 1;
    const auto alpha = [&] {
      const Surface& first = targetOf(pixel.colors.begin()->first, 0);
      const float written = pixel.firstAlpha.value_or(colorOf(pixel.colors.begin()->second, norl3d::MASK_W).back());
      return merger.takenIn(0, {0, 0, 0, written}, !first.isNull() && first.storesFloats()).back();
    };
    if (alphaTest.function != ChipCompare::ALWAYS && !passes(alphaTest, alpha() * coverage)) continue;
    if (!control.testsEarly && !passesTests(depthOf(control, pixel, sample))) continue;

    for (u32 number = 0; const auto& [bindingIndex, value] : pixel.colors) {
      const u32 targetNumber = number++;
      const Surface& target = targetOf(bindingIndex, targetNumber);
      if (target.isNull()) continue;
      // A blend factor may take any channel of the source.
      const bool blends = merger.blends(targetNumber);
      const bool storesFloats = target.storesFloats();
      Color color = merger.takenIn(targetNumber, colorOf(value, blends ? norl3d::MASK_XYZW : target.writtenChannels()),
                                   storesFloats);
      color.back() *= coverage;
      if (const std::optional<LogicOp> logicOp = merger.logicOp(targetNumber)) {
        target.write(x, y, color, logicOp);
      } else {
        const bool blendsFloats = merger.state().blendsFloats.value_or(storesFloats);
        target.write(x, y,
                     blends ? merger.blend(targetNumber, color, target.read(x, y), blendsFloats)
                            : merger.passedThrough(targetNumber, color, storesFloats));
      }
      ++activity_.pixels;
    }
  }
}

}  // namespace testkit
