/*
 * Checks how pixel kernels turn sampling, loading and size instructions into requests to the
 * texture unit. A test puts a function in the place of the texture, which answers from the request
 * itself, so a wrong coordinate or gradient shows up as a wrong colour. Where the kernel is meant
 * to ask something else than the interpreter, as with cube gradients, YUV and chroma keys, the
 * test works out the expected outputs separately. The scene carries that function, so it must be
 * set before the run that is to use it.
 */
#include <cmath>
#include <set>

#include "tests/kernels/pixel/pixel_fixture.h"

namespace norl3d {
namespace {

using namespace testkit;
using namespace tok;
using enum TokenOpcode;
using Dimension = ResourceDimension;

constexpr u32 RESOURCE = 2;
constexpr u32 SAMPLER = 1;

// Expects code that names the resource and sampler by the two constants above; they are declared
// here whether the code uses them or not.
RefPtr<FragmentTokenProgram> withResource(const Code& code, ResourceDimension dimension) {
  const auto program = writePixelProgram(code);
  program->declareResource(RESOURCE, dimension);
  program->markSamplerUsed(SAMPLER);
  return program;
}

// The sources of a sample each have modifiers of their own, and its destination an old value that a predicate keeps.
Code programOf(Random& random, TokenOpcode opcode) {
  const auto modified = [&](const TokenOperand& source) {
    return random.pick({source, -source, source.abs(), -source.abs()});
  };
  // Whatever is not a sample, so loads and size queries, gets whole-number addresses and a plain 0
  // in the sampler's place.
  const bool takesIntegers = !isSample(opcode);
  TokenInstruction tested = make(opcode, temp(1).masked(random.oneIn(2) ? MASK_XYZW : MASK_Y | MASK_W));
  // Half of the programs write y and w alone; x and z then have to keep what temp 1 was given
  // before. The same five sources are given to each opcode, however many it reads.
  tested.sources = {opcode == LOAD || isSample(opcode) ? modified(temp(0)) : temp(0),
                    resource(RESOURCE).swizzled(Swizzle::fromBits(random.next())),
                    takesIntegers ? imm(0) : sampler(SAMPLER), modified(input(1)), modified(constant(1))};
  // Input 0 is a multiple of 1/8, so adding or taking away 1/16 puts x, y and z midway between
  // such multiples and never at 0. The fourth channel goes from -2..2 to 0.5..4.5, so a projective
  // sample cannot divide by 0.
  Code code{make(ADD, temp(0), input(0), imm(0.0625f, -0.0625f, 0.0625f, 2.5f)), make(MOVE, temp(1), input(1))};
  // Converted from the absolute value, so that the integers start out non-negative; a load may
  // still negate them through its modifier.
  if (takesIntegers) code.push_back(make(F_TO_I, temp(0), temp(0).abs()));
  if (opcode < RESOURCE_SIZE_FLOAT) {
    if (random.oneIn(2)) tested.texelOffsets = {-3, 2, 7};
    tested.destinations[0].saturate = random.oneIn(3);
    // Negated and swizzled, so that x is written by the inverse of the predicate's y, and y by
    // that of its x. A kernel that dropped either step would keep the wrong channels.
    if (random.oneIn(2)) tested.predicate = -predicate().swizzled("yxwz");
    // Goes in ahead of the tested instruction, which may read the predicate, and is there even
    // when it does not.
    code.push_back(make(COMPARE_MASK_F, CompareCondition::LESS, predicate(), input(0), input(1)));
  }
  // The fourth size is the number of levels; what lies between is not a size in every dimension.
  if (opcode >= RESOURCE_SIZE_FLOAT && opcode <= RESOURCE_SIZE_RCP) tested.sources[1].swizzle = "xwwx";
  code.push_back(tested);
  code.push_back(make(MOVE, output(0), temp(1)));
  return code;
}

bool isRefused(PlatformId platform, TokenOpcode opcode, ResourceDimension dimension) {
  // True from P7 on, so for P8 too.
  const bool isP7 = platform >= PlatformId::P7;
  // The order of these rules matters, since each returns for its own opcodes, and the comparisons
  // rely on the order of the dimension enum.
  if (isOneOf(opcode, LOAD, LOAD_MULTISAMPLE)) return dimension == Dimension::NONE || dimension == Dimension::CUBE;
  if (!isSample(opcode)) return dimension <= Dimension::BUFFER && (!isP7 || opcode == RESOURCE_SIZE_RCP);
  // Has to precede the general rule below, which refuses buffers for samples: on P8 a plain sample
  // of a buffer compiles, while one with gradients does not.
  if (platform == PlatformId::P8 && dimension == Dimension::BUFFER) {
    return opcode == SAMPLE_GRADIENT ||
           (isDepthCompareSample(opcode) && !isOneOf(opcode, SAMPLE_COMPARE, SAMPLE_PROJ_COMPARE));
  }
  // On the platforms before P7 these three go no further than 2D textures: SAMPLE_COMPARE_BIAS on
  // a cube is refused on P4 and compiles on P7.
  const bool takesTwoCoordinates =
      !isP7 && isOneOf(opcode, SAMPLE_COMPARE_BIAS, SAMPLE_PROJ_COMPARE_BIAS, SAMPLE_PROJ_COMPARE_LEVEL);
  return dimension <= Dimension::BUFFER || (takesTwoCoordinates && dimension > Dimension::TEXTURE_2D);
}

// Cases that have no one meaning, or a test of their own below.
bool isLeftOut(PlatformId platform, TokenOpcode opcode, ResourceDimension dimension) {
  // Asked after isRefused has said no. Dimension NONE gets this far with size queries on P7 and
  // P8, which compile there but have no result to compare.
  const bool isArray = dimension == Dimension::TEXTURE_1D_ARRAY || dimension == Dimension::TEXTURE_2D_ARRAY;
  if (opcode == SAMPLE_GRADIENT) return dimension == Dimension::CUBE;
  return (isArray && isProjectiveSample(opcode) && platform >= PlatformId::P7) || dimension == Dimension::NONE;
}

// The gradients of an array's index mean nothing.
ShaderValue textureWithoutIndexGradients(TextureRequest request) {
  // The array index is the coordinate after the real ones: the second for 1D arrays, the third for
  // 2D arrays. 0 stands for a dimension without an index.
  const u32 index = request.dimension == Dimension::TEXTURE_1D_ARRAY   ? 1
                    : request.dimension == Dimension::TEXTURE_2D_ARRAY ? 2
                                                                       : 0;
  // The request is a copy, so the caller's gradients stay as they are. Interpreter and kernel both
  // ask through this function, which makes their index gradients equal before they can reach the
  // result.
  if (index != 0) request.gradientX[index] = request.gradientY[index] = 0;
  return syntheticTexture(request);
}

TEST(PixelSampling, EveryOpcodeOnEveryDimensionAsksWhatTheInterpreterAsks) {
  // Listed by itself, as the loop below covers just the run of enum values from LOAD to
  // RESOURCE_SIZE_RCP.
  std::vector<TokenOpcode> opcodes{LOAD_MULTISAMPLE};
  for (u32 number = valueOf(LOAD); number <= valueOf(RESOURCE_SIZE_RCP); ++number)
    opcodes.push_back(TokenOpcode(number));
  for (u32 seed = 0; seed < seedCount(1); ++seed) {
    Random random(seed);
    for (const TokenOpcode opcode : opcodes) {
      for (u32 number = 0; number <= valueOf(Dimension::CUBE); ++number) {
        const auto dimension = static_cast<ResourceDimension>(number);
        // One of the first three platforms in turn, so neighbouring dimensions of an opcode get
        // different ones, and three successive seeds would bring an opcode and dimension to all
        // three.
        const PlatformId older = PIXEL_PLATFORMS[(seed + number + valueOf(opcode)) % 3];
        for (const PlatformId platform : {older, PlatformId::P7, PlatformId::P8}) {
          FeatureWords features;
          if (random.oneIn(2)) features = {Feature::SAMPLE_1D_AS_2D, Feature::RESOURCE_SIZE_AS_FLOAT};
          const KernelTarget target(platform, features);
          // Drawn from the generator for refused cases too, whereas the scene's seed is drawn just
          // for those that run. A change to isRefused or isLeftOut therefore changes the programs
          // of all cases after it.
          const auto program = withResource(programOf(random, opcode), dimension);
          SCOPED_TRACE("dimension " + std::to_string(number));
          if (isRefused(platform, opcode, dimension)) {
            EXPECT_EQ(statusOfCompile(target, *program, COLOR_KEY), STATUS_INVALID) << "opcode " << u32(opcode);
          } else if (!isLeftOut(platform, opcode, dimension)) {
            FragmentScene scene = makeCoarseScene(*program, random.next());
            scene.uniforms.texture = textureWithoutIndexGradients;
            // Sizes returned as integers are compared bit for bit, since a tolerance for floats
            // says nothing about them.
            EXPECT_TRUE(
                runsAsInterpreted(target, *program, scene, opcode == RESOURCE_SIZE_UINT ? 0 : SHADER_TOLERANCE));
          }
        }
      }
    }
  }
}

TEST(PixelSampling, AOneDimensionalTextureBoundAsARowGetsVWhereverTheMessageReadsIt) {
  for (u32 number = valueOf(LOAD); number <= valueOf(SAMPLE_PROJ_COMPARE_LEVEL); ++number) {
    const auto opcode = TokenOpcode(number);
    for (const PlatformId platform : PIXEL_PLATFORMS) {
      // Seeded by the opcode inside the platform loop, so that each platform gets the same program
      // and scene for it.
      Random random(number);
      const auto program = withResource(programOf(random, opcode), Dimension::TEXTURE_1D);
      if (isRefused(platform, opcode, Dimension::TEXTURE_1D)) continue;
      FragmentScene scene = makeCoarseScene(*program, random.next());
      // This function and the flag below belong together: the one answers as a row of a 2D
      // texture, the other says that 1D textures are bound that way.
      scene.uniforms.texture = rowOf1DTexture;
      scene.uniforms.bindsOneDimensionalAsRows = true;
      EXPECT_TRUE(runsAsInterpreted(KernelTarget(platform), *program, scene))
          << "opcode " << number << " on platform " << valueOf(platform);
    }
  }
}

// (s, t, face) of a direction.
std::array<double, 3> onCubeFace(double x, double y, double z) {
  // The largest magnitude picks the face and scales the other two into -1..1; on a tie x goes
  // before y, and y before z. (2, -1, 0.5) gives s = -0.25, t = 0.5 on face 0. The direction must
  // not be zero, as it is divided by that magnitude.
  const double major = std::max({std::abs(x), std::abs(y), std::abs(z)});
  if (std::abs(x) == major) return {(x > 0 ? -z : z) / major, -y / major, x > 0 ? 0.0 : 1.0};
  if (std::abs(y) == major) return {x / major, (y > 0 ? z : -z) / major, y > 0 ? 2.0 : 3.0};
  return {(z > 0 ? x : -x) / major, -y / major, z > 0 ? 4.0 : 5.0};
}

TEST(PixelSampling, GradientsOnACubeBecomeThoseOfTheFaceThatIsHit) {
  // Packs seven numbers into four channels. The factor 3 tells s from t: 0.25 and 0.5 give 1.75,
  // and swapped they give 1.25.
  const auto weigh = [](double s, double t, double face, double sx, double tx, double sy, double ty) {
    return ShaderValue::of(float(s + 3 * t), float(face), float(sx + 3 * tx), float(sy + 3 * ty));
  };
  // The kernel's request already holds s, t and the face, with gradients in s and t, so it is
  // weighed as it stands.
  const auto asTheChipIsAsked = [&](const TextureRequest& r) {
    return weigh(r.coordinate[0], r.coordinate[1], r.coordinate[2], r.gradientX[0], r.gradientX[1], r.gradientY[0],
                 r.gradientY[1]);
  };
  std::set<double> faces;
  const auto byDifferences = [&](const TextureRequest& r) {
    // Both ends of a step must lie on one face, or the quotient would be meaningless. Input 0 is a
    // multiple of 1/8, so the offsets 0.01, 0.03 and 0.05 used below leave any two magnitudes at
    // least 0.02 apart, far more than such a step covers.
    constexpr double STEP = 1e-6;
    const auto at = [&](const TextureRequest::Vector& d, double k) {
      return onCubeFace(r.coordinate[0] + k * d[0], r.coordinate[1] + k * d[1], r.coordinate[2] + k * d[2]);
    };
    const auto [here, alongX, alongY] = std::array{at({}, 0), at(r.gradientX, STEP), at(r.gradientY, STEP)};
    // Collected over all seeds, so that the end of the test can show that each of the six faces
    // was hit.
    faces.insert(here[2]);
    return weigh(here[0], here[1], here[2], (alongX[0] - here[0]) / STEP, (alongX[1] - here[1]) / STEP,
                 (alongY[0] - here[0]) / STEP, (alongY[1] - here[1]) / STEP);
  };

  for (u32 seed = 0; seed < 10; ++seed) {
    // The offsets keep the direction off the cube's edges.
    const auto program = withResource(
        {make(ADD, temp(0), input(0), imm(0.01f, 0.03f, 0.05f, 0.0f)),
         make(SAMPLE_GRADIENT, output(0), -temp(0), resource(RESOURCE), sampler(SAMPLER), input(1), -constant(0))},
        Dimension::CUBE);
    FragmentScene scene = makeCoarseScene(*program, seed);
    scene.uniforms.texture = byDifferences;
    const auto expected = interpret(TokenInterpreter(*program), *program, scene);
    // Swapped after the interpreter has run: it asks with a direction, the kernel with a place on
    // a face.
    scene.uniforms.texture = asTheChipIsAsked;
    const FragmentShader shader(KernelTarget(PIXEL_PLATFORMS[seed % 5]), *program, COLOR_KEY);
    // There is no 32 wide kernel for this program.
    EXPECT_EQ(shader.widths(), (std::vector<u32>{8, 16}));
    EXPECT_TRUE(shadesAs(shader, scene, expected, 0.05f));
  }
  EXPECT_EQ(faces.size(), 6u);
}

TEST(PixelSampling, AYuvTexelIsConvertedByItsStandard) {
  struct Case {
    bool is709;
    ShaderValue crYCbAlpha;
    ShaderValue rgba;
  };
  // Y is taken from 0.0625 and scaled by 1.164, and Cr and Cb count from 0.5. In the second row
  // that gives 0.4375 * 1.164 = 0.50925, and red adds 1.596 * 0.1 to reach 0.66885. Alpha passes
  // through unconverted, and the saturated output clamps 2 to 1 and -1 to 0.
  const Case CASES[] = {
      {false, ShaderValue::of(0.5f, 0.0625f, 0.5f, 0.25f), ShaderValue::of(0.0f, 0.0f, 0.0f, 0.25f)},
      {false, ShaderValue::of(0.6f, 0.5f, 0.4f, 2.0f), ShaderValue::of(0.66885f, 0.46715f, 0.30745f, 1.0f)},
      {true, ShaderValue::of(0.6f, 0.5f, 0.4f, 0.5f), ShaderValue::of(0.68855f, 0.47725f, 0.29805f, 0.5f)},
      {true, ShaderValue::of(1.0f, 1.0f, 0.0f, 1.0f), ShaderValue::of(1.0f, 0.93125f, 0.03525f, 1.0f)},
      {false, ShaderValue::of(0.5f, 0.5f, 0.5f, -1.0f), ShaderValue::of(0.50925f, 0.50925f, 0.50925f, 0.0f)},
  };
  for (u32 k = 0; k < std::size(CASES); ++k) {
    const auto program = withResource(
        {make(SAMPLE, output(0).saturated(), input(0), resource(RESOURCE), sampler(SAMPLER))}, Dimension::TEXTURE_2D);
    PsKernelKey key = COLOR_KEY;
    // One bit for each sampler, so sampler 1 is bit 1: the standard's word is 2 for 709 and 0
    // otherwise.
    key.samplers = {.yuv = 1 << SAMPLER, .yuvStandard = static_cast<u16>(CASES[k].is709 << SAMPLER)};
    FragmentScene scene = makeCoarseScene(*program, k);
    scene.uniforms.texture = [&](const TextureRequest&) { return CASES[k].crYCbAlpha; };
    // One entry for each of the scene's 32 pixels. The interpreter is not asked, as the conversion
    // is set by the key and not by the program.
    const std::vector<ShaderOutputs> expected(32, {.outputs = {{0, CASES[k].rgba}}});
    // k also picks the platform, so there may be no more cases than platforms.
    EXPECT_TRUE(shadesAs({KernelTarget(PIXEL_PLATFORMS[k]), *program, key}, scene, expected, 1e-4f)) << k;
  }
}

// Also of a 1D texture that is bound as a row of a 2D one.
TEST(PixelSampling, AChromaKeyDiscardsThePixelsThatItMatches) {
  // Plain coordinates are multiples of 1/8, so remainders 0 and 0.125 are kept and 0.25 and 0.375
  // are not; none lies close to the limit of 0.2.
  const auto keeps = [](const TextureRequest& request) {
    return std::fmod(std::abs(request.coordinate[0]), 0.5f) < 0.2f;
  };
  for (u32 k = 0; k < 10; ++k) {
    // The platform repeats after five, so each one is tested with the mask both ways.
    const bool inverted = k >= 5;
    const Dimension dimension = k % 4 == 1 ? Dimension::TEXTURE_1D : Dimension::TEXTURE_2D;
    // The fourth coordinate of 0.5 doubles the others in a projective sample, so the key has to be
    // matched against the divided coordinate.
    const auto program =
        withResource({make(ASSEMBLE, temp(0), input(0).x(), input(0).y(), input(0).z(), imm(0.5f)),
                      make(k % 3 == 0 ? SAMPLE_PROJ : SAMPLE, output(0).masked(k % 2 ? MASK_XYZW : MASK_Y), temp(0),
                           resource(RESOURCE), sampler(SAMPLER))},
                     dimension);
    PsKernelKey key = COLOR_KEY;
    key.samplers = {.killPixel = 1 << SAMPLER, .killMaskInverted = static_cast<u16>(inverted << SAMPLER)};
    FragmentScene scene = makeCoarseScene(*program, 7);
    scene.uniforms.bindsOneDimensionalAsRows = true;
    scene.keepsPixel = keeps;
    // Puts the key's verdict into the colour, where it can be read back from the interpreter's
    // outputs.
    scene.uniforms.texture = [&](const TextureRequest& request) {
      return ShaderValue::all(keeps(request) ? 0.75f : 0.25f);
    };
    std::vector<ShaderOutputs> expected = interpret(TokenInterpreter(*program), *program, scene);
    for (ShaderOutputs& pixel : expected) {
      // Without inversion the pixels with 0.25 go, with it those with 0.75. Channel y is read
      // because both output masks write it, and the whole entry is replaced so that no colour of a
      // discarded pixel is compared.
      if ((pixel.outputs[0].f(CHANNEL_Y) > 0.5f) == inverted) pixel = {.discarded = true};
    }
    // Makes sure that the key discards some of the 32 pixels but not all of them.
    ASSERT_NE(std::ranges::count(expected, true, &ShaderOutputs::discarded) % 32, 0);
    EXPECT_TRUE(shadesAs({KernelTarget(PIXEL_PLATFORMS[k % 5]), *program, key}, scene, expected)) << k;

    const auto biased = withResource({make(SAMPLE_BIAS, output(0), input(0), resource(RESOURCE), sampler(SAMPLER))},
                                     Dimension::TEXTURE_2D);
    // The same key on a sample with a bias is refused at compile time.
    EXPECT_EQ(statusOfCompile(KernelTarget(PIXEL_PLATFORMS[k % 5]), *biased, key), STATUS_INVALID);
  }
}

}  // namespace
}  // namespace norl3d
