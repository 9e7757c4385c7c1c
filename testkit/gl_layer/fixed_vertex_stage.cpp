#include "testkit/gl_layer/fixed_vertex_stage.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <optional>
#include <stdexcept>

#include "norl3d/mlib/set_bits.h"

namespace testkit {

using namespace dev;

namespace {

constexpr std::string_view COMPONENTS = "xyzw";
constexpr std::string_view COORDINATES = "strq";

u32 texGenBitsOf(u32 enables, u32 unit) { return enables >> (TEX_GEN_BITS * unit) & norl3d::lowBits(TEX_GEN_BITS); }

std::string numbered(std::string_view name, u32 number) { return std::string(name) + std::to_string(number); }
std::string element(std::string_view array, u32 index) {
  return std::string(array) + "[" + std::to_string(index) + "]";
}

// What the colours and the generated coordinates of all units are made from, each worked out once.
struct Inputs {
  bool eye = false;     // the position in eye space
  bool normal = false;  // the normal in eye space
  bool normalizes = false;
  bool rescales = false;
  bool reflected = false;  // the direction from the eye reflected at the vertex
  bool sphere = false;     // where that reflection lies on a sphere map

  void add(TexGenMode mode) {
    eye |= mode != GL_OBJECT_LINEAR && mode != GL_NORMAL_MAP;
    normal |= mode != GL_OBJECT_LINEAR && mode != GL_EYE_LINEAR;
    reflected |= mode == GL_SPHERE_MAP || mode == GL_REFLECTION_MAP;
    sphere |= mode == GL_SPHERE_MAP;
  }
};

// Of the coordinates that the units generate, each mode as one of the texGenModes of a key.
template <typename ModeOf>
Inputs inputsOf(u32 enables, bool lights, bool normalizes, bool rescales, ModeOf modeOf) {
  Inputs inputs{.eye = lights, .normal = lights, .normalizes = normalizes, .rescales = rescales};
  for (u32 unit = 0; unit < FIXED_TEXTURE_UNITS; ++unit) {
    for (u32 coordinate : norl3d::SetBits(texGenBitsOf(enables, unit))) inputs.add(modeOf(unit, coordinate));
  }
  return inputs;
}

std::string inputText(const Inputs& inputs) {
  std::string text;
  if (inputs.eye) {
    text += "PARAM modelView[4] = {state.matrix.modelview}; TEMP eye;";
    for (u32 row = 0; row < 4; ++row)
      text += "DP4 eye." + std::string(1, COMPONENTS[row]) + ", " + element("modelView", row) + ", vertex.position;";
  }
  if (inputs.normal) {
    text += "PARAM normalMatrix[4] = {state.matrix.modelview.invtrans}; TEMP normal;";
    for (u32 row = 0; row < 3; ++row)
      text +=
          "DP3 normal." + std::string(1, COMPONENTS[row]) + ", " + element("normalMatrix", row) + ", vertex.normal;";
    // GL_RESCALE_NORMAL divides by the length of the third row of the model-view matrix's inverse.
    if (inputs.rescales) {
      text +=
          "PARAM rescaleRow = state.matrix.modelview.inverse.row[2]; DP3 normal.w, rescaleRow, rescaleRow;"
          "RSQ normal.w, normal.w; MUL normal.xyz, normal, normal.w;";
    }
    if (inputs.normalizes)
      text += "DP3 normal.w, normal, normal; RSQ normal.w, normal.w; MUL normal.xyz, normal, normal.w;";
  }
  if (inputs.reflected) {
    // r = u - 2 (n . u) n, where u is the unit vector from the eye to the vertex.
    text += R"(TEMP reflected;
      DP3 reflected.w, eye, eye; RSQ reflected.w, reflected.w; MUL reflected.xyz, eye, reflected.w;
      DP3 reflected.w, normal, reflected; ADD reflected.w, reflected.w, reflected.w;
      MAD reflected.xyz, normal, -reflected.w, reflected;)";
  }
  if (inputs.sphere) {
    // r / m + 1/2, where m = 2 sqrt(rx^2 + ry^2 + (rz + 1)^2).
    text += R"(TEMP sphere; ADD sphere, reflected, {0, 0, 1, 0};
      DP3 sphere.w, sphere, sphere; RSQ sphere.w, sphere.w; MUL sphere.w, sphere.w, 0.5;
      MAD sphere.xy, reflected, sphere.w, 0.5;)";
  }
  return text;
}

