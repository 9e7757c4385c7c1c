// What the chip is told depends on the state that a draw has, not on how the context got there.

#include <cstdlib>
#include <sstream>

#include "tests/device/context/settings.h"

namespace norl3d {
namespace {

namespace op = testkit::op;
using testkit::Words;
using Picture = testkit::HeapReader::Snapshot;
using Values = std::vector<u32>;  // one for each setting

template <typename... Parts>
std::string text(const Parts&... parts) {
  std::ostringstream out;
  (out << ... << parts);
  return out.str();
}

// Where things lie in the heaps does depend on history. What lies there is in the snapshot.
void dropHeapAddresses(PlatformId platform, u32 key, Words& words) {
  if (platform == PlatformId::P2) {
    if (key >> 8 == op::INDIRECT_P2 >> 8 || key == op::LOAD_REGISTER) words.clear();
    return;
  }
  for (u32 opcode : {op::STATE_BASE, op::SYSTEM_INSTRUCTION, op::PIPELINED_POINTERS, op::BINDING_TABLE_POINTERS}) {
    if (key == opcode) words.clear();
  }
  for (u32 opcode :
       {op::SAMPLER_POINTERS_P8, op::VIEWPORT_POINTERS_P8, op::COLOR_CALC_POINTERS_P8, op::SCISSOR_POINTER_P8,
        op::VS_P8, op::GS_P8, op::PS_P8, op::VS_CONSTANTS_P8, op::GS_CONSTANTS_P8, op::PS_CONSTANTS_P8}) {
    if (key == opcode) words.clear();
  }
  if (key == op::CONSTANT_BUFFER) words[1] &= 0x3F;
}

Picture pictureOf(Scene& scene) {
  Picture picture = scene.heaps().snapshot();
  for (auto [key, words] : scene.chip.packets()) {
    dropHeapAddresses(scene.chip.platform(), key, words);
    if (key == op::VERTEX_ELEMENTS) {
      // The whole state has every element, and the unused ones are not valid.
      while (words.size() > 1 && words.end()[-1] == 0 && words.end()[-2] == 0) words.resize(words.size() - 2);
      words[0] = 0;
    }
    picture[text("packet ", std::hex, key)] = words;
  }
  return picture;
}

std::string differences(Picture a, Picture b) {
  std::string found;
  for (const auto& entry : b) a.try_emplace(entry.first);
  for (const auto& [name, words] : a) {
    const Words& other = b[name];
    const auto [x, y] = std::ranges::mismatch(words, other);
    if (words.size() != other.size()) {
      found += text(name, " has ", words.size(), " words, not ", other.size(), "; ");
    } else if (x != words.end()) {
      found += text(name, "[", x - words.begin(), "] is ", std::hex, *x, ", not ", *y, "; ");
    }
  }
  return found;
}

void setAll(Scene& scene, const Values& values, bool onlyObjects = false) {
  for (u32 i = 0; i < values.size(); ++i) {
    if (!onlyObjects || settings()[i].bindsObject) settings()[i].set(scene, values[i]);
  }
}

// Changes a scene at random, and keeps the values that each of its shadows has been given.
class History {
 public:
  History(Scene& scene, u32 seed) : scene_(scene), c_(scene.context()), random_(seed) { fillShadow(); }

  const Values& values() { return shadows_[c_.getCurrentStateShadow()]; }

  // Tells what it did.
  std::string advance() {
    std::string done = step();
    while (random_.oneIn(2)) done += ", " + step();
    return done;
  }

  // Some programs, or a geometry program and a topology, do not go together.
  void leaveDeadEnd() {
    for (u32 index = 0; index < LEADING_SETTINGS; ++index) change(index);
  }

 private:
  static constexpr u32 LEADING_SETTINGS = 13;  // the objects and the topology, on which the most depends

  std::string step() {
    if (random_.oneIn(16)) return destroyObject();
    if (random_.oneIn(24)) return changeShadow();
    return change(random_.below(random_.oneIn(4) ? LEADING_SETTINGS : static_cast<u32>(settings().size())));
  }

  std::string change(u32 index) {
    settings()[index].set(scene_, shadows_[c_.getCurrentStateShadow()][index] = random_.next());
    return settings()[index].name;
  }

  // What was bound is made again, most often under a handle that something else has had.
  std::string destroyObject() {
    const u32 kind = random_.below(valueOf(ObjectKind::COUNT));
    for (u32 i = 0; i < 3; ++i) scene_.destroy(static_cast<ObjectKind>(kind), random_.below(Scene::VARIANTS));
    setAll(scene_, values(), true);
    return text("destroy objects of kind ", kind);
  }

