#include <algorithm>

#include "norl3d/kernels/written/clip_writer.h"

// How the clip kernel writes its result. Each vertex takes one URB entry, whose last write asks for the next handle.
namespace norl3d {

using namespace isa;
using namespace vertex_control;
using enum ConditionModifier;

namespace {

constexpr u32 HEADER_REGISTER = 2;
constexpr u32 FIRST_DATA_REGISTER = 3;

constexpr NativeOperand messageRow(u32 row) { return mrf(FIRST_DATA_REGISTER + row); }

constexpr UrbWriteMessage partOfVertex(u32 rows) { return {.messageLength = 1 + rows}; }

constexpr UrbWriteMessage restOfVertex(u32 rows, u32 offset) {
  return {.messageLength = 1 + rows,
          .responseLength = 1,
          .offset = offset,
          .complete = true,
          .used = true,
          .allocate = true};
}

// Gives the handle that the last vertex asked for back, unused.
constexpr UrbWriteMessage END_OF_THREAD{.messageLength = 2, .endOfThread = true, .complete = true};

// Platform 7's threads take turns at the URB, and start without a handle.
constexpr UrbWriteMessage SYNC{.responseLength = 1, .allocate = true, .opcode = UrbOpcode::SYNC};
constexpr UrbWriteMessage SYNC_AND_END{.endOfThread = true, .opcode = UrbOpcode::SYNC};
constexpr UrbWriteMessage ALLOCATE{.responseLength = 1, .allocate = true};
constexpr u32 HANDLE_IS_GRANTED = 1u << 31;

constexpr u32 SINGLE_POINT = topologyBits(HardwareTopology::POINT_LIST) | PRIMITIVE_START | PRIMITIVE_END;
constexpr u32 FAN_VERTEX = topologyBits(HardwareTopology::TRIANGLE_FAN);

// A placeholder is a point with a header that is not a number, so that nothing is drawn of it.
constexpr u32 PLACEHOLDER_ROWS = 2;
constexpr u32 PLACEHOLDER_INVERSE_W = 0x7FC00001;

}  // namespace

// A point is dropped, or passed on as it came.
void ClipKernelWriter::emitPointKernel() const {
  const Label outside = scalar_.newLabel();
  const auto copyRows = [&](u32 first, u32 count) {
    for (u32 i = 0; i < count; ++i) row_.mov(messageRow(i).ud(), r_.input(0, {.row = first + i}).ud());
  };
  compare(Z, r_.outcodes.d(), 0);
  jump(outside, !onFlag());
  set(r_.controlWord, SINGLE_POINT);
  emitMessageHeader();

  const u32 leading = std::min(plan_.vertexRows, maxMessageRows());
  const u32 rest = plan_.vertexRows - leading;
  copyRows(0, leading);
  sendToUrb(partOfVertex(leading));
  copyRows(leading, rest);
  sendToUrb(restOfVertex(rest, leading));
  jump(end_);

  scalar_.bind(outside);
  emitPlaceholderVertex();
}

void ClipKernelWriter::emitLineVertices() const {
  emitOutputTopology();
  testListSelector();
  pointAtCurrentList(VERTEX);
  emitUrbHandleSetupP7();
  emitLineSegment();
}

void ClipKernelWriter::emitPolygonFan() const {
  const Label next = scalar_.newLabel();
  emitUrbHandleSetupP7();
  testListSelector();
  set(r_.controlWord, FAN_VERTEX | PRIMITIVE_START);
  pointAtCurrentList(VERTEX);

  scalar_.bind(next);
  compare(Z, r_.vertexCount.d(), 1);
  scalar_.or_(r_.controlWord, r_.controlWord, immUD(PRIMITIVE_END)).pred();
  emitMessageHeader();
  emitVertex();
  countDown(r_.vertexCount);
  advance(VERTEX);
  awaitUrbHandle();
  set(r_.controlWord, FAN_VERTEX);
  jump(next, onFlag());
}

void ClipKernelWriter::emitPolygonEdges() const {
  const Label next = scalar_.newLabel();
  const Label edgeDone = scalar_.newLabel();
  const NativeOperand listBytes = r_.scratch.uw();
  emitOutputTopology();
  testListSelector();
  pointAtCurrentList(VERTEX);
  pointAtCurrentList(OUTPUT);
  scalar_.mov(listBytes.ud(), r_.vertexCount);
  scalar_.mul(listBytes, listBytes, immUW(ClipSlot::BYTES));
  scalar_.add(OUTPUT.address(), OUTPUT.address(), listBytes);
  // This closes the outline. Only the first list can be full, and then the copy lands in the spent second one.
  copySlot(OUTPUT.slot(), VERTEX.slot(), NativeDataType::F);
  emitUrbHandleSetupP7();

  scalar_.bind(next);
  compare(NZ, VERTEX.slot().edgeFlag(), 0);
  jump(edgeDone, !onFlag());
  emitLineSegment();
  scalar_.bind(edgeDone);
  advance(VERTEX, !onFlag());
  countDown(r_.vertexCount);
  jump(next, onFlag());
}

void ClipKernelWriter::emitPolygonPoints() const {
  const Label next = scalar_.newLabel();
  const Label pointDone = scalar_.newLabel();
  emitOutputTopology();
  testListSelector();
  pointAtCurrentList(VERTEX);
  emitUrbHandleSetupP7();

  scalar_.bind(next);
  awaitUrbHandle();
  compare(NZ, VERTEX.slot().edgeFlag(), 0);
  emitControlWord(PRIMITIVE_START | PRIMITIVE_END);
  jump(pointDone, !onFlag());
  emitMessageHeader();
  emitVertex();
  scalar_.bind(pointDone);
  countDown(r_.vertexCount);
  advance(VERTEX);
  jump(next, onFlag());
}

// In place of a primitive that is clipped away, if the key asks for it.
void ClipKernelWriter::emitPlaceholderVertex() const {
  if (!key_.emitPlaceholder) return;
  set(r_.controlWord, SINGLE_POINT);
  emitMessageHeader();
  set(messageRow(0).d(), 0, row_.defaults().size);
  set(messageRow(0).d().at(HEADER_POSITION.element + CHANNEL_W), PLACEHOLDER_INVERSE_W);
  sendToUrb(restOfVertex(PLACEHOLDER_ROWS, 0));
}

// On platform 7 a thread that drops its primitive has no handle to give back, but must still take its turn.
void ClipKernelWriter::emitEpilogue() const {
  const bool takesTurns = scalar_.platform() == PlatformId::P7;
  if (!takesTurns) scalar_.bind(end_);
  awaitUrbHandle();
  emitMessageHeader();
  sendToUrb(END_OF_THREAD);
  if (!takesTurns) return;
  scalar_.bind(end_);
  emitMessageHeader();
  sendToUrb(SYNC_AND_END);
}

// For lines and for the points of a polygon. Those of a back face say so, since the setup unit cannot tell.
void ClipKernelWriter::emitOutputTopology() const {
  using enum HardwareTopology;
  const bool points = plan_.fillMode == FillMode::POINTS;
  set(r_.topologyBits, topologyBits(points ? POINT_LIST : LINE_STRIP));
  if (!plan_.isUnfilled()) return;
  compare(G, r_.normal.at(CHANNEL_Z), 0);
  set(r_.topologyBits, topologyBits(points ? POINT_LIST_BACK_FACING : LINE_STRIP_BACK_FACING)).pred();
}

void ClipKernelWriter::emitControlWord(u32 ends) const {
  set(r_.controlWord, ends);
  scalar_.or_(r_.controlWord, r_.controlWord, r_.topologyBits);
}

// From the slot at VERTEX to the next, where it leaves VERTEX. The flag stays as it is.
void ClipKernelWriter::emitLineSegment() const {
  for (u32 end : {PRIMITIVE_START, PRIMITIVE_END}) {
    awaitUrbHandle();
    emitControlWord(end);
    emitMessageHeader();
    emitVertex();
    if (end == PRIMITIVE_START) advance(VERTEX);
  }
}

// Writes the vertex of the slot at VERTEX, behind a message header that is already in place.
void ClipKernelWriter::emitVertex() const {
  const NativeOperand headerPosition = inClipSpace() ? r_.scratch : VERTEX.slot().position();
  if (inClipSpace()) vector_.mov(headerPosition, VERTEX.slot().position());
  vector_.mov(messageRow(0).ud(), r_.input(0).ud());
  if (inClipSpace()) emitProjection(headerPosition);
  vector_.mov(messageRow(0).at(HEADER_POSITION.element), headerPosition);

  u32 rowsSent = 0;
  for (u32 index = 0; index < key_.attributeCount; ++index) {
    const VertexLocation location = VertexLocation::ofAttribute(index);
    emitAttribute(messageRow(location.row - rowsSent).at(location.element), index);
    if (VertexLocation::ofAttribute(index + 1).row - rowsSent == maxMessageRows()) {
      rowsSent = maxMessageRows();  // the rest of the longest vertex fits into one more message
      sendToUrb(partOfVertex(rowsSent));
    }
  }
  sendToUrb(restOfVertex(plan_.vertexRows - rowsSent, rowsSent));
}

void ClipKernelWriter::emitAttribute(const NativeOperand& target, u32 index) const {
  const ClipKernelKey::Attribute& attribute = key_.attributes[index];
  const auto valueAt = [&](u32 vertex) { return r_.input(vertex, VertexLocation::ofAttribute(index)); };
  if (attribute.kinds[CHANNEL_X] == DeclarationKind::POSITION) {
    vector_.mov(target, VERTEX.slot().position());
  } else if (!attribute.interpolated) {
    vector_.mov(target.ud(), valueAt(0).ud());
  } else if (attribute.mode == InterpolationMode::FLAT) {
    vector_.mov(target.ud(), valueAt(plan_.provokingVertex).ud());
  } else {
    const NativeOperand weights = VERTEX.slot().weights();
    swizzled_.mul(acc(), weights.replicate(0), valueAt(0));
    for (u32 vertex = 1; vertex < plan_.vertexCount; ++vertex) {
      swizzled_.mac(vertex + 1 == plan_.vertexCount ? target : acc(), weights.replicate(vertex), valueAt(vertex));
    }
  }
}

// Waits for the thread's turn. If that does not bring a handle, one is asked for.
void ClipKernelWriter::emitUrbHandleSetupP7() const {
  if (scalar_.platform() != PlatformId::P7) return;
  emitMessageHeader();
  sendToUrb(SYNC);
  compare(GE, r_.urbHeader.d(), 0);
  emitIf(NativeOpcode::IF);
  sendToUrb(ALLOCATE);
  emitElse();
  scalar_.and_(r_.urbHeader, r_.urbHeader, immUD(~HANDLE_IS_GRANTED));
  emitEndif();
}

void ClipKernelWriter::emitMessageHeader() const { row_.mov(mrf(HEADER_REGISTER).ud(), r_.urbHeader); }

void ClipKernelWriter::awaitUrbHandle() const { awaitResponse(r_.urbHeader, row_.defaults().size); }

void ClipKernelWriter::sendToUrb(const UrbWriteMessage& message) const {
  row_.send(message.endOfThread ? nullReg().ud() : r_.urbHeader, HEADER_REGISTER, message)
      .maskControl(MaskControl::NORMAL);
}

u32 ClipKernelWriter::maxMessageRows() const {
  return scalar_.code().kernelLimits().maxMessageRegisters - FIRST_DATA_REGISTER;
}

}  // namespace norl3d
