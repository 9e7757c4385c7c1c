/*
 * Checks the direct vertex kernel by its instructions, the facts it reports and the programs it
 * refuses, and tests the native writer and the register pool on their own. The helpers make token
 * code the main function of a program unaltered, so a test decides exactly which instructions the
 * kernel sees. Programs that must fail are judged by their status, the others by facts, opcode
 * lists or a run against the interpreter. Registers and scratch space are pushed to their limits,
 * and allocations are made to fail one after another.
 */
#include <gtest/gtest.h>

#include "norl3d/compiler/passes/token/program_code.h"
#include "norl3d/kernels/vertex/vs_native_writer.h"
#include "testkit/shading/vertex_cases.h"
#include "testkit/support/allocations.h"
#include "testkit/support/expect.h"
#include "testkit/tokens/token_listing.h"
#include "tests/kernels/vertex/direct_targets.h"

namespace norl3d {
namespace {

using namespace testkit;
using namespace tok;
using enum TokenOpcode;

const KernelTarget P4(PlatformId::P4);

// With the code as its main function, whatever the token passes would have made of it.
RefPtr<TokenProgram> programAsWritten(const TokenCode& code, const TokenCode& declaring) {
  // The declarations come from one piece of code and the main function from the other, so a test
  // can use registers that were not declared. A program without the added function is refused, as
  // a test below checks.
  const RefPtr<TokenProgram> program = makeVertexProgram(declaring);
  RefPtr<ProgramFunction> main;
  RefPtr<TokenStream> stream;
  EXPECT_OK(createProgramFunction(true, 0, 0, main));
  EXPECT_OK(encodeStream(code, stream));
  main->setStream(stream);
  EXPECT_OK(program->addFunction(main));
  return program;
}
RefPtr<TokenProgram> programAsWritten(const TokenCode& code) { return programAsWritten(code, code); }

RefPtr<VsKernel> build(const TokenProgram& program, const VertexKey& key = {}) {
  RefPtr<VsKernel> kernel;
  EXPECT_OK(createVsKernel(P4, &program, key, kernel));
  return kernel;
}

// Also checks that a kernel is handed out exactly when the status says success.
Status statusOf(const TokenProgram& program) {
  RefPtr<VsKernel> kernel;
  const Status status = createVsKernel(P4, &program, {}, kernel);
  EXPECT_EQ(status.ok(), bool(kernel));
  return status;
}

// The opcodes of the code, up to the vertex's record.
std::vector<NativeOpcode> opcodesOf(const TokenCode& code) {
  // The count holds for code that writes a single output which is not the position. A second
  // output would add a vector and leave part of the record in the list.
  constexpr u32 ENDING = 4;  // two header vectors, one output, the send
  const RefPtr<VsKernel> kernel = build(*programAsWritten(code));
  std::vector<NativeOpcode> opcodes;
  for (const NativeInstruction& each : kernel->getKernelBuffer().instructions()) opcodes.push_back(each.opcode());
  opcodes.resize(opcodes.size() - ENDING);
  return opcodes;
}

// The numbers go up in steps of three, so the 124 temporaries that fit reach number 369, far
// beyond the 128 registers. Registers therefore go to the temporaries in use, whatever their
// numbers.
TokenCode writingTemps(u32 count) {
  TokenCode code;
  for (u32 k = 0; k < count; ++k) code.push_back(make(MOVE, temp(3 * k), input(0)));
  return code;
}

TEST(VsDirectKernel, TellsTheUnitAboutItsPayload) {
  // Three inputs are read, two to a unit of read length, so 2 is enough although the highest input
  // is number 5. Without constants the inputs follow the payload's header directly, at register 1.
  const TokenCode plain{make(MUL_ADD, output(0), input(0), input(2), input(5)), make(MOVE, output(4), input(0))};
  UnitFacts facts = build(*programAsWritten(plain))->facts();
  EXPECT_EQ(std::tuple(facts.dispatchGrfStart, facts.urbReadLength, facts.urbEntrySize), std::tuple(1, 2, 2));
  EXPECT_EQ(std::tuple(facts.constantGroupStart, facts.constantGroupCount), std::tuple(1, 0));
  EXPECT_EQ(std::tuple(facts.bindingTableEntryCount, facts.grfRegisterCount, facts.scratchSize), std::tuple(1, 16, 0));
  EXPECT_FALSE(facts.surfaceFlag);

  // The constants now lie between the header and the inputs, which start at register 4. The
  // binding table grows from its one basic entry by resources 0 to 2 and constant buffers 0 and 1:
  // 1 + 3 + 2 = 6, with buffer 0 at entry 4.
  const TokenCode rich{make(ADD, output(0), constant(4), input(0).indexedBy(temp(0).x())),
                       make(SAMPLE_LEVEL, tempArray(1), constantBuffer(1, 0), resource(2), sampler(0))};
  const RefPtr<TokenProgram> program = programAsWritten(rich);
  // Together with the array that the code uses, this makes 33 elements of 32 bytes, or 1056 bytes.
  // That is just over 1024, so the scratch size goes up to 2048.
  program->declareTempArray(4, 33 - vertex_case::ARRAY_LENGTH);
  facts = build(*program, {.replacesDepth = true})->facts();
  EXPECT_EQ(std::tuple(facts.dispatchGrfStart, facts.constantGroupStart, facts.constantGroupCount),
            std::tuple(4, 0, 4));
  EXPECT_EQ(std::tuple(facts.bindingTableEntryCount, facts.bindings.constantBufferIndex(0)), std::tuple(6, 4));
  EXPECT_EQ(facts.scratchSize, 2048u);

  // Ifs nested one level deeper than nestingUnit make the kernel save the chip's stack, which sets
  // the surface flag.
  TokenCode deep(P4.limits.nestingUnit + 1, make(IF_TEST, TestMode::ZERO, input(0).x()));
  deep.insert(deep.end(), deep.size(), make(END_IF));
  EXPECT_TRUE(build(*programAsWritten(deep))->facts().surfaceFlag);
}

TEST(VsDirectKernel, SparesInstructions) {
  using Native = NativeOpcode;
  const TokenOperand x = input(0), y = input(1), t = temp(0), out = output(1);
  // In the second case neither the saturated product nor the negated sum is what the accumulator
  // holds, so a MUL loads it from t each time before the MAC. The indexed case issues floor,
  // conversion, shift and send ahead of the dot product that is written first, so the message is
  // under way while DP4 runs. A return at the very end costs nothing, whereas an empty if keeps
  // both its instructions.
  const std::pair<TokenCode, std::vector<Native>> CASES[] = {
      // The accumulator is loaded once for a chain, unless the sum is read in another way.
      {{make(MUL, t, x, y), make(MUL_ADD, t, y, y, t), make(MUL_ADD, out, x, x, t)},
       {Native::MUL, Native::MAC, Native::MAC}},
      {{make(MUL, t.saturated(), x, y), make(MUL_ADD, t, y, y, t), make(MUL_ADD, out, x, x, -t)},
       {Native::MUL, Native::MUL, Native::MAC, Native::MUL, Native::MAC}},
      // One message brings a block; one move a literal of one value, however it is written.
      {{make(MUL_ADD, out, constantBuffer(0, 0), constantBuffer(0, 3), constantBuffer(0, 7))},
       {Native::SEND, Native::MUL, Native::MAC}},
      {{make(ADD, out, imm(1.0f), imm(1.0f, 1.0f, 1.0f, 1.0f))}, {Native::MOV, Native::ADD}},
      // The index, and the block that waits for it, come before the rest of the program.
      {{make(DOT4, t, x, y), make(FLOOR, temp(1), x), make(F_TO_I, temp(2), temp(1)),
        make(ADD, out, t, constantBuffer(0, 0).indexedBy(temp(2).x()))},
       {Native::RNDD, Native::MOV, Native::SHL, Native::SEND, Native::DP4, Native::ADD}},
      {{make(MOVE, out, x), make(IF_COMPARE_F, CompareCondition::LESS, x.x(), y.x()), make(END_IF), make(RETURN)},
       {Native::MOV, Native::CMP, Native::IFF, Native::ENDIF}},
  };
  for (const auto& [code, expected] : CASES) EXPECT_EQ(opcodesOf(code), expected) << listTokens(code);
}

TEST(VsDirectKernel, RefusesTheOpcodesThatItHasNoCodeFor) {
  const std::pair<u32, u32> REFUSED[] = {{0, 0},     {8, 10},    {25, 29},   {47, 47},   {50, 51},
                                         {91, 92},   {95, 99},   {106, 109}, {111, 114}, {116, 117},
                                         {119, 119}, {121, 136}, {138, 138}, {200, 200}};
  // Both ends of a range are included.
  for (const auto& [first, last] : REFUSED) {
    for (u32 number = first; number <= last; ++number) {
      // The instruction gets a comparison, a test and all its operands, and sits in a loop, so
      // that its refusal cannot come from a missing operand or from a jump without a loop around
      // it.
      TokenInstruction instruction = make(static_cast<TokenOpcode>(number), CompareCondition::LESS, TestMode::ZERO);
      instruction.destinations.fill(temp(0));
      instruction.sources.fill(input(0));
      TokenCode code{make(LOOP), instruction, make(END_LOOP)};
      // An opcode that opens a block also needs its end, or the unpaired block would explain the
      // refusal. The end goes in just before END_LOOP.
      if (opensBlock(instruction.opcode))
        code.insert(code.end() - 1, make(number == valueOf(SWITCH) ? END_SWITCH : END_IF));
      EXPECT_EQ(statusOf(*programAsWritten(code)), STATUS_INVALID) << number;
    }
  }
}

TEST(VsDirectKernel, RefusesWhatItCannotPlaceOrPair) {
  const TokenOperand t = temp(0), x = input(0);
  // The cases go just past what is declared here: input 1, constant 2, array 1, and in array 0 the
  // element numbered ARRAY_LENGTH, the first one after its end.
  const TokenCode declaring{make(ADD, output(0), x, constant(1)), make(MOVE, tempArray(0), constantBuffer(0, 0))};
  // Besides undeclared registers, these are blocks without a partner, register files that have no
  // place in a move, buffer indices that are not in a plain temporary, and loops whose condition,
  // counter or sources lie in an array or an indexed constant buffer.
  const TokenCode CASES[] = {
      {make(END_FOR)},
      {make(END_WHILE)},
      {make(CONTINUE)},
      {make(IF_COMPARE_F, CompareCondition::LESS, x.x(), x.y())},
      {make(MOVE, t, input(1))},
      {make(MOVE, t, constant(2))},
      {make(MOVE, t, reg(FILE_AUXILIARY))},
      {make(MOVE, output(0).at(40), x)},
      {make(MOVE, predicate(), x)},
      {make(MOVE, reg(FILE_NULL), x)},
      {make(MOVE, t, constantBuffer(0, 0).indexedBy(x.x()))},
      {make(MOVE, t, constantBuffer(0, 0).indexedBy(tempArray(0).x()))},
      {make(MOVE, t, x.indexedBy(t.x()))},
      {make(MOVE, t, tempArray(1))},
      {make(MOVE, t, tempArray(0, vertex_case::ARRAY_LENGTH))},
      {make(MOVE, tempArray(0), x, when(predicate().swizzled("xyxy")))},
      {make(WHILE, TestMode::ZERO, tempArray(0).x()), make(MOVE, tempArray(0), x), make(END_WHILE)},
      {make(FOR, t, x, constantBuffer(0, 0).indexedBy(t.x()), x), make(END_FOR)},
      {make(FOR, tempArray(0), x, x, x), make(END_FOR)},
  };
  for (const TokenCode& code : CASES) {
    EXPECT_EQ(statusOf(*programAsWritten(code, declaring)), STATUS_INVALID) << listTokens(code);
  }
  EXPECT_EQ(statusOf(*makeVertexProgram(declaring)), STATUS_INVALID) << "not through the token passes";

  // The first length fills the scratch space by itself, and array 0 comes on top of it. The second
  // times 32 bytes is 2 to the 32nd, which wraps to 0 in 32 bits, so a size computed in a u32
  // would look small enough.
  for (const u32 length : {P4.limits.scratchSizeMax / isa::REGISTER_BYTES, 1u << 27}) {
    const RefPtr<TokenProgram> program = programAsWritten(declaring);
    program->declareTempArray(1, length);
    EXPECT_EQ(statusOf(*program), STATUS_INVALID);
  }
}

// The header, the input and the vertex header take three registers. No temporary here is declared.
TEST(VsDirectKernel, WorksUpToTheLastRegister) {
  const TokenCode declaring{make(MOVE, temp(0), input(0))};
  // 124 temporaries and the three other registers make 127, which is accepted; with 125 the sum is
  // 128, which is refused.
  EXPECT_EQ(build(*programAsWritten(writingTemps(124), declaring))->facts().grfRegisterCount, 128u);
  EXPECT_EQ(statusOf(*programAsWritten(writingTemps(125), declaring)), STATUS_INVALID);
  TokenCode code = writingTemps(122);
  // The cross product names no new temporary, so what runs out here are the registers that it
  // needs for its own working.
  code.push_back(make(CROSS, temp(0), temp(3), temp(6)));
  EXPECT_EQ(statusOf(*programAsWritten(code, declaring)), STATUS_INVALID);

  // Two registers are left, but the very last is never part of a pair: the sine and the cosine take a message each.
  code = writingTemps(122);
  // Source and destination are the same temporary, so the first of the two messages must not spoil
  // the angle that the second still needs.
  code.push_back(make(SIN_COS_VECTOR, temp(0), temp(0)));
  code.push_back(make(MOVE, output(1), temp(0)));
  const auto vertices = makeCaseVertices(0);
  const RefPtr<TokenProgram> program = makeVertexProgram(code);
  EXPECT_EQ(VertexShader(P4, *program).compareWithInterpreter(vertices), "");
}

TEST(VsDirectKernel, FailsCleanlyWithoutMemoryOrPlatform) {
  RefPtr<VsKernel> kernel;
  // A platform without such a kernel gives the same status as a failed allocation.
  for (const PlatformId platform : {PlatformId::P2, PlatformId::P5, PlatformId::P8}) {
    EXPECT_EQ(createVsKernel(KernelTarget(platform), nullptr, {}, kernel), STATUS_OUT_OF_MEMORY);
  }

  const KernelTarget target(PlatformId::P6, ALL_VERTEX_FEATURES);
  const RefPtr<TokenProgram> program = programAsWritten(flowCases().front().code);
  // Each round lets one more allocation through before the failure, until a round meets none and
  // yields a kernel. The checks are ASSERTs because an error without a failed allocation would
  // leave the kernel empty and the loop would not end.
  for (u64 count = 0; !kernel; ++count) {
    AllocationWatch watch;
    watch.failAfter(count);
    const Status status = createVsKernel(target, program.get(), {}, kernel);
    // Failing is switched off before the checks, which may allocate themselves. After a failed
    // attempt no block may be left alive.
    watch.stopFailing();
    ASSERT_EQ(status, watch.hasFailed() ? STATUS_OUT_OF_MEMORY : STATUS_OK);
    ASSERT_TRUE(kernel || watch.liveBlocks() == 0);
  }
}

TEST(VsNativeWriter, ReadsARegisterOnlyBetweenWritesThatRace) {
  using namespace isa;
  using Code = void (*)(const Assembler&);
  // Each case follows a SINCOS that fills registers 10 and 11. With READ_SEND_RESPONSE an unread
  // response is read before another instruction writes its register, even when that instruction
  // reads it itself, as in the second case. With SEND_DEST_DEPENDENCY only a later send counts,
  // and the SIN needs no extra read because register 10 is its own source.
  const struct {
    Code code;
    u32 responseReads;  // with READ_SEND_RESPONSE
    u32 sendReads;      // with SEND_DEST_DEPENDENCY
  } CASES[] = {
      {[](const Assembler& a) { a.add(grf(11), grf(1), grf(1)); }, 1, 0},
      {[](const Assembler& a) { a.add(grf(11), grf(11), grf(1)); }, 1, 0},
      {[](const Assembler& a) { a.add(grf(12), grf(1), grf(1)); }, 0, 0},
      {[](const Assembler& a) { emitMath(a, grf(10), grf(1), {.function = MathFunction::SINCOS}); }, 2, 2},
      {[](const Assembler& a) { emitMath(a, grf(10), grf(10), {.function = MathFunction::SIN}); }, 1, 0},
  };
  for (const auto& each : CASES) {
    for (const Feature feature : {Feature::READ_SEND_RESPONSE, Feature::SEND_DEST_DEPENDENCY}) {
      KernelBuffer buffer;
      VsNativeWriter writer(KernelTarget(PlatformId::P3, {feature}), buffer);
      emitMath(writer.vectors(), grf(10), grf(1), {.function = MathFunction::SINCOS});
      each.code(writer.vectors());
      // The first message and the instruction under test are one instruction each; whatever else
      // is in the buffer is an added read.
      EXPECT_EQ(buffer.instructionCount() - 2,
                feature == Feature::READ_SEND_RESPONSE ? each.responseReads : each.sendReads)
          << &each - CASES;
    }
  }
}

TEST(RegisterPool, FillsABlockBeforeItReuses) {
  RegisterPool pool(KERNEL_LIMITS_P3);
  ASSERT_TRUE(pool.reserve(18));
  // Registers 0 to 17 are reserved, and 18 is taken and given back. Even so the next four start at
  // 19, because a freed register waits while there are new ones in the current sixteen.
  pool.takeTemp().release();
  Temporary run = pool.takeTempBlock(4);
  EXPECT_EQ(run.number, 19);
  run.split(2).release();
  // These are registers 23 to 29, so the next run, 30 to 33, crosses the boundary at 32.
  ASSERT_TRUE(pool.reserve(7));
  const Temporary across = pool.takeTempBlock(4);
  EXPECT_EQ(across.number, 30);
  // Registers 34 to 47 use up the third sixteen. Now the freed 18 and 21 come back, and then 48
  // opens another sixteen, which brings the granted count to 64.
  ASSERT_TRUE(pool.reserve(14));
  const Temporary reused[] = {pool.takeTemp(), pool.takeTemp(), pool.takeTemp()};
  EXPECT_EQ(std::tuple(reused[0].number, reused[1].number, reused[2].number), std::tuple(18, 21, 48));
  EXPECT_EQ(pool.grantedCount(), 64u);
}

}  // namespace
}  // namespace norl3d
