/*
 * Builds one fragment token program by hand, has devMirrorRowDerivatives copy it, and checks the
 * copy against what was written. The profile and the declarations must come through equal. The
 * instructions are then decoded in pairs by index, and the form expected of each is the written
 * one, with the sign of its first source flipped where a table of flags says so.
 */
#include "opengl/hw4/dev/glsl/row_derivatives.h"

#include <gtest/gtest.h>

#include "norl3d/tokens/token_builder.h"

namespace testkit {
namespace {

using namespace norl3d;
using namespace norl3d::tok;
using enum TokenOpcode;
using enum DeclarationKind;

// A shader that declares something of every kind, with derivatives of a register, of its size and of an immediate.
TEST(RowDerivatives, AreNegatedInACopyThatDeclaresTheSame) {
  RefPtr<FragmentTokenProgram> written;
  ASSERT_TRUE(createFragmentTokenProgram(PROFILE_EXTENDED, written).ok());
  written->declareInput(0, POSITION, 0, MASK_XYZW, InterpolationMode::LINEAR);
  written->declareInput(2, COLOR, 0, MASK_XYZ, InterpolationMode::SHADE_MODE);
  written->declareInput(2, FOG_COORDINATE, 0, MASK_W, InterpolationMode::SHADE_MODE);
  written->declareInput(5, TEXCOORD, 3, MASK_XY, InterpolationMode::PERSPECTIVE_CENTROID);
  written->declareInput(6, GENERIC, 1, MASK_X, InterpolationMode::FLAT);
  written->markInputRange(5, 6);
  for (u32 target = 0; target < 3; ++target) written->declareOutput(target, COLOR, target, MASK_XYZW);
  written->markOutputRange(0, 2);
  written->declareOutput(8, DEPTH, 0, MASK_Z);
  written->markTempsUsed(4);
  written->declareTempArray(1, 6);
  written->markPushedConstantUsed(3);
  written->markConstantBufferUsed(0);
  written->markSamplerUsed(2);
  written->declareResource(2, ResourceDimension::TEXTURE_2D, 5);
  // The value needs 33 bits, so a copy that passed it through 32 would keep only 0x23456789.
  written->setExtraValue(0x123456789);
  written->setExtraWord(77);
  TokenBuilder b(*written);
  b.emit(DERIVATIVE_X, temp(0), input(2));
  b.emit(DERIVATIVE_Y, temp(1), input(2));
  b.emit(DERIVATIVE_Y, temp(2).masked(MASK_X), (-input(5)).abs());
  b.emit(DERIVATIVE_Y, temp(3), -tempArray(1, 4).y());
  b.emit(DERIVATIVE_Y, output(0), imm(1.0f, 2.0f, 3.0f, 4.0f));
  b.emit(SAMPLE, output(1), input(5), resource(2), sampler(2));
  b.emit(ADD, output(2), constant(3), constantBuffer(0, 7));
  ASSERT_TRUE(b.end().ok());

  RefPtr<FragmentTokenProgram> mirrored;
  ASSERT_TRUE(dev::devMirrorRowDerivatives(*written, mirrored).ok());
  // The pointer is followed from here on, so an empty result has to end the test.
  ASSERT_NE(mirrored, nullptr);
  EXPECT_EQ(mirrored->getProfile(), written->getProfile());
  EXPECT_TRUE(mirrored->getDeclarations() == written->getDeclarations());

  // Only the sources of the derivatives along the rows change, and an immediate not at all.
  const bool negated[] = {false, true, true, true, false, false, false, false};
  TokenStream& from = written->getTokenStream();
  TokenStream& to = mirrored->getTokenStream();
  ASSERT_TRUE(from.buildIndex().ok() && to.buildIndex().ok());
  // Seven emits and the closing end() make eight instructions, one for each flag, so the copy may
  // neither add nor drop one.
  ASSERT_EQ(to.getInstructionCount(), std::size(negated));
  ASSERT_EQ(from.getInstructionCount(), std::size(negated));
  for (u32 index = 0; index < std::size(negated); ++index) {
    TokenInstruction expected, copied;
    ASSERT_TRUE(from.decodeAt(index, expected).ok() && to.decodeAt(index, copied).ok());
    // The sign is flipped, not set: input(2) at index 1 must come out negated, while the source at
    // index 3 was written with a minus and must lose it.
    if (negated[index]) expected.sources[0].negate = !expected.sources[0].negate;
    EXPECT_EQ(copied, expected) << "instruction " << index;
  }
}

}  // namespace
}  // namespace testkit
