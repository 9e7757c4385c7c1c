/*
 * Compares the fragment programs made for OpenGL's texture environments with the same equations
 * worked out on the CPU. A test sets units, modes and formats in the rig, has a program selected
 * for them, runs it with known colours and one flat texel per unit, and holds the result against a
 * colour computed from the same state. State must be set before selecting, because shading runs
 * whatever the last selection bound. Further tests look at the sample requests, the written token
 * stream, failing allocations and the precedence of an application's own program.
 */
#include <algorithm>
#include <cmath>

#include "testkit/support/allocations.h"
#include "testkit/support/seeds.h"
#include "tests/opengl/programs/program_rig.h"

namespace testkit {
namespace {

using namespace dev;

constexpr u32 FORMATS[] = {GL_ALPHA, GL_LUMINANCE, GL_LUMINANCE_ALPHA, GL_INTENSITY, GL_RGB, GL_RGBA};

float clamped(float value) { return std::clamp(value, 0.0f, 1.0f); }

// As much of a texture as selecting a program looks at. It has one colour.
struct FlatTexture {
  // The object refers to a pointer inside the same struct, so a copied or moved FlatTexture would
  // still lead to the old one's level. The rig keeps them in an array whose elements stay put.
  FlatTexture() {
    object.faces[0].levels = &levelPointer;
    object.target = TextureTarget::TWO_D;
    object.neededLevels = 1;
    level.format = &format;
    format.baseFormat = GL_RGBA;
  }

  TextureObject object{};
  TextureLevel level{};
  TextureLevel* levelPointer = &level;
  TextureFormatDescriptor format{};
  Vec4 texel{};
};

// Both sides of a comparison read this one state: shade() through the selected program, expected()
// straight from gl() and the textures.
class TexEnvRig : public ProgramRig {
 public:
  explicit TexEnvRig(bool caches = true) : ProgramRig({{Setting::CACHE_TEX_ENV_PROGRAMS, caches}}) {}
  // The units point into the textures array, which is destroyed before the base class is. Clearing
  // them here keeps the base from being left with dangling pointers.
  ~TexEnvRig() { enableUnits(0); }

  // Bit n stands for unit n, so 0b1101 enables units 0, 2 and 3. All three masks get the same
  // value, and a disabled unit loses its texture.
  void enableUnits(u32 units) {
    gl().texturingEnables = gl().enabledUnits = gl().sampledUnits = units;
    for (u32 unit = 0; unit < FIXED_TEXTURE_UNITS; ++unit) {
      gl().textureUnits[unit].current = units >> unit & 1 ? &textures[unit].object : nullptr;
    }
  }

  // Changes only colours, the inputs that a program reads when it runs. Modes, formats and units
  // stay, so the program selected before must still fit.
  void shuffleColors(Random& random) {
    const auto shuffle = [&](auto& color) { std::ranges::generate(color, [&] { return random.real(0, 1); }); };
    shuffle(primary);
    shuffle(secondary);
    for (u32 unit = 0; unit < FIXED_TEXTURE_UNITS; ++unit) {
      shuffle(textures[unit].texel);
      shuffle(gl().textureEnvironments[unit].color);
    }
  }

  void select() { procs().refreshFragmentProgram(context(), false); }

  ShaderValue shade() {
    select();
    return shadeAsBound();
  }

  // Runs the bound program without selecting again, for tests that must see what an earlier
  // selection left behind.
  ShaderValue shadeAsBound() {
    Registers inputs{{COLOR, primary}, {SECONDARY_COLOR, secondary}};
    // The fourth component is 2, so a projective lookup shows: 8 / 2 gives 4 for the first two
    // components, and 1 / 2 gives a depth reference of 0.5.
    for (u32 unit = 0; unit < FIXED_TEXTURE_UNITS; ++unit) inputs[TEX_COORD0 + unit] = {8, 8, 1, 2};
    const auto sample = [&](const TextureRequest& request) {
      // Keeps the latest request of each unit. The answer is the unit's texel whatever the
      // coordinate, so wrong coordinates show only in the requests.
      requests[request.resource] = request;
      return shaderValue(textures[request.resource].texel);
    };
    return run(FRAGMENT, inputs, sample).outputs[0];
  }

  // ---- The equations of OpenGL.

