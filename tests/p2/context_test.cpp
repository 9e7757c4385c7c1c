/*
 * Checks the words that the P2 render context sends for its state, and the state blocks those
 * words lead the chip to. A test changes state through the setters, then collects only what
 * changed since the last emission and applies it to a simulated chip, from whose heap the blocks
 * are read back. Each emission uses up the pending changes, so the order of checks matters within
 * a test. The last test draws thousands of times with the chip lagging behind, to show that state
 * still needed is not overwritten.
 */
#include <cmath>
#include <deque>

#include "norl3d/device/context/p2/render_context_p2.h"
#include "norl3d/device/resource_view.h"
#include "norl3d/device/sampler_desc.h"
#include "testkit/device/test_device.h"
#include "testkit/support/seeds.h"
#include "testkit/tokens/written_program.h"

namespace norl3d {
namespace {

using enum SurfaceFormat;
using enum DeclarationKind;
using testkit::Words;
using Context = RenderContext;

using enum testkit::IndirectBlock;

class Platform2 : public testing::Test {
 protected:
  // What a draw would send now.
  Words emitted(bool all = false) {
    // Validation comes first, as it settles the state to send. Pruning then drops values equal to
    // those already sent, and only after that is the size right. The buffer is exactly that large,
    // so a cursor that stops short or runs past shows a wrong size.
    EXPECT_OK(c.validateAndEmit());
    c.pruneUnchangedState();
    Words words((all ? c.getFullStateSize() : c.getDirtyStateSize()) / sizeof(u32));
    const std::span<u8> bytes(reinterpret_cast<u8*>(words.data()), words.size() * sizeof(u32));
    u8* cursor = bytes.data();
    EXPECT_EQ(all ? c.emitAllState(cursor) : c.emitDirtyState(cursor), !words.empty());
    EXPECT_EQ(cursor, bytes.data() + bytes.size());
    // The chip must see every emission, or block() would follow pointers from an older one.
    device.chip.apply(testkit::Batch(PlatformId::P2, bytes));
    return words;
  }
  Words block(testkit::IndirectBlock which) {
    // Sends pending changes first. If nothing changed, the chip still points at the block sent
    // earlier, so several blocks can be read in a row.
    emitted();
    return device.heaps().indirectBlock(which);
  }

  Handle view(SurfaceFormat format, u32 address, SurfaceRange range = {256, 128}, Tiling tiling = Tiling::LINEAR,
              ResourceKind kind = ResourceKind::TEXTURE) {
    RefPtr<Resource> resource;
    RefPtr<ResourceView> result;
    EXPECT_OK(createSurfaceResource(kind, address, {.pitch = 1024, .tiling = tiling}, resource));
    EXPECT_OK(createSurfaceView(kind, format, range, resource.get(), result));
    // The local references end here, and the handle is all that the caller keeps.
    return c.createView(result.get());
  }
  Handle sampler(const SamplerParams& params) {
    RefPtr<SamplerDesc> description;
    EXPECT_OK(createSamplerDesc(params, description));
    return c.createSampler(description.get());
  }
  // Samples the units, and multiplies by one constant.
  Handle shader(std::vector<u32> units, u32 constant = 0, InterpolationMode mode = InterpolationMode::SHADE_MODE) {
    // Every sample writes the same temporary, so the output uses the last one. Taking the sampler
    // modulo 16 lets a test name texture unit 16 with a sampler that is in range.
    std::vector<TokenInstruction> code;
    for (u32 unit : units)
      code.push_back(
          tok::make(TokenOpcode::SAMPLE, tok::temp(0), tok::input(0), tok::resource(unit), tok::sampler(unit % 16)));
    code.push_back(tok::make(TokenOpcode::MUL, tok::output(0), tok::temp(0), tok::constant(constant)));
    const auto program = testkit::writeProgram(code, PROFILE_INTERNAL);
    program->declareInput(0, TEXCOORD, 1, MASK_XY, mode);
    program->declareOutput(0, COLOR, 0, MASK_XYZW);
    program->markPushedConstantUsed(constant);
    for (u32 unit : units) {
      program->markSamplerUsed(unit % 16);
      program->declareResource(unit, ResourceDimension::TEXTURE_2D);
    }
    Handle shader = NO_HANDLE;
    (void)c.createPixelShader(program.get(), shader);  // NO_HANDLE where refused
    return shader;
  }
  void bindUnit(u32 unit, Handle texture, Handle sampling) {
    EXPECT_TRUE(c.bindShaderView(texture, ShaderStage::FRAGMENT, unit));
    EXPECT_TRUE(c.bindSampler(sampling, ShaderStage::FRAGMENT, unit));
  }
  void setElements(const std::vector<VertexElement>& elements) {
    // Writes every slot and disables those past the list, so that nothing from a longer earlier
    // list stays on.
    for (u32 i = 0; i < c.limits().maxVertexElements; ++i) {
      VertexElement element = i < elements.size() ? elements[i] : VertexElement{};
      element.enabled = i < elements.size();
      c.setVertexElement(i, element);
    }
  }

