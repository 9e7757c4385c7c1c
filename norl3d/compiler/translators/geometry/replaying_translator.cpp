/*
 * Holds back the emitted vertices in scratch memory and sends them on once their number is final.
 * emitVertex() saves a record, endPrimitive() marks the last saved vertex as a strip end, and
 * endThread() announces the primitives, gets a URB handle and replays the records through stream
 * output and URB writes. With a static vertex count the bookkeeping is in members of the
 * translator, otherwise in the state register, a bit set of strip ends and a counter register. The
 * handshake has to follow the last save and precede the first replayed vertex.
 */
#include "norl3d/compiler/translators/geometry/replaying_translator.h"

#include <algorithm>

#include "norl3d/compiler/native/isa.h"

namespace norl3d {
namespace {

using enum NodeOpcode;
using namespace vertex_control;
using Condition = CompareCondition;

constexpr u32 CUT_SET_REGISTERS = GeometryCompileLayout::CUT_SET_REGISTERS;
// One bit for each vertex that can be saved at run time, which also caps the number of vertices
// there.
constexpr u32 CUT_SET_BITS = CUT_SET_REGISTERS * isa::VECTOR_BYTES * 8;

}  // namespace

void ReplayingGeometryTranslator::emitPrologue() {
  constexpr u32 LOW_BYTE_MASKS = 0x08040201, HIGH_BYTE_MASKS = 0x80402010;
  GeometryTranslator::emitPrologue();
  if (!dynamicVertexCount_) return;
  const VectorBuilder& b = builder();
  for (u32 k = 0; k < CUT_SET_REGISTERS; ++k) b.alu(MOV_I, cutSet().part(k), 0u);
  b.join(cutSet(), CUT_SET_REGISTERS);
  // From the low byte up, the two constants hold 1, 2, 4, 8 and 16, 32, 64, 128, a byte for each
  // bit of a byte. The first move writes the whole register, so y has to be set after it.
  b.alu(MOV_I, byteMasks(), LOW_BYTE_MASKS);
  b.alu(MOV_I, byteMasks().only(MASK_Y), HIGH_BYTE_MASKS);
  b.alu(MOV_I, completePrimitives(), 0u);
}

// Saving.

void ReplayingGeometryTranslator::emitVertex() {
  saveVertex();
  const u32 limit = program_.getMaxOutputVertices();
  if (!dynamicVertexCount_) {
    endsStrip_.push_back(false);
    // In a strip, each vertex from the first complete primitive on completes another one. With
    // three vertices per primitive, a strip of five adds 0, 0, 1, 1, 1, which makes three
    // triangles.
    completePrimitiveCount_ += stripVertexCount_ >= verticesPerPrimitive_;
    if (verticesEmitted_ == limit) {
      // The flag may be set only after the call, since endThread() returns at once when it finds
      // it set.
      endThread();
      endedThread_ = true;
    }
    return;
  }
  // The save must come before this, because it takes the old count as the number of the record.
  // The static count already includes the vertex, so saveVertex() subtracts one there.
  countVertexAtRunTime();
  builder()
      .when(testState(STRIP_COUNT, Condition::GREATER_EQUAL, verticesPerPrimitive_))
      .alu(UADD_I, completePrimitives(), completePrimitives(), 1u);
  lowering().ifThen(testState(VERTEX_COUNT, Condition::GREATER_EQUAL, std::min(limit, CUT_SET_BITS)),
                    [&] { endThread(); });
}

// A cut before the first vertex has nothing to mark, and a second cut in a row just marks the same
// vertex again.
void ReplayingGeometryTranslator::endPrimitive() {
  if (!dynamicVertexCount_) {
    if (!endsStrip_.empty()) endsStrip_.back() = true;
    return;
  }
  const VectorBuilder& b = builder();
  lowering().ifThen(testState(VERTEX_COUNT, Condition::GREATER, 0), [&] {
    // The count is one ahead of the vertex numbers: after three saved vertices, bit 2 is set.
    const VectorValue lastVertex = b.result(0);
    b.alu(IADD_I, lastVertex, state().channel(VERTEX_COUNT), static_cast<u32>(-1));
    b.add<IlGsBitSetInstruction>(GeometryOpcode::SETBITSET, GEOMETRY_WIDTH, 1u)
        .to(cutSet())
        .fromAll(lastVertex, cutSet(), byteMasks());
  });
}

// Saving, loading and the URB write all go by this order, so a row has the same place in the
// record and in the entry.
std::vector<VectorValue> ReplayingGeometryTranslator::recordRows() const {
  std::vector<VectorValue> rows = headerRows();
  for (const u32 output : program_.getOutputSet()) rows.push_back(stagedOutput(output));
  return rows;
}

VectorValue ReplayingGeometryTranslator::recordOffset(const VectorValue& number) const {
  // The offset must stay out of result 0, which every scratch read in loadSavedVertex() overwrites
  // while the offset is still needed. With five rows in a record, record 4 starts 20 row strides
  // in.
  const VectorValue offset = builder().result(1);
  builder().alu(IMUL_I_16BITRESULT, offset, number, static_cast<u32>(recordRows().size()) * operands().rowStride());
  return offset;
}

// Without URB output the header rows of a record stay unused.
void ReplayingGeometryTranslator::saveVertex() {
  const VectorBuilder& b = builder();
  if (options_.urbOutputEnabled) emitVertexHeader();
  for (const u32 output : program_.getOutputSet()) loadOutput(output);

  const std::vector<VectorValue> rows = recordRows();
  const u32 rowCount = static_cast<u32>(rows.size());
  const std::optional<VectorValue> offset =
      dynamicVertexCount_ ? std::optional(recordOffset(state().channel(VERTEX_COUNT))) : std::nullopt;
  // Skipping the header rows does not move the others, because loadSavedVertex() reads records of
  // the full size in either case.
  for (u32 row = options_.urbOutputEnabled ? 0 : static_cast<u32>(headerRows().size()); row < rowCount; ++row) {
    const u32 rowOfFirstRecord = layout_.firstExtraScratchRow() + row;
    if (offset) {
      b.alu(IADD_I, b.address(), *offset, rowOfFirstRecord * operands().rowStride());
      b.transfer(MoveOpcode::WRITEBLOCKSCRATCHREG).fromAll(b.header(), rows[row], b.address());
    } else {
      // With five rows in a record, row 1 of the third vertex goes to the first extra row plus 1 +
      // 2 * 5 = 11.
      operands().writeScratchRow(rowOfFirstRecord + (verticesEmitted_ - 1) * rowCount, rows[row]);
    }
  }
}

// Replaying.

void ReplayingGeometryTranslator::loadSavedVertex(u32 firstRow, const std::optional<VectorValue>& offset) {
  // A static replay picks the record by `firstRow` and has no offset; a replay at run time passes
  // 0 and lets the offset pick it. The caller must have counted the vertex in its strip, since the
  // calls after the loop decide by that count whether a primitive is complete.
  const VectorBuilder& b = builder();
  u32 row = layout_.firstExtraScratchRow() + firstRow;
  for (const VectorValue& value : recordRows()) {
    operands().readScratch(b.result(0), row++, offset, ScratchArea::OUTPUTS);
    b.move(value, b.result(0));
  }
  countGeneratedPrimitive();
  if (options_.streamOutput) streamOutVertex();
}

void ReplayingGeometryTranslator::passVertexOn(bool endsStrip) {
  if (!options_.urbOutputEnabled) return;
  if (endsStrip) changeHeaderWord(PRIMITIVE_END);
  writeHeaderWord();
  // Each of these writes also allocates the entry for a next vertex. One handle is therefore left
  // after the last vertex, and the final write in endThread() gives it back.
  writeUrbEntry(NEXT_ENTRY, recordRows());
}

void ReplayingGeometryTranslator::replayStatically() {
  const u32 rowCount = static_cast<u32>(recordRows().size());
  // The strip count is built up anew, so that stream output sees each vertex at the place in its
  // strip that it had when it was emitted.
  stripVertexCount_ = 0;
  for (u32 vertex = 0; vertex < verticesEmitted_; ++vertex) {
    ++stripVertexCount_;
    loadSavedVertex(vertex * rowCount, std::nullopt);
    takeFlatOutputsFromNewestVertex(vertex);
    // The last vertex closes its strip even if the program made no cut after it.
    passVertexOn(endsStrip_[vertex] || vertex + 1 == verticesEmitted_);
    if (endsStrip_[vertex]) stripVertexCount_ = 0;
    if (!options_.urbOutputEnabled) continue;
    // Prepares the word for the next vertex. A strip of three vertices thus goes out with the
    // start mark, no mark, and the end mark.
    endsStrip_[vertex] ? changeHeaderWord(PRIMITIVE_START, PRIMITIVE_END) : changeHeaderWord(0, PRIMITIVE_START);
  }
}

void ReplayingGeometryTranslator::replayAtRunTime() {
  const VectorBuilder& b = builder();
  const VectorValue vertex{layout_.replayCounterRegister}, isCut = b.result(2);
  // Marks the last saved vertex, so the loop needs no test of its own for an open strip at the
  // end.
  endPrimitive();
  setState(STRIP_COUNT, 0);
  b.alu(MOV_I, vertex, 0u);
  lowering().lowerLoop();
  b.compare(UCMP, Condition::GREATER_EQUAL, b.flag(), vertex, state().channel(VERTEX_COUNT));
  lowering().breakIf(b.flag());

  b.alu(UADD_I, state().only(channelBit(STRIP_COUNT)), state(), 1u);
  loadSavedVertex(0, recordOffset(vertex));
  b.add<IlGsBitSetInstruction>(GeometryOpcode::GETBITSET, GEOMETRY_WIDTH, 1u)
      .to(isCut)
      .fromAll(vertex, cutSet(), byteMasks());
  b.compare(UCMP_I, Condition::NOT_EQUAL, b.flag(), isCut.x(), 0u);
  lowering().ifElse(
      b.flag(),
      [&] {
        // The reset has to wait until loadSavedVertex() has used the count for this vertex.
        setState(STRIP_COUNT, 0);
        passVertexOn(true);
        changeHeaderWord(PRIMITIVE_START, PRIMITIVE_END);
      },
      [&] {
        passVertexOn(false);
        changeHeaderWord(0, PRIMITIVE_START);
      });
  b.alu(UADD_I, vertex, vertex, 1u);
  lowering().lowerEndLoop();
}

// A thread that has ended at its vertex limit has nothing left to replay when the program ends.
void ReplayingGeometryTranslator::endThread() {
  // At run time the flag stays false: the exit at the limit is only a branch in the kernel, and
  // the end of the program needs a replay of its own.
  if (endedThread_) return;
  // No replay may take over what an earlier one has read.
  bumpScratchGeneration(ScratchArea::OUTPUTS);
  changeHeaderWord(PRIMITIVE_START, PRIMITIVE_END);
  synchronizeUrb();
  dynamicVertexCount_ ? replayAtRunTime() : replayStatically();
  if (options_.streamOutput) writeStreamOutIndices(true);
  if (keepsStatistics()) writeStreamOutStatistics(true);
  // passVertexOn() has done nothing without URB output, so the end mark is still to be set.
  if (!options_.urbOutputEnabled) changeHeaderWord(PRIMITIVE_END);
  writeHeaderWord();
  writeUrbEntry(NO_ENTRY);
}

// The handshake with the unit.

// The reply has the handle in its first dword and the index of each stream-output buffer in the next four.
void ReplayingGeometryTranslator::synchronizeUrb() {
  const VectorBuilder& b = builder();
  const bool allocates = options_.urbOutputEnabled || features().has(Feature::GS_ALWAYS_ALLOCATES_URB);
  const bool hasReply = allocates || options_.streamOutput;
  const VectorValue reply = b.result(1);

  announcePrimitives();
  VectorInstruction sync = b.add<IlUrbInstruction>(GeometryOpcode::FF_SYNC, PAIR * GEOMETRY_WIDTH, 0u,
                                                   UrbWriteMessage{.responseLength = hasReply, .allocate = allocates});
  sync.from(messageHeader());
  if (!hasReply) return;
  sync.to(reply);
  b.split(reply, PAIR);
  if (options_.streamOutput) {
    forEachBuffer([&](u32 buffer, u32) {
      // Buffer 2 has dword 3, which is w of the first register, and buffer 3 has dword 4, which is
      // x of the second.
      const u32 dword = 1 + buffer;
      b.alu(IMOV, streamOutIndex(buffer), reply.part(dword / CHANNEL_COUNT).channel(dword % CHANNEL_COUNT));
    });
  }
  if (allocates) takeFirstHandle(reply);
}

// The count in y is for the statistics, which leave out the driver's own programs. That in x reserves room in the
// stream-output buffers, and has the number of vertices above it.
void ReplayingGeometryTranslator::announcePrimitives() {
  constexpr u32 VERTEX_COUNT_SHIFT = 16;
  const VectorBuilder& b = builder();
  // One multiplication yields both counts. With triangles the factor is 0x30001, and five of them
  // give 0xF0005: 5 primitives and 15 vertices.
  const u32 primitivesAndVertices = 1 + (verticesPerPrimitive_ << VERTEX_COUNT_SHIFT);
  const VectorValue counted = messageHeader().only(MASK_Y), streamed = messageHeader().only(MASK_X);

  b.split(messageHeader(), PAIR);
  if (dynamicVertexCount_) {
    if (!program_.isInternal()) b.alu(IMOV, counted, completePrimitives());
    if (options_.streamOutput) b.alu(UMUL_I, b.result(0), completePrimitives(), primitivesAndVertices).to(streamed);
  } else {
    if (!program_.isInternal()) b.alu(MOV_I, counted, completePrimitiveCount_);
    if (options_.streamOutput) b.alu(MOV_I, streamed, completePrimitiveCount_ * primitivesAndVertices);
  }
  b.join(messageHeader(), PAIR);
}

// The unit may answer without a handle, and an empty write must then allocate one.
void ReplayingGeometryTranslator::takeFirstHandle(const VectorValue& reply) {
  constexpr u32 HANDLE_VALID = 0x80000000;
  const VectorBuilder& b = builder();
  // The comparison is strict, so a reply with the valid bit but a handle of zero also takes the
  // path that allocates.
  b.compare(UCMP_I, Condition::GREATER, b.flag(), reply.x(), HANDLE_VALID);
  lowering().ifElse(
      b.flag(),
      [&] {
        b.split(messageHeader(), PAIR);
        b.alu(UAND_I, messageHeader().only(MASK_X), reply, ~HANDLE_VALID);
        b.join(messageHeader(), PAIR);
      },
      [&] { writeUrbEntry({.responseLength = 1, .allocate = true}); });
}

// Platform 7's stream output.

// The indices come with the handshake. The limits follow the place that they once had in the payload.
void GeometryTranslatorP7::loadStreamOutIndices() {
  builder().move({layout_.streamOutLimitRegister}, {layout_.streamOutStartRegister + 1});
}

// The unit reads the count from the primitive header word. At most 1024 vertices are counted at run time, so only the
// count of the translation can outgrow its field.
void GeometryTranslatorP7::countWrittenPrimitive() {
  constexpr u32 ONE_PRIMITIVE = 1 << 16, COUNT_FIELD = 0x7FF << 16;
  if (dynamicVertexCount_) {
    builder().alu(UADD_I, state().only(channelBit(HEADER_WORD)), state(), ONE_PRIMITIVE);
  } else {
    // The sum is masked so that a carry cannot reach the bits above the field: after 2047 the
    // count goes on from 0, and the other bits of the word are kept.
    primitiveHeader_ = (primitiveHeader_ & ~COUNT_FIELD) | ((primitiveHeader_ + ONE_PRIMITIVE) & COUNT_FIELD);
  }
}

StreamOutControl GeometryTranslatorP7::streamOutControl(bool firstVertex) const {
  const bool counts = firstVertex && program_.isInternal();
  return {.countsPrimitiveWritten = counts, .countsStorageNeeded = counts, .advancesIndices = !program_.isInternal()};
}

}  // namespace norl3d
