/*
 * Takes contexts through their life, from attach to detach, on several chip families, and checks
 * what they leave behind, what they report and which entries they offer. Sweeps make one
 * allocation or kernel escape after another fail until a run meets no failure. A context of a
 * family without a device is still created, so its entries are called one by one to show that they
 * answer no. Other tests read strings, limits and table slots straight out of the GL context at
 * fixed byte offsets, which ties them to its layout.
 */
#include <algorithm>
#include <bit>
#include <type_traits>

#include <gmock/gmock.h>

#include "opengl/hw4/dev/abi/drawable.h"
#include "opengl/hw4/dev/abi/program_records.h"
#include "opengl/hw4/dev/abi/texture_object.h"
#include "testkit/gl_layer/test_layer.h"
#include "testkit/support/seeds.h"
#include "tests/opengl/entry/raw_fields.h"

namespace dev {
namespace {

using enum norl3d::PlatformId;
using namespace testkit;

// Byte offsets of the two entry tables in the GL context. The tests below walk 105 pointers of the
// first and 25 of the second; an offset that no longer fits the struct makes slot() read other
// fields.
constexpr u32 MAIN_TABLE = 44976, DRAW_TABLE = 43856;

void* slot(GlLayer& layer, u32 table, u32 index) { return fieldAt<void*>(&layer.gl(), table + 8 * index); }

// From attach to detach, as far as it gets. True when it got to the end.
bool live(TestSystem& system, bool draws) {
  bool worked = system.attach();
  if (worked) {
    GlWindow window(system.process, {.doubleBuffered = true});
    GlLayer layer(system.process);
    worked = window.open() && layer.createContext() && layer.makeCurrent(window);
    if (worked && draws) layer.drawTriangle(), layer.flush();
  }
  // Follows even a failed attach, so whatever a half-finished attach has taken must be given back
  // here.
  system.process.detach();
  return worked;
}

TEST(Context, LivesAndLeavesNothingBehindOnEveryFamily) {
  for (const auto family : {P3, P4, P6, P7, P8}) {
    TestSystem system(family);
    system.kernel.lag = 2;
    const AllocationWatch watch;
    EXPECT_TRUE(live(system, true));
    EXPECT_EQ(watch.liveBlocks(), 0u);
    // One submission carries the triangle, and the teardown adds no other.
    EXPECT_EQ(system.kernel.count(EscapeCode::SUBMIT), 1u);
  }
}

TEST(Context, LeavesNothingBehindWhicheverAllocationFails) {
  for (const auto family : {P7, P8}) {
    // The second family tries only every seventh allocation (0, 7, 14 and so on) unless a long run
    // is asked for.
    const u64 stride = family == P7 || isLongRun() ? 1 : 7;
    for (u64 index = 0;; index += stride) {
      TestSystem system(family);
      AllocationWatch watch;
      watch.failAfter(index);
      const bool worked = live(system, false);
      watch.stopFailing();
      // Holds for the runs that failed too. An assertion, not an expectation, ends the sweep at
      // the first leak instead of repeating it for each later index.
      ASSERT_EQ(watch.liveBlocks(), 0u) << "allocation " << index;
      // A run that met a failure may work or not. Only the first run without one has to, and it
      // ends the sweep.
      if (watch.hasFailed()) continue;
      EXPECT_TRUE(worked);
      break;
    }
  }
}

// The OpenGL layer takes its program and object factories from every context that it was given.
TEST(Context, HasEveryFactoryWhicheverAllocationFails) {
  for (u64 index = 0; !testing::Test::HasFailure(); ++index) {
    TestSystem system;
    ASSERT_TRUE(system.attach());
    bool hasFailed = false;
    {
      // Made before the watch, so the failures fall on createContext() alone.
      GlLayer layer(system.process);
      AllocationWatch watch;
      watch.failAfter(index);
      // Refusing is a valid outcome. A context that reports success, though, must have all five
      // factories, even if an allocation failed on the way.
      if (layer.createContext()) {
        const GlContext& gl = layer.gl();
        EXPECT_TRUE(gl.attributeBufferFactory && gl.fragmentProgramFactory && gl.vertexProgramFactory &&
                    gl.queryObjectFactory && gl.shaderCodeGenFactory)
            << "allocation " << index;
      }
      hasFailed = watch.hasFailed();
    }
    system.process.detach();
    if (!hasFailed) break;
  }
}

TEST(Context, LeavesNothingBehindWhicheverEscapeFails) {
  for (u64 index = 0;; ++index) {
    SCOPED_TRACE(index);
    TestSystem system;
    system.kernel.failAfter(index);
    const AllocationWatch watch;
    const bool worked = live(system, false);
    ASSERT_EQ(watch.liveBlocks(), 0u);
    if (system.kernel.hasFailed()) continue;
    EXPECT_TRUE(worked);
    break;
  }
}

TEST(Context, IsRefusedAtAWrongOffsetOrWithoutAKernelContextOrMemory) {
  TestSystem system;
  ASSERT_TRUE(system.attach());
  GlLayer layer(system.process);
  const u8* bytes = reinterpret_cast<u8*>(&layer.gl());
  // A refused offset must leave the GL context as it was, so its bytes are copied first and
  // compared afterwards.
  const std::vector<u8> before(bytes, bytes + 352224);
  EXPECT_FALSE(layer.createContext(32, 24, 0x555d8));
  EXPECT_TRUE(std::equal(before.begin(), before.end(), bytes));

  // Fails a single time: the next call gets as far as a kernel context and then finds no memory.
  // Only that call has a kernel context to destroy, hence the count of 1.
  system.kernel.fail(EscapeCode::CREATE_CONTEXT);
  EXPECT_FALSE(layer.createContext());
  system.kernel.memory.limit = 0;
  EXPECT_FALSE(layer.createContext());
  EXPECT_EQ(system.kernel.count(EscapeCode::DESTROY_CONTEXT), 1u);
}

// The first batch buffer is taken before there is anything that the recovery could flush.
TEST(Context, KeepsAskingForItsFirstBatchBuffer) {
  // Twenty refusals and then a success make 21 requests, all during the creation. None of them may
  // lead to a submission.
  TestLayer layer({.prepare = [](TestSystem& system) { system.kernel.fail(EscapeCode::ALLOCATE_BATCH_BUFFER, 20); }});
  EXPECT_EQ(layer.kernel.count(EscapeCode::ALLOCATE_BATCH_BUFFER), 21u);
  EXPECT_EQ(layer.kernel.count(EscapeCode::SUBMIT), 0u);
}

TEST(Context, OfAnotherFamilyHasNoDeviceAndCanOnlyBeDestroyed) {
  for (const auto family : {P2, P5}) {
    TestSystem system(family);
    ASSERT_TRUE(system.attach());
    GlLayer layer(system.process);
    // Creation reports success without a device; what gives it away are the placeholder strings,
    // the empty slots and the kernel memory, which stays unused.
    ASSERT_TRUE(layer.createContext());
    EXPECT_STREQ(layer.gl().rendererString, "Unknown renderer");
    EXPECT_STREQ(layer.gl().versionString, "Unknown version");
    EXPECT_EQ(system.kernel.memory.usedBytes(), 0u);
    for (u32 index : {16, 22, 23, 24, 100, 101, 102, 103, 104})
      EXPECT_EQ(slot(layer, MAIN_TABLE, index), nullptr) << index;
  }
}

// What an entry answers through its table; 0 for one that answers nothing.
template <class Call>
u64 answerOf(Call call) {
  using Answer = decltype(call());
  // Brings the results down to a number in which 0 means no: a pointer counts as 1 unless it is
  // null, and other types are cast.
  if constexpr (std::is_void_v<Answer>) {
    call();
    return 0;
  } else if constexpr (std::is_pointer_v<Answer>) {
    return call() != nullptr;
  } else {
    return static_cast<u64>(call());
  }
}

// What the entries take, untouched by any of them on a context without a device.
struct EntryArguments {
  TextureObject texture{};
  TextureFace face{};
  TextureLevel level{};
  RenderBuffer buffer{};
  ArbProgramRecord program{};
  float values[4]{};
  u32 indices[3]{};
  u8 pixels[16]{};
};
using EntryCall = u64 (*)(DevContext&, DevProcTable&, DrawTable&, EntryArguments&);
// Pairs the text of a call, for the failure message, with a lambda that performs it. The outer
// lambda captures nothing and so converts to a plain function pointer; it takes the four objects
// as c, p, d and o, of which a call may use just some. Commas in the argument survive through
// __VA_ARGS__, so the last of several expressions gives the answer.
#define CALL(...)                                                                                              \
  std::pair<const char*, EntryCall> {                                                                          \
#__VA_ARGS__,                                                                                              \
        []([[maybe_unused]] DevContext & c, [[maybe_unused]] DevProcTable & p, [[maybe_unused]] DrawTable & d, \
           [[maybe_unused]] EntryArguments & o) { return answerOf([&] { return __VA_ARGS__; }); }              \
  }

// Every entry that the library fills, as a layer might call them even after the make-current has failed.
TEST(Context, OfAnotherFamilyAnswersNoToEveryEntryAndLeavesNothingBehind) {
  // Each call has to come out as 0, so some are bent to fit: the stencil updates end in a comma
  // and 0, the runs are counted where they did not fail, and loseCurrent(), which has to succeed,
  // is turned around. That one stands last, so the others are tried before the context is taken
  // away.
  const std::pair<const char*, EntryCall> CALLS[] = {
      CALL(p.makeCurrent(c)),
      CALL(p.drawableChanged(c)),
      CALL(p.requestReflush(c)),
      CALL(p.swapBuffers(c)),
      CALL(p.updateDrawableState(c)),
      CALL(p.updateWindowOrigin(c)),
      CALL(p.flush(c, FLUSH_FINISH)),
      CALL(p.flushAndWait(c, FLUSH_FINISH)),
      CALL(p.finishAndReclaim(c)),
      CALL(p.preserveAllTextures(c, true)),
      CALL(p.initTextureObject(c, o.texture)),
      CALL(p.releaseTextureObject(c, o.texture)),
      CALL(p.setTexturePriority(c, o.texture)),
      CALL(p.checkCompressedTextureFormat(c, GL_RGBA)),
      CALL(p.chooseTextureFormat(c, GL_RGBA)),
      CALL(p.choosePaletteFormat(c, GL_RGBA)),
      CALL(p.texImageFastPath(c, o.texture, o.face, 0, 0, 0, 4, 4, 0, 0, 0, o.buffer)),
      CALL(p.texImage.image(c, o.texture, o.face, 0, GL_RGBA, 2, 2, 1, 0, 0, 0, o.pixels)),
      CALL(p.texImage.subImage(c, o.texture, o.face, 0, 0, 0, 0, 2, 2, 1, 0, 0, o.pixels)),
      CALL(p.texImage.get(c, o.texture, o.face, 0, 0, 0, o.pixels)),
      CALL(p.texLevel.load(c, o.texture, o.face, 0, 2, 2, 1, o.pixels)),
      CALL(p.texLevel.loadRegion(c, o.texture, o.face, 0, 0, 0, 0, 2, 2, 1, o.pixels)),
      CALL(p.texLevel.read(c, o.texture, o.face, 0, o.pixels)),
      CALL(p.resizePixelBufferA(c, o.texture, 0, 4, 0, 0, o.pixels)),
      CALL(p.resizePixelBufferB(c, o.texture, 0, 4, 0, 0, o.pixels)),
      CALL(p.fillPixelBuffer(c, o.texture, 0, 0, o.pixels)),
      CALL(p.queryHardwareFlag(c)),
      CALL(p.acquireBufferObject(c, o.texture, o.level)),
      CALL(p.releaseBufferObject(c, o.texture, o.level)),
      CALL(p.setObjectStorage(o.texture, nullptr)),
      CALL(p.getObjectStorage(o.texture)),
      CALL(p.validateTextureUnits(c)),
      CALL(p.refreshFragmentProgram(c, true)),
      CALL(p.updateFragmentState(c)),
      CALL(p.fragmentProgramInit(c, &o.program)),
      CALL(p.fragmentProgramLoad(c, &o.program)),
      CALL(p.fragmentProgramBind(c, &o.program, true)),
      CALL(p.fragmentProgramUpdate(c, &o.program)),
      CALL(p.fragmentProgramRelease(c, &o.program)),
      CALL(p.vertexProgramInit(c, &o.program)),
      CALL(p.vertexProgramLoad(c, &o.program)),
      CALL(p.vertexProgramBindCurrent(c)),
      CALL(p.setVertexProgramLocal(c, 0, o.values)),
      CALL(p.vertexProgramRelease(c, &o.program)),
      CALL(p.enterVertexFallback(c)),
      CALL(p.reselectVertexLocalEntry(c)),
      CALL(p.reselectProgramEntries(c)),
      CALL(p.validateFixedFunctionVertexProgram(c)),
      CALL(p.prepareDraw(c)),
      CALL(p.invalidatePolygonState(c, true)),
      CALL(p.resetHardwareState(c)),
      CALL(p.validateState(c, ~0u)),
      CALL(p.flushRenderState(c)),
      CALL(p.enable(c, GL_BLEND)),
      CALL(p.disable(c, GL_BLEND)),
      CALL(p.updateAlphaFunc(c)),
      CALL(p.updateBlendFunction(c)),
      CALL(p.updateBlendColor(c)),
      CALL(p.updateBlendEquation(c)),
      CALL(p.updateColorMask(c)),
      CALL(p.updateDepthFunc(c)),
      CALL(p.updateDepthMask(c)),
      CALL(p.updateDrawBuffers(c)),
      CALL(p.updateLineStipple(c)),
      CALL(p.updateLineState(c)),
      CALL(p.updatePointSize(c)),
      CALL(p.updatePointParams(c)),
      CALL(p.updateScissor(c)),
      CALL(p.updateShadeModel(c)),
      CALL(p.updateFog(c, GL_FOG_COLOR)),
      CALL(p.updateFogMode(c)),
      CALL(p.updateCullFace(c)),
      CALL(p.updateFrontFace(c)),
      CALL(p.updateLogicOp(c)),
      CALL(p.updatePolygonStipple(c)),
      CALL(p.updatePolygonOffset(c)),
      CALL(std::ranges::for_each(p.updateStencil, [&](ContextEntry entry) { entry(c); }), 0),
      CALL(p.beginVertices(c)),
      CALL(p.endVertices(c)),
      CALL(p.tryHardwareVertexPath(c)),
      CALL(p.checkPrimitiveFallback(c, 4)),
      CALL(p.validateVertexProcessing(c)),
      CALL(p.updatePolygonMode(c)),
      CALL(p.updateRenderMode(c)),
      CALL(p.syncFallbackFromGlFlag(c)),
      CALL(d.clear(c, ~0u, 0, 0, 8, 8)),
      CALL(d.pixelRectA(c, 0, 0, 0, 0, 8, 8, 0, 0)),
      CALL(d.pixelRectB(c, 0, 0, 0, 0, 8, 8, 0, 0)),
      CALL(std::ranges::count_if(d.runs, [&](RunEntry run) { return run(c, 0, 3, 0) != DrawResult::FAILED; })),
      CALL(d.point(c, 0, 0, 0)),
      CALL(d.segment(c, 0, 1, 0, 0)),
      CALL(d.triangle(c, 0, 1, 2, 0, 0)),
      CALL(d.polygon(c, 3, o.indices, 0, 0)),
      CALL(d.restoreEntries(c)),
      CALL(p.loseCurrent(c) ? 0 : 1),
  };
  for (const auto family : {P2, P5}) {
    TestSystem system(family);
    // Starts before the attach, so the blocks that the attach takes are counted too and must be
    // gone after the detach.
    const AllocationWatch watch;
    ASSERT_TRUE(system.attach());
    {
      GlWindow window(system.process, {.doubleBuffered = true});
      GlLayer layer(system.process);
      ASSERT_TRUE(window.open() && layer.createContext());
      EXPECT_FALSE(layer.makeCurrent(window));
      layer.gl().drawDrawable = layer.gl().readDrawable = &window.drawable;  // as if the layer went on regardless
      // Measured with the window open, so that the memory of the window is not put down to the
      // entries.
      const u64 windowBytes = system.kernel.memory.usedBytes();
      EntryArguments arguments;
      for (const auto& [entry, call] : CALLS)
        EXPECT_EQ(call(layer.context(), layer.procs(), layer.gl().deviceDraw, arguments), 0u) << entry;
      EXPECT_EQ(system.kernel.memory.usedBytes(), windowBytes);
      EXPECT_EQ(system.kernel.count(EscapeCode::SUBMIT), 0u);
    }
    system.process.detach();
    EXPECT_EQ(watch.liveBlocks(), 0u);
  }
}

TEST(Context, NamesItsRendererAndVersion) {
  // For class 7 the bit 0x100 raises the version from 1.4.0 to 2.0.0; the other classes report
  // 2.0.0 without it.
  const struct {
    u32 deviceClass, capabilities;
    std::string renderer, version;
  } CASES[] = {
      {7, 0, "Orrin", "1.4.0"},   {7, 0x100, "Orrin", "2.0.0"}, {6, 0, "Orrin", "2.0.0"},   {8, 0, "Pellam", "2.0.0"},
      {9, 0, "Quillon", "2.0.0"}, {10, 0, "Rastrum", "2.0.0"},  {11, 0, "Sorrel", "2.0.0"},
  };
  for (const auto& test : CASES) {
    TestLayer layer({.prepare = [&](TestSystem& system) {
      system.kernel.description.deviceClass = test.deviceClass;
      system.kernel.description.kernelBlockA[7] = test.capabilities;
      // Cleared so that the 1 found at the end must have been written during the set-up.
      system.process.settings.words[36] = 0;
    }});
    EXPECT_EQ(fieldAt<const char*>(&layer.gl(), 264), "Vexel " + test.renderer);
    EXPECT_EQ(fieldAt<const char*>(&layer.gl(), 272), test.version + " - Build 6.14.10.5047");
    EXPECT_STREQ(fieldAt<const char*>(&layer.gl(), 280), "1.10  - Vexel Build 6.14.10.5047");
    EXPECT_EQ(layer.settings().words[36], 1u) << "the chip cannot transform vertices";
  }
}

TEST(Context, ReportsItsLimitsAndWhatTheSettingsAndThePixelFormatChange) {
  using Words = std::vector<std::pair<u32, u32>>;  // index or offset, and value
  const auto bits = [](float value) { return std::bit_cast<u32>(value); };
  // Each row lists the settings words to change, the pixel format, and the words expected in the
  // GL context. The word at 656 follows the depth bits: 16 give 65535/65536, and the 0x3F7FFFFF of
  // the first row is 1 - 2^-24, as for 24 bits. Setting 90 reaches the word at 600 capped at 8: 12
  // becomes 8, while 4 and -3 pass. Negative values are held modulo 2^32, so -3 is compared as
  // 0xFFFFFFFD.
  const struct {
    Words settings;
    WindowFormat format;
    Words reported;
  } CASES[] = {
      {{},
       {},
       {{592, 16},
        {596, 8},
        {600, 8},
        {608, 4096},
        {612, 4096},
        {616, 49152},
        {620, 49152},
        {624, bits(49152)},
        {628, bits(49152)},
        {640, bits(255)},
        {652, bits(255)},
        {656, 0x3F7FFFFF},
        {660, 0x3B808081},
        {672, 0x3B808081},
        {676, 0x3F800001},
        {680, ~0u},
        {684, 0},
        {696, 4096},
        {700, 4096},
        {708, 2048},
        {712, 13},
        {716, 8},
        {720, 256},
        {724, 4},
        {728, 1},
        {732, 255},
        {736, bits(0.5f)},
        {740, bits(10)},
        {744, bits(0.125f)},
        {748, 7},
        {756, bits(7.5f)},
        {760, bits(0.5f)},
        {824, bits(2)},
        {828, 0x417F0000},
        {848, 7},
        {1879, 0},
        {1884, -16},
        {1888, 0},
        {2072, 4084}}},
      {{}, {.colorBits = 16, .depthBits = 16}, {{656, bits(65535.0f / 65536)}, {680, 0xFFF8FCF8}, {684, 0x00040204}}},
      {{{19, 1}, {90, 4}, {76, 1}, {77, 1}}, {}, {{696, 512}, {700, 512}, {600, 4}, {1879, 0x0101}, {1888, ~0u}}},
      {{{90, 12}, {76, 2}, {77, 2}, {78, 1000}}, {}, {{600, 8}, {1879, 0x0100}, {1888, 1000}}},
      {{{90, -3}, {77, 2}, {78, -1}}, {}, {{600, -3}, {1888, 523712}}},
  };
  for (const auto& test : CASES) {
    TestSystem system;
    // Written before the attach, so that no part of the set-up sees the defaults.
    for (const auto& [index, value] : test.settings) system.process.settings.words[index] = value;
    ASSERT_TRUE(system.attach());
    GlWindow window(system.process, test.format);
    GlLayer layer(system.process);
    ASSERT_TRUE(window.open() && layer.createContext(test.format.colorBits, test.format.depthBits));
    layer.gl().drawDrawable = &window.drawable;
    layer.procs().makeCurrent(layer.context());
    for (const auto& [offset, value] : test.reported) EXPECT_EQ(fieldAt(&layer.gl(), offset), value) << offset;
  }
}

TEST(Tables, AreFilledButForTheSlotsOfTheLayer) {
  for (const bool softwareRaster : {false, true}) {
    TestSystem system;
    system.process.settings.words[35] = softwareRaster;
    ASSERT_TRUE(system.attach());
    GlLayer layer(system.process);
    // Emptied first, so that a pointer found later was put there by createContext().
    layer.gl().procs = {};
    layer.gl().deviceDraw = {};
    ASSERT_TRUE(layer.createContext());
    for (u32 index = 0; index < 105; ++index)
      EXPECT_EQ(slot(layer, MAIN_TABLE, index) == nullptr, index == 59 || index == 83) << index;
    for (u32 index = 0; index < 25; ++index) {
      // Slots 0, 6 and 7 are filled only without the software raster setting; 1 to 5 and 8 stay
      // null either way, and 9 to 24 are filled either way.
      const bool isPixelEntry = index == 0 || index == 6 || index == 7;
      EXPECT_EQ(slot(layer, DRAW_TABLE, index) != nullptr, index >= 9 || (isPixelEntry && !softwareRaster)) << index;
    }
  }
}

TEST(Tables, OfferTheVertexProgramEntriesOnlyWhileTheChipTransformsTheVertices) {
  TestLayer layer({.prepare = [](TestSystem& system) { system.process.settings.words[36] = 0; }});
  GlContext& gl = layer.gl();
  const auto entries = [&] {
    return std::array{slot(layer, MAIN_TABLE, 36), slot(layer, MAIN_TABLE, 39), slot(layer, MAIN_TABLE, 40),
                      slot(layer, MAIN_TABLE, 41), slot(layer, MAIN_TABLE, 44)};
  };
  const auto fast = entries();
  // Compares slot by slot, so all five have to differ from the fast entries, not just one.
  const auto fallback = testing::Pointwise(testing::Ne(), fast);

  // The fallback has two independent causes here, the render mode and the flag in the GL context.
  // The flag is set while the first still holds, so going back to GL_RENDER changes nothing, nor
  // does a reselection; the fast entries return only once both are gone.
  gl.renderMode = GL_SELECT;
  gl.procs.updateRenderMode(layer.context());
  EXPECT_THAT(entries(), fallback);
  gl.wantsVertexFallback = 1;
  gl.procs.syncFallbackFromGlFlag(layer.context());
  gl.renderMode = GL_RENDER;
  gl.procs.updateRenderMode(layer.context());
  gl.procs.reselectVertexLocalEntry(layer.context());
  EXPECT_THAT(entries(), fallback);
  gl.wantsVertexFallback = 0;
  gl.procs.syncFallbackFromGlFlag(layer.context());
  EXPECT_EQ(entries(), fast);

  // Another way in: with setting word 36 at 1 and a clip plane enabled, reselecting the program
  // entries also leaves the fast ones.
  gl.enabledClipPlanes = 1;
  layer.settings().words[36] = 1;
  gl.procs.reselectProgramEntries(layer.context());
  EXPECT_THAT(entries(), fallback);
  EXPECT_TRUE(fieldAt(&gl, 188) & 0x2000);
}

}  // namespace
}  // namespace dev