// Leaves the coordinate in the unit's temporary. Nothing for a mode that the layer does not know.
std::optional<std::string> generatedText(TexGenMode mode, u32 unit, u32 coordinate) {
  const std::string component(1, COMPONENTS[coordinate]);
  const std::string target = numbered("coords", unit) + "." + component;
  const std::string plane = "." + std::string(1, COORDINATES[coordinate]);
  switch (mode) {
    case GL_OBJECT_LINEAR:
      return "DP4 " + target + ", " + element("state.texgen", unit) + ".object" + plane + ", vertex.position;";
    case GL_EYE_LINEAR: return "DP4 " + target + ", " + element("state.texgen", unit) + ".eye" + plane + ", eye;";
    case GL_SPHERE_MAP: return "MOV " + target + ", sphere." + component + ";";
    case GL_REFLECTION_MAP: return "MOV " + target + ", reflected." + component + ";";
    case GL_NORMAL_MAP: return "MOV " + target + ", normal." + component + ";";
  }
  return std::nullopt;
}

constexpr std::string_view MATERIAL_PARTS[] = {"ambient", "diffuse", "specular", "emission"};

// What the lighting of one face reads: its normal, and where each part of its material comes from.
struct LitFace {
  std::string normal;
  std::array<std::string, 4> material;  // by MATERIAL_PARTS
  std::string shininess;
  std::string halfwayTowards;  // the eye: a local one, or one infinitely far away

  LitFace(const FixedFunctionVertexKey& key, bool back) : normal(back ? "backNormal" : "normal") {
    const std::string prefix = back ? "state.material.back." : "state.material.";
    const bool tracks = tracksFace(key.enables[3], colorMaterialFace(key), back);
    const auto mode = static_cast<ColorMaterialMode>(colorMaterialMode(key));
    for (u32 part = 0; part < material.size(); ++part) {
      const bool isTracked = tracks && Material::tracksPart(mode, part);
      material[part] = isTracked ? "vertex.color" : prefix + std::string(MATERIAL_PARTS[part]);
    }
    shininess = prefix + "shininess";
    halfwayTowards = localViewer(key) ? "toEye" : "{0, 0, 1, 0}";
  }
  const std::string& part(std::string_view name) const {
    return material[std::ranges::find(MATERIAL_PARTS, name) - std::begin(MATERIAL_PARTS)];
  }
};

// Adds one light's part to `lit`, and its specular part to `specular`, which may be `lit` too.
std::string lightText(u32 index, LightKind kind, const LitFace& face, const std::string& specular) {
  const std::string light = element("state.light", index) + ".";
  std::string text;
  if (!isAtPoint(kind)) {
    text += "DP3 toLight.w, " + light + "position, " + light + "position; RSQ toLight.w, toLight.w;" +
            "MUL toLight.xyz, " + light + "position, toLight.w;";
    // A light at infinity fades with no distance: only a spot's factor goes into weights.w.
    if (isSpot(kind)) text += "MOV weights.w, 1;";
  } else {
    // The distance d, its attenuation 1 / (k0 + k1 d + k2 d^2) and the spot's factor all go into weights.w.
    text += "ADD toLight, " + light +
            "position, -eyePoint; DP3 toLight.w, toLight, toLight; RSQ weights.y, toLight.w;" +
            "MUL toLight.xyz, toLight, weights.y; DST weights, toLight.w, weights.y;" + "DP3 weights.w, weights, " +
            light + "attenuation; RCP weights.w, weights.w;";
  }
  if (isSpot(kind)) {
    text += "DP3 weights.x, -toLight, " + light + "spot.direction; SGE weights.z, weights.x, " + light +
            "spot.direction.w; MAX weights.x, weights.x, 0; POW weights.x, weights.x, " + light +
            "attenuation.w; MUL weights.x, weights.x, weights.z; MUL weights.w, weights.w, weights.x;";
  }
  // The factors of the ambient, diffuse and specular parts: 1, max(n . l, 0), and max(n . h, 0) to the shininess,
  // where h is half-way between l and the direction to the eye. OpenGL leaves the specular part out where n . l is 0.
  const std::string& n = face.normal;
  text += "ADD halfway, toLight, " + face.halfwayTowards + ";" +
          R"(DP3 halfway.w, halfway, halfway; RSQ halfway.w, halfway.w; MUL halfway.xyz, halfway, halfway.w;)" +
          "DP3 facing.x, " + n + ", toLight; DP3 factors.y, " + n + ", halfway; MOV factors.x, 1;" + "MOV factors.w, " +
          face.shininess + ".x;" +
          R"(LIT factors, factors; MAX factors.y, facing.x, 0;
    SLT facing.y, 0, facing.x; SLT facing.z, facing.x, 0; ADD facing.y, facing.y, facing.z;
    MUL factors.z, factors.z, facing.y;)";
  if (kind != LightKind::DIRECTIONAL) text += "MUL factors, factors, weights.w;";
  const std::pair<std::string, char> PARTS[] = {{"ambient", 'x'}, {"diffuse", 'y'}, {"specular", 'z'}};
  for (const auto& [part, factor] : PARTS) {
    const std::string sum = part == "specular" ? specular : "lit";
    text += "MUL product, " + face.part(part) + ", " + light + part + ";";
    text += "MAD " + sum + ", product, factors." + factor + ", " + sum + ";";
  }
  return text;
}

