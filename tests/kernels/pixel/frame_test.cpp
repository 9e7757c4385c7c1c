/*
 * Shades 32 pixels with compiled pixel kernels and compares them with results worked out on the
 * CPU. Scenes come from two sources: Triangle runs the setup kernel on three vertices, so that
 * both kernels have to agree on the entry between them, while makeCoarseScene supplies planes
 * directly. Expectations come likewise from Triangle's own interpolation or from TokenInterpreter.
 * A test writes and declares a program, fills in a PsKernelKey, makes the scene and then shades.
 * Depths, coverage and state constants go in after setUp, which returns a new scene. Random draws
 * start from fixed seeds, so a failure repeats.
 */
#include <cmath>
#include <set>

#include "tests/kernels/pixel/pixel_fixture.h"

namespace norl3d {
namespace {

using namespace testkit;
using namespace tok;
using enum TokenOpcode;
using enum DeclarationKind;
using Mode = InterpolationMode;

// Eight blocks of four: pixel k is pixel k % 4 of block k / 4.
constexpr u32 PIXELS = 32;

// A triangle that goes through the setup kernel, and what its attributes are at a pixel.
class Triangle {
 public:
  // Attribute n of a vertex is input n of the pixel program. The last is the position, which that need not read.
  Triangle(Random& random, u32 attributes) {
    // The 1/w of the vertices differ (0.5, 2 and 1.25), so perspective and linear interpolation
    // give different values and a kernel that mixes them up is noticed. The corners must not lie
    // on one line, because blend() divides by twice the triangle's area, here 227.8125.
    primitive_.positions = {{-3.5f, -2.25f, 0.1f, 0.5f}, {14.0f, 1.5f, 0.6f, 2.0f}, {2.25f, 12.0f, 0.9f, 1.25f}};
    primitive_.provokingVertex = random.below(3);
    primitive_.backFacing = random.oneIn(2);
    for (u32 v = 0; v < 3; ++v) {
      UrbVertex& vertex = primitive_.vertices.emplace_back(attributes);
      for (u32 slot = 0; slot < attributes; ++slot) {
        vertex.setAttribute(
            slot, ShaderValue::of(random.real(-1, 1), random.real(-1, 1), random.real(-1, 1), random.real(-1, 1)));
      }
    }
  }

  // Replaces one attribute at the three vertices, for tests that need known signs where random
  // values will not do.
  void setAt(u32 slot, const std::array<ShaderValue, 3>& values) {
    for (u32 v = 0; v < 3; ++v) primitive_.vertices[v].setAttribute(slot, values[v]);
  }
  bool backFacing() const { return primitive_.backFacing; }

  // Throws where a test would use ASSERT, because GoogleTest allows that only in functions
  // returning void. The unit is given the register and read facts that the kernel itself reports,
  // so a wrong fact shows up as wrong planes.
  FragmentScene setUp(PlatformId platform, const SfKernelKey& key) const {
    RefPtr<UnitKernel> kernel;
    if (createSfKernel(KernelTarget(platform), key, kernel).failed()) throw KernelFault("no setup kernel");
    const UnitFacts& facts = kernel->facts();
    const SetupUnit unit(platform, kernel->getKernelBuffer().bytes(),
                         {facts.grfRegisterCount, facts.dispatchGrfStart, facts.urbReadOffset, facts.urbReadLength});
    FragmentScene scene;
    scene.primitive = {unit.run(primitive_), primitive_.positions[0].x, primitive_.positions[0].y, backFacing()};
    return scene;
  }

  // 1/w is linear on the screen and is blended without correction. at() divides by it, and the
  // position test expects it as the fourth component.
  float inverseW(PixelPlace place) const {
    return blend(place, [&](u32 v) { return primitive_.positions[v].inverseW; });
  }

