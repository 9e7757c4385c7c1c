#include "norl3d/compiler/translators/lowering/il_lowering.h"
#include "norl3d/core/cube_faces.h"

namespace norl3d {

using enum NodeOpcode;
using Condition = CompareCondition;

// The sampler wants the point at which the direction meets the cube. A negative w turns the direction round.
VectorValue IlLowering::normalizeCubeCoordinate(const VectorValue& direction, bool signFromW) const {
  const VectorValue scale = work(), point = spareRow(0);
  VectorValue longest = direction.x().abs();
  for (const u32 axis : {CHANNEL_Y, CHANNEL_Z}) {
    b_.compare(FCMP, Condition::GREATER_EQUAL, ownFlag(), longest, direction.channel(axis).abs());
    b_.alu(FSEL, scale, ownFlag(), longest, direction.channel(axis).abs());
    longest = scale.x();
  }
  if (signFromW) {
    b_.compare(FCMP, Condition::GREATER_EQUAL, ownFlag(), direction.w(), -direction.w());
    b_.alu(FSEL, scale, ownFlag(), scale, -scale);
  }
  math(b_, FRCP, scale, scale);
  b_.alu(FMUL, point, direction, scale.x());
  return point;
}

// Returns the number of the face, and scales the direction and its gradients so that the direction ends on it. A tie
// goes to x before y before z.
VectorValue IlLowering::selectCubeFace(VectorSample& sample) const {
  constexpr u32 FACES_PER_AXIS = 2;
  const VectorValue major = work(0), face = work(1);
  b_.alu(MOV_I, face, CHANNEL_Z * FACES_PER_AXIS);
  VectorValue longest = sample.coordinate.z();
  for (const u32 axis : {CHANNEL_Y, CHANNEL_X}) {
    const VectorValue rival = sample.coordinate.channel(axis);
    b_.compare(FCMP, Condition::GREATER, ownFlag(), longest.abs(), rival.abs());
    b_.alu(FSEL, major, ownFlag(), longest, rival);
    b_.alu(USEL_I, face, ownFlag(), face, axis * FACES_PER_AXIS);
    longest = major;
  }
  b_.compare(FCMP_I, Condition::LESS, ownFlag(), major, 0.0f);
  b_.when(ownFlag()).alu(IADD_I, face, face, 1u);

  math(b_, FRCP, major, major.abs());
  for (VectorValue* vector : {&sample.coordinate, &sample.gradients[0], &sample.gradients[1]}) {
    b_.alu(FMUL, vector->part(0), *vector, major.x());
    *vector = vector->part(0);
  }
  return face.x();
}

// With gradients the sampler takes s, t and the number of the face, and the gradients of s and t on that face.
void IlLowering::projectCubeGradients(VectorSample& sample) {
  const VectorValue face = selectCubeFace(sample);
  const VectorValue coordinate = spareRow(0);
  const std::array gradients{spareRow(1), spareRow(2)};
  const auto projectAxis = [&](const CubeFaceParams& params, ChannelMask st, u32 axis, bool negate) {
    const VectorValue onFace = sample.coordinate.channel(axis).negatedIf(negate);
    b_.alu(FMOV, coordinate.only(st), onFace);
    for (u32 along = 0; along < gradients.size(); ++along) {
      const VectorValue& change = sample.gradients[along];
      multiplyAdd(b_, gradients[along].only(st), change.channel(params.majorAxis).negatedIf(params.majorNegate), onFace,
                  change.channel(axis).negatedIf(negate));
    }
  };

  b_.alu(ITOF, coordinate, face);
  for (const VectorValue& gradient : gradients) b_.alu(MOV_I, gradient, 0.0f);
  for (u32 number = 0; number < CUBE_FACES.size(); ++number) {
    const CubeFaceParams& params = CUBE_FACES[number];
    b_.compare(UCMP_I, Condition::EQUAL, b_.flag(), face, number);
    ifThen(b_.flag(), [&] {
      projectAxis(params, MASK_X, params.sAxis, params.sNegate);
      projectAxis(params, MASK_Y, params.tAxis, params.tNegate);
    });
  }
  sample.coordinate = coordinate;
  sample.gradients = gradients;
}

}  // namespace norl3d
