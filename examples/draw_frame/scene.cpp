/*
 * Paints a sky gradient, a tiled floor with a soft shadow and a striped ball, in that order, so
 * that later shapes cover earlier ones. The sky is drawn before the programs and the matrix are
 * set, while the floor and the ball depend on both. Those two build vertex lists on the CPU, bind
 * a texture of their own at index 0 and hand the vertices to GlDrawing. State passes from step to
 * step through the layer and its context.
 */
#include "examples/draw_frame/scene.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "testkit/gl_layer/gl_buffers.h"
#include "testkit/gl_layer/gl_drawing.h"
#include "testkit/gl_layer/gl_programs.h"
#include "testkit/gl_layer/gl_textures.h"

namespace {

using namespace dev;
using namespace testkit;
using enum PrimitiveMode;

// The eye is at the origin and looks down the negative z axis.
constexpr char VERTEX_PROGRAM[] = R"(!!ARBvp1.0
OPTION ARB_position_invariant;
MOV result.color, vertex.color;
MOV result.texcoord[0], vertex.texcoord[0];
MOV result.texcoord[1], vertex.normal;
MOV result.fogcoord.x, -vertex.position.z;
END)";

// One distant light. The texture's alpha says how glossy a surface is.
constexpr char FRAGMENT_PROGRAM[] = R"(!!ARBfp1.0
OPTION ARB_fog_linear;
PARAM light = program.local[0];
PARAM halfway = program.local[1];
TEMP texel, normal, shade;
TEX texel, fragment.texcoord[0], texture[0], 2D;
DP3 normal.w, fragment.texcoord[1], fragment.texcoord[1];
RSQ normal.w, normal.w;
MUL normal.xyz, fragment.texcoord[1], normal.w;
DP3_SAT shade.x, normal, light;
MAD shade.x, shade.x, 0.7, 0.35;
DP3_SAT shade.y, normal, halfway;
MAD_SAT shade.y, shade.y, 50, -49;
MUL shade.y, shade.y, shade.y;
MUL shade.y, shade.y, texel.w;
MUL texel, texel, fragment.color;
MAD result.color, texel, shade.x, shade.y;
END)";

// Both have length 1, because the fragment program normalises only the normal. HALFWAY is LIGHT
// plus the direction towards the viewer, (0, 0, 1), scaled back to length 1: (-0.48, 0.64, 1.6) /
// 1.789.
constexpr Vec4 LIGHT{-0.48f, 0.64f, 0.6f, 0}, HALFWAY{-0.268f, 0.358f, 0.894f, 0};
constexpr Vec4 HAZE{0.86f, 0.89f, 0.94f, 1}, ZENITH{0.25f, 0.45f, 0.8f, 1};
constexpr float FOG_START = 3, FOG_END = 22;

constexpr float FLOOR_LEVEL = -1.4f;
// The ball has radius 1, so a centre 1 above the floor makes it touch the floor.
constexpr Vec4 BALL_CENTRE{-0.3f, FLOOR_LEVEL + 1, -4.2f, 1};
constexpr u32 BALL_BANDS = 24, BALL_SEGMENTS = 48;

constexpr u32 LIT = attributeBits({ATTRIBUTE_POSITION, ATTRIBUTE_COLOR, ATTRIBUTE_NORMAL, ATTRIBUTE_TEX_COORD0});

// The point of the unit circle that lies so many turns round it.
std::pair<float, float> onCircle(double turns) {
  return {std::cos(2 * std::numbers::pi * turns), std::sin(2 * std::numbers::pi * turns)};
}

// Texels have alpha in the top byte, then red, green and blue.
void useTexture(GlLayer& layer, u32 width, const std::vector<u32>& texels) {
  GlTextures& textures = layer.part<GlTextures>();
  const std::span bytes(reinterpret_cast<const u8*>(texels.data()), texels.size() * sizeof(u32));
  // The height follows from the texel count, which must be a multiple of the width: 96 texels at
  // width 8 make 12 rows.
  textures.bind(0, &textures.create({.width = width, .height = static_cast<u32>(texels.size() / width)}, bytes));
}

// Without programs of the host's, the library makes its own.
void drawSky(GlLayer& layer) {
  std::ranges::copy(HAZE, layer.gl().clearColor);
  layer.part<GlBuffers>().clear(GL_COLOR_BUFFER_BIT);
  // The gradient starts at 0.1 because the floor ends just below that: at depth 22 the matrix of
  // usePrograms puts it at (2.4 * -1.4 + 0.25 * 22) / 22 = 0.097. The gap shows the clear colour,
  // which is also the fog colour.
  const GlVertex corners[] = {
      {{-1, 0.1f, 0, 1}, HAZE}, {{1, 0.1f, 0, 1}, HAZE}, {{1, 1, 0, 1}, ZENITH}, {{-1, 1, 0, 1}, ZENITH}};
  layer.part<GlDrawing>().draw(QUADS, corners);
}