  // What one channel should be at a pixel. Take a value of 1 at vertex 0 and 0 at the others, at
  // pixel (0, 0): linear gives 164.625 / 227.8125, about 0.72, while perspective gives 164.625 *
  // 0.5 / 189, about 0.44, because vertex 0 has the smallest 1/w.
  float at(PixelPlace place, u32 slot, u32 channel, Mode mode) const {
    const auto value = [&](u32 v) { return primitive_.vertices[v].attribute(slot).f(channel); };
    if (mode == Mode::FLAT) return value(primitive_.provokingVertex);
    // Relies on the order of the enumerators: LINEAR and those after it are taken as linear on the
    // screen, the remaining ones as needing the division by 1/w. Centroid modes are expected to
    // give the same values as the plain ones. Callers pass the mode that SHADE_MODE resolves to.
    if (mode >= Mode::LINEAR) return blend(place, value);
    return blend(place, [&](u32 v) { return value(v) * primitive_.positions[v].inverseW; }) / inverseW(place);
  }

  ShaderValue at(PixelPlace place, u32 slot, Mode mode) const {
    return ShaderValue::of(at(place, slot, 0, mode), at(place, slot, 1, mode), at(place, slot, 2, mode),
                           at(place, slot, 3, mode));
  }

 private:
  // Weights each vertex by the triangle that the pixel forms with the other two. At pixel (0, 0)
  // the doubled areas are 164.625, 36.9375 and 26.25, together 227.8125, so 1/w there is (164.625
  // * 0.5 + 36.9375 * 2 + 26.25 * 1.25) / 227.8125, about 0.83. Dividing by the sum also cancels
  // the sign of the winding. Outside the triangle a weight turns negative and the value is
  // extrapolated, as a plane would do.
  template <class Value>
  float blend(PixelPlace place, Value value) const {
    const auto area = [&](u32 a, u32 b) {
      const WindowPosition &p = primitive_.positions[a], &q = primitive_.positions[b];
      // The pixel stands at its whole coordinates here. The half that the position test adds to x
      // has no part in interpolation.
      return (p.x - float(place.x)) * (q.y - float(place.y)) - (q.x - float(place.x)) * (p.y - float(place.y));
    };
    return (area(1, 2) * value(0) + area(2, 0) * value(1) + area(0, 1) * value(2)) /
           (area(1, 2) + area(2, 0) + area(0, 1));
  }

