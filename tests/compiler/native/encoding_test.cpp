/*
 * Checks the encoding of single instructions and messages in both directions. Fixed tables compare
 * the assembler, the disassembler and the message encoder with known words and lines, while random
 * operands go through InstructionBuilder and must come back equal from InstructionDecoder.
 * Platforms place the same field differently or give one bit two meanings, so the platform is part
 * of almost every case. The random tests start from fixed seeds and scale with
 * testkit::seedCount().
 */
#include <string>

#include "norl3d/compiler/native/decoder.h"
#include "norl3d/compiler/native/disassembler.h"
#include "testkit/support/seeds.h"
#include "tests/compiler/native/native_fixture.h"

namespace norl3d {
namespace {

using namespace isa;
using enum PlatformId;
using A = const Assembler&;

// Shared by the send rows and the descriptor table, so a change here alters expected words in
// both.
constexpr UrbWriteMessage LAST_WRITE{.messageLength = 2, .offset = 5, .endOfThread = true, .complete = true};

TEST(Assembler, EncodesTheChipsWords) {
  const struct {
    const char* name;
    // Decides where a send keeps its target. For LAST_WRITE it is 6: in bits 24 to 27 of the
    // descriptor on platform 3 (0x86...), in the top byte of word 2 on platform 7 (0x60...), and
    // in word 0 on platform 8 (0x06...), where the message register moves to source 0 instead.
    PlatformId platform;
    // Modifiers chained behind a call change the instruction just emitted, so a default can still
    // follow a later choice: size(1) turns the add's source region into a scalar one. A stride
    // without a code, such as the 3 in region(3, 4, 2), leaves the default of 8 in place while the
    // width and the other stride are taken over.
    void (*emit)(A);
    // Bits 24 to 27 of word 0 are shared: a condition (Z is 1, NZ is 2), a send's message register
    // or target, or a math function. Bit 28 has two meanings as well. It is NO_CMASK before
    // platform 8 and the accumulator write on it, which is why platform 8 drops NO_CMASK and
    // leaves a plain 0x7E.
    NativeInstruction expected;
  } CASES[] = {
      {"one source takes source 0's type for source 1",
       P7,
       [](A a) { a.mov(grf(2), grf(3)).pred().cond(ConditionModifier::Z).sat(); },
       {0x81610001, 0x204073BD, 0x008D0060, 0}},
      {"the default region follows a size given later",
       P4,
       [](A a) { a.add(grf(3, 2).d(), grf(3, 2).d(), immD(-1)).size(1).noMask().cond(ConditionModifier::NZ); },
       {0x02000240, 0x20681CA5, 0x00000068, 0xFFFFFFFF}},
      {"modifiers, flag and inverse",
       P4,
       [](A a) { a.mul(mrf(1).stride(2), -grf(4).abs(), grf(5, 3).scalar()).size(16).compressed().pred(!onFlag(1)); },
       {0x00912041, 0x402077BE, 0x028D6080, 0x000000AC}},
      {"indirect",
       P4,
       [](A a) { a.mov(indirect(2, 1020), indirect(1, 32)).size(4); },
       {0x00400001, 0xABFC73BD, 0x00698420, 0}},
      {"Align16",
       P4,
       [](A a) { a.dp4(grf(7, 5).mask(MASK_XY), indirect(1, 1008).swizzle("wzyx"), grf(9, 4).scalar()).align16(); },
       {0x00600154, 0x00F377BD, 0x006187FB, 0x000E0134}},
      {"a value without a code keeps the default",
       P4,
       [](A a) { a.add(grf(0), grf(0).region(3, 4, 2), immF(1)); },
       {0x00600040, 0x20007FBD, 0x008A0000, 0x3F800000}},
      {"continue point", P7, [](A a) { a.nop().size(1).maskControl(MaskControl::NO_CMASK); }, {0x1000007E}},
      {"none on platform 8", P8, [](A a) { a.nop().size(1).maskControl(MaskControl::NO_CMASK); }, {0x7E}},
      {"second quarter", P8, [](A a) { a.nop().secondHalf().accWrite(); }, {0x1060107E}},
      {"no quarter in 16 channels", P8, [](A a) { a.nop().size(16).secondHalf(); }, {0x0080007E}},
      {"send, target in the descriptor",
       P3,
       [](A a) { a.send(nullReg(), 1, LAST_WRITE); },
       {0x01600031, 0x20000F9C, 0x008D0000, 0x86208050}},
      {"send, target in word 2",
       P7,
       [](A a) { a.send(nullReg(), 1, a.impliedMove(1, grf(0)), LAST_WRITE).descriptorType(NativeDataType::D); },
       {0x01600031, 0x20001FBC, 0x608D0000, 0x84088050}},
      {"send, target in word 0",
       P8,
       [](A a) { a.send(nullReg(), 1, LAST_WRITE); },
       {0x06600031, 0x20000FDC, 0x008D0020, 0x84088050}},
      {"mad",
       P8,
       [](A a) {
         // A mad has a layout of its own, always in Align16 here: the destination register 10
         // fills the top byte of word 1 (0x0A), and three sources share words 2 and 3.
         a.mad(grf(10), grf(3), grf(4, 1).replicate(CHANNEL_X), grf(5, 2).scalar().swizzle("wyxx"))
             .pred()
             .cond(ConditionModifier::Z);
       },
       {0x0161015B, 0x0A1E0000, 0x400031C8, 0x01503C08}},
      {"math",
       P8,
       [](A a) { a.math(MathFunction::LOG2, grf(2), grf(3), grf(6)); },
       {0x02600038, 0x204077BD, 0x008D0060, 0x008D00C0}},
      {"jmpi", P7, [](A a) { a.jmpiOver(5).noMask(); }, {0x00000220, 0x34001C84, 0x00001400, 10}},
      {"branch",
       P8,
       [](A a) { a.branch(NativeOpcode::IF, Label{7}, grf(4).d(), immD(3)).cond(ConditionModifier::L); },
       {0x05600022, 0x00071CAF, 0x008D0080, 3}},
      {"break", P8, [](A a) { a.break_(Label{1}, Label{2}); }, {0x00600028, 0x34001C00, 0x00001400, 0x00020001}},
  };
  for (const auto& row : CASES) {
    TestKernel kernel(row.platform);
    row.emit(kernel.a);
    ASSERT_OK(kernel.a.status()) << row.name;
    // Shows that the chained modifiers edited the instruction in place and added none.
    ASSERT_EQ(kernel.size(), 1u) << row.name;
    EXPECT_EQ(kernel[0], row.expected) << row.name;
  }
}

TEST(Assembler, MakesUpForTheCopyThatPlatform8Lacks) {
  TestKernel kernel(P8);
  const Assembler a = kernel.a.withPredicate(onFlag());
  // On platform 7 the implied move is part of the send. Here impliedMove() emits a mov of its own,
  // and as an argument it runs before the send, so the message register is filled in time.
  a.send(grf(4), 3, a.impliedMove(3, grf(2).ud()), DataPortReadMessage{.cache = TargetCache::DATA});
  ASSERT_EQ(kernel.size(), 2u);
  // The copy runs unmasked (0x200) and without the predicate that the assembler was given; only
  // the eight channels' size remains in word 0.
  EXPECT_EQ(kernel[0], (NativeInstruction{0x00600201, 0x20600022, 0x008D0040, 0}));
  EXPECT_EQ(InstructionDecoder(P8, kernel[1]).getMessageRegister(), 3u);
  // On platform 8 a read through the data cache is sent to this target, so the target alone does
  // not name the cache asked for.
  EXPECT_EQ(InstructionDecoder(P8, kernel[1]).getMessageTarget(), MessageTarget::CONSTANT_CACHE_P8);
  // Platform 8 counts in owords of 16 bytes and rounds towards zero, so -17 gives -1 and not -2.
  // Platform 7 keeps the bytes.
  EXPECT_EQ(a.scaleOffset(-17, OffsetUnit::OWORD), -1);
  EXPECT_EQ(TestKernel(P7).a.scaleOffset(-17, OffsetUnit::OWORD), -17);
}

TEST(Assembler, EmitsNothingAfterTheFirstFailure) {
  TestKernel kernel(P4);
  kernel.a.nop();
  // An endif without an open if sets the status, and the nop after it is then dropped.
  kernel.a.withSize(1).endif();
  kernel.a.nop();
  // The first error wins; a later one does not replace it.
  kernel.a.fail(STATUS_OUT_OF_MEMORY);
  EXPECT_EQ(kernel.a.status(), STATUS_INVALID);
  EXPECT_EQ(kernel.size(), 1u);

  // Clears the error but keeps the nop in the buffer, hence the size of 2 below. verbatim() lets
  // through the nenop that is refused otherwise.
  kernel.code.reset();
  kernel.a.emit(NativeOpcode::NENOP).verbatim();
  EXPECT_OK(kernel.a.status());
  EXPECT_EQ(kernel.size(), 2u);
}

NativeOperand randomRegister(testkit::Random& random, bool align16) {
  const auto type = static_cast<NativeDataType>(random.below(8));
  const auto file = random.pick({NativeRegisterFile::ARF, NativeRegisterFile::GRF, NativeRegisterFile::MRF});
  // Align16 fields address whole vectors of 16 bytes, so offsets are rounded down to a multiple of
  // 16; a finer one could not come back from the encoding.
  const i32 unit = align16 ? 16 : 1;
  // The offset covers the whole 10-bit field, 0 to 1023. The order in which arguments are
  // evaluated is left to the compiler, so one seed may yield other operands elsewhere.
  if (random.oneIn(3)) return indirect(random.below(8), random.below(1024) / unit * unit, file).as(type);
  return reg(file, random.below(256), 0, type).atByte(random.below(32) / unit * unit);
}

NativeOperand randomSource(testkit::Random& random, bool align16) {
  const NativeOperand operand = randomRegister(random, align16).negate(random.oneIn(2)).abs(random.oneIn(2));
  // Holds only strides that have a code, since any other would be replaced by a default and fail
  // the comparison.
  const u32 vertical = random.pick<u32>({0, 1, 2, 4, 8, 16, 32, 64, 128, 256, NativeRegion::NO_VERTICAL_STRIDE});
  // Align16 uses the bits of width and horizontal stride for the swizzle, so these two stay fixed
  // at 4 and 1.
  if (align16) return operand.region(vertical, 4, 1).swizzle(Swizzle::fromBits(random.next()));
  return operand.region(vertical, 1u << random.below(5), random.pick<u32>({0, 1, 2, 4}));
}

TEST(Decoder, GivesBackWhatWasEncoded) {
  testkit::Random random(1);
  for (u32 i = 0; i < testkit::seedCount(2000); ++i) {
    const PlatformId platform = random.pick(NATIVE_PLATFORMS);
    // Only platform 8 gets the three-source form here, and that form requires Align16.
    const bool threeSource = platform == P8 && random.oneIn(2);
    const bool align16 = threeSource || random.oneIn(2);
    NativeOperand dst = randomRegister(random, align16);
    // Replaces the general destination, because a mad has no room for an indirect one or a free
    // choice of type.
    if (threeSource) dst = (random.oneIn(2) ? grf : mrf)(random.below(256), random.below(8));
    // Align16 has a write mask where Align1 has a stride, so just one of them is set.
    dst = align16 ? dst.mask(random.below(16)) : dst.stride(random.pick<u32>({0, 1, 2, 4}));
    std::vector<NativeOperand> sources(threeSource ? 3 : 2);
    for (NativeOperand& source : sources) {
      source = randomSource(random, align16);
      if (threeSource) {
        // The same limits hold for a mad's sources: direct registers with a fixed region, which
        // may only be made scalar.
        source = grf(random.below(256), random.below(8)).region(4, 4, 1).scalar(random.oneIn(2));
        source = source.swizzle(Swizzle::fromBits(random.next())).negate(random.oneIn(2)).abs(random.oneIn(2));
      }
    }
    const InstructionOptions options{.size = 1u << random.below(6),
                                     .accessMode = align16 ? AccessMode::ALIGN16 : AccessMode::ALIGN1,
                                     .mask = static_cast<MaskControl>(random.below(platform == P8 ? 2 : 3)),
                                     .predicate = onFlag(random.below(2), PredicateControl::ALL4H, random.oneIn(2))};

    InstructionBuilder builder(platform, threeSource ? NativeOpcode::MAD : NativeOpcode::ADD, options);
    builder.destination(dst);
    for (u32 s = 0; s < sources.size(); ++s) builder.source(s, sources[s]);
    const InstructionDecoder decoder(platform, builder.encode());
    SCOPED_TRACE(disassemble(platform, builder.encode()).view());
    // Compares whole operands, so a field that the encoding cannot carry must not be set above.
    ASSERT_EQ(decoder.getDestination(), dst);
    ASSERT_EQ(decoder.getSourceCount(), sources.size());
    for (u32 s = 0; s < sources.size(); ++s) ASSERT_EQ(decoder.getSource(s), sources[s]);
    ASSERT_EQ(decoder.getExecSize(), options.size);
    ASSERT_EQ(decoder.getMaskControl(), options.mask);
    ASSERT_EQ(decoder.getPredicate(), options.predicate);
  }
}

// Each immediate has its top bit set, which a signed reading would take for a step back from the address.
TEST(Decoder, ReadsTheAddressImmediateAsAnOffsetForwards) {
  const struct {
    const char* name;
    NativeInstruction instruction;
    bool isSource;
    // Bits 10 to 12 hold the address subregister and bits 0 to 9 the offset: 0xABF8 gives 2 and
    // 0x3F8, which is 1016, where a signed reading would give -8. In Align16 the low four bits
    // belong to the swizzle or mask and bits 4 to 9 count vectors: 0x8FFB gives 3 and 63.
    u32 addressSubRegister;
    i32 byteOffset;
  } CASES[] = {
      {"Align1 source, 0x3F8 bytes", {0x00600001, 0x00000421, 0x000EABF8, 0}, true, 2, 1016},
      {"Align1 destination, 0x204 bytes", {0x00600001, 0xA6040421, 0x008D0060, 0}, false, 1, 516},
      {"Align16 source, 0x3F vectors", {0x00600101, 0x000F0421, 0x000E8FFB, 0}, true, 3, 63 * 16},
      {"Align16 destination, 0x30 vectors", {0x00600101, 0x870F0421, 0x000E0064, 0}, false, 1, 48 * 16},
  };
  for (const auto& row : CASES) {
    const InstructionDecoder decoder(P7, row.instruction);
    const NativeOperand operand = row.isSource ? decoder.getSource(0) : decoder.getDestination();
    EXPECT_TRUE(operand.isIndirect) << row.name;
    EXPECT_EQ(operand.number, row.addressSubRegister) << row.name;
    EXPECT_EQ(operand.byteOffset, row.byteOffset) << row.name;
  }
}

TEST(Disassembler, PrintsTheListingSyntax) {
  const struct {
    // The same words read differently by platform. Opcode 0x2C is a call on platform 8 and an
    // msave on 7, and 56 is math on 8 but unknown on 7.
    PlatformId platform;
    // For a send from platform 7 on, the listing splits the end-of-thread bit off the descriptor
    // and shows it with the target: target 5 and 0x20 make 0x25, and 0x8A120001 becomes
    // 0x0A120001. Platform 3 prints the descriptor whole.
    NativeInstruction instruction;
    // Spaces count, as the comparison is exact. The line break is left out here and added below. A
    // field that has no valid reading prints as ERROR, and the rest of the line still follows.
    std::string line;
  } CASES[] = {
      // clang-format off
      {P7, {0x81610001, 0x204077BD, 0x008D0060, 0x00000000},
       "(+f0.0.xyzw   )       mov.z.f0.0  .sat   (8) r2.0<1>:f   r3.0<8;8,1>:f   { Align1 }"},
      {P3, {0x01800031, 0x20400C29, 0x008D0000, 0x8A120001},
       "     send      (16) r2.0<1>:uw m1 r0.0<8;8,1>:ud 0x8A120001 { Align1 }"},
      {P7, {0x01800031, 0x20400C29, 0x508D0000, 0x8A120001},
       "     send      (16) r2.0<1>:uw m1 r0.0<8;8,1>:ud 0x25 0x0A120001 { Align1 }"},
      {P8, {0x05800031, 0x20400C29, 0x008D0000, 0x8A120001},
       "     send      (16) r2.0<1>:uw  r0.0<8;8,1>:ud 0x25 0x0A120001 { Align1, H1 }"},
      {P7, {0x00800022, 0x20001CA5, 0x008D0000, 0x00000010},
       "       if      (16) r0.0<1>:d   r0.0<8;8,1>:d  0x00000010:d   { Align1 }"},
      {P8, {0x02800022, 0xFFFC14A5, 0x008D0080, 0x008D00A0},
       "       if.nz  (16)  null  r4.0<8;8,1>:d   r5.0<8;8,1>:d    -4   { Align1, H1 }"},
      {P8, {0x00800025, 0x000277BD, 0x00000000, 0x00000000},
       "    endif  2   { Align1, H1 }"},
      {P8, {0x00800028, 0x204077BD, 0x00000000, 0xFFF00004},
       "    break      (16)   4    -16   { Align1, H1 }"},
      {P8, {0x0000002C, 0x204077BD, 0x008D0060, 0x00000005},
       "     call  (1) r2.0<1>:f   r3.0<8;8,1>:f    5   { Align1 }"},
      {P8, {0x02600038, 0x204077BD, 0x008D0060, 0x008D00C0},
       "     math       (8) r2.0<1>:f   r3.0<8;8,1>:f   r6.0<8;8,1>:f   0x02 { Align1, Q1 }"},
      {P8, {0x0161015B, 0x0A1E0000, 0x400031C8, 0x0150DC08},
       "(+f0.0.xyzw   )       mad.z.f0.0         (8) r10.0.xyzw:f   r3.0<4>.xyzw:f   r4.1<4>.xxxx:f   r5.2<0>.r:f   { Align16, Q1 }"},
      {P7, {0x00610030, 0x3200779C, 0x008D1200, 0x00000000},
       "(+f0.0.xyzw   )      wait n0"},
      {P7, {0x0060007E, 0x00000000, 0x00000000, 0x00000000},
       "      nop { Align1 }"},
      {P7, {0x0061002C, 0x204077BD, 0x008D0060, 0x00000000},
       "    msave       (8) r2.0<1>:f   r3.0<8;8,1>:f   { Align1 }"},
      {P7, {0x00600040, 0x20407FBD, 0x008D0060, 0x3F800000},
       "      add       (8) r2.0<1>:f   r3.0<8;8,1>:f  0x3F800000:f   { Align1 }"},
      {P4, {0x10802C01, 0x302801AE, 0x01E0A423, 0},
       "      mov      (16) m1.4<1>:w   (abs)r[a0.1,35]<1,0>:w   { Align1, Compr4, NoDDClr, NoDDChk, NoCMask }"},
      {P4, {0x04720110, 0x84330B9D, 0x02604420, 0x000E8024},
       "(-f0.1.x      )       cmp.ge.f0.1        (8) r[a0.1,48].xy:f   -acc1.0<4>.xxxx:f   m[a0.0,2]<0>.xyzw:ud  { Align16 }"},
      {P4, {0x0000822F, 0x2A000060, 0, 0x00040000}, "      pop       (1) istack<1>:ud 0x00040000:ud  { Align1, Switch, NoMask }"},
      {P4, {0x00000006, 0x28223000, 0x00001600, 0x00001004},
       "       or       (1) ERRORimask<1>:ud  ERRORERROR cr0:w   { Align1 }"},
      {P8, {0x19802038, 0x2000039C, 0, 0},
       "AccWrCtrl        math      (16) null.0<1>:f   null  null ERROR { Align1, H2 }"},
      {P8, {0x00A0002E, 0x0006020C, 0x00B10E0C, 0}, "     fork (32)  sr0:ub   6   { Align1 }"},
      {P8, {0x00601024, 0x7FFF000F, 0, 0}, "     else  (8)   32767   { Align1, Q2 }"},
      {P7, {56}, "*** UNKNOWN INSTRUCTION, opcode = 56"},
      {P8, {35}, "*** UNKNOWN INSTRUCTION, opcode = 35"},
      // clang-format on
  };
  // Opcodes without a meaning on the platform still give a full line, with their number in
  // decimal.
  for (const auto& row : CASES) EXPECT_EQ(disassemble(row.platform, row.instruction).view(), row.line + "\n");
}

TEST(Disassembler, PrintsAnySixteenBytesAsOneWholeLine) {
  testkit::Random random(2);
  for (u32 i = 0; i < testkit::seedCount(30000); ++i) {
    const NativeInstruction instruction{random.next(), random.next(), random.next(), random.next()};
    const ListingLine line = disassemble(random.pick(NATIVE_PLATFORMS), instruction);
    // The first line break must be the last character, so no field may put one in the middle and
    // none may be missing at the end.
    ASSERT_EQ(line.view().find('\n'), line.view().size() - 1) << line.view();
  }
}

TEST(MessageDescriptor, PacksEachPlatformsLayout) {
  // These messages are filled by position, so reordering their members would shift the values. The
  // 17 is one too wide for platform 3's four bits and is cut to 1 (0x0121...), without spilling
  // into the 2 beside it; platform 7 has room for it (0x0510...).
  constexpr MathMessage MATH{2, 17, MathFunction::QUOTIENT, true, false, true, false};
  // The leading 5 and 4 sit at bits 20 and 16 on platforms 3 and 6 (0x0254...), but at bits 25 and
  // 20 on platform 8 (0x0A4...). The closing 3 and 9 stay at the bottom as 0x309 on all three.
  constexpr SamplerMessage SAMPLE{5, 4, true, 2, 6, 1, 3, 9};
  constexpr DataPortWriteMessage WRITE{10, 1, false, true, true, DataPortWriteType::RENDER_TARGET, 0x18, 7};
  constexpr UrbAllocateMessage SYNC{.allocate = true};
  const auto read = [](u32 type, u32 cache) {
    // The casts let rows use type and cache numbers freely, including pairs that a platform does
    // not offer.
    return DataPortReadMessage{1, 2, static_cast<DataPortReadType>(type), 0x1B, static_cast<TargetCache>(cache), 4};
  };
  const auto on = [](PlatformId platform, const auto& message) {
    // Keeps the descriptor and drops the target, which is returned beside it.
    return MessageDescriptorEncoder(platform).encode(message).descriptor;
  };
  // Pairs the computed descriptor with the expected one. A 0 is what the encoder returns for a
  // message that the platform does not have, such as math on platform 8, which has an instruction
  // for it. A length of 16 needs a fifth bit and is cut off, so it leaves the bits above its field
  // alone.
  const std::pair<u32, u32> CASES[] = {
      {on(P3, MATH), 0x0121005C},
      {on(P7, MATH), 0x0510005C},
      {on(P8, MATH), 0},
      {on(P3, SAMPLE), 0x02549309},
      {on(P6, SAMPLE), 0x02546309},
      {on(P8, SAMPLE), 0x0A4A6309},
      {on(P4, WRITE), 0x85A1C807},
      {on(P7, WRITE), 0x9418C807},
      {on(P8, WRITE), 0x94139807},
      {on(P3, read(3, 2)), 0x0412BB04},
      {on(P4, read(3, 2)), 0x0412B304},
      {on(P7, read(5, 1)), 0x02285B04},
      {on(P8, read(5, 0)), 0x02287B04},
      {on(P8, read(5, 1)), 0x02283B04},
      {on(P8, read(0, 3)), 0},
      {on(P7, read(6, 0)), 0},
      {on(P8, read(7, 1)), 0},
      {on(P3, LAST_WRITE), 0x86208050},
      {on(P8, LAST_WRITE), 0x84088050},
      {on(P7, SYNC), 0x02182001},
      {on(P6, SYNC), 0},
      {on(P8, DataPortWriteMessage{.messageLength = 16, .headerPresent = false}), 0x00010000},
      {on(P8, DataPortWriteMessage{.type = DataPortWriteType{8}}), 0},
      {MessageDescriptorEncoder::packDataPortReadWide(read(3, 0), false, true, true), 0x8222DB04},
  };
  for (u32 i = 0; i < std::size(CASES); ++i) EXPECT_EQ(CASES[i].first, CASES[i].second) << "row " << i;
}

TEST(MessageDescriptor, TellsDataPortAccessesApartAgain) {
  for (PlatformId platform : NATIVE_PLATFORMS) {
    const MessageDescriptorEncoder encoder(platform);
    for (TargetCache cache : {TargetCache::DATA, TargetCache::RENDER, TargetCache::SAMPLER}) {
      // Target and descriptor have to be kept together, as the decoding of a read takes both to
      // find the cache again.
      const auto [target, descriptor] =
          encoder.encode(DataPortReadMessage{.type = DataPortReadType::DWORD_SCATTERED, .cache = cache});
      EXPECT_TRUE(encoder.isDataPortRead(target, descriptor));
      EXPECT_EQ(encoder.decodeDataPortRead(target, descriptor).cache, cache);
      EXPECT_EQ(encoder.decodeDataPortRead(target, descriptor).type, DataPortReadType::DWORD_SCATTERED);
    }
    const auto [target, descriptor] =
        encoder.encode(DataPortWriteMessage{.messageLength = 9, .type = DataPortWriteType::OWORD_DUAL_BLOCK});
    EXPECT_FALSE(encoder.isDataPortRead(target, descriptor));
    EXPECT_EQ(encoder.decodeDataPortWrite(descriptor).type, DataPortWriteType::OWORD_DUAL_BLOCK);
    EXPECT_EQ(encoder.decodeFraming(descriptor).messageLength, 9u);
  }
}

TEST(RegisterCounter, AlignsAndWraps) {
  RegisterCounter counter(10);
  counter.take(13);
  // take() and takeAligned() pass the limit of 10 without wrapping: the position rises to the next
  // multiple of 8, which is 16, and the two registers taken make 18 the next.
  EXPECT_EQ(counter.takeAligned(2, 8), 16u);
  EXPECT_EQ(counter.takeNext(), 18u);
  counter.setPosition(6);
  // Registers 6 to 9 still lie below the limit, so nothing wraps.
  EXPECT_EQ(counter.takeWrapped(4), 6u);
  counter.setPosition(8);
  // 8 to 11 would cross the limit, so the whole block moves to 1 instead of being split, and the
  // position ends at 5. Wrapping goes back to 1, not to 0.
  EXPECT_EQ(counter.takeWrapped(4), 1u);
  EXPECT_EQ(counter.getPosition(), 5u);
  counter.setPosition(10);
  // A position at the limit itself already reads as 1.
  EXPECT_EQ(counter.getPosition(), 1u);
}

}  // namespace
}  // namespace norl3d
