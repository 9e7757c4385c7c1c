#include "norl3d/device/context/render_context.h"
#include "opengl/hw4/dev/context/dev_context.h"
#include "tests/opengl/draw/draw_rig.h"

namespace dev {
namespace {

using namespace testkit;
using norl3d::FogMode;

// Fog reaches the chip only as kernel code, so these read the state shadow that the kernel's key is made from.
TEST(Fog, IsTheChipsWhileItTransformsTheVerticesInTheModeThatIsInForce) {
  using enum FogModeIndex;
  const struct {
    bool softwareVertices;
    FogModeIndex mode;
    std::optional<FogModeIndex> programOption;  // NONE is a program without one
    bool isOnChip;
    FogMode sent;
  } CASES[] = {
      {false, LINEAR, {}, true, FogMode::LINEAR},       {false, EXP2, {}, true, FogMode::SQUARED_EXPONENTIAL},
      {false, LINEAR, EXP, true, FogMode::EXPONENTIAL}, {false, EXP, NONE, false, FogMode::NONE},
      {true, LINEAR, {}, false, FogMode::NONE},         {true, EXP, {}, false, FogMode::NONE},
  };
  for (const auto& test : CASES) {
    SCOPED_TRACE(&test - CASES);
    TestLayer layer({.prepare = [&](TestSystem& system) {
      system.process.settings[Setting::SOFTWARE_VERTICES] = test.softwareVertices;
    }});
    GlContext& gl = layer.gl();
    ArbFragmentProgramRecord program{};
    program.hasFogOption = test.programOption != NONE;
    program.fogOption = test.programOption.value_or(NONE);
    ArbFragmentProgramRecord* previous = std::exchange(gl.fragmentProgram, &program);
    gl.programEnables = test.programOption ? ENABLE_FRAGMENT_PROGRAM : 0;
    gl.fogMode = static_cast<u32>(test.mode);
    gl.fogEnd = 10;
    gl.fogScale = 0.25f;
    gl.fogDensity = 0.75f;

    EXPECT_EQ(gl.procs.updateFogMode(layer.context()), test.isOnChip);
    const auto& fog = layer.context().renderContext().currentShadow().api.fog;
    EXPECT_EQ(fog.mode, test.sent);
    if (test.sent == FogMode::LINEAR) {
      EXPECT_EQ(fog.linearCoefficients, (std::array{2.5f, 0.25f}));
    } else if (test.isOnChip) {
      EXPECT_EQ(fog.density, 0.75f);
    }
    gl.fragmentProgram = previous;
  }
}

// The layer's fog switch counts only for its own fragment stage: an ARB program asks by its option, and a GLSL
// fragment stage computes its own. Each class of primitive takes the switch when it is prepared.
TEST(Fog, IsSwitchedOnForTheFragmentStageThatAsksForIt) {
  enum class Stage { FIXED, ARB_WITH_FOG, ARB_WITHOUT_FOG, GLSL };
  const struct {
    bool fogEnabled;
    Stage stage;
    bool fogs;
  } CASES[] = {
      {false, Stage::FIXED, false},          {true, Stage::FIXED, true}, {false, Stage::ARB_WITH_FOG, true},
      {true, Stage::ARB_WITHOUT_FOG, false}, {true, Stage::GLSL, false}, {false, Stage::GLSL, false},
  };
  GlslProgramRecord glsl{};
  glsl.fragmentStage = reinterpret_cast<GlNamedObject*>(&glsl);
  for (const auto& test : CASES) {
    SCOPED_TRACE(&test - CASES);
    DrawRig layer;
    if (test.stage == Stage::ARB_WITH_FOG || test.stage == Stage::ARB_WITHOUT_FOG) {
      const char* option = test.stage == Stage::ARB_WITH_FOG ? "OPTION ARB_fog_exp; " : "";
      layer.part<GlPrograms>().use(ArbProgramKind::FRAGMENT, std::string(option) + "MOV result.color, 1;");
      layer.enable(GL_FRAGMENT_PROGRAM_ARB);
    }
    if (test.stage == Stage::GLSL) layer.gl().glslProgram->current = &glsl;
    layer.gl().enables = test.fogEnabled ? layer.gl().enables | ENABLE_FOG : layer.gl().enables & ~ENABLE_FOG;
    layer.validate(GROUP_FOG);

    const auto& api = layer.context().renderContext().currentShadow().api;
    for (const PrimitiveMode mode : {PrimitiveMode::TRIANGLES, PrimitiveMode::POINTS}) {
      layer.drawing.draw(mode, DrawRig::numbered(3));
      EXPECT_EQ(api.fog.enable, test.fogs) << static_cast<u32>(mode);
    }
    layer.gl().glslProgram->current = nullptr;
  }
}

}  // namespace
}  // namespace dev
