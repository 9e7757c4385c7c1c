#pragma once

#include <array>
#include <vector>

#include "platform/types.h"

// A language of float variables that is just rich enough to need every pass. It says what a program means without
// any help from the compiler; toy_kernel.h turns it into IL the way the pixel translator does.
namespace norl3d::toy {

constexpr u32 VARIABLE_COUNT = 14;  // the first four are the result
constexpr u32 RESULT_COUNT = 4;
constexpr u32 FLAG_COUNT = 3;
constexpr u32 INPUT_COUNT = 2;
constexpr u32 PUSHED_COUNT = 7;
constexpr u32 ARRAY_LENGTH = 2;
constexpr u32 BUFFER_FLOATS = 96;
constexpr u32 LOOP_ITERATIONS = 3;
constexpr u32 UNIFORM_INDEX = 2;

struct Operand {
  enum Kind {
    VARIABLE,
    ARRAY,  // an element in scratch memory
    INPUT,
    IMMEDIATE,
    PUSHED,
    BUFFER,           // a float of the constant buffer
    UNIFORM_INDEXED,  // the same, UNIFORM_INDEX constants further on
    LANE_INDEXED,     // the same, lane % 4 constants further on
  };
  Kind kind = VARIABLE;
  u32 index = 0;
};

constexpr Operand var(u32 index) { return {Operand::VARIABLE, index}; }
constexpr Operand element(u32 index) { return {Operand::ARRAY, index}; }
constexpr Operand input(u32 index) { return {Operand::INPUT, index}; }
constexpr Operand eighths(u32 count) { return {Operand::IMMEDIATE, count}; }
constexpr Operand pushed(u32 index) { return {Operand::PUSHED, index}; }
constexpr Operand buffer(u32 index) { return {Operand::BUFFER, index}; }

enum class Op {
  MOVE,
  ADD,
  MULTIPLY,
  FRACTION,
  RECIPROCAL,
  SAMPLE,  // variable `to` gets channel `which` of the texel at a, the next variable the channel after
  SELECT,  // flag `which` ? a : b
  SET_FLAG,
  IF,  // these test a < b
  BREAK_IF,
  CONTINUE_IF,
  LOOP,  // LOOP_ITERATIONS times
  CALL,  // subroutine `which`
};

struct Statement;
using Body = std::vector<Statement>;

struct Statement {
  Op op;
  Operand to;
  Operand a;
  Operand b;
  u32 which = 0;
  bool saturate = false;
  bool predicated = false;  // by flag `which`
  Body body;
  Body otherwise;
};

// Every variable and element starts as input 0 plus its number; flag k as input 0 < (2 + 2k) / 8.
struct Shader {
  Body main;
  std::vector<Body> subroutines;  // each calls only later ones
};

float inputValue(u32 input, u32 lane);
float pushedValue(u32 index);
float bufferValue(u32 index);
float texelValue(float coordinate, u32 channel);

std::array<float, RESULT_COUNT> evaluate(const Shader& shader, u32 lane);

struct Shape {
  u32 statements = 24;
  u32 subroutines = 0;
  u32 maxDepth = 3;
};
Shader makeRandomShader(u64 seed, const Shape& shape);

}  // namespace norl3d::toy
