#include "norl3d/tokens/token_builder.h"
#include "testkit/shading/vertex_cases.h"

namespace testkit {

using namespace norl3d;
using namespace norl3d::tok;
using namespace vertex_case;
using enum TokenOpcode;

namespace {

using Code = std::vector<TokenInstruction>;

constexpr TokenOperand A = input(FLOATS), B = input(FLOATS + 1), INDEX = input(INDEX_INPUT);
constexpr TokenOperand SUM = temp(0), I = temp(1), J = temp(2), T = temp(3);
constexpr CompareCondition LESS = CompareCondition::LESS, EQUAL = CompareCondition::EQUAL,
                           GREATER = CompareCondition::GREATER;
constexpr TestMode ZERO = TestMode::ZERO, NOT_ZERO = TestMode::NOT_ZERO;

// A negative element wraps to a large unsigned one and makes sense only with an index that brings
// it back: c(-7) indexed by 10 is element 3.
TokenOperand c(i32 element) { return constantBuffer(LONG_BUFFER, static_cast<u32>(element)); }
TokenInstruction add(const TokenOperand& value) { return make(ADD, SUM, SUM, value); }

// The pieces run between the start of a sum and its output.
VertexCase summing(std::string name, std::initializer_list<Code> pieces) {
  VertexCase result{std::move(name), {make(MOVE, output(0), input(POSITIVE_FLOATS)), make(MOVE, SUM, A)}};
  for (const Code& piece : pieces) result.code.insert(result.code.end(), piece.begin(), piece.end());
  // This comes last, so a program that returns early has to write output 1 itself before it does.
  result.code.push_back(make(MOVE, output(1), SUM));
  return result;
}

// Calls makeOne with 0 to count - 1 and keeps that order; a count of zero gives no code.
template <typename Make>
Code repeat(i32 count, Make makeOne) {
  Code code;
  for (i32 k = 0; k < count; ++k) code.push_back(makeOne(k));
  return code;
}

// So many literals that those which follow, and late blocks of constants, find no register left for them.
Code crowdOfLiterals() {
  // The values 0, 0.125 and so on up to 17.375 all differ, so no two of them can share a literal.
  return repeat(140, [](i32 k) { return add(imm(float(k) / 8)); });
}
Code crowdOfBlocks() {
  // Each pair reads the first and last element of a span of eight: 0 and 7, 8 and 15, up to 152
  // and 159. That makes 20 spans for the 40 instructions.
  return repeat(40, [](i32 k) { return make(MUL_ADD, SUM, c(8 * (k / 2) + k % 2 * 7), imm(0.125f), SUM); });
}

// Each vertex leaves out the rest of another pass, and one may leave early. T is a temporary that the loop may clobber.
Code loopBody() {
  return {add(B),
          make(COMPARE_MASK_I, EQUAL, T, I.x(), INDEX.y()),
          make(IF_TEST, NOT_ZERO, T.x()),
          make(CONTINUE),
          make(END_IF),
          make(CROSS, T, A.swizzled("yzxw"), B.swizzled("zyxw")),
          add(T),
          make(BREAK_COMPARE, GREATER, SUM.x(), imm(6.0f)),
          add(imm(0.5f))};
}

TokenInstruction countDown() { return make(I_ADD, I, I, imm(-1)); }
// The predicate doesn't follow the counter, so this has to come again after each countDown(). All
// its channels get the same answer, because I.x() is compared throughout; one loop can therefore
// test channel x and another channel w.
TokenInstruction testCounter(CompareCondition condition) {
  return make(COMPARE_MASK_I, condition, predicate(), I.x(), imm(0));
}

}  // namespace

std::vector<VertexCase> flowCases() {
  const TokenInstruction startCount = make(I_ADD, I, INDEX.x(), imm(1));
  // Cases that begin with crowdOfLiterals() set SUM back to A, since the literals add up to
  // 1216.25 and the body's break at 6 would then end the loop in its first pass. In the loop with
  // modifiers, J is -2, so both the limit |J.x| and the step -J.x come to 2. The early return
  // leaves B in output 1 for vertices whose INDEX.x is zero, while the others go on to the sum.
  return {
      summing("an else behind a nested test",
              {{make(IF_COMPARE_F, LESS, A.x(), B.y()), make(IF_TEST, ZERO, INDEX.x()), add(B), make(END_IF),
                make(ELSE), make(IF_COMPARE_F, GREATER, -A.z(), B.w().abs()), add(constant(1)), make(END_IF), add(c(3)),
                make(END_IF)}}),
      summing("decisions look at channel x", {{make(IF_COMPARE_F, LESS, A, B), add(B), make(END_IF),
                                               make(IF_TEST, ZERO, INDEX), add(imm(4.0f)), make(END_IF)}}),
      summing("tests of the predicate",
              {{make(COMPARE_MASK_F, LESS, predicate(), A, B), make(IF_TEST, ZERO, predicate().y()), add(B),
                make(END_IF), make(IF_TEST, NOT_ZERO, -predicate().z()), add(imm(4.0f)), make(END_IF)}}),
      summing(
          "a predicate set under itself",
          {{make(COMPARE_MASK_F, LESS, predicate(), A, B),
            make(COMPARE_MASK_F, GREATER, predicate(), A, imm(0.0f), when(predicate().swizzled("wxyz"))),
            make(ADD, SUM, SUM, imm(8.0f), when(predicate())),
            make(COMPARE_MASK_F, LESS, predicate().masked(MASK_XY), B, imm(0.0f), when(-predicate().swizzled("zwzw"))),
            make(ADD, SUM, SUM, imm(16.0f), when(predicate()))}}),
      summing("loop",
              {{startCount, make(LOOP), make(BREAK_TEST, ZERO, I.x()), countDown()}, loopBody(), {make(END_LOOP)}}),
      summing("repeat with a plain end",
              {{startCount, make(REPEAT), make(BREAK_TEST, ZERO, I.x()), countDown()}, loopBody(), {make(END_LOOP)}}),
      summing("while a value",
              {{make(MOVE, I, INDEX.x()), make(WHILE, NOT_ZERO, I.x()), countDown()}, loopBody(), {make(END_WHILE)}}),
      summing("while the predicate", {{make(MOVE, I, INDEX.x()), testCounter(EQUAL), make(WHILE, ZERO, predicate().x()),
                                       countDown(), testCounter(EQUAL)},
                                      loopBody(),
                                      {make(END_WHILE)}}),
      summing("until a value", {{startCount, make(REPEAT), countDown()}, loopBody(), {make(UNTIL, ZERO, I.x())}}),
      summing("until the predicate", {{startCount, make(LOOP), countDown(), testCounter(EQUAL)},
                                      loopBody(),
                                      {make(UNTIL, NOT_ZERO, predicate().w())}}),
      summing("until a literal that has no register", {crowdOfLiterals(),
                                                       {make(MOVE, SUM, A), make(MOVE, I, INDEX.y()), make(REPEAT)},
                                                       loopBody(),
                                                       {make(UNTIL, NOT_ZERO, imm(12345))}}),
      summing("for", {{make(FOR, I.masked(MASK_X), imm(0), INDEX.x(), imm(1))}, loopBody(), {make(END_FOR)}}),
      summing("for with modifiers, in channel z",
              {{make(MOVE, J, imm(-2)), make(FOR, I.masked(MASK_Z), -INDEX.y(), J.x().abs(), -J.x()),
                make(I_TO_F, T, I.z()), add(T), make(END_FOR)}}),
      summing("for up to a limit that has no register",
              {crowdOfLiterals(),
               {make(MOVE, SUM, A), make(FOR, I.masked(MASK_X), INDEX.x(), imm(5), imm(2))},
               repeat(20, [](i32 k) { return add(imm(float(-k) / 64)); }),
               loopBody(),
               {make(END_FOR)}}),
      summing("nested loops", {{make(FOR, J.masked(MASK_X), imm(0), INDEX.z(), imm(1)), make(MOVE, I, J.x()),
                                make(WHILE, NOT_ZERO, I.x()), countDown()},
                               loopBody(),
                               {make(END_WHILE), add(c(5)), make(END_FOR)}}),
      summing("a return for one vertex", {{make(MOVE, output(1), B), make(RETURN_TEST, ZERO, INDEX.x()), add(B)}}),
  };
}

std::vector<VertexCase> addressingCases() {
  const TokenOperand array = tempArray(0), second = tempArray(2);
  const auto fillArray = [](u32 which) {
    // Fills every element before anything reads the array through an index, so whichever element
    // is chosen has a known value.
    return repeat(ARRAY_LENGTH, [&](i32 k) {
      // The swizzle tells apart elements that read the same input. Element 5 of array 2 takes
      // input 1 with swizzle bits 27 * 5 + 2 = 137, while element 1 takes it with bits 29.
      return make(MOVE, tempArray(which, k), input(k % 4).swizzled(Swizzle::fromBits(27 * k + which)));
    });
  };
  // Several cases read the same constant through an index before and after the index changes, so
  // an address kept from the first read gives a wrong sum. Constant 301, read after a conditional,
  // lies next to 300, read inside it; vertices that skipped the branch still need the right value.
  // The arrays case uses element 5 and puts the arrays in outputs from 2 and from 8, so it counts
  // on ARRAY_LENGTH being 6.
  return {
      summing("constants that share registers", {{add(c(0)), add(c(3)), add(c(7)), add(c(3)), add(c(9)), add(c(12)),
                                                  make(MUL_ADD, SUM, c(13), c(12), SUM), add(constantBuffer(0, 1))}}),
      summing("more blocks than registers or headers", {crowdOfBlocks(), crowdOfBlocks()}),
      summing("late constants in a conditional",
              {crowdOfBlocks(),
               {make(IF_TEST, NOT_ZERO, INDEX.x()), add(c(300)), add(reg(FILE_CONSTANT_BUFFER, 0)), make(END_IF),
                add(c(301)), add(c(303)), add(c(310))}}),
      summing("constants and literals stay for a loop",
              {{make(FOR, I.masked(MASK_X), imm(-1), INDEX.x(), imm(1)), add(c(1)), add(imm(0.375f))},
               repeat(12, [](i32) { return make(CROSS, T, A.swizzled("yzxw"), B.swizzled("zyxw")); }),
               {add(T), make(END_FOR)}}),
      summing("two indices in turn, with offsets of both signs",
              {{make(I_ADD, I, INDEX, imm(10)), add(c(0).indexedBy(I.x())), add(c(3).indexedBy(I.x())),
                add(c(-1).indexedBy(I.x())), add(c(-4).indexedBy(I.x())), add(c(-7).indexedBy(I.y())),
                make(I_ADD, I, INDEX.z(), imm(50)), add(c(0).indexedBy(I.x())), add(c(6).indexedBy(I.x()))}}),
      summing("an index that is rounded first",
              {{make(FLOOR, T, input(POSITIVE_FLOATS)), make(F_TO_I, I, T), add(c(1).indexedBy(I.x())), add(T),
                make(FLOOR, T, input(POSITIVE_FLOATS + 1)), make(F_TO_I, I, T), add(c(1).indexedBy(I.x()))}}),
      summing("an index that is read before it is written again",
              {{make(MOVE, I, INDEX), make(I_TO_F, T, I), add(T), make(MOVE, I, imm(7)), add(c(0).indexedBy(I.x()))}}),
      summing("an index that is first written in a conditional",
              {{make(MOVE, I, imm(2)), make(IF_TEST, ZERO, INDEX.x()), make(MOVE, I, imm(9)), make(END_IF),
                add(c(0).indexedBy(I.x())), make(MOVE, I, INDEX), add(c(0).indexedBy(I.x()))}}),
      summing(
          "an index that a loop changes",
          {{make(MOVE, J, INDEX), add(c(0).indexedBy(J.x())), make(FOR, I.masked(MASK_X), imm(0), INDEX.y(), imm(1)),
            add(c(1).indexedBy(J.x())), add(c(20).indexedBy(I.x())), make(I_ADD, J, J, imm(5)), make(END_FOR),
            add(c(2).indexedBy(J.x())), add(c(21).indexedBy(I.x()))}}),
      summing("more indexed blocks than the budget",
              {{make(MOVE, I, INDEX)},
               repeat(40, [](i32 k) { return add(c(4 * (k / 2) + k % 2 * 3).indexedBy(I.x())); }),
               {make(MOVE, I, INDEX.y()), add(c(0).indexedBy(I.x()))}}),
      summing("arrays", {fillArray(0),
                         fillArray(2),
                         {make(MOVE, I, INDEX), make(COMPARE_MASK_F, LESS, predicate(), A, B),
                          make(MOVE, array.at(2).indexedBy(I.x()).masked(MASK_XY), B),
                          make(ADD, second.indexedBy(I.y()), array.at(1).indexedBy(I.z()), B, when(-predicate().y())),
                          make(IF_TEST, NOT_ZERO, I.x()), make(MOVE, second.at(5), array.at(3)), make(END_IF)},
                         repeat(ARRAY_LENGTH, [&](i32 k) { return make(MOVE, output(2 + k), array.at(k)); }),
                         repeat(ARRAY_LENGTH, [&](i32 k) { return make(MOVE, output(8 + k), second.at(k)); })}),
      summing("indexed inputs and outputs",
              {repeat(4, [](i32 k) { return make(MOVE, output(5 + k), constant(k)); }),
               {make(MOVE, I, INDEX), add(input(2).at(2).indexedBy(I.y())),
                make(MOVE, output(5).indexedBy(I.z()).masked(MASK_ZW), B), make(IF_TEST, NOT_ZERO, I.x()),
                make(ADD, output(5).indexedBy(I.w()), output(5).indexedBy(I.x()), A), make(END_IF)}}),
  };
}

}  // namespace testkit