float dot(const float* row, const Vec4& v, u32 size) {
  float sum = 0;
  for (u32 i = 0; i < size; ++i) sum += row[i] * v[i];
  return sum;
}

// Of x, y and z; w becomes 0.
Vec4 scaled(const Vec4& v, float factor) { return {v[0] * factor, v[1] * factor, v[2] * factor, 0}; }

// The lit colours of one face of a vertex, as the program's text works them out, from the vertex's given colour.
void lightFace(const GlContext& gl, const FixedVertexState& state, const Vec4& eye, const Vec4& normal, bool back,
               const Vec4& given, Vec4& color, Vec4& secondaryColor) {
  const Material& stated = back ? state.backMaterial : state.material;
  const bool tracks = tracksFace(gl.isEnabled(ENABLE_COLOR_MATERIAL), colorMaterialFace(gl), back);
  const Material material =
      tracks ? stated.tracking(static_cast<ColorMaterialMode>(colorMaterialMode(gl)), given) : stated;
  // Distances and directions are taken from the point that the vertex stands for, at x / w, y / w and z / w.
  const Vec4 point = scaled(eye, 1 / eye[3]);
  const Vec4 toEye = scaled(point, -1 / std::sqrt(dot(point.data(), point, 3)));
  Vec4 lit{}, specular{};
  for (u32 c = 0; c < 3; ++c) lit[c] = material.emission[c] + material.ambient[c] * state.lightModelAmbient[c];
  Vec4& specularSum = separateSpecularLighting(gl) ? specular : lit;
  for (u32 index = 0; index < std::min(gl.lightCount, MAX_LIGHTS); ++index) {
    if (!gl.lights[index].keyByte) continue;
    const Light& light = state.lights[index];
    Vec4 toLight = light.position;
    float weight = 1;
    if (isAtPoint(light.kind())) {
      for (u32 c = 0; c < 3; ++c) toLight[c] -= point[c];
      const float distance = std::sqrt(dot(toLight.data(), toLight, 3));
      weight =
          1 / (light.attenuation[0] + light.attenuation[1] * distance + light.attenuation[2] * distance * distance);
    }
    toLight = scaled(toLight, 1 / std::sqrt(dot(toLight.data(), toLight, 3)));
    if (isSpot(light.kind())) {
      const float cosine = -dot(light.spotDirection.data(), toLight, 3);
      const bool isInside = cosine >= std::cos(light.spotCutoff * std::numbers::pi_v<float> / 180);
      weight *= isInside ? std::pow(std::max(cosine, 0.0f), light.spotExponent) : 0;
    }
    Vec4 halfway = toLight;
    if (localViewer(gl)) {
      for (u32 c = 0; c < 3; ++c) halfway[c] += toEye[c];
    } else {
      halfway[2] += 1;
    }
    halfway = scaled(halfway, 1 / std::sqrt(dot(halfway.data(), halfway, 3)));
    const float facing = dot(normal.data(), toLight, 3);
    const float diffuse = std::max(facing, 0.0f);
    const float shine = facing == 0 ? 0 : std::pow(std::max(dot(normal.data(), halfway, 3), 0.0f), material.shininess);
    for (u32 c = 0; c < 3; ++c) {
      lit[c] += weight * (material.ambient[c] * light.ambient[c] + diffuse * material.diffuse[c] * light.diffuse[c]);
      specularSum[c] += weight * shine * material.specular[c] * light.specular[c];
    }
  }
  lit[3] = material.diffuse[3];
  color = lit;
  secondaryColor = specular;
  if (!unclampedVertexColors(gl)) {
    clampColor(color);
    clampColor(secondaryColor);
  }
}

