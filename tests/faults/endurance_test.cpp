// A long run on a chip that lags, with less memory than its textures need. The kernel driver's stand-in reports
// whatever is freed or overwritten under an unfinished batch.

#include <cstdlib>
#include <string>

#include "opengl/hw4/dev/draw/vertex_stream.h"
#include "opengl/hw4/dev/programs/arb_translator.h"
#include "testkit/chip/chip.h"
#include "testkit/gl_layer/gl_state_calls.h"
#include "testkit/support/seeds.h"
#include "tests/faults/canvas.h"

namespace testkit {
namespace {

using namespace dev;
using enum ArbProgramKind;

constexpr u32 UNITS = 3;
constexpr u32 LARGEST_SIDE = 256;
constexpr u64 LARGEST_TEXTURE_BYTES = 4 * LARGEST_SIDE * LARGEST_SIDE;

// The first pushes its parameter, and the second reads it from a buffer. Both do what the fixed-function stage does
// with every unit on, and then apply the parameter.
constexpr const char* FRAGMENT_PROGRAMS[] = {"PARAM p[1] = {program.local[0]};",
                                             "PARAM p[12] = {program.local[0..11]};"};
constexpr const char* FRAGMENT_BODY = R"(
    TEMP t, color;
    MUL color, fragment.color, p[0];
    TEX t, fragment.texcoord[0], texture[0], 2D; MUL color, color, t;
    TEX t, fragment.texcoord[1], texture[1], 2D; MUL color, color, t;
    TEX t, fragment.texcoord[2], texture[2], 2D; MUL result.color, color, t;)";

class Workload {
 public:
  Workload(TestLayer& layer, u64 seed)
      : layer_(layer),
        textures_(layer.part<GlTextures>()),
        programs_(layer.part<GlPrograms>()),
        canvas_(layer),
        random_(seed) {}

  // Deletes all that it has made.
  void run(u32 drawCount) {
    for (Texture& texture : pool_) create(texture);
    for (u32 unit = 0; unit < UNITS; ++unit) bind(unit, pool_[unit]);
    u32 undrawn = 0;
    for (u32 draw = 0; draw < drawCount && !testing::Test::HasFailure(); ++draw) {
      for (i32 changes = random_.between(0, 3); changes > 0; --changes) change();
      undrawn += !paint();
      if (canvas_.isFull() || draw + 1 == drawCount) {
        EXPECT_EQ(canvas_.takeDifferences(), "") << "up to draw " << draw;
      }
    }
    EXPECT_LE(undrawn, drawCount / 2);
    for (Program& program : ownPrograms_) destroy(program);
    textures_.releaseObjects();
    layer_.finish();
  }

 private:
  // Only the first texel is ever sampled.
  struct Texture {
    GlTexture* object = nullptr;
    Vec4 color{};
  };
  struct Program {
    GlPrograms::Record* record = nullptr;
    Vec4 parameter{};
  };

  // Light, so that a product of many still shows each.
  Vec4 randomColor() {
    Vec4 color;
    std::ranges::generate(color, [&] { return random_.between(170, 255) / 255.0f; });
    return color;
  }
  TextureOutline randomOutline() { return {.width = LARGEST_SIDE, .height = LARGEST_SIDE >> random_.below(3)}; }
  Texture& anyTexture() { return pool_[random_.below(pool_.size())]; }
  Program& anyProgram() { return ownPrograms_[random_.below(ownPrograms_.size())]; }

  void change() {
    switch (random_.below(16)) {
      case 0: return upload(anyTexture());
      case 1: return uploadFirstTexel(anyTexture());
      case 2: return redefine(anyTexture());
      case 3: return replace(anyTexture());
      case 4: return use(anyProgram());
      case 5: return destroy(anyProgram());
      case 6: return load(anyProgram());
      case 7: return useFixedFunction();
      case 8: return layer_.flush();
      case 9: return layer_.swapBuffers();
      case 10: return layer_.enable(random_.pick({GL_DITHER, GL_STENCIL_TEST, GL_CULL_FACE}), random_.oneIn(2));
      case 11: return pickObjects();
      default: return bind(random_.below(UNITS), anyTexture());
    }
  }

  // False when the library has reported that it lacks the memory.
  bool paint() {
    if (random_.oneIn(12)) return canvas_.clear(randomColor());
    if (current_ && mustBind_ && (mustBind_ = programs_.bind(*current_->record) != ARB_OK)) return false;
    const Vec4 color = randomColor();
    Vec4 expected = current_ ? modulated(color, current_->parameter) : color;
    for (const Texture* texture : bound_) expected = modulated(expected, texture->color);
    const bool drawn = canvas_.paint({.color = color}, expected, random_.oneIn(8) ? 24 : 4);
    mustBind_ |= !drawn;
    return drawn;
  }

  // ---- Textures.

