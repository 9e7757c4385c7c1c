/*
 * Packs blend, depth-stencil, sampler and surface descriptions into the bit-packed words that the
 * chip reads. Each builder starts from a default record, writes fields over it and returns it by
 * value, so nothing is shared between calls. The helpers skip a value they can't encode, which
 * makes the starting contents part of the result. The surface builder goes from general to
 * particular: the common view and memory fields come first, then those that depend on the kind of
 * resource.
 */
#include "norl3d/device/context/p8/state_words_p8.h"

#include <algorithm>
#include <bit>
#include <span>

#include "norl3d/core/format_caps.h"
#include "norl3d/device/resource_view.h"

namespace norl3d::p8 {
namespace {

namespace blend {
// A field names its dword, highest bit and lowest bit, so {0, 28, 26} is the three bits 26 to 28
// of a target's first dword. Fields that start with 1 lie in the second.
constexpr Field ENABLE = bitField(0, 31);
constexpr Field SEPARATE_ALPHA = bitField(0, 30);
constexpr Field ALPHA_FUNCTION{0, 28, 26};
constexpr Field ALPHA_SOURCE_FACTOR{0, 24, 20};
constexpr Field ALPHA_DEST_FACTOR{0, 19, 15};
constexpr Field FUNCTION{0, 13, 11};
constexpr Field SOURCE_FACTOR{0, 9, 5};
constexpr Field DEST_FACTOR{0, 4, 0};
constexpr Field ALPHA_TO_COVERAGE = bitField(1, 31);
constexpr Field ALPHA_TO_ONE = bitField(1, 30);
constexpr Field COVERAGE_DITHER = bitField(1, 29);
constexpr Field NO_ALPHA_WRITE = bitField(1, 27);
constexpr Field NO_RED_WRITE = bitField(1, 26);
constexpr Field NO_GREEN_WRITE = bitField(1, 25);
constexpr Field NO_BLUE_WRITE = bitField(1, 24);
constexpr Field LOGIC_OP_ENABLE = bitField(1, 22);
constexpr Field LOGIC_OP{1, 21, 18};
constexpr Field ALPHA_TEST = bitField(1, 16);
constexpr Field ALPHA_TEST_FUNCTION{1, 15, 13};
constexpr Field DITHER_ENABLE = bitField(1, 12);
constexpr Field DITHER_OFFSET_X{1, 11, 10};
constexpr Field DITHER_OFFSET_Y{1, 9, 8};
constexpr Field CLAMP_RANGE{1, 3, 2};
}  // namespace blend

namespace depth_stencil {
// The places of one face's settings, so that the same code can fill either face. The back face's
// fields are the front's moved down 16 bits: the function is at bits 28 to 30 for the front and 12
// to 14 for the back.
struct Face {
  Field function;
  Field failOp;
  Field depthFailOp;
  Field depthPassOp;
  Field testMask;
  Field writeMask;
};
constexpr Face FRONT{{0, 30, 28}, {0, 27, 25}, {0, 24, 22}, {0, 21, 19}, {1, 31, 24}, {1, 23, 16}};
constexpr Face BACK{{0, 14, 12}, {0, 11, 9}, {0, 8, 6}, {0, 5, 3}, {1, 15, 8}, {1, 7, 0}};
constexpr Field STENCIL_TEST = bitField(0, 31);
constexpr Field STENCIL_WRITE = bitField(0, 18);
constexpr Field TWO_SIDED_STENCIL = bitField(0, 15);
constexpr Field DEPTH_TEST = bitField(2, 31);
constexpr Field DEPTH_FUNCTION{2, 29, 27};
constexpr Field DEPTH_WRITE = bitField(2, 26);
}  // namespace depth_stencil

// For the enumerations whose values are the chip's codes.
template <typename Code>
void setIfValid(std::span<u32> words, Field field, Code code) {
  if (isValid(code)) field.set(words, code);
}

// Blend factors need a translation to the chip's codes. An invalid one is written as ONE, unlike
// the other enumerations, whose fields are left untouched.
void setFactor(std::span<u32> words, Field field, BlendFactor factor) {
  field.set(words, hardwareCode(isValid(factor) ? factor : BlendFactor::ONE));
}

// Expects zeroed words, since a skipped field keeps what it held. Factors and functions are
// written even when blending is off, as the enable bit is separate.
void describeTarget(std::span<u32> words, const BlendDescription::Target& target) {
  blend::ENABLE.set(words, target.blendEnable);
  setIfValid(words, blend::FUNCTION, target.colorFunction);
  setFactor(words, blend::SOURCE_FACTOR, target.sourceFactor);
  setFactor(words, blend::DEST_FACTOR, target.destFactor);
  blend::SEPARATE_ALPHA.set(words, target.separateAlphaEnable);
  setIfValid(words, blend::ALPHA_FUNCTION, target.alphaBlendFunction);
  setFactor(words, blend::ALPHA_SOURCE_FACTOR, target.alphaSourceFactor);
  setFactor(words, blend::ALPHA_DEST_FACTOR, target.alphaDestFactor);
  setIfValid(words, blend::CLAMP_RANGE, target.clampRange);

  blend::ALPHA_TEST.set(words, target.alphaTestEnable);
  setIfValid(words, blend::ALPHA_TEST_FUNCTION, target.alphaFunction);
  blend::LOGIC_OP_ENABLE.set(words, target.logicOpEnable);
  setIfValid(words, blend::LOGIC_OP, target.logicOp);
  blend::DITHER_ENABLE.set(words, target.ditherEnable);
  // The offsets are taken together or not at all. Each field has two bits, so with offsets 2 and 5
  // the larger exceeds 3 and both stay 0.
  if (std::max(target.ditherOffsetX, target.ditherOffsetY) <= blend::DITHER_OFFSET_X.maxValue()) {
    blend::DITHER_OFFSET_X.set(words, target.ditherOffsetX);
    blend::DITHER_OFFSET_Y.set(words, target.ditherOffsetY);
  }

  // These bits forbid writing, hence the negation: a mask with red alone clears the red bit and
  // sets the other three. Zeroed words would write every channel.
  blend::NO_RED_WRITE.set(words, !target.writeMask.red);
  blend::NO_GREEN_WRITE.set(words, !target.writeMask.green);
  blend::NO_BLUE_WRITE.set(words, !target.writeMask.blue);
  blend::NO_ALPHA_WRITE.set(words, !target.writeMask.alpha);
}

void describeFace(std::span<u32> words, const depth_stencil::Face& fields, const DepthStencilDescription::Face& face) {
  setIfValid(words, fields.function, face.function);
  setIfValid(words, fields.failOp, face.failOp);
  setIfValid(words, fields.depthFailOp, face.depthFailOp);
  setIfValid(words, fields.depthPassOp, face.depthPassOp);
  // The mask fields have eight bits. A mask above 255 is not written, and the field keeps its 0.
  if (face.testMask <= fields.testMask.maxValue()) fields.testMask.set(words, face.testMask);
  if (face.writeMask <= fields.writeMask.maxValue()) fields.writeMask.set(words, face.writeMask);
}

// The depth field holds the number of slices less one: slices 2 to 5 give 3. A render target needs
// the same number in a second field. The slice count must be at least 1, because it is unsigned
// and 0 less one would wrap and lift both limits.
void limitArraySlices(std::span<u32> words, const SurfaceRange& range, u32 sliceCount, bool renderTarget) {
  const u32 depth = std::min(range.lastSlice - range.firstSlice, sliceCount - 1);
  surface::FIRST_SLICE.set(words, std::min(range.firstSlice, sliceCount - 1));
  surface::DEPTH.set(words, depth);
  if (renderTarget) surface::TARGET_SLICES.set(words, depth);
}

void describeSamples(std::span<u32> words, const SurfaceLayout& layout) {
  constexpr u32 MULTISAMPLE_COUNT = 4;
  // The field takes the logarithm of the count, so 4 samples are stored as 2. Any other count
  // leaves it as it was.
  if (layout.sampleCount == MULTISAMPLE_COUNT) surface::SAMPLE_COUNT_P8.set(words, std::countr_zero(MULTISAMPLE_COUNT));
  surface::SAMPLE_PATTERN_P8.set(words, layout.sampleCount > 1 && layout.sampleLayout == 0);
}

}  // namespace

// The coverage and alpha-to-one switches exist once in the description but in every target's
// entry, so they are copied to each. Coverage dithering has no switch of its own and follows
// alpha-to-coverage.
BlendWords buildBlendWords(const BlendDescription& description) {
  BlendWords entries{};
  for (u32 target = 0; target < entries.size(); ++target) {
    describeTarget(entries[target], description.targets[target]);
    blend::ALPHA_TO_COVERAGE.set(entries[target], description.alphaToCoverageEnable);
    blend::COVERAGE_DITHER.set(entries[target], description.alphaToCoverageEnable);
    blend::ALPHA_TO_ONE.set(entries[target], description.alphaToOneEnable);
  }
  return entries;
}

DepthStencilWords buildDepthStencilWords(const DepthStencilDescription& description) {
  using namespace depth_stencil;
  // The depth function starts as NEVER because an invalid one is skipped further down and this
  // value then stands.
  DepthStencilWords words{0, 0, DEPTH_FUNCTION.encode(CompareFunction::NEVER)};
  describeFace(words, FRONT, description.front);
  describeFace(words, BACK, description.back);
  STENCIL_TEST.set(words, description.stencilTestEnable);
  STENCIL_WRITE.set(words, description.stencilWriteEnable);
  TWO_SIDED_STENCIL.set(words, description.twoSidedStencilEnable);
  DEPTH_TEST.set(words, description.depthTestEnable);
  DEPTH_WRITE.set(words, description.depthWriteEnable);
  setIfValid(words, DEPTH_FUNCTION, description.depthFunction);
  return words;
}

SamplerWords buildSamplerState(const SamplerParams& params, const DeviceLimits& limits) {
  constexpr u32 FIXED_BITS = 0x90000000;
  // The fixed bits go into the first dword before the parameters are described on top of them.
  SamplerWords state{{FIXED_BITS}};
  state.describe(params, limits);
  return state;
}

// A view without a resource returns early with the null surface, before anything reads its layout.
SurfaceState buildSurfaceState(const ResourceView& view, bool renderTarget, const DeviceLimits& limits) {
  SurfaceState state = NULL_SURFACE;
  if (!view.resource()) return state;
  state.describeView(view, renderTarget);
  state.describeMemory(view);

  // A render target may be bound in another format than the view's, and the corner mode has to
  // match the format in use.
  const SurfaceFormat format = renderTarget ? renderTargetFormat(view.format()) : view.format();
  surface::CORNER_MODE.set(state.words,
                           surfaceFormatCaps(PlatformId::P8, format).has(FormatCap::SURFACE_CORNER_MODE_P8));

  const SurfaceRange& range = view.surface();
  switch (view.kind()) {
    case ResourceKind::SURFACE: limitArraySlices(state.words, range, limits.maxSurface.depth, renderTarget); break;
    case ResourceKind::TEXTURE:
      limitArraySlices(state.words, range, limits.maxTexture.depth, renderTarget);
      describeSamples(state.words, view.resource()->layout());
      break;
    case ResourceKind::CUBE_TEXTURE:
      // Unlike the other arrays, a cube's range is written without a limit. A render target's
      // first slice is not set here.
      if (!renderTarget) surface::FIRST_SLICE.set(state.words, range.firstSlice);
      surface::DEPTH.set(state.words, range.lastSlice - range.firstSlice);
      // Corners are averaged only if all six faces are in the view; bits of the mask beyond the
      // faces are ignored.
      surface::AVERAGES_CUBE_CORNERS.set(state.words, (range.faceMask & ALL_CUBE_FACES) == ALL_CUBE_FACES);
      describeSamples(state.words, view.resource()->layout());
      break;
    // Must come after the view is described, so that this type is the one that stays.
    case ResourceKind::BUFFER: state.setSurfaceType(SurfaceType::LINEAR_1D); break;
    default: break;
  }
  return state;
}

}  // namespace norl3d::p8
