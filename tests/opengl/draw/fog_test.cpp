#include "norl3d/device/context/render_context.h"
#include "opengl/hw4/dev/context/dev_context.h"
#include "testkit/gl_layer/test_layer.h"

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

}  // namespace
}  // namespace dev