  void create(Texture& texture) {
    texture.object = &textures_.create(randomOutline());
    texture.object->priority = random_.real(0, 1);
    upload(texture);
  }
  void upload(Texture& texture) {
    const TextureOutline& outline = texture.object->outline;
    textures_.upload(*texture.object, texelsOf(texture.color = randomColor(), outline.width * outline.height));
    mustBind_ = true;
  }
  void uploadFirstTexel(Texture& texture) {
    textures_.uploadRegion(*texture.object, {0, 0, 0, 1, 1, 1}, texelsOf(texture.color = randomColor(), 1));
    mustBind_ = true;
  }
  void redefine(Texture& texture) {
    textures_.redefine(*texture.object, randomOutline());
    upload(texture);
  }
  void replace(Texture& texture) {
    textures_.destroy(*texture.object);
    create(texture);
    for (u32 unit = 0; unit < UNITS; ++unit) bind(unit, *bound_[unit]);
  }
  void bind(u32 unit, Texture& texture) {
    textures_.bind(unit, (bound_[unit] = &texture)->object);
    mustBind_ = true;
  }

  // ---- Programs.

  // Whether or not it is the one in force.
  void load(Program& program) {
    if (!program.record) {
      program.record = programs_.create(FRAGMENT);
      programs_.define(*program.record, random_.pick(FRAGMENT_PROGRAMS) + std::string(FRAGMENT_BODY));
    }
    programs_.setLocal(*program.record, 0, program.parameter = randomColor());
    if (programs_.load(*program.record) != ARB_OK) return destroy(program);
    mustBind_ |= current_ == &program;
  }
  void use(Program& program) {
    if (!program.record) load(program);
    if (!program.record) return;
    current_ = &program;
    mustBind_ = programs_.bind(*program.record) != ARB_OK;
    programs_.setLocal(*program.record, 0, program.parameter = randomColor());
  }
  // A program that picks objects goes into select or feedback mode between two draws and back: the vertices go to the
  // chip again as before.
  void pickObjects() {
    renderMode(layer_, random_.pick({GL_SELECT, GL_FEEDBACK}));
    renderMode(layer_, GL_RENDER);
  }
  void useFixedFunction() {
    current_ = nullptr;
    programs_.useFixedFunction(FRAGMENT);
  }
  void destroy(Program& program) {
    if (current_ == &program) useFixedFunction();
    if (program.record) programs_.destroy(*std::exchange(program.record, nullptr));
  }

  TestLayer& layer_;
  GlTextures& textures_;
  GlPrograms& programs_;
  Canvas canvas_;
  Random random_;
  std::array<Texture, 16> pool_;
  std::array<Texture*, UNITS> bound_{};
  std::array<Program, 3> ownPrograms_;
  Program* current_ = nullptr;
  bool mustBind_ = false;
};

class Endurance : public testing::TestWithParam<norl3d::PlatformId> {};

// The first seed of the run: 0, or VX4_ENDURANCE_FIRST, which tries values that the usual run never does.
u32 firstSeed() {
  const char* first = std::getenv("VX4_ENDURANCE_FIRST");
  return first ? static_cast<u32>(std::stoul(first)) : 0;
}

// The same workload runs three times. The first warms up, and the third may keep no more than the second, but for
// what the state caches and heaps take until they are full.
TEST_P(Endurance, HoldsItsMemoryLevelAndDrawsRight) {
  constexpr u64 CACHE_GROWTH_BYTES = 0x2000, HEAP_GROWTH_BYTES = 0x40000;
  const u32 first = firstSeed();
  for (u32 seed = first; seed < first + seedCount(2) && !HasFailure(); ++seed) {
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    TestSetup setup = onChip(GetParam());
    if (seed % 2 == 1) setup.prepare = nullptr;
    TestLayer layer(setup);
    const Chip chip(layer.kernel);
    Workload(layer, seed).run(1);
    GraphicsMemory& memory = layer.kernel.memory;
    layer.kernel.lag = 1 + seed % 3;
    // Each unfinished batch has a vertex buffer, beside the one being filled. On some seeds the textures would all fit
    // in the room above those, so the limit also stays a texture below the warm-up's peak: the warm-up knew no limit,
    // and each pass starts as it did. But it ran without lag, so its peak counts one vertex buffer, and the buffers
    // that the lag holds come on top of it: without them a lagging chip could be left no room for a single texture.
    const u64 warmUpPeakBytes = memory.peakBytes() - memory.usedBytes();
    const u64 lagBytes = layer.kernel.lag * VertexStream::BUFFER_SIZE;
    memory.limit = memory.usedBytes() +
                   std::min(lagBytes + VertexStream::BUFFER_SIZE + (UNITS + 2 + seed % 5) * LARGEST_TEXTURE_BYTES,
                            warmUpPeakBytes + lagBytes - LARGEST_TEXTURE_BYTES);

    const AllocationWatch watch;
    std::array<u64, 3> heapBytes, kernelBytes;
    for (u32 pass = 0; pass < heapBytes.size(); ++pass) {
      Workload(layer, seed).run(Canvas::CELLS);
      heapBytes[pass] = watch.liveBytes();
      kernelBytes[pass] = memory.usedBytes();
    }
    EXPECT_LE(heapBytes[2], heapBytes[1] + CACHE_GROWTH_BYTES);
    EXPECT_LE(kernelBytes[2], kernelBytes[1] + HEAP_GROWTH_BYTES);
    EXPECT_EQ(memory.count(Allocation::Kind::TEXTURE), 0u);
    EXPECT_NE(memory.refusals(), 0u) << "memory was never short";
  }
}

INSTANTIATE_TEST_SUITE_P(Families, Endurance, testing::ValuesIn(SWEPT_FAMILIES), familyName);

}  // namespace
}  // namespace testkit