  SetupPrimitive primitive_;
};

// Derives the setup key from the pixel key, so that both kernels agree on shade modes, fog input
// and barycentric setup. Entry n of `outputs` describes attribute n of the vertices, whether or
// not the program reads it, while the pixel inputs are those the program declares. Its inputs must
// therefore be declared before this is called.
SfKernelKey setupKeyOf(const FragmentTokenProgram& program, const PsKernelKey& pixelKey,
                       std::span<const DeclarationKind> outputs) {
  SfKernelKey key{.primitiveClass = PrimitiveClass::TRIANGLES,
                  .shadeModes = pixelKey.shadeModes,
                  .fogInputEnable = pixelKey.fog.readsInput(),
                  .fogInputIndex = pixelKey.fog.inputIndex,
                  .barycentricSetup = pixelKey.barycentricSetup};
  for (u32 slot = 0; slot < outputs.size(); ++slot)
    key.upstreamOutputs[slot] = {true, ComponentKinds::all(outputs[slot])};
  for (const u32 index : program.getInputSet()) {
    key.pixelInputs[index] = {true, {program.getInputSet()[index].kinds}, program.getInputSet()[index].mode};
  }
  return key;
}

TEST(PixelFrame, InterpolatesAndClipsWhatTheSetupKernelDelivers) {
  struct Case {
    PlatformId platform;
    BarycentricSetup barycentrics;
    Mode texCoord;
    Mode color;
  };
  using enum BarycentricSetup;
  // The two modes differ in every row, so a kernel that used one of them for both kinds of input
  // would fail.
  const Case CASES[] = {
      {PlatformId::P3, BarycentricSetup::NONE, Mode::PERSPECTIVE, Mode::LINEAR},
      {PlatformId::P4, BarycentricSetup::NONE, Mode::LINEAR_CENTROID, Mode::PERSPECTIVE},
      {PlatformId::P7, BarycentricSetup::NONE, Mode::PERSPECTIVE_CENTROID, Mode::FLAT},
      {PlatformId::P6, PERSPECTIVE, Mode::PERSPECTIVE, Mode::FLAT},
      {PlatformId::P7, LINEAR, Mode::FLAT, Mode::LINEAR},
      {PlatformId::P6, BOTH, Mode::LINEAR, Mode::PERSPECTIVE},
      {PlatformId::P7, BOTH, Mode::PERSPECTIVE, Mode::LINEAR},
  };
  constexpr DeclarationKind OUTPUTS[] = {COLOR, TEXCOORD, SECONDARY_COLOR, CLIP_DISTANCE, POSITION};
  // The program never reads this slot. It matters to the pixel kernel only through the clip set of
  // the key.
  constexpr u32 CLIP_SLOT = 3;
  Random random(1);
  for (const auto& [platform, barycentrics, texCoord, color] : CASES) {
    const auto program = writeProgram(
        {make(MOVE, output(0), input(0)), make(MOVE, output(1), input(1)), make(MOVE, output(2), input(2))});
    for (u32 index = 0; index < 3; ++index) {
      // SHADE_MODE leaves the choice to key.shadeModes.color, so inputs 0 and 2 follow `color`
      // while input 1 keeps its own mode.
      program->declareInput(index, OUTPUTS[index], 0, MASK_XYZW, index == 1 ? texCoord : Mode::SHADE_MODE);
      program->declareOutput(index, COLOR, index, MASK_XYZW);
    }
    PsKernelKey key = COLOR_KEY;
    key.shadeModes.color = color;
    key.barycentricSetup = barycentrics;
    const bool clips = barycentrics != LINEAR;
    key.clipSetCount = clips;
    // The mask names Y and Z alone. X and W are -1 at every vertex, so a kernel that tested them
    // too would discard every pixel.
    key.clipSetMasks[0] = clips ? MASK_Y | MASK_Z : 0;

    Triangle triangle(random, std::size(OUTPUTS));
    // Y and Z change sign between the vertices, so that some pixels stay and others go. For a
    // pixel at (0, 0) the linear Y is (-1.7 * 164.625 + 0.9 * 36.9375 + 0.4 * 26.25) / 227.8125,
    // about -1.04, which discards it.
    triangle.setAt(CLIP_SLOT, {ShaderValue::of(-1.0f, -1.7f, 2.0f, -1.0f), ShaderValue::of(-1.0f, 0.9f, -0.6f, -1.0f),
                               ShaderValue::of(-1.0f, 0.4f, 1.1f, -1.0f)});
    SfKernelKey setupKey = setupKeyOf(*program, key, OUTPUTS);
    // With no clip set in the pixel key, the setup kernel must not see clip distances in this slot
    // either. The values stay negative in places, and no pixel may be discarded for them.
    if (!clips) setupKey.upstreamOutputs[CLIP_SLOT].kinds = ComponentKinds::all(GENERIC);
    const FragmentScene scene = triangle.setUp(platform, setupKey);

    std::vector<ShaderOutputs> expected(PIXELS);
    for (u32 k = 0; k < PIXELS; ++k) {
      const PixelPlace place = placeOf(scene, k);
      // Without barycentric coordinates the planes of the distances are those on the screen.
      const ShaderValue distances =
          triangle.at(place, CLIP_SLOT, barycentrics == BarycentricSetup::NONE ? Mode::LINEAR : Mode::PERSPECTIVE);
      // One negative distance is enough to discard a pixel; a distance of exactly 0 keeps it.
      expected[k].discarded = clips && (distances.f(CHANNEL_Y) < 0 || distances.f(CHANNEL_Z) < 0);
      if (expected[k].discarded) continue;
      expected[k].outputs = {
          {0, triangle.at(place, 0, color)}, {1, triangle.at(place, 1, texCoord)}, {2, triangle.at(place, 2, color)}};
      // The fourth component of the secondary colour is expected as 0 whatever the vertices hold.
      expected[k].outputs[2].bits[CHANNEL_W] = 0;
    }
    // Guards the scene itself. With clipping the number of discarded pixels must be neither 0 nor
    // 32, which both leave no remainder, or one of the two outcomes would go untested. Without
    // clipping it is 0.
    ASSERT_EQ(std::ranges::count(expected, true, &ShaderOutputs::discarded) % PIXELS != 0, clips);
    EXPECT_TRUE(shadesAs({KernelTarget(platform), *program, key}, scene, expected, 1e-4f)) << u32(barycentrics);
  }
}

// Pixels 3, 10, 17, 24 and 31 are left uncovered. Source depths stay below 1 and destination
// depths start at 1, so one cannot pass for the other. Coverage is a multiple of 17: pixel 1 gets
// 5 * 17 = 85 and pixel 3 gets 15 * 17 = 255. As 5 and 16 share no factor, 16 pixels in a row get
// 16 different values.
void giveDepthsAndCoverage(FragmentScene& scene) {
  for (u32 k = 0; k < PIXELS; ++k) {
    scene.blocks[k / 4].pixels[k % 4] = {.covered = k % 7 != 3,
                                         .sourceDepth = float(k) / PIXELS,
                                         .destinationDepth = 1 + float(k),
                                         .coverage = static_cast<u8>(k * 5 % 16 * 0x11)};
  }
}

TEST(PixelFrame, GivesThePositionAndTheFace) {
  Random random(2);
  for (u32 k = 0; k < 8; ++k) {
    // The face is expected as a mask, so that AND with the bits of 16.0f leaves 16.0 for a front
    // face and 0.0 for a back face. Adding it to the position lets one output show both inputs.
    const auto program =
        writeProgram({make(AND, temp(0), input(1).x(), imm(16.0f)), make(ADD, output(0), input(0), temp(0))});
    program->declareInput(0, POSITION, 0, MASK_XYZW, Mode::LINEAR);
    program->declareInput(1, FRONT_FACING, 0, MASK_X, Mode::FLAT);
    program->declareOutput(0, COLOR, 0, MASK_XYZW);
    const Triangle triangle(random, 1);
    const PlatformId platform = PIXEL_PLATFORMS[k % 4];
    FragmentScene scene = triangle.setUp(platform, setupKeyOf(*program, COLOR_KEY, std::array{POSITION}));
    const bool lowestRowFirst = k % 3 == 1;
    // The pair holds the position of row 0 and the step to the next row. Row 2 thus lies at 2.5
    // with the first pair and at 98.5 with the second.
    scene.windowRows = lowestRowFirst ? FragmentScene::WindowRows{0.5f, 1} : FragmentScene::WindowRows{100.5f, -1};
    giveDepthsAndCoverage(scene);

    std::vector<ShaderOutputs> expected(PIXELS, {.discarded = true});
    const float front = triangle.backFacing() ? 0.0f : 16.0f;
    for (u32 pixel = 0; pixel < PIXELS; ++pixel) {
      const PixelPlace place = placeOf(scene, pixel);
      if (!sampleOf(scene, pixel).covered) continue;
      const float y = lowestRowFirst ? float(place.y) + 0.5f : 100.5f - float(place.y);
      // Depth is expected from the pixel's sample, not from the triangle's plane, and the fourth
      // component is 1/w rather than w.
      expected[pixel] = {.outputs = {{0, ShaderValue::of(front + float(place.x) + 0.5f, front + y,
                                                         front + sampleOf(scene, pixel).sourceDepth,
                                                         front + triangle.inverseW(place))}}};
    }
    const FragmentShader shader(KernelTarget(platform), *program, COLOR_KEY);
    // Pins the number of widths, so that one that is no longer built cannot go unnoticed.
    EXPECT_EQ(shader.widths().size(), 3u);
    EXPECT_TRUE(shadesAs(shader, scene, expected, 1e-4f));
  }
}

TEST(PixelFrame, FogsTheColorByItsFormulaAndLeavesAlphaAndDepthAlone) {
  struct Case {
    FogMode mode;
    FogSource source;
    bool writesDepth = false;
  };
  using enum FogMode;
  // The rows that write depth check two things: fog by depth must use the written value, and fog
  // by coordinate must leave that value alone.
  const Case CASES[] = {{FogMode::NONE, FogSource::DEPTH},
                        {LINEAR, FogSource::DEPTH},
                        {LINEAR, FogSource::W},
                        {EXPONENTIAL, FogSource::DEPTH, true},
                        {EXPONENTIAL, FogSource::W},
                        {EXPONENTIAL, FogSource::FOG_COORDINATE},
                        {SQUARED_EXPONENTIAL, FogSource::DEPTH},
                        {SQUARED_EXPONENTIAL, FogSource::FOG_COORDINATE, true}};
  constexpr float BIAS = 1.1f, SCALE = 0.9f, DENSITY = 0.7f, SQUARED_DENSITY = 1.3f;
  // The fourth component lies far outside the range of a clamped colour, so fog that reached alpha
  // would show.
  const ShaderValue fogColor = ShaderValue::of(0.25f, 0.5f, 0.75f, 9.0f);
  Random random(3);
  for (u32 k = 0; k < std::size(CASES); ++k) {
    const auto [mode, source, writesDepth] = CASES[k];
    // Colour is output 1 and is written first; output 0 holds the depth. A kernel that took output
    // 0 for the colour would fog the wrong value. In rows that write no depth, output 0 is written
    // but not declared.
    const auto program =
        writeProgram({make(MOVE, output(1).saturated(), input(0)), make(MOVE, output(0).saturated(), input(0))});
    program->declareInput(0, COLOR, 0, MASK_XYZW, Mode::PERSPECTIVE);
    if (writesDepth) program->declareOutput(0, DEPTH, 0, MASK_Z);
    program->declareOutput(1, COLOR, 0, MASK_XYZW);
    PsKernelKey key = COLOR_KEY;
    key.fog = {.enabled = true, .mode = mode, .source = source};
    // Fog reads component Y of slot 1, which the program itself does not read. The setup kernel
    // delivers it because setupKeyOf passes the fog input on.
    if (key.fog.readsInput()) key.fog.inputIndex = key.fog.component = 1;
    key.shadeModes.fog = Mode::PERSPECTIVE;
    key.writesSourceDepth = writesDepth;

    const Triangle triangle(random, 3);
    const PlatformId platform = PIXEL_PLATFORMS[k % 4];
    const std::array outputs{COLOR, mode == FogMode::NONE ? FOG_FACTOR : FOG_COORDINATE, POSITION};
    FragmentScene scene = triangle.setUp(platform, setupKeyOf(*program, key, outputs));
    giveDepthsAndCoverage(scene);
    scene.stateConstants = {fogColor, ShaderValue::of(BIAS, SCALE, DENSITY, SQUARED_DENSITY)};

    const FragmentShader shader(KernelTarget(platform), *program, key);
    for (const u32 width : shader.widths()) {
      const std::vector<ShadedPixel> pixels = shader.shade(width, scene);
      for (u32 pixel = 0; pixel < PIXELS; ++pixel) {
        if (!pixels[pixel].alive) continue;
        const PixelPlace place = placeOf(scene, pixel);
        const auto color = [&](u32 c) { return std::clamp(triangle.at(place, 0, c, Mode::PERSPECTIVE), 0.0f, 1.0f); };
        // Chooses what the fog works on. The written depth is the saturated Z of the input,
        // because output 0 is declared as DEPTH through MASK_Z.
        const float x = key.fog.readsInput()     ? triangle.at(place, 1, CHANNEL_Y, Mode::PERSPECTIVE)
                        : source == FogSource::W ? 1 / triangle.inverseW(place)
                        : writesDepth            ? color(CHANNEL_Z)
                                                 : sampleOf(scene, pixel).sourceDepth;
        // Indexed by the value of the mode, so the entries must stay in the order of the
        // enumerators. With linear fog by depth, pixel 16 has depth 0.5 and a factor of 1.1 - 0.9
        // * 0.5 = 0.65: 65% of its own colour and 35% fog. Pixel 0 has depth 0, where 1.1 is
        // clamped to 1 and no fog is left.
        const float factors[] = {x, std::exp2(-DENSITY * x), std::exp2(-std::pow(SQUARED_DENSITY * x, 2.0f)),
                                 BIAS - SCALE * x};
        const auto fogged = [&](u32 c) {
          return std::lerp(fogColor.f(c), color(c), std::clamp(factors[valueOf(mode)], 0.0f, 1.0f));
        };
        const ShaderValue expected = ShaderValue::of(fogged(0), fogged(1), fogged(2), color(CHANNEL_W));
        ASSERT_TRUE(isClose(expected, pixels[pixel].colors.at(0)))
            << "case " << k << ", " << width << " wide, pixel " << pixel;
        // -1 stands for no depth at all. A written depth lies between 0 and 1, so the two cannot
        // be confused.
        ASSERT_NEAR(pixels[pixel].sourceDepth.value_or(-1), writesDepth ? color(CHANNEL_Z) : -1, 1e-4f);
      }
    }
  }
}

TEST(PixelFrame, TestsTheAlphaOfTheFirstTargetWhenThereAreSeveral) {
  constexpr float REFERENCE = 0.5f;
  constexpr u32 BYTE_REFERENCE = 128;
  for (u32 k = 0; k < 16; ++k) {
    // Output 0 is no colour, so that the first target is not simply the first output.
    const auto program = writePixelProgram({make(MOVE, output(1), input(0)), make(MOVE, output(2), input(1))}, 0);
    for (const u32 target : {0, 1}) program->declareOutput(1 + target, COLOR, target, MASK_XYZW);
    const PsKernelKey key{.colorWriteEnable = true,
                          .multipleColorOutputs = true,
                          .alphaTestEnable = true,
                          .alphaTestIsFloat = k >= 8,
                          .alphaTestFunction = static_cast<CompareFunction>(k % 8)};
    FragmentScene scene = makeCoarseScene(*program, k);
    AttributePlane& color = scene.primitive.entry[1];
    // Entry 1 holds the plane of input 0, which goes to output 1 and so to target 0, whose alpha
    // is tested. Steps of a quarter and an eighth are exact in binary, so alpha can be exactly
    // 0.5, which the equality functions need.
    color = {ShaderValue::all(0.25f), ShaderValue::all(-0.125f), ShaderValue::all(0.0f)};
    // The expectation compares with 0.5 in both formats. The scene must therefore avoid alphas on
    // which they disagree, such as 0.501, which is above 0.5 but is 127.755 in bytes and would
    // round to 128.
    scene.stateConstants[0] = key.alphaTestIsFloat ? ShaderValue::all(REFERENCE) : ShaderValue::all(BYTE_REFERENCE);

    std::vector<ShaderOutputs> expected = interpret(TokenInterpreter(*program), *program, scene);
    for (ShaderOutputs& pixel : expected) {
      const float alpha = pixel.outputs[1].f(CHANNEL_W);
      // In the order of the values 0 to 7 that the key casts to CompareFunction.
      const bool passes[] = {true, false, alpha<REFERENCE, alpha == REFERENCE, alpha <= REFERENCE, alpha> REFERENCE,
                             alpha != REFERENCE, alpha >= REFERENCE};
      // The alpha of target 0 decides for both targets. The interpreter numbers its results by
      // output, 1 and 2, but the shader by target, hence the new numbers.
      pixel = passes[k % 8] ? ShaderOutputs{{{0, pixel.outputs[1]}, {1, pixel.outputs[2]}}}
                            : ShaderOutputs{.discarded = true};
    }
    // k / 8 moves the float half on by one platform, so each function meets two: function 0 runs
    // on platform 0 for k = 0 and on (8 + 1) % 4 = 1 for k = 8.
    EXPECT_TRUE(shadesAs({KernelTarget(PIXEL_PLATFORMS[(k + k / 8) % 4]), *program, key}, scene, expected)) << k;
  }
}

// One choice of the key's options and the program's outputs.
struct WriteCase {
  // Draws a whole case from its seed. Options come after those they depend on, such as replication
  // after dual-source blending. The && and || skip draws, so moving or adding one changes the rest
  // of the case for the same seed.
  explicit WriteCase(u32 seed) : random(seed), platform(PIXEL_PLATFORMS[seed % 4]) {
    for (bool* option : {&writesDepth, &key.writesSourceDepth, &key.passesDestinationDepth, &key.passesStencil}) {
      *option = random.oneIn(2);
    }
    key.colorWriteEnable = !random.oneIn(5);
    key.dualSourceBlend = random.oneIn(3);
    // Replication together with destination depth is ruled out because such a key does not
    // compile, as PixelKernel's test of refusals shows.
    key.replicatesColor = !key.dualSourceBlend && !key.passesDestinationDepth && random.oneIn(2);
    // If the key writes source depth but the program computes none, the value can only come from
    // the payload, which then has to hold it.
    key.sourceDepthInPayload = (key.writesSourceDepth && !writesDepth) || random.oneIn(3);
    key.antialiasInPayload = !key.replicatesColor && random.oneIn(2);
    // A dual-source message has no room for the coverage, so the key never asks to pass it.
    key.passesAntialias = key.antialiasInPayload && !key.dualSourceBlend;
    // Dual-source blending needs two colours. Otherwise there are 0 to 3, and 0 covers a thread
    // with no colour to write.
    colors = key.dualSourceBlend ? 2 : random.below(4);

    Code code;
    for (u32 k = 0; k < colors + writesDepth; ++k) {
      saturates[k] = random.oneIn(2);
      // The first and last selectors change with k, so outputs that were swapped would show. k is
      // at most 3, for three colours and a depth, which keeps 3 - k in range and the index within
      // `saturates`.
      code.push_back(make(MOVE, output(k).saturated(saturates[k]), input(0).swizzled(Swizzle(k, 2, 1, 3 - k))));
    }
    program = writeProgram(code);
    program->declareInput(0, COLOR, 0, MASK_XYZW, key.replicatesColor ? Mode::FLAT : Mode::LINEAR);
    for (u32 k = 0; k < colors; ++k) program->declareOutput(k, COLOR, k, MASK_XYZW);
    // Depth takes the number after the colours and comes from Y, where the fog test uses Z, so the
    // component has to follow the declared mask.
    if (writesDepth) program->declareOutput(colors, DEPTH, 0, MASK_Y);

    scene = makeCoarseScene(*program, seed);
    // Without slopes the plane is c0 at every pixel, which is what colorOf expects of a replicated
    // colour.
    if (key.replicatesColor) scene.primitive.entry[1].cx = scene.primitive.entry[1].cy = ShaderValue::all(0.0f);
    giveDepthsAndCoverage(scene);
  }

