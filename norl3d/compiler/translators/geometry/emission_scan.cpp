/*
 * Reads a function's opcodes once and answers questions about its emissions without building a
 * flow graph. init must run first, as it fills the opcode list that the other methods walk.
 * sequelOf looks forward from one emission for the next and gives up as soon as the path matters,
 * while the counting methods take the opcodes in plain order.
 */
#include "norl3d/compiler/translators/geometry/emission_scan.h"

#include <algorithm>

#include "norl3d/tokens/token_stream.h"

namespace norl3d {
namespace {

using enum TokenOpcode;

bool emitsVertex(TokenOpcode opcode) { return isOneOf(opcode, EMIT_VERTEX, EMIT_VERTEX_END_PRIMITIVE); }

}  // namespace

Status EmissionScan::init(const TokenStream& stream, bool isMain) {
  isMain_ = isMain;
  emitsUnderFlowControl_ = false;
  opcodes_.resize(stream.getInstructionCount());
  u32 depth = 0;
  for (u32 index = 0; index < opcodes_.size(); ++index) {
    TokenInstruction token;
    RETURN_IF_FAILED(stream.decodeAt(index, token));
    opcodes_[index] = token.opcode;
    // The difference can be -1; unsigned wraparound still brings depth back to the right value,
    // and 0 means the top level.
    depth += opensBlock(token.opcode) - closesBlock(token.opcode);
    emitsUnderFlowControl_ |= isEmission(token.opcode) && depth != 0;
  }
  return STATUS_OK;
}

// Looks past the constructs that neither emit nor can be left sideways.
EmissionScan::Sequel EmissionScan::sequelOf(u32 index) const {
  // This opcode brings its own cut, so the sequel is at the same index.
  if (opcodes_[index] == EMIT_VERTEX_END_PRIMITIVE) return {Sequel::CUT, index};
  u32 depth = 0;
  u32 loops = 0;
  while (++index < opcodes_.size()) {
    const TokenOpcode opcode = opcodes_[index];
    // An emission at the starting depth is certain to be next. One that emits and cuts counts as a
    // VERTEX, since its vertex comes first.
    if (isEmission(opcode) && depth == 0) return {emitsVertex(opcode) ? Sequel::VERTEX : Sequel::CUT, index};
    const bool endsOwnBlock = depth == 0 && (closesBlock(opcode) || opcode == ELSE);
    // A break or continue inside a loop that was opened after the start stays within it and does
    // no harm.
    const bool leavesOwnLoop = loops == 0 && (isBreak(opcode) || isContinue(opcode));
    if (isEmission(opcode) || isCall(opcode) || endsOwnBlock || leavesOwnLoop) return {Sequel::UNKNOWN};
    // Outside the main function a return leads back to a caller, whose next emission is not in
    // this list.
    if (isReturn(opcode) && !isMain_) return {Sequel::UNKNOWN};
    depth += opensBlock(opcode) - closesBlock(opcode);
    loops += opensLoop(opcode) - closesLoop(opcode);
  }
  return {isMain_ ? Sequel::NOTHING : Sequel::UNKNOWN};
}

u32 EmissionScan::countVertices() const { return static_cast<u32>(std::ranges::count_if(opcodes_, emitsVertex)); }

// In a strip each vertex from the nth on completes a primitive, so 5 vertices make 3 triangles; in
// a list each nth one does, so 7 vertices make 2. A cut restarts the run and drops what is
// incomplete.
u32 EmissionScan::countStaticPrimitives(u32 verticesPerPrimitive, bool inStrips) const {
  u32 primitives = 0;
  u32 run = 0;
  for (const TokenOpcode opcode : opcodes_) {
    if (emitsVertex(opcode)) {
      ++run;
      primitives += inStrips ? run >= verticesPerPrimitive : run % verticesPerPrimitive == 0;
    }
    if (isOneOf(opcode, END_PRIMITIVE, EMIT_VERTEX_END_PRIMITIVE)) run = 0;
  }
  return primitives;
}

}  // namespace norl3d
