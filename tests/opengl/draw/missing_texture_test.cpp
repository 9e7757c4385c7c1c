#include <functional>

#include "testkit/gl_layer/gl_programs.h"
#include "testkit/gl_layer/gl_shaders.h"
#include "tests/opengl/draw/texture_fixture.h"

namespace testkit {
namespace {

using namespace dev;
using enum FilterIndex;

// Four texels a side with room for three levels, of which only the first has an image; and one without an image.
struct Textures {
  explicit Textures(GlTextures& textures)
      : all(textures), texture(textures.create({.levelCount = 3})), empty(textures.create({})) {
    all.load(texture, Bytes(all.byteCount(texture)));
  }

  void loadLevels() {
    for (u32 level : {1u, 2u}) all.load(texture, Bytes(all.byteCount(texture, {level})), {level});
  }

  GlTextures& all;
  GlTexture& texture;
  GlTexture& empty;
};

// What unit 0 holds once the layer has settled its textures.
enum class Held { TEXTURE, EMPTY, STAND_IN, NOTHING };

// Each step changes a texture or the unit, and the layer hears of it by a verb or by validating every group. Each
// draws then.
struct Step {
  const char* what;
  std::function<void(Textures&)> change;
  bool validates;
  Held held;
};

void follow(TestLayer& layer, std::span<const Step> steps) {
  Textures textures(layer.part<GlTextures>());
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.change(textures);
    if (step.validates) layer.validate();
    drawTextured(layer);
    const TextureObject* current = layer.gl().textureUnits[0].current;
    const Held held = current == &textures.texture ? Held::TEXTURE
                      : current == &textures.empty ? Held::EMPTY
                      : current                    ? Held::STAND_IN
                                                   : Held::NOTHING;
    EXPECT_EQ(held, step.held);
  }
}

const auto bindTexture = [](Textures& t) { t.all.bind(0, &t.texture); };
const auto bindEmpty = [](Textures& t) { t.all.bind(0, &t.empty); };
const auto loadLevels = [](Textures& t) { t.loadLevels(); };
const auto discardImages = [](Textures& t) { t.all.redefine(t.texture, t.texture.outline); };
const auto keepEmptysImage = [](Textures& t) { t.all.keep(t.empty, Bytes(t.all.byteCount(t.empty))); };

// Completeness is worked out again whenever the levels, the filter or the range of levels change, and a bind or a load
// is seen by the next draw without a validation.
TEST(MissingTextures, FollowTheCompletenessOfTheTextureThatAProgramSamples) {
  TestLayer layer;
  layer.part<GlPrograms>().use(ArbProgramKind::FRAGMENT, "TEX result.color, fragment.texcoord[0], texture[0], 2D;");
  const Step STEPS[] = {
      {"its base level, filtered without mipmaps", bindTexture, false, Held::TEXTURE},
      {"a filter that reads mipmaps", [](Textures& t) { t.texture.minFilter = LINEAR_MIPMAP_NEAREST; }, true,
       Held::STAND_IN},
      {"a maximum level at the base", [](Textures& t) { t.texture.maxLevel = 0; }, true, Held::TEXTURE},
      {"the maximum level raised", [](Textures& t) { t.texture.maxLevel = 1000; }, true, Held::STAND_IN},
      {"the missing levels loaded", loadLevels, false, Held::TEXTURE},
      {"a base level beyond its levels", [](Textures& t) { t.texture.baseLevel = 3; }, true, Held::STAND_IN},
      {"the base level back", [](Textures& t) { t.texture.baseLevel = 0; }, true, Held::TEXTURE},
      {"a texture without images bound", bindEmpty, false, Held::STAND_IN},
      {"its image kept by the layer", keepEmptysImage, false, Held::EMPTY},
      {"bound again", bindTexture, false, Held::TEXTURE},
      {"its images discarded", discardImages, false, Held::STAND_IN},
  };
  follow(layer, STEPS);
}

// Under the texture environment the unit of an incomplete texture is disabled, and gets its texture back once the
// texture is complete.
TEST(MissingTextures, DisableTheUnitOfAnIncompleteTextureUnderTheEnvironment) {
  TestLayer layer;
  const Step STEPS[] = {
      {"its base level, filtered without mipmaps", bindTexture, false, Held::TEXTURE},
      {"a filter that reads mipmaps", [](Textures& t) { t.texture.minFilter = NEAREST_MIPMAP_LINEAR; }, true,
       Held::NOTHING},
      {"the missing levels loaded", loadLevels, false, Held::TEXTURE},
      {"a texture without images bound", bindEmpty, false, Held::NOTHING},
      {"its image kept by the layer", keepEmptysImage, false, Held::EMPTY},
      {"bound again", bindTexture, false, Held::TEXTURE},
      {"its images discarded", discardImages, false, Held::NOTHING},
  };
  follow(layer, STEPS);
}

// The layer marks the texture of a unit that the program leaves alone as well, so that the library finds the same of
// it whatever sampled the unit when the texture last changed: here a texture without images, first under the texture
// environment and then only under a program, and one that a program never samples.
TEST(MissingTextures, MarkTheTexturesOfUnitsThatNoProgramSamples) {
  for (const bool underTheEnvironmentFirst : {true, false}) {
    SCOPED_TRACE(underTheEnvironmentFirst ? "after the texture environment" : "under the program alone");
    TestLayer layer;
    Textures textures(layer.part<GlTextures>());
    textures.all.bind(0, &textures.texture);
    textures.all.bind(3, &textures.empty);
    if (underTheEnvironmentFirst) drawTextured(layer);
    layer.part<GlPrograms>().use(ArbProgramKind::FRAGMENT, "TEX result.color, fragment.texcoord[0], texture[0], 2D;");
    drawTextured(layer);
    EXPECT_EQ(layer.gl().textureUnits[3].current, &textures.empty);
    EXPECT_EQ(textures.empty.neededLevels, 0u);
    textures.all.load(textures.empty, Bytes(textures.all.byteCount(textures.empty)));
    drawTextured(layer);
    EXPECT_EQ(textures.empty.neededLevels, 1u);
  }
}

// A texture whose base level lies beyond its images, handed over by a layer that has not marked it incomplete, is read
// and bound on no route: the texture environment, ARB programs of both targets that it may have, and GLSL. Its unit
// is left as if it were empty, and GLSL's validation names it.
TEST(MissingTextures, AreNeverReadBeyondTheirLevels) {
  const struct Route {
    const char* name;
    TextureTarget target;
    const char* program;  // of ARB; none for the texture environment
    bool isGlsl = false;
  } ROUTES[] = {
      {"the texture environment", TextureTarget::TWO_D, nullptr},
      {"an ARB program", TextureTarget::TWO_D, "TEX result.color, fragment.texcoord[0], texture[0], 2D;"},
      {"an ARB program of rectangles", TextureTarget::RECTANGLE,
       "TEX result.color, fragment.texcoord[0], texture[0], RECT;"},
      {"GLSL", TextureTarget::TWO_D, nullptr, true},
  };
  for (const Route& route : ROUTES) {
    for (const i32 baseLevel : {1, 3, static_cast<i32>(MAX_TEXTURE_LEVELS), 20}) {
      SCOPED_TRACE(testing::Message() << route.name << ", base level " << baseLevel);
      TextureLayer layer;
      GlTexture& texture = layer.textures.create({.target = route.target});
      layer.fill(texture);
      texture.baseLevel = baseLevel;
      if (route.program) layer.part<GlPrograms>().use(ArbProgramKind::FRAGMENT, route.program);
      std::optional<GlslShader> shader;
      ProgramObject* program = nullptr;
      if (route.isGlsl) {
        shader.emplace(layer);
        shader->assign(shader->output(), Construct::TEXTURE_2D,
                       {shader->uniform(vec(1, GlslTypeCode::SAMPLER_2D)), shader->texCoord().swizzle("xy")});
        program = shader->finish();
        ASSERT_NE(program, nullptr);
        layer.part<GlShaders>().use(program);
      }
      layer.textures.bind(0, &texture);
      drawTextured(layer);
      layer.finish();
      EXPECT_EQ(texture.views.find(layer.context()), 0u);
      if (program) {
        EXPECT_EQ(layer.part<GlShaders>().validate(*program), std::vector<std::string>{"Incomplete texture"});
        layer.part<GlShaders>().use(nullptr);
      } else {
        EXPECT_EQ(layer.softwareDraws, 0u);
      }
    }
  }
}

}  // namespace
}  // namespace testkit
