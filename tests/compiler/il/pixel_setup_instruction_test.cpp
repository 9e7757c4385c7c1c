/*
 * Computes the expected result of each pixel setup opcode in plain C++ and compares it with what
 * the emitted code leaves in the registers. A Pixel reads an instruction's sources as they were
 * before the run, the formulas in VALUE_CASES build on it, and checkValue runs one opcode for a
 * given platform, width, operand variant and set of running pixels. Opcodes whose results are
 * words, whole headers or flags do not fit that pattern and have tests of their own, as do the
 * operands that must be refused.
 */
#include "norl3d/compiler/il/kinds/pixel_setup_instruction.h"

#include <cmath>

#include "tests/compiler/il/message_fixture.h"

namespace norl3d {
namespace {

using enum PixelSetupOpcode;

constexpr u32 RESULT = InstructionRun::FIRST_DESTINATION;

// The sources of a running instruction, as one pixel sees them.
struct Pixel {
  const InstructionRun& run;
  const IlInstruction& instruction;
  u32 index;

  float at(u32 i, u32 element) const { return run.input(instruction, i, element); }
  // A collapsed source holds one element that serves every pixel; otherwise each pixel has its
  // own.
  float value(u32 i) const { return at(i, instruction.source(i).collapsed ? instruction.source(i).element : index); }
  // Pairs are stored per half, eight first components and then eight second ones. Pixel 10 finds
  // its axis 1 at 16 + 8 + 2 = 26.
  float pair(u32 i, u32 axis) const { return at(i, index / 8 * 16 + axis * 8 + index % 8); }
  // Reads from the state before the run, so a source that the instruction overwrites still gives
  // its old value.
  u32 unit(u32 i, u32 n, u32 bytes) const {
    return run.before.load(instruction.getSourceComponent(i) * isa::REGISTER_BYTES + n * bytes, bytes).bits;
  }
  // Each block of 2 x 2 pixels shares one pair of words, starting at word 4, and the pixel's own
  // bit is added. For pixel 6 and axis 1 that is word 4 + 2 + 1 = 7, plus 1 because bit 1 of 6 is
  // set.
  float coordinate(u32 axis) const { return float(unit(0, 4 + index / 4 * 2 + axis, 2) + (index >> axis & 1)); }
  // The constant term is the fourth element of a plane; the third is not used.
  float plane(u32 i, u32 p, float x, float y) const { return at(i, p) * x + at(i, p + 1) * y + at(i, p + 3); }
};

float saturate(float value) { return std::clamp(value, 0.0f, 1.0f); }

struct ValueCase {
  PixelSetupOpcode opcode;
  float (*expected)(const Pixel& p, u32 axis);
  bool givesPairs = false;
};

// The formula gets the axis, which matters for the cases that give pairs. The 4 bit alpha packs
// two pixels into a byte, the even one in the low bits: pixel 5 uses the upper half of byte 24 + 2
// = 26. The fog cases each read their own parameters from elements 4 to 7 of source 1.
const ValueCase VALUE_CASES[] = {
    {FX, [](const Pixel& p, u32) { return p.coordinate(0); }},
    {FY, [](const Pixel& p, u32) { return p.coordinate(1); }},
    {FDELTAX, [](const Pixel& p, u32) { return float(p.unit(0, p.index, 2)) - p.at(1, 0); }},
    {FDELTAY, [](const Pixel& p, u32) { return float(p.unit(0, p.index, 2)) - p.at(1, 1); }},
    {FDELTAXY, [](const Pixel& p, u32 axis) { return float(p.unit(axis, p.index, 2)) - p.at(2, axis); }, true},
    {FWMULTIPLE, [](const Pixel& p, u32 axis) { return p.value(axis) * p.value(2); }, true},
    {FBARYCENTRICINTERPOLATE, [](const Pixel& p, u32) { return p.plane(0, 0, p.pair(1, 0), p.pair(1, 1)); }},
    {FBARYCENTRICINTERPOLATE2, [](const Pixel& p, u32) { return p.plane(0, 4, p.pair(1, 0), p.pair(1, 1)); }},
    {BARYCENTRICCOORDINATE, [](const Pixel& p, u32 axis) { return p.plane(0, 4 * axis, p.pair(1, 0), p.pair(1, 1)); },
     true},
    {FLINEARINTERPOLATE, [](const Pixel& p, u32) { return p.plane(2, 0, p.value(0), p.value(1)); }},
    {FLINEARINTERPOLATE2, [](const Pixel& p, u32) { return p.plane(2, 4, p.value(0), p.value(1)); }},
    {PIXELFOGLINEAR, [](const Pixel& p, u32) { return saturate(p.at(1, 4) - p.value(0) * p.at(1, 5)); }},
    {PIXELFOGEXP, [](const Pixel& p, u32) { return std::exp2(-p.value(0) * p.at(1, 6)); }},
    {PIXELFOGEXP2, [](const Pixel& p, u32) { return std::exp2(-std::pow(p.value(0) * p.at(1, 7), 2.0f)); }},
    {APPLYFOG, [](const Pixel& p, u32) { return std::lerp(p.at(2, 2), p.value(0), p.value(1)); }},
    {FANTIALIASALPHA_4BIT,
     [](const Pixel& p, u32) { return float(p.unit(0, 24 + p.index / 2, 1) >> p.index % 2 * 4 & 15) / 15; }},
    {FANTIALIASALPHA_8BIT, [](const Pixel& p, u32) { return float(p.unit(0, 16 + p.index, 1)) / 255; }},
    {FTOUD, [](const Pixel& p, u32) { return std::trunc(p.value(0)); }},
};

// The order counts: checkValue treats everything from NEIGHBOURING_MESSAGES on as forwarded, and
// the main test steps through the values up to DISTANT_MESSAGES.
enum class Variant { REGISTERS, COLLAPSED, NEIGHBOURING_MESSAGES, DISTANT_MESSAGES };

void checkValue(PlatformId platform, const ValueCase& c, u32 width, Variant variant, u32 lanes) {
  SCOPED_TRACE(testing::Message() << "P" << valueOf(platform) << " opcode " << +valueOf(c.opcode) << " width " << width
                                  << " variant " << valueOf(variant) << " lanes " << std::hex << lanes);
  InstructionRun run(platform, width);
  run.dispatchMask = lanes;
  auto& instruction = run.add<IlPixelSetupInstruction>(c.opcode, width, width / 8 * (c.opcode == FDELTAXY ? 2 : 1));
  // APPLYFOG blends towards this component of its third source, element 2 in its formula.
  instruction.setComponent(2);
  const bool forwarded = variant >= Variant::NEIGHBOURING_MESSAGES;
  const u32 places[] = {3, variant == Variant::DISTANT_MESSAGES ? 7u : 4u};
  // Combinations that an opcode does not support are passed over without a failure. A result made
  // of pairs is tried with neighbouring message registers and not with distant ones.
  if (forwarded && (!instruction.canWriteMessageRegisters() || (c.givesPairs && places[1] != 4))) return;
  if (forwarded) InstructionRun::forwardResult(instruction, places[0], places[1]);
  if (variant == Variant::COLLAPSED && !instruction.acceptsCollapse()) return;
  if (variant == Variant::COLLAPSED) instruction.collapseSource(0, InstructionRun::SPARE, 3);
  const bool appliesCoverage = instruction.registerDestinationCount() == 2;
  if (appliesCoverage) {
    run.changedInPlace = instruction.getSourceComponent(1);
    // All bits are set beforehand so that the one cleared by the instruction, bit 26, can be seen
    // at the end.
    run.before.set(run.changedInPlace, 6, ~0u);
  }

  const testkit::Executor& thread = run.run(instruction);
  for (u32 pixel = 0; pixel < width; ++pixel) {
    if (!hasChannel(lanes, pixel)) continue;
    for (u32 axis = 0; axis < (c.givesPairs ? 2u : 1u); ++axis) {
      // Pairs take two registers per half, so pixel 12 has its axis 1 in register 1 * 2 + 1 = 3 of
      // the result.
      const u32 reg = c.givesPairs ? pixel / 8 * 2 + axis : pixel / 8;
      const u32 bits = forwarded ? thread.mrf.u(places[reg], pixel % 8) : thread.grf.u(RESULT + reg, pixel % 8);
      // FTOUD leaves an integer, which is converted by value; every other result is already the
      // bit pattern of a float.
      const float actual = c.opcode == FTOUD ? float(bits) : std::bit_cast<float>(bits);
      ASSERT_NEAR(actual, c.expected({run, instruction, pixel}, axis), 1e-5) << "pixel " << pixel;
    }
  }
  if (appliesCoverage) {
    EXPECT_EQ(thread.grf.u(run.changedInPlace, 6), 0xFBFFFFFF);
  }
}

// The running pixels of each dispatch. In 0xF00F pixels 12-15 run while their partners 4-7 in the lower half do not.
constexpr std::pair<u32, u32> DISPATCHES[] = {{8, 0xFF}, {8, 0xF3}, {16, 0xFFFF}, {16, 0xF00F}};

TEST(PixelSetupInstruction, EveryValueIsWhatItsFormulaSays) {
  for (const PlatformId platform : IL_PLATFORMS) {
    for (const ValueCase& c : VALUE_CASES) {
      for (u32 variant = 0; variant <= u32(Variant::DISTANT_MESSAGES); ++variant) {
        for (const auto& [width, lanes] : DISPATCHES) checkValue(platform, c, width, Variant(variant), lanes);
      }
    }
  }
}

TEST(PixelSetupInstruction, CoordinateWordsCoverSixteenPixels) {
  for (const u32 axis : {0, 1}) {
    InstructionRun run(PlatformId::P4, 16);
    // Sixteen words of two bytes fill a single register, so one half is enough even at width 16.
    const auto& words = run.add<IlPixelSetupInstruction>(axis == 0 ? UWX : UWY, 16, 1);
    const testkit::Executor& thread = run.run(words);
    for (u32 pixel = 0; pixel < 16; ++pixel) {
      EXPECT_EQ(thread.grf.load(RESULT * isa::REGISTER_BYTES + 2 * pixel, 2).bits,
                (Pixel{run, words, pixel}.coordinate(axis)));
    }
  }
}

TEST(PixelSetupInstruction, TheSecondHalfsHeadersAreMergedFromBothHalves) {
  // Bit e of the mask tells which source dword e comes from. With 0xFE only dword 0 is taken from
  // the first source, with 0xC0 dwords 6 and 7 are taken from the second.
  for (const auto& [opcode, fromSecondSource] : {std::pair{SIMD32PAYLOADR0, 0xFEu}, {SIMD32PAYLOADR1, 0xC0u}}) {
    InstructionRun run(PlatformId::P4, 16);
    // Just one pixel runs, yet all eight dwords are expected: a header is not per-pixel data and
    // must be written regardless of the enables.
    run.dispatchMask = 1;
    const auto& merge = run.add<IlPixelSetupInstruction>(opcode, 16, 1);
    const testkit::Executor& thread = run.run(merge);
    for (u32 e = 0; e < 8; ++e) EXPECT_EQ(thread.grf.f(RESULT, e), run.input(merge, fromSecondSource >> e & 1, e));
  }
}

TEST(PixelSetupInstruction, ABackFaceHasItsSignBitSet) {
  for (const auto& [platform, dword, backBit] :
       {std::tuple{PlatformId::P4, 6, 1u << 31}, {PlatformId::P8, 0, 1u << 15}}) {
    for (const bool isBack : {false, true}) {
      InstructionRun run(platform, 16);
      auto& facing = run.add<IlPixelSetupInstruction>(FRONTFACING, 16, 2);
      facing.setDestFlag(0, 1);
      // For a front face every bit except the deciding one is set, so a test of the wrong bit or
      // of the whole value would report a back face.
      run.before.set(facing.getSourceComponent(0), dword, isBack ? backBit : ~backBit);
      EXPECT_EQ(run.run(facing).flag(1).bits, isBack ? 0u : 0xFFFFu);
    }
  }
}

TEST(PixelSetupInstruction, RefusesWhatItCannotLayOut) {
  InstructionRun run(PlatformId::P4, 16);
  // A refusal must also leave the buffer empty, so that no half-emitted sequence stays behind. The
  // emitter is reset first to keep the cases independent.
  const auto refuses = [&](const IlInstruction& instruction) {
    run.emitter.reset();
    return instruction.emitNativeCode(run.emitter) == STATUS_INVALID && run.buffer.byteSize() == 0;
  };
  EXPECT_TRUE(refuses(run.add<IlPixelSetupInstruction>(FWMULTIPLE, 4, 1)));
  auto& oddPairs = run.add<IlPixelSetupInstruction>(FDELTAXY, 16, 4);
  oddPairs.setDestination(0, RESULT + 1);
  EXPECT_TRUE(refuses(oddPairs));
  auto& collapsed = run.add<IlPixelSetupInstruction>(FLINEARINTERPOLATE, 16, 2);
  collapsed.collapseSource(0, InstructionRun::SPARE, 0);
  EXPECT_TRUE(refuses(collapsed));
  auto& forwarded = run.add<IlPixelSetupInstruction>(BARYCENTRICCOORDINATE, 16, 2);
  // At width 16 the pairs need four registers, two axes for each of two halves, while only two
  // message registers are named here.
  InstructionRun::forwardResult(forwarded, 3, 4);
  EXPECT_TRUE(refuses(forwarded));
}

}  // namespace
}  // namespace norl3d
