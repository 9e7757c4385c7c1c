#include <algorithm>

#include "norl3d/compiler/translators/pixel/pixel_frame_p3467.h"

namespace norl3d {

using enum PixelSetupOpcode;

namespace {

// Far below a pixel, and far above what interpolating a distance across a polygon leaves of it in rounding.
constexpr float ROUNDING = 1.0f / 4096;

}  // namespace

// The second half of a 32-pixel thread has no header, and a coordinate register that lacks the primitive's state.
void PixelFrameP3467::buildPrologue() const {
  const PixelBuilder secondHalf = b_.onHalf(1).withSpan(1);
  alignDepthPairs(sourceDepth());
  alignDepthPairs(b_.ofPayload(layout().destinationDepthRegisters));
  secondHalf.setup(SIMD32PAYLOADR1, coordinates(), coordinates(), coordinates().ofFirstHalf());
  computePixelDeltas();
  interpolateW();
  setupBarycentrics();
  secondHalf.setup(SIMD32PAYLOADR0, b_.header(), coordinates(), b_.header().ofFirstHalf());
  interpolateInputs();
  interpolateFogInput();
  initProgramRegisters();
  discardClippedPixels();
}

// A value of 16 pixels must start at an even register, which the payload does not see to.
void PixelFrameP3467::alignDepthPairs(const PixelValue& depth) const {
  if (b_.span() == 1) return;
  for (u32 half = 0; half < layout().halfCount; ++half) {
    if (depth.first[half] % 2 != 0) b_.onHalf(half).join(depth);
  }
}

// The planes count from the primitive's origin. Only the first half's register has it: in its place the second half's
// brings that half's pixel mask.
void PixelFrameP3467::computePixelDeltas() const {
  const PixelValue x = b_.staged(0, CHANNEL_X);
  const PixelValue y = b_.staged(1, CHANNEL_X);
  const PixelValue origin = coordinates().ofFirstHalf();
  b_.setup(UWX, x, coordinates());
  b_.setup(UWY, y, coordinates());
  b_.setup(FDELTAX, b_.ofFrame(layout().deltaXRegisters), x, origin);
  b_.setup(FDELTAY, b_.ofFrame(layout().deltaYRegisters), y, origin);
  b_.withSpan(2 * b_.span()).setup(FDELTAXY, deltaPairs(), x, y, origin);
}

// Platform 3 has no `plane` instruction.
void PixelFrameP3467::interpolateW() const {
  const Planes position{.zw = layout().positionPlaneRegister};
  if (isP3()) {
    interpolateOnScreen(positionW(), position, CHANNEL_W);
  } else {
    evaluatePlane(positionW(), position, CHANNEL_W, deltaPairs());
  }
  b_.alu(AluOpcode::FRCP, clipSpaceW(), positionW());
}

void PixelFrameP3467::setupBarycentrics() const {
  const Planes& planes = layout().barycentricPlanes;
  if (includes(key_.barycentricSetup, BarycentricSetup::PERSPECTIVE)) {
    const std::array overW{b_.staged(0, CHANNEL_X), b_.staged(0, CHANNEL_Y)};
    for (const u32 c : {CHANNEL_X, CHANNEL_Y}) evaluatePlane(overW[c], planes, c, deltaPairs());
    b_.setup(FWMULTIPLE, b_.ofFrame(layout().perspectiveCoordinateRegisters), overW[0], overW[1], clipSpaceW());
  }
  if (includes(key_.barycentricSetup, BarycentricSetup::LINEAR)) {
    b_.setup(BARYCENTRICCOORDINATE, b_.ofFrame(layout().linearCoordinateRegisters), PixelValue::uniform(planes.zw),
             deltaPairs());
  }
}

// Texture coordinates come first, so that the samples can be under way while the rest is interpolated.
void PixelFrameP3467::interpolateInputs() const {
  const InputUsageSet& inputs = program().getInputSet();
  for (const bool texCoords : {true, false}) {
    for (const u32 input : inputs) {
      const Declaration declaration = inputs[input];
      if ((declaration.channelsOf(DeclarationKind::TEXCOORD) == declaration.mask) == texCoords) interpolateInput(input);
    }
  }
}

void PixelFrameP3467::interpolateOnScreen(const PixelValue& into, const Planes& planes, u32 channel) const {
  b_.setup(channel % 2 == 0 ? FLINEARINTERPOLATE : FLINEARINTERPOLATE2, into, b_.ofFrame(layout().deltaXRegisters),
           b_.ofFrame(layout().deltaYRegisters), PixelValue::uniform(planes(channel)));
}

// Without barycentric coordinates, the plane of a perspective input is that of its value over w.
void PixelFrameP3467::interpolateVarying(const PixelValue& into, const Planes& planes, u32 channel,
                                         InterpolationMode mode) const {
  const bool isPerspective = mode < InterpolationMode::LINEAR;
  if (includes(key_.barycentricSetup, isPerspective ? BarycentricSetup::PERSPECTIVE : BarycentricSetup::LINEAR)) {
    const auto& pairs = isPerspective ? layout().perspectiveCoordinateRegisters : layout().linearCoordinateRegisters;
    return evaluatePlane(into, planes, channel, b_.ofFrame(pairs));
  }
  interpolateOnScreen(into, planes, channel);
  if (isPerspective && key_.barycentricSetup == BarycentricSetup::NONE)
    b_.alu(AluOpcode::FMUL, into, into, clipSpaceW());
}

// A centre that lies on a plane is kept where the rasteriser would keep it on the edge that cutting the polygon there
// would make: on a left edge, or on a top one, as rows count downwards. Which edge that is, the way in which the
// distance grows into the polygon tells, and that growth stands in for the distance where the centre is closer to the
// plane than rounding.
void PixelFrameP3467::discardClippedPixels() const {
  const PixelValue distance = b_.result(0, CHANNEL_X);
  const PixelValue growth = b_.result(0, CHANNEL_Y);
  const PixelValue spare = b_.staged(0, CHANNEL_Z);
  for (u32 set = 0; set < std::min<u32>(key_.clipSetCount, PixelCompileLayout::CLIP_PLANE_SETS); ++set) {
    for (u32 c = 0; c < CHANNEL_COUNT; ++c) {
      if (!hasChannel(key_.clipSetMasks[set], c)) continue;
      interpolateVarying(distance, layout().clipPlanes[set], c, InterpolationMode::PERSPECTIVE);
      computeEdgeGrowth(growth, layout().clipPlanes[set], c);
      b_.alu(AluOpcode::FMUL_I, spare, growth.abs(), ROUNDING);
      b_.alu(AluOpcode::FMUL, spare, spare, clipSpaceW());
      b_.compare(CompareOpcode::FCMP, CompareCondition::LESS_EQUAL, b_.flag(), distance.abs(), spare);
      b_.alu(AluOpcode::FSEL, distance, b_.flag(), growth, distance);
      b_.compare(CompareOpcode::DISCARD_FCMP_I, CompareCondition::LESS, b_.flag(), distance, 0.0f, b_.header());
    }
  }
}

// How a distance grows across the pixels: along x, or along y where it does not change along x but for rounding. Only
// its sign counts, and only where the distance is 0, where the growth of the distance over w, a plane on the screen,
// has the same sign. With perspective barycentrics the distance over w is d0 / w + (d1 - d0) b1 / w + (d2 - d0) b2 / w,
// whose parts are the planes of 1 / w and of the two barycentrics over w; without them the distance's own plane is on
// the screen.
void PixelFrameP3467::computeEdgeGrowth(const PixelValue& into, const Planes& planes, u32 channel) const {
  constexpr u32 ALONG_X = 0, ALONG_Y = 1, CONSTANT = 3, ELEMENTS = 4;
  const auto term = [](const Planes& of, u32 c, u32 element) {
    return PixelValue::uniform(of(c)).at(c % 2 * ELEMENTS + element);
  };
  const std::array along{b_.staged(0, CHANNEL_X), b_.staged(0, CHANNEL_Y)};
  const PixelValue spare = b_.staged(0, CHANNEL_Z);
  if (!includes(key_.barycentricSetup, BarycentricSetup::PERSPECTIVE)) {
    for (const u32 axis : {ALONG_X, ALONG_Y}) b_.replicate(along[axis], term(planes, channel, axis));
  } else {
    const Planes position{.zw = layout().positionPlaneRegister};
    const Planes& barycentrics = layout().barycentricPlanes;
    const std::array weights{b_.staged(1, CHANNEL_X), b_.staged(1, CHANNEL_Y), b_.staged(1, CHANNEL_Z)};
    b_.replicate(weights[0], term(planes, channel, CONSTANT));
    b_.replicate(weights[1], term(planes, channel, ALONG_X));
    b_.replicate(weights[2], term(planes, channel, ALONG_Y));
    for (const u32 axis : {ALONG_X, ALONG_Y}) {
      b_.replicate(spare, term(position, CHANNEL_W, axis));
      b_.alu(AluOpcode::FMUL, along[axis], spare, weights[0]);
      for (const u32 corner : {CHANNEL_X, CHANNEL_Y}) {
        b_.replicate(spare, term(barycentrics, corner, axis));
        b_.alu(AluOpcode::FMAD, along[axis], spare, weights[1 + corner], along[axis]);
      }
    }
  }
  b_.alu(AluOpcode::FMUL_I, spare, along[ALONG_Y].abs(), ROUNDING);
  b_.compare(CompareOpcode::FCMP, CompareCondition::LESS, b_.flag(), along[ALONG_X].abs(), spare);
  b_.alu(AluOpcode::FSEL, into, b_.flag(), along[ALONG_Y], along[ALONG_X]);
}

}  // namespace norl3d
