/*
 * Describes token opcodes in two independent ways: a table row gives the operands, reached through
 * shapeOf, and predicates sort opcodes into families. The predicates compare opcode values
 * directly and never consult the table, so a new opcode may need both a row and a place in the
 * right families. Larger families, such as those that open or close a block, are put together from
 * smaller ones.
 */
#pragma once

#include <array>

#include "norl3d/core/token_opcode.h"

namespace norl3d {

// How an opcode reads its sources.
enum class TokenDataType : u8 { NONE = 0, FLOAT = 1, SIGNED = 2, UNSIGNED = 3 };

// The defaults describe an opcode without operands. SIN_COS_PAIR, for example, has two
// destinations, one source and type FLOAT, and needs neither condition nor mode.
struct TokenOpcodeShape {
  u8 destinationCount = 0;
  u8 sourceCount = 0;
  TokenDataType dataType = TokenDataType::NONE;
  bool needsCondition = false;
  bool needsMode = false;
};

// One row for every value of the opcode byte; a value that names no opcode has no operands.
extern const std::array<TokenOpcodeShape, 256> TOKEN_OPCODE_SHAPE;

// The cast to a byte keeps the index within the 256 rows.
inline const TokenOpcodeShape& shapeOf(TokenOpcode opcode) { return TOKEN_OPCODE_SHAPE[static_cast<u8>(opcode)]; }

// Both ends are included. Every family defined by a range depends on the numeric order of
// TokenOpcode: an opcode inserted between the ends joins the family unasked.
constexpr bool isInRange(TokenOpcode opcode, TokenOpcode first, TokenOpcode last) {
  return opcode >= first && opcode <= last;
}

template <typename... Opcodes>
constexpr bool isOneOf(TokenOpcode opcode, Opcodes... candidates) {
  return ((opcode == candidates) || ...);
}

constexpr bool isFlowControl(TokenOpcode opcode) {
  return isInRange(opcode, TokenOpcode::IF_COMPARE_F, TokenOpcode::END_FOR);
}

// The four forms of IF; END_IF closes them.
constexpr bool opensConditional(TokenOpcode opcode) {
  return isInRange(opcode, TokenOpcode::IF_COMPARE_F, TokenOpcode::IF_TEST);
}

constexpr bool opensLoop(TokenOpcode opcode) {
  return isOneOf(opcode, TokenOpcode::LOOP, TokenOpcode::WHILE, TokenOpcode::REPEAT, TokenOpcode::FOR);
}

// UNTIL is both the end of a loop and a test: it has a source and needs a mode.
constexpr bool closesLoop(TokenOpcode opcode) {
  return isOneOf(opcode, TokenOpcode::END_LOOP, TokenOpcode::END_WHILE, TokenOpcode::UNTIL, TokenOpcode::END_FOR);
}

// Conditionals, loops and switches alike.
constexpr bool opensBlock(TokenOpcode opcode) {
  return opensConditional(opcode) || opensLoop(opcode) || opcode == TokenOpcode::SWITCH;
}

// CASE neither opens nor closes a block, so it leaves a nesting count as it is.
constexpr bool closesBlock(TokenOpcode opcode) {
  return closesLoop(opcode) || isOneOf(opcode, TokenOpcode::END_IF, TokenOpcode::END_SWITCH);
}

constexpr bool isBreak(TokenOpcode opcode) { return isInRange(opcode, TokenOpcode::BREAK, TokenOpcode::BREAK_COMPARE); }

constexpr bool isContinue(TokenOpcode opcode) {
  return isOneOf(opcode, TokenOpcode::CONTINUE, TokenOpcode::CONTINUE_TEST);
}

constexpr bool isCall(TokenOpcode opcode) { return isOneOf(opcode, TokenOpcode::CALL, TokenOpcode::CALL_TEST); }

constexpr bool isReturn(TokenOpcode opcode) { return isOneOf(opcode, TokenOpcode::RETURN, TokenOpcode::RETURN_TEST); }

// A call names its target by label, and FUNCTION carries the label that it is matched with.
constexpr bool hasLabel(TokenOpcode opcode) { return isCall(opcode) || opcode == TokenOpcode::FUNCTION; }

// The opcodes that go through a sampler.
constexpr bool isSample(TokenOpcode opcode) {
  return isInRange(opcode, TokenOpcode::SAMPLE, TokenOpcode::SAMPLE_PROJ_COMPARE_LEVEL);
}

// The range ends at SAMPLE_PROJ_COMPARE, so the two later comparing forms are named one by one.
constexpr bool isDepthCompareSample(TokenOpcode opcode) {
  return isInRange(opcode, TokenOpcode::SAMPLE_COMPARE, TokenOpcode::SAMPLE_PROJ_COMPARE) ||
         isOneOf(opcode, TokenOpcode::SAMPLE_PROJ_COMPARE_BIAS, TokenOpcode::SAMPLE_PROJ_COMPARE_LEVEL);
}

// Overlaps with the depth comparing family: SAMPLE_PROJ_COMPARE belongs to both, so the two tests
// are not alternatives.
constexpr bool isProjectiveSample(TokenOpcode opcode) {
  return opcode == TokenOpcode::SAMPLE_PROJ ||
         isInRange(opcode, TokenOpcode::SAMPLE_PROJ_COMPARE, TokenOpcode::SAMPLE_PROJ_COMPARE_LEVEL);
}

// The queries about multisampling, which name their subject in source 0.
constexpr bool isMultisampleQuery(TokenOpcode opcode) {
  return isInRange(opcode, TokenOpcode::SAMPLE_COUNT_FLOAT, TokenOpcode::SAMPLE_POSITION);
}

constexpr bool isDiscard(TokenOpcode opcode) {
  return isInRange(opcode, TokenOpcode::DISCARD_COMPARE_F, TokenOpcode::DISCARD_TEST);
}

// Starts at END_PRIMITIVE, so a match does not by itself mean that a vertex is emitted.
constexpr bool isEmission(TokenOpcode opcode) {
  return isInRange(opcode, TokenOpcode::END_PRIMITIVE, TokenOpcode::EMIT_VERTEX_END_PRIMITIVE);
}

}  // namespace norl3d
