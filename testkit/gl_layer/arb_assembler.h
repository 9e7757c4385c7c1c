#pragma once

#include <array>
#include <string_view>
#include <vector>

#include "opengl/hw4/dev/abi/program_records.h"

namespace testkit {

using Vec4 = std::array<float, 4>;

// Where the value of one numbered parameter comes from.
struct ParameterBinding {
  enum Source { LITERAL, LOCAL, ENVIRONMENT, MATRIX_ROW, TEX_GEN_PLANE, LIGHT, MATERIAL, LIGHT_MODEL_AMBIENT };
  // The matrices that the layer keeps, and the forms in which a program may read one.
  enum Matrix : u8 { MVP, MODEL_VIEW, TEXTURE };
  enum Form : u8 { PLAIN, INVERSE, TRANSPOSE, INVERSE_TRANSPOSE };
  // What a program may read of a light, and of the material: the first four, then the shininess.
  enum LightPart : u8 { AMBIENT, DIFFUSE, SPECULAR, POSITION, ATTENUATION, SPOT_DIRECTION };
  static constexpr u32 LIGHT_PARTS = SPOT_DIRECTION + 1;
  static constexpr u8 EMISSION = 3, SHININESS = 4;
  static constexpr u32 MATERIAL_PARTS = SHININESS + 1;

  Source source = LITERAL;
  // A row of a matrix; of a plane, TEX_GEN_COORDINATES * (2 * unit + 1 for an eye plane) + the coordinate; of a light,
  // LIGHT_PARTS * light + its part; of the material, its part, and MATERIAL_PARTS more for the back face's.
  u32 index = 0;
  Vec4 literal{};
  Matrix matrix = MVP;
  u8 unit = 0;  // of a texture matrix
  Form form = PLAIN;

  bool operator==(const ParameterBinding&) const = default;
};

// What the OpenGL layer's parser leaves in a program record.
struct AssembledProgram {
  std::vector<u32> stream;
  std::vector<ParameterBinding> parameters;
  u32 optionFlags = 0;
  bool readsRelative = false;
  std::array<dev::ProgramTextureUnit, dev::TEXTURE_IMAGE_UNITS> units{};
  u32 rectangleUnitCount = 0;
};

// Reads the text of an ARB program, whose first line and END may be left out. The OpenGL state that it knows is that of
// the layer's fixed-function vertex stage: the rows of state.matrix.mvp, .modelview and .texture[n] in each of their
// forms, the planes state.texgen[n].eye and .object, state.light[n] but for its half-way vector, state.material of the
// front face and state.lightmodel.ambient. Throws std::invalid_argument, with a message that names the
// fault, for what it cannot read and for what ARB forbids: an operand of the wrong shape or kind, options that exclude
// each other, a binding or index beyond its array, a name that clashes. It holds a program to the registers that the
// stream can number and to 65536 parameters, far beyond what the library takes, and to no other limit of an
// implementation.
AssembledProgram assembleArbProgram(dev::ArbProgramKind kind, std::string_view text);

}  // namespace testkit
