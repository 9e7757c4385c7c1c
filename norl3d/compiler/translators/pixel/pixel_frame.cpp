/*
 * Emits the platform-independent code at both ends of a fragment kernel. Before the program,
 * interpolateInput evaluates each used channel by its kind, and initProgramRegisters gives the
 * outputs their defaults; behind it, loadColor and loadDepth fetch what the program wrote, and
 * applyFog blends the colours. The fog registers tie both ends together: interpolateFogInput fills
 * them if the vertices bring fog, computeFog leaves the factor in them, and applyFog reads it, so
 * the three must run in that order and computeFog only once.
 */
#include "norl3d/compiler/translators/pixel/pixel_frame.h"

namespace norl3d {
namespace {

using enum AluOpcode;
using enum DeclarationKind;
using enum PixelSetupOpcode;
using Mode = InterpolationMode;

// A register holds the planes of two channels, and a plane its constant term last.
constexpr u32 PLANE_ELEMENTS = 4;
// Channels X and Z give 3, Y and W give 7: for Y, 1 * 4 + 4 - 1.
constexpr u32 constantTermOf(u32 channel) { return channel % 2 * PLANE_ELEMENTS + PLANE_ELEMENTS - 1; }

}  // namespace

void PixelFrame::interpolateInput(u32 input) const {
  const Declaration declaration = program().getInputSet()[input];
  for (u32 c = 0; c < CHANNEL_COUNT; ++c) {
    if (!hasChannel(declaration.mask, c)) continue;
    const DeclarationKind kind = declaration.kinds[c];
    // Every input builds its channel c in this same result register, so the value must be stored
    // before the next input is interpolated.
    const PixelValue value = b_.result(0, c);
    if (kind == POSITION) {
      interpolatePosition(value, c);
    } else if (kind == FRONT_FACING) {
      interpolateFrontFacing(value);
    } else if (kind == SECONDARY_COLOR && c == CHANNEL_W) {
      b_.alu(MOV_I, value, 0.0f);  // its plane may be the fog factor's
    } else {
      interpolateComponent(value, input, c, kind, declaration.mode);
    }
    operands_.storeInput(input, c, value);
  }
}

void PixelFrame::interpolateFogInput() const {
  const FogKey& fog = stage_.key().fog;
  if (!fog.readsInput()) return;
  const InputUsageSet& inputs = program().getInputSet();
  const Mode mode = inputs.isUsed(fog.inputIndex) ? inputs[fog.inputIndex].mode : stage_.key().shadeModes.fog;
  interpolateComponent(b_.ofFrame(layout().fogRegisters), fog.inputIndex, fog.component,
                       fog.mode == FogMode::NONE ? FOG_FACTOR : FOG_COORDINATE, mode);
}

InterpolationMode PixelFrame::resolveMode(DeclarationKind kind, u32 channel, InterpolationMode mode) const {
  // A mode that the declaration names wins; only SHADE_MODE defers to the key, and kinds not
  // listed below come out flat.
  if (mode != Mode::SHADE_MODE) return mode;
  const ShadeModes& shadeModes = stage_.key().shadeModes;
  switch (kind) {
    case TEXCOORD: return shadeModes.texCoord;
    case COLOR: return shadeModes.color;
    case SECONDARY_COLOR: return channel == CHANNEL_W ? shadeModes.fog : shadeModes.color;
    case FOG_FACTOR: return shadeModes.fog;
    default: return Mode::FLAT;
  }
}

void PixelFrame::interpolateComponent(const PixelValue& into, u32 input, u32 channel, DeclarationKind kind,
                                      InterpolationMode mode) const {
  const Planes planes = layout().inputPlanes[input];
  const Mode resolved = resolveMode(kind, channel, mode);
  if (resolved == Mode::FLAT) {
    b_.replicate(into, PixelValue::uniform(planes(channel)).at(constantTermOf(channel)));
  } else if (resolved >= Mode::PERSPECTIVE && resolved <= Mode::LINEAR_CENTROID) {
    // The range check relies on the order of the enumerators: a mode placed between these two
    // would reach interpolateVarying, while one outside them fails.
    interpolateVarying(into, planes, channel, resolved);
  } else {
    b_.fail();
  }
}

void PixelFrame::evaluatePlane(const PixelValue& into, const Planes& planes, u32 channel,
                               const PixelValue& pairs) const {
  b_.setup(channel % 2 == 0 ? FBARYCENTRICINTERPOLATE : FBARYCENTRICINTERPOLATE2, into,
           PixelValue::uniform(planes(channel)), pairs);
}

// The payload numbers a pixel by its corner and its rows from the top of the target. A program sees the window
// coordinates of the pixel's centre, with rows from the bottom: half a pixel more than the pixel's column, and the
// driver's first-row centre plus its step for each row down.
void PixelFrame::interpolatePosition(const PixelValue& into, u32 channel) const {
  constexpr float TO_CENTRE = 0.5f;
  constexpr u32 FIRST_ROW_CENTRE = 0, ROW_STEP = 1;
  switch (channel) {
    case CHANNEL_X:
      b_.setup(FX, into, coordinates());
      b_.alu(FADD_I, into, into, TO_CENTRE);
      break;
    case CHANNEL_Y: {
      // One spare register serves both constants, so the product must be formed before the second
      // replicate. If the driver gives a centre of 479.5 and a step of -1, row 3 becomes 3 * -1 +
      // 479.5 = 476.5.
      const PixelValue rows = PixelValue::uniform(layout().yFlipRegister), spare = b_.staged(0, channel);
      b_.setup(FY, into, coordinates());
      b_.replicate(spare, rows.at(ROW_STEP));
      b_.alu(FMUL, into, into, spare);
      b_.replicate(spare, rows.at(FIRST_ROW_CENTRE));
      b_.alu(FADD, into, into, spare);
      break;
    }
    case CHANNEL_Z: b_.copy(into, sourceDepth()); break;
    default: b_.copy(into, positionW());
  }
}

void PixelFrame::interpolateFrontFacing(const PixelValue& into) const {
  b_.setup(FRONTFACING, b_.flag(), facingRegister());
  b_.alu(MOV_I, into, ~0u);
  b_.alu(FSEL_I, into, b_.flag(), into, 0u);
}

PixelFrame::Color PixelFrame::makeDefaultColor(u32 slot) const {
  Color color;
  for (u32 c = 0; c < CHANNEL_COUNT; ++c) {
    color[c] = b_.staged(slot, c);
    b_.alu(MOV_I, color[c], c == CHANNEL_W ? 1.0f : 0.0f);
  }
  return color;
}

void PixelFrame::initProgramRegisters() const {
  // These four staged values serve every output, and all four channels are stored, so a channel
  // that the program leaves unwritten still has its default at the end.
  const Color initial = makeDefaultColor(0);
  for (const u32 output : program().getOutputSet()) {
    for (u32 c = 0; c < CHANNEL_COUNT; ++c) operands_.storeOutput(output, c, initial[c]);
  }
  for (const u32 temporary : program().getTemporarySet()) {
    for (u32 c = 0; c < CHANNEL_COUNT; ++c) b_.define(b_.channelOf(layout().temporaryRegisters[temporary], c));
  }
}

// Because a channel may alias the output's own register, a caller that changes it must build the
// result in staging and put that into the Color, as applyFog does.
PixelFrame::Color PixelFrame::loadColor(std::optional<u32> output, u32 slot) const {
  if (!output) return makeDefaultColor(slot);
  Color color;
  for (u32 c = 0; c < CHANNEL_COUNT; ++c) color[c] = operands_.loadOutput(*output, c, b_.staged(slot, c));
  return color;
}

PixelValue PixelFrame::loadDepth(u32 slot) const {
  const PixelOutputs& outputs = stage_.outputs();
  if (!stage_.writesDepth() || !outputs.depth) return sourceDepth();
  return operands_.loadOutput(*outputs.depth, outputs.depthChannel, b_.staged(slot, CHANNEL_X));
}

PixelValue PixelFrame::saturateInto(const PixelValue& into, const PixelValue& value) const {
  b_.alu(FMOV, into, value).saturate();
  return into;
}

PixelFrame::Color PixelFrame::splitColor(const Color& color, u32 slot) const {
  Color split;
  for (u32 c = 0; c < CHANNEL_COUNT; ++c) split[c] = b_.split(b_.staged(slot, c), color[c]);
  return split;
}

PixelValue PixelFrame::findClearColor() const {
  std::optional<u32> found;
  for (const u32 input : program().getInputSet()) {
    // The loop does not stop at a match, so the last input whose X is a COLOR counts.
    if (program().getInputSet().getComponentKind(input, CHANNEL_X) == COLOR) found = input;
  }
  if (!found) b_.fail();
  return PixelValue::uniform(layout().inputPlanes[found.value_or(0)].xy);
}

PixelValue PixelFrame::loadFogCoordinate() const {
  switch (stage_.key().fog.source) {
    case FogSource::DEPTH:
      // Slot 0 is free here because computeFog runs before any colour is loaded. The clamp lets
      // the fog see the depth as the write will saturate it.
      return isDepthUnsaturated() ? saturateInto(b_.staged(0, CHANNEL_X), loadDepth(0)) : loadDepth(0);
    case FogSource::W: return clipSpaceW();
    case FogSource::FOG_COORDINATE: return b_.ofFrame(layout().fogRegisters);
    default: b_.fail(); return {};
  }
}

// Only a factor that the vertices have brought can still be out of range.
void PixelFrame::computeFog() const {
  const FogKey& fog = stage_.key().fog;
  if (!fog.enabled) return;
  // A fog coordinate from the vertices lies in these same registers and is overwritten by the
  // factor, so a second call would take the factor for a coordinate.
  const PixelValue factor = b_.ofFrame(layout().fogRegisters);
  switch (fog.mode) {
    case FogMode::NONE: saturateInto(factor, factor); break;
    case FogMode::EXPONENTIAL: b_.setup(PIXELFOGEXP, factor, loadFogCoordinate(), stateConstants()); break;
    case FogMode::SQUARED_EXPONENTIAL: b_.setup(PIXELFOGEXP2, factor, loadFogCoordinate(), stateConstants()); break;
    case FogMode::LINEAR: b_.setup(PIXELFOGLINEAR, factor, loadFogCoordinate(), stateConstants()); break;
  }
}

void PixelFrame::applyFog(Color& color, u32 output, u32 slot) const {
  if (!stage_.key().fog.enabled) return;
  // Alpha is left out, so fog cannot change what the alpha test sees.
  for (const u32 c : {CHANNEL_X, CHANNEL_Y, CHANNEL_Z}) {
    const PixelValue fogged = b_.staged(slot, c);
    // The clamp must precede the blend: with black fog and a factor of 0.5, a colour of 2.0 has to
    // give 0.5, where a later clamp would leave 1.0.
    const PixelValue clear = isUnsaturated(output) ? saturateInto(fogged, color[c]) : color[c];
    b_.setup(APPLYFOG, fogged, clear, b_.ofFrame(layout().fogRegisters), stateConstants())
        .each<IlPixelSetupInstruction>([&](IlPixelSetupInstruction& blend, u32) { blend.setComponent(c); });
    color[c] = fogged;
  }
}

}  // namespace norl3d
