// Three contexts in one window, two of one share group and one of another, lived again and again with the k-th
// allocation, the k-th and every later allocation, or the k-th escape failing. Once memory is back, each frame must be
// what the same frame is in the life without the fault: the same pixels and query count, the same draws left to the
// layer, fallback reasons and closed gates, and the kernel driver holding as many bytes and allocations of each kind.

#include <algorithm>
#include <list>
#include <map>
#include <sstream>

#include "opengl/hw4/dev/context/dev_context.h"
#include "opengl/hw4/dev/programs/arb_translator.h"
#include "testkit/chip/chip.h"
#include "testkit/gl_layer/gl_buffers.h"
#include "testkit/gl_layer/gl_shaders.h"
#include "testkit/support/seeds.h"
#include "tests/faults/canvas.h"

namespace testkit {
namespace {

using namespace dev;
using enum ArbProgramKind;
using norl3d::PlatformId;

constexpr WindowFormat WINDOW{.width = 32, .height = 16, .doubleBuffered = true};
constexpr i32 CELL = 4;
constexpr u32 FRAMES = 4;
constexpr u32 LAST_FAULTED_FRAME = 2;  // so that a frame with memory back follows every fault

constexpr const char* SHARED_FRAGMENT_PROGRAM =
    "TEMP t; TEX t, fragment.texcoord[0], texture[0], 2D; MUL result.color, t, program.local[0];";
// Its twelve parameters take a buffer.
constexpr const char* SHARED_VERTEX_PROGRAM =
    "OPTION ARB_position_invariant; PARAM p[12] = {program.local[0..11]}; MAD result.color, vertex.color, p[0], p[11];";
constexpr const char* OWN_VERTEX_PROGRAM =
    "OPTION ARB_position_invariant; MAD result.color, vertex.color, program.local[0], program.local[1];";

// The state of an application's program, as the application knows it.
struct ArbProgram {
  GlPrograms::Record* record = nullptr;
  bool isLoaded = false;
  bool isRefused = false;  // the library called it invalid, so the application never loads it again
};

// The life itself. Each context stays current as if on a thread of its own, so none flushes before another draws.
class Life {
 public:
  // With `takesTurns`, the share group's two contexts also draw by one vertex program, each setting its parameter.
  explicit Life(TestSystem& system, bool takesTurns = false)
      : system_(system), window_(system.process, WINDOW), takesTurns_(takesTurns) {
    const OutsideLibrary outside;
    layers_.emplace_back(system.process);
    layers_.emplace_back(system.process, &layers_.front());
    layers_.emplace_back(system.process);
  }
  ~Life() {
    query_.reset();
    shader_.reset();
    while (!layers_.empty()) layers_.pop_back();
  }

  // What the frame found, a line of its own for each thing that is compared.
  std::string frame(u32 number) {
    tint_ = {0.25f + 0.25f * static_cast<float>(number % 3), 0.5f, 1 - 0.25f * static_cast<float>(number % 4), 1};
    steps_ = 0, stepCount_ = 0;
    std::array<u32, 3> softwareDraws;
    std::ranges::transform(layers_, softwareDraws.begin(), &GlLayer::softwareDraws);
    pixels_ = 0, queryCount_.reset();
    const bool started = start();
    step(started);
    // A buffer left without storage is no window to draw in: the application closes it, and opens it again next time.
    const bool renewed = started && window_.renewStorage();
    step(renewed);
    if (started && !renewed) closeWindow();
    if (renewed) {
      for (GlLayer& layer : layers_) step(layer.takeNewViews());
      drawShared(number);
      drawInOtherGroup();
      pixels_ = pixelSum();
      for (GlLayer& layer : layers_) layer.swapBuffers();
      closeUnderAll();
    }
    for (GlLayer& layer : layers_) {
      if (layer.gl().drawDrawable) layer.finish();
    }
    const OutsideLibrary outside;
    std::ostringstream seen;
    seen << "pixels " << pixels_ << "\nquery " << (queryCount_ ? std::to_string(*queryCount_) : "none") << "\nsteps ";
    for (u32 index = 0; index < stepCount_; ++index) seen << (steps_ >> index & 1);
    seen << '\n';
    u32 index = 0;
    for (GlLayer& layer : layers_) {
      seen << "context " << index << ": software draws " << layer.softwareDraws - softwareDraws[index] << ", reasons 0x"
           << std::hex << (layer.gl().drawDrawable ? layer.context().countingFallbackReasons() : 0) << ", gates 0x"
           << (layer.gl().drawDrawable ? layer.context().closedGates() : 0) << std::dec << '\n';
      ++index;
    }
    const GraphicsMemory& memory = system_.kernel.memory;
    using enum Allocation::Kind;
    seen << "kernel: " << memory.usedBytes() << " bytes, " << memory.count(BUFFER) << " buffers, "
         << memory.count(BATCH) << " batch buffers, " << memory.count(TEXTURE) << " textures, "
         << memory.count(SURFACE_BUFFER) << " surface buffers\n";
    return seen.str();
  }

