// A texture's parameters, as the chip's sampler and surface records have them.

#include <bit>

#include <gmock/gmock.h>

#include "norl3d/core/format_caps.h"
#include "norl3d/device/context/render_context.h"
#include "norl3d/device/context/sampler_words.h"
#include "opengl/hw4/dev/context/dev_context.h"
#include "opengl/hw4/dev/programs/arb_translator.h"
#include "testkit/gl_layer/gl_programs.h"
#include "testkit/gl_layer/gl_shaders.h"
#include "tests/opengl/draw/texture_fixture.h"

namespace dev {
namespace {

using namespace testkit;
using namespace norl3d::sampler;
using enum TextureTarget;
using enum FilterIndex;
using norl3d::Field;
namespace surface = norl3d::surface;

using Fields = std::vector<std::pair<Field, u32>>;

// Looks only at the listed fields: what a case leaves out of its list may hold any value.
void expectFields(const Words& words, const Fields& expected) {
  for (const auto& [field, value] : expected)
    EXPECT_EQ(field.get(words), value) << "dword " << +field.dword << ", bit " << +field.low;
}

// Turns a level or bias into the sampler's fixed point: 64 steps to a level, in 11 bits, with
// negative values in two's complement. lod(1.625f) is 104, and lod(-3) is -192 & 0x7FF, which is
// 1856.
constexpr u32 lod(float level) { return static_cast<i32>(level * 64) & 0x7FF; }

// Six levels, from 32 texels down to 1, so the last is level 5, which is the MAX_LOD of the
// initial case.
constexpr TextureOutline MIPMAPPED{TWO_D, GL_RGBA8, 32, 32, 1, 6};

// A case changes the texture or the context after the texture is made, and lists only the fields
// it is about. With a base level of 1, a minimum LOD of 0.625 becomes 1.625; a minimum of 1e30
// stops at the maximum level, 2. A compressed cube ends where a face is one block wide: 32 >> 3 is
// 4 for S3TC, 32 >> 2 is 8 for FXT1.
const struct SamplerCase {
  const char* name;
  TextureOutline outline;
  void (*change)(GlLayer&, GlTexture&);
  Fields expected;
} SAMPLERS[] = {
    {"initial",
     MIPMAPPED,
     [](GlLayer&, GlTexture&) {},
     {{MIN_FILTER, 0},
      {MAG_FILTER, 0},
      {MIP_FILTER, 0},
      {MIN_LOD, 0},
      {MAX_LOD, lod(5)},
      {ADDRESS_U, 0},
      {SHADOW_FUNCTION, 2}}},
    {"trilinear, with an anisotropy that the settings ignore",
     MIPMAPPED,
     [](GlLayer&, GlTexture& t) { t.minFilter = LINEAR_MIPMAP_LINEAR, t.maxAnisotropy = 2; },
     {{MIN_FILTER, 1}, {MAG_FILTER, 0}, {MIP_FILTER, 3}}},
    {"the texture's anisotropy",
     MIPMAPPED,
     [](GlLayer& l, GlTexture& t) {
       // The case before has the same anisotropy of 2 and still gets MIN_FILTER 1; with the mode
       // set to 2 here, both linear filters become 2 and MIP_FILTER goes from 3 to 1.
       t.minFilter = LINEAR_MIPMAP_LINEAR, t.magFilter = LINEAR, t.maxAnisotropy = 2,
       l.settings()[Setting::ANISOTROPY_MODE] = 2;
     },
     {{MIN_FILTER, 2}, {MAG_FILTER, 2}, {MIP_FILTER, 1}}},
    {"forced anisotropy and bias",
     MIPMAPPED,
     [](GlLayer& l, GlTexture& t) {
       // The forced bias replaces the texture's: the result is lod(-3), the forced 3 with its sign
       // turned, and the texture's 1 is not added. The forced anisotropy of 16 meets a context
       // maximum of 4. Only the linear magnification filter becomes 2; the nearest minification
       // filter stays 0.
       t.minFilter = NEAREST_MIPMAP_LINEAR, t.magFilter = LINEAR, t.lodBias = 1, l.gl().maxAnisotropy = 4;
       l.settings()[Setting::FORCE_SAMPLING] = 1, l.settings()[Setting::FORCED_ANISOTROPY] = 16,
       l.settings()[Setting::FORCED_LOD_BIAS] = 3;
     },
     {{MIN_FILTER, 0}, {MAG_FILTER, 2}, {MIP_FILTER, 3}, {MAX_ANISOTROPY, 1}, {LOD_BIAS, lod(-3)}}},
    {"the two biases add up",
     MIPMAPPED,
     [](GlLayer& l, GlTexture& t) { t.lodBias = 1, l.gl().textureEnvironments[0].lodBias = 0.5f; },
     {{LOD_BIAS, lod(1.5f)}}},
    {"a bias beyond the limit",
     MIPMAPPED,
     [](GlLayer&, GlTexture& t) { t.lodBias = 100; },
     {{LOD_BIAS, lod(15.9375f)}}},
    {"levels count from the base",
     MIPMAPPED,
     [](GlLayer&, GlTexture& t) { t.baseLevel = 1, t.minLod = 0.625f, t.maxLod = 2.5f; },
     {{BASE_LEVEL, 1}, {MIN_LOD, lod(1.625f)}, {MAX_LOD, lod(3.5f)}}},
    {"the maximum level",
     MIPMAPPED,
     [](GlLayer&, GlTexture& t) { t.maxLevel = 2, t.minLod = 1e30f; },
     {{MIN_LOD, lod(2)}, {MAX_LOD, lod(2)}}},
    {"a negative maximum",
     MIPMAPPED,
     [](GlLayer&, GlTexture& t) { t.baseLevel = 2, t.maxLod = -1; },
     {{MIN_LOD, 0}, {MAX_LOD, 0}}},
    {"a compressed cube",
     {CUBE, GL_COMPRESSED_RGB_S3TC_DXT1, 32, 32, 1, 6},
     [](GlLayer&, GlTexture&) {},
     {{MAX_LOD, lod(3)}}},
    {"a cube of wider blocks",
     {CUBE, GL_COMPRESSED_RGB_FXT1, 32, 32, 1, 6},
     [](GlLayer&, GlTexture&) {},
     {{MAX_LOD, lod(2)}}},
    {"a volume wraps on three axes",
     {VOLUME, GL_RGBA8, 4, 4, 4},
     [](GlLayer&, GlTexture& t) {
       // Three different modes, so that an exchange of two axes shows. The case below sets one
       // mode on each axis, and a one-dimensional texture still gets 0 for the two that it lacks.
       t.wrap[0] = WrapIndex::CLAMP, t.wrap[1] = WrapIndex::MIRRORED_REPEAT, t.wrap[2] = WrapIndex::CLAMP_TO_BORDER;
     },
     {{ADDRESS_U, 2}, {ADDRESS_V, 1}, {ADDRESS_W, 4}}},
    {"a row wraps on one",
     {ONE_D, GL_RGBA8, 4, 1},
     [](GlLayer&, GlTexture& t) { std::ranges::fill(t.wrap, WrapIndex::CLAMP_TO_BORDER); },
     {{ADDRESS_U, 4}, {ADDRESS_V, 0}, {ADDRESS_W, 0}}},
};

TEST(TextureSampling, ParametersAndSettingsReachTheSampler) {
  for (const SamplerCase& test : SAMPLERS) {
    SCOPED_TRACE(test.name);
    TextureLayer layer;
    GlTexture& texture = layer.textures.create(test.outline);
    test.change(layer, texture);
    expectFields(layer.sample(texture).value().sampler, test.expected);
  }
}

TEST(TextureSampling, TheSurfaceDescribesTheStorage) {
  using enum norl3d::SurfaceFormat;
  using namespace surface;
  const auto code = norl3d::hardwareFormatCode;
  // Sizes and counts are stored less one: a width of 64 gives 63, four levels give MIP_COUNT 3,
  // and a pitch of 64 texels of 4 bytes gives 255. CUBE_FACES 63 has one bit for each of six
  // faces. depthMode is 0 where the format has no depth.
  const struct {
    TextureOutline outline;
    u32 depthMode;
    Fields expected;
  } CASES[] = {
      {{TWO_D, GL_RGBA8, 64, 8, 1, 4},
       0,
       {{TYPE, 1},
        {FORMAT, code(BGRA8_UNORM)},
        {WIDTH, 63},
        {HEIGHT, 7},
        {MIP_COUNT, 3},
        {PITCH, 255},
        {TILED, 1},
        {TILE_WALK_Y, 1},
        {MIP_LAYOUT, 0}}},
      {{VOLUME, GL_RGB5, 8, 4, 16}, 0, {{TYPE, 2}, {FORMAT, code(B5G6R5_UNORM)}, {DEPTH, 15}}},
      {{CUBE, GL_COMPRESSED_RGBA_S3TC_DXT3, 8, 8},
       0,
       {{TYPE, 3}, {FORMAT, code(RGBA_DXT3)}, {surface::CUBE_FACES, 63}}},
      {{TWO_D, GL_DEPTH_COMPONENT16}, GL_ALPHA, {{FORMAT, code(A16_UNORM)}}},
      {{TWO_D, GL_DEPTH_COMPONENT24}, GL_INTENSITY, {{FORMAT, code(I24X8_UNORM)}}},
      {{TWO_D, GL_DEPTH_COMPONENT16}, GL_LUMINANCE, {{FORMAT, code(L16_UNORM)}}},
      {{TWO_D, GL_DEPTH_COMPONENT24}, GL_LUMINANCE, {{FORMAT, code(L24X8_UNORM)}}},
  };
  TextureLayer layer;
  layer.kernel.tiling = ChipTiling::Y;
  for (const auto& test : CASES) {
    SCOPED_TRACE(&test - CASES);
    GlTexture& texture = layer.textures.create(test.outline);
    texture.depthTextureMode = test.depthMode;
    expectFields(layer.sample(texture).value().surface, test.expected);
  }

  GlTexture& texture = layer.textures.create({TWO_D, GL_DEPTH_COMPONENT16});
  texture.depthTextureMode = GL_RGB;
  EXPECT_FALSE(layer.sample(texture));
}

// The frames draw the sized formats; here are the floating and compressed ones, and a depth texture whose mode changes.
TEST(TextureSampling, TheBorderIsATexelOfTheBaseFormat) {
  // Four different components, so the result tells which one was taken. Luminance and intensity
  // repeat the first, a missing alpha becomes 1, and GL_ALPHA16F keeps the fourth, 0.8, whereas a
  // depth texture read as alpha takes the first, 0.1.
  constexpr std::array<float, 4> BORDER{0.1f, 0.9f, 0.5f, 0.8f};
  const struct {
    u32 internalFormat, depthMode;
    std::array<float, 4> expected;
  } CASES[] = {
      {GL_RGB32F, 0, {0.1f, 0.9f, 0.5f, 1}},
      {GL_RGBA16F, 0, BORDER},
      {GL_ALPHA16F, 0, {0, 0, 0, 0.8f}},
      {GL_LUMINANCE32F, 0, {0.1f, 0.1f, 0.1f, 1}},
      {GL_LUMINANCE_ALPHA16F, 0, {0.1f, 0.1f, 0.1f, 0.8f}},
      {GL_INTENSITY32F, 0, {0.1f, 0.1f, 0.1f, 0.1f}},
      {GL_COMPRESSED_RGB_S3TC_DXT1, 0, {0.1f, 0.9f, 0.5f, 1}},
      {GL_COMPRESSED_RGBA_S3TC_DXT1, 0, BORDER},
      {GL_SLUMINANCE8, 0, {0.1f, 0.1f, 0.1f, 1}},
      {GL_DEPTH_COMPONENT, GL_ALPHA, {0, 0, 0, 0.1f}},
      {GL_DEPTH_COMPONENT, GL_INTENSITY, {0.1f, 0.1f, 0.1f, 0.1f}},
      {GL_DEPTH_COMPONENT, GL_LUMINANCE, {0.1f, 0.1f, 0.1f, 1}},
  };
  TextureLayer layer;
  GlTexture& depth = layer.textures.create({.internalFormat = GL_DEPTH_COMPONENT});
  for (const auto& test : CASES) {
    SCOPED_TRACE(&test - CASES);
    // The depth cases share one texture, so its second and third modes have to replace what an
    // earlier draw has already used.
    GlTexture& texture = test.depthMode != 0 ? depth : layer.textures.create({.internalFormat = test.internalFormat});
    if (test.depthMode != 0) texture.depthTextureMode = test.depthMode;
    std::ranges::copy(BORDER, texture.borderColor);
    EXPECT_THAT(layer.sample(texture).value().borderColor,
                testing::ElementsAreArray(std::bit_cast<std::array<u32, 4>>(test.expected)));
  }
}

TEST(TextureSampling, AViewIsMadeAgainOnlyWhenTheLayerSaysItIsStale) {
  TextureLayer layer;
  GlTexture& texture = layer.textures.create(MIPMAPPED);
  layer.sample(texture);
  texture.lastLevel = 2;
  EXPECT_EQ(surface::MIP_COUNT.get(layer.sample(texture)->surface), 5u);
  // Until this flag is cleared, draws keep the view of levels 0 to 5 although lastLevel has
  // changed; whoever changes such a field has to clear it.
  texture.viewsValid = false;
  EXPECT_EQ(surface::MIP_COUNT.get(layer.sample(texture)->surface), 2u);
}

TEST(TextureSampling, TheLayerCompletesTheLevelsBeforeADrawAndBeforeOneIsRead) {
  TextureLayer layer;
  // Static, because a lambda without captures cannot reach an ordinary local vector; cleared,
  // because a static outlives a repeated run of the test.
  static std::vector<std::pair<i32, u32>> calls;
  calls.clear();
  layer.procs().completeTextureLevels = [](DevContext&, TextureObject&, i32 baseLevel, u32 level) {
    calls.emplace_back(baseLevel, level);
  };
  GlTexture& texture = layer.textures.create(MIPMAPPED);
  texture.baseLevel = 1;
  layer.sample(texture);
  layer.textures.read(texture, {3});
  EXPECT_THAT(calls, testing::ElementsAre(std::pair(1, 1u), std::pair(1, 3u)));
  EXPECT_FALSE(layer.procs().isTextureHardwareFormat(layer.context(), texture));
}

TEST(TextureSampling, TheLatestThousandSamplersCostNoAllocation) {
  TextureLayer layer;
  GlTexture& texture = layer.textures.create({});
  layer.textures.bind(0, &texture);
  const auto allocates = [&](u32 variant) {
    const AllocationWatch watch;
    texture.borderColor[0] = variant / 2048.0f;
    layer.procs().validateTextureUnits(layer.context());
    return watch.attempts() != 0;
  };
  // Fills the cache with 1024 different border colours. Using 0 again makes 1 the one unused for
  // longest, so 1024 pushes out 1 and neither 0 nor 2, and asking for 1 allocates anew. Were the
  // oldest made dropped instead, 0 would be gone.
  for (u32 variant = 0; variant < 1024; ++variant) ASSERT_TRUE(allocates(variant));
  EXPECT_FALSE(allocates(0));
  EXPECT_TRUE(allocates(1024));
  EXPECT_FALSE(allocates(0));
  EXPECT_FALSE(allocates(2));
  EXPECT_TRUE(allocates(1));
  EXPECT_EQ(layer.sample(texture)->borderColor[0], std::bit_cast<u32>(1 / 2048.0f));
}

// Another context's batch holds the link of the shared texture's storage, so listing it in this context's batch takes
// room, which the first allocation does not find. Whoever binds the texture, the unit keeps the view that it had, and
// the failure is reported: the texture environment closes the draw gate, an ARB program is refused for want of
// resources, and a GLSL program records the lack of memory.
TEST(TextureSampling, ASharedTextureThatFindsNoRoomInTheBatchLeavesTheUnitAsItWas) {
  enum class By { TEXTURE_ENVIRONMENT, ARB_PROGRAM, GLSL };
  for (const By by : {By::TEXTURE_ENVIRONMENT, By::ARB_PROGRAM, By::GLSL}) {
    SCOPED_TRACE(static_cast<int>(by));
    TextureLayer layer;
    GlLayer other(layer.process, &layer);
    ASSERT_TRUE(other.createContext() && other.makeCurrent(layer.window));
    GlTextures& textures = other.part<GlTextures>();
    GlTexture &shared = textures.create({}), &own = textures.create({});
    layer.fill(shared);
    layer.fill(own);
    layer.finish();
    GlslShader shader(other);
    GlPrograms::Record* program = nullptr;
    // Binds unit 0 by the path under test and answers whether it worked; program must be set
    // before the ARB path runs. GLSL marks the textures stale first, so that prepareForDraw looks
    // at the unit again.
    const auto bindUnits = [&]() -> bool {
      if (by == By::ARB_PROGRAM) return other.part<GlPrograms>().bind(*program) == ARB_OK;
      if (by == By::GLSL) {
        other.part<GlShaders>().markTexturesStale();
        return other.part<GlShaders>().prepareForDraw();
      }
      other.procs().validateTextureUnits(other.context());
      return !(other.context().dev.drawGateMask & GATE_TEXTURE_FAILED);
    };

    textures.bind(0, &shared);
    if (by == By::ARB_PROGRAM)
      program = &other.part<GlPrograms>().use(ArbProgramKind::FRAGMENT,
                                              "TEX result.color, fragment.texcoord[0], "
                                              "texture[0], 2D;");
    if (by == By::GLSL) {
      const GlslOperand sampler = shader.uniform(vec(1, GlslTypeCode::SAMPLER_2D));
      shader.assign(shader.output(), Construct::TEXTURE_2D, {sampler, shader.texCoord().swizzle("xy")});
      other.part<GlShaders>().use(shader.finish());
    }
    // Both textures are bound once while memory is plentiful, so their views exist before the
    // allocation fails, and the unit is left with the view of own.
    ASSERT_TRUE(bindUnits());
    textures.bind(0, &own);
    ASSERT_TRUE(bindUnits());
    const norl3d::Handle ownView = own.views.find(other.context());
    drawTextured(other);
    // Finishes this context's batch, so that shared has to be listed again; the draw in layer then
    // puts the storage into a batch that stays open until the last finish.
    other.finish();

    layer.textures.bind(0, &shared);
    layer.validate();
    drawTextured(layer);
    textures.bind(0, &shared);
    {
      AllocationWatch watch;
      watch.failAfter(0);
      EXPECT_FALSE(bindUnits());
      // Tells a failed allocation from a refusal for another reason. The watch ends with the
      // block, before the checks that follow.
      EXPECT_TRUE(watch.hasFailed());
    }
    EXPECT_EQ(other.context().renderContext().currentShadow().shaderViews[norl3d::ShaderStage::FRAGMENT][0], ownView);
    EXPECT_EQ(other.gl().firstError, by == By::GLSL ? GL_OUT_OF_MEMORY : GL_NO_ERROR);
    layer.finish();
  }
}

}  // namespace
}  // namespace dev