// The front colours, and under two-sided lighting the back ones, which the reversed normal lights.
void light(const GlContext& gl, const FixedVertexState& state, const Vec4& eye, const Vec4& normal, GlVertex& vertex) {
  const Vec4 given = vertex.color;
  lightFace(gl, state, eye, normal, false, given, vertex.color, vertex.secondaryColor);
  if (twoSidedLighting(gl))
    lightFace(gl, state, eye, scaled(normal, -1), true, given, vertex.backColor, vertex.backSecondaryColor);
}

// The first `size` rows, each over as many components.
Vec4 transform(const Matrix& matrix, const Vec4& v, u32 size) {
  Vec4 result{0, 0, 0, 0};
  for (u32 row = 0; row < size; ++row) result[row] = dot(&matrix[4 * row], v, size);
  return result;
}

// Writes a colour, held to [0, 1] where the vertex clamp is on. The program declares the temporary `clamped`.
std::string colorOutput(const FixedFunctionVertexKey& key, const std::string& output, const std::string& value) {
  if (unclampedVertexColors(key)) return "MOV " + output + ", " + value + ";";
  return "MAX clamped, " + value + ", 0; MIN " + output + ", clamped, 1;";
}

// The colours of one face, lit by every light that is on, and clamped where OpenGL clamps them.
std::string litFaceText(const FixedFunctionVertexKey& key, u32 lightCount, bool back) {
  const LitFace face(key, back);
  const std::string specular = separateSpecularLighting(key) ? "specular" : "lit";
  const std::string output = back ? "result.color.back" : "result.color";
  std::string text = "MAD lit, " + face.part("ambient") + ", state.lightmodel.ambient, " + face.part("emission") +
                     "; MOV specular, 0;";
  for (u32 light = 0; light < std::min(lightCount, MAX_LIGHTS); ++light) {
    if (key.lightBytes[light]) text += lightText(light, LightKind{key.lightWords[light]}, face, specular);
  }
  return text + "MOV lit.w, " + face.part("diffuse") + ".w; MOV specular.w, 0;" + colorOutput(key, output, "lit") +
         colorOutput(key, output + ".secondary", "specular");
}

// Lighting follows OpenGL's formulas for the front face, and for the back one under two-sided lighting.
std::string colorProgramText(const FixedFunctionVertexKey& key, u32 lightCount) {
  std::string text = unclampedVertexColors(key) ? "" : "TEMP clamped;";
  if (!key.enables[1]) {
    return text + colorOutput(key, "result.color", "vertex.color") +
           colorOutput(key, "result.color.secondary", "vertex.color.secondary");
  }
  // Distances and directions are taken from the point that the vertex stands for, at x / w, y / w and z / w.
  text +=
      "TEMP lit, specular, toLight, weights, halfway, facing, factors, product, eyePoint;"
      "RCP eyePoint.w, eye.w; MUL eyePoint.xyz, eye, eyePoint.w;";
  if (localViewer(key))
    text += "TEMP toEye; DP3 toEye.w, eyePoint, eyePoint; RSQ toEye.w, toEye.w; MUL toEye.xyz, -eyePoint, toEye.w;";
  text += litFaceText(key, lightCount, false);
  if (twoSidedLighting(key)) text += "TEMP backNormal; MOV backNormal, -normal;" + litFaceText(key, lightCount, true);
  return text;
}

}  // namespace

