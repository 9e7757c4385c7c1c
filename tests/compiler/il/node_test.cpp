/*
 * Executes single IL nodes on a test executor and compares the outcome with values worked out in
 * ordinary C++ arithmetic. A test builds an InstructionRun for a platform and width, adds a node,
 * may fill run.before with register contents, then runs the node and looks at registers, flags or
 * the message sent. run.before is both the input and the reference: read replays swizzles and
 * modifiers on it to get what a channel should have seen. checkAlu and checkSample take their
 * cases from tables, so most new operations need just a row there, while the remaining tests pin
 * down encodings, refusals and special forms.
 */
#include <cmath>

#include "norl3d/compiler/il/nodes/alu_node.h"
#include "norl3d/compiler/il/nodes/compare_node.h"
#include "norl3d/compiler/il/nodes/output_nodes.h"
#include "norl3d/compiler/il/nodes/sample_node.h"
#include "tests/compiler/il/message_fixture.h"

namespace norl3d {
namespace {

using enum NodeOpcode;
using testkit::TextureRequest;

constexpr u32 WIDTHS[] = {8, GEOMETRY_WIDTH};
constexpr u32 RESULT = InstructionRun::FIRST_DESTINATION;
// Binary 1001 0110 sets channels 1, 2, 4 and 7. The two groups of four are complements of each
// other, so reading the flag of the wrong vertex gives the opposite answer.
constexpr u16 FLAG_BITS = 0x96;

// How the 32 bits of a register channel are interpreted: float, signed or unsigned integer.
enum Type : u8 { F, D, UD };
// Selects the platforms that run a table row, and for P8_ONLY also the node class that checkAlu
// builds.
enum Home : u8 { EVERYWHERE, BEFORE_P8, P8_ONLY };

// Integers pass through i64 so that negative and oversized values wrap modulo 2^32; a direct cast
// of such a double to u32 would be undefined. Thus -1 becomes 0xFFFFFFFF and 2^32 + 5 becomes 5.
u32 toBits(Type type, double value) {
  return type == F ? std::bit_cast<u32>(float(value)) : static_cast<u32>(static_cast<i64>(value));
}
// The same bits differ by type: 0xFFFFFFFF is -1 as D and 4294967295 as UD.
double fromBits(Type type, u32 bits) {
  return type == F ? double(std::bit_cast<float>(bits)) : type == D ? double(static_cast<i32>(bits)) : double(bits);
}

// What one channel sees: the register sources in order, the immediate and the flag.
struct Operands {
  double a, b, c, k;
  // The predicate's inversion is already applied, so true means the channel is enabled or the
  // first source is selected.
  bool flag;
};

// One row of the ALU table. The expected value is computed in double and converted to `type` only
// when it is compared.
struct AluCase {
  NodeOpcode opcode;
  Type type;
  double (*expected)(Operands x);
  Home home = EVERYWHERE;
  // Follows `type` unless a conversion names its own source type. Default initialisers run in
  // declaration order, so this must stay below `type`.
  Type sourceType = type;
  double (*second)(Operands x) = nullptr;  // the next destination, or the second half of the block
};

// The lambda captures nothing and so converts to the plain function pointer in AluCase. Commas in
// an expression must sit inside parentheses, as in a call, or the macro would see several
// arguments.
#define IS(expression) []([[maybe_unused]] Operands x) -> double { return expression; }
u32 u(double value) { return toBits(UD, value); }

// Operand order is part of what is tested: the BEFORE_P8 divisions take the divisor first (b / a),
// the P8 ones take it second (a / b). Full multiplications return the high half first and the low
// half second. For 70000 * 70000 = 4900000000 the high half is floor(4900000000 / 2^32) = 1 and
// the low half wraps to 605032704. Using floor rather than truncation also makes the high half of
// a negative product right: -6 gives -1, which is 0xFFFFFFFF.
const AluCase ALU_CASES[] = {
    {MOV_I, UD, IS(x.k)},
    {FTOI, D, IS(std::trunc(x.a)), EVERYWHERE, F},
    {ITOF, F, IS(x.a), EVERYWHERE, D},
    {FTOU, UD, IS(std::max(std::trunc(x.a), 0.0)), EVERYWHERE, F},
    {UTOF, F, IS(x.a), EVERYWHERE, UD},
    {IMOV, D, IS(x.a)},
    {FMOV, F, IS(x.a)},
    {FFRC, F, IS(x.a - std::floor(x.a))},
    {NOT, UD, IS(~u(x.a))},
    {FADD_I, F, IS(x.a + x.k)},
    {FMUL_I, F, IS(x.a* x.k)},
    {IADD_I, D, IS(x.a + x.k)},
    {UADD_I, UD, IS(x.a + x.k)},
    {IMUL_I_16BITRESULT, D, IS(x.a* x.k)},
    {UMUL_I_16BITRESULT, UD, IS(x.a* x.k)},
    {UOR_I, UD, IS(u(x.a) | u(x.k))},
    {UAND_I, UD, IS(u(x.a) & u(x.k))},
    {AND, UD, IS(u(x.a) & u(x.b))},
    {OR, UD, IS(u(x.a) | u(x.b))},
    {XOR, UD, IS(u(x.a) ^ u(x.b))},
    {ASR, D, IS(i32(x.a) >> u(x.b) % 32)},
    {SHL, UD, IS(u(x.a) << u(x.b) % 32)},
    {SHR, UD, IS(u(x.a) >> u(x.b) % 32)},
    {FADD, F, IS(x.a + x.b)},
    {FMUL, F, IS(x.a* x.b)},
    {IADD, D, IS(x.a + x.b)},
    {IMUL, D, IS(std::floor(x.a* x.b / 0x1p32)), EVERYWHERE, D, IS(x.a* x.b)},
    {UMUL, UD, IS(std::floor(x.a* x.b / 0x1p32)), EVERYWHERE, UD, IS(x.a* x.b)},
    {IMUL_I, D, IS(std::floor(x.a* x.k / 0x1p32)), EVERYWHERE, D, IS(x.a* x.k)},
    {UMUL_I, UD, IS(std::floor(x.a* x.k / 0x1p32)), EVERYWHERE, UD, IS(x.a* x.k)},
    {FMAD_IR, F, IS(x.a* x.k + x.b)},
    {IMAD_IR, D, IS(x.a* x.k + x.b)},
    {UMAD_IR, UD, IS(x.a* x.k + x.b)},
    {FMAD, F, IS(x.a* x.b + x.c)},
    {IMAD, D, IS(x.a* x.b + x.c)},
    {UMAD, UD, IS(x.a* x.b + x.c)},
    {FSEL_I, F, IS(x.flag ? x.a : x.k)},
    {ISEL_I, D, IS(x.flag ? x.a : x.k)},
    {USEL_I, UD, IS(x.flag ? x.a : x.k)},
    {FSEL, F, IS(x.flag ? x.a : x.b)},
    {ISEL, D, IS(x.flag ? x.a : x.b)},
    {USEL, UD, IS(x.flag ? x.a : x.b)},

    {FRCP, F, IS(1 / x.a), BEFORE_P8},
    {FLOG2, F, IS(std::log2(x.a)), BEFORE_P8},
    {FEXP2, F, IS(std::exp2(x.a)), BEFORE_P8},
    {FSQRT, F, IS(std::sqrt(x.a)), BEFORE_P8},
    {FRSQ, F, IS(1 / std::sqrt(x.a)), BEFORE_P8},
    {FSIN, F, IS(std::sin(x.a)), BEFORE_P8},
    {FCOS, F, IS(std::cos(x.a)), BEFORE_P8},
    {FSINCOS, F, IS(std::sin(x.a)), BEFORE_P8, F, IS(std::cos(x.a))},
    {FPOW, F, IS(std::pow(x.a, x.b)), BEFORE_P8},
    {IDIV_Q, D, IS(std::trunc(x.b / x.a)), BEFORE_P8},
    {IDIV_R, D, IS(std::fmod(x.b, x.a)), BEFORE_P8},
    {UDIV_Q, UD, IS(std::trunc(x.b / x.a)), BEFORE_P8},
    {UDIV_R, UD, IS(std::fmod(x.b, x.a)), BEFORE_P8},

    {FRND_NI, F, IS(std::floor(x.a)), P8_ONLY},
    {FRND_NE, F, IS(std::nearbyint(x.a)), P8_ONLY},
    {FRND_Z, F, IS(std::trunc(x.a)), P8_ONLY},
    {FRND_PI, F, IS(std::ceil(x.a)), P8_ONLY},
    {FMAX, F, IS(std::max(x.a, x.b)), P8_ONLY},
    {IMAX, D, IS(std::max(x.a, x.b)), P8_ONLY},
    {UMAX, UD, IS(std::max(x.a, x.b)), P8_ONLY},
    {FMIN, F, IS(std::min(x.a, x.b)), P8_ONLY},
    {IMIN, D, IS(std::min(x.a, x.b)), P8_ONLY},
    {UMIN, UD, IS(std::min(x.a, x.b)), P8_ONLY},
    {FRCP_P8, F, IS(1 / x.a), P8_ONLY},
    {FLOG2_P8, F, IS(std::log2(x.a)), P8_ONLY},
    {FEXP2_P8, F, IS(std::exp2(x.a)), P8_ONLY},
    {FSQRT_P8, F, IS(std::sqrt(x.a)), P8_ONLY},
    {FRSQ_P8, F, IS(1 / std::sqrt(x.a)), P8_ONLY},
    {FSIN_P8, F, IS(std::sin(x.a)), P8_ONLY},
    {FCOS_P8, F, IS(std::cos(x.a)), P8_ONLY},
    {FSINCOS_P8, F, IS(std::sin(x.a)), P8_ONLY, F, IS(std::cos(x.a))},
    {FPOW_P8, F, IS(std::pow(x.a, x.b)), P8_ONLY},
    {IDIV_QUOTIENT, D, IS(std::trunc(x.a / x.b)), P8_ONLY},
    {IDIV_REMAINDER, D, IS(std::fmod(x.a, x.b)), P8_ONLY},
    {UDIV_QUOTIENT, UD, IS(std::trunc(x.a / x.b)), P8_ONLY},
    {UDIV_REMAINDER, UD, IS(std::fmod(x.a, x.b)), P8_ONLY},
    {FMAD_P8, F, IS(x.a* x.b + x.c), P8_ONLY},
};

// Source `i` as one channel reads it.
double read(const InstructionRun& run, const IlInstruction& node, u32 i, Type type, u32 channel) {
  // A source the operation lacks reads as 0, which lets checkAlu fill a, b and c without asking
  // how many there are.
  if (i >= node.ownRegisterSourceCount()) return 0;
  const SourceOperand& operand = node.source(i);
  // A scalar operand uses one fixed vector for all channels, the others use the vector of their
  // own vertex. Channel 6 of an ordinary operand starts at dword 4 and adds swizzle[2].
  const u32 vector = operand.scalar ? operand.element : channel / 4 * 4;
  double value = fromBits(type, run.before.u(0, run.sourceDword(node, i, vector + operand.swizzle[channel % 4])));
  // The absolute value comes before the negation, so an operand with both modifiers yields -|x|.
  if (operand.abs) value = std::abs(value);
  return operand.negate ? -value : value;
}

// Random values, swizzles and modifiers. Integers have 24 bits, so that their products are exact in a double.
void randomiseSources(InstructionRun& run, IlInstruction& node, Type type, bool staysPositive,
                      testkit::Random& random) {
  // Platform 8's math instruction takes its operands as they are: the lowering moves any modifier off first.
  const bool takesModifiers = type != UD && !node.isMathFunction();
  for (u32 i = 0; i < node.registerSourceCount(); ++i) {
    SourceOperand& operand = node.source(i);
    operand.swizzle = Swizzle::fromBits(random.next());
    operand.negate = takesModifiers && random.oneIn(2);
    // With abs and negate together the operand would be negative whatever the register holds, so
    // abs is ruled out where the value has to stay positive.
    operand.abs = takesModifiers && !staysPositive && random.oneIn(3);
    // Done before the registers are filled, because the fill below asks sourceDword where the
    // operand lies as the node then stands.
    if (run.dwordsPerRegister() == 8 && node.acceptsCollapse() && random.oneIn(4)) {
      node.collapseSourceVector(i, node.getSourceComponent(i), 4);
    }
    for (u32 e = 0; e < run.dwordsPerRegister(); ++e) {
      // Integers start at 1, which keeps divisors away from zero, and the random shift of up to 11
      // bits mixes small and large values. The floats stay clear of zero for the sake of
      // reciprocals and logarithms.
      const double magnitude = type == F ? random.real(0.1f, 3.0f) : 1 + (random.below(1 << 24) >> random.below(12));
      // When the operand must be positive, the stored sign cancels the modifier: a negated operand
      // stores -2.0 and is read as 2.0.
      const bool negative = staysPositive ? operand.negate : type != UD && random.oneIn(2);
      run.before.set(0, run.sourceDword(node, i, e), toBits(type, negative ? -magnitude : magnitude));
    }
  }
}

// Draws a random configuration for one operation, runs it and checks the channels that were
// dispatched. A failed ASSERT returns from this call only, so the caller still goes on to the next
// seed.
void checkAlu(PlatformId platform, const AluCase& c, u32 width, u64 seed) {
  SCOPED_TRACE(testing::Message() << "P" << valueOf(platform) << " opcode " << +valueOf(c.opcode) << " width " << width
                                  << " seed " << seed);
  // Mixing the opcode into the seed gives operations different random streams. A failure can be
  // repeated from the traced values, where the seed already includes the platform's share.
  testkit::Random random(seed * 256 + valueOf(c.opcode));
  const FeatureWords errata{Feature::SEND_DEST_DEPENDENCY, Feature::READ_SEND_RESPONSE};
  InstructionRun run(platform, width, random.oneIn(2) ? errata : FeatureWords{});
  const bool isPair = c.opcode == FSINCOS || c.opcode == FSINCOS_P8;
  // The sine and cosine pair returns both results in one block, so it needs twice the units; the
  // cosine begins at count / 2.
  const u32 count = unitsPerRegister(width) * (isPair ? 2 : 1);
  const bool wantsPredicate = random.oneIn(2);
  // Operations that exist everywhere are built as AluNode on platform 8 too; AluNodeP8 is for the
  // P8_ONLY rows.
  AluNode& node = c.home == P8_ONLY ? run.add<AluNodeP8>(c.opcode, width, count, wantsPredicate)
                                    : run.add<AluNode>(c.opcode, width, count, wantsPredicate);
  // Covers both ways to do math: by a message, which has a payload, or by a math instruction.
  // Float operands are then kept positive, so that square roots, logarithms and powers have real
  // results.
  const bool isMath = node.payloadLength() != 0 || node.isMathFunction();
  randomiseSources(run, node, c.sourceType, isMath && c.type == F, random);
  // -1.5 is exact in a float. 0x4321 is 17185, below 2^15, so it reads the same as a signed or an
  // unsigned 16-bit number.
  const double immediate = c.type == F ? -1.5 : 0x4321;
  if (!node.immediates().empty()) node.setImmediate(0, toBits(c.type, immediate));
  node.setSaturate(0, c.type == F && random.oneIn(3));
  if (node.flagSourceCount() != 0) {
    node.setSourceFlag(0, 1);
    node.flagSource(0).swizzle = random.oneIn(2) ? Swizzle() : Swizzle::replicate(random.below(4));
    node.setPredicateInverse(random.oneIn(2));
  }

  // The result goes to a message register, or keeps some channels of an old value that lies elsewhere.
  const bool forwarded = node.canWriteMessageRegisters() && !node.isPredicated() && random.oneIn(3);
  // A partial mask from 1 to 14 has at least one channel to write and one to keep.
  const ChannelMask mask = forwarded || random.oneIn(2) ? MASK_XYZW : static_cast<ChannelMask>(random.between(1, 14));
  for (DestinationOperand& destination : node.destinationOperands()) destination.writeMask = mask;
  // Comes after the masks are set, since they decide which channels have to be kept.
  node.addPartialWriteSources();
  for (u32 d = 0; d < node.trailingRegisterSourceCount(); ++d) {
    // The old value is put in a register other than the destination. Kept channels are later
    // compared with SPARE, so the node has to bring them over and cannot just leave its
    // destination alone.
    node.setSource(node.getTrailingSourceIndex(d), InstructionRun::SPARE + d);
  }
  if (forwarded) InstructionRun::forwardResult(node, 3);
  // A thread may carry one vertex only.
  if (width == 8 && random.oneIn(2)) run.dispatchMask = random.oneIn(2) ? 0x0F : 0xF0;

  run.load(node).setFlag(1, FLAG_BITS);
  const testkit::Executor& thread = run.run(node);
  for (u32 channel = 0; channel < width; ++channel) {
    if (!hasChannel(run.dispatchMask, channel)) continue;
    // The flag goes through its own swizzle within the vertex: channel 6 with component 1
    // replicated looks at flag bit 5. Without a flag source the index is just a filler.
    const u32 flagChannel = node.flagSourceCount() != 0 ? channel / 4 * 4 + node.flagSource(0).swizzle[channel % 4] : 0;
    const Operands x{read(run, node, 0, c.sourceType, channel), read(run, node, 1, c.sourceType, channel),
                     read(run, node, 2, c.sourceType, channel), immediate,
                     hasChannel(FLAG_BITS, flagChannel) != node.predicateInverse()};
    const bool written = hasChannel(mask, channel % 4) && (x.flag || !node.isPredicated());
    for (u32 part = 0; part < (c.second ? 2u : 1u); ++part) {
      // The second result sits half a block further on for the sine and cosine pair, and in the
      // next register for a multiplication.
      const u32 offset = part * (isPair ? count / 2 : 1);
      const u32 actual =
          forwarded ? thread.mrf.u(0, run.dwordOf(3, channel)) : thread.grf.u(0, run.dwordOf(RESULT + offset, channel));
      double expected = (part == 0 ? c.expected : c.second)(x);
      // Saturation is applied to the expected value last, as the node does it to the finished
      // result.
      if (node.getSaturate(0)) expected = std::clamp(expected, 0.0, 1.0);
      if (!written) {
        ASSERT_EQ(actual, run.before.u(0, run.dwordOf(InstructionRun::SPARE + offset, channel)))
            << "channel " << channel;
      } else if (c.type == F) {
        // The tolerance is absolute near zero and relative for large results: an expected 99 may
        // be off by 1e-3.
        ASSERT_NEAR(fromBits(F, actual), expected, 1e-5 * (1 + std::abs(expected))) << "channel " << channel;
      } else {
        // toBits wraps the exact result to 32 bits, which is also how the low half of a product is
        // obtained.
        ASSERT_EQ(actual, toBits(c.type, expected)) << "channel " << channel << " part " << part;
      }
    }
  }
}

TEST(AluNode, EveryOperationComputesItsChannelsAndKeepsTheOthers) {
  for (const PlatformId platform : IL_PLATFORMS) {
    for (const AluCase& c : ALU_CASES) {
      // Platform 8 skips the BEFORE_P8 rows and the other platforms skip the P8_ONLY ones;
      // EVERYWHERE matches neither.
      if (c.home == (platform == PlatformId::P8 ? BEFORE_P8 : P8_ONLY)) continue;
      for (u64 seed = 0; seed < testkit::seedCount(6); ++seed) {
        // Even and odd seeds alternate between the two widths, and the offset of 100 per platform
        // keeps the streams apart as long as there are at most 100 seeds.
        checkAlu(platform, c, WIDTHS[seed % 2], seed + 100 * valueOf(platform));
      }
    }
  }
}

// Compares the emitted words bit for bit. The registers are fixed because the expected encoding
// depends on them.
TEST(AluNode, AnAdditionIsExactlyOneInstruction) {
  InstructionRun run(PlatformId::P4, 8);
  auto& add = run.add<AluNode>(FADD, 8);
  add.setDestination(0, 10);
  add.setSource(0, 11);
  add.setSource(1, 12);
  run.load(add);
  ASSERT_EQ(run.buffer.instructionCount(), 1u);
  EXPECT_EQ(run.buffer.instructions()[0], (NativeInstruction{{0x00600140, 0x014F77BD, 0x006E0164, 0x006E0184}}));
}

TEST(AluNode, DotProductsAndPackedImmediates) {
  for (const auto& [opcode, terms] : {std::pair{FDP2, 2u}, {FDP3, 3}, {FDP4, 4}}) {
    InstructionRun run(PlatformId::P4, 8);
    const auto& dot = run.add<AluNode>(opcode, 8);
    EXPECT_FALSE(dot.isChannelWise());
    float sum = 0;
    // Sums over the second vertex, dwords 4 and up. The result is read from dword 7, which is not
    // even a term of the two- and three-component products, so it must have been spread over the
    // whole vector.
    for (u32 e = 4; e < 4 + terms; ++e) sum += run.input(dot, 0, e) * run.input(dot, 1, e);
    EXPECT_FLOAT_EQ(run.run(dot).grf.f(RESULT, 7), sum);
  }
  InstructionRun run(PlatformId::P4, 8);
  auto& move = run.add<AluNode>(VFMOV_I, 8);
  // Four small floats are packed into the dword, one per byte. The highest byte goes to the last
  // component, hence the expected (0, 0, 0, 1).
  move.setImmediate(0, 0x30000000);
  EXPECT_EQ(run.run(move).grf.vector(RESULT, 1), testkit::ShaderValue::of(0.0f, 0.0f, 0.0f, 1.0f));
}

// Before platform 8 the node leaves the rounding unfinished: the stored value plus the channel's
// flag bit must equal the true result. For a ceiling of 1.3, a stored 1 with the bit set passes,
// and so does a stored 2 with the bit clear.
TEST(AluNode, ARoundingFlagsTheChannelsThatNeedOneMore) {
  using Round = double (*)(double);
  for (const auto& [opcode, round] : {std::pair<NodeOpcode, Round>{FRND_NI, std::floor},
                                      {FRND_NE, std::nearbyint},
                                      {FRND_Z, std::trunc},
                                      {FRND_PI, std::ceil}}) {
    InstructionRun run(PlatformId::P4, 8);
    auto& node = run.add<AluNode>(opcode, 8);
    testkit::Random random(1);
    randomiseSources(run, node, F, false, random);
    node.setDestFlag(0, 1);
    const testkit::Executor& thread = run.run(node);
    for (u32 e = 0; e < 8; ++e) {
      EXPECT_EQ(thread.grf.f(RESULT, e) + hasChannel(thread.flag(1).bits, e), round(read(run, node, 0, F, e)));
    }
    // Sixteen channels are refused when code is emitted, by a status and not by isWellFormed.
    EXPECT_EQ(run.add<AluNode>(opcode, 16).emitNativeCode(run.emitter), STATUS_INVALID);
  }
}

TEST(AluNode, ArcFunctionsAgreeWithTheCLibrary) {
  for (const PlatformId platform : IL_PLATFORMS) {
    for (const u32 width : WIDTHS) {
      for (const NodeOpcode opcode : {FACOS, FATAN}) {
        InstructionRun run(platform, width);
        auto& node = run.add<AluNode>(opcode, width, unitsPerRegister(width));
        node.setSourceNegate(0, true);
        node.setDestFlag(0, 1);
        // All within -1 to 1, the domain of the arc cosine, with both ends and zero included. The
        // arc tangent accepts any number, so its inputs are scaled by 7 to get beyond 1.
        constexpr float VALUES[] = {-0.999f, 0.5f, -0.25f, 1.0f, 0.0f, 0.1f, -1.0f, 0.9f};
        for (u32 e = 0; e < width; ++e)
          run.before.set(0, run.sourceDword(node, 0, e), VALUES[e] * (opcode == FATAN ? 7 : 1));
        run.load(node).setFlag(1, 0);
        const testkit::Executor& thread = run.run(node);
        for (u32 e = 0; e < width; ++e) {
          // Goes through read because the source is negated: the function sees the opposite of the
          // stored value.
          const double x = read(run, node, 0, F, e);
          EXPECT_NEAR(thread.grf.f(0, run.dwordOf(RESULT, e)), opcode == FACOS ? std::acos(x) : std::atan(x),
                      opcode == FACOS ? 2e-4 : 2e-6);
        }
      }
    }
  }
}

// An unsuitable opcode or size still yields a node, and isWellFormed is what reports the refusal.
// The node classes do not stand in for each other: FADD is valid for AluNode but not for
// AluNodeP8, and SAMPLE_PL belongs to SampleNodeP8.
TEST(AluNode, RefusesOperationsThatAreNotItsOwn) {
  IlInstructionList list;
  for (const u8 opcode : {24, 29, 39, 63, 67, 81, 121, 255}) {
    EXPECT_FALSE(list.add<AluNode>(NodeOpcode(opcode), 8).isWellFormed()) << +opcode;
  }
  EXPECT_FALSE(list.add<AluNodeP8>(FADD, 8).isWellFormed());
  EXPECT_FALSE(list.add<CompareNode>(FADD, 8).isWellFormed());
  EXPECT_FALSE(list.add<SampleNode>(SAMPLE_PL, 8, 1).isWellFormed());
  EXPECT_FALSE(list.add<MessageNode>(8, 15).isWellFormed());
}

// The array is indexed by the condition's numeric code, so its order must match the enum and codes
// above 6 are not allowed. The codes combine as bits: 1 is greater, 2 equal, 4 less, hence 3 is
// greater or equal and 5 is not equal.
bool holds(CompareCondition condition, double x, double y) {
  const bool outcomes[] = {false, x > y, x == y, x >= y, x < y, x != y, x <= y};
  return outcomes[valueOf(condition)];
}

TEST(CompareNode, FlagsItsChannelsAndTakesTheOthersFromTheOldFlag) {
  const std::pair<NodeOpcode, Type> CASES[] = {{FCMP_I, F}, {ICMP_I, D}, {UCMP_I, UD}, {FCMP, F},
                                               {FCMPN, F},  {ICMP, D},   {UCMP, UD}};
  testkit::Random random(7);
  for (const auto& [opcode, type] : CASES) {
    for (u32 code = 1; code <= 6; ++code) {
      InstructionRun run(random.pick(IL_PLATFORMS), 8);
      auto& node = run.add<CompareNode>(opcode, 8);
      node.setCondition(CompareCondition(code));
      randomiseSources(run, node, type, false, random);
      // Taking the immediate from channel 0 guarantees one channel where both sides are equal,
      // which random values would hardly ever give.
      const double immediate = read(run, node, 0, type, 0);
      if (!node.immediates().empty()) node.setImmediate(0, toBits(type, immediate));
      node.setDestFlag(0, 1);
      // The w channels are not compared but copied from the old flag. FLAG_BITS has bit 3 clear
      // and bit 7 set, so both a kept 0 and a kept 1 are seen.
      node.flagDestination(0).writeMask = MASK_XYZ;
      node.addPartialWriteSources();
      // Follows addPartialWriteSources and names flag 0 as the old value, different from the flag
      // 1 being written, so the w bits really have to be carried across.
      node.setSourceFlag(0, 0);
      run.load(node).setFlag(0, FLAG_BITS);
      const u32 flag = run.run(node).flag(1).bits;
      for (u32 e = 0; e < 8; ++e) {
        const double y = node.immediates().empty() ? read(run, node, 1, type, e) : immediate;
        EXPECT_EQ(hasChannel(flag, e),
                  e % 4 == 3 ? hasChannel(FLAG_BITS, e) : holds(CompareCondition(code), read(run, node, 0, type, e), y))
            << "opcode " << +valueOf(opcode) << " condition " << code;
      }
    }
  }
}

TEST(CompareNode, TheInfinitySafeFormAgreesWithTheRealComparison) {
  using enum CompareCondition;
  // Infinity minus infinity is not a number, so a comparison done by subtraction would get
  // channels 0 and 1 wrong. The other pairs cover opposite infinities, ordinary values, the two
  // zeros, which are equal, and a finite number against infinity.
  constexpr float X[] = {INFINITY, -INFINITY, INFINITY, 1, 1, 2, 0.0f, 3};
  constexpr float Y[] = {INFINITY, -INFINITY, -INFINITY, 1, 2, 1, -0.0f, INFINITY};
  // These conditions change their answer when two equal infinities are taken for unequal. Strict
  // greater and less are false either way.
  for (const CompareCondition condition : {EQUAL, NOT_EQUAL, GREATER_EQUAL, LESS_EQUAL}) {
    InstructionRun run(PlatformId::P4, 8);
    auto& node = run.add<CompareNode>(FCMP, 8);
    node.setCondition(condition);
    node.setInfinitySafe(true);
    for (u32 e = 0; e < 8; ++e) {
      run.before.set(0, run.sourceDword(node, 0, e), X[e]);
      run.before.set(0, run.sourceDword(node, 1, e), Y[e]);
    }
    const u32 flag = run.run(node).flag(0).bits;
    for (u32 e = 0; e < 8; ++e) EXPECT_EQ(hasChannel(flag, e), holds(condition, X[e], Y[e])) << "channel " << e;
  }
}

TEST(OutputNodes, ThePointSizeIsRoundedToEighthsAtBitEight) {
  for (const PlatformId platform : {PlatformId::P7, PlatformId::P8}) {
    InstructionRun run(platform, 8);
    auto& node = run.add<PointSizeNode>(8);
    // The size comes from the first swizzle entry, z, although only w is written. The test values
    // therefore sit in dwords 2 and 6; a channel-by-channel read for w would fetch x instead.
    node.source(0).swizzle = "zxxx";
    node.destination(0).writeMask = MASK_W;
    run.before.set(node.getSourceComponent(0), 2, 2.56f);
    run.before.set(node.getSourceComponent(0), 6, 2.57f);
    const testkit::Executor& thread = run.run(node);
    // 2.56 * 8 = 20.48 rounds to 20, and 2.57 * 8 = 20.56 rounds to 21, so the pair straddles a
    // rounding boundary.
    EXPECT_EQ(thread.grf.u(RESULT, 3), 20u << 8);
    EXPECT_EQ(thread.grf.u(RESULT, 7), 21u << 8);
    EXPECT_EQ(thread.grf.u(RESULT, 0), run.before.u(RESULT, 0));
  }
}

TEST(OutputNodes, AChunkIsItsHeaderAndItsRows) {
  // The row counts go from 0, a message with just its header, to 14; a node with 15 rows is
  // expected to be malformed.
  const struct {
    PlatformId platform;
    u32 rows, offset;
    bool last;
    u32 descriptor;
  } CASES[] = {{PlatformId::P4, 0, 0, false, 0x06104400},
               {PlatformId::P4, 2, 5, true, 0x8630C450},
               {PlatformId::P7, 14, 7, true, 0x9E08C470},
               {PlatformId::P8, 3, 0, false, 0x08084400}};
  for (const auto& c : CASES) {
    InstructionRun run(c.platform, 8);
    auto& node = run.add<MessageNode>(8, c.rows);
    node.setOffset(c.offset);
    node.setLastChunk(c.last);
    const testkit::Memory sent = run.run(node).urbWrites.at(0).registers;
    EXPECT_EQ(run.lastDescriptor(), c.descriptor);
    // The header is the node's last source but the first register sent. With two rows, sources 0
    // and 1 arrive in registers 1 and 2, and source 2 in register 0.
    for (u32 i = 0; i <= c.rows; ++i) EXPECT_EQ(sent.f(i == c.rows ? 0 : i + 1, 5), run.input(node, i, 5));
    EXPECT_EQ(run.expectSameMessageWhenForwarded(node, c.rows), c.rows);
  }
}

struct SampleCase {
  PlatformId platform;
  NodeOpcode opcode;
  // Letter k belongs to component k % 4 of source k / 4, and a dash marks an unused place. In
  // "uvr-L---" the L is the x component of source 1.
  std::string_view parameters;  // four letters for each source, see setParameter
  TextureRequest::Kind kind = TextureRequest::Kind::SAMPLE;
  // Needed because the letters alone do not tell: with an array the third coordinate is the layer,
  // which has no gradient, hence "uvr-ab--de--".
  bool isArray = false;
};

constexpr auto LOAD = TextureRequest::Kind::LOAD;
constexpr auto SIZE = TextureRequest::Kind::SIZE;
const SampleCase SAMPLE_CASES[] = {
    {PlatformId::P3, LOAD_L, "uvrL", LOAD},
    {PlatformId::P4, SAMPLE_L, "uvrL"},
    {PlatformId::P4, SAMPLE_C_LZ, "uvr----C"},
    {PlatformId::P4, SAMPLE_G, "uvr-abc-def-"},
    {PlatformId::P3, RESINFO_UINT, "L---", SIZE},
    {PlatformId::P7, LOAD_L_P7, "uvrL", LOAD},
    {PlatformId::P7, SAMPLE_L_P7, "uvr-L---"},
    {PlatformId::P7, SAMPLE12_G_P7, "uv--abde"},
    {PlatformId::P7, SAMPLE3_G_P7, "uvr-abdecf--"},
    {PlatformId::P7, SAMPLE_LC_P7, "uvr-CL--"},
    {PlatformId::P7, RESINFO_UINT32_P7, "L---", SIZE},
    {PlatformId::P8, LOAD_L, "uvrL", LOAD},
    {PlatformId::P8, LOAD2DMS, "uv-LS---", LOAD},
    {PlatformId::P8, SAMPLE_L, "uvrL"},
    {PlatformId::P8, SAMPLE_PL, "uvr-L---"},
    {PlatformId::P8, SAMPLE_C_LZ, "uvr-C---"},
    {PlatformId::P8, SAMPLE_LC_P8, "uvrLC---"},
    {PlatformId::P8, SAMPLE_PLC, "uvr-C---L---"},
    {PlatformId::P8, SAMPLE_G, "uv--ab--de--"},
    {PlatformId::P8, SAMPLE_G, "uvr-abc-def-"},
    {PlatformId::P8, SAMPLE_G, "uvr-ab--de--", TextureRequest::Kind::SAMPLE, true},
    {PlatformId::P8, RESINFO_UINT, "L---", SIZE},
    {PlatformId::P8, SAMPLEINFO_UINT, "", TextureRequest::Kind::SAMPLE_COUNT},
    {PlatformId::P8, SAMPLEINFO_UINT_EXTRA, "", TextureRequest::Kind::SAMPLE_COUNT},
};

// With `modified`, the sources are swizzled, the coordinates negated and the texels offset.
void checkSample(const SampleCase& c, u32 width, bool modified) {
  SCOPED_TRACE(testing::Message() << "P" << valueOf(c.platform) << " opcode " << +valueOf(c.opcode) << " "
                                  << c.parameters << " width " << width << " modified " << modified);
  InstructionRun run(c.platform, width, {Feature::READ_SEND_RESPONSE});
  // Set before the node is created, since the platform 8 constructor takes its coordinate count
  // from it.
  run.dimension = c.isArray ? ResourceDimension::TEXTURE_2D_ARRAY : dimensionFor(c.parameters);
  const u32 count = unitsPerRegister(width);
  SampleNode& node =
      c.platform == PlatformId::P8
          ? run.add<SampleNodeP8>(c.opcode, testkit::coordinateCount(run.dimension), c.isArray, width, count)
          : run.add<SampleNode>(c.opcode, width, count);
  // The last register source carries no lettered parameters, so it is left out of the count.
  const u32 sources = node.registerSourceCount() - 1;
  ASSERT_EQ(4 * sources, c.parameters.size());
  node.setSurfaceIndex(3);
  node.setSamplerIndex(c.kind == TextureRequest::Kind::SAMPLE ? 6 : 0);
  run.clearHeaderControl(node);
  // Surface index 3 is expected as resource 4.
  TextureRequest common{.kind = c.kind, .resource = 4, .sampler = node.samplerIndex(), .dimension = run.dimension};
  if (c.opcode == SAMPLEINFO_UINT_EXTRA) common.resource = InstructionRun::BINDINGS.renderTargetIndex(0);
  // This operation has no letter for the level; it is implied to be 0.
  if (c.opcode == SAMPLE_C_LZ) common.level = 0.0f;

  const Type type = c.kind == TextureRequest::Kind::SAMPLE ? F : D;
  // Integer messages get small numbers from 0 to 4. The period of five does not line up with
  // vectors of four, so the vertices differ: 0, 1, 2, 3 and then 4, 0, 1, 2.
  for (u32 k = 0; k < sources * 8 && type == D; ++k) run.before.set(0, run.sourceDword(node, k / 8, k % 8), k % 5);
  // Size and sample count queries address no texel, so modifiers and offsets are not applied to
  // them.
  const bool addressesTexels = modified && (type == F || c.kind == LOAD);
  if (addressesTexels) {
    for (u32 i = 0; i < sources; ++i) node.source(i).swizzle = "wxyz";
    node.setSourceNegate(0, true);
    node.setOffsets(1, static_cast<u32>(-2), 0);
    common.texelOffsets = {1, -2, 0};
  }

  const testkit::Executor& thread = run.run(node);
  for (u32 vertex = 0; vertex < width / 4; ++vertex) {
    TextureRequest request = common;
    for (u32 k = 0; k < c.parameters.size(); ++k) {
      const double value = read(run, node, k / 4, type, 4 * vertex + k % 4);
      // Only the coordinates are meant to be negated, not the w component beside them, which may
      // hold the level. read has already flipped it, so the sign is turned back here. LOAD_L_P7 is
      // the exception, where w is negated along with the rest.
      const bool keepsSign = addressesTexels && k == CHANNEL_W && c.opcode != LOAD_L_P7;
      setParameter(request, c.parameters[k], toBits(type, keepsSign ? -value : value));
    }
    const testkit::ShaderValue texel = testkit::syntheticTexture(request);
    for (u32 e = 0; e < 4; ++e) {
      // Components the synthetic texture leaves undefined may hold anything and are not compared.
      if (!texel.isDefined(e)) continue;
      EXPECT_EQ(thread.grf.u(0, run.dwordOf(RESULT, 4 * vertex + e)), texel.bits[e]);
    }
  }
  run.expectSameMessageWhenForwarded(node, width);
}

TEST(SampleNode, EveryMessageAsksTheSamplerForItsParameters) {
  for (const SampleCase& c : SAMPLE_CASES) {
    for (const u32 width : WIDTHS) {
      checkSample(c, width, false);
      checkSample(c, width, true);
    }
  }
}

// The response here has one register per requested channel, without gaps: x arrives in RESULT and
// z, though it is the third component, in RESULT + 1.
TEST(SampleNode, TheEightWideComparisonReturnsOnlyTheWantedChannels) {
  InstructionRun run(PlatformId::P4, 8);
  auto& node = run.add<SampleNode>(SAMPLE_LC_SIMD8, 8, 1);
  node.source(1).swizzle = "xxxx";
  node.setChannelMask(MASK_X | MASK_Z);
  const testkit::Executor& thread = run.run(node);
  // The header lists the unwanted channels, starting at bit 12. With x and z requested, y (2) and
  // w (8) remain, and 0xA << 12 is 0xA000.
  EXPECT_EQ(thread.mrf.u(InstructionRun::MESSAGE, 2), 0xA000u);
  for (u32 vertex = 0; vertex < 2; ++vertex) {
    TextureRequest request{.resource = 1, .dimension = run.dimension};
    for (u32 k = 0; k < 5; ++k) {
      setParameter(request, "uvrLC"[k], std::bit_cast<u32>(run.input(node, k / 4, 4 * vertex + k % 4)));
    }
    EXPECT_EQ(thread.grf.u(RESULT, 4 * vertex), testkit::syntheticTexture(request).bits[CHANNEL_X]);
    EXPECT_EQ(thread.grf.u(RESULT + 1, 4 * vertex), testkit::syntheticTexture(request).bits[CHANNEL_Z]);
  }
}

}  // namespace
}  // namespace norl3d
