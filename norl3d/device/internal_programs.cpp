/*
 * Builds the token programs that fill render-target layers with a colour and copy textures. Each
 * builder creates its program object, declares the registers on it, then emits instructions
 * through a TokenBuilder, whose end gives the status. Register 1 links two of the stages: the
 * layer program writes its colour there and the colour program reads it from there, so neither
 * number can change alone.
 */
#include "norl3d/device/internal_programs.h"

#include "norl3d/tokens/token_builder.h"

namespace norl3d {

using namespace tok;
using enum TokenOpcode;

Status buildLayerProgram(TokenProfile profile, RefPtr<GeometryTokenProgram>& out) {
  constexpr u32 POSITION = 0, COLOR = 1, FIRST_LAYER = 2, LAST_LAYER = 3, LAYER = 2;
  // At three vertices a rectangle, this leaves room for 682 whole layers.
  constexpr u32 MAX_OUTPUT_VERTICES = 2048;
  constexpr u32 CORNERS = 3;

  RETURN_IF_FAILED(createGeometryTokenProgram(profile, out));
  out->setInputPrimitive(InputPrimitive::POLYGON);
  out->setOutputTopology(Topology::RECTANGLE_LIST);
  out->setMaxOutputVertices(MAX_OUTPUT_VERTICES);
  out->declareInputComponents(POSITION, DeclarationKind::POSITION, MASK_XYZW);
  out->declareInputComponents(COLOR, DeclarationKind::COLOR, MASK_XYZW);
  out->declareInputComponents(FIRST_LAYER, DeclarationKind::GENERIC, MASK_X);
  out->declareInputComponents(LAST_LAYER, DeclarationKind::GENERIC, MASK_X);
  out->declareOutput(POSITION, DeclarationKind::POSITION, 0, MASK_XYZW);
  out->declareOutput(COLOR, DeclarationKind::COLOR, 0, MASK_XYZW);
  out->declareOutput(LAYER, DeclarationKind::RENDER_TARGET_INDEX, 0, MASK_X);
  out->markTempUsed(0);

  TokenBuilder b(*out);
  const TokenOperand layer = temp(0);
  b.emit(MOVE, layer, input(FIRST_LAYER));
  // The test stands at the end of the body, so the first layer is drawn even when the last lies
  // below it. With first 2 and last 4, layers 2, 3 and 4 are emitted; the counter then reaches 5,
  // which is greater than 4, and the loop ends.
  b.emit(LOOP);
  b.emit(MOVE, output(LAYER), layer);
  for (u32 corner = 0; corner < CORNERS; ++corner) {
    b.emit(MOVE, output(POSITION), input(POSITION).ofVertex(corner));
    b.emit(MOVE, output(COLOR), input(COLOR).ofVertex(corner));
    b.emit(EMIT_VERTEX);
  }
  b.emit(END_PRIMITIVE);
  b.emit(I_ADD, layer, layer, imm(1, 1, 1, 1));
  b.emit(IF_COMPARE_U, CompareCondition::GREATER, layer.x(), input(LAST_LAYER).x());
  b.emit(BREAK);
  b.emit(END_IF);
  b.emit(END_LOOP);
  return b.end();
}

Status buildColorProgram(TokenProfile profile, RefPtr<FragmentTokenProgram>& out) {
  RETURN_IF_FAILED(createFragmentTokenProgram(profile, out));
  // Flat, so the value arrives as one vertex supplied it, with no arithmetic that could alter the
  // bits of an integer colour.
  out->declareInput(1, DeclarationKind::COLOR, 0, MASK_XYZW, InterpolationMode::FLAT);
  out->declareOutput(0, DeclarationKind::COLOR, 0, MASK_XYZW);

  TokenBuilder b(*out);
  b.emit(MOVE, output(0), input(1));
  return b.end();
}

Status buildCopyProgram(TokenProfile profile, CopyMethod method, bool layered, RefPtr<FragmentTokenProgram>& out) {
  RETURN_IF_FAILED(createFragmentTokenProgram(profile, out));
  out->declareInput(1, DeclarationKind::TEXCOORD, 0, layered ? MASK_XYZ : MASK_XY, InterpolationMode::PERSPECTIVE);
  out->declareResource(0, layered ? ResourceDimension::TEXTURE_2D_ARRAY : ResourceDimension::TEXTURE_2D);
  out->declareOutput(0, DeclarationKind::COLOR, 0, MASK_XYZW);

  TokenBuilder b(*out);
  if (method == CopyMethod::FILTER) {
    out->markSamplerUsed(0);
    b.emit(SAMPLE, output(0), input(1), resource(0), sampler(0));
    return b.end();
  }

  constexpr u32 SAMPLE_COUNT = 4;
  out->markTempsUsed(SAMPLE_COUNT);
  for (u32 sample = 0; sample < SAMPLE_COUNT; ++sample)
    b.emit(LOAD_MULTISAMPLE, temp(sample), input(1), resource(0), imm(sample));
  // Adding in pairs and scaling by 0.25 gives the mean: samples 1, 1, 0 and 0 become 2 and 0, then
  // 2, then 0.5.
  b.emit(ADD, temp(0), temp(0), temp(1));
  b.emit(ADD, temp(2), temp(2), temp(3));
  b.emit(ADD, temp(0), temp(0), temp(2));
  b.emit(MUL, output(0), temp(0), imm(1.0f / SAMPLE_COUNT));
  return b.end();
}

}  // namespace norl3d
