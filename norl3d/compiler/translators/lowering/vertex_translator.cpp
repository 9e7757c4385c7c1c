#include "norl3d/compiler/translators/lowering/vertex_translator.h"

#include <algorithm>

#include "norl3d/compiler/il/nodes/output_nodes.h"
#include "norl3d/tokens/token_program.h"

namespace norl3d {
namespace {

using enum NodeOpcode;
using Condition = CompareCondition;

}  // namespace

// An indexed input stays in its register as well, for the reads that name it outright.
void VertexTranslator::emitPrologue() {
  setDefaults(layout_.temporaryRegisters);
  setDefaults(layout_.outputRegisters);
  const InputUsageSet& inputs = tokenProgram()->getInputSet();
  for (const u32 input : inputs) {
    if (inputs.isIndexed(input)) operands().writeScratchRow(input, {layout_.inputRegisters[input]});
  }
}

void VertexTranslator::emitEpilogue() {
  std::vector<VectorValue> rows;
  if (key_.writesVertexHeader) {
    emitVertexHeader();
    for (u32 row = 0; row < layout_.headerRows.size(); ++row) rows.push_back(headerRow(row));
  }
  if (key_.passesPrimitiveId) rows.push_back({layout_.primitiveIdRegister});
  for (const u32 output : tokenProgram()->getOutputSet()) {
    rows.push_back(operands().loadOutput(output, builder().row(output)));
  }
  writeToUrb(rows);
}

void VertexTranslator::writeToUrb(std::span<const VectorValue> rows) const {
  const VectorBuilder& b = builder();
  const u32 total = static_cast<u32>(rows.size());
  if (total == 0) b.fail();
  for (u32 first = 0; first < total; first += MessageNode::MAX_ROWS) {
    const u32 count = std::min(total - first, MessageNode::MAX_ROWS);
    VectorInstruction message = b.add<MessageNode>(WIDTH, count);
    for (const VectorValue& row : rows.subspan(first, count)) message.from(row);
    message.from(b.header()).with<MessageNode>([&](MessageNode& node) {
      node.setOffset(first / 2);
      node.setLastChunk(first + count == total);
    });
  }
}

void VertexTranslator::emitVertexHeader() {
  const VectorBuilder& b = builder();
  const OutputUsageSet& outputs = tokenProgram()->getOutputSet();
  for (u32 row = 0; row < BASIC_HEADER_ROWS; ++row) b.alu(MOV_I, headerRow(row), 0u);

  if (const std::optional<OutputChannel> size = findLastChannel(outputs, DeclarationKind::POINT_SIZE)) {
    emitPointSize(operands().loadOutput(size->output, b.row(0)).channel(size->channel));
  }
  if (tokenProgram()->writesClipOrCullDistance()) emitClipFlags();

  const std::optional<u32> position = findPosition();
  if (!position) return;
  if (key_.replacesDepth) replacePositionDepth(*position);
  emitPosition(operands().loadOutput(*position, b.row(0)), headerRow(0), headerRow(1));
}

std::optional<u32> VertexTranslator::findPosition() const {
  const OutputUsageSet& outputs = tokenProgram()->getOutputSet();
  std::optional<u32> position;
  for (const u32 output : outputs) {
    if (outputs[output].channelsOf(DeclarationKind::POSITION) == MASK_XYZW) position = output;
  }
  return position;
}

VectorValue VertexTranslator::loadVertexConstant() const {
  return builder().replicate(builder().row(1), layout_.vertexConstantRegister);
}

void VertexTranslator::emitPointSize(const VectorValue& size) const {
  const VectorBuilder& b = builder();
  const VectorValue bounds = loadVertexConstant(), clamped = b.result(0);
  b.compare(FCMP, Condition::GREATER, b.flag(), size, bounds.x());
  b.alu(FSEL, clamped, b.flag().channel(CHANNEL_X), size, bounds.x());
  b.compare(FCMP, Condition::LESS, b.flag(), clamped.x(), bounds.y());
  b.alu(FSEL, clamped, b.flag().channel(CHANNEL_X), clamped.x(), bounds.y());
  b.add<PointSizeNode>(WIDTH).to(clamped).from(clamped.x());
  b.alu(OR, headerRow(0).only(MASK_W), headerRow(0), clamped.x());
}

// One bit for each distance, in their order. It is set for one that is negative or no number.
void VertexTranslator::emitClipFlags() const {
  const VectorBuilder& b = builder();
  const OutputUsageSet& outputs = tokenProgram()->getOutputSet();
  u32 bit = 1;
  for (const u32 output : outputs) {
    const ChannelMask distances = distanceChannelsOf(outputs[output]);
    if (distances == 0) continue;
    b.compare(FCMP_I, Condition::GREATER_EQUAL, b.flag(), operands().loadOutput(output, b.row(0)), 0.0f);
    for (u32 c = 0; c < CHANNEL_COUNT; ++c) {
      if (!hasChannel(distances, c)) continue;
      b.when(!b.flag().channel(c)).alu(UOR_I, headerRow(0).only(MASK_W), headerRow(0), bit);
      bit <<= 1;
    }
  }
}

void VertexTranslator::replacePositionDepth(u32 output) const {
  const VectorValue position = operands().loadOutput(output, builder().row(0));
  const VectorValue constant = loadVertexConstant();
  builder().alu(FMOV, position.only(MASK_Z), constant);
  operands().storeOutput(output, position);
}

void VertexTranslator::scalePassThroughDepth() const {
  const VectorValue constant = loadVertexConstant();
  builder().alu(FMUL, headerRow(1).only(MASK_Z), headerRow(1).w(), constant.z());
}

// The vertex is in its URB entry already, so only the header is written.
Status VertexTranslator::translateWithoutFunctions(IlInstructionList& list) {
  RETURN_IF_FAILED(startList(list));
  if (key_.writesPointSize) emitPointSize(VectorValue{layout_.inputRegisters[key_.pointSizeElement]}.x());
  if (key_.replacesDepth) scalePassThroughDepth();
  writeToUrb(std::array{headerRow(0), headerRow(1)});
  return finishList(list);
}

}  // namespace norl3d