  Vec4 expected() {
    Vec4 color = primary;
    for (u32 unit = 0; unit < FIXED_TEXTURE_UNITS; ++unit) {
      if (!(gl().enabledUnits >> unit & 1)) continue;
      // A copy, because the loop overwrites color channel by channel while a combiner may read the
      // alpha or all three colours of the incoming value.
      const Vec4 previous = color;
      const bool combines = gl().textureEnvironments[unit].mode == TexEnvMode::COMBINE;
      for (u32 c = 0; c < 4; ++c)
        color[c] = clamped(combines ? combined(unit, previous, c) : classic(unit, previous[c], c));
    }
    // The secondary colour is added once, after the last unit, and leaves alpha alone.
    for (u32 c = 0; c < 3 && gl().separateSpecular; ++c) color[c] = clamped(color[c] + secondary[c]);
    return color;
  }

  FlatTexture textures[FIXED_TEXTURE_UNITS];
  // Four different values, so that swapped channels show in the result.
  Vec4 primary{0.5f, 0.25f, 0.75f, 0.125f};
  Vec4 secondary{};
  std::map<u32, TextureRequest> requests;

 private:
  float classic(u32 unit, float previous, u32 c) {
    const TextureEnvironment& environment = gl().textureEnvironments[unit];
    const u32 format = textures[unit].format.baseFormat;
    const Vec4& texel = textures[unit].texel;
    const bool isAlpha = c == 3;
    // A channel that the format lacks passes through: alpha for luminance and RGB, the three
    // colours for an alpha texture.
    if (isAlpha ? format == GL_LUMINANCE || format == GL_RGB : format == GL_ALPHA) return previous;
    // Alpha is multiplied in the blend and add modes too, except for intensity, whose alpha
    // follows the colour equations.
    const bool modulates = isAlpha && format != GL_INTENSITY;
    switch (environment.mode) {
      case TexEnvMode::REPLACE: return texel[c];
      case TexEnvMode::DECAL:
        // An RGB decal covers the colour entirely. An RGBA one mixes by its own alpha: previous
        // 0.2, texel 0.6 and alpha 0.5 give 0.4.
        return isAlpha ? previous : format == GL_RGB ? texel[c] : std::lerp(previous, texel[c], texel[3]);
      case TexEnvMode::BLEND:
        return modulates ? previous * texel[c] : std::lerp(previous, environment.color[c], texel[c]);
      case TexEnvMode::ADD: return modulates ? previous * texel[c] : previous + texel[c];
      default: return previous * texel[c];
    }
  }

