#pragma once

#include <optional>
#include <string>

#include "opengl/hw4/dev/abi/fixed_function.h"
#include "testkit/gl_layer/gl_drawing.h"

// The layer's fixed-function vertex stage beyond the position: lighting, generated texture coordinates and texture
// matrices. It writes the program that the chip runs for it, and does the same work itself where the layer transforms
// the vertices.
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

// The layer's bits of the enables word, which the program's key holds among its enables.
constexpr u32 ENABLE_LIGHTING = 1u << 7;
constexpr u32 ENABLE_NORMALIZE = 1u << 16;
constexpr u32 ENABLE_COLOR_MATERIAL = 1u << 23;
constexpr u32 ENABLE_RESCALE_NORMAL = 1u << 24;

// The faces of glColorMaterial, which name draw buffers too, and its parameters.
enum MaterialFace : u32 { GL_FRONT = 0x404, GL_BACK = 0x405, GL_FRONT_AND_BACK = 0x408 };
enum ColorMaterialMode : u32 {
  GL_AMBIENT = 0x1200,
  GL_DIFFUSE = 0x1201,
  GL_SPECULAR = 0x1202,
  GL_EMISSION = 0x1600,
  GL_AMBIENT_AND_DIFFUSE = 0x1602,
};

// The layer keeps in each light record's key word the kind of light, and in its key byte whether it is on. A light at
// infinity may be a spot too: OpenGL then takes its direction for the vector to the light.
enum class LightKind : u32 { DIRECTIONAL, POSITIONAL, SPOT, DIRECTIONAL_SPOT };
constexpr bool isAtPoint(LightKind kind) { return kind == LightKind::POSITIONAL || kind == LightKind::SPOT; }
constexpr bool isSpot(LightKind kind) { return kind == LightKind::SPOT || kind == LightKind::DIRECTIONAL_SPOT; }

// One of glLight's lights, with OpenGL's initial values for lights other than the first.
struct Light {
  Vec4 ambient{0, 0, 0, 1}, diffuse{0, 0, 0, 1}, specular{0, 0, 0, 1};
  // In eye space, as OpenGL keeps them. A light whose w is not 0 lies at a point, and 1 / w scales its x, y and z.
  Vec4 position{0, 0, 1, 0};
  // Of any length.
  Vec4 spotDirection{0, 0, -1, 0};
  float spotExponent = 0, spotCutoff = 180;  // in degrees; 180 is no spot
  Vec4 attenuation{1, 0, 0, 0};              // constant, linear and quadratic

  LightKind kind() const {
    if (position[3] == 0) return spotCutoff == 180 ? LightKind::DIRECTIONAL : LightKind::DIRECTIONAL_SPOT;
    return spotCutoff == 180 ? LightKind::POSITIONAL : LightKind::SPOT;
  }
};

// The material of one face, as glMaterial sets it.
struct Material {
  Vec4 ambient{0.2f, 0.2f, 0.2f, 1}, diffuse{0.8f, 0.8f, 0.8f, 1}, specular{0, 0, 0, 1}, emission{0, 0, 0, 1};
  float shininess = 0;

  // Whether the mode names the part: 0 to 3 for the ambient, diffuse, specular and emitted colours.
  static constexpr bool tracksPart(ColorMaterialMode mode, u32 part) {
    constexpr ColorMaterialMode ALONE[] = {GL_AMBIENT, GL_DIFFUSE, GL_SPECULAR, GL_EMISSION};
    return mode == ALONE[part] || (mode == GL_AMBIENT_AND_DIFFUSE && part < 2);
  }
  // With the parts that glColorMaterial's mode names taken from the vertex's colour.
  Material tracking(ColorMaterialMode mode, const Vec4& color) const;
};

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
  // Set them by GlPrograms::setLight, which tells the program's key. Their colours may be changed in place.
  std::array<Light, dev::MAX_LIGHTS> lights = [] {
    std::array<Light, dev::MAX_LIGHTS> initial{};
    initial[0].diffuse = initial[0].specular = {1, 1, 1, 1};
    return initial;
  }();
  Material material;
  Material backMaterial;  // which only two-sided lighting reads
  Vec4 lightModelAmbient{0.2f, 0.2f, 0.2f, 1};
};