 private:
  void step(bool succeeded) { steps_ |= u64{succeeded} << stepCount_++; }

  // What failed before is done again.
  bool start() {
    if (!system_.process.record.adapter && !system_.attach()) return false;
    if (!isOpen_ && !(isOpen_ = window_.open())) return window_.close(), false;
    u32 index = 0;
    for (GlLayer& layer : layers_) {
      bool& hasContext = hasContext_[index];
      if (!hasContext && !(hasContext = layer.createContext())) return false;
      bool& isCurrent = isCurrent_[index++];
      if (!isCurrent && !(isCurrent = layer.makeCurrent(window_) && !takeError(layer))) return false;
    }
    if (!query_) {
      try {
        query_.emplace(layers_.back());
      } catch (const std::runtime_error&) {
        return false;
      }
    }
    return true;
  }

  GlLayer& at(u32 index) { return *std::next(layers_.begin(), index); }

  // One quad over a cell of the window, which the library draws or leaves to the layer.
  bool paint(GlLayer& layer, u32 cell, const Vec4& color) {
    constexpr u32 ATTRIBUTES = attributeBits({ATTRIBUTE_POSITION, ATTRIBUTE_COLOR, ATTRIBUTE_TEX_COORD0});
    const i32 x0 = static_cast<i32>(cell % (WINDOW.width / CELL)) * CELL,
              y0 = static_cast<i32>(cell / (WINDOW.width / CELL)) * CELL;
    const i32 corners[4][2] = {{x0, y0}, {x0 + CELL, y0}, {x0 + CELL, y0 + CELL}, {x0, y0 + CELL}};
    std::array<GlVertex, 4> vertices;
    for (u32 index = 0; index < 4; ++index) {
      vertices[index].position = {2.0f * static_cast<float>(corners[index][0]) / WINDOW.width - 1,
                                  2.0f * static_cast<float>(corners[index][1]) / WINDOW.height - 1, 0, 1};
      vertices[index].color = color;
      vertices[index].texCoords[0] = {0.5f, 0.5f, 0, 1};
    }
    const bool drawn =
        layer.part<GlDrawing>().draw(PrimitiveMode::TRIANGLE_FAN, vertices, ATTRIBUTES) == DrawResult::DRAWN;
    return !takeError(layer) && drawn;
  }

  // The first context clears, links a GLSL program and draws with it, draws with the shared texture and leaves its
  // batch open; the second redefines the texture under that batch, loads the shared fragment program anew and draws
  // with it; then the first draws with the program too.
  void drawShared(u32 number) {
    GlLayer& first = at(0);
    GlLayer& second = at(1);
    std::ranges::copy(Vec4{0.1f, 0.2f, 0.3f, 1}, first.gl().clearColor);
    first.part<GlBuffers>().clear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    step(!takeError(first));
    step(linkAndDraw(first));

    if (!texture_) texture_ = &first.part<GlTextures>().create({});
    step(drawTextured(first, 2));
    textureSize_ = number % 2 == 0 ? 8 : 4;
    second.part<GlTextures>().redefine(*texture_, {.width = textureSize_, .height = textureSize_});
    step(drawTextured(second, 3));

    if (!program_.isRefused) {
      GlPrograms& programs = second.part<GlPrograms>();
      if (!program_.record && (program_.record = programs.create(FRAGMENT)))
        programs.define(*program_.record, SHARED_FRAGMENT_PROGRAM);
      if (program_.record) program_.isLoaded = isLoaded(programs.load(*program_.record), program_);
    }
    step(drawByFragmentProgram(second, 4));
    step(drawByFragmentProgram(first, 5));
    if (takesTurns_) {
      step(drawBySharedVertexProgram(first, 8));
      step(drawBySharedVertexProgram(second, 9));
    }
  }

