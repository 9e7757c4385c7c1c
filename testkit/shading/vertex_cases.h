#pragma once

#include <string>
#include <vector>

#include "testkit/shading/vertex_shader.h"

// The vertex programs that every platform's kernels must get right, whichever compiler makes them.
namespace testkit {

// Where a case finds its values. The four registers of each group are inputs, pushed constants and elements of
// constant buffer 0 alike. None of them is zero.
namespace vertex_case {

constexpr u32 FLOATS = 0;
constexpr u32 POSITIVE_FLOATS = 4;
constexpr u32 INTEGERS = 8;

constexpr u32 INDEX_INPUT = 12;  // integers from 0 to 3, each different from the other vertex's
constexpr u32 LONG_BUFFER = 1;   // floats
constexpr u32 LONG_BUFFER_LENGTH = 400;
constexpr u32 ARRAY_LENGTH = 6;  // of every temporary array

constexpr u32 TEXTURE_2D = 0;
constexpr u32 TEXTURE_CUBE = 1;
constexpr u32 TEXTURE_3D = 2;
constexpr u32 TEXTURE_1D = 3;

}  // namespace vertex_case

struct VertexCase {
  std::string name;
  std::vector<norl3d::TokenInstruction> code;
  float tolerance = 1.0f / 4096;  // none for integers
};

// Declares whatever the code names. Output 0 is the position; an indexed input or output
// is the first of a range of four.
void declareWhatIsNamed(norl3d::TokenProgram& program, const std::vector<norl3d::TokenInstruction>& code);
// A program of this code with those declarations.
norl3d::RefPtr<norl3d::TokenProgram> makeVertexProgram(const std::vector<norl3d::TokenInstruction>& code);

// Two vertices with the same constants.
std::array<ShaderInputs, 2> makeCaseVertices(u64 seed);

// One opcode that computes, in all its forms: with swizzles, masks, modifiers and saturation, into each of its sources,
// under each kind of predicate, and from each register file while one vertex sits out.
VertexCase opcodeCase(norl3d::TokenOpcode opcode, u32 texture = vertex_case::TEXTURE_2D);

// Of the opcodes that every platform has.
std::vector<VertexCase> opcodeCases();
// Conditionals and loops in which the two vertices part ways.
std::vector<VertexCase> flowCases();
// Constant buffers, literals, arrays and indexed attributes.
std::vector<VertexCase> addressingCases();

// Says where the kernel differs from the interpreter on several pairs of vertices; empty if nowhere.
std::string checkVertexCase(const norl3d::KernelTarget& target, const VertexCase& each);

}  // namespace testkit