  // A replicated colour is expected as the input itself, without the swizzle of the program's
  // move, but still clamped if that move saturates.
  ShaderValue colorOf(u32 target, const ShaderOutputs& shaded, const PixelSample& sample) const {
    ShaderValue color = key.replicatesColor ? scene.primitive.entry[1].c0 : shaded.outputs.at(target);
    for (u32 c = 0; c < CHANNEL_COUNT; ++c) {
      float value = saturates[target] ? std::clamp(color.f(c), 0.0f, 1.0f) : color.f(c);
      // Coverage that cannot be passed is expected in the first colour's alpha instead. Pixel 1
      // has coverage 85, so its alpha is multiplied by 85 / 255, a third.
      if (key.dualSourceBlend && key.antialiasInPayload && c == CHANNEL_W) value *= float(sample.coverage) / 255;
      color.bits[c] = std::bit_cast<u32>(value);
    }
    return color;
  }

  // A failed ASSERT leaves only this function, so the caller has to wrap it in
  // ASSERT_NO_FATAL_FAILURE to stop the test.
  void check(const ShadedPixel& pixel, const ShaderOutputs& shaded, const PixelSample& sample) const {
    ASSERT_EQ(pixel.alive, sample.covered);
    if (!pixel.alive) return;
    const u32 targets = !key.colorWriteEnable ? 0 : key.dualSourceBlend ? 1 : colors;
    // With no target to write, one colour is still expected, since the thread has to end with a
    // write. Its value is not compared.
    ASSERT_EQ(pixel.colors.size(), std::max(targets, 1u));
    for (u32 target = 0; target < targets; ++target) {
      ASSERT_TRUE(isClose(colorOf(target, shaded, sample), pixel.colors.at(target))) << pixel.colors.at(target);
    }
    ASSERT_EQ(pixel.secondColor.has_value(), key.dualSourceBlend);

    const auto given = [](bool present, auto value) { return present ? std::optional(value) : std::nullopt; };
    const float depth = writesDepth ? shaded.outputs.at(colors).f(CHANNEL_Y) : sample.sourceDepth;
    ASSERT_EQ(pixel.sourceDepth, given(key.writesSourceDepth, depth));
    ASSERT_EQ(pixel.destinationDepth, given(key.passesDestinationDepth, sample.destinationDepth));
    if (!key.colorWriteEnable) return;
    // The second colour is compared as shaded, without the coverage that scales the first.
    // dualSourceBlend is tested before the optional is read.
    ASSERT_TRUE(!key.dualSourceBlend || isClose(shaded.outputs.at(1), *pixel.secondColor));
    ASSERT_EQ(pixel.coverage, given(key.antialiasInPayload && !key.dualSourceBlend, sample.coverage));
  }

