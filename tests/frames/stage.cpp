/*
 * Every draw, clear and copy is carried out twice, once through the GL layer and the simulated
 * chip, and once on expected frames worked out on the CPU from OpenGL's formulas. A draw goes to
 * the layer first; then its vertices pass through fixed-function shading if that is on, then
 * through vertexStage, and on to each expected frame. Both sides read the same GL state and
 * programs, so state has to be set before the call and left alone until both have used it. The
 * expected frames are indexed by the number of their colour buffer. At the end, differences()
 * reads the buffers back and describes where the two disagree.
 */
#include "tests/frames/stage.h"

#include <cmath>
#include <numbers>
#include <numeric>

#include "testkit/gl_layer/gl_buffers.h"
#include "testkit/gl_layer/window_copies.h"
#include "testkit/support/seeds.h"

namespace testkit {

using namespace dev;

namespace {

// The same colour as BACKGROUND, packed with alpha in the high byte and blue in the low one: 0.2 *
// 255 = 51 = 0x33 for alpha and green, 0.4 * 255 = 102 = 0x66 for blue. The two must change
// together, or untouched pixels would count as differences.
constexpr u32 BACKGROUND_PIXEL = 0x33003366;
constexpr Vec4 BACKGROUND{0.0f, 0.2f, 0.4f, 0.2f};

// The lambda refers to the caller's setup instead of copying it, so that object must still exist
// whenever the lambda runs.
TestSetup systemFor(const StageSetup& setup) {
  const auto prepare = [&](TestSystem& system) {
    system.process.settings[Setting::SOFTWARE_VERTICES] = setup.path == VertexPath::LAYER;
    system.process.settings[Setting::CLIP_PLANES_IN_PROGRAMS] = 1;
    system.process.settings[Setting::EARLY_DEPTH_TEST] = setup.earlyDepthTest;
    // Linear buffers share one pixel size, so a depth buffer of 16 bits beside colours of 32 needs tiled memory.
    if (!setup.errata.empty() || setup.depthBits != 24)
      system.kernel.tiling = valueOf(setup.family) % 2 != 0 ? ChipTiling::X : ChipTiling::Y;
    if (setup.errata.empty()) return;
    for (norl3d::Feature erratum : setup.errata) {
      // The errata form a bit set in words of 32: number 37, for instance, is bit 5 of word 1.
      system.kernel.description.kernelBlockB[valueOf(erratum) / 32] |= 1u << valueOf(erratum) % 32;
    }
    // Reached only with errata, so a stage without them keeps the kernel's own lag unless a test
    // sets it.
    system.kernel.lag = 8;
  };
  return {setup.family,
          {.width = setup.width,
           .height = setup.height,
           .depthBits = setup.depthBits,
           .doubleBuffered = setup.backBuffer,
           .left = setup.left,
           .top = setup.top},
          prepare};
}

// Nearest texel along one axis; a mode other than the two named here repeats. For -0.3 over 16
// texels, the floor is -1 and the fraction 0.7: repeating gives 11.2, so texel 11; mirroring gives
// 0.3 * 16 = 4.8, so texel 4; clamping to the edge gives texel 0. The last clamp also catches a
// product equal to the size, as when 1.0 is mirrored, which would be one texel too far.
u32 texelIndex(float coordinate, u32 size, WrapIndex wrap) {
  const float whole = std::floor(coordinate), fraction = coordinate - whole;
  const bool mirrors = wrap == WrapIndex::MIRRORED_REPEAT && std::fmod(whole, 2.0f) != 0;
  const float wrapped = wrap == WrapIndex::CLAMP_TO_EDGE ? coordinate : mirrors ? 1 - fraction : fraction;
  return static_cast<u32>(std::clamp(wrapped * size, 0.0f, size - 1.0f));
}

using Column = std::array<double, 4>;

// The inverse of the upper left 3x3 of a matrix given by rows, by Gauss-Jordan elimination.
std::array<Column, 3> inverseOfUpperLeft(const Stage::Matrix& m) {
  // The left half starts as the matrix and the right half as the identity. The row operations that
  // turn the left half into the identity leave the inverse in the right.
  std::array<std::array<double, 6>, 3> rows{};
  for (u32 r = 0; r < 3; ++r) {
    for (u32 c = 0; c < 3; ++c) rows[r][c] = m[4 * r + c];
    rows[r][3 + r] = 1;
  }
  for (u32 pivot = 0; pivot < 3; ++pivot) {
    // Taking the largest value of the column as the pivot avoids dividing by a zero on the
    // diagonal, which an invertible matrix may well have, such as a quarter turn about z. A
    // singular matrix still ends in a division by zero.
    u32 best = pivot;
    for (u32 r = pivot + 1; r < 3; ++r) {
      if (std::abs(rows[r][pivot]) > std::abs(rows[best][pivot])) best = r;
    }
    std::swap(rows[pivot], rows[best]);
    // A copy, since the loop overwrites the pivot element itself; the same goes for the factor
    // below.
    const double scale = rows[pivot][pivot];
    for (double& value : rows[pivot]) value /= scale;
    for (u32 r = 0; r < 3; ++r) {
      const double factor = r == pivot ? 0 : rows[r][pivot];
      for (u32 c = 0; c < 6; ++c) rows[r][c] -= factor * rows[pivot][c];
    }
  }
  std::array<Column, 3> inverse{};
  for (u32 r = 0; r < 3; ++r) {
    for (u32 c = 0; c < 3; ++c) inverse[r][c] = rows[r][3 + c];
  }
  return inverse;
}

Column times(const Stage::Matrix& m, const Column& v) {
  Column result{};
  for (u32 r = 0; r < 4; ++r) {
    for (u32 c = 0; c < 4; ++c) result[r] += m[4 * r + c] * v[c];
  }
  return result;
}

double dot(const Vec4& plane, const Column& point) {
  return plane[0] * point[0] + plane[1] * point[1] + plane[2] * point[2] + plane[3] * point[3];
}

double dot3(const Column& a, const Column& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// The result is a direction, so its fourth component is 0. A vector of length 0 has no direction
// and gives NaN.
Column unit(const Column& v) {
  const double length = std::hypot(v[0], v[1], v[2]);
  return {v[0] / length, v[1] / length, v[2] / length, 0};
}

Column column(const Vec4& v) { return {v[0], v[1], v[2], v[3]}; }

}  // namespace

// OpenGL's lighting of one face: the emission and the scene's ambient light, and for each light, weighed by its
// attenuation and its spot, the ambient, the diffuse and the specular parts, the last only where n . VP is not 0. The
// half-way vector looks along z, or towards a local viewer. Under colour material, the parts that its mode names are
// the vertex's colour.
void Stage::lightFace(const Column& eye, const Column& normal, bool back, const GlVertex& given, Vec4& color,
                      Vec4& secondaryColor) {
  const FixedVertexState& state = programs().fixedFunction;
  // A copy, so that colour material can replace parts of it for this vertex without changing the
  // state that later vertices read.
  Material material = back ? state.backMaterial : state.material;
  const u32 face = colorMaterialFace(gl());
  if (gl().isEnabled(ENABLE_COLOR_MATERIAL) && (face == GL_FRONT_AND_BACK || face == (back ? GL_BACK : GL_FRONT))) {
    const u32 mode = colorMaterialMode(gl());
    if (mode == GL_AMBIENT || mode == GL_AMBIENT_AND_DIFFUSE) material.ambient = given.color;
    if (mode == GL_DIFFUSE || mode == GL_AMBIENT_AND_DIFFUSE) material.diffuse = given.color;
    if (mode == GL_SPECULAR) material.specular = given.color;
    if (mode == GL_EMISSION) material.emission = given.color;
  }
  const Column toEye = unit({-eye[0], -eye[1], -eye[2], 0});
  Column primary{}, secondary{};
  for (u32 c = 0; c < 3; ++c) primary[c] = material.emission[c] + material.ambient[c] * state.lightModelAmbient[c];
  // Without a separate specular colour this is another name for primary, so the specular part
  // joins the sum before the one clamp at the end, and the secondary colour stays black.
  Column& specular = gl().separateSpecular ? secondary : primary;
  for (u32 index = 0; index < MAX_LIGHTS; ++index) {
    if (!programs().lights[index].keyByte) continue;
    const Light& light = state.lights[index];
    const Column place = column(light.position);
    double weight = 1;
    Column vp = place;
    // A light with w = 0 is infinitely far away: its position is already the direction towards it,
    // and it has no attenuation.
    if (place[3] != 0) {
      for (u32 c = 0; c < 3; ++c) vp[c] = place[c] / place[3] - eye[c] / eye[3];
      const double d = std::hypot(vp[0], vp[1], vp[2]);
      // The distance has to be taken before vp is made a unit vector. With attenuation {1, 0,
      // 0.25} at distance 2, the weight is 1 / (1 + 0 + 1) = 0.5.
      weight = 1 / (light.attenuation[0] + light.attenuation[1] * d + light.attenuation[2] * d * d);
    }
    vp = unit(vp);
    // A cutoff of 180 means no spot. Otherwise the cosines are compared: with a cutoff of 60
    // degrees, whose cosine is 0.5, a vertex 45 degrees off the axis has 0.71 and is inside, and
    // an exponent of 2 halves its light.
    if (light.spotCutoff != 180) {
      const Column towardsVertex{-vp[0], -vp[1], -vp[2], 0};
      const double cosine = dot3(towardsVertex, unit(column(light.spotDirection)));
      const bool isInside = cosine >= std::cos(light.spotCutoff * std::numbers::pi / 180);
      weight *= isInside ? std::pow(std::max(cosine, 0.0), light.spotExponent) : 0;
    }
    const Column viewer = localViewer(gl()) ? toEye : Column{0, 0, 1, 0};
    const Column halfway = unit({vp[0] + viewer[0], vp[1] + viewer[1], vp[2] + viewer[2], 0});
    const double facing = dot3(normal, vp);
    // The test is for exactly 0, not for a light behind the face. It can't be left to the power,
    // because a shininess of 0 gives 1 even where the base is 0.
    const double shine = facing == 0 ? 0 : std::pow(std::max(dot3(normal, halfway), 0.0), material.shininess);
    for (u32 c = 0; c < 3; ++c) {
      primary[c] += weight * (material.ambient[c] * light.ambient[c] +
                              std::max(facing, 0.0) * material.diffuse[c] * light.diffuse[c]);
      specular[c] += weight * shine * material.specular[c] * light.specular[c];
    }
  }
  for (u32 c = 0; c < 3; ++c) {
    // Clamped only once all lights are added, so a sum above 1 saturates here and not light by
    // light.
    color[c] = static_cast<float>(std::clamp(primary[c], 0.0, 1.0));
    secondaryColor[c] = static_cast<float>(std::clamp(secondary[c], 0.0, 1.0));
  }
  // Alpha is that of the diffuse material, or of the vertex's colour where colour material
  // replaced it; no light changes it.
  color[3] = material.diffuse[3];
  secondaryColor[3] = 0;
}

// Two-sided lighting lights the back face with the reversed normal and the back material.
void Stage::light(const Column& eye, const Column& normal, GlVertex& vertex) {
  // The first call overwrites vertex.color, which colour material may still need for the back
  // face.
  const GlVertex given = vertex;
  lightFace(eye, normal, false, given, vertex.color, vertex.secondaryColor);
  if (twoSidedLighting(gl()))
    lightFace(eye, {-normal[0], -normal[1], -normal[2], 0}, true, given, vertex.backColor, vertex.backSecondaryColor);
}

// OpenGL's formulas for lighting and glTexGen, then the texture matrix. The normal goes into eye space as the row
// vector n M^-1, where M is the upper left 3x3 of the model-view matrix, and is made of length 1 under GL_NORMALIZE.
void Stage::shadeFixedFunction(GlVertex& vertex) {
  const FixedVertexState& state = programs().fixedFunction;
  const Column object{vertex.position[0], vertex.position[1], vertex.position[2], vertex.position[3]};
  const Column eye = times(state.modelView, object);
  const std::array<Column, 3> inverse = inverseOfUpperLeft(state.modelView);
  // Multiplying from the left by the inverse keeps normals perpendicular to their surface even
  // when the matrix scales the axes unequally.
  Column normal{};
  for (u32 c = 0; c < 3; ++c) {
    for (u32 k = 0; k < 3; ++k) normal[c] += vertex.normal[k] * inverse[k][c];
  }
  // GL_RESCALE_NORMAL divides by the length of the third row of M^-1.
  if (gl().isEnabled(ENABLE_RESCALE_NORMAL)) {
    const double length = std::hypot(inverse[2][0], inverse[2][1], inverse[2][2]);
    for (u32 c = 0; c < 3; ++c) normal[c] /= length;
  }
  if (gl().isEnabled(ENABLE_NORMALIZE)) normal = unit(normal);
  if (gl().isEnabled(ENABLE_LIGHTING)) light(eye, normal, vertex);
  const double length = std::hypot(eye[0], eye[1], eye[2]);
  const Column u{eye[0] / length, eye[1] / length, eye[2] / length, 0};
  const double cosine = normal[0] * u[0] + normal[1] * u[1] + normal[2] * u[2];
  Column r{};
  // The view direction u, from the eye to the vertex, mirrored at the normal. For u = (0, 0, -1)
  // and a normal of (0, 0, 1), r is (0, 0, 1) and m is 4, so the sphere map is read at its centre,
  // 0 / 4 + 0.5.
  for (u32 c = 0; c < 3; ++c) r[c] = u[c] - 2 * normal[c] * cosine;
  const double m = 2 * std::hypot(r[0], r[1], r[2] + 1);

  for (u32 unit = 0; unit < FIXED_TEXTURE_UNITS; ++unit) {
    Column coords{};
    for (u32 c = 0; c < 4; ++c) coords[c] = vertex.texCoords[unit][c];
    for (u32 c = 0; c < TEX_GEN_COORDINATES; ++c) {
      // Four bits a unit, one for each coordinate: the third coordinate of unit 1 is bit 6. A
      // coordinate whose bit is clear keeps the vertex's value.
      if (!(gl().texGenEnables >> (4 * unit + c) & 1)) continue;
      const FixedVertexState::Planes& planes = state.texGenPlanes[unit];
      switch (gl().texGen[unit].coordinates[c].mode) {
        case GL_OBJECT_LINEAR: coords[c] = dot(planes.object[c], object); break;
        case GL_EYE_LINEAR: coords[c] = dot(planes.eye[c], eye); break;
        case GL_SPHERE_MAP: coords[c] = r[c] / m + 0.5; break;
        case GL_REFLECTION_MAP: coords[c] = r[c]; break;
        case GL_NORMAL_MAP: coords[c] = normal[c]; break;
        default: ADD_FAILURE() << "no mode of generation for coordinate " << c << " of unit " << unit;
      }
    }
    const Column multiplied = times(state.textureMatrices[unit], coords);
    for (u32 c = 0; c < 4; ++c) vertex.texCoords[unit][c] = static_cast<float>(multiplied[c]);
  }
  fog(eye, vertex);
}

// The fog coordinate comes from its source. The layer works the factor out at each vertex, the chip at each pixel.
void Stage::fog(const std::array<double, 4>& eye, GlVertex& vertex) {
  // Replaces a fog coordinate that the vertex brought along.
  if (gl().fogCoordinateSource == GL_FRAGMENT_DEPTH) vertex.fogCoordinate = static_cast<float>(std::abs(eye[2]));
  // With a fragment program enabled, its own fog option decides whether there is fog and of which
  // mode, and the fixed-function enable and mode are ignored.
  const bool byProgram = gl().programEnables & ENABLE_FRAGMENT_PROGRAM;
  if (path != VertexPath::LAYER || !(byProgram ? gl().fragmentProgram->hasFogOption : gl().isEnabled(ENABLE_FOG)))
    return;
  const double c = vertex.fogCoordinate, density = gl().fogDensity;
  double factor = 1;
  switch (byProgram ? gl().fragmentProgram->fogOption : static_cast<FogModeIndex>(gl().fogMode)) {
    // With fog from 2 to 6, the scale is 1 / 4, and at 3 the factor is (6 - 3) / 4 = 0.75, the
    // share of the fragment's colour that is kept.
    case FogModeIndex::LINEAR: factor = (gl().fogEnd - c) * gl().fogScale; break;
    case FogModeIndex::EXP: factor = std::exp(-density * c); break;
    case FogModeIndex::EXP2: factor = std::exp(-std::pow(density * c, 2)); break;
    case FogModeIndex::NONE: break;
  }
  vertex.fogFactor = static_cast<float>(std::clamp(factor, 0.0, 1.0));
}

Vec4 StageTexture::at(const Vec4& coordinates) const {
  const TextureOutline& outline = object.outline;
  return texels[texelIndex(coordinates[1], outline.height, object.wrap[1]) * outline.width +
                texelIndex(coordinates[0], outline.width, object.wrap[0])];
}

// vertexStage captures this, so a copied or moved stage would go on transforming with the old one.
// chip_ works on the kernel inside system_, which has to be built first.
Stage::Stage(const StageSetup& setup)
    : vertexStage([this](GlVertex& vertex) { transform(vertex); }),
      path(setup.path),
      hasBackBuffer(setup.backBuffer),
      width(setup.width),
      height(setup.height),
      system_(systemFor(setup)),
      chip_(system_.kernel) {
  // Buffers are added in the order of their numbers, which keeps the index into expected_ equal to
  // the place that is read back.
  for (u32 place = FRONT_BUFFER; place <= (hasBackBuffer ? BACK_BUFFER : FRONT_BUFFER); ++place) {
    expected_.emplace_back(width, height, BACKGROUND, setup.depthBits, place);
    system_.part<GlBuffers>().write(place, std::vector(width * height, BACKGROUND_PIXEL));
  }
  system_.part<GlBuffers>().write(DEPTH_BUFFER, std::vector(width * height, expected_[0].farthestWord()));
}

// Joins the share group of the stage's first context, but isn't made current; switchTo does that.
// The contexts are kept in a list, so the reference holds until destroyContext removes this one.
GlLayer& Stage::addContext() {
  GlLayer& context = otherContexts_.emplace_back(system_.process, &system_);
  EXPECT_TRUE(context.createContext());
  return context;
}

void Stage::switchTo(GlLayer& context, bool flushesFirst) {
  if (flushesFirst) layer().flush();
  current_ = &context;
  // Without a flush, a context that was current before is merely selected again, leaving the
  // other's batch open, as if each were current on its own thread. One that never was current must
  // still be given the window.
  if (flushesFirst || !context.hasBeenCurrent()) {
    EXPECT_TRUE(context.makeCurrent(system_.window));
  }
}

std::vector<GlLayer*> Stage::addShareGroup(u32 count) {
  std::vector<GlLayer*> group;
  for (u32 index = 0; index < count; ++index) {
    // The first context shares with none and the others with it, so the group is apart from that
    // of the stage's first context.
    GlLayer& context = otherContexts_.emplace_back(system_.process, group.empty() ? nullptr : group.front());
    context.part<GlTextures>();
    group.push_back(&context);
  }
  for (GlLayer* context : group) EXPECT_TRUE(context->createContext());
  return group;
}

void Stage::destroyContext(GlLayer& context) {
  // Returns early on failure, before the context that the stage still draws with is destroyed.
  // After a successful call the caller's reference is dangling.
  ASSERT_NE(&context, current_);
  context.destroyContext();
  otherContexts_.remove_if([&](const GlLayer& other) { return &other == &context; });
}

StageTexture Stage::addTexture(u32 width, u32 height) {
  // Seeded by a running count: textures of one stage differ from each other, yet come out the same
  // on every run.
  Random random(++textureCount_);
  Bytes bytes;
  std::vector<Vec4> texels(width * height);
  for (Vec4& texel : texels) {
    // The bytes are stored as blue, green, red, alpha, while the texel keeps red first.
    for (u32 channel : {2, 1, 0, 3}) texel[channel] = bytes.emplace_back(random.below(256)) / 255.0f;
  }
  return {layer().part<GlTextures>().create({.width = width, .height = height}, bytes), texels};
}

void Stage::bindTexture(u32 unit, GlTexture* texture) { layer().part<GlTextures>().bind(unit, texture); }

void Stage::transform(GlVertex& vertex) {
  // A copy, because the loop overwrites the position row by row, and the clip planes below are
  // measured against the untransformed position.
  const Vec4 object = vertex.position;
  const auto dot = [&](const float* row) { return std::inner_product(object.begin(), object.end(), row, 0.0f); };
  for (u32 row = 0; row < 4; ++row) vertex.position[row] = dot(&programs().matrix[4 * row]);
  for (u32 plane = 0; plane < vertex.clipDistances.size(); ++plane) {
    if (gl().enabledClipPlanes >> plane & 1) vertex.clipDistances[plane] = dot(gl().userClipPlanes[plane].plane);
  }
}

void Stage::clear(const Vec4& color, u32 mask) {
  std::ranges::copy(color, gl().clearColor);
  layer().part<GlBuffers>().clear(mask);
  for (ExpectedFrame& frame : expected_) frame.clear(gl(), mask);
}

void Stage::copyPixels(const Box& from, float rasterX, float rasterY, u32 type, GlBuffers::CopyEntry entry) {
  layer().part<GlBuffers>().copyPixels(from, rasterX, rasterY, std::nullopt, type, entry);
  const ExpectedFrame& source = expected_.at(gl().drawDrawable->framebuffer->readBuffer);
  for (ExpectedFrame& frame : expected_) frame.copyPixels(gl(), source, from, rasterX, rasterY, type, rasterColor);
  // The hook is emptied before it is called, so it runs once, even if it draws or copies itself.
  if (afterNextDraw) std::exchange(afterNextDraw, {})();
}

void Stage::swapBuffers() {
  EXPECT_TRUE(swapAndShow(layer()));
  expectBackBufferShown();
}

// Only for a stage with a back buffer; without one, at() throws.
void Stage::expectBackBufferShown() { expected_.at(FRONT_BUFFER).takeColors(expected_.at(BACK_BUFFER)); }

void Stage::turnRows() {
  Framebuffer& framebuffer = *gl().drawDrawable->framebuffer;
  // This moves no pixels, so what has been drawn now reads the other way up, and the expected
  // frames are mirrored to match.
  framebuffer.yInverted = !framebuffer.yInverted;
  layer().procs().drawableChanged(layer().context());
  for (ExpectedFrame& frame : expected_) frame.mirrorRows();
}

void Stage::draw(PrimitiveMode mode, const std::vector<GlVertex>& vertices, const Shading& shading, u32 attributes) {
  GlDrawing& drawing = layer().part<GlDrawing>();
  drawing.vertexStage = vertexStage;
  EXPECT_EQ(drawing.draw(mode, vertices, attributes), DrawResult::DRAWN);
  // The coordinates and the normal that are not given have their initial current values, from which some are generated.
  std::vector<GlVertex> given = vertices;
  for (GlVertex& vertex : given) {
    for (u32 unit = 0; unit < FIXED_TEXTURE_UNITS; ++unit) {
      if (!(attributes >> (ATTRIBUTE_TEX_COORD0 + unit) & 1)) vertex.texCoords[unit] = {0, 0, 0, 1};
    }
    if (!(attributes >> ATTRIBUTE_NORMAL & 1)) vertex.normal = GlVertex{}.normal;
    if (!(attributes >> ATTRIBUTE_FOG & 1)) vertex.fogCoordinate = GlVertex{}.fogCoordinate;
  }
  expect(mode, std::move(given), shading);
  if (afterNextDraw) std::exchange(afterNextDraw, {})();
}

void Stage::expect(PrimitiveMode mode, std::vector<GlVertex> vertices, const Shading& shading) {
  if (programs().runsFixedFunctionVertices())
    std::ranges::for_each(vertices, [&](GlVertex& v) { shadeFixedFunction(v); });
  // Has to follow the fixed-function shading, which needs the position in object space, before
  // vertexStage replaces it.
  std::ranges::for_each(vertices, vertexStage);
  const bool hasBackColors =
      programs().runsFixedFunctionVertices() && gl().isEnabled(ENABLE_LIGHTING) && twoSidedLighting(gl());
  for (u32 place = 0; place < expected_.size(); ++place) {
    // A buffer without an entry takes the shading of the draw, and one with an entry takes its
    // own. An empty entry means that the program writes no colour there: the frame is still drawn,
    // since depth and stencil may change, with the draw's shading as a filler.
    const auto own = shadingByPlace.find(place);
    const std::optional<Shading> taken = own == shadingByPlace.end() ? shading : own->second;
    expected_[place].draw(gl(), mode, vertices, taken ? *taken : shading, fragmentDepth, hasBackColors,
                          programWritesColor && taken);
  }
}

const ChipActivity& Stage::activity() {
  // Every context's batch, as each may have drawn without a flush.
  if (current_ != &system_ && system_.hasContext()) system_.flush();
  for (GlLayer& context : otherContexts_) {
    if (&context != current_ && context.hasContext()) context.flush();
  }
  // Comes last, so that the other contexts' batches are submitted before the figures are read.
  layer().finish();
  return chip_.activity();
}

// An empty result means that all buffers match. Depth and stencil are compared once, with the
// first frame, as the colour buffers share one depth buffer.
std::string Stage::differences() {
  GlBuffers& buffers = layer().part<GlBuffers>();
  std::string differences;
  for (u32 place = 0; place < expected_.size(); ++place) {
    if (const std::string found = expected_[place].compare(buffers.read(place)); !found.empty())
      differences += (place == BACK_BUFFER ? "in the back buffer: " : "") + found;
  }
  if (const std::string depth = expected_[0].compareDepthAndStencil(buffers.read(DEPTH_BUFFER)); !depth.empty())
    differences += "in the depth buffer: " + depth;
  return differences;
}

}  // namespace testkit