  std::string changeShadow() {
    const u32 action = random_.below(4);
    const Handle other = std::next(shadows_.begin(), random_.below(static_cast<u32>(shadows_.size())))->first;
    if (action == 0) {
      EXPECT_TRUE(c_.selectStateShadow(c_.createStateShadow()));
      fillShadow();
    } else if (action == 1) {
      EXPECT_TRUE(c_.selectStateShadow(other));
    } else if (action == 2) {
      if (c_.copyStateShadow(other)) shadows_[c_.getCurrentStateShadow()] = shadows_[other];
    } else {
      c_.destroyStateShadow(other);
      if (other != DEFAULT_STATE_SHADOW) shadows_.erase(other);
    }
    setAll(scene_, values(), true);
    return std::array{"new shadow", "select shadow", "copy shadow", "destroy shadow"}[action];
  }

  void fillShadow() {
    Values& values = shadows_[c_.getCurrentStateShadow()] = Values(settings().size());
    for (u32& value : values) value = random_.next();
    for (u32 slot : {0, 2}) scene_.setElement(slot, DrawRig::ATTRIBUTES[slot]);
    setAll(scene_, values);
  }

  Scene& scene_;
  RenderContext& c_;
  testkit::Random random_;
  std::map<Handle, Values> shadows_;
};

struct Chip {
  const char* name;
  u32 firstSeed;
  PlatformId platform;
  FeatureWords features = {};
};

using enum Feature;
const Chip CHIPS[] = {
    {"P2", 0, PlatformId::P2},
    {"P3", 1, PlatformId::P3},
    {"P4", 2, PlatformId::P4},
    {"P6", 3, PlatformId::P6},
    {"P7", 4, PlatformId::P7},
    {"P3Errata",
     5,
     PlatformId::P3,
     {INVALIDATE_STATE_ON_BASE_CHANGE, NO_EARLY_DEPTH, FIX_ALPHA_BLEND_FACTORS, FLUSH_ON_READ_BACK_ENABLE,
      TWO_VERTEX_ELEMENTS_MINIMUM, NEGATIVE_W_CLIP_FLAG, NO_XY_CLIP_FOR_STRIPS, CLIP_SCREEN_SPACE_POSITIONS,
      REPEAT_CONSTANT_URB_PACKET, CUBE_MODE_PER_SAMPLER, FLUSH_FOR_PIXEL_CONSTANTS}},
    {"P7Errata",
     6,
     PlatformId::P7,
     {KERNEL_CLIP_MODE, FLUSH_AFTER_CONSTANT_URB_CHANGE, FLUSH_BEFORE_URB_FENCE, FORCE_CLIP_MODE, ALWAYS_SEND_CONSTANTS,
      REALLOCATE_WHOLE_URB, FLUSH_ON_GS_DISABLE, DEPTH_PACKET_FOLLOWS_ENABLES}},
    {"P8", 7, PlatformId::P8},
};

void PrintTo(const Chip& chip, std::ostream* out) { *out << chip.name; }

class AnyHistory : public testing::TestWithParam<Chip> {};

// Where the seeds start: VX4_SETTER_HISTORY_FIRST runs histories that the usual range does not.
u32 firstSeedOfRange() {
  const char* first = std::getenv("VX4_SETTER_HISTORY_FIRST");
  return first ? static_cast<u32>(std::strtoul(first, nullptr, 10)) : 0;
}

// Empty when the draw is refused. The rig checks that the size which was asked for is the size that was written.
Picture drawn(Scene& scene) { return scene.draw().ok() ? pictureOf(scene) : Picture{}; }

// Only the first draw of a batch sends the whole state.
Picture drawnFromNothing(Scene& scene) {
  EXPECT_OK(scene.flush());
  scene.chip = testkit::ChipState(scene.chip.platform());
  return drawn(scene);
}

// A fresh context compiles every kernel, so most draws are compared with one that forgets all but its caches.
TEST_P(AnyHistory, LeavesTheChipAsTheWholeStateAndAFreshContextDo) {
  constexpr u32 DRAWS = 60, FRESH_INTERVAL = 12;
  const auto& [name, firstSeed, platform, features] = GetParam();
  u32 draws = 0, refusals = 0;
  for (u32 run = 0; run < testkit::seedCount(1); ++run) {
    const u32 seed = firstSeedOfRange() + run * std::size(CHIPS) + firstSeed;
    Scene scene(platform, features), forgetful(platform, features);
    History history(scene, seed);
    bool refused = false;
    for (u32 i = 1; i <= DRAWS; ++i, ++draws) {
      if (refused) history.leaveDeadEnd();
      const std::string where = text("seed ", seed, ", draw ", i, ", after ", history.advance());
      const Picture picture = drawn(scene);
      refusals += refused = picture.empty();

      setAll(forgetful, history.values());
      forgetful.context().invalidateAllState();
      ASSERT_EQ(differences(picture, drawnFromNothing(forgetful)), "") << where;
      if (i % FRESH_INTERVAL != 0) continue;

      Scene fresh(platform, features);
      setAll(fresh, history.values());
      ASSERT_EQ(differences(picture, drawn(fresh)), "") << where;
      ASSERT_EQ(differences(picture, drawnFromNothing(scene)), "") << where;
    }
  }
  EXPECT_LT(refusals, draws / 4);
}

// Changes of one setting that a short random run seldom meets in a state in which they matter.
TEST(ChangeOfOneSetting, RebuildsAllThatDependsOnIt) {
  using Change = void (*)(Scene&, RenderContext&);
  const struct {
    const char* name;
    Change change;
    Change before = [](Scene&, RenderContext&) {};
  } CHANGES[] = {
      {"the clip kernel's constants go", [](Scene&, RenderContext& c) { c.setViewportZClipEnable(false); }},
      {"no triangle is reversed", [](Scene&, RenderContext& c) { c.setPrimitiveTopology(Topology::TRIANGLE_LIST); }},
      {"the flat colour comes from another slot", [](Scene&, RenderContext& c) { c.setVertexAttributeMapping(1, 2); }},
      {"the point size is fetched", [](Scene&, RenderContext& c) { c.bindGeometryShader(NO_HANDLE); },
       [](Scene& scene, RenderContext& c) {
         c.bindVertexShader(NO_HANDLE);
         c.bindGeometryShader(scene.geometryShader());
         c.setFrontFillMode(FillMode::POINTS);
         scene.setElement(3, DeclarationKind::POINT_SIZE);
       }},
      {"the quads' kernel copies an element less, with no vertex program in a vertex stage that runs",
       [](Scene& scene, RenderContext&) { scene.setElement(3, DeclarationKind::TEXCOORD, false); },
       [](Scene& scene, RenderContext& c) {
         c.bindVertexShader(NO_HANDLE);
         c.setVertexTransformFlag(true);
         c.setPrimitiveTopology(Topology::QUAD_LIST);
         scene.setElement(3, DeclarationKind::TEXCOORD);
       }},
  };
  const auto prepare = [](Scene& scene, Change before) {
    RenderContext& c = scene.context();
    c.bindVertexShader(scene.vertexShader());
    c.bindPixelShader(scene.pixelShader(DrawRig::timesConstant(1)));
    c.setPixelShaderConstant(1, {1, 2, 3, 4});
    c.setPrimitiveTopology(Topology::TRIANGLE_STRIP);
    c.setViewportZClipEnable(true);
    c.setShadeMode(InterpolationMode::FLAT);
    c.setVertexStateFlag(true);
    before(scene, c);
  };
  for (const auto& [name, change, before] : CHANGES) {
    Scene scene(PlatformId::P7), fresh(PlatformId::P7);
    prepare(scene, before);
    ASSERT_OK(scene.draw());
    change(scene, scene.context());
    prepare(fresh, before);
    change(fresh, fresh.context());
    ASSERT_OK(fresh.draw());
    EXPECT_EQ(differences(drawn(scene), pictureOf(fresh)), "") << name;
  }
}

TEST_P(AnyHistory, SettingEverythingToWhatItIsAllocatesNothing) {
  for (u32 seed = firstSeedOfRange(); seed < firstSeedOfRange() + testkit::seedCount(2); ++seed) {
    Scene scene(GetParam().platform, GetParam().features);
    History history(scene, seed);
    while (scene.draw().failed()) history.leaveDeadEnd();
    const Values& values = history.values();

    const testkit::AllocationWatch watch;
    setAll(scene, values);
    const Status status = scene.draw();
    EXPECT_EQ(watch.attempts(), 0u) << "seed " << seed;
    EXPECT_OK(status);
  }
}

INSTANTIATE_TEST_SUITE_P(, AnyHistory, testing::ValuesIn(CHIPS), testing::PrintToStringParamName());

}  // namespace
}  // namespace norl3d
