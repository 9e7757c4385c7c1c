#pragma once

#include <vector>

#include "norl3d/tokens/stage_programs.h"
#include "testkit/tokens/token_interpreter.h"

namespace testkit {

// What a random program may contain beside float arithmetic, swizzles, modifiers, masks and pushed constants.
// A feature that the stage does not have is ignored.
enum ProgramFeature : u32 {
  WITH_MATH = 1 << 0,  // the math unit's functions, and those built from them
  WITH_INTEGERS = 1 << 1,
  WITH_PREDICATES = 1 << 2,
  WITH_CONDITIONALS = 1 << 3,
  WITH_LOOPS = 1 << 4,  // all four kinds, with breaks and continues
  WITH_SWITCHES = 1 << 5,
  WITH_CALLS = 1 << 6,  // never recursive
  WITH_RETURNS = 1 << 7,
  WITH_CONSTANT_BUFFERS = 1 << 8,
  WITH_TEMP_ARRAYS = 1 << 9,
  WITH_INDEXING = 1 << 10,  // of the temporary arrays and constant buffers, if there are any
  WITH_INDEXED_INPUTS = 1 << 11,
  WITH_INDEXED_OUTPUTS = 1 << 12,
  WITH_SAMPLING = 1 << 13,     // resource n goes with sampler n
  WITH_TEXEL_LOADS = 1 << 14,  // and size queries
  WITH_DERIVATIVES = 1 << 15,  // compare with TokenInterpreter::runQuad
  WITH_DISCARD = 1 << 16,
  WITH_EMISSION = 1 << 17,  // anywhere in a geometry program, not only at its end

  WITH_FLOW = WITH_CONDITIONALS | WITH_LOOPS | WITH_SWITCHES | WITH_CALLS | WITH_RETURNS,
  WITH_EVERYTHING = (1 << 18) - 1,
};

struct RandomProgramOptions {
  norl3d::ShaderStage stage = norl3d::ShaderStage::FRAGMENT;
  u32 features = 0;
  u32 statements = 24;  // most are one instruction; set-up and outputs add two or three dozen more
  u32 maxDepth = 3;

  // Vertex outputs are the position and then texture coordinates; fragment outputs are colours.
  u32 inputCount = 4;
  u32 outputCount = 3;
  norl3d::InterpolationMode interpolation = norl3d::InterpolationMode::FLAT;
  norl3d::InputPrimitive inputPrimitive = norl3d::InputPrimitive::TRIANGLE;

  // Opcodes that are never chosen. Those that the stage does not have need not be listed. The plain moves, sums,
  // masks and conversions that hold a program together cannot be excluded, but for AND and XOR.
  std::vector<norl3d::TokenOpcode> excluded;
  // The pass set of platforms 3 to 7 refuses this.
  bool continueInSwitch = false;
  // The direct vertex kernels refuse this: an array element written under a predicate with a mixed swizzle.
  bool swizzlesArrayPredicates = true;
  // Every conditional has an else. Its then-part ends by a break, a continue or a return wherever one may stand, and
  // its else starts by writing an element of a temporary array.
  bool leavesThenParts = false;
};

// A valid, complete program that has not been through a pass set. It ends, reads nothing undefined, and folds all
// that it computes into its outputs.
//
// Given the inputs below, it is numerically tame: every value that decides a branch, a comparison or a rounding is
// exact in any order of evaluation, and inexact values only pass through operations that do not magnify errors.
// So a correct kernel is within SHADER_TOLERANCE of the interpreter.
norl3d::RefPtr<norl3d::TokenProgram> makeRandomProgram(u64 seed, const RandomProgramOptions& options = {});

// Values for all that a random program declares: multiples of 1/8 from -2 to 2. Pushed constants and constant
// buffers depend on `uniformSeed` alone, so that the lanes of one thread can differ in `seed` only.
ShaderInputs makeRandomInputs(const norl3d::TokenProgram& program, u64 seed, u64 uniformSeed = 0);

}  // namespace testkit
