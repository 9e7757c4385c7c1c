/*
 * Emits the arithmetic that cube-map and YCbCr samples need around the sampler message. Results go
 * to staging slots, and the cube methods then repoint the SampleParameters at those slots, so
 * later readers see the new values. With gradients, selectCubeFace finds the face first and
 * projectOntoCubeFace then applies the matching row of CUBE_FACES, chosen while the kernel runs.
 * The colour conversion instead rewrites the texel in slot 0 and uses slot 1 as scratch.
 */
#include "norl3d/compiler/translators/pixel/instruction_translator.h"
#include "norl3d/core/cube_faces.h"

namespace norl3d {
namespace {

using enum AluOpcode;
using enum CompareOpcode;
using Condition = CompareCondition;

// Staging slots, beside those of the coordinate and its two gradients.
constexpr u32 COORDINATE_SLOT = TokenInstruction::COORDINATE_SOURCE;
// All four channels are taken: s along x, s along y, t along x, t along y.
constexpr u32 FACE_GRADIENT_SLOT = 2;
// Slots 3 and 4, one for each gradient. The scaled vectors fill x, y and z, which leaves w of slot
// 3 for s and w of slot 4 for t.
constexpr u32 FIRST_GRADIENT_SLOT = 3;
constexpr u32 FACE_SLOT = 5;

// From studio-range YCbCr.
struct YuvStandard {
  // Applied once black is taken off. An input of 1.0 gives (1 - 0.0625) * 1.164 = 1.09, so the
  // sums need their saturate.
  float lumaScale;
  float crToRed;
  float cbToGreen;
  float crToGreen;
  float cbToBlue;
};

constexpr YuvStandard BT_601{1.164f, 1.596f, -0.392f, -0.813f, 2.018f};
constexpr YuvStandard BT_709{1.164f, 1.793f, -0.213f, -0.533f, 2.112f};
constexpr float LUMA_BLACK = 0.0625f;
constexpr float CHROMA_NEUTRAL = 0.5f;

}  // namespace

// The sampler wants the point at which the direction meets the cube. A negative w turns the direction round.
void InstructionTranslator::normalizeCubeCoordinates(SampleParameters& parameters,
                                                     const std::optional<PixelValue>& w) const {
  SampleParameters::Vector& direction = parameters.coordinates;
  const PixelValue scale = b_.staged(FACE_SLOT, CHANNEL_X);
  // The direction (2, -4, 1) has 4 as its longest component and becomes (0.5, -1, 0.25); with w =
  // -1 it becomes (-0.5, 1, -0.25).
  PixelValue longest = direction[CHANNEL_X].abs();
  for (const u32 axis : {CHANNEL_Y, CHANNEL_Z}) {
    b_.compare(FCMP, Condition::GREATER_EQUAL, b_.flag(), longest, direction[axis].abs());
    b_.alu(FSEL, scale, b_.flag(), longest, direction[axis].abs());
    longest = scale;
  }
  if (w) {
    // This holds for w >= 0, so the scale changes sign only for a negative w.
    b_.compare(FCMP, Condition::GREATER_EQUAL, b_.flag(), *w, -*w);
    b_.alu(FSEL, scale, b_.flag(), scale, -scale);
  }
  b_.alu(FRCP, scale, scale);
  for (u32 axis = 0; axis < direction.size(); ++axis) {
    b_.alu(FMUL, b_.staged(COORDINATE_SLOT, axis), direction[axis], scale);
    direction[axis] = b_.staged(COORDINATE_SLOT, axis);
  }
}

// Returns the number of the face, and scales the direction and its gradients so that the direction ends on it. A tie
// goes to x before y before z.
PixelValue InstructionTranslator::selectCubeFace(SampleParameters& parameters) const {
  constexpr u32 FACES_PER_AXIS = 2;
  const PixelBuilder b = flow();
  const PixelValue face = b.staged(FACE_SLOT, CHANNEL_X);
  const PixelValue negativeFace = b.staged(FACE_SLOT, CHANNEL_Y);
  const PixelValue major = b.staged(FACE_SLOT, CHANNEL_Z);

  // Starts from z and lets y, then x, take over. The comparison is strict, so an equal component
  // replaces the one held, which gives the order of ties. For (2, -4, 1) the face goes 4, 2, 2;
  // the major component is -4, so the result is face 3.
  b.alu(MOV_I, face, CHANNEL_Z * FACES_PER_AXIS);
  PixelValue longest = parameters.coordinates[CHANNEL_Z];
  for (const u32 axis : {CHANNEL_Y, CHANNEL_X}) {
    b.compare(FCMP, Condition::GREATER, b.flag(), longest.abs(), parameters.coordinates[axis].abs());
    // The signed value is kept, as its sign later tells the positive face from the negative one.
    b.alu(FSEL, major, b.flag(), longest, parameters.coordinates[axis]);
    b.alu(USEL_I, face, b.flag(), face, axis * FACES_PER_AXIS);
    longest = major;
  }
  b.alu(IADD_I, negativeFace, face, 1u);
  b.compare(FCMP_I, Condition::LESS, b.flag(), major, 0.0f);
  b.alu(USEL, face, b.flag(), negativeFace, face);

  // Dividing by the magnitude leaves the major component at +1 or -1, as the signs in CUBE_FACES
  // expect.
  b.alu(FRCP, major, b.mathOperand(major.abs(), major));
  const auto scale = [&](SampleParameters::Vector& vector, u32 slot) {
    for (u32 axis = 0; axis < vector.size(); ++axis) {
      b.alu(FMUL, b.staged(slot, axis), vector[axis], major);
      vector[axis] = b.staged(slot, axis);
    }
  };
  scale(parameters.coordinates, COORDINATE_SLOT);
  for (u32 k = 0; k < parameters.gradients.size(); ++k) scale(parameters.gradients[k], FIRST_GRADIENT_SLOT + k);
  return face;
}

// With gradients the sampler takes s, t and the number of the face, and the gradients of s and t on that face.
void InstructionTranslator::projectOntoCubeFace(SampleParameters& parameters) {
  constexpr u32 S = 0, T = 1;
  const PixelBuilder b = flow();
  const PixelValue face = selectCubeFace(parameters);
  const auto coordinate = [&](u32 st) { return b.staged(FIRST_GRADIENT_SLOT + st, CHANNEL_W); };
  const auto gradient = [&](u32 along, u32 st) { return b.staged(FACE_GRADIENT_SLOT, 2 * st + along); };
  const auto computeCubeFaceTerms = [&](const CubeFaceParams& params, u32 st, u32 axis, bool negate) {
    const PixelValue onFace = parameters.coordinates[axis].negatedIf(negate);
    b.alu(FMOV, coordinate(st), onFace);
    for (const u32 along : {0, 1}) {
      const SampleParameters::Vector& change = parameters.gradients[along];
      // The quotient rule for s = direction[axis] / |major|, with both already scaled. On face 3
      // with direction (0.5, -1, 0.25) and change (0.1, 0.2, 0), s changes by 0.2 * 0.5 + 0.1 =
      // 0.2.
      b.alu(FMAD, gradient(along, st), change[params.majorAxis].negatedIf(params.majorNegate), onFace,
            change[axis].negatedIf(negate));
    }
  };

  // The loop below writes these six terms only under a condition, so they are defined ahead of it.
  for (const u32 st : {S, T}) {
    for (const PixelValue& term : {coordinate(st), gradient(0, st), gradient(1, st)}) b.define(term);
  }
  for (u32 number = 0; number < CUBE_FACES.size(); ++number) {
    const CubeFaceParams& params = CUBE_FACES[number];
    b.compare(UCMP_I, Condition::EQUAL, b.flag(), face, number);
    emitFlagIf(b.flag());
    computeCubeFaceTerms(params, S, params.sAxis, params.sNegate);
    computeCubeFaceTerms(params, T, params.tAxis, params.tNegate);
    emitEndIf();
  }
  // Must follow the loop, whose comparisons need the face as an integer.
  b.alu(ITOF, face, face);

  parameters.coordinates = {coordinate(S), coordinate(T), face};
  // The face number has no gradient; the third entry repeats that of t.
  for (const u32 along : {0, 1})
    parameters.gradients[along] = {gradient(along, S), gradient(along, T), gradient(along, T)};
}

// The sampler returns Cr, Y and Cb in place of red, green and blue.
void InstructionTranslator::convertYuvToRgb(u32 standard, bool saturateAlpha) const {
  // Any number but 0 selects BT.709.
  const YuvStandard& k = standard == 0 ? BT_601 : BT_709;
  const auto texel = [&](u32 channel) { return b_.staged(0, channel); };
  const PixelValue red = texel(CHANNEL_X), green = texel(CHANNEL_Y), blue = texel(CHANNEL_Z);
  const PixelValue y = b_.staged(1, 0), cb = b_.staged(1, 1), cr = b_.staged(1, 2);

  // All three inputs are copied out before red, green or blue is overwritten. With BT.601, Y =
  // 0.5, Cr = 0.75 and Cb = 0.5 give y = 0.509, red = 0.908, green = 0.306 and blue = 0.509.
  b_.alu(FADD_I, y, green, -LUMA_BLACK);
  b_.alu(FADD_I, cr, red, -CHROMA_NEUTRAL);
  b_.alu(FADD_I, cb, blue, -CHROMA_NEUTRAL);
  b_.alu(FMUL_I, y, y, k.lumaScale);
  b_.alu(FMUL_I, red, cr, k.crToRed);
  b_.alu(FADD, red, red, y).saturate();
  b_.alu(FMUL_I, blue, cb, k.cbToBlue);
  b_.alu(FADD, blue, blue, y).saturate();
  // Cb and Cr are scaled in place for green, so red and blue must have used them by now.
  b_.alu(FMUL_I, cb, cb, k.cbToGreen);
  b_.alu(FMUL_I, cr, cr, k.crToGreen);
  // Not saturated here: clamping the partial sum would lose what the Cr term still has to correct.
  b_.alu(FADD, green, y, cb);
  b_.alu(FADD, green, green, cr).saturate();
  if (saturateAlpha) b_.alu(FMOV, texel(CHANNEL_W), texel(CHANNEL_W)).saturate();
}

}  // namespace norl3d
