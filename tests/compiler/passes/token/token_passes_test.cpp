/*
 * Feeds short hand-written token programs to the passes and compares the listing or the
 * interpreted result with what is expected. The TokenPassSet tests run all passes of a platform
 * through `run`; most of the TokenPasses tests put one pass through `expectRewrites`, which uses
 * `after` to load, split and list the code. Programs are put together from Code pieces, with A, B
 * and C as markers that write different values to the same output. LoopInfo is tried by itself on
 * counters with known trip counts.
 */
#include "norl3d/compiler/passes/token/token_passes.h"

#include "norl3d/compiler/passes/token/loop_info.h"
#include "norl3d/compiler/passes/token/token_pass_set.h"
#include "testkit/support/expect.h"
#include "testkit/tokens/written_program.h"

namespace norl3d {
namespace {

using namespace tok;
using namespace testkit;
using enum TokenOpcode;
using CompareCondition::EQUAL, CompareCondition::GREATER_EQUAL, CompareCondition::NOT_EQUAL;

// Instructions and runs of them, joined into one piece of code.
struct Code : TokenCode {
  Code() = default;
  Code(const TokenInstruction& instruction) : TokenCode{instruction} {}
  Code(TokenOpcode opcode) : Code(make(opcode)) {}
  // Opcodes, instructions and whole pieces all convert to Code, so they can be mixed in one braced
  // list, and nested lists are flattened in order.
  Code(std::initializer_list<Code> pieces) {
    for (const Code& piece : pieces) insert(end(), piece.begin(), piece.end());
  }
};

constexpr TokenOperand X = temp(0).x();
const Code SET_X = make(MOVE, temp(0), input(0));
const Code A = make(MOVE, output(0), imm(1));
const Code B = make(MOVE, output(0), imm(2));
const Code C = make(MOVE, output(0), imm(3));
// Ends a REPEAT whose body runs once: zero is tested for being zero, so the condition holds the
// first time. The lowered forms use such a loop to have something that BREAK can leave.
const Code ONCE = make(UNTIL, TestMode::ZERO, imm(0));

Code ifX(CompareCondition condition, u32 value) { return make(IF_COMPARE_U, condition, X, imm(value)); }
Code whenSet(const TokenOperand& flag) { return make(IF_TEST, TestMode::NOT_ZERO, flag.x()); }
Code switchX() { return make(SWITCH, X); }
Code caseOf(u32 value) { return make(CASE, imm(value)); }
Code call(u32 label) { return make(CALL, Label{label}); }
Code function(u32 label) { return make(FUNCTION, Label{label}); }

// The functions, one after the other, when the program has been split and the pass has run.
template <typename Pass>
std::string after(Pass pass, TokenProgram& program) {
  // The steps build on each other: the call graph needs the functions that splitting has made.
  // Nothing is stored back, so the program keeps its old code unless the pass itself calls store,
  // and the listing is taken from the bodies.
  ProgramCode code(program);
  EXPECT_OK(program.analyze());
  EXPECT_OK(code.load());
  EXPECT_OK(splitFunctions(code));
  EXPECT_OK(buildCallGraph(code));
  EXPECT_OK(pass(code));
  std::string listing;
  for (const TokenCode& body : code.bodies()) listing += listTokens(body);
  return listing;
}

struct Rewrite {
  Code before;
  std::optional<Code> after;  // nothing when the code must stay as it is
};

template <typename Pass>
void expectRewrites(Pass pass, std::initializer_list<Rewrite> cases) {
  for (const Rewrite& each : cases) {
    const auto program = writeProgram(each.before);
    // Temporary 0 holds X. Marking it used makes a pass that needs temporaries start at 1, the
    // number that the expected listings contain, even when the code itself does not mention X.
    program->markTempUsed(0);
    EXPECT_EQ(after(pass, *program), listTokens(each.after.value_or(each.before))) << "from\n"
                                                                                   << listTokens(each.before);
  }
}

Status run(PlatformId platform, TokenProgram& program) {
  RefPtr<TokenPassSet> passes;
  RETURN_IF_FAILED(createTokenPassSet(platform, passes));
  return passes->run(program);
}

TEST(TokenPassSet, RefusesMalformedPrograms) {
  // Among these are blocks that are unclosed, crossed or closed by the wrong end, a second ELSE or
  // DEFAULT, a BREAK or CONTINUE with nothing to act on, a label that is not a literal or sits
  // inside a conditional, a function begun inside a loop, and a call to a label that does not
  // exist. A refused program must not count as finished.
  const Code CASES[] = {
      {END_IF},
      {LOOP, A},
      {LOOP, ifX(EQUAL, 0), END_LOOP, END_IF},
      {make(WHILE, X), END_FOR},
      {ifX(EQUAL, 0), ELSE, ELSE, END_IF},
      {ifX(EQUAL, 0), BREAK, END_IF},
      {switchX(), DEFAULT, CONTINUE, END_SWITCH},
      {switchX(), make(CASE, X), END_SWITCH},
      {switchX(), ifX(EQUAL, 0), DEFAULT, END_IF, END_SWITCH},
      {switchX(), DEFAULT, A, BREAK, DEFAULT, B, END_SWITCH},
      {LOOP, function(1), END_LOOP},
      {call(1), function(2)},
  };
  for (PlatformId platform : {PlatformId::P3, PlatformId::P8}) {
    for (const Code& code : CASES) {
      const auto program = writeProgram(code);
      EXPECT_EQ(run(platform, *program), STATUS_INVALID) << listTokens(code);
      EXPECT_FALSE(program->isFinished());
    }
  }
}

TEST(TokenPassSet, RefusesWhatOnlyPlatform8CanDo) {
  const Code CASES[] = {
      {LOOP, switchX(), caseOf(0), CONTINUE, DEFAULT, END_SWITCH, BREAK, END_LOOP},
      {call(1), function(1), call(2), function(2), call(1)},
      {make(MOVE, output(0), tempArray(0)), make(MOVE, tempArray(0), X)},
      {make(MOVE, tempArray(1), X)},
  };
  for (const Code& code : CASES) {
    for (PlatformId platform : {PlatformId::P6, PlatformId::P8}) {
      const auto program = writeProgram(code);
      // Array 0 alone is declared, so the last case writes to an array without a declaration.
      program->declareTempArray(0, 4);
      EXPECT_EQ(run(platform, *program), platform == PlatformId::P8 ? STATUS_OK : STATUS_INVALID) << listTokens(code);
    }
  }
}

TEST(TokenPassSet, NeedsAFreeTemporaryToLowerASwitch) {
  // Lowering a switch with several labels takes temporaries for its flags, as
  // LowerSwitchesToConditionalsInALoop shows. When none is free the program has to be refused, not
  // given one that is in use.
  const auto program = writeProgram(Code{switchX(), caseOf(0), A, DEFAULT, B, END_SWITCH});
  program->markTempsUsed(TokenProgram::TEMP_CAPACITY - 1);
  EXPECT_EQ(run(PlatformId::P4, *program), STATUS_INVALID);
}

TEST(TokenPassSet, SplitsOnceAndNotOnPlatform2) {
  RefPtr<VertexTokenProgram> unended;
  ASSERT_OK(createVertexTokenProgram(PROFILE_STANDARD, unended));
  // The program opens with a function label and has no end, so main is left with 0 instructions
  // and function 9 with 3. The second round meets a finished program and must succeed without
  // splitting it again. Nothing calls function 9, yet it is kept and marked unreachable.
  for (const auto& instruction : Code{function(9), A, RETURN, B}) ASSERT_OK(unended->appendInstruction(instruction));
  for (u32 round = 0; round < 2; ++round) ASSERT_OK(run(PlatformId::P4, *unended));
  ASSERT_EQ(unended->getFunctionCount(), 2u);
  EXPECT_EQ(unended->getMainFunction()->getTokenStream().getInstructionCount(), 0u);
  EXPECT_EQ(unended->findFunction(9)->getTokenStream().getInstructionCount(), 3u);
  EXPECT_FALSE(unended->findFunction(9)->isReachable());

  const auto program = writeProgram(Code{call(1), function(1)});
  ASSERT_OK(run(PlatformId::P2, *program));
  EXPECT_TRUE(program->isFinished() && program->getFunctionCount() == 0);
  EXPECT_EQ(run(PlatformId::P5, *program), STATUS_INVALID);
}

TEST(TokenPassSet, FlattensArraysThatNoRegisterIndexes) {
  // The elements get free temporaries in the order they appear: element 3 becomes temporary 0 and
  // element 0 becomes 2, as 1 is taken. An element that serves as the index of an input is
  // replaced too; what would prevent flattening is an index into the array itself.
  const auto program = writeProgram(Code{make(MOVE, temp(1), input(0)), make(MOVE, tempArray(1, 3), temp(1)),
                                         make(MOVE, tempArray(1, 0), input(0).indexedBy(tempArray(1, 3).y())),
                                         make(MOVE, tempArray(1, 3), -tempArray(1, 0))});
  program->declareTempArray(1, 4);
  ASSERT_OK(run(PlatformId::P7, *program));
  EXPECT_EQ(listTokens(TokenInterpreter(*program).instructions()),
            listTokens(Code{make(MOVE, temp(1), input(0)), make(MOVE, temp(0), temp(1)),
                            make(MOVE, temp(2), input(0).indexedBy(temp(0).y())), make(MOVE, temp(0), -temp(2)), END}));
  EXPECT_EQ(program->getTempArraySet().getUsedCount(), 0u);
}

// Every level has two functions that both call both of the next, so there are 2^60 paths.
TEST(TokenPassSet, TakesNoExponentialTime) {
  constexpr u32 LEVELS = 60;
  const auto ladder = [](const Code& bottom) {
    Code code{call(0), call(1)};
    for (u32 label = 0; label < 2 * LEVELS; ++label) {
      // Labels 2k and 2k + 1 share a level, and both lead to the next even label: 4 and 5 give 6,
      // so they call 6 and 7. At 118 and 119 the result is 120, which is past the end, and the
      // bottom piece is used.
      const u32 next = (label | 1) + 1;
      code = {code, function(label), next < 2 * LEVELS ? Code{call(next), call(next + 1)} : bottom};
    }
    return writeProgram(code);
  };

  // Inlining empty functions leaves nothing and has to finish quickly. With A at the bottom there
  // would be 2^60 copies, which must end in an error before memory does. A bottom that calls
  // function 0 closes a cycle, which platform 4 refuses.
  const auto empty = ladder({});
  EXPECT_OK(run(PlatformId::P8, *empty));
  EXPECT_EQ(run(PlatformId::P8, *ladder(A)), STATUS_OUT_OF_MEMORY);
  EXPECT_EQ(run(PlatformId::P4, *ladder(call(0))), STATUS_INVALID);

  const auto walked = ladder(A);
  // The helper has already built the call graph, so this builds it a second time. Function 7 must
  // still have its two call sites, from 4 and 5, and not four.
  after(buildCallGraph, *walked);
  EXPECT_EQ(walked->getMainFunction()->getCallDepth(), LEVELS);
  EXPECT_EQ(walked->findFunction(7)->getCallSiteCount(), 2u);
}

// The subroutine counts down, and returns out of a loop at the bottom; every level above must go on after its loop.
TEST(TokenPassSet, KeepsRecursionWorkingOnPlatform8) {
  const Code count = make(I_ADD, output(0), output(0), imm(1));
  const auto program = writeProgram(Code{A, make(MOVE, temp(0), imm(5)), call(1), function(1), LOOP,
                                         make(RETURN_TEST, TestMode::ZERO, X), make(I_ADD, temp(0), X, imm(-1)),
                                         call(1), BREAK, END_LOOP, count, RETURN});
  ASSERT_OK(run(PlatformId::P8, *program));
  EXPECT_TRUE(program->getMainFunction()->isRecursive());
  // The counter enters the calls as 5, 4, 3, 2, 1 and 0. The last returns at once, the five others
  // add one each after their loop, and with the initial 1 that makes 6.
  EXPECT_EQ(TokenInterpreter(*program).run({}).outputs[0], ShaderValue::all(6));

  // Without an end of its own, recursion stops where the return stack does: 32 calls below the copy in main.
  const auto endless = writeProgram(Code{A, call(1), function(1), count, call(1)});
  ASSERT_OK(run(PlatformId::P8, *endless));
  EXPECT_EQ(TokenInterpreter(*endless).run({}).outputs[0], ShaderValue::all(1 + 1 + 32));
}

TEST(TokenPasses, GuardTheCallDepthOfRecursionOnly) {
  const auto program = writeProgram(Code{A, call(1), function(1), make(I_ADD, output(0), output(0), imm(1)), call(1)});
  // The pass stores its result here because the interpreter reads the program, not the loaded
  // code. Main's call is not inlined this time, so it is one of the 32 and the sum is 33, not 34.
  after([](ProgramCode& code) { return guardCallDepth(code).ok() ? code.store() : STATUS_INVALID; }, *program);
  EXPECT_EQ(TokenInterpreter(*program).run({}).outputs[0], ShaderValue::all(1 + 32));
  expectRewrites(guardCallDepth, {{{call(1), function(1), A}}});
}

TEST(LoopInfo, CountsTrips) {
  using enum TokenDataType;
  // A counter keeps start, end and step as raw 32-bit words, whatever its type, so floats are
  // passed by their bits.
  const auto bits = [](float value) { return std::bit_cast<u32>(value); };
  constexpr u32 ANY = 1000;
  const std::tuple<TokenDataType, u32, u32, u32, u32, std::optional<u32>> CASES[] = {
      {SIGNED, 0, 10, 3, ANY, 4},
      {SIGNED, 0, 10, 3, 3, std::nullopt},
      {SIGNED, ~0u, 1, 1, ANY, 2},
      {UNSIGNED, ~0u, 1, 1, ANY, 0},
      {SIGNED, 0, 4, ~0u, ANY, std::nullopt},
      {UNSIGNED, 2, 4, ~0u, ANY, std::nullopt},
      {SIGNED, 0x7FFFFFFE, 0x7FFFFFFF, 2, ANY, std::nullopt},
      {FLOAT, bits(0.0f), bits(1.0f), bits(0.3f), ANY, 4},
      {FLOAT, bits(0.0f), bits(1.0f), bits(0.3f), 3, std::nullopt},
      // Three additions of 0.1 reach 0.3 exactly, though 0.3 / 0.1 is a little above 3.
      {FLOAT, bits(0.0f), bits(0.3f), bits(0.1f), ANY, 3},
      {FLOAT, bits(0.0f), bits(1e20f), bits(1.0f), ANY, std::nullopt},
      {FLOAT, bits(16777216.0f), bits(16777220.0f), bits(1.0f), ANY, std::nullopt},
  };
  // The end is exclusive: 0 to 10 by 3 runs at 0, 3, 6 and 9, which makes 4 trips, and a limit of
  // 3 then gives no count. The word ~0u is -1 when signed, two trips below 1, but the largest
  // number when unsigned, so no trip at all. Counters that wrap, run away from the end or stick,
  // as 16777216 + 1 does in a float, have no count.
  for (const auto& [type, start, end, step, limit, trips] : CASES) {
    const LoopInfo::Counter counter{.type = type, .start = start, .end = end, .step = step, .incrementCount = 1};
    EXPECT_EQ(counter.computeTripCount(limit), trips) << start << " to " << end << " by " << step;
  }

  // Two increments of 0.1 round differently from one of 0.2.
  const LoopInfo::Counter twice{.type = FLOAT, .end = bits(1.0f), .step = bits(0.2f), .incrementCount = 2};
  EXPECT_EQ(twice.computeTripCount(ANY), std::nullopt);
}

TEST(TokenPasses, UnrollCountedLoopsWithinTheBudget) {
  const Code start = make(MOVE, temp(0), imm(2));
  const Code step = make(I_ADD, temp(0).masked(MASK_X), X, imm(3));
  const auto test = [](u32 end) { return make(COMPARE_MASK_I, GREATER_EQUAL, temp(1).masked(MASK_X), X, imm(end)); };
  const auto loop = [&](u32 end, const Code& body) {
    return Code{start, LOOP, test(end), make(BREAK_TEST, TestMode::NOT_ZERO, temp(1).x()), body, END_LOOP};
  };
  const auto read = [](u32 element) { return make(MOVE, output(0), constantBuffer(0, element)); };
  const Code indexedRead = make(MOVE, output(0), constantBuffer(0, 10).indexedBy(X));

  // X starts at 2 and grows by 3. Up to 8 there are two trips, at 2 and 5, and the reads from 10 +
  // X become elements 12, 15, 15 and 18. Up to 9 there is a third trip, which is too much for the
  // budget of 10. An end of 2 leaves no trip, but the first test stays because it writes a
  // temporary. A second write to X, a conditional step, a call or a CONTINUE keeps the loop.
  expectRewrites(
      [](ProgramCode& code) { return unrollLoops(code, 10); },
      {{loop(8, {indexedRead, step, indexedRead}),
        Code{start, test(8), read(12), step, read(15), test(8), read(15), step, read(18), test(8)}},
       {loop(9, {indexedRead, step, indexedRead})},
       {loop(2, {A, step}), Code{start, test(2)}},
       {loop(3, {step, SET_X})},
       {loop(3, {whenSet(temp(2)), step, END_IF})},
       {{loop(3, {step, call(1)}), function(1)}},
       {loop(3, {switchX(), DEFAULT, CONTINUE, END_SWITCH, step})},
       {{LOOP, switchX(), DEFAULT, CONTINUE, END_SWITCH, BREAK, END_LOOP}},
       {{LOOP, A, BREAK, LOOP, B, END_LOOP, END_LOOP, loop(3, step)}, Code{A, start, test(3), step, test(3)}}});
}

TEST(TokenPasses, PruneWhatTheEnclosingConditionsDecide) {
  const auto within = [](const Code& body) { return Code{ifX(EQUAL, 5), body, END_IF}; };
  const Code retest{ifX(NOT_EQUAL, 5), A, ELSE, B, END_IF};
  const Code writeY = make(MOVE, temp(0).masked(MASK_Y), imm(0));
  const Code ifZero = make(IF_COMPARE_F, EQUAL, X, imm(0.0f));
  // Inside `within` X is known to be 5 until something may change it. Writing Y does not, nor does
  // SET_X in a branch that is itself removed; a plain SET_X, a loop or a call does. A case label
  // tells the value too, but not where the case before it falls through, so the retest under 6
  // stays. In the last case X may be negative zero, which equals 0.0 as a float though its bits
  // are not zero.
  expectRewrites(pruneKnownConditions, {{within({ifX(EQUAL, 5), A, ELSE, B, END_IF}), within(A)},
                                        {within({writeY, retest}), within({writeY, B})},
                                        {within({ifX(EQUAL, 6), SET_X, END_IF, retest}), within(B)},
                                        {within({switchX(), caseOf(4), A, BREAK, caseOf(5), B, BREAK, C, END_SWITCH}),
                                         within({switchX(), caseOf(5), B, BREAK, END_SWITCH})},
                                        {{switchX(), caseOf(5), retest, caseOf(6), retest, END_SWITCH},
                                         Code{switchX(), caseOf(5), B, caseOf(6), retest, END_SWITCH}},
                                        {{ifX(NOT_EQUAL, 6), retest, END_IF}},
                                        {within({ELSE, retest})},
                                        {within({SET_X, retest})},
                                        {within({LOOP, retest, END_LOOP})},
                                        {within({LOOP, SET_X, END_LOOP, retest})},
                                        {{within({call(1), retest}), function(1)}},
                                        {within({make(IF_COMPARE_I, EQUAL, -X, imm(5)), A, END_IF})},
                                        {{ifZero, make(IF_TEST, TestMode::ZERO, X), A, END_IF, END_IF}}});
}

TEST(TokenPasses, TurnSwitchesWithOneLabelIntoPlainCode) {
  // Code behind the final BREAK is dropped along with it, while a BREAK that belongs to an inner
  // loop stays. Two labels keep a switch, though a single-label one inside it is still unwrapped.
  // A BREAK within a conditional keeps it as well, since plain code would have nothing for it to
  // leave.
  expectRewrites(lowerSingleLabelSwitches,
                 {{{switchX(), caseOf(5), A, BREAK, B, END_SWITCH}, Code{ifX(EQUAL, 5), A, END_IF}},
                  {{switchX(), DEFAULT, LOOP, BREAK, END_LOOP, BREAK, END_SWITCH}, Code{LOOP, BREAK, END_LOOP}},
                  {{switchX(), caseOf(1), DEFAULT, switchX(), DEFAULT, A, END_SWITCH, BREAK, END_SWITCH},
                   Code{switchX(), caseOf(1), DEFAULT, A, BREAK, END_SWITCH}},
                  {{switchX(), DEFAULT, whenSet(X), BREAK, END_IF, END_SWITCH}}});
}

TEST(TokenPasses, LowerSwitchesToConditionalsInALoop) {
  const TokenOperand d = temp(1), m = temp(2);
  const auto match = [](const TokenOperand& flag, u32 value, u32 bits) {
    return make(COMPARE_SELECT_U, EQUAL, flag, X, imm(value), imm(bits), flag);
  };
  // Here m says that the current part runs and d that no label matched. Labels behind DEFAULT are
  // tested first, to clear d. For X = 3, d is 0, A and B are skipped and C runs. For X = 7, d
  // stays set and B runs. For X = 1, A runs and m stays set, so control falls through into B,
  // whose BREAK leaves the loop.
  expectRewrites(lowerSwitches, {{{switchX(), caseOf(1), caseOf(2), A, DEFAULT, B, BREAK, caseOf(3), C, END_SWITCH},
                                  Code{make(MOVE, m, imm(0)),
                                       make(MOVE, d, imm(~0u)),
                                       match(d, 3, 0),
                                       REPEAT,  //
                                       match(m, 1, ~0u),
                                       match(m, 2, ~0u),
                                       whenSet(m),
                                       make(MOVE, d, imm(0)),
                                       A,
                                       END_IF,
                                       make(OR, m, m, d),
                                       whenSet(m),
                                       B,
                                       BREAK,
                                       END_IF,  //
                                       match(m, 3, ~0u),
                                       whenSet(m),
                                       C,
                                       END_IF,
                                       ONCE}}});
}

TEST(TokenPasses, LowerReturnsToBreaks) {
  const auto setFlag = [](u32 value) { return make(MOVE, temp(1).masked(MASK_X), imm(value)); };
  const Code leave = make(BREAK_TEST, TestMode::NOT_ZERO, temp(1).x());
  // A return at the very end needs no lowering. Elsewhere it becomes a BREAK out of a loop around
  // the body. Inside a switch that BREAK leaves just the switch, so a flag is set first and tested
  // behind END_SWITCH to leave the outer loop as well.
  expectRewrites(lowerReturns, {{{A, RETURN}},
                                {{A, whenSet(X), RETURN, END_IF, B, RETURN},
                                 Code{REPEAT, A, whenSet(X), BREAK, END_IF, B, ONCE, RETURN}},
                                {{function(1), switchX(), DEFAULT, RETURN, END_SWITCH, A},
                                 Code{function(1), setFlag(0), REPEAT, switchX(), DEFAULT, setFlag(1), BREAK,
                                      END_SWITCH, leave, A, ONCE, RETURN}}});
  // With the single-pass loop removed first, the return is no longer nested in a loop, and a plain
  // BREAK does without the flag.
  expectRewrites(
      [](ProgramCode& code) { return removeSinglePassLoops(code).ok() ? lowerReturns(code) : STATUS_INVALID; },
      {{{LOOP, RETURN, BREAK, END_LOOP, A}, Code{REPEAT, BREAK, A, ONCE, RETURN}}});
}

TEST(TokenPasses, InlineByTheirPolicy) {
  const auto inlining = [](InlineMode mode, u32 budget) {
    return [=](ProgramCode& code) { return inlineFunctions(code, {mode, budget, 1}); };
  };
  const Code callIf = make(CALL_TEST, TestMode::ZERO, X, Label{1});
  const Code inner{function(2), B, C, RETURN};
  const Code nested{call(1), callIf, RETURN, function(1), A, call(2), RETURN, inner};
  const Code thrice{call(2), call(2), call(2), inner};

  // The conditional call stays a call even in this mode, and inlined functions keep their own
  // bodies.
  expectRewrites(inlining(InlineMode::ALWAYS, 0),
                 {{nested, Code{A, B, C, callIf, RETURN, function(1), A, B, C, RETURN, inner}}});
  expectRewrites(inlining(InlineMode::NEVER, 100), {{nested}});
  // Without a budget a function is still inlined where it has a single call site, as function 2
  // has in `nested`. Function 1 is called twice there, and function 2 three times in `thrice`, so
  // those calls stay.
  expectRewrites(inlining(InlineMode::BY_SIZE, 0),
                 {{nested, Code{call(1), callIf, RETURN, function(1), A, B, C, RETURN, inner}}, {thrice}});
  // The budget is spent call by call: 11 pays for the first of the three copies, 14 for all of
  // them.
  expectRewrites(inlining(InlineMode::BY_SIZE, 11), {{thrice, Code{B, C, call(2), call(2), inner}}});
  expectRewrites(inlining(InlineMode::BY_SIZE, 14), {{thrice, Code{B, C, B, C, B, C, inner}}});
}

TEST(TokenPasses, PromoteTheMostReadConstantsIntoTheFreeRegisters) {
  const auto element = [](u32 index) { return constantBuffer(0, index); };
  const TokenOperand r = temp(0);
  const auto code = [&](const Code& inLoop) {
    return Code{make(MOVE, r, element(0).x()), LOOP, inLoop, END_LOOP, function(1), make(MOVE, r, element(3).x())};
  };
  // Register 6 is the one free, and the reads inside the loop win it: z and w of element 1 move to
  // its x and y, and y of element 2 to its z. Sign and swizzle pattern stay with the operand. The
  // division becomes a multiplication and the conversion a move, so the register has to hold the
  // reciprocal and the converted number.
  const Code before = code({make(DIVIDE, r, r, -element(1).swizzled("zwzw")), make(I_TO_F, r, element(2).y())});
  const Code promoted = code({make(MUL, r, r, -constant(6).swizzled("xyxy")), make(MOVE, r, constant(6).z())});

  for (const TokenProfile profile : {PROFILE_EXTENDED, PROFILE_EXTENDED + 1}) {
    const auto program = writeProgram<VertexTokenProgram>(before, profile);
    for (u32 index = 0; index < PUSHED_CONSTANT_COUNT; ++index) {
      if (index != 6) program->markPushedConstantUsed(index);
    }
    // For the second profile the code must stay as it is, and register 6 must not be marked as
    // used either.
    EXPECT_EQ(after(promoteConstants, *program), listTokens(profile == PROFILE_EXTENDED ? promoted : before));
    EXPECT_EQ(program->getPushedConstantSet().isUsed(6), profile == PROFILE_EXTENDED);
  }
}

}  // namespace
}  // namespace norl3d
