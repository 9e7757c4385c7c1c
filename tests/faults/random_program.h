#pragma once

#include <string>

#include "testkit/gl_layer/arb_assembler.h"

namespace testkit {

// How much of each thing a program uses. All of it has a share in the colour.
struct ProgramShape {
  u32 instructions = 12;  // at random; more come to reach everything that is asked for here
  u32 temporaries = 4;
  u32 parameters = 3;
  u32 samplers = 0;
  u32 dependentReads = 0;  // each at coordinates that the one before has given
};

// A program without branches over a colour, local parameters and textures of one colour each, and what it comes to.
struct RandomProgram {
  std::string text;
  Vec4 color;
  std::vector<Vec4> parameters;
  std::vector<Vec4> texels;  // by unit
  Vec4 result;
};

RandomProgram makeArbProgram(dev::ArbProgramKind kind, const ProgramShape& shape, u64 seed);

}  // namespace testkit