  testkit::TestDevice device{PlatformId::P2};
  Context& c = device.context();
  // Declared last because its initializer uses both the device and the context. It consumes the
  // full first state, so a test's first emission holds only the test's own changes.
  const Words initial = emitted(true);
};

TEST_F(Platform2, StartsWithEveryPacketAndTheStaticState) {
  ASSERT_EQ(initial.size(), 91u);
  EXPECT_EQ(Words(initial.begin() + 67, initial.begin() + 77),
            (Words{0x7D040FF7, 1, 0, ~0u, 0, 0x0085A000, 0x920, 0x216, 0, 0x11000001}));
  EXPECT_EQ(initial[79], 0x7D077F0Au);
  EXPECT_EQ(emitted(), Words{});

  Words palette(16);
  // A mark in the last entry. The palette fills words 66 to 81 of the block, so entry 15 is the
  // last of its 82 words.
  palette[15] = 77;
  c.loadPaletteEntries(palette);
  const Words state = block(STATIC_STATE);
  ASSERT_EQ(state.size(), 82u);
  EXPECT_EQ((Words{state[0], state[32], state[33], state[64], state[65], state[81]}),
            (Words{0x7D9D003F, 0x02D00030, 0x08000400, 0x04200020, 0x7D8F000F, 77}));
}

// Each row starts from what the one before it left.
TEST_F(Platform2, SettersSendOnlyTheirPackets) {
  // Each of these packets has its own bit in the header, and the low digit is the number of words
  // less one. Changing S5 and S6 together gives a single header, 0x7D040601, followed by two
  // words.
  constexpr u32 S3 = 0x7D040080, S4 = 0x7D040100, S5 = 0x7D040200, S6 = 0x7D040400;
  // Only the final value of a row counts. Enabling and disabling depth writes comes back to what
  // was sent, so nothing goes out. A value that can't be used leaves the earlier one: after 0.5,
  // the reference -0.5 changes nothing, and the byte stays 0x80.
  const std::pair<void (*)(Context&), Words> CASES[] = {
      {[](Context& c) { c.setAlphaReference(1.0f), c.setAlphaReference(1.5f), c.setAlphaReference(NAN); },
       {S6, 0x0FF00216}},
      // The nearest byte, as the fragment's alpha takes: 0.5 is 127.5 steps.
      {[](Context& c) { c.setAlphaReference(0.5f), c.setAlphaReference(-0.5f); }, {S6, 0x08000216}},
      {[](Context& c) { c.setAlphaReference(1.0f); }, {S6, 0x0FF00216}},
      {[](Context& c) { c.setBlendEnable(1, true), c.setStencilReference(256), c.setDitherOffset(4, 1); }, {}},
      {[](Context& c) { c.setBlendSourceFactor(BlendFactor::UNKNOWN), c.setDepthFunction(CompareFunction{8}); }, {}},
      {[](Context& c) { c.setDepthWriteEnable(true), c.setDepthWriteEnable(false); }, {}},
      {[](Context& c) { c.setBlendDestFactor(BlendFactor::SOURCE1_ALPHA), c.setColorWriteMask(0, {.red = false}); },
       {0x7D040601, 0x40000920, 0x0FF00256}},
      {[](Context& c) { c.setStencilFailOp(StencilOp::INVERT), c.setStencilReference(0x5A); }, {S5, 0x405A1D20}},
      {[](Context& c) { c.setCullMode(CullMode::FRONT), c.setPointSize(256.0f), c.setLineWidth(7.5f); },
       {S4, 0x807DE000}},
      {[](Context& c) { c.setFrontFaceWinding(Winding::CLOCKWISE); }, {S4, 0x807DC000}},
      {[](Context& c) { c.setShadeMode(InterpolationMode::PERSPECTIVE), c.setAuxShadeMode(InterpolationMode::FLAT); },
       {S4, 0x807A4000}},
      {[](Context& c) {
         // Each coordinate set has four bits, set 7 the highest. Linear shading puts 1 in all
         // eight, and wrapping adds 8 to the top one, which makes it 9.
         c.setTexCoordWrapMode(7, true, false, false), c.setTexCoordShadeMode(InterpolationMode::LINEAR);
       },
       {S3, 0x91111111}},
      {[](Context& c) { c.setTextureUnitCoordSet(1, 6), c.setTextureUnitCoordSet(8, 1); }, {0x76FAC6B0}},
      {[](Context& c) {
         // The key's number sits in the top two bits, so 2 gives 0x80000000. One half becomes 0x7F
         // here, not 0x80 as in the alpha reference.
         c.setChromaKey(2, {2, 0, 0, 0}, {1, 0.5f, 0, 1});
       },
       {0x7D860002, 0x80000000, 0, 0xFFFF7F00}},
      {[](Context& c) {
         // The colour has a packet of its own, apart from the fog mode and its coefficients. The
         // next row, which leaves the colour alone, sends only the second packet.
         c.setFogColor({1, 0, 0.5f, 1}), c.setFogLinearCoefficients(-1.0f, 0.5f);
       },
       {0x75FF007F, 0x7D890002, 0x898FE000, 0x8000, 0}},
      {[](Context& c) { c.setFogSource(FogSource::W), c.setFogDensity(1.0f); },
       {0x7D890002, 0x8B8FE000, 0x8000, 0x3F800000}},
      {[](Context& c) {
         // The first and third numbers share one word, the second and fourth the other: 9 with 1,
         // then 8 with 2047. The drawing rectangle sends nothing in this row.
         c.setDrawingRectangle({9, 8, 0, 1}), c.setScissorRectangle(0, {9, 8, 1, 2047});
       },
       {0x7D810001, 0x00010009, 0x07FF0008}},
      {[](Context& c) { c.setDrawingOrigin(-1, 2), c.setLegacyStateFlag(false); },
       {0x02000000, 0x7D800003, 0x40000000, 0, 0x02000200, 0x0002FFFF}},
  };
  for (const auto& test : CASES) {
    test.first(c);
    EXPECT_EQ(emitted(), test.second) << &test - CASES;
  }
}

TEST_F(Platform2, TakesVertexAttributesInOneOrderOnly) {
  RefPtr<Resource> vertices;
  ASSERT_OK(createBufferResource(ResourceKind::BUFFER, 0x123400, 0x1000, vertices));
  // Offset 8 is added to the buffer's address in the first word. The stride of 64 bytes appears as
  // 0x10, counted in words of four bytes.
  c.setVertexStream(0, vertices.get());
  c.setVertexStreamOffset(0, 8);
  c.setVertexStreamStride(0, 64);
  const VertexElement position{POSITION, 0, RGBA32_FLOAT}, fog{FOG_FACTOR, 0, R32_FLOAT};
  const auto coord = [](u32 set) { return VertexElement{TEXCOORD, set, RG32_FLOAT}; };
  // Four floats and two more make a vertex of 6 words, the 06 at the top of 0x0610FFFF. The second
  // layout has 4 + 1 + 1 + 2 = 8 words, hence 0x0810FFFF, and its unchanged address is not sent
  // again.
  setElements({position, coord(0)});
  EXPECT_EQ(emitted(), (Words{0x7D040173, 0x123409, 0x0610FFFF, 0xFFFFFFF0, 0x0085A080}));
  setElements({position, {COLOR, 0, BGRA8_UNORM}, fog, {TEXCOORD, 7, RGBA16_FLOAT}});
  EXPECT_EQ(emitted(), (Words{0x7D040162, 0x0810FFFF, 0x5FFFFFFF, 0x0085A484}));

  // In turn: a coordinate before the position, sets out of order, a set past the last, fog given
  // twice, no position, and no elements at all.
  const std::vector<VertexElement> REFUSED[] = {{coord(0), position},       {position, coord(1), coord(0)},
                                                {position, coord(8)},       {position, fog, fog},
                                                {{COLOR, 0, RGBA32_FLOAT}}, {}};
  for (const auto& elements : REFUSED) {
    setElements(elements);
    EXPECT_EQ(c.validateAndEmit(), STATUS_INVALID) << &elements - REFUSED;
  }
}

TEST_F(Platform2, DescribesItsTargets) {
  c.bindRenderTarget(view(BGRA8_SRGB, 0x200000, {}, Tiling::TILED_X), 0);
  c.bindDepthStencil(view(DEPTH24_X8, 0x300000, {}, Tiling::TILED_Y));
  c.setEarlyDepthTestEnable(true);
  EXPECT_EQ(emitted(), (Words{0x02000000, 0x7D8E0001, 0x03C00400, 0x200000, 0x7D8E0001, 0x07E00400, 0x300000,
                              0x7D800003, 0, 0, 0x02000200, 0, 0x7D850000, 0x92880308}));
  // A colour format is no depth buffer, though it has 32 bits like the one before.
  c.bindDepthStencil(view(R32_FLOAT, 0x300000));
  EXPECT_EQ(c.validateAndEmit(), STATUS_INVALID);
  // Without the depth target removed, the next check would fail for the old reason and prove
  // nothing about the colour format.
  c.bindDepthStencil(NO_HANDLE);
  c.bindRenderTarget(view(RGB10X2_USCALED, 0x200000), 0);
  EXPECT_EQ(c.validateAndEmit(), STATUS_INVALID);
}

TEST_F(Platform2, GathersTheUsedUnitsAndConstants) {
  // Units 0 and 3 are used, so the mask in both blocks is 1 + 8 = 9, and their three words each
  // follow without a gap for units 1 and 2.
  bindUnit(0, view(BGRA8_SRGB, 0x200000, {.width = 256, .height = 128, .firstMip = 2, .lastMip = 7}),
           sampler({.addressV = AddressMode::CLAMP_TO_BORDER,
                    .magFilter = TextureFilter::LINEAR,
                    .mipFilter = MipFilter::LINEAR,
                    .minLod = 0.5f,
                    .maxLod = 8.0f,
                    .lodBias = -16.0f,
                    .maxAnisotropy = 2,
                    .borderColor = {1, 0, 0, 1}}));
  bindUnit(3,
           view(VIDEO_PLANE_PAIR, 0x300000, {.width = 64, .height = 64, .faceMask = 3}, Tiling::TILED_Y,
                ResourceKind::CUBE_TEXTURE),
           sampler({}));
  c.bindPixelShader(shader({0, 3}, 5));
  // The mask for constant 5 is 1 << 5 = 0x20, and only this constant's four floats follow.
  c.setPixelShaderConstant(5, {1, 0, 0, 2});
  // Kept for the comparison after the eviction, when the block has to be written again with the
  // same words.
  const Words program = block(PROGRAM);
  EXPECT_EQ(block(SAMPLERS), (Words{0x7D010006, 9, 0x00322009, 0x28000820, 0xFFFF0000, 1, 0x36E6, 0}));
  EXPECT_EQ(block(TEXTURES),
            (Words{0x7D000006, 9, 0x80200000, 0x0FE3FD80, 0x1FE03800, 0x80300000, 0x07E0FD1F, 0x1FF80000}));
  EXPECT_EQ(block(CONSTANTS), (Words{0x7D060004, 0x20, 0x3F800000, 0, 0, 0x40000000}));
  EXPECT_EQ(program.size(), 19u);

  // A texture's words depend on the render target too: with this target, one bit of unit 3's
  // second word is cleared. Changing the target alone must therefore rewrite the textures.
  c.bindRenderTarget(view(VIDEO_PLANE_PAIR, 0x400000), 0);
  EXPECT_EQ(block(TEXTURES)[6], 0x07E0FD17u);
  EXPECT_TRUE(c.evictUnusedStates());
  EXPECT_EQ(block(PROGRAM), program);

  // The first samples a unit with no texture, the second a unit beyond the sixteen, and the third
  // asks for flat coordinates. Binding succeeds for all three, and the refusal comes with
  // validation.
  for (Handle refused : {shader({1}), shader({16}), shader({0}, 0, InterpolationMode::FLAT)}) {
    ASSERT_TRUE(c.bindPixelShader(refused));
    EXPECT_EQ(c.validateAndEmit(), STATUS_INVALID);
  }
  c.bindPixelShader(NO_HANDLE);
  for (auto which : {SAMPLERS, TEXTURES, PROGRAM, CONSTANTS}) EXPECT_EQ(block(which), Words{});
}

// The third texture word holds the last level that may be sampled, in quarters: the sampler's maximum, within the
// view.
TEST_F(Platform2, TexturesReachTheLevelsThatTheirSamplerAllows) {
  struct Row {
    u32 lastMip;
    float maxLod;
    u32 quarters;
  };
  // The smaller of the two limits is multiplied by four: a maximum of 2.5 gives 10, and 11.0
  // within a last level of 7 gives 28. The last row expects 0, not 48.
  const Row ROWS[] = {{7, 7.0f, 28}, {7, 2.5f, 10}, {7, 11.0f, 28}, {3, 0.0f, 0}, {12, 12.0f, 0}};
  c.bindPixelShader(shader({0}));
  for (const auto& [lastMip, maxLod, quarters] : ROWS) {
    bindUnit(0, view(BGRA8_UNORM, 0x200000, {.width = 256, .height = 128, .lastMip = lastMip}),
             sampler({.mipFilter = MipFilter::LINEAR, .maxLod = maxLod}));
    EXPECT_EQ((Field{4, 14, 9}.get(block(TEXTURES))), quarters) << "last level " << lastMip << ", maximum " << maxLod;
  }
}

// The run fills the caches, and the heap many times over. Handles are reused, and the chip lags.
TEST_F(Platform2, EveryDrawOfALongRunFindsItsStateWhenItRuns) {
  // What one draw must find when it runs. The variable follows the current settings, and a copy is
  // queued for each draw.
  struct Wanted {
    u32 texture = 0, border = 0, constant = 0, palette = 0;
    float value = 0;
  } now;
  std::deque<Wanted> promised;
  // The chip runs draws later than they are sent. A block reused too early would be read with a
  // newer draw's contents.
  device.host.lag = 2;
  device.host.onDraw = [&](const testkit::Packet&) {
    const Wanted wanted = promised.front();
    // Removed before the comparison, which may leave the function early, so that later draws still
    // meet their own entry.
    promised.pop_front();
    const testkit::HeapReader heap(device.host.chip, device.host.reader());
    const auto word = [&](auto which, u32 index) { return heap.indirectBlock(which).at(index); };
    // The places are the first texture's address, the first sampler's border, the constant's
    // number inside an instruction, that constant's first component and the first palette entry.
    ASSERT_EQ((Words{word(TEXTURES, 2), word(SAMPLERS, 4), word(PROGRAM, 11) >> 8 & 31, word(CONSTANTS, 2),
                     word(STATIC_STATE, 66)}),
              (Words{0x80000000 | wanted.texture, wanted.border, wanted.constant, std::bit_cast<u32>(wanted.value),
                     wanted.palette}));
  };

  testkit::Random random(2);
  Handle texture = NO_HANDLE, sampling = NO_HANDLE, program = NO_HANDLE;
  for (u32 draw = 0; draw < 4000 && !HasFailure(); ++draw) {
    // The first draw sets everything, so no later step meets a handle that was never made.
    const auto due = [&](u32 count) { return draw == 0 || random.oneIn(count); };
    if (due(2)) {
      // Most textures are left alive to fill the cache, while the destroyed ones free handles for
      // reuse.
      if (random.oneIn(4)) c.destroyView(texture);
      // The address differs for every draw, so another draw's texture can't pass for this one.
      texture = view(BGRA8_UNORM, now.texture = 0x100000 + draw * 64);
    }
    if (due(8)) {
      c.destroySampler(sampling);
      now.border = now.border == 0 ? 0xFF : 0;
      sampling = sampler({.borderColor = {0, 0, now.border == 0 ? 0.0f : 1.0f, 0}});
    }
    bindUnit(0, texture, sampling);
    if (due(8)) {
      c.destroyPixelShader(program);
      c.bindPixelShader(program = shader({0}, now.constant = random.below(32)));
    }
    // Set for every draw, because a new shader may have moved to a constant whose old value is not
    // the wanted one.
    c.setPixelShaderConstant(now.constant, {now.value = random.real(0, 1)});
    if (due(8)) c.loadPaletteEntries(Words(16, now.palette = draw));
    if (random.oneIn(100)) c.evictUnusedStates();

    ASSERT_OK(device.draw());
    ASSERT_LE(device.rounds, 4u);
    // Queued after the draw is sent, which works because the lag keeps the draw from running
    // before its entry exists.
    promised.push_back(now);
  }
  ASSERT_OK(device.flush());
  device.host.finish();
  // An empty queue after the chip has caught up shows that each draw sent was also run.
  EXPECT_TRUE(promised.empty());
}

}  // namespace
}  // namespace norl3d
