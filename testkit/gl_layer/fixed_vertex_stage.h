#pragma once

#include <optional>
#include <string>

#include "opengl/hw4/dev/abi/fixed_function.h"
#include "testkit/gl_layer/gl_drawing.h"

// The layer's fixed-function vertex stage beyond the position: generated texture coordinates and texture matrices. It
// writes the program that the chip runs for it, and does the same work itself where the layer transforms the vertices.
namespace testkit {

// By rows.
using Matrix = std::array<float, 16>;
constexpr Matrix IDENTITY_MATRIX{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
Matrix transposed(const Matrix& matrix);
// Of a matrix that has an inverse.
Matrix inverted(const Matrix& matrix);

// The modes of glTexGen, as the layer keeps them in TexGenRecord::mode.
enum TexGenMode : u32 {
  GL_EYE_LINEAR = 0x2400,
  GL_OBJECT_LINEAR = 0x2401,
  GL_SPHERE_MAP = 0x2402,
  GL_NORMAL_MAP = 0x8511,
  GL_REFLECTION_MAP = 0x8512,
};
// GlContext::texGenEnables has a bit for each coordinate s, t, r and q of each unit.
constexpr u32 TEX_GEN_BITS = dev::TEX_GEN_COORDINATES;

// Whether OpenGL lets the mode make the coordinate (0 to 3 for s to q).
constexpr bool generates(TexGenMode mode, u32 coordinate) {
  if (mode == GL_SPHERE_MAP) return coordinate < 2;
  if (mode == GL_NORMAL_MAP || mode == GL_REFLECTION_MAP) return coordinate < 3;
  return mode == GL_EYE_LINEAR || mode == GL_OBJECT_LINEAR;
}

// What the stage reads besides the context and GlPrograms::matrix.
struct FixedVertexState {
  static constexpr std::array<Vec4, dev::TEX_GEN_COORDINATES> INITIAL_PLANES{{{1, 0, 0, 0}, {0, 1, 0, 0}}};
  struct Planes {
    std::array<Vec4, dev::TEX_GEN_COORDINATES> object = INITIAL_PLANES;
    // As OpenGL keeps them: already multiplied by the inverse of the model-view matrix of the time they were given.
    std::array<Vec4, dev::TEX_GEN_COORDINATES> eye = INITIAL_PLANES;
  };

  // From object space to eye space, where coordinates are generated. GlPrograms::matrix is the projection times it.
  Matrix modelView = IDENTITY_MATRIX;
  std::array<Planes, dev::FIXED_TEXTURE_UNITS> texGenPlanes{};
  // Set them by GlPrograms::setTextureMatrix, which tells the program's key.
  std::array<Matrix, dev::FIXED_TEXTURE_UNITS> textureMatrices = [] {
    std::array<Matrix, dev::FIXED_TEXTURE_UNITS> matrices;
    matrices.fill(IDENTITY_MATRIX);
    return matrices;
  }();
};

// The layer keeps in this word of the program's key the units whose texture matrix is not the identity.
inline u32& textureMatrixUnits(dev::GlContext& gl) { return gl.vertexKeyWord21; }
inline u32 textureMatrixUnits(const dev::GlContext& gl) { return gl.vertexKeyWord21; }
inline u32 textureMatrixUnits(const dev::FixedFunctionVertexKey& key) { return key.word21; }

// The part of the program's text that makes the coordinates of every unit. Nothing when the key holds a mode of
// generation that the layer does not know.
std::optional<std::string> texCoordProgramText(const dev::FixedFunctionVertexKey& key);

// The units whose coordinates the stage works out rather than passes on.
u32 computedTexCoordUnits(const dev::GlContext& gl);
// The coordinates of those units, from the vertex's position and normal in object space and its given coordinates.
void computeTexCoords(const dev::GlContext& gl, const FixedVertexState& state, u32 units, GlVertex& vertex);

}  // namespace testkit
