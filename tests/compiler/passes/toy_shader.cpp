/*
 * Defines what a toy shader means and makes random ones. An interpreter runs a shader for a single
 * lane in plain float arithmetic, carrying variables, array elements and flags from statement to
 * statement, and returns the first variables as the results. A generator grows a shader from a
 * seed within the limits of a shape, with bounded nesting and no recursion. The value functions at
 * the end supply the input data, and whoever fills a kernel's registers and surfaces must use them
 * too.
 */
#include "tests/compiler/passes/toy_shader.h"

#include <algorithm>
#include <cmath>

#include "testkit/support/seeds.h"

namespace norl3d::toy {
namespace {

class Evaluator {
 public:
  Evaluator(const Shader& shader, u32 lane) : shader_(shader), lane_(lane) {
    const float start = inputValue(0, lane);
    for (u32 i = 0; i < VARIABLE_COUNT; ++i) variables_[i] = start + static_cast<float>(i);
    for (u32 i = 0; i < ARRAY_LENGTH; ++i) array_[i] = start + static_cast<float>(i);
    for (u32 i = 0; i < FLAG_COUNT; ++i) flags_[i] = start < read(eighths(2 + 2 * i));
  }

  std::array<float, RESULT_COUNT> run() {
    run(shader_.main);
    return {variables_[0], variables_[1], variables_[2], variables_[3]};
  }

 private:
  // BREAK and CONTINUE travel up through enclosing IF bodies, skipping the rest of each, until a
  // LOOP absorbs them; a nested loop therefore cannot end the outer one.
  enum class Exit { NORMAL, BREAK, CONTINUE };

  float read(Operand operand) const {
    switch (operand.kind) {
      case Operand::VARIABLE: return variables_[operand.index];
      case Operand::ARRAY: return array_[operand.index];
      case Operand::INPUT: return inputValue(operand.index, lane_);
      case Operand::IMMEDIATE: return static_cast<float>(operand.index) / 8;
      case Operand::PUSHED: return pushedValue(operand.index);
      case Operand::BUFFER: return bufferValue(operand.index);
      case Operand::UNIFORM_INDEXED: return bufferValue(operand.index + 4 * UNIFORM_INDEX);
      case Operand::LANE_INDEXED: return bufferValue(operand.index + 4 * (lane_ % 4));
    }
    return 0;
  }

  void write(const Statement& s, float value) {
    if (s.predicated && !flags_[s.which]) return;
    // A NaN fails the test value > 0, so it saturates to 0.
    if (s.saturate) value = value > 0 ? std::min(value, 1.0f) : 0.0f;
    (s.to.kind == Operand::ARRAY ? array_[s.to.index] : variables_[s.to.index]) = value;
  }

  Exit run(const Body& body) {
    for (const Statement& statement : body) {
      if (const Exit exit = run(statement); exit != Exit::NORMAL) return exit;
    }
    return Exit::NORMAL;
  }

  Exit run(const Statement& s) {
    const float a = read(s.a);
    const float b = read(s.b);
    switch (s.op) {
      case Op::MOVE: write(s, a); break;
      case Op::ADD: write(s, a + b); break;
      case Op::MULTIPLY: write(s, a * b); break;
      case Op::FRACTION: write(s, a - std::floor(a)); break;
      case Op::RECIPROCAL: write(s, 1 / a); break;
      case Op::SELECT: write(s, flags_[s.which] ? a : b); break;
      case Op::SAMPLE:
        for (u32 i = 0; i < 2; ++i) variables_[s.to.index + i] = texelValue(a, s.which + i);
        break;
      case Op::SET_FLAG: flags_[s.which] = a < b; break;
      case Op::IF: return run(a < b ? s.body : s.otherwise);
      case Op::BREAK_IF: return a < b ? Exit::BREAK : Exit::NORMAL;
      case Op::CONTINUE_IF: return a < b ? Exit::CONTINUE : Exit::NORMAL;
      case Op::LOOP:
        for (u32 i = 0; i < LOOP_ITERATIONS && run(s.body) != Exit::BREAK;) ++i;
        break;
      case Op::CALL: run(shader_.subroutines[s.which]); break;
    }
    return Exit::NORMAL;
  }

  const Shader& shader_;
  const u32 lane_;
  std::array<float, VARIABLE_COUNT> variables_;
  std::array<float, ARRAY_LENGTH> array_;
  std::array<bool, FLAG_COUNT> flags_;
};

class Generator {
 public:
  Generator(u64 seed, const Shape& shape) : random_(seed), shape_(shape) {}

  // The ending makes every variable count.
  Shader run() {
    Shader shader{.main = body(shape_.statements, 0, false)};
    for (u32 i = 0; i < shape_.subroutines; ++i) {
      shader.main.push_back({.op = Op::CALL, .which = i});
      // A subroutine may call only those with a higher number, which rules out recursion: with
      // three subroutines, number 1 can call 2, and 2 can call none. The call added to main above
      // makes sure that each one is reached.
      firstCallee_ = i + 1;
      shader.subroutines.push_back(body(shape_.statements / 3, 1, false));
    }
    for (u32 i = RESULT_COUNT; i < VARIABLE_COUNT; ++i) {
      shader.main.push_back({Op::ADD, var(i % RESULT_COUNT), var(i % RESULT_COUNT), var(i)});
    }
    return shader;
  }