void clampColor(Vec4& color) {
  for (float& channel : color) channel = std::clamp(channel, 0.0f, 1.0f);
}

Material Material::tracking(ColorMaterialMode mode, const Vec4& color) const {
  Material material = *this;
  Vec4* parts[] = {&material.ambient, &material.diffuse, &material.specular, &material.emission};
  for (u32 part = 0; part < std::size(parts); ++part) {
    if (tracksPart(mode, part)) *parts[part] = color;
  }
  return material;
}

Matrix transposed(const Matrix& matrix) {
  Matrix result;
  for (u32 row = 0; row < 4; ++row) {
    for (u32 column = 0; column < 4; ++column) result[4 * column + row] = matrix[4 * row + column];
  }
  return result;
}

// By the cofactors of each element, in doubles.
Matrix inverted(const Matrix& matrix) {
  const auto at = [&](u32 row, u32 column) { return double{matrix[4 * row + column]}; };
  const auto minor = [&](u32 row, u32 column) {
    u32 rows[3], columns[3];
    for (u32 i = 0, r = 0, c = 0; i < 4; ++i) {
      if (i != row) rows[r++] = i;
      if (i != column) columns[c++] = i;
    }
    const auto m = [&](u32 r, u32 c) { return at(rows[r], columns[c]); };
    return m(0, 0) * (m(1, 1) * m(2, 2) - m(1, 2) * m(2, 1)) - m(0, 1) * (m(1, 0) * m(2, 2) - m(1, 2) * m(2, 0)) +
           m(0, 2) * (m(1, 0) * m(2, 1) - m(1, 1) * m(2, 0));
  };
  double determinant = 0;
  for (u32 column = 0; column < 4; ++column) determinant += (column % 2 ? -1 : 1) * at(0, column) * minor(0, column);
  if (determinant == 0) throw std::invalid_argument("a matrix without an inverse");
  Matrix result;
  for (u32 row = 0; row < 4; ++row) {
    for (u32 column = 0; column < 4; ++column) {
      result[4 * row + column] = static_cast<float>(((row + column) % 2 ? -1 : 1) * minor(column, row) / determinant);
    }
  }
  return result;
}

std::optional<std::string> attributeProgramText(const FixedFunctionVertexKey& key, u32 lightCount) {
  const auto modeOf = [&](u32 unit, u32 coordinate) {
    return TexGenMode{key.texGenModes[coordinate * FIXED_TEXTURE_UNITS + unit]};
  };
  std::string text = inputText(inputsOf(key.texGenEnables, key.enables[1], key.enables[2], key.enables[4], modeOf));
  text += colorProgramText(key, lightCount);
  for (u32 unit = 0; unit < FIXED_TEXTURE_UNITS; ++unit) {
    const u32 generated = texGenBitsOf(key.texGenEnables, unit);
    const bool hasMatrix = textureMatrixUnits(key) >> unit & 1;
    const bool isGiven = key.texCoordAttributes >> (ATTRIBUTE_TEX_COORD0 + unit) & 1;
    const std::string output = element("result.texcoord", unit), coords = numbered("coords", unit);
    // Coordinates that are neither given nor generated have OpenGL's initial current value.
    const std::string given = isGiven ? element("vertex.texcoord", unit) : "{0, 0, 0, 1}";
    if (!generated && !hasMatrix) {
      if (isGiven) text += "MOV " + output + ", " + given + ";";
      continue;
    }
    text += "TEMP " + coords + "; MOV " + coords + ", " + given + ";";
    for (u32 coordinate : norl3d::SetBits(generated)) {
      const std::optional<std::string> generating = generatedText(modeOf(unit, coordinate), unit, coordinate);
      if (!generating) return std::nullopt;
      text += *generating;
    }
    if (!hasMatrix) {
      text += "MOV " + output + ", " + coords + ";";
      continue;
    }
    for (u32 row = 0; row < 4; ++row) {
      text += "DP4 " + output + "." + COMPONENTS[row] + ", " + element("state.matrix.texture", unit) + ".row[" +
              std::to_string(row) + "], " + coords + ";";
    }
  }
  return text;
}

