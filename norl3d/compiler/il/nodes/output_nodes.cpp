/*
 * Emits the code for two steps of handing over vertex outputs: converting the point size to fixed
 * point and sending rows to the URB. PointSizeNode computes in place in its destination, with the
 * accumulator supplying the rounding. MessageNode moves rows and header into consecutive message
 * registers, leaving out embedded rows, which are there already, and then sends them.
 */
#include "norl3d/compiler/il/nodes/output_nodes.h"

#include "norl3d/compiler/il/nodes/vector_emitter.h"
#include "norl3d/compiler/il/payload_slot_map.h"

namespace norl3d {
namespace {

using namespace isa;

enum class OutputOpcode : u8 { POINTSIZEFLOATTOFIXED = 0, WRITEURB = 1 };

constexpr u32 VERTEX_PAIR_CHANNELS = 8;

// The header holds the point size unsigned, with three fraction bits.
constexpr float POINT_SIZE_UNITS = 8.0f;
constexpr u32 POINT_SIZE_SHIFT = 8;

}  // namespace

PointSizeNode::PointSizeNode(IlArena& arena, u32 width)
    : IlInstruction(IlKind::POINT_SIZE_NODE, OutputOpcode::POINTSIZEFLOATTOFIXED, width, il_trait::NO_COLLAPSE) {
  setupOperands(arena, OperandShape().source(1).destination(1));
}

Status PointSizeNode::emit(KernelCodeEmitter& emitter) const {
  const VectorEmitter vectors(*this, emitter);
  const Assembler a = vectors.plainAssembler();
  const NativeOperand size = vectors.rawSource(0, NativeDataType::F).replicate(source(0).swizzle[CHANNEL_X]);
  const NativeOperand field = vectors.destination(0, NativeDataType::UD);

  vectors.copyOldValue(a, 0, {});
  // The accumulator's 0.5 turns the truncating conversion to integer into rounding, as mac adds it
  // to the product. A size of 2.3 gives 2.3 * 8 + 0.5 = 18.9, so 18 eighths, and the shift makes
  // that 18 << 8 = 4608.
  a.mov(acc(), immF(0.5f));
  if (a.isP8()) {
    // Its arithmetic doesn't convert.
    a.mac(field.f(), size, immF(POINT_SIZE_UNITS));
    a.mov(field, field.f());
  } else {
    a.mac(field, size, immF(POINT_SIZE_UNITS));
  }
  a.shl(field, field, immUD(POINT_SIZE_SHIFT));
  return a.status();
}

MessageNode::MessageNode(IlArena& arena, u32 width, u32 rowCount)
    : IlInstruction(IlKind::MESSAGE_NODE, OutputOpcode::WRITEURB, width, il_trait::SIDE_EFFECT) {
  // Too many rows leave the node without operands. The header takes one register more, hence
  // rowCount + 1.
  if (rowCount <= MAX_ROWS) setupOperands(arena, OperandShape().sources(rowCount + 1, 1).payload(rowCount + 1));
}

void MessageNode::addPayloadSlots(PayloadSlotMap& map) const {
  map.forwardable = true;
  map.headerUnits = 1;
  // Row r has slot r behind the one header unit, which matches register m + 1 + r in emit().
  for (u32 row = 0; row < rowCount(); ++row) map.add(row);
}

Status MessageNode::emit(KernelCodeEmitter& emitter) const {
  if (executionWidth() != VERTEX_PAIR_CHANNELS) return STATUS_INVALID;
  const VectorEmitter vectors(*this, emitter);
  const Assembler a = vectors.plainAssembler();
  const u32 m = vectors.messageRegister();

  for (u32 row = 0; row < rowCount(); ++row) {
    if (testEmbeddedBit(row)) continue;
    a.mov(mrf(m + 1 + row), vectors.rawSource(row, NativeDataType::F)).maskControl(vectors.maskControl());
  }
  // The header is written whole, whichever channels are enabled.
  a.mov(mrf(m), vectors.rawSource(rowCount(), NativeDataType::F)).noMask();
  a.send(nullReg().ud(), m,
         UrbWriteMessage{.messageLength = rowCount() + 1,
                         .offset = offset_,
                         .endOfThread = lastChunk_,
                         .complete = lastChunk_,
                         .used = true,
                         .swizzle = UrbSwizzle::INTERLEAVE});
  return a.status();
}

}  // namespace norl3d