  bool linkAndDraw(GlLayer& layer) {
    shader_.reset();
    const OutsideLibrary outside;
    GlslShader& s = shader_.emplace(layer);
    const GlslOperand tint = s.uniform(vec(4)), out = s.output();
    const std::vector factors{s.color(), tint};
    const std::vector<float> value(tint_.begin(), tint_.end());
    const InsideLibrary inside;
    s.assign(out, Construct::MULTIPLY, factors);
    ProgramObject* program = s.finish();
    if (!program) return takeError(layer), false;
    if (s.set(tint, value) != GLSL_OK) return false;
    layer.part<GlShaders>().use(program);
    const bool drawn = paint(layer, 1, {1, 1, 1, 1});
    layer.part<GlShaders>().use(nullptr);
    return drawn;
  }

  bool drawTextured(GlLayer& layer, u32 cell) {
    GlTextures& textures = layer.part<GlTextures>();
    textures.upload(*texture_, texelsOf(modulated(tint_, {1, 1, 0.5f, 1}), textureSize_ * textureSize_));
    if (takeError(layer)) return false;
    textures.bind(0, texture_);
    layer.validate(0);
    const bool drawn = paint(layer, cell, {1, 1, 1, 1});
    textures.unbind(0);
    layer.validate(0);
    return drawn;
  }

  bool drawByFragmentProgram(GlLayer& layer, u32 cell) {
    if (!program_.isLoaded) return false;
    GlPrograms& programs = layer.part<GlPrograms>();
    GlTextures& textures = layer.part<GlTextures>();
    textures.bind(0, texture_);
    bool drawn = isLoaded(programs.bind(*program_.record), program_);
    programs.setLocal(*program_.record, 0, tint_);
    drawn = paint(layer, cell, {1, 1, 1, 1}) && drawn;
    programs.useFixedFunction(FRAGMENT);
    textures.unbind(0);
    layer.validate(0);
    return drawn;
  }

  bool drawBySharedVertexProgram(GlLayer& layer, u32 cell) {
    GlPrograms& programs = layer.part<GlPrograms>();
    if (!sharedVertexProgram_.record && (sharedVertexProgram_.record = programs.create(VERTEX)))
      programs.define(*sharedVertexProgram_.record, SHARED_VERTEX_PROGRAM);
    if (sharedVertexProgram_.record && !sharedVertexProgram_.isLoaded && !sharedVertexProgram_.isRefused)
      sharedVertexProgram_.isLoaded = isLoaded(programs.load(*sharedVertexProgram_.record), sharedVertexProgram_);
    if (!sharedVertexProgram_.isLoaded) return false;
    layer.part<GlDrawing>().vertexStage = [this](GlVertex& vertex) { vertex.color = modulated(vertex.color, tint_); };
    bool drawn = isLoaded(programs.bind(*sharedVertexProgram_.record), sharedVertexProgram_);
    programs.setLocal(*sharedVertexProgram_.record, 0, tint_);
    drawn = paint(layer, cell, {1, 1, 1, 1}) && drawn;
    layer.part<GlDrawing>().vertexStage = nullptr;
    programs.useFixedFunction(VERTEX);
    layer.validate(0);
    return drawn;
  }

