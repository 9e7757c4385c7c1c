/*
 * Compares pixel kernels with the interpreter on loops, branches, calls and indexed registers,
 * where neighbouring pixels go different ways. The function around wraps most of the test bodies:
 * it derives a small count for each channel from input 0, starts a sum from input 1 and writes the
 * sum to output 0. Bodies and subroutines share these temporaries and pass no other arguments.
 * Where a pixel may leave an output unwritten, the test adds the default to the interpreter's
 * outputs before it compares.
 */
#include "tests/kernels/pixel/pixel_fixture.h"

namespace norl3d {
namespace {

using namespace testkit;
using namespace tok;
using enum TokenOpcode;
using Condition = CompareCondition;

constexpr TokenOperand COUNT = temp(0);  // from 0 to 4, and different from pixel to pixel
constexpr TokenOperand SUM = temp(1);
// Starts as a copy of COUNT, so a loop can use it up while COUNT still tells the pixels apart.
constexpr TokenOperand COUNTER = temp(2);

// The subroutines follow the main code, so a RETURN must separate them, or the main code would run
// on into the first one.
Code around(const Code& body, const Code& subroutines = {}) {
  // An input of -1.5 gives the count 3. The temporary holds a float until F_TO_I replaces it with
  // the integer that the copy to COUNTER needs.
  Code code{make(MUL, COUNT, input(0).abs(), imm(2.0f)), make(F_TO_I, COUNT, COUNT), make(MOVE, SUM, input(1)),
            make(MOVE, COUNTER, COUNT)};
  code.insert(code.end(), body.begin(), body.end());
  code.push_back(make(MOVE, output(0), SUM));
  if (!subroutines.empty()) code.push_back(make(RETURN));
  code.insert(code.end(), subroutines.begin(), subroutines.end());
  return code;
}

// The sum records how many passes a pixel made: from 0 it goes to 1, 1.5 and 1.75. It approaches 2
// from any start, which is also what ends the loop that breaks above 1.5.
const TokenInstruction ACCUMULATE = make(MUL_ADD, SUM, SUM, imm(0.5f), imm(1.0f));
const TokenInstruction COUNT_DOWN = make(I_ADD, COUNTER, COUNTER, imm(-1));
// COUNT does not change in the loops, so a pixel skips in each pass or in none. Where the body
// counts down by itself, this must come after COUNT_DOWN, or a skipping pixel would never reach
// the end of its loop.
const TokenInstruction SKIP_SOME = make(CONTINUE_TEST, TestMode::ZERO, COUNT.z());

TEST(PixelFlow, LoopsAndBranchesTakeEachPixelItsOwnWay) {
  // The REPEAT loops start from COUNT + 1 because their test comes after the body. From 0, the
  // first pass would give -1 and step past the 0 that ends the loop.
  const Code CASES[] = {
      {make(FOR, COUNTER.masked(MASK_XY), imm(0), COUNT.x(), imm(1)), ACCUMULATE, make(END_FOR)},
      {make(FOR, COUNTER.masked(MASK_Y), -COUNT.y(), COUNT.x(), imm(2)), SKIP_SOME, ACCUMULATE, make(END_FOR)},
      // The test is of channel y: the swizzle applies once.
      {make(WHILE, TestMode::NOT_ZERO, COUNTER.swizzled("yzwx")), COUNT_DOWN, SKIP_SOME, ACCUMULATE, make(END_WHILE)},
      {make(COMPARE_MASK_I, Condition::GREATER, predicate(), COUNTER, imm(0)),
       make(WHILE, TestMode::NOT_ZERO, predicate().w()), COUNT_DOWN,
       make(COMPARE_MASK_I, Condition::GREATER, predicate(), COUNTER, imm(0)), ACCUMULATE, make(END_WHILE)},
      {make(I_ADD, COUNTER, COUNT, imm(1)), make(REPEAT), COUNT_DOWN, SKIP_SOME, ACCUMULATE,
       make(UNTIL, TestMode::ZERO, COUNTER.x())},
      {make(LOOP), make(BREAK_COMPARE, Condition::GREATER, SUM.x(), imm(1.5f)), ACCUMULATE, make(END_LOOP)},
      {make(IF_COMPARE_U, Condition::GREATER, COUNT.x(), imm(1)),
       make(DISCARD_COMPARE_F, Condition::LESS, SUM.y(), imm(0.0f)), make(ELSE),
       make(ARC_COS, SUM.masked(MASK_X), imm(0.25f)), make(ARC_TAN, SUM.masked(MASK_ZW), SUM), make(END_IF)},
      // The pixels that have left a loop keep their predicate, whatever the others still compare.
      {make(I_ADD, COUNTER, COUNT, imm(1)), make(REPEAT), COUNT_DOWN,
       make(COMPARE_MASK_F, Condition::NOT_EQUAL, predicate().masked(MASK_X), SUM.x(), SUM.y()),
       make(UNTIL, TestMode::ZERO, COUNTER.x()), make(MOVE, SUM, imm(3.0f), when(predicate().x()))},
      // They also keep their registers, although a predicated discard writes one without the mask.
      {make(COMPARE_MASK_F, Condition::LESS, predicate(), SUM, imm(0.0f)), make(I_ADD, COUNTER, COUNT, imm(1)),
       make(REPEAT), COUNT_DOWN, make(DISCARD_COMPARE_I, Condition::EQUAL, COUNTER.x(), imm(9), when(predicate().z())),
       make(I_TO_F, SUM, COUNTER), make(UNTIL, TestMode::ZERO, COUNTER.x())},
  };
  for (const Code& body : CASES) {
    for (const PlatformId platform : {PlatformId::P3, PlatformId::P6, PlatformId::P8}) {
      EXPECT_TRUE(runsAsInterpreted(KernelTarget(platform, {Feature::SPECIAL_FLOAT_COMPARE}),
                                    *writePixelProgram(around(body)), 3));
    }
  }
}

TEST(PixelFlow, SubroutinesThatAreNotInlinedReturnThroughTheStack) {
  // The labels are neither consecutive nor in the order of the functions, so they cannot be
  // mistaken for positions.
  constexpr tok::Label OUTER{7}, INNER{3};
  const TokenInstruction ADD_INPUT = make(ADD, SUM, SUM, input(1));
  // In the first program COUNTER survives between the calls: a pixel that starts with 1 reaches
  // INNER in the first call of OUTER but not in the second. In the second program no count is
  // below -100, so the sum must end as twice input 1; taking the result of the first call for that
  // of the second would give it once.
  const Code CASES[] = {
      around({make(CALL, OUTER), make(ADD, SUM, SUM, SUM), make(CALL, OUTER)},
             {make(FUNCTION, OUTER), make(IF_COMPARE_I, Condition::GREATER, COUNTER.x(), imm(0)), make(CALL, INNER),
              make(END_IF), make(RETURN), make(FUNCTION, INNER), COUNT_DOWN, ACCUMULATE, make(RETURN)}),
      // Each call gives the sum anew, although the subroutine hands it back in the same place both times.
      around({make(MOVE, SUM, imm(0.0f)), make(CALL, OUTER), ADD_INPUT, make(CALL, OUTER), ADD_INPUT},
             {make(FUNCTION, OUTER), make(IF_COMPARE_I, Condition::LESS, COUNT.x(), imm(-100)),
              make(ADD, SUM, SUM, constant(0)), make(END_IF), make(RETURN)}),
  };
  for (const Code& code : CASES) {
    for (const PlatformId platform : PIXEL_PLATFORMS) {
      const auto program = writePixelProgram(code);
      // This must happen before the kernel is compiled, so that the calls are still there.
      finishProgram(platform, *program, {.inlineFunctions = false});
      EXPECT_TRUE(runsAsInterpreted(KernelTarget(platform), *program, 3)) << "platform " << valueOf(platform);
      EXPECT_EQ(FragmentShader(KernelTarget(platform), *program, COLOR_KEY, {}).widths(), std::vector<u32>{8});
    }
  }
}

TEST(PixelFlow, IndexedArraysAndOutputsKeepTheirOwnValues) {
  Code body;
  // Five elements match the counts 0 to 4. Each adds a number of its own, such as 8 + 3 = 11 for
  // element 3 of array 1, so a wrong index changes the sum.
  for (u32 element = 0; element < 5; ++element) {
    for (const u32 array : {0, 1})
      body.push_back(make(ADD, tempArray(array, element), SUM, imm(float(8 * array + element))));
  }
  // The lowest bit is 0 or 1, which keeps the indexed output below within outputs 1 and 2.
  body.push_back(make(AND, COUNTER, COUNT, imm(1)));
  // Channels z and w of the element keep their first values. A pixel whose x and y counts are
  // equal reads this element back in the next instruction, so the store must not be moved behind
  // it.
  body.push_back(make(MOVE, tempArray(0).indexedBy(COUNT.y()).masked(MASK_XY), -input(0)));
  body.push_back(make(ADD, SUM, tempArray(0).indexedBy(COUNT.x()), tempArray(1).indexedBy(COUNT.z())));
  body.push_back(make(MOVE, output(1).indexedBy(COUNTER.x()), constantBuffer(0, 1).indexedBy(COUNT.w())));
  for (const PlatformId platform : {PlatformId::P4, PlatformId::P7, PlatformId::P8}) {
    const auto program = writePixelProgram(around(body), 3);
    for (const u32 array : {0, 1}) program->declareTempArray(array, 5);
    program->markOutputRange(1, 2);
    const FragmentScene scene = makeCoarseScene(*program, 3);
    std::vector<ShaderOutputs> expected = interpret(TokenInterpreter(*program), *program, scene);
    // The output that a pixel leaves alone has its default.
    for (ShaderOutputs& pixel : expected) {
      // emplace does not replace an entry that exists, so what the pixel wrote stays.
      for (const u32 index : {1, 2}) pixel.outputs.emplace(index, ShaderValue::of(0.0f, 0.0f, 0.0f, 1.0f));
    }
    const FragmentShader shader(KernelTarget(platform), *program, COLOR_KEY);
    EXPECT_EQ(shader.widths(), (std::vector<u32>{8, 16}));
    EXPECT_TRUE(shadesAs(shader, scene, expected));
  }
}

TEST(PixelFlow, IndexedInputsAreFoundInRegistersInScratchMemoryAndAfterASpill) {
  struct Case {
    u32 first;
    u32 maxRegisters;
    std::vector<u32> widths;
  };
  // The table of registers reaches as far as input 15.
  const Case CASES[] = {{2, 128, {8}}, {11, 128, {8}}, {2, 28, {8}}, {12, 128, {8, 16}}};
  // Inputs 11 to 15 still fit the table, while 12 to 16 go one past it and need scratch memory.
  // The limit of 28 registers brings in scratch memory by spilling instead.
  for (const auto& [first, maxRegisters, widths] : CASES) {
    const auto program = writePixelProgram(
        around({make(ADD, SUM, SUM, input(first).indexedBy(COUNT.x())), make(IF_TEST, TestMode::NOT_ZERO, COUNT.y()),
                make(MUL, SUM, SUM, -input(1).at(first - 1).indexedBy(COUNT.z()).swizzled("wzyx")), make(END_IF)}));
    // The counts reach 4, so five inputs are declared, and the marked range includes both ends.
    for (u32 index = first; index <= first + 4; ++index) {
      program->declareInput(index, DeclarationKind::GENERIC, 0, MASK_XYZW, InterpolationMode::LINEAR);
    }
    program->markInputRange(first, first + 4);
    const FragmentScene scene = makeCoarseScene(*program, 3);
    const auto expected = interpret(TokenInterpreter(*program), *program, scene);
    for (const PlatformId platform : {PlatformId::P4, PlatformId::P8}) {
      const FragmentShader shader(KernelTarget(platform), *program, COLOR_KEY, {{.maxRegisters = maxRegisters}, true});
      EXPECT_EQ(shader.widths(), widths);
      EXPECT_EQ(shader.facts().scratchSize != 0, first == 12 || maxRegisters < 128);
      EXPECT_TRUE(shadesAs(shader, scene, expected)) << first;
    }
  }
}

// Without common subexpressions, the scratch address of the element is numbered again inside the branch. Lanes 8 to
// 11 must get their numbers when only they take it.
TEST(PixelFlow, AnArrayElementWrittenInABranchKeepsItsValueInEveryLane) {
  // The branch rewrites y and z alone. Adding the whole element afterwards shows whether x and w,
  // and the lanes that did not take the branch, kept the first store.
  const Code code{make(MOVE, tempArray(1, 5), input(0).swizzled("xyzx")),
                  make(IF_COMPARE_F, Condition::LESS, -input(0).z(), input(1).w()),
                  make(ADD, tempArray(1, 5).masked(MASK_Y | MASK_Z), input(1).w().abs(), imm(0.5f)),
                  make(END_IF),
                  make(MOVE, temp(9), imm(2.0f)),
                  make(ADD, temp(9), temp(9), tempArray(1, 5)),
                  make(MOVE, output(1), temp(9))};
  for (const PlatformId platform : {PlatformId::P7, PlatformId::P8}) {
    const auto program = writePixelProgram(code, 3);
    program->declareTempArray(1, 8);
    program->markOutputRange(1, 2);
    const FragmentScene scene = makeCoarseScene(*program, 31);
    std::vector<ShaderOutputs> expected = interpret(TokenInterpreter(*program), *program, scene);
    for (ShaderOutputs& pixel : expected) {
      // No instruction writes output 2, so its default is expected of every pixel.
      for (const u32 index : {1, 2}) pixel.outputs.emplace(index, ShaderValue::of(0.0f, 0.0f, 0.0f, 1.0f));
    }
    const FragmentShader shader(KernelTarget(platform), *program, COLOR_KEY,
                                {{.options = CompileOptions::fromBits(0)}, true});
    EXPECT_TRUE(shadesAs(shader, scene, expected)) << u32(platform);
  }
}

}  // namespace
}  // namespace norl3d
