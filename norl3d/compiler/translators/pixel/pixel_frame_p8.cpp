#include "norl3d/compiler/translators/pixel/pixel_frame_p8.h"

namespace norl3d {
namespace {

using enum WriteRtP8;

// Staging slots.
constexpr u32 COLOR_SLOT = 0;
constexpr u32 DEPTH_SLOT = 1;
constexpr u32 SECOND_COLOR_SLOT = 2;
constexpr u32 FIRST_ALPHA_SLOT = 3;

constexpr Flags<WriteRtP8> DUAL_SOURCE{DUAL_SOURCE_LOW, DUAL_SOURCE_HIGH};

}  // namespace

// Each of two halves that run side by side gets a header of its own for its messages.
void PixelFrameP8::buildPrologue() {
  b_.onHalf(1).withSpan(1).withFlags(IL_NO_MASK).copy(b_.header(), b_.header().ofFirstHalf());
  for (u32 mode = 0; mode < barycentrics_.size(); ++mode) {
    const auto ofHalf = [&](u32 half) {
      return layout().barycentricRegisters(mode, layout().getEffectiveHalf(half))(0);
    };
    barycentrics_[mode] = aligned({{ofHalf(0), ofHalf(1)}}, 2 * b_.span());
  }
  for (const u32 input : program().getInputSet()) interpolateInput(input);
  interpolateFogInput();
  initProgramRegisters();
}

// A value of several registers must start at an even one. Behind the three headers of 32 pixels, none does.
PixelValue PixelFrameP8::aligned(const PixelValue& value, u32 registers) const {
  if (registers == 1 || value.first[0] % 2 == 0) return value;
  const PixelValue copy{{stage_.layout().nextRegister(registers), stage_.layout().nextRegister(registers)}};
  b_.join(copy, value, registers);
  return copy;
}

PixelValue PixelFrameP8::positionW() const {
  b_.alu(AluOpcode::FRCP, PixelFrame::positionW(), clipSpaceW());
  return PixelFrame::positionW();
}

void PixelFrameP8::interpolateVarying(const PixelValue& into, const Planes& planes, u32 channel,
                                      InterpolationMode mode) const {
  evaluatePlane(into, planes, channel, barycentrics_[PixelCompileLayout::barycentricModeOf(mode)]);
}

// The render targets are numbered in the order of the outputs. A kernel without a colour still writes once: that
// delivers the depth and the pixel mask, and ends the thread.
void PixelFrameP8::buildOutputWrites() const {
  const bool hasDepth = stage_.outputs().depth.has_value();
  computeFog();
  TargetWrite write;
  write.parts.set(SOURCE_DEPTH, hasDepth);
  write.parts.set(REPLICATED, stage_.key().replicatesColor && !hasDepth);
  if (hasDepth) write.depth = loadDepth(DEPTH_SLOT);

  const u32 colorCount = program().getColorOutputCount();
  if (colorCount == 0) return sendWrite(b_, write, true);
  for (const u32 output : program().getOutputSet()) {
    if (!program().isColorOutput(output)) continue;
    write.isLast = write.target + 1 == colorCount;
    writeColor(write, output);
    ++write.target;
  }
}

void PixelFrameP8::writeColor(TargetWrite write, u32 output) const {
  const bool isFirstColor = output == stage_.outputs().firstColor;
  const bool isDual = isFirstColor && stage_.writesDualSource();
  write.parts.set(COLOR, true);
  write.saturatesColor = isUnsaturated(output);
  if (write.parts.has(REPLICATED) && !isDual) {
    write.color = {findClearColor()};
    return sendWrite(b_, write, true);
  }

  write.color = loadColor(output, COLOR_SLOT);
  applyFog(write.color, output, COLOR_SLOT);
  if (isDual) return sendDualSourceWrites(write);
  if (!isFirstColor) {
    write.parts.set(SOURCE_ZERO_ALPHA, true);
    write.firstAlpha = loadFirstAlpha();
  }
  sendWrite(b_, write, true);
}

// The alpha test of every target looks at the first colour. No write saturates this part of its message.
PixelValue PixelFrameP8::loadFirstAlpha() const {
  const u32 output = *stage_.outputs().firstColor;
  const PixelValue spare = b_.staged(FIRST_ALPHA_SLOT, CHANNEL_W);
  const PixelValue alpha = operands_.loadOutput(output, CHANNEL_W, spare);
  return isUnsaturated(output) ? saturateInto(spare, alpha) : alpha;
}

// Two colours fit into a message for eight pixels only.
void PixelFrameP8::sendDualSourceWrites(TargetWrite write) const {
  write.parts.set(REPLICATED, false);
  write.secondColor = loadColor(stage_.outputs().secondColor, SECOND_COLOR_SLOT);
  if (b_.span() != 1) {
    write.color = splitColor(write.color, COLOR_SLOT);
    write.secondColor = splitColor(write.secondColor, SECOND_COLOR_SLOT);
    if (write.parts.has(SOURCE_DEPTH)) write.depth = b_.split(b_.staged(DEPTH_SLOT, CHANNEL_Y), write.depth);
  }
  for (u32 half = 0; half < layout().halfCount; ++half) {
    for (u32 group = 0; group < b_.span(); ++group) {
      write.parts.set(DUAL_SOURCE_LOW, group == 0);
      write.parts.set(DUAL_SOURCE_HIGH, group != 0);
      sendWrite(b_.onHalf(half).onGroup(group), write, group + 1 == b_.span());
    }
  }
}

void PixelFrameP8::sendWrite(const PixelBuilder& b, const TargetWrite& write, bool mayEndThread) const {
  const bool isDual = write.parts.has(DUAL_SOURCE);
  PixelInstructions message = b.add<IlPixelOpInstructionP8>(write.parts, b.width(), b.span());
  if (write.parts.has(SOURCE_ZERO_ALPHA)) message.from(write.firstAlpha);
  if (write.parts.has(COLOR))
    message.fromEach(std::span(write.color).first(write.parts.has(REPLICATED) ? 1 : CHANNEL_COUNT));
  if (isDual) message.fromEach(write.secondColor);
  if (write.parts.has(SOURCE_DEPTH)) message.from(write.depth);
  message.fromAll(b.header(), coordinates());

  message.each<IlPixelOpInstructionP8>([&](IlPixelOpInstructionP8& send, u32 half) {
    if (layout().getEffectiveHalf(half) != 0) send.setHighHalf();
    send.setRenderTarget(write.target);
    send.setLastTargetSelect(write.isLast && !isDual);
    send.setLastFlag(write.isLast && mayEndThread && layout().isLastHalf(half));
    send.setSaturateColor(write.saturatesColor);
    send.setSaturateDepth(isDepthUnsaturated());
  });
}

}  // namespace norl3d