  // The context of the other group loads its vertex program anew, and draws and copies by both entries inside an
  // occlusion query.
  void drawInOtherGroup() {
    GlLayer& other = at(2);
    GlPrograms& programs = other.part<GlPrograms>();
    if (!vertexProgram_.isRefused) {
      if (!vertexProgram_.record && (vertexProgram_.record = programs.create(VERTEX)))
        programs.define(*vertexProgram_.record, OWN_VERTEX_PROGRAM);
      if (vertexProgram_.record)
        vertexProgram_.isLoaded = isLoaded(programs.load(*vertexProgram_.record), vertexProgram_);
    }
    step(query_->begin());
    step(paint(other, 6, tint_));
    if (vertexProgram_.isLoaded) {
      other.part<GlDrawing>().vertexStage = [this](GlVertex& vertex) { vertex.color = modulated(vertex.color, tint_); };
      step(isLoaded(programs.bind(*vertexProgram_.record), vertexProgram_));
      programs.setLocal(*vertexProgram_.record, 0, tint_);
      programs.setLocal(*vertexProgram_.record, 1, {0, 0, 0, 0});
      step(paint(other, 7, {1, 1, 1, 1}));
      other.part<GlDrawing>().vertexStage = nullptr;
      programs.useFixedFunction(VERTEX);
      other.validate(0);
    }
    const Box from{0, 0, 4 * CELL, CELL};
    other.part<GlBuffers>().copyPixels(from, 0, 2 * CELL, GlBuffers::Copy::PLAIN, GL_COLOR,
                                       GlBuffers::CopyEntry::BLIT_ONLY);
    step(!takeError(other));
    other.part<GlBuffers>().copyPixels(from, 4 * CELL, 2 * CELL);
    step(!takeError(other));
    step(query_->end());
    queryCount_ = query_->result();
  }

  // Every context's batch goes to the chip before the third reads the window back.
  u64 pixelSum() {
    at(0).flush();
    at(1).flush();
    at(2).finish();
    const OutsideLibrary outside;
    u64 sum = 0;
    for (const u32 place : {BACK_BUFFER, FRONT_BUFFER}) {
      try {
        for (const u32 pixel : at(2).part<GlBuffers>().read(place)) sum = sum * 1000003 + pixel;
      } catch (const std::runtime_error&) {  // the buffer could not be mapped
        step(false);
      }
    }
    return sum;
  }

  // The window closes under all three, and opens again for each to be made current in.
  void closeUnderAll() {
    closeWindow();
    step(start());
  }
  void closeWindow() {
    window_.close();
    isOpen_ = false;
    isCurrent_ = {};
  }

  // An application does not load again a program that it was told is invalid.
  static bool isLoaded(u32 code, ArbProgram& program) {
    const OutsideLibrary outside;
    EXPECT_TRUE(code == ARB_OK || code == ARB_NO_RESOURCES || code == ARB_FAILED) << code;
    if (code == ARB_FAILED) program.isRefused = true;
    return code == ARB_OK;
  }

