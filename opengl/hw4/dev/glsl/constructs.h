#pragma once

#include "opengl/hw4/dev/glsl/code_writer.h"

// The instructions of each group of constructs. A failure is left in the writer.
namespace dev::glsl {

using Arguments = std::span<const CodeGenOperand>;

// On scalars and vectors, the first two do nothing for a number that they do not know.
void emitUnary(CodeWriter& code, Construct construct, const CodeGenOperand* destination, const CodeGenOperand& a);
void emitBinary(CodeWriter& code, Construct construct, const CodeGenOperand* destination, const CodeGenOperand& a,
                const CodeGenOperand& b);
void emitTernary(CodeWriter& code, Construct construct, const CodeGenOperand* destination, const CodeGenOperand& a,
                 const CodeGenOperand& b, const CodeGenOperand& c);
void emitStatement(CodeWriter& code, Construct construct);
void emitBuiltin(CodeWriter& code, Construct construct, const CodeGenOperand* destination, Arguments arguments);
void emitLookup(CodeWriter& code, Construct construct, const CodeGenOperand* destination, Arguments arguments);

// What stands before the first construct and after the last.
void emitEntry(CodeWriter& code);
void emitEnd(CodeWriter& code);

// Over as many components as `a` has.
void emitDot(CodeWriter& code, const norl3d::TokenOperand& to, const Value& a, const norl3d::TokenOperand& b);

// The row of a table that stands for a construct, or null.
template <typename Row, std::size_t COUNT>
constexpr const Row* findRow(const Row (&table)[COUNT], Construct construct) {
  const Row* row = std::ranges::find(table, construct, &Row::construct);
  return row != std::end(table) ? row : nullptr;
}

constexpr u32 MAX_ARGUMENTS = 4;

}  // namespace dev::glsl