// The layer keeps in this word of the program's key whether lighting leaves the specular part to the secondary colour,
// as GlPrograms::setSeparateSpecular says.
inline u32& separateSpecularLighting(dev::GlContext& gl) { return gl.vertexKeyWord23; }
inline u32 separateSpecularLighting(const dev::GlContext& gl) { return gl.vertexKeyWord23; }
inline u32 separateSpecularLighting(const dev::FixedFunctionVertexKey& key) { return key.word23; }

// The layer keeps glLightModel's two-sided lighting and local viewer in these fields of the program's key. Two-sided
// lighting lights back faces with the reversed normal and the back material; a local viewer has the highlights look
// towards the eye rather than along z.
inline u32& twoSidedLighting(dev::GlContext& gl) { return gl.vertexKeyWord1; }
inline u32 twoSidedLighting(const dev::GlContext& gl) { return gl.vertexKeyWord1; }
inline u32 twoSidedLighting(const dev::FixedFunctionVertexKey& key) { return key.word1; }
inline u8& localViewer(dev::GlContext& gl) { return gl.vertexKeyByte88; }
inline u8 localViewer(const dev::GlContext& gl) { return gl.vertexKeyByte88; }
inline u8 localViewer(const dev::FixedFunctionVertexKey& key) { return key.byte88; }

// The layer keeps glColorMaterial's face and mode in these words of the program's key; ENABLE_COLOR_MATERIAL turns it
// on.
inline u32& colorMaterialFace(dev::GlContext& gl) { return gl.vertexKeyWord44; }
inline u32 colorMaterialFace(const dev::GlContext& gl) { return gl.vertexKeyWord44; }
inline u32 colorMaterialFace(const dev::FixedFunctionVertexKey& key) { return key.word44; }
inline u32& colorMaterialMode(dev::GlContext& gl) { return gl.vertexKeyWord45; }
inline u32 colorMaterialMode(const dev::GlContext& gl) { return gl.vertexKeyWord45; }
inline u32 colorMaterialMode(const dev::FixedFunctionVertexKey& key) { return key.word45; }

// Whether the colour material, on or off, sets parts of the material of the face.
constexpr bool tracksFace(bool isOn, u32 face, bool back) {
  return isOn && (face == GL_FRONT_AND_BACK || face == (back ? GL_BACK : GL_FRONT));
}

// The layer keeps in this word of the program's key whether the vertex clamp is off, so that the colours that the
// program writes keep their values outside [0, 1]. GlLayer::clampColor sets it.
inline u32& unclampedVertexColors(dev::GlContext& gl) { return gl.vertexKeyWord87; }
inline u32 unclampedVertexColors(const dev::GlContext& gl) { return gl.vertexKeyWord87; }
inline u32 unclampedVertexColors(const dev::FixedFunctionVertexKey& key) { return key.word87; }

// The layer keeps in this word of the program's key the units whose texture matrix is not the identity.
inline u32& textureMatrixUnits(dev::GlContext& gl) { return gl.vertexKeyWord21; }
inline u32 textureMatrixUnits(const dev::GlContext& gl) { return gl.vertexKeyWord21; }
inline u32 textureMatrixUnits(const dev::FixedFunctionVertexKey& key) { return key.word21; }

// Each channel held to [0, 1], as the vertex clamp holds a colour.
void clampColor(Vec4& color);

// The part of the program's text that makes the colours, lit or passed on, and the coordinates of every unit. Nothing
// when the key holds a mode of generation that the layer does not know.
std::optional<std::string> attributeProgramText(const dev::FixedFunctionVertexKey& key, u32 lightCount);

// The units whose coordinates the stage works out rather than passes on.
u32 computedTexCoordUnits(const dev::GlContext& gl);
// Whether the stage works out anything but the position for the layer's path: lit colours or coordinates.
bool computesAttributes(const dev::GlContext& gl);
// The colours, under lighting, and the coordinates of the units that it works out, from the vertex's position and
// normal in object space and its given coordinates.
void computeAttributes(const dev::GlContext& gl, const FixedVertexState& state, GlVertex& vertex);

// What the stage does for fog on the layer's path. Every vertex gets the fog coordinate of the context's source: the
// given one, or the distance from the eye, which |z| in eye space stands for. Where the layer works the fog out, it
// also gets the factor of `mode`, clamped as OpenGL clamps it.
void computeFog(const dev::GlContext& gl, const FixedVertexState& state, std::optional<dev::FogModeIndex> mode,
                GlVertex& vertex);

}  // namespace testkit