  float combined(u32 unit, const Vec4& previous, u32 c) {
    const TextureEnvironment& environment = gl().textureEnvironments[unit];
    // With DOT3_RGBA the colour function also writes alpha, so channel 3 then takes the colour's
    // sources, operands and function. Its scale remains the alpha scale, as the return statement
    // tests the channel and not this flag.
    const bool isAlpha = c == 3 && environment.rgbFunction != CombineFunction::DOT3_RGBA;
    // Sources 0 to 3 index the named colours, and 4 + n is the texture of unit n. Operands 0 and 1
    // read alpha, 2 and 3 the channel itself, and odd ones invert. Source 6 with operand 3 is thus
    // one minus this channel of texture 2.
    const auto argument = [&](u32 index, u32 channel) {
      const auto source = static_cast<u32>((isAlpha ? environment.alphaSources : environment.rgbSources)[index]);
      const auto operand = static_cast<u32>((isAlpha ? environment.alphaOperands : environment.rgbOperands)[index]);
      const Vec4 named[] = {textures[unit].texel, std::to_array(environment.color), primary, previous};
      const float value = (source < 4 ? named[source] : textures[source - 4].texel)[operand < 2 ? 3 : channel];
      return operand % 2 ? 1 - value : value;
    };
    const float a = argument(0, c), b = argument(1, c);
    float dot = 0;
    // Each channel is moved from 0..1 to be centred on zero. Two white arguments give 3 * 4 * 0.5
    // * 0.5 = 3, which expected() clamps to 1.
    for (u32 channel = 0; channel < 3; ++channel)
      dot += 4 * (argument(0, channel) - 0.5f) * (argument(1, channel) - 0.5f);
    // The order is that of CombineFunction's values, and both dot products share one result. Every
    // entry is computed whichever is picked, so all three sources must be in range even for a
    // function that uses one.
    const float results[] = {a * b, a, a + b, a + b - 0.5f, std::lerp(b, a, argument(2, c)), a - b, dot, dot};
    // The scale is stored as a shift: 0, 1 and 2 multiply by 1, 2 and 4.
    return results[static_cast<u32>(isAlpha ? environment.alphaFunction : environment.rgbFunction)] *
           static_cast<float>(1 << static_cast<u32>(c == 3 ? environment.alphaScale : environment.rgbScale));
  }
};

// OpenGL leaves decals of the other formats undefined.
bool isDefined(TexEnvMode mode, u32 format) {
  return mode != TexEnvMode::DECAL || format == GL_RGB || format == GL_RGBA;
}

TEST(TexEnv, ClassicModesFollowTheEquations) {
  TexEnvRig rig;
  Random random(1);
  for (u32 mode = 0; mode < static_cast<u32>(TexEnvMode::COMBINE); ++mode) {
    for (const u32 format : FORMATS) {
      if (!isDefined(TexEnvMode{mode}, format)) continue;
      rig.gl().textureEnvironments[2].mode = TexEnvMode{mode};
      rig.textures[2].format.baseFormat = format;
      // Unit 2 carries the tested mode alone, then between units 0 and 3 with a gap at unit 1,
      // then not at all, where only the primary and perhaps the secondary colour remain.
      for (const u32 units : {0b100u, 0b1101u, 0u}) {
        rig.enableUnits(units);
        rig.gl().separateSpecular = random.oneIn(2);
        rig.shuffleColors(random);
        EXPECT_TRUE(isNear(rig.shade(), rig.expected()))
            << "mode " << mode << ", format " << format << ", units " << units;
      }
    }
  }
}

// Needs the units enabled beforehand, since a source may name another unit's texture only if that
// unit is on. Otherwise the unit would have no meaning and expected() would not apply.
void shuffleUnit(TexEnvRig& rig, u32 unit, Random& random) {
  TextureEnvironment& environment = rig.gl().textureEnvironments[unit];
  // A reference into the texture, so the correction for undefined decals below reaches the rig as
  // well.
  u32& format = rig.textures[unit].format.baseFormat = random.pick(FORMATS);
  environment.mode = random.oneIn(4) ? TexEnvMode{random.below(5)} : TexEnvMode::COMBINE;
  if (!isDefined(environment.mode, format)) format = GL_RGBA;
  // Colour draws from all eight functions, alpha from the first six, which leaves out the dot
  // products.
  environment.rgbFunction = CombineFunction{random.below(8)};
  environment.alphaFunction = CombineFunction{random.below(6)};
  environment.rgbScale = CombineScale{random.pick({0u, 0u, 1u, 2u})};
  environment.alphaScale = CombineScale{random.pick({0u, 0u, 1u, 2u})};
  const auto source = [&] {
    const u32 other = random.below(FIXED_TEXTURE_UNITS);
    // The previous colour is listed twice, which makes results more likely to depend on the units
    // before.
    return CombineSource{random.oneIn(3) && (rig.gl().enabledUnits >> other & 1) ? 4 + other
                                                                                 : random.pick({0u, 1u, 2u, 3u, 3u})};
  };
  for (u32 index = 0; index < COMBINE_ARGUMENTS; ++index) {
    environment.rgbSources[index] = source();
    environment.alphaSources[index] = source();
    environment.rgbOperands[index] = CombineOperand{random.below(4)};
    // Alpha has only the two operands that read alpha.
    environment.alphaOperands[index] = CombineOperand{random.below(2)};
  }
}

TEST(TexEnv, RandomChainsFollowTheEquations) {
  for (const bool caches : {true, false}) {
    TexEnvRig rig(caches);
    for (u32 seed = 0; seed < seedCount(150); ++seed) {
      Random random(seed * 2 + caches);
      // Half the runs use any of the eight units, the others only the first three, for short
      // chains.
      rig.enableUnits(random.oneIn(2) ? random.below(256) : random.below(8));
      rig.gl().separateSpecular = random.oneIn(2);
      for (u32 unit = 0; unit < FIXED_TEXTURE_UNITS; ++unit) shuffleUnit(rig, unit, random);
      // Selecting first puts this state's program into the count below. The next selection differs
      // in colours alone and must create nothing, with or without caches.
      rig.select();

      const u32 created = rig.programs.createdCount;
      rig.shuffleColors(random);
      ASSERT_TRUE(isNear(rig.shade(), rig.expected())) << "seed " << seed;
      ASSERT_EQ(rig.programs.createdCount, created) << "colours are no part of the key";
    }
  }
}

TEST(TexEnv, AUnitWithoutMeaningPassesTheColourOn) {
  using Environment = TextureEnvironment&;
  const std::function<void(TexEnvRig&, Environment)> CASES[] = {
      [](TexEnvRig& rig, Environment) { rig.gl().textureUnits[0].current = nullptr; },
      // A texture that the layer finds incomplete has its base level still, but needs none.
      [](TexEnvRig& rig, Environment) { rig.textures[0].object.neededLevels = 0; },
      [](TexEnvRig&, Environment environment) { environment.mode = TexEnvMode{6}; },
      [](TexEnvRig& rig, Environment environment) {
        environment.mode = TexEnvMode::REPLACE;
        rig.textures[0].format.baseFormat = GL_DEPTH_COMPONENT;
      },
      [](TexEnvRig&, Environment environment) { environment.rgbFunction = CombineFunction{8}; },
      [](TexEnvRig&, Environment environment) { environment.alphaFunction = CombineFunction{17}; },
      [](TexEnvRig&, Environment environment) { environment.alphaScale = CombineScale{3}; },
      [](TexEnvRig&, Environment environment) { environment.rgbSources[1] = CombineSource{12}; },
      // The texture of a unit that samples none.
      [](TexEnvRig&, Environment environment) { environment.alphaSources[0] = CombineSource{4 + 5}; },
  };
  // A new rig for each case keeps one fault from reaching the next. The printed number is the
  // position in CASES.
  for (const auto& spoil : CASES) {
    TexEnvRig rig;
    rig.enableUnits(1);
    rig.gl().textureEnvironments[0].mode = TexEnvMode::COMBINE;
    spoil(rig, rig.gl().textureEnvironments[0]);
    EXPECT_TRUE(isNear(rig.shade(), rig.primary)) << &spoil - CASES;
  }
}

TEST(TexEnv, SamplesFollowTheTextures) {
  for (const bool caches : {true, false}) {
    TexEnvRig rig(caches);
    rig.enableUnits(0b11111);
    for (u32 unit : {0, 2, 3}) rig.textures[unit].object.target = TextureTarget::RECTANGLE;
    rig.gl().textureEnvironments[0].mode = TexEnvMode::BLEND;
    rig.gl().texCoordSizes = texCoordField(1, 4) | texCoordField(3, 4);
    rig.textures[1].format.formatId = FormatId::DEPTH24;
    rig.textures[1].object.compareMode = rig.textures[4].object.compareMode = 1;
    TextureFormatDescriptor palette{};
    palette.baseFormat = GL_ALPHA;
    rig.textures[4].format.baseFormat = GL_COLOR_INDEX;
    rig.textures[4].object.paletteFormat = &palette;
    // These texels leave the primary colour as it is only if each format is read rightly. Unit 4
    // is black with alpha 1: taken as its palette's alpha format it passes the colour on, taken as
    // RGBA it would not.
    for (FlatTexture& texture : rig.textures) texture.texel = {0, 0, 0, 1};
    for (u32 unit : {1, 2, 3}) rig.textures[unit].texel = {1, 1, 1, 1};

    // More builds than a record that kept its rectangle slots would have room for.
    for (u32 size = 1; size <= 1024; size *= 2) {
      for (u32 unit : {0, 2, 3}) {
        // The three rectangles differ in width, so a mixed-up size shows in the coordinates.
        rig.textures[unit].level.width = size << unit;
        rig.textures[unit].level.height = 16;
      }
      EXPECT_TRUE(isNear(rig.shade(), rig.primary));
      // Rectangle coordinates arrive in texels and are divided by the size. Unit 3 also divides by
      // its fourth component: at size 4 its width is 32, and 8 / 2 / 32 = 0.125, which is s / 16.
      const float s = 8.0f / static_cast<float>(size);
      EXPECT_EQ(rig.requests[0].coordinate, (std::array{s, 0.5f, 0.0f}));
      EXPECT_EQ(rig.requests[1].coordinate, (std::array{4.0f, 4.0f, 0.0f}));
      EXPECT_EQ(rig.requests[2].coordinate, (std::array{s / 4, 0.5f, 0.0f}));
      EXPECT_EQ(rig.requests[3].coordinate, (std::array{s / 16, 0.25f, 0.0f}));
      // Unit 4 asks for comparison too, but its format holds no depth, so its request carries no
      // reference.
      EXPECT_TRUE(rig.requests[1].reference == 0.5f && !rig.requests[4].reference);
    }
  }
}

// Whichever allocation fails, the chip has the program for the state, or the draw is the OpenGL layer's.
TEST(TexEnv, AProgramThatCannotBeMadeLeavesTheDrawToTheLayer) {
  for (const bool caches : {true, false}) {
    for (u64 index = 0; !testing::Test::HasFailure(); ++index) {
      TexEnvRig rig(caches);
      // Leaves the program for no units bound, so a failure in the next selection meets a stale
      // program that must not be used for the draw.
      rig.select();
      rig.enableUnits(1);
      rig.textures[0].texel = {0.5f, 1, 0.25f, 1};
      AllocationWatch watch;
      watch.failAllAfter(index);
      rig.select();
      watch.stopFailing();
      // With either gate closed the draw goes to the layer and the bound program doesn't matter.
      // Otherwise it is run as bound, because selecting again, now that memory is back, would hide
      // the failure.
      if (!(rig.context().closedGates() & (GATE_TEXTURE_FAILED | GATE_FRAGMENT_STAGE))) {
        EXPECT_TRUE(isNear(rig.shadeAsBound(), rig.expected())) << "allocation " << index << (caches ? ", cached" : "");
      }
      // Once a selection finishes without meeting the limit, every allocation it makes has had its
      // turn.
      if (!watch.hasFailed()) break;
    }
  }
}

TEST(TexEnv, WritesTheLayersStreamFormat) {
  TexEnvRig rig(false);
  rig.enableUnits(0b10);
  rig.gl().drawBufferCount = 2;
  const std::vector<u32> expected = {0xFFFF0000,  //
                                     0x00113A03, 0x000F0801, 0x06881001, 1,
                                     1,  // TEX t1, texcoord[1], texture[1], 2D
                                     0x00222604, 0x000F0809, 0x06881009, 0x06880801,  // MUL t9, color, t1
                                     0x00310803, 0x000F0400, 0x06880809,              // MOV color[0], t9
                                     0x00310803, 0x000F0401, 0x06880809,              // MOV color[1], t9
                                     0x0000FFFF};
  // The second build for the same state must write the same words again from the start of the
  // stream.
  for (u32 build = 0; build < 2; ++build) {
    rig.select();
    const u32* stream = rig.context().dev.uncachedTexEnvProgram->instructionStream;
    EXPECT_EQ(std::vector(stream, stream + expected.size()), expected);
  }
}

TEST(TexEnv, AProgramOfTheApplicationTakesPrecedence) {
  TexEnvRig rig;
  const auto select = [&] { rig.context().hooks().selectFragmentProgram(rig.context(), false); };
  rig.programs.use(FRAGMENT, "MOV result.color, 2;");
  const norl3d::TokenProgram* own = &rig.shader(FRAGMENT);

  GlslProgramRecord glsl{};
  glsl.fragmentStage = reinterpret_cast<GlNamedObject*>(&glsl);
  // With nothing bound beforehand, the null below shows that the selection bound no program while
  // a GLSL one is current.
  rig.context().renderContext().bindPixelShader(norl3d::NO_HANDLE);
  rig.gl().glslProgram->current = &glsl;
  select();
  EXPECT_EQ(rig.boundShader(rig, FRAGMENT), nullptr);
  rig.gl().glslProgram->current = nullptr;
  select();
  EXPECT_EQ(rig.boundShader(rig, FRAGMENT), own);
  rig.programs.useFixedFunction(FRAGMENT);
  EXPECT_TRUE(isNear(rig.shade(), rig.primary));
}

}  // namespace
}  // namespace testkit
