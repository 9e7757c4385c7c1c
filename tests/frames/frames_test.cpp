#include "tests/frames/scenes.h"

namespace testkit {
namespace {

using norl3d::Feature;
using norl3d::PlatformId;
using enum Feature;

struct Family {
  PlatformId id;
  // Each scene runs without these, and again with them.
  std::vector<Feature> errata;
};

const Family FAMILIES[] = {
    {PlatformId::P3,
     {SEND_DEST_DEPENDENCY, READ_SEND_RESPONSE, CONSTANTS_THROUGH_RENDER_CACHE, LIMIT_SIMD32_PAYLOAD,
      TWO_VERTEX_ELEMENTS_MINIMUM, NEGATIVE_W_CLIP_FLAG, ADD_ZERO_TO_POSITION}},
    {PlatformId::P4, {LINEAR_SCRATCH_SIZE, ALIGN_STATE_TO_CACHE_LINE, LIMIT_VS_URB_ENTRIES, FORCE_CLIP_MODE}},
    {PlatformId::P6, {CLIP_SCREEN_SPACE_POSITIONS, REPEAT_CONSTANT_URB_PACKET, FLUSH_FOR_PIXEL_CONSTANTS}},
    {PlatformId::P7, {KERNEL_CLIP_MODE, NO_STATE_PREFETCH, ALWAYS_SEND_CONSTANTS, REALLOCATE_WHOLE_URB}},
};

class Frames : public testing::TestWithParam<Scene> {};

TEST_P(Frames, HaveTheColorsOfTheFormulas) {
  for (const Family& family : FAMILIES) {
    for (const VertexPath path : GetParam().paths) {
      for (const std::vector<Feature>& errata : {{}, family.errata}) {
        SCOPED_TRACE(testing::Message() << "family " << valueOf(family.id) << (errata.empty() ? "" : " with errata")
                                        << ", vertices by the " << (path == VertexPath::CHIP ? "chip" : "layer"));
        Stage stage({family.id, path, errata});
        GetParam().draw(stage);
        if (const std::string differences = stage.differences(); !differences.empty()) FAIL() << differences;
        EXPECT_NE(stage.activity().pixels, 0u);
        EXPECT_EQ(stage.activity().shadedVertices != 0, path == VertexPath::CHIP);
        EXPECT_EQ(stage.layer().softwareDraws, 0u);
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(FixedFunction, Frames, testing::ValuesIn(fixedFunctionScenes()),
                         testing::PrintToStringParamName());
INSTANTIATE_TEST_SUITE_P(ArbPrograms, Frames, testing::ValuesIn(arbProgramScenes()), testing::PrintToStringParamName());

}  // namespace
}  // namespace testkit