  Random random;
  PlatformId platform;
  PsKernelKey key;
  u32 colors = 0;
  bool writesDepth = false;
  std::array<bool, 4> saturates{};
  RefPtr<FragmentTokenProgram> program;
  FragmentScene scene;
};

// Reads from the start of one width to the end of the buffer, so the count belongs to that width
// only if no other code follows it.
u32 countThreadEnds(const KernelBuffer& kernel, PlatformId platform, const PixelWidthFacts& width) {
  const KernelCode code(platform, kernel.bytes().subspan(width.codeOffset));
  return static_cast<u32>(std::ranges::count_if(code.steps(), [&](const Step& step) {
    return step.opcode == testkit::native::Opcode::SEND && readFraming(platform, wordsOf(step)).endOfThread;
  }));
}

// The pixel unit's model checks the lengths, and that the thread ends with the last of its writes.
TEST(PixelFrame, WritesWhatTheKeyAsksForAndEndsTheThreadOnce) {
  // Collected over all seeds, so that the check at the end fails if one of the three widths never
  // had a turn.
  std::set<u32> widths;
  for (u32 seed = 0; seed < seedCount(96); ++seed) {
    const WriteCase test(seed);
    const auto shaded = interpret(TokenInterpreter(*test.program), *test.program, test.scene);
    const FragmentShader shader(KernelTarget(test.platform), *test.program, test.key);
    for (const u32 width : shader.widths()) {
      SCOPED_TRACE("seed " + std::to_string(seed) + ", " + std::to_string(width) + " wide");
      widths.insert(width);
      const std::vector<ShadedPixel> pixels = shader.shade(width, test.scene);
      for (u32 k = 0; k < PIXELS; ++k)
        ASSERT_NO_FATAL_FAILURE(test.check(pixels[k], shaded[k], sampleOf(test.scene, k)));
    }
    // Eight-wide code comes last behind a dispatch prologue.
    if (test.platform == PlatformId::P7) continue;
    // P7 is left out because its widths have separate entry points with the 8-wide code in front,
    // as PixelKernel.SeparateEntryPointsAreAligned shows. A count from there would take in the
    // other widths too.
    EXPECT_EQ(countThreadEnds(shader.kernel().getKernelBuffer(), test.platform, shader.kernel().pixelFacts().simd8),
              1u);
  }
  EXPECT_EQ(widths.size(), 3u);
}

}  // namespace
}  // namespace norl3d
