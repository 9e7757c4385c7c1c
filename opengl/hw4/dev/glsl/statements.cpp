/*
 * Emits control flow tokens for a shader: a construct with a plain counterpart gets its opcode
 * from a table, and one found nowhere fails with GLSL_REFUSED. The entry and both ways of ending
 * also emit the moves that the variable table has gathered.
 */
#include "opengl/hw4/dev/glsl/constructs.h"

namespace dev::glsl {

using namespace norl3d;
using enum TokenOpcode;

namespace {

struct Statement {
  Construct construct;
  TokenOpcode opcode;
};

constexpr Statement STATEMENTS[] = {
    {Construct::BREAK, BREAK},   {Construct::CONTINUE, CONTINUE}, {Construct::ELSE, ELSE},
    {Construct::END_IF, END_IF}, {Construct::LOOP, LOOP},         {Construct::END_LOOP, END_LOOP},
    {Construct::RETURN, RETURN},
};

void emitMoves(CodeWriter& code, std::span<const ShaderVariableTable::Move> moves) {
  for (const auto& [to, from] : moves) code.emit(MOVE, to, from);
}

}  // namespace

// The layer inlines all functions, so a return ends the shader.
void emitStatement(CodeWriter& code, Construct construct) {
  // The operand tested for zero is the constant 0, so the discard is unconditional.
  if (construct == Construct::DISCARD) return code.emit(DISCARD_TEST, TestMode::ZERO, tok::imm(0));
  const Statement* statement = findRow(STATEMENTS, construct);
  if (!statement) return code.fail(GLSL_REFUSED);
  // Outputs live in temporaries until here, and moves placed after the RETURN would never run.
  if (construct == Construct::RETURN) emitMoves(code, code.variables().exitMoves());
  code.emit(statement->opcode);
}

void emitEntry(CodeWriter& code) { emitMoves(code, code.variables().entryMoves()); }

void emitEnd(CodeWriter& code) {
  emitMoves(code, code.variables().exitMoves());
  code.emit(END);
}

}  // namespace dev::glsl