 private:
  Operand source() {
    switch (random_.below(16)) {
      case 0: return element(random_.below(ARRAY_LENGTH));
      case 1:
      case 2: return input(random_.below(INPUT_COUNT));
      case 3: return eighths(random_.below(8) + 1);
      case 4: return pushed(random_.below(PUSHED_COUNT));
      case 5:
      case 6: return buffer(random_.below(BUFFER_FLOATS / 2));
      // Index 11 plus 4 * 3 for the lane reaches float 23, so the buffer must hold at least 24
      // floats to cover the lane-indexed reads.
      case 7: return {random_.oneIn(3) ? Operand::LANE_INDEXED : Operand::UNIFORM_INDEXED, random_.below(12)};
      default: return var(random_.below(VARIABLE_COUNT));
    }
  }

  Statement computation() {
    using enum Op;
    // An earlier one again, for the passes that look for repeats.
    if (!earlier_.empty() && random_.oneIn(5)) {
      Statement again = random_.pick(earlier_);
      // The variable stays below the last one because a SAMPLE also writes the one after it.
      // Operation, operands and flag are kept, so the repeat computes the same expression.
      again.to = var(random_.below(VARIABLE_COUNT - 1));
      return again;
    }
    Statement s{
        random_.pick({MOVE, MOVE, ADD, ADD, MULTIPLY, FRACTION, FRACTION, RECIPROCAL, SELECT, SAMPLE, SET_FLAG}),
        var(random_.below(VARIABLE_COUNT - 1)), source(), source(), random_.below(FLAG_COUNT)};
    // These divisors are at least 1/17 from the input and 3/32 from the buffer, so there is no
    // division by zero and the reciprocal is at most about 17.
    if (s.op == RECIPROCAL) s.a = random_.oneIn(2) ? input(1) : buffer(random_.below(8));
    if (s.op == MULTIPLY) s.b = random_.oneIn(2) ? input(1) : pushed(random_.below(PUSHED_COUNT));
    if (s.op != SAMPLE && s.op != SET_FLAG) {
      s.saturate = random_.oneIn(4);
      s.predicated = s.op != SELECT && random_.oneIn(6);
      if (random_.oneIn(10)) s.to = element(random_.below(ARRAY_LENGTH));
    }
    earlier_.push_back(s);
    return s;
  }

  // Mostly one that parts the lanes.
  Statement test(Op op) {
    if (random_.oneIn(3)) return {.op = op, .a = source(), .b = source()};
    // Input 0 is 1/17 in lane 0 and 6/17 in lane 1, so a test against 2/8 holds in the first and
    // fails in the second.
    return {.op = op, .a = input(random_.below(INPUT_COUNT)), .b = eighths(random_.below(8) + 1)};
  }

  Body body(u32 count, u32 depth, bool inLoop) {
    Body statements;
    while (statements.size() < count) {
      // At the depth limit the draw runs from 2 to 19, which leaves out the choices 0 and 1 that
      // nest, and this ends the recursion. Choice 2 makes an IF only at depth 0, where it doubles
      // the chance of one.
      const u32 choice = depth < shape_.maxDepth ? random_.below(20) : 2 + random_.below(18);
      if (choice == 0) {
        statements.push_back({.op = Op::LOOP, .body = body(2 + random_.below(5), depth + 1, true)});
      } else if (choice == 1 || (choice == 2 && depth == 0 && shape_.maxDepth != 0)) {
        statements.push_back(test(Op::IF));
        statements.back().body = body(1 + random_.below(4), depth + 1, inLoop);
        statements.back().otherwise = body(random_.below(5), depth + 1, inLoop);
      } else if (choice < 6 && inLoop) {
        // inLoop is handed on through IF bodies but starts out false in a subroutine, so a jump
        // has its loop in the same function.
        statements.push_back(test(random_.oneIn(3) ? Op::CONTINUE_IF : Op::BREAK_IF));
      } else if (choice == 6 && firstCallee_ < shape_.subroutines) {
        statements.push_back(
            {.op = Op::CALL, .which = firstCallee_ + random_.below(shape_.subroutines - firstCallee_)});
      } else {
        statements.push_back(computation());
      }
    }
    return statements;
  }

  testkit::Random random_;
  const Shape shape_;
  u32 firstCallee_ = 0;
  std::vector<Statement> earlier_;
};

}  // namespace

// The factor 5 + 6 * input is odd, so sixteen lanes get sixteen different values, from 1/17 to
// 16/17. Input 1 in lane 2 is (2 * 11 + 1) % 16 + 1 = 8, giving 8/17.
float inputValue(u32 input, u32 lane) { return static_cast<float>((lane * (5 + 6 * input) + input) % 16 + 1) / 17; }
float pushedValue(u32 index) { return static_cast<float>(index + 2) / 7; }
float bufferValue(u32 index) { return static_cast<float>(index + 3) / 32; }
float texelValue(float coordinate, u32 channel) { return coordinate / 2 + static_cast<float>(channel); }

std::array<float, RESULT_COUNT> evaluate(const Shader& shader, u32 lane) { return Evaluator(shader, lane).run(); }

Shader makeRandomShader(u64 seed, const Shape& shape) { return Generator(seed, shape).run(); }

}  // namespace norl3d::toy
