/*
 * Ends a fragment kernel by turning its outputs into render-target write messages.
 * buildOutputWrites chooses the message parts and computes the fog factor once, then hands each
 * colour to writeTarget, which loads it, applies line coverage, tests alpha, fogs it, adds the
 * depths and sends. The order matters: the test must see the alpha with coverage applied, and a
 * discard must come before the first send. TargetWrite is passed by value, so what one target
 * fills in does not reach the next.
 */
#include "norl3d/compiler/translators/pixel/pixel_frame_p3467.h"

namespace norl3d {
namespace {

using enum WriteRt;

// Staging slots.
constexpr u32 COLOR_SLOT = 0;
constexpr u32 DEPTH_SLOT = 1;
constexpr u32 SECOND_COLOR_SLOT = 2;

// NEVER and ALWAYS have no condition here and would end in the default; alphaTest returns before
// it asks for them.
constexpr CompareCondition conditionOf(CompareFunction function) {
  switch (function) {
    case CompareFunction::LESS: return CompareCondition::LESS;
    case CompareFunction::EQUAL: return CompareCondition::EQUAL;
    case CompareFunction::LESS_EQUAL: return CompareCondition::LESS_EQUAL;
    case CompareFunction::GREATER: return CompareCondition::GREATER;
    case CompareFunction::NOT_EQUAL: return CompareCondition::NOT_EQUAL;
    default: return CompareCondition::GREATER_EQUAL;
  }
}

}  // namespace

// The render targets are numbered in the order of the outputs. A kernel without a colour still writes once: that
// delivers the depth and the pixel mask, and ends the thread.
void PixelFrameP3467::buildOutputWrites() const {
  // With colour writes off, the alpha test still needs a colour, so the colours are skipped only
  // if both are off.
  const u32 colorCount = key_.colorWriteEnable || key_.alphaTestEnable ? program().getColorOutputCount() : 0;
  if (key_.replicatesColor && (key_.passesDestinationDepth || key_.dualSourceBlend)) return b_.fail();
  TargetWrite write{.parts = chooseWriteParts(colorCount != 0)};
  computeFog();
  if (colorCount == 0) return writeTarget(write, std::nullopt);
  if (key_.dualSourceBlend) return writeTarget(write, stage_.outputs().firstColor);
  for (const u32 output : program().getOutputSet()) {
    if (!program().isColorOutput(output)) continue;
    // With three colours, targets 0 and 1 give false and target 2 gives true, as 2 + 1 == 3.
    write.isLastTarget = write.target + 1 == colorCount;
    writeTarget(write, output);
    ++write.target;
  }
}

Flags<WriteRt> PixelFrameP3467::chooseWriteParts(bool hasColor) const {
  const bool isPlain = !key_.replicatesColor && !key_.dualSourceBlend;
  Flags<WriteRt> parts;
  parts.set(CLEAR, key_.replicatesColor);
  parts.set(DUAL_SOURCE, key_.dualSourceBlend);
  parts.set(COLOR, hasColor || key_.dualSourceBlend);
  parts.set(COMPRESSED_MOVES, isPlain && hasColor && !isP3());
  parts.set(SOURCE_DEPTH, key_.writesSourceDepth);
  parts.set(DESTINATION_DEPTH, key_.passesDestinationDepth);
  parts.set(ANTIALIAS_ALPHA, key_.passesStencil || (isPlain && key_.passesAntialias));
  return parts;
}

void PixelFrameP3467::writeTarget(TargetWrite write, std::optional<u32> output) const {
  write.saturatesColor = isUnsaturated(output);
  write.color = loadColor(output, COLOR_SLOT);
  applyAntialiasAlpha(write.color, write.saturatesColor);
  if (write.target == 0) alphaTest(write.color[CHANNEL_W]);
  if (output) applyFog(write.color, *output, COLOR_SLOT);

  // A clear sends one operand, the plane registers of its colour, so the channels loaded and
  // fogged above are dropped.
  if (write.parts.hasAll({CLEAR, COLOR})) write.color = {findClearColor()};
  if (write.parts.has(SOURCE_DEPTH)) write.sourceDepth = loadDepth(DEPTH_SLOT);
  write.destinationDepth = b_.ofPayload(layout().destinationDepthRegisters);
  if (!write.parts.has(DUAL_SOURCE)) return sendWrite(b_, write, true);
  write.secondColor = loadColor(stage_.outputs().secondColor, SECOND_COLOR_SLOT);
  sendDualSourceWrites(write);
}

// A dual-source message has no room for the coverage of a smooth line, so the key never asks to pass it there, and
// the kernel applies it itself.
void PixelFrameP3467::applyAntialiasAlpha(Color& color, bool isUnsaturated) const {
  if (!key_.dualSourceBlend || !key_.antialiasInPayload || (key_.passesAntialias && !isP3())) return;
  const PixelValue coverage = b_.result(0, CHANNEL_X);
  const PixelValue covered = b_.staged(COLOR_SLOT, CHANNEL_W);
  // The clamp comes before the product, since the write's own saturation would be too late: alpha
  // 2.0 at coverage 0.5 must give 0.5, not 1.0.
  const PixelValue alpha = isUnsaturated ? saturateInto(covered, color[CHANNEL_W]) : color[CHANNEL_W];
  b_.setup(isP3() ? PixelSetupOpcode::FANTIALIASALPHA_4BIT : PixelSetupOpcode::FANTIALIASALPHA_8BIT, coverage,
           b_.ofPayload(layout().stencilAlphaRegisters), coordinates())
      .to(b_.result(0, CHANNEL_Y));
  b_.alu(AluOpcode::FMUL, covered, alpha, coverage);
  // The product lies in staging, so alphaTest may overwrite the result register that held the
  // coverage.
  color[CHANNEL_W] = covered;
}

// Unlike the other discards, these keep the pixels for which their condition holds.
void PixelFrameP3467::alphaTest(const PixelValue& alpha) const {
  constexpr float BYTE_MAX = 255.0f;
  if (!key_.testsAlphaInKernel() || key_.alphaTestFunction == CompareFunction::ALWAYS) return;
  if (key_.alphaTestFunction == CompareFunction::NEVER) {
    b_.compare(CompareOpcode::DISCARD_KILLALL).from(b_.header());
    return;
  }
  // A target of floats keeps the alpha as it is, and the unit's float mode compares it so, unless the unit holds the
  // colour to [0, 1]; bytes are held to [0, 1], and rounded, as the unit converts them.
  if (key_.alphaTestIsFloat) {
    const PixelValue tested = key_.alphaTestClamps ? saturateInto(b_.result(0, CHANNEL_X), alpha) : alpha;
    b_.compare(CompareOpcode::DISCARD_FALPHATEST, conditionOf(key_.alphaTestFunction), b_.flag(), tested,
               stateConstants(), b_.header());
    return;
  }
  // Clamping and scaling use a scratch register, so the colour that is sent keeps its exact alpha.
  // The added 0.5 makes the truncating conversion round to nearest: 0.999 gives 255.245 and so
  // 255, where 254.745 would give 254.
  const PixelValue tested = saturateInto(b_.result(0, CHANNEL_X), alpha);
  b_.alu(AluOpcode::FMAD_II, tested, tested, BYTE_MAX, 0.5f);
  b_.setup(PixelSetupOpcode::FTOUD, tested, tested);
  b_.compare(CompareOpcode::DISCARD_UDALPHATEST, conditionOf(key_.alphaTestFunction), b_.flag(), tested,
             stateConstants(), b_.header());
}

// Two colours fit into a message for eight pixels only.
void PixelFrameP3467::sendDualSourceWrites(TargetWrite write) const {
  if (b_.span() == 1) return sendWrite(b_, write, true);
  // Each colour is split into a staging slot of its own, and the two depths take X and Y of
  // DEPTH_SLOT, so none overwrites another.
  write.color = splitColor(write.color, COLOR_SLOT);
  write.secondColor = splitColor(write.secondColor, SECOND_COLOR_SLOT);
  if (write.parts.has(SOURCE_DEPTH)) write.sourceDepth = b_.split(b_.staged(DEPTH_SLOT, CHANNEL_X), write.sourceDepth);
  if (write.parts.has(DESTINATION_DEPTH)) {
    write.destinationDepth = b_.split(b_.staged(DEPTH_SLOT, CHANNEL_Y), write.destinationDepth);
  }
  // Two halves with a span of 2 make four messages, both groups of half 0 first. mayEndThread
  // holds for the last group of either half, and sendWrite narrows that to the last half.
  for (u32 half = 0; half < layout().halfCount; ++half) {
    for (u32 group = 0; group < b_.span(); ++group) {
      sendWrite(b_.onHalf(half).onGroup(group), write, group + 1 == b_.span());
    }
  }
}

void PixelFrameP3467::sendWrite(const PixelBuilder& b, const TargetWrite& write, bool mayEndThread) const {
  PixelInstructions message = b.add<IlPixelOpInstruction>(write.parts, b.width(), b.span());
  // The operands follow in a fixed order and must match the parts that the instruction was made
  // with; a part without its operand would shift those behind it.
  if (write.parts.has(ANTIALIAS_ALPHA)) message.from(b.ofPayload(layout().stencilAlphaRegisters));
  if (write.parts.has(COLOR))
    message.fromEach(std::span(write.color).first(write.parts.has(CLEAR) ? 1 : CHANNEL_COUNT));
  if (write.parts.has(DUAL_SOURCE)) message.fromEach(write.secondColor);
  if (write.parts.has(SOURCE_DEPTH)) message.from(write.sourceDepth);
  if (write.parts.has(DESTINATION_DEPTH)) message.from(write.destinationDepth);
  message.fromAll(b.header(), coordinates());

  message.each<IlPixelOpInstruction>([&](IlPixelOpInstruction& send, u32 half) {
    send.setRenderTarget(write.target);
    send.setLastTargetSelect(write.isLastTarget);
    // Ending the thread takes the last target, the last group and the last half together; set any
    // earlier, it would lose the writes still to come.
    send.setLastFlag(write.isLastTarget && mayEndThread && half + 1 == layout().halfCount);
    send.setSaturateColor(write.saturatesColor);
    send.setSaturateDepth(isDepthUnsaturated());
  });
}

}  // namespace norl3d