void usePrograms(GlLayer& layer) {
  GlContext& gl = layer.gl();
  std::ranges::copy(HAZE, gl.fogColor);
  gl.fogEnd = FOG_END;
  gl.fogScale = 1 / (FOG_END - FOG_START);
  // From here on, shapes must wind anticlockwise as the eye sees them. Culling also removes the
  // far half of the ball.
  layer.enable(GL_CULL_FACE);

  GlPrograms& programs = layer.part<GlPrograms>();
  // The viewport must be set by now, since the matrix takes its aspect ratio from it.
  const float aspect = static_cast<float>(gl.viewport.width) / static_cast<float>(gl.viewport.height);
  // A frustum from the distance 1 to 41, with the horizon above the middle of the window.
  programs.matrix = {2.4f / aspect, 0, 0, 0, 0, 2.4f, -0.25f, 0, 0, 0, -1.05f, -2.05f, 0, 0, -1, 0};
  programs.use(ArbProgramKind::VERTEX, VERTEX_PROGRAM);
  GlPrograms::Record& fragmentProgram = programs.use(ArbProgramKind::FRAGMENT, FRAGMENT_PROGRAM);
  programs.setLocal(fragmentProgram, 0, LIGHT);
  programs.setLocal(fragmentProgram, 1, HALFWAY);
  layer.validate();
}

GlVertex onFloor(float x, float z, float brightness = 1) {
  // The two texture directions are perpendicular and equally long, so the tiles stay square,
  // turned by about 25 degrees. The shadow uses the same formula, so its pattern lines up with the
  // floor's.
  return {.position = {x, FLOOR_LEVEL, z, 1},
          .color = {brightness, brightness, brightness, 1},
          .texCoords = {Vec4{0.54f * x + 0.25f * z, 0.54f * z - 0.25f * x, 0, 1}},
          .normal = {0, 1, 0, 0}};
}

// The floor goes on behind the eye, so the clip kernel cuts it. The ball's shadow is a darker piece of it.
void drawFloor(GlLayer& layer) {
  constexpr u32 PALE = 0x00F2EDE2, DARK = 0x00465568;
  // An alpha of 0 in both colours keeps highlights off the floor.
  useTexture(layer, 2, {PALE, DARK, DARK, PALE});
  const GlVertex corners[] = {onFloor(-30, 2), onFloor(30, 2), onFloor(30, -FOG_END), onFloor(-30, -FOG_END)};
  layer.part<GlDrawing>().draw(QUADS, corners, LIT);

  const float centreX = BALL_CENTRE[0] + 0.5f, centreZ = BALL_CENTRE[2] - 0.3f;
  // Black in the middle and full brightness at the rim, so the shadow fades into the floor without
  // an edge.
  std::vector shadow{onFloor(centreX, centreZ, 0)};
  for (u32 segment = 0; segment <= BALL_SEGMENTS; ++segment) {
    const auto [x, z] = onCircle(static_cast<double>(segment) / BALL_SEGMENTS);
    // Subtracting z makes the fan wind anticlockwise from above; otherwise it would be culled.
    shadow.push_back(onFloor(centreX + 1.5f * x, centreZ - 1.3f * z));
  }
  layer.part<GlDrawing>().draw(TRIANGLE_FAN, shadow, LIT);
}

// Its axis leans towards the eye and to the right.
GlVertex onBall(u32 band, u32 segment) {
  const float s = static_cast<float>(segment) / BALL_SEGMENTS, t = static_cast<float>(band) / BALL_BANDS;
  // Half a turn from pole to pole: band 0 gives height 1 and radius 0, band 12 gives 0 and 1, band
  // 24 gives -1 and 0.
  const auto [height, radius] = onCircle(t / 2);
  const auto [east, north] = onCircle(s);
  // The pair is computed from the old values before either is assigned. As 0.8 and 0.6 squared add
  // up to 1, lengths are kept and the result still serves as a unit normal.
  const auto turn = [](float& a, float& b) { std::tie(a, b) = std::pair(0.8f * a - 0.6f * b, 0.6f * a + 0.8f * b); };
  float x = radius * east, y = height, z = -radius * north;
  turn(y, z);
  // The order of the turns matters. The pole (0, 1, 0) first becomes (0, 0.8, 0.6), then (0.48,
  // 0.64, 0.6).
  turn(y, x);
  return {.position = {BALL_CENTRE[0] + x, BALL_CENTRE[1] + y, BALL_CENTRE[2] + z, 1},
          .texCoords = {Vec4{s, t, 0, 1}},
          .normal = {x, y, z, 0}};
}

void drawBall(GlLayer& layer) {
  constexpr u32 WHITE = 0xB0F5F3EE, ROWS = 12;
  const std::vector<u32> stripes{0xB0E03C31, WHITE, 0xB0F5B81C, WHITE, 0xB02370C8, WHITE, 0xB02E9E5B, WHITE};
  // The first row is all white, which gives the ball a white cap around the pole of band 0.
  std::vector<u32> texels(stripes.size(), WHITE);
  for (u32 row = 1; row < ROWS; ++row) texels.insert(texels.end(), stripes.begin(), stripes.end());
  useTexture(layer, static_cast<u32>(stripes.size()), texels);

  for (u32 band = 0; band < BALL_BANDS; ++band) {
    std::vector<GlVertex> strip;
    // The last segment repeats the first position but has s = 1 instead of 0, so the texture does
    // not run backwards across the seam.
    for (u32 segment = 0; segment <= BALL_SEGMENTS; ++segment) {
      strip.insert(strip.end(), {onBall(band, segment), onBall(band + 1, segment)});
    }
    layer.part<GlDrawing>().draw(TRIANGLE_STRIP, strip, LIT);
  }
}

}  // namespace

void drawScene(GlLayer& layer) {
  drawSky(layer);
  usePrograms(layer);
  drawFloor(layer);
  drawBall(layer);
}