  TestSystem& system_;
  GlWindow window_;
  bool isOpen_ = false;
  std::list<GlLayer> layers_;  // the share group's two, then the other group's
  std::array<bool, 3> hasContext_{};
  std::array<bool, 3> isCurrent_{};  // in the window as it is open now
  std::optional<GlQuery> query_;
  std::optional<u64> queryCount_;
  u64 pixels_ = 0;
  std::optional<GlslShader> shader_;
  GlTexture* texture_ = nullptr;
  u32 textureSize_ = 4;
  ArbProgram program_;
  ArbProgram vertexProgram_;
  bool takesTurns_;
  ArbProgram sharedVertexProgram_;
  Vec4 tint_{};
  u64 steps_ = 0;  // whether each step succeeded
  u32 stepCount_ = 0;
};

enum class Fault { ONE_ALLOCATION, ALL_LATER_ALLOCATIONS, ONE_ESCAPE };

struct Configuration {
  PlatformId family;
  bool softwareVertices;
};

using Frames = std::vector<std::string>;

// The frames of one life; with a fault, those before it has struck and the one in which it struck are empty. Empty
// altogether when the fault is never struck.
Frames live(const Configuration& configuration, std::optional<std::pair<Fault, u64>> fault) {
  TestSystem system(configuration.family);
  system.process.settings[Setting::SOFTWARE_VERTICES] = configuration.softwareVertices;
  system.kernel.lag = 1;
  const Chip chip(system.kernel);
  AllocationWatch watch;
  if (fault) {
    const auto [kind, k] = *fault;
    if (kind == Fault::ONE_ALLOCATION) watch.failAfter(k);
    if (kind == Fault::ALL_LATER_ALLOCATIONS) watch.failAllAfter(k);
    if (kind == Fault::ONE_ESCAPE) system.kernel.failAfter(k);
  }
  const auto hasStruck = [&] { return watch.hasFailed() || system.kernel.hasFailed(); };
  Frames frames;
  bool struckBefore = false;
  {
    Life life(system);
    for (u32 number = 0; number < FRAMES; ++number) {
      std::string seen = life.frame(number);
      if (fault && !struckBefore) seen.clear();
      if (hasStruck() || number == LAST_FAULTED_FRAME) {
        watch.stopFailing();
        system.kernel.failAfter(~u64{0} >> 1);
      }
      struckBefore = hasStruck();
      const OutsideLibrary outside;
      frames.push_back(std::move(seen));
    }
  }
  system.process.detach();
  watch.stopFailing();
  if (fault && !hasStruck()) return {};
  if (!testing::Test::HasFailure()) {  // whose message is a live block
    EXPECT_EQ(watch.liveBlocks(), 0u);
  }
  return frames;
}

// The life without a fault, once for each configuration.
const Frames& faultless(const Configuration& configuration) {
  static std::map<std::pair<PlatformId, bool>, Frames> lives;
  const auto key = std::pair(configuration.family, configuration.softwareVertices);
  if (!lives.contains(key)) lives[key] = live(configuration, std::nullopt);
  return lives.at(key);
}

// False when the fault never strikes.
bool holdsToFaultless(const Configuration& configuration, Fault fault, u64 k) {
  const Frames& expected = faultless(configuration);
  const Frames frames = live(configuration, std::pair(fault, k));
  if (frames.empty()) return false;
  for (u32 number = 0; number < FRAMES; ++number) {
    if (frames[number].empty()) continue;
    EXPECT_EQ(frames[number], expected[number]) << "frame " << number << " after a fault at k " << k;
  }
  return true;
}

const char* nameOf(Fault fault) {
  switch (fault) {
    case Fault::ONE_ALLOCATION: return "OneAllocation";
    case Fault::ALL_LATER_ALLOCATIONS: return "AllLaterAllocations";
    case Fault::ONE_ESCAPE: return "OneEscape";
  }
  return "";
}

// The same life for many frames, without a fault and with the turns, keeps as many of the kernel driver's allocations
// of each kind as it holds after a few: what a frame gives up goes back once the chip has run the frame's batches.
// Bytes are not compared, since a context's state heaps take a larger buffer in place of a full one until they reach
// their largest size.
class LongLife : public testing::TestWithParam<std::tuple<PlatformId, bool>> {};

TEST_P(LongLife, HoldsTheKernelDriversAllocationsLevel) {
  const auto& [family, softwareVertices] = GetParam();
  const u32 warmFrames = 8, frames = isLongRun() ? 200 : 24;
  TestSystem system(family);
  system.process.settings[Setting::SOFTWARE_VERTICES] = softwareVertices;
  system.kernel.lag = 1;
  const Chip chip(system.kernel);
  const GraphicsMemory& memory = system.kernel.memory;
  const auto held = [&] {
    const OutsideLibrary outside;
    std::ostringstream counts;
    using enum Allocation::Kind;
    counts << memory.count(BUFFER) << " buffers, " << memory.count(TEXTURE) << " textures, "
           << memory.count(SURFACE_BUFFER) << " surface buffers";
    return counts.str();
  };
  std::string warm;
  {
    Life life(system, true);
    for (u32 number = 0; number < frames && !HasFailure(); ++number) {
      life.frame(number);
      if (number + 1 == warmFrames) warm = held();
      fprintf(stderr, "%u %s\n", number, life.frame(number).c_str());
    }
    EXPECT_EQ(held(), warm) << "after " << frames << " frames, for what it held after " << warmFrames;
  }
}

INSTANTIATE_TEST_SUITE_P(Every, LongLife,
                         testing::Combine(testing::Values(PlatformId::P4, PlatformId::P8), testing::Bool()),
                         [](const auto& info) {
                           return "On" + std::to_string(valueOf(std::get<0>(info.param))) +
                                  (std::get<1>(info.param) ? "WithSoftwareVertices" : "");
                         });

// Each k at which a sweep once found something that a shortage left behind.
struct FoundCase {
  Configuration configuration;
  Fault fault;
  u64 k;
  const char* what;
};

const FoundCase FOUND_CASES[] = {
    // A kernel compile inside a draw finds no memory, and the last remedy finishes there.
    {{PlatformId::P4, false}, Fault::ONE_ALLOCATION, 3100, "FinishInADraw"},
    // The vertex stream's buffer cannot be mapped.
    {{PlatformId::P4, false}, Fault::ONE_ESCAPE, 131, "StreamLock"},
    {{PlatformId::P8, true}, Fault::ONE_ESCAPE, 104, "StreamLock"},
    // A state heap's unlock fails, and the batch is dropped with what it lists.
    {{PlatformId::P4, false}, Fault::ONE_ESCAPE, 594, "HeapUnlock"},
    {{PlatformId::P8, true}, Fault::ONE_ESCAPE, 132, "HeapUnlock"},
    // The submission fails, and its batch buffer stays the context's.
    {{PlatformId::P4, false}, Fault::ONE_ESCAPE, 598, "Submission"},
    // No token program for the shared fragment program, no memory for one of its tokens, and no token program for the
    // other group's vertex program.
    {{PlatformId::P4, false}, Fault::ONE_ALLOCATION, 4682, "FragmentTokens"},
    {{PlatformId::P4, false}, Fault::ONE_ALLOCATION, 4700, "FragmentTokenMemory"},
    {{PlatformId::P4, false}, Fault::ONE_ALLOCATION, 5887, "VertexTokens"},
    // The library makes no query object, and the layer's complaint finds no memory either.
    {{PlatformId::P8, false}, Fault::ALL_LATER_ALLOCATIONS, 2680, "QueryObject"},
};

class ShortageLeavesNothing : public testing::TestWithParam<FoundCase> {};

TEST_P(ShortageLeavesNothing, OnceMemoryIsBack) {
  const FoundCase& found = GetParam();
  EXPECT_TRUE(holdsToFaultless(found.configuration, found.fault, found.k)) << "the fault no longer strikes";
}

INSTANTIATE_TEST_SUITE_P(Cases, ShortageLeavesNothing, testing::ValuesIn(FOUND_CASES), [](const auto& info) {
  const FoundCase& found = info.param;
  return std::string(nameOf(found.fault)) + std::to_string(found.k) + "On" +
         std::to_string(valueOf(found.configuration.family)) +
         (found.configuration.softwareVertices ? "WithSoftwareVertices" : "") + "_" + found.what;
});

// A life makes about 13,700 allocations and 1,240 escapes. The usual run tries a few k spread over the life, a long
// run many more, and VX4_SHORTAGE_STRIDE=1 every one, which takes hours.
u64 sweepStride(Fault fault) {
  if (const char* stride = std::getenv("VX4_SHORTAGE_STRIDE")) return std::max<u64>(1, std::stoull(stride));
  if (fault == Fault::ONE_ESCAPE) return isLongRun() ? 3 : 419;
  return isLongRun() ? 67 : 4271;
}

// The k that the stride picks, on each configuration and kind of fault.
class ShortageSweep : public testing::TestWithParam<std::tuple<PlatformId, bool, Fault>> {};

TEST_P(ShortageSweep, LeavesNothingOnceMemoryIsBack) {
  const auto& [family, softwareVertices, fault] = GetParam();
  const u64 stride = sweepStride(fault);
  const u64 first = std::getenv("VX4_SHORTAGE_FIRST") ? std::stoull(std::getenv("VX4_SHORTAGE_FIRST")) : 0;
  const bool keepsGoing = std::getenv("VX4_SHORTAGE_KEEP_GOING") != nullptr;
  for (u64 k = first; keepsGoing || !HasFailure(); k += stride) {
    if (keepsGoing) std::fprintf(stderr, "k %llu\n", static_cast<unsigned long long>(k));
    if (!holdsToFaultless({family, softwareVertices}, fault, k)) break;
  }
}

INSTANTIATE_TEST_SUITE_P(Every, ShortageSweep,
                         testing::Combine(testing::Values(PlatformId::P4, PlatformId::P8), testing::Bool(),
                                          testing::Values(Fault::ONE_ALLOCATION, Fault::ALL_LATER_ALLOCATIONS,
                                                          Fault::ONE_ESCAPE)),
                         [](const auto& info) {
                           return std::string(nameOf(std::get<2>(info.param))) + "On" +
                                  std::to_string(valueOf(std::get<0>(info.param))) +
                                  (std::get<1>(info.param) ? "WithSoftwareVertices" : "");
                         });

}  // namespace
}  // namespace testkit