u32 computedTexCoordUnits(const GlContext& gl) {
  u32 units = textureMatrixUnits(gl);
  if (!gl.texGenEnables) return units;
  for (u32 unit = 0; unit < FIXED_TEXTURE_UNITS; ++unit) {
    if (texGenBitsOf(gl.texGenEnables, unit)) units |= 1u << unit;
  }
  return units;
}

bool computesAttributes(const GlContext& gl) { return gl.isEnabled(ENABLE_LIGHTING) || computedTexCoordUnits(gl) != 0; }

void computeAttributes(const GlContext& gl, const FixedVertexState& state, GlVertex& vertex) {
  const auto modeOf = [&](u32 unit, u32 coordinate) {
    return TexGenMode{gl.texGen[unit].coordinates[coordinate].mode};
  };
  const bool lights = gl.isEnabled(ENABLE_LIGHTING);
  const Inputs inputs =
      inputsOf(gl.texGenEnables, lights, gl.isEnabled(ENABLE_NORMALIZE), gl.isEnabled(ENABLE_RESCALE_NORMAL), modeOf);
  Vec4 eye{}, normal{}, reflected{};
  float m = 0;
  if (inputs.eye) eye = transform(state.modelView, vertex.position, 4);
  if (inputs.normal) normal = transform(transposed(inverted(state.modelView)), vertex.normal, 3);
  if (inputs.normal && inputs.rescales) {
    const Matrix inverse = inverted(state.modelView);
    normal = scaled(normal, 1 / std::sqrt(dot(&inverse[8], Vec4{inverse[8], inverse[9], inverse[10], 0}, 3)));
  }
  if (inputs.normal && inputs.normalizes) normal = scaled(normal, 1 / std::sqrt(dot(normal.data(), normal, 3)));
  if (inputs.reflected) {
    const Vec4 u = scaled(eye, 1 / std::sqrt(dot(eye.data(), eye, 3)));
    const float twiceCosine = 2 * dot(normal.data(), u, 3);
    for (u32 c = 0; c < 3; ++c) reflected[c] = u[c] - twiceCosine * normal[c];
    m = 2 *
        std::sqrt(reflected[0] * reflected[0] + reflected[1] * reflected[1] + (reflected[2] + 1) * (reflected[2] + 1));
  }
  if (lights) light(gl, state, eye, normal, vertex);

  for (u32 unit : norl3d::SetBits(computedTexCoordUnits(gl))) {
    Vec4& coords = vertex.texCoords[unit];
    const FixedVertexState::Planes& planes = state.texGenPlanes[unit];
    for (u32 coordinate : norl3d::SetBits(texGenBitsOf(gl.texGenEnables, unit))) {
      float& generated = coords[coordinate];
      switch (modeOf(unit, coordinate)) {
        case GL_OBJECT_LINEAR: generated = dot(planes.object[coordinate].data(), vertex.position, 4); break;
        case GL_EYE_LINEAR: generated = dot(planes.eye[coordinate].data(), eye, 4); break;
        case GL_SPHERE_MAP: generated = reflected[coordinate] / m + 0.5f; break;
        case GL_REFLECTION_MAP: generated = reflected[coordinate]; break;
        case GL_NORMAL_MAP: generated = normal[coordinate]; break;
      }
    }
    if (textureMatrixUnits(gl) >> unit & 1) coords = transform(state.textureMatrices[unit], coords, 4);
  }
}

void computeFog(const GlContext& gl, const FixedVertexState& state, std::optional<FogModeIndex> mode,
                GlVertex& vertex) {
  if (gl.fogCoordinateSource == GL_FRAGMENT_DEPTH)
    vertex.fogCoordinate = std::abs(dot(&state.modelView[8], vertex.position, 4));
  if (!mode) return;
  const float c = vertex.fogCoordinate;
  float factor = 1;
  switch (*mode) {
    case FogModeIndex::LINEAR: factor = (gl.fogEnd - c) * gl.fogScale; break;
    case FogModeIndex::EXP: factor = std::exp(-gl.fogDensity * c); break;
    case FogModeIndex::EXP2: factor = std::exp(-(gl.fogDensity * c) * (gl.fogDensity * c)); break;
    case FogModeIndex::NONE: break;
  }
  vertex.fogFactor = std::clamp(factor, 0.0f, 1.0f);
}

}  // namespace testkit
