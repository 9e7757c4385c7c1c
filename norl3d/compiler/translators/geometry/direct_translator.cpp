/*
 * Translates vertex emissions into URB writes made on the spot, and ends the thread with the last
 * of them where it can. emitVertex counts the vertex, streams it out and passes it to writeVertex,
 * which asks the emission scan what comes next and so decides whether the entry can be completed
 * now. If not, the state register notes an open entry, and closeOpenEntry or endThread completes
 * it later. The P46 class at the end differs in where the stream-output indices come from.
 */
#include "norl3d/compiler/translators/geometry/direct_translator.h"

namespace norl3d {

using enum NodeOpcode;
using namespace vertex_control;
using Condition = CompareCondition;

std::vector<VectorValue> DirectGeometryTranslator::headerRows() const {
  std::vector<VectorValue> rows = GeometryTranslator::headerRows();
  if (options_.primitiveIdInHeader) rows.push_back({layout_.primitiveIdRegister});
  return rows;
}

// Reads the counter in the state register, which the prologue sets up only for a dynamic vertex
// count.
VectorFlag DirectGeometryTranslator::isAtVertexLimit() const {
  return testState(VERTEX_COUNT, Condition::GREATER_EQUAL, program_.getMaxOutputVertices());
}

void DirectGeometryTranslator::emitVertex() {
  // Counting comes first, so that the limit tests below already include this vertex.
  if (dynamicVertexCount_) countVertexAtRunTime();
  countGeneratedPrimitive();
  if (options_.streamOutput) {
    for (const u32 output : program_.getOutputSet()) loadOutput(output);
    streamOutVertex();
  }
  if (options_.urbOutputEnabled) writeVertex();
  if (dynamicVertexCount_) lowering().ifThen(isAtVertexLimit(), [&] { endThread(); });
}

void DirectGeometryTranslator::writeVertex() {
  // With a static count there is a single function, so the scan covers the whole program and the
  // last vertex is known here. Its write also ends the thread, so the memory writes must go out
  // before it, and vertexEndedThread_ keeps endThread from sending a second end.
  if (!dynamicVertexCount_ &&
      (verticesEmitted_ == scan_.countVertices() || verticesEmitted_ == program_.getMaxOutputVertices())) {
    changeHeaderWord(PRIMITIVE_END);
    writeBack();
    writeVertexRows(LAST_ENTRY);
    vertexEndedThread_ = true;
    return;
  }

  const bool isPoint = verticesPerPrimitive_ == 1;
  // The previous vertex's entry must be completed before this vertex's rows go out, and before the
  // limit test below can put PRIMITIVE_END into the header word.
  closeOpenEntry(false);
  if (dynamicVertexCount_ && !isPoint) lowering().ifThen(isAtVertexLimit(), [&] { changeHeaderWord(PRIMITIVE_END); });

  using Sequel = EmissionScan::Sequel;
  const Sequel sequel = scan_.sequelOf(currentInstructionIndex());
  // Remembers where the next emission stands, so that closeOpenEntry emits no run-time test there.
  if (sequel.kind == Sequel::VERTEX || sequel.kind == Sequel::CUT) foreseen_ = {currentFunction(), sequel.index};
  if (sequel.kind == Sequel::VERTEX) {
    writeVertexRows(NEXT_ENTRY);
    changeHeaderWord(0, PRIMITIVE_START);
  } else if (isPoint && sequel.kind != Sequel::CUT) {
    writeVertexRows(NEXT_ENTRY);
  } else if (sequel.kind == Sequel::UNKNOWN) {
    // Sends the rows without completing the entry; the cleared state tells the code that runs next
    // to do so.
    writeVertexRows({.used = true});
    setState(ENTRY_CLOSED, false);
  } else {
    // A cut or the end of the program follows, or the vertex is a point before a cut: this vertex
    // ends its primitive, and the header word is then set up for the start of another.
    changeHeaderWord(PRIMITIVE_END);
    writeVertexRows(NEXT_ENTRY);
    changeHeaderWord(PRIMITIVE_START, PRIMITIVE_END);
  }
}

void DirectGeometryTranslator::writeVertexRows(const UrbWriteMessage& control) {
  writeHeaderWord();
  emitVertexHeader();
  std::vector<VectorValue> rows = headerRows();
  for (const u32 output : program_.getOutputSet()) rows.push_back(loadOutput(output));
  // Must follow the loads, as it overwrites staged outputs that they have just filled. The
  // argument is the vertex's index from zero.
  takeFlatOutputsFromNewestVertex(verticesEmitted_ - 1);
  writeUrbEntry(control, rows);
}

void DirectGeometryTranslator::closeOpenEntry(bool endsPrimitive) {
  const bool leavesEntriesOpen = dynamicVertexCount_ && verticesPerPrimitive_ > 1;
  if (!leavesEntriesOpen || foreseen_ == Place{currentFunction(), currentInstructionIndex()}) return;
  lowering().ifThen(testState(ENTRY_CLOSED, Condition::EQUAL, false), [&] {
    if (endsPrimitive) changeHeaderWord(PRIMITIVE_END);
    writeHeaderWord();
    writeUrbEntry(NEXT_ENTRY);
    // After a cut the next vertex starts a primitive; otherwise it continues the one that is open.
    endsPrimitive ? changeHeaderWord(PRIMITIVE_START, PRIMITIVE_END) : changeHeaderWord(0, PRIMITIVE_START);
    setState(ENTRY_CLOSED, true);
  });
}

void DirectGeometryTranslator::endPrimitive() {
  if (options_.urbOutputEnabled) closeOpenEntry(true);
}

void DirectGeometryTranslator::endThread() {
  if (vertexEndedThread_) return;
  if (dynamicVertexCount_ || runsProgram()) writeBack();
  if (dynamicVertexCount_) changeHeaderWord(PRIMITIVE_END);
  writeHeaderWord();
  // With a static count, or without URB output, no entry can be open, so the thread ends without
  // one. Otherwise the state decides at run time whether the final write must still complete an
  // entry.
  if (!dynamicVertexCount_ || !options_.urbOutputEnabled) return writeUrbEntry(NO_ENTRY);
  lowering().ifElse(
      testState(ENTRY_CLOSED, Condition::EQUAL, false), [&] { writeUrbEntry(LAST_ENTRY); },
      [&] { writeUrbEntry(NO_ENTRY); });
}

// What the next thread will read. The thread waits for the last of these writes to land.
void DirectGeometryTranslator::writeBack() {
  const bool countsIds = options_.primitiveIdInMemory && program_.usesPrimitiveId();
  if (options_.streamOutput) writeStreamOutIndices(false);
  // The flag is true only when no primitive id write comes after the statistics.
  if (keepsStatistics()) writeStreamOutStatistics(!countsIds);
  if (countsIds) writePrimitiveId();
}

void DirectGeometryTranslator::writePrimitiveId() const {
  const VectorBuilder& b = builder();
  // Stores the id for the thread to come: with 41 in the register, 42 is written.
  const VectorValue next = b.result(0);
  b.alu(UADD_I, next, VectorValue{layout_.primitiveIdRegister}.x(), 1u);
  b.widen(next, PAIR);
  message(GeometryOpcode::PRIMITIVE_ID_WRITE).to(next).fromAll(b.header(), next);
}

// When primitives are counted, the payload has the number of the thread in place of each index.
void GeometryTranslatorP46::loadStreamOutIndices() {
  if (!options_.countPrimitives && !options_.indicesFromPayload) return GeometryTranslator::loadStreamOutIndices();
  const VectorBuilder& b = builder();
  forEachBuffer([&](u32 buffer, u32 k) {
    const VectorValue given = VectorValue{layout_.streamOutStartRegister}.channel(k);
    if (options_.countPrimitives) {
      // Thread number times vertices per thread: for thread 5 with two triangles each, 5 * (2 * 3)
      // = 30.
      b.alu(UMUL_I, b.result(0), given, primitivesPerInvocation_ * verticesPerPrimitive_).to(streamOutIndex(buffer));
    } else {
      b.alu(IMOV, streamOutIndex(buffer), given);
    }
  });
}

}  // namespace norl3d
