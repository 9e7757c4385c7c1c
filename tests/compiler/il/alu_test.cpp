#include <algorithm>
#include <cmath>

#include "norl3d/compiler/il/constant_value_map.h"
#include "norl3d/compiler/il/kinds/alu_instruction.h"
#include "norl3d/compiler/il/kinds/folding.h"
#include "norl3d/compiler/il/payload_slot_map.h"
#include "norl3d/compiler/il/use_def_chain.h"
#include "tests/compiler/il/il_rig.h"

namespace norl3d {
namespace {

using enum AluOpcode;
using testkit::Executor;
using testkit::Random;

u32 bits(float value) { return std::bit_cast<u32>(value); }

// The operands of one channel, modifiers applied: the register sources, then the immediates.
struct Lane {
  std::array<u32, 3> u;
  bool flag;

  float f(u32 k) const { return std::bit_cast<float>(u[k]); }
  i32 i(u32 k) const { return static_cast<i32>(u[k]); }
};

enum Type { FLOAT, SIGNED, UNSIGNED };
enum Form { COMMON, BOTH_FORMS, P8_ONLY };

struct Operation {
  AluOpcode opcode;
  Type type;
  u32 (*result)(const Lane&);
  Form form = COMMON;
};

#define IS(...) [](const Lane& x) -> u32 { return static_cast<u32>(__VA_ARGS__); }
const Operation OPERATIONS[] = {
    {MOV_I, FLOAT, IS(x.u[0])},
    {FTOI, FLOAT, IS(static_cast<i32>(x.f(0)))},
    {ITOF, SIGNED, IS(bits(static_cast<float>(x.i(0))))},
    {FTOU, FLOAT, IS(std::max(x.f(0), 0.0f))},
    {UTOF, UNSIGNED, IS(bits(static_cast<float>(x.u[0])))},
    {INEG, SIGNED, IS(x.u[0])},
    {FMOV, FLOAT, IS(x.u[0])},
    {FFRC, FLOAT, IS(bits(x.f(0) - std::floor(x.f(0))))},
    {FRND_NI, FLOAT, IS(bits(std::floor(x.f(0))))},
    {NOT, UNSIGNED, IS(~x.u[0])},
    {FRND_NE, FLOAT, IS(bits(std::nearbyint(x.f(0)))), P8_ONLY},
    {FRND_PI, FLOAT, IS(bits(std::ceil(x.f(0)))), P8_ONLY},
    {FRND_Z, FLOAT, IS(bits(std::trunc(x.f(0)))), P8_ONLY},
    {FCOS, FLOAT, IS(bits(std::cos(x.f(0)))), BOTH_FORMS},
    {FSIN, FLOAT, IS(bits(std::sin(x.f(0)))), BOTH_FORMS},
    {FEXP2, FLOAT, IS(bits(std::exp2(x.f(0)))), BOTH_FORMS},
    {FLOG2, FLOAT, IS(bits(std::log2(x.f(0)))), BOTH_FORMS},
    {FRCP, FLOAT, IS(bits(1 / x.f(0))), BOTH_FORMS},
    {FRSQ, FLOAT, IS(bits(1 / std::sqrt(x.f(0)))), BOTH_FORMS},
    {FSQRT, FLOAT, IS(bits(std::sqrt(x.f(0)))), BOTH_FORMS},
    {FPOW, FLOAT, IS(bits(std::pow(x.f(0), x.f(1)))), BOTH_FORMS},
    {IDIV_Q, SIGNED, IS(x.i(1) / x.i(0)), BOTH_FORMS},
    {IDIV_R, SIGNED, IS(x.i(1) % x.i(0)), BOTH_FORMS},
    {UDIV_Q, UNSIGNED, IS(x.u[1] / x.u[0]), BOTH_FORMS},
    {UDIV_R, UNSIGNED, IS(x.u[1] % x.u[0]), BOTH_FORMS},
    {FADD, FLOAT, IS(bits(x.f(0) + x.f(1)))},
    {FADD_I, FLOAT, IS(bits(x.f(0) + x.f(1)))},
    {FMUL, FLOAT, IS(bits(x.f(0) * x.f(1)))},
    {FMUL_I, FLOAT, IS(bits(x.f(0) * x.f(1)))},
    {AND, UNSIGNED, IS(x.u[0] & x.u[1])},
    {AND_I, UNSIGNED, IS(x.u[0] & x.u[1])},
    {OR, UNSIGNED, IS(x.u[0] | x.u[1])},
    {OR_I, UNSIGNED, IS(x.u[0] | x.u[1])},
    {XOR, UNSIGNED, IS(x.u[0] ^ x.u[1])},
    {XOR_I, UNSIGNED, IS(x.u[0] ^ x.u[1])},
    {ASR, SIGNED, IS(x.i(0) >> (x.u[1] & 31))},
    {SHL, UNSIGNED, IS(x.u[0] << (x.u[1] & 31))},
    {SHR, UNSIGNED, IS(x.u[0] >> (x.u[1] & 31))},
    {IADD, SIGNED, IS(x.u[0] + x.u[1])},
    {IADD_I, SIGNED, IS(x.u[0] + x.u[1])},
    {IMUL_I, SIGNED, IS(x.u[0] * x.u[1])},
    {UMUL_I, UNSIGNED, IS(x.u[0] * x.u[1])},
    {IMUL, SIGNED, IS(i64{x.i(0)} * x.i(1) >> 32)},
    {UMUL, UNSIGNED, IS(u64{x.u[0]} * x.u[1] >> 32)},
    {FMAD, FLOAT, IS(bits(x.f(0) * x.f(1) + x.f(2)))},
    {FMAD_II, FLOAT, IS(bits(x.f(0) * x.f(1) + x.f(2)))},
    {FMAD_RI, FLOAT, IS(bits(x.f(0) * x.f(1) + x.f(2)))},
    {FMAD_IR, FLOAT, IS(bits(x.f(0) * x.f(2) + x.f(1)))},
    {IMAD, SIGNED, IS(x.u[0] * x.u[1] + x.u[2])},
    {IMAD_II, SIGNED, IS(x.u[0] * x.u[1] + x.u[2])},
    {IMAD_IR, SIGNED, IS(x.u[0] * x.u[2] + x.u[1])},
    {UMAD, UNSIGNED, IS(x.u[0] * x.u[1] + x.u[2])},
    {UMAD_II, UNSIGNED, IS(x.u[0] * x.u[1] + x.u[2])},
    {UMAD_IR, UNSIGNED, IS(x.u[0] * x.u[2] + x.u[1])},
    {FSEL, FLOAT, IS(x.u[!x.flag])},
    {ISEL, SIGNED, IS(x.u[!x.flag])},
    {USEL, UNSIGNED, IS(x.u[!x.flag])},
    {FSEL_I, FLOAT, IS(x.u[!x.flag])},
    {ISEL_I, SIGNED, IS(x.u[!x.flag])},
    {USEL_I, UNSIGNED, IS(x.u[!x.flag])},
    {FMAX, FLOAT, IS(bits(std::max(x.f(0), x.f(1)))), P8_ONLY},
    {FMIN, FLOAT, IS(bits(std::min(x.f(0), x.f(1)))), P8_ONLY},
    {IMAX, SIGNED, IS(std::max(x.i(0), x.i(1))), P8_ONLY},
    {IMIN, SIGNED, IS(std::min(x.i(0), x.i(1))), P8_ONLY},
    {UMAX, UNSIGNED, IS(std::max(x.u[0], x.u[1])), P8_ONLY},
    {UMIN, UNSIGNED, IS(std::min(x.u[0], x.u[1])), P8_ONLY},
};
#undef IS

constexpr u32 SOURCES = 2, OLD_VALUES = 8, RESULTS = 12, USED_REGISTERS = 24;
constexpr u32 MESSAGE = 3;

u32 randomValue(Random& random, Type type) {
  return type == FLOAT ? bits(random.real(-4, 4)) : (random.next() >> random.below(20) | 1) * random.pick({1u, ~0u});
}

u32 modified(u32 value, Type type, const SourceOperand& operand) {
  constexpr u32 SIGN = 0x80000000;
  if (operand.abs && (value & SIGN)) value = type == FLOAT ? value ^ SIGN : 0 - value;
  if (operand.negate) value = type == FLOAT ? value ^ SIGN : 0 - value;
  return value;
}

u32 clamped(u32 value) {
  const float x = std::bit_cast<float>(value);
  return bits(x > 0 ? std::min(x, 1.0f) : 0.0f);
}

void randomiseOperands(IlInstruction& alu, Type type, Random& random) {
  if (alu.flagSourceCount() != 0) alu.setSourceFlag(0, random.below(2));
  alu.setPredicateInverse(random.oneIn(2));
  // Platform 8's math instruction takes its operands as they are: the translators move any modifier off first.
  const bool takesModifiers = type != UNSIGNED && !alu.isMathFunction();
  for (u32 i = 0; i < alu.registerSourceCount(); ++i) {
    alu.setSource(i, SOURCES + 2 * i);
    if (random.oneIn(4)) alu.collapseSource(i, SOURCES + 2 * i, random.below(8));
    alu.setSourceNegate(i, takesModifiers && random.oneIn(3));
    alu.setSourceAbs(i, takesModifiers && random.oneIn(3));
  }
  for (u32 i = 0; i < alu.immediates().size(); ++i) alu.setImmediate(i, randomValue(random, type));
  for (u32 d = 0; d < alu.registerDestinationCount(); ++d) alu.setDestination(d, RESULTS + 2 * d);
  alu.setSaturate(0, alu.hasFloatResult() && random.oneIn(3));
}

// Does to an instruction what the middle end may do to it.
void placeOperands(IlInstruction& alu, Random& random) {
  alu.setMessageWord(0, MESSAGE);
  alu.addPartialWriteSources();
  if (alu.hasTrailingSources() && random.oneIn(2)) {
    for (u32 d = 0; d < alu.registerDestinationCount(); ++d) {
      alu.setSource(alu.getTrailingSourceIndex(d), OLD_VALUES + 2 * d);
    }
  }
  if (alu.canWriteMessageRegisters() && !alu.isPredicated() && random.oneIn(2)) {
    alu.setForwardedCount(alu.destination(0).span);
    alu.setMessageWord(1, MESSAGE + random.pick({1, 4}));
    alu.removeDestinationRegisterAt(0, alu.destination(0).span);
  }
}

Lane laneOf(const IlInstruction& alu, Type type, const Executor& thread, u32 channel) {
  const u32 lane = channel + (alu.isSecondHalf() ? 8 : 0);
  Lane x{.flag = alu.flagSourceCount() != 0 && hasChannel(thread.flag(alu.getSourceFlag(0)).bits, lane)};
  u32 k = 0;
  for (; k < alu.ownRegisterSourceCount(); ++k) {
    const SourceOperand& operand = alu.source(k);
    x.u[k] = modified(thread.grf.u(SOURCES + 2 * k, operand.collapsed ? operand.element : channel), type, operand);
  }
  for (const u32 immediate : alu.immediates()) x.u[k++] = immediate;
  return x;
}

// Writes into `thread` what the instruction should.
void applyModel(const Operation& operation, const IlInstruction& alu, u32 destinationCount, Executor& thread) {
  for (u32 channel = 0; channel < alu.executionWidth(); ++channel) {
    if (!alu.isNoMask() && !hasChannel(thread.dispatchMask, channel + (alu.isSecondHalf() ? 8 : 0))) continue;
    const Lane x = laneOf(alu, operation.type, thread, channel);
    const u32 first = operation.result(x);
    const u32 results[] = {alu.getSaturate(0) ? clamped(first) : first, x.u[0] * x.u[1]};
    for (u32 d = 0; d < destinationCount; ++d) {
      u32 value = results[d];
      if (alu.isPredicated() && x.flag == alu.predicateInverse()) {
        value = thread.grf.u(alu.getSourceComponent(alu.getTrailingSourceIndex(d)), channel);
      }
      if (alu.forwardedCount() != 0) {
        thread.mrf.set(alu.messageWord(channel / 8), channel % 8, value);
      } else {
        thread.grf.set(RESULTS + 2 * d, channel, value);
      }
    }
  }
}

// Writes some payload registers into the message as their producers would, and takes them off the instruction.
void forwardSources(IlInstruction& alu, Random& random, std::vector<std::pair<u32, u32>>& forwarded) {
  PayloadSlotMap map;
  alu.buildPayloadSlotMap(map);
  for (u32 position = map.forwardable ? map.count : 0; position-- > 0;) {
    if (random.oneIn(2)) continue;
    forwarded.emplace_back(alu.sourceList()[position], MESSAGE + map.headerUnits + map.slots[position].unit);
    alu.setEmbeddedBit(position, true);
    alu.removeSourceRegisterAt(position);
  }
}

Executor randomThread(IlRig& rig, Type type, Random& random) {
  Executor thread = rig.thread(random.oneIn(3) ? 0xFFFF : (random.next() & 0xFFFF) | 0x0100);
  fillRows(thread.grf, 0, USED_REGISTERS, [&] { return randomValue(random, type); });
  thread.setFlag(0, static_cast<u16>(random.next()));
  thread.setFlag(1, static_cast<u16>(random.next()));
  return thread;
}

void checkOperation(const Operation& operation, PlatformId platform, u32 width, Random& random) {
  IlRig rig(platform, width, random.oneIn(2) ? FeatureWords{Feature::SEND_DEST_DEPENDENCY} : FeatureWords{});
  const bool p8Form = platform == PlatformId::P8 && operation.form != COMMON;
  const bool predicated = random.oneIn(3);
  IlInstruction& alu = p8Form ? rig.list.add<IlAluInstructionP8>(operation.opcode, width, width / 8, predicated)
                              : rig.list.add<IlAluInstruction>(operation.opcode, width, width / 8, predicated);
  alu.setNoMask(random.oneIn(5));
  alu.setSecondHalf(width == 8 && random.oneIn(3));
  randomiseOperands(alu, operation.type, random);
  placeOperands(alu, random);
  std::vector<std::pair<u32, u32>> forwarded;
  forwardSources(alu, random, forwarded);

  Executor thread = randomThread(rig, operation.type, random);
  for (const auto& [reg, m] : forwarded) {
    for (u32 dword = 0; dword < 8; ++dword) thread.mrf.put(m, dword, thread.grf.at(reg, dword));
  }
  Executor expected = thread;
  applyModel(operation, alu, alu.registerDestinationCount(), expected);
  thread.runFragment();

  // A message may leave anything in the registers that it declares.
  for (u32 dword = 0; dword < alu.payloadLength() * 8; ++dword) {
    expected.mrf.put(MESSAGE, dword, thread.mrf.at(MESSAGE, dword));
  }
  ASSERT_TRUE(sameRegisters(expected.grf, thread.grf));
  ASSERT_TRUE(sameRegisters(expected.mrf, thread.mrf));
  ASSERT_EQ(thread.flag(0), expected.flag(0));
  ASSERT_EQ(thread.flag(1), expected.flag(1));
}

TEST(IlAlu, ComputesWhatPlainArithmeticDoesAndChangesNothingElse) {
  Random random(1);
  for (const Operation& operation : OPERATIONS) {
    for (const PlatformId platform : IL_PLATFORMS) {
      if (operation.form == P8_ONLY && platform != PlatformId::P8) continue;
      for (u32 round = 0; round < testkit::seedCount(platform == PlatformId::P8 ? 8 : 4); ++round) {
        SCOPED_TRACE(testing::Message() << "opcode " << +valueOf(operation.opcode) << " on " << valueOf(platform));
        ASSERT_NO_FATAL_FAILURE(checkOperation(operation, platform, round % 2 ? 16 : 8, random));
      }
    }
  }
}

TEST(IlAlu, RoundingFlagsTheChannelsThatNeedOneMore) {
  const std::pair<AluOpcode, float (*)(float)> ROUNDINGS[] = {
      {FRND_NE, std::nearbyint}, {FRND_PI, std::ceil}, {FRND_Z, std::trunc}};
  Random random(2);
  for (const auto& [opcode, round] : ROUNDINGS) {
    IlRig rig(PlatformId::P4, 16);
    auto& alu = rig.list.add<IlAluInstruction>(opcode, 16, 2);
    alu.setSource(0, SOURCES);
    alu.setDestination(0, RESULTS);
    alu.setDestFlag(0, 1);
    Executor thread = rig.thread(0xFFFF);
    fillRows(thread.grf, SOURCES, 2, [&] { return static_cast<float>(random.between(-12, 12)) / 4; });
    thread.runFragment();
    for (u32 c = 0; c < 16; ++c) {
      EXPECT_EQ(thread.grf.f(RESULTS, c) + hasChannel(thread.flag(1).bits, c), round(thread.grf.f(SOURCES, c)));
    }
  }
}

TEST(IlAlu, GradientsAreDifferencesWithinEachQuad) {
  Random random(3);
  for (const auto& [opcode, neighbour] : {std::pair{GRADIENT_X, 1u}, {GRADIENT_Y, 2u}}) {
    for (const bool split : {false, true}) {
      IlRig rig(PlatformId::P7, 16);
      auto& alu = rig.list.add<IlAluInstruction>(opcode, 16, 2);
      alu.setSource(0, SOURCES);
      alu.setSourceNegate(0, true);
      alu.setForwardedCount(2);
      alu.setMessageWord(0, MESSAGE);
      alu.setMessageWord(1, MESSAGE + (split ? 4 : 1));
      Executor thread = rig.thread(0xFFFF);
      fillRows(thread.grf, SOURCES, 2, [&] { return random.real(-4, 4); });
      thread.runFragment();
      for (u32 c = 0; c < 16; ++c) {
        const u32 quad = c & ~3u;
        EXPECT_EQ(thread.mrf.f(alu.messageWord(c / 8), c % 8),
                  thread.grf.f(SOURCES, quad) - thread.grf.f(SOURCES, quad + neighbour));
      }
    }
  }
}

TEST(IlAlu, ArcFunctionsFollowTheCLibraryInEveryRunningChannel) {
  const struct {
    AluOpcode opcode;
    float (*function)(float);
    float range;
    float tolerance;
  } CASES[] = {{FACOS, std::acos, 0.999f, 1.7e-4f}, {FATAN, std::atan, 8, 2e-6f}};
  Random random(4);
  for (const auto& [opcode, function, range, tolerance] : CASES) {
    for (const PlatformId platform : IL_PLATFORMS) {
      // Two registers hold the sixteen pixels of one value, some of whose upper pixels run while their partners idle.
      for (const u32 span : {1, 2}) {
        IlRig rig(platform, 8 * span);
        auto& alu = rig.list.add<IlAluInstruction>(opcode, 8, span);
        alu.setSource(0, SOURCES);
        alu.setSourceNegate(0, span == 2);
        alu.setDestination(0, RESULTS);
        alu.setDestFlag(0, span - 1);
        alu.setMessageWord(0, MESSAGE);
        Executor thread = rig.thread(span == 2 ? 0x69F6 : 0xF6);
        fillRows(thread.grf, SOURCES, 2, [&] { return random.real(-range, range); });
        thread.grf.set(SOURCES, 1, 1.0f);
        thread.grf.set(SOURCES, 2, -1.0f);
        thread.runFragment();
        for (u32 c = 0; c < span * 8; ++c) {
          if (!hasChannel(thread.dispatchMask, c)) continue;
          const float x = thread.grf.f(SOURCES, c);
          EXPECT_NEAR(thread.grf.f(RESULTS, c), function(span == 2 ? -x : x), tolerance) << x;
        }
        EXPECT_FALSE(thread.grf.at(RESULTS + alu.destination(0).span, 1).isKnown());
      }
    }
  }
}

TEST(IlAlu, RefusesWhatItCannotDo) {
  IlRig rig(PlatformId::P8, 8);
  EXPECT_EQ(rig.list.add<IlAluInstruction>(IMAD_RI, 8, 1).emitNativeCode(rig.code), STATUS_INVALID);
  EXPECT_EQ(rig.list.add<IlAluInstruction>(FADD, 4, 1).emitNativeCode(rig.code), STATUS_INVALID);
  EXPECT_OK(rig.list.status());
  EXPECT_FALSE(rig.list.add<IlAluInstruction>(FMAX, 8, 1).isWellFormed());
  EXPECT_FALSE(rig.list.add<IlAluInstructionP8>(FADD, 8, 1).isWellFormed());
  EXPECT_EQ(rig.list.back().emitNativeCode(rig.code), STATUS_INVALID);
  EXPECT_EQ(rig.list.status(), STATUS_INVALID);
  EXPECT_EQ(rig.code.instructionCount(), 0u);
}

// Folding.

struct Folding {
  IlInstructionList list;
  UseDefChain uses;
  ConstantValueMap constants;

