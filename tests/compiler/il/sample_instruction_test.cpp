/*
 * Runs sampler messages on the test executor and checks that each pixel receives the texel its own
 * parameters ask for. The case tables give each opcode a string with one letter per source.
 * addSample builds the instruction and prepares its inputs, and checkSample runs it, rebuilds
 * every pixel's request from the registers as they were before the run and compares the answer of
 * a synthetic texture with the result registers. The later tests cover message size, the upper
 * half, constant folding, expression keys and refusals.
 */
#include "norl3d/compiler/il/kinds/sample_instruction.h"

#include "norl3d/compiler/il/constant_value_map.h"
#include "norl3d/compiler/il/expression_key.h"
#include "norl3d/compiler/il/use_def_chain.h"
#include "tests/compiler/il/message_fixture.h"

namespace norl3d {
namespace {

using testkit::TextureRequest;
using Kind = TextureRequest::Kind;
using enum SampleOpcode;

struct SampleCase {
  // A plain number, since the cases come from two opcode enumerations; addSample casts it back
  // according to the platform.
  u32 opcode;
  std::string_view parameters;  // one letter per source, see setParameter
  Kind kind = Kind::SAMPLE;
  bool eightOnly = false;
  u32 coordinates = 0;  // platform 8
  bool isArray = false;
};

// Cases made by row and p8 run at both widths, while eight and eightP8 restrict theirs to eight
// pixels.
SampleCase row(SampleOpcode opcode, std::string_view parameters, Kind kind = Kind::SAMPLE) {
  return {valueOf(opcode), parameters, kind};
}
SampleCase eight(SampleOpcode opcode, std::string_view parameters) {
  return {valueOf(opcode), parameters, Kind::SAMPLE, true};
}
SampleCase p8(SampleOpcodeP8 opcode, u32 coordinates, std::string_view parameters, Kind kind = Kind::SAMPLE) {
  return {valueOf(opcode), parameters, kind, false, coordinates};
}
SampleCase eightP8(SampleOpcodeP8 opcode, u32 coordinates, std::string_view parameters, bool isArray = false) {
  return {valueOf(opcode), parameters, Kind::SAMPLE, true, coordinates, isArray};
}

// clang-format off
const std::vector<SampleCase> CASES_P346 = {
    row(SAMPLE1, "u"), row(SAMPLE2, "uv"), row(SAMPLE3, "uvr"),
    row(SAMPLE1_B, "uB"), row(SAMPLE2_B, "uvB"), row(SAMPLE3_B, "uvrB"),
    row(SAMPLE1_L, "uL"), row(SAMPLE2_L, "uvL"), row(SAMPLE3_L, "uvrL"),
    row(SAMPLE1_C, "uC"), row(SAMPLE2_C, "uvC"), row(SAMPLE3_C, "uvrC"),
    eight(SAMPLE2_G, "uvabde"), eight(SAMPLE3_G, "uvrabcdef"),
    eight(SAMPLE1_BC, "uBC"), eight(SAMPLE2_BC, "uvBC"),
    eight(SAMPLE1_LC, "uLC"), eight(SAMPLE2_LC, "uvLC"), eight(SAMPLE3_LC, "uvrLC"),
    eight(SAMPLE1_KILLPIX, "u"), eight(SAMPLE2_KILLPIX, "uv"), eight(SAMPLE3_KILLPIX, "uvr"),
    row(LOAD1_L, "uL", Kind::LOAD), row(LOAD2_L, "uvL", Kind::LOAD), row(LOAD3_L, "uvrL", Kind::LOAD),
    row(LOAD_BUFFER, "u", Kind::LOAD), row(RESINFO_UINT, "L", Kind::SIZE)};

// A dash keeps the place of a source, so that the letters after it match the right index: in
// "uvr-B" the B is source 4. The order also differs from the table above, with b at index 6 in
// "uv--adbe" but at 3 in "uvabde".
const std::vector<SampleCase> CASES_P7 = {
    row(LOAD_L_P7, "uvrL", Kind::LOAD), row(LOAD_BUFFER_P7, "u", Kind::LOAD), row(RESINFO_UINT32_P7, "L", Kind::SIZE),
    row(SAMPLE1_P7, "u"), row(SAMPLE2_P7, "uv"), row(SAMPLE3_P7, "uvr"), row(SAMPLE4_P7, "uvr-"),
    eight(SAMPLE1_G_P7, "u---ad"), eight(SAMPLE2_G_P7, "uv--adbe"), eight(SAMPLE3_G_P7, "uvr-adbecf"),
    eight(SAMPLE1_KILLPIX_P7, "u"), eight(SAMPLE3_KILLPIX_P7, "uvr"),
    row(SAMPLE_B_P7, "uvr-B"), row(SAMPLE_C_P7, "uvr-C"), row(SAMPLE_L_P7, "uvr-L"),
    row(SAMPLE_BC_P7, "uvr-CB"), row(SAMPLE_LC_P7, "uvr-CL")};

using P8 = SampleOpcodeP8;
// Here one opcode serves several coordinate counts, so the count is given separately. The array
// case has three coordinates but lacks c and f, because the layer index has no gradient.
const std::vector<SampleCase> CASES_P8 = {
    p8(P8::LOAD_BUFFER, 1, "u", Kind::LOAD), p8(P8::RESINFO_UINT32, 1, "L", Kind::SIZE),
    p8(P8::LOAD, 1, "uL", Kind::LOAD), p8(P8::LOAD, 3, "uvrL", Kind::LOAD), p8(P8::LOAD2DMS, 2, "uvLS", Kind::LOAD),
    p8(P8::SAMPLE, 1, "u"), p8(P8::SAMPLE, 4, "uvr-"), p8(P8::SAMPLE_B, 2, "uvB"), p8(P8::SAMPLE_L, 1, "uL"),
    p8(P8::SAMPLE_C, 3, "uvrC"), eightP8(P8::SAMPLE_BC, 2, "uvCB"), eightP8(P8::SAMPLE_LC, 3, "uvrCL"),
    eightP8(P8::SAMPLE_G, 1, "uad"), eightP8(P8::SAMPLE_G, 2, "uvabde"), eightP8(P8::SAMPLE_G, 3, "uvrabcdef"),
    eightP8(P8::SAMPLE_G, 3, "uvrabde", true), eightP8(P8::SAMPLE_KILLPIX, 2, "uv"),
    p8(P8::SAMPLEINFO_UINT, 0, "", Kind::SAMPLE_COUNT)};
// clang-format on

constexpr u32 SURFACE = 2;
// Surface and sampler indices are different and not zero, so a swapped or dropped one changes the
// request.
constexpr u32 SAMPLER = 5;

IlSampleInstruction& addSample(InstructionRun& run, const SampleCase& c, u32 width) {
  IlSampleInstruction& sample =
      run.emitter.platform() == PlatformId::P8
          ? run.add<IlSampleInstructionP8>(static_cast<P8>(c.opcode), c.coordinates, c.isArray, width, width / 8)
          : run.add<IlSampleInstruction>(static_cast<SampleOpcode>(c.opcode), width, width / 8);
  sample.setSurfaceIndex(SURFACE);
  sample.setSamplerIndex(SAMPLER);
  run.clearHeaderControl(sample);
  run.dimension = c.isArray ? ResourceDimension::TEXTURE_2D_ARRAY : dimensionFor(c.parameters);
  // Loads and size queries take integers, so their sources are overwritten with small ones: source
  // 1 of pixel 6 becomes (1 + 6) % 4 = 3. This changes the state before the run and so must happen
  // before the sample is executed.
  for (u32 i = 0; i < c.parameters.size() && c.kind != Kind::SAMPLE; ++i) {
    for (u32 pixel = 0; pixel < width; ++pixel) run.before.set(0, run.sourceDword(sample, i, pixel), (i + pixel) % 4);
  }
  return sample;
}

// PLAIN also turns on the feature READ_SEND_RESPONSE, MODIFIED adds a texel offset and negated
// coordinates, and NARROWED drops the Y channel of the result.
enum class Variant { PLAIN, MODIFIED, NARROWED };

void checkSample(PlatformId platform, const SampleCase& c, u32 width, Variant variant) {
  SCOPED_TRACE(testing::Message() << "P" << valueOf(platform) << " opcode " << c.opcode << " " << c.parameters
                                  << " width " << width << " variant " << valueOf(variant));
  InstructionRun run(platform, width,
                     variant == Variant::PLAIN ? FeatureWords{Feature::READ_SEND_RESPONSE} : FeatureWords{});
  IlSampleInstruction& sample = addSample(run, c, width);
  ASSERT_EQ(sample.registerSourceCount(), c.parameters.size() + 1);
  TextureRequest common{.kind = c.kind,
                        .resource = InstructionRun::BINDINGS.bindingIndex(SURFACE),
                        .sampler = c.kind == Kind::SAMPLE ? SAMPLER : 0,
                        .dimension = run.dimension};
  const u32 perChannel = sample.registersPerChannel();
  // Negation is tried on sampled coordinates alone; the integer parameters of the other kinds stay
  // as they are.
  const bool negates = variant == Variant::MODIFIED && c.kind == Kind::SAMPLE;
  if (variant == Variant::MODIFIED) {
    sample.setCoordinateModifiers(negates, false);
    // The offset is handed over as an unsigned word, and the request must still show it as -1.
    sample.setOffsets(static_cast<u32>(-1), 0, 0);
    common.texelOffsets[0] = -1;
  }
  if (variant == Variant::NARROWED) {
    std::vector<ChannelMask> live(InstructionRun::SPARE, MASK_XYZW);
    // Marks the registers of Y as dead, one at width 8 and two at width 16. The liveness has to be
    // noted before the operands are released, since that call derives the smaller channel mask
    // from it.
    std::fill_n(live.begin() + InstructionRun::FIRST_DESTINATION + CHANNEL_Y * perChannel, perChannel, 0);
    sample.noteLiveRegisters(live);
    sample.releaseUnusedOperands();
    ASSERT_EQ(sample.channelMask(), MASK_XYZW & ~MASK_Y);
    EXPECT_EQ(sample.isCseCandidate(), perChannel == 2);
    sample.setDestination(0, InstructionRun::FIRST_DESTINATION);
  }

  const testkit::Executor& thread = run.run(sample);
  for (u32 pixel = 0; pixel < width; ++pixel) {
    TextureRequest request = common;
    for (u32 i = 0; i < c.parameters.size(); ++i) {
      // Flipping the top bit negates a float. The reference C is left out because coordinate
      // modifiers do not apply to it.
      const u32 sign = negates && c.parameters[i] != 'C' ? 1u << 31 : 0;
      setParameter(request, c.parameters[i], run.before.u(0, run.sourceDword(sample, i, pixel)) ^ sign);
    }
    const testkit::ShaderValue texel = testkit::syntheticTexture(request);
    u32 reg = InstructionRun::FIRST_DESTINATION;
    for (u32 channel = 0; channel < CHANNEL_COUNT; ++channel) {
      const bool returned = hasChannel(sample.channelMask(), channel);
      // A channel that the texture leaves undefined is not compared, but it still takes up its
      // registers below.
      if (returned && texel.isDefined(channel)) {
        ASSERT_EQ(thread.grf.u(reg, pixel), texel.bits[channel]) << "pixel " << pixel << " channel " << channel;
      }
      // With one register per channel a dropped channel leaves a gap, while with two the later
      // channels move up. Without Y, channel Z is thus found at offset 2 in both cases: behind the
      // gap at width 8, and in the place of Y at width 16.
      if (returned || perChannel == 1) reg += perChannel;
    }
  }
  const u32 slots = run.expectSameMessageWhenForwarded(sample, c.opcode);
  // Every parameter can be forwarded for each half, so "uvB" at width 16 gives 3 * 2 = 6 slots.
  // With negated coordinates none is expected.
  EXPECT_EQ(slots, negates ? 0 : c.parameters.size() * width / 8);
}

TEST(SampleInstruction, EveryMessageAsksTheSamplerForItsParameters) {
  for (const auto& [platform, cases] : {std::pair{PlatformId::P3, &CASES_P346},
                                        {PlatformId::P4, &CASES_P346},
                                        {PlatformId::P7, &CASES_P7},
                                        {PlatformId::P8, &CASES_P8}}) {
    for (const SampleCase& c : *cases) {
      for (const Variant variant : {Variant::PLAIN, Variant::MODIFIED, Variant::NARROWED}) {
        checkSample(platform, c, 8, variant);
        if (!c.eightOnly) checkSample(platform, c, 16, variant);
      }
    }
  }
}

TEST(SampleInstruction, APlainSampleIsTwoMovesAndASend) {
  InstructionRun run(PlatformId::P4, 8);
  run.load(run.add<IlSampleInstruction>(SAMPLE2, 8, 1));
  EXPECT_EQ(run.buffer.instructionCount(), 3u);
  EXPECT_EQ(run.lastDescriptor(), 0x02440000 + InstructionRun::BINDINGS.bindingIndex(0));
}

TEST(SampleInstruction, AnEightPixelMessageCanServeTheUpperHalf) {
  InstructionRun run(PlatformId::P4, 16);
  // Pixels 8 to 11 run. In the eight pixel message they are pixels 0 to 3, so only the first four
  // dwords of the result may change.
  run.dispatchMask = 0x0F00;
  IlSampleInstruction& sample = addSample(run, eight(SAMPLE1_LC, "uLC"), 8);
  sample.setSecondHalf(true);
  const testkit::Executor& thread = run.run(sample);
  for (u32 pixel = 0; pixel < 8; ++pixel) {
    const u32 dword = run.dwordOf(InstructionRun::FIRST_DESTINATION, pixel);
    EXPECT_EQ(thread.grf.u(0, dword) != run.before.u(0, dword), pixel < 4);
  }
}

TEST(SampleInstruction, AConstantLevelFoldsIntoAnImmediateThatSamplesTheSame) {
  const struct {
    SampleCase original;
    std::vector<u32> constantSources;
    // Empty when no folding may happen. A constant level folds, constant coordinates or a constant
    // bias alone do not, and LOAD1_L has a second form for the case that the coordinate is
    // constant too.
    std::optional<SampleOpcode> folded;
  } CASES[] = {
      {row(SAMPLE2_L, "uvL"), {2}, SAMPLE2_L_I},        {row(SAMPLE2_L, "uvL"), {0, 1}, std::nullopt},
      {row(SAMPLE2_B, "uvB"), {2}, std::nullopt},       {row(LOAD3_L, "uvrL", Kind::LOAD), {0, 3}, LOAD3_L_I},
      {row(LOAD1_L, "uL", Kind::LOAD), {1}, LOAD1_L_I}, {row(LOAD1_L, "uL", Kind::LOAD), {0, 1}, LOAD1_L_II},
  };
  for (const auto& c : CASES) {
    InstructionRun run(PlatformId::P4, 16);
    IlSampleInstruction& sample = addSample(run, c.original, 16);
    // Offset and modifiers are set so that folding has to carry them over to the new instruction.
    sample.setOffsets(3, 0, 0);
    sample.setCoordinateModifiers(c.original.kind == Kind::SAMPLE, false);
    ConstantValueMap constants;
    for (const u32 i : c.constantSources) {
      const u32 value = run.before.u(0, run.sourceDword(sample, i));
      // Whole registers are filled with the value of their first dword, so that what the map
      // claims is true for every pixel when the original runs.
      for (const u32 reg : sample.sourceRegisters(i)) run.before.fill(reg, value), constants.insert(reg, value);
    }
    IlInstruction* folded = nullptr;
    ASSERT_OK(sample.foldConstants({run.list, UseDefChain(), constants}, folded));
    ASSERT_EQ(folded != nullptr, c.folded.has_value());
    if (!folded) continue;
    EXPECT_EQ(folded->subOpcode(), valueOf(*c.folded));
    folded->setMessageWord(0, InstructionRun::MESSAGE);
    // Copied before the folded instruction is run, as the comparison below covers the entire
    // register file and not just the result.
    const testkit::Memory expected = run.run(sample).grf;
    run.load(*folded);
    EXPECT_TRUE(run.run(*folded).grf == expected);
  }
}

TEST(SampleInstruction, TheKeyTellsApartWhatSamplesDifferently) {
  using Change = void (*)(IlSampleInstruction&);
  // Each key comes from a fresh run and an instruction that differs in one change, so a difference
  // can have no other cause.
  const auto keyAfter = [](Change change) {
    InstructionRun run(PlatformId::P4, 8);
    auto& sample = run.add<IlSampleInstruction>(SAMPLE2_C, 8, 1);
    change(sample);
    ExpressionKey key;
    sample.buildExpressionKey(key);
    return key;
  };
  const ExpressionKey plain = keyAfter([](auto&) {});
  EXPECT_NE(plain, keyAfter([](auto& s) { s.setOffsets(0, 1, 0); }));
  EXPECT_NE(plain, keyAfter([](auto& s) { s.setSurfaceIndex(1); }));
  EXPECT_NE(plain, keyAfter([](auto& s) { s.setSamplerIndex(1); }));
  EXPECT_NE(plain, keyAfter([](auto& s) { s.setReferenceModifiers(false, true); }));
  // Indices beyond the range of their field wrap, 256 to surface 0 and 16 to sampler 0, so both
  // samples are the same and must share a key.
  EXPECT_EQ(plain, keyAfter([](auto& s) { s.setSurfaceIndex(256), s.setSamplerIndex(16); }));
}

TEST(SampleInstruction, RefusesWhatTheChipHasNoMessageFor) {
  InstructionRun run(PlatformId::P7, 16);
  EXPECT_FALSE(run.add<IlSampleInstruction>(static_cast<SampleOpcode>(101), 8, 1).isWellFormed());
  EXPECT_FALSE(run.add<IlSampleInstructionP8>(P8::LOAD, 4, false, 8, 1).isWellFormed());
  EXPECT_FALSE(run.add<IlSampleInstructionP8>(P8::SAMPLE, 0, false, 8, 1).isWellFormed());
  // The opcode exists, but the tables list such messages for eight pixels only. It is therefore
  // refused when code is emitted, and the last check makes sure that neither attempt wrote
  // anything.
  EXPECT_EQ(run.add<IlSampleInstruction>(SAMPLE2_KILLPIX_P7, 16, 2).emitNativeCode(run.emitter), STATUS_INVALID);
  EXPECT_EQ(run.add<IlSampleInstruction>(SAMPLE2_P7, 4, 1).emitNativeCode(run.emitter), STATUS_INVALID);
  EXPECT_EQ(run.buffer.byteSize(), 0u);
}

}  // namespace
}  // namespace norl3d