  IlInstruction* fold(const IlInstruction& instruction) {
    IlInstruction* replacement = nullptr;
    EXPECT_OK(instruction.foldConstants({list, uses, constants}, replacement));
    return replacement;
  }

  void load(u32 reg, u32 value) {
    auto& move = list.add<IlAluInstruction>(MOV_I, 16, 2);
    move.setDestination(0, reg);
    move.setImmediate(0, value);
    EXPECT_EQ(fold(move), nullptr);
  }
};

testkit::Memory registersAfter(const IlInstruction& instruction, const testkit::Memory& before, u16 flags) {
  IlRig rig(PlatformId::P4, 16);
  EXPECT_OK(instruction.emitNativeCode(rig.code));
  Executor thread = rig.thread(0xFFFF);
  thread.grf = before;
  thread.setFlag(0, flags);
  thread.setFlag(1, static_cast<u16>(~flags));
  thread.runFragment();
  return thread.grf;
}

TEST(IlAluFolding, AReplacementComputesWhatTheOriginalDid) {
  Random random(5);
  u32 replacements = 0;
  for (const Operation& operation : OPERATIONS) {
    if (operation.form == P8_ONLY) continue;
    for (u32 round = 0; round < testkit::seedCount(operation.opcode == FMAD ? 100 : 12); ++round) {
      Folding folding;
      auto& alu = folding.list.add<IlAluInstruction>(operation.opcode, 16, 2, random.oneIn(4));
      randomiseOperands(alu, operation.type, random);
      testkit::Memory before(isa::GRF_COUNT);
      fillRows(before, 0, USED_REGISTERS, [&] { return randomValue(random, operation.type); });
      for (u32 i = 0; i < alu.registerSourceCount(); ++i) {
        if (random.oneIn(2)) continue;
        const bool special = operation.type == FLOAT && random.oneIn(2);
        const u32 value = special ? bits(random.pick({0.0f, 1.0f, -1.0f})) : randomValue(random, operation.type);
        folding.load(SOURCES + 2 * i, value);
        fillRows(before, SOURCES + 2 * i, 2, [&] { return value; });
      }
      const IlInstruction* replacement = folding.fold(alu);
      if (!replacement) continue;
      ++replacements;
      const u16 flags = static_cast<u16>(random.next());
      const testkit::Memory expected = registersAfter(alu, before, flags);
      const testkit::Memory actual = registersAfter(*replacement, before, flags);
      const u32 result = alu.destinationRegisters(alu.registerDestinationCount() - 1)[0];
      for (u32 c = 0; c < 16; ++c) {
        if (expected.u(result, c) == actual.u(result, c)) continue;
        ASSERT_EQ(operation.type, FLOAT) << "opcode " << +valueOf(operation.opcode);
        ASSERT_NEAR(expected.f(result, c), actual.f(result, c), 1e-5) << "opcode " << +valueOf(operation.opcode);
      }
    }
  }
  EXPECT_GT(replacements, 200u);
}

TEST(IlAluFolding, PicksTheCheapestForm) {
  constexpr float UNKNOWN = NAN;
  constexpr AluOpcode COPY{0xFE}, UNCHANGED{0xFF};
  const struct {
    AluOpcode opcode;
    std::vector<float> sources;
    AluOpcode folded;
    bool predicated = false;
  } CASES[] = {
      {FADD, {UNKNOWN, 0}, COPY},
      {FADD, {UNKNOWN, 0}, FMOV, true},
      {FADD, {2, UNKNOWN}, FADD_I},
      {FADD, {2, UNKNOWN}, UNCHANGED, true},
      {FMUL, {UNKNOWN, -1}, FMOV},
      {FMUL, {0, UNKNOWN}, MOV_I},
      {FSEL, {UNKNOWN, 2}, FSEL_I},
      {FSEL, {2, UNKNOWN}, UNCHANGED},
      {FSQRT, {0}, UNCHANGED},
      {FLOG2, {-1}, UNCHANGED},
      {FACOS, {1.5f}, UNCHANGED},
      {FATAN, {1.5f}, MOV_I},
      {FSIN, {1}, UNCHANGED},
      {FMAD, {2, UNKNOWN, UNKNOWN}, FMAD_IR},
      {FMAD, {UNKNOWN, UNKNOWN, 2}, FMAD_RI},
      {FMAD, {UNKNOWN, 2, 3}, FMAD_II},
      {FMAD, {2, 3, UNKNOWN}, FADD_I},
      {FMAD, {UNKNOWN, -1, UNKNOWN}, FADD},
      {FMAD, {UNKNOWN, UNKNOWN, 0}, FMUL},
      {FMAD, {2, 3, 1}, MOV_I},
  };
  for (const auto& [opcode, sources, folded, predicated] : CASES) {
    Folding folding;
    auto& alu = folding.list.add<IlAluInstruction>(opcode, 16, 2, predicated);
    for (u32 i = 0; i < sources.size(); ++i) {
      alu.setSource(i, SOURCES + 2 * i);
      if (!std::isnan(sources[i])) folding.load(SOURCES + 2 * i, bits(sources[i]));
    }
    const IlInstruction* result = folding.fold(alu);
    EXPECT_EQ(!result            ? UNCHANGED
              : result->isCopy() ? COPY
                                 : result->as<IlAluInstruction>()->opcode(),
              folded)
        << "opcode " << +valueOf(opcode);
  }
}

TEST(IlAluFolding, RespectsReadersOldValuesAndUnsignedNegation) {
  Folding folding;
  folding.load(SOURCES, 7);
  auto& product = folding.list.add<IlAluInstruction>(UMUL, 16, 2);
  product.setSource(0, SOURCES);
  product.setSource(1, SOURCES);
  product.setDestination(0, RESULTS);
  ASSERT_NE(folding.fold(product), nullptr);
  EXPECT_EQ(folding.list.back().getImmediate(0), 49u);
  folding.uses.addUse(RESULTS, product);
  EXPECT_EQ(folding.fold(product), nullptr);

  product.setSourceNegate(0, true);
  IlInstruction* replacement = nullptr;
  EXPECT_EQ(product.foldConstants({folding.list, folding.uses, folding.constants}, replacement), STATUS_INVALID);

  auto& difference = folding.list.add<IlAluInstruction>(FADD, 16, 2);
  difference.setSource(0, RESULTS);
  difference.setSource(1, RESULTS);
  difference.setSourceNegate(1, true);
  ASSERT_NE(folding.fold(difference), nullptr);
  difference.destination(0).writeMask = MASK_X;
  difference.addPartialWriteSources();
  EXPECT_EQ(folding.fold(difference), nullptr);
}

TEST(IlAluFolding, SpecialValuesHaveFixedBits) {
  const u32 inf = bits(INFINITY), minusInf = bits(-INFINITY), minusZero = bits(-0.0f);
  EXPECT_EQ(foldFloatAdd(minusInf, inf), FOLDED_NAN);
  EXPECT_EQ(foldFloatAdd(minusZero, minusZero), minusZero);
  EXPECT_EQ(foldFloatAdd(minusZero, 0), 0u);
  EXPECT_EQ(foldFloatMultiply(0, inf), FOLDED_NAN);
  EXPECT_EQ(foldFloatMultiply(0xFFC00001, bits(1)), FOLDED_NAN);
  EXPECT_EQ(foldFloatDivide(bits(1), minusZero), minusInf);
  EXPECT_EQ(foldFloatDivide(0, 0), FOLDED_NAN);
}

}  // namespace
}  // namespace norl3d
