/*
 * Writes a thread's vertices to the stream-output buffers and keeps the counts that go with them.
 * startStreamOutput() loads the indices and counters and gives the window its start values.
 * streamOutVertex() then shifts each vertex in and, when a primitive is complete, writes it if it
 * fits into every buffer. Indices and counters stay in registers meanwhile, until the two methods
 * at the end send them out. Before each vertex the caller must have staged its outputs and counted
 * it in its strip, as the strip count alone tells whether the window holds a whole primitive.
 */
#include <algorithm>

#include "norl3d/compiler/native/vector_float.h"
#include "norl3d/compiler/translators/geometry/geometry_translator.h"

// Stream output takes whole primitives, so the kernel keeps the last vertices in a window of registers, the newest in
// the last slot. Each buffer has an index that counts vertices, and the statistics are four 64-bit counters.
namespace norl3d {
namespace {

using enum NodeOpcode;
using Condition = CompareCondition;

constexpr u32 STATISTICS_DWORDS = 8;
// The low channel of each counter. The first two are in the first register of the pair, the others in the second.
constexpr u32 PRIMITIVES_WRITTEN = CHANNEL_X;
constexpr u32 PRIMITIVES_NEEDED = CHANNEL_Z;
constexpr u32 PRIMITIVES_GENERATED = CHANNEL_X;
constexpr u32 INVOCATIONS = CHANNEL_Z;

// The message takes an entry's components from x on.
Swizzle swizzleFromFirst(ChannelMask components) {
  constexpr Swizzle SWIZZLES[] = {"xyzw", "yzww", "zwzw", "wyzw"};
  // An empty mask has no lowest bit and would index past the table, so it takes the first entry. A
  // mask of y and z starts at y and takes "yzww".
  return SWIZZLES[components == 0 ? 0 : std::countr_zero(components)];
}

// Skips unset entries and those without a register, so the entry count and the sources of a write,
// which both come from here, agree.
template <class Visit>
void forEachRegisterEntry(const StreamOutputDeclaration& declaration, Visit visit) {
  for (u32 index = 0; index < declaration.getEntryCount(); ++index) {
    const StreamOutputDeclaration::Entry& entry = *declaration.getEntry(index);
    if (entry.isSet && entry.hasRegister()) visit(entry);
  }
}

}  // namespace

bool GeometryTranslator::keepsStatistics() const {
  return options_.streamOutput || features().has(Feature::GS_COUNTS_PRIMITIVES);
}

// Each once.
std::vector<u32> GeometryTranslator::streamedOutputs() const {
  std::vector<u32> outputs;
  forEachRegisterEntry(*options_.streamOutput, [&](const StreamOutputDeclaration::Entry& entry) {
    const bool isNew = std::ranges::find(outputs, entry.outputRegister) == outputs.end();
    // An output number beyond the capacity has no place in the window. It is left out here, and
    // writeStreamOutVertices() makes the translation fail for it.
    if (isNew && entry.outputRegister < GeometryTokenProgram::OUTPUT_CAPACITY) outputs.push_back(entry.outputRegister);
  });
  return outputs;
}

void GeometryTranslator::startStreamOutput() {
  const VectorBuilder& b = builder();
  if (options_.streamOutput) {
    loadStreamOutIndices();
    for (const u32 output : streamedOutputs()) {
      // All slots are filled, because streamOutVertex() does not touch an output that the program
      // lacks, yet the writes still read it.
      for (u32 slot = 0; slot < verticesPerPrimitive_; ++slot) {
        b.alu(VFMOV_I, savedOutput(slot, output), PACKED_DEFAULT_VECTOR);
      }
    }
  }
  if (!keepsStatistics()) return;
  const VectorValue statistics{layout_.statisticsRegister};
  message(GeometryOpcode::STREAM_OUTPUT_STATISTICS_READ)
      .to(statistics)
      .from(b.header())
      .with<IlGsIntegerInstruction>([&](IlGsIntegerInstruction& read) {
        read.setOffsetByIndex(options_.countPrimitives || features().has(Feature::GS_COUNTS_PRIMITIVES));
        read.setElementStride(STATISTICS_DWORDS);
      });
  // The counters are later changed in one register at a time, so the pair of the response is
  // split.
  b.split(statistics, PAIR);
}

void GeometryTranslator::loadStreamOutIndices() {
  // The register goes by the buffer's own number, the message by its place among the buffers in
  // use. With buffers 0 and 2 in use, buffer 2 is read with index 1.
  forEachBuffer([&](u32 buffer, u32 k) {
    message(GeometryOpcode::STREAMED_VERTEX_BUFFER_INDEX_READ)
        .to(streamOutIndex(buffer))
        .from(builder().header())
        .with<IlGsIntegerInstruction>([&](IlGsIntegerInstruction& read) { read.setBufferIndex(k); });
    builder().split(streamOutIndex(buffer), PAIR);
  });
}

// Adds one to a 64-bit counter in two halves. The first addition leaves its overflow in the flag,
// and the second raises the high dword only where the flag is set: a low dword of 0xFFFFFFFF
// becomes 0 and the high one grows by 1. Nothing may change the flag in between.
void GeometryTranslator::incrementCounter(const VectorValue& counters, u32 lowChannel) const {
  const VectorFlag carry = builder().flag();
  integer(GeometryOpcode::UADD_I_O).to(carry).to(counters.only(channelBit(lowChannel))).fromAll(counters, 1u);
  integer(GeometryOpcode::UADD_I_P)
      .to(counters.only(channelBit(lowChannel + 1)))
      .fromAll(carry.channel(lowChannel), counters, 1u);
}

// With a static count the choice is made during the translation, so the kernel gets either the
// code of `then` without a branch or nothing. The test is not for equality, because every further
// vertex of a strip completes another primitive.
template <class Then>
void GeometryTranslator::ifPrimitiveIsComplete(Then then) {
  if (dynamicVertexCount_) {
    lowering().ifThen(testState(STRIP_COUNT, Condition::GREATER_EQUAL, verticesPerPrimitive_), then);
  } else if (stripVertexCount_ >= verticesPerPrimitive_) {
    then();
  }
}

void GeometryTranslator::countGeneratedPrimitive() {
  if (!keepsStatistics() || !features().has(Feature::GS_COUNTS_PRIMITIVES)) return;
  ifPrimitiveIsComplete([&] { incrementCounter({layout_.statisticsRegister + 1}, PRIMITIVES_GENERATED); });
}

// An output that the program does not have keeps its start value.
void GeometryTranslator::streamOutVertex() {
  const VectorBuilder& b = builder();
  for (const u32 output : streamedOutputs()) {
    if (!program_.getOutputSet().isUsed(output)) continue;
    // Goes from the oldest slot up, so that each value is copied before it is overwritten: with
    // three slots, 1 goes to 0, 2 to 1, and the new vertex to 2. Vertices of an earlier strip may
    // remain in the window, but the strip count holds back the write until new ones have replaced
    // them.
    for (u32 slot = 1; slot < verticesPerPrimitive_; ++slot) {
      b.move(savedOutput(slot - 1, output), savedOutput(slot, output));
    }
    b.move(savedOutput(verticesPerPrimitive_ - 1, output), stagedOutput(output));
  }
  ifPrimitiveIsComplete([&] { writeStreamOutPrimitive(); });
}

// Into every buffer.
VectorFlag GeometryTranslator::primitiveFits() const {
  const VectorBuilder& b = builder();
  const VectorValue overflows = b.result(0), end = b.result(1), limits{layout_.streamOutLimitRegister};
  // Overflows are counted over all buffers, so a single full one keeps the primitive out of every
  // buffer. With triangles and an index of 6, the end is 9: a limit of 9 still fits, a limit of 8
  // does not.
  b.alu(MOV_I, overflows, 0u);
  forEachBuffer([&](u32 buffer, u32) {
    b.alu(UADD_I, end, streamOutIndex(buffer).x(), verticesPerPrimitive_);
    b.compare(UCMP, Condition::GREATER, b.flag(), end, limits.channel(buffer));
    b.when(b.flag()).alu(UADD_I, overflows, overflows, 1u);
  });
  b.compare(UCMP_I, Condition::EQUAL, b.flag(), overflows, 0u);
  return b.flag();
}

// Every second triangle of a strip has its winding restored.
void GeometryTranslator::writeStreamOutPrimitive() {
  constexpr u32 TRIANGLE = 3;
  const VectorBuilder& b = builder();
  // Counted before the test for room, so this counter includes primitives that are not written,
  // while countWrittenPrimitive() runs only for those that fit.
  if (keepsStatistics()) incrementCounter({layout_.statisticsRegister}, PRIMITIVES_NEEDED);
  lowering().ifThen(primitiveFits(), [&] {
    countWrittenPrimitive();
    if (verticesPerPrimitive_ != TRIANGLE) return writeStreamOutVertices(false);
    // The third vertex of a strip completes a triangle that is written as it stands, the fourth
    // one that is reversed, and so on by turns. The code below makes the same choice from the
    // lowest bit of the count at run time.
    if (!dynamicVertexCount_) return writeStreamOutVertices(stripVertexCount_ % 2 == 0);
    b.alu(UAND_I, b.result(0), state().channel(STRIP_COUNT), 1u);
    b.compare(UCMP_I, Condition::EQUAL, b.flag(), b.result(0), 0u);
    lowering().ifElse(
        b.flag(), [&] { writeStreamOutVertices(true); }, [&] { writeStreamOutVertices(false); });
  });
}

void GeometryTranslator::countWrittenPrimitive() { incrementCounter({layout_.statisticsRegister}, PRIMITIVES_WRITTEN); }

StreamOutControl GeometryTranslator::streamOutControl(bool) const {
  return {.advancesIndices = options_.indicesFromPayload};
}

void GeometryTranslator::writeStreamOutVertices(bool reversed) const {
  const VectorBuilder& b = builder();
  u32 entries = 0;
  forEachRegisterEntry(*options_.streamOutput, [&](const StreamOutputDeclaration::Entry&) { ++entries; });
  for (u32 k = 0; k < verticesPerPrimitive_; ++k) {
    // Reversing keeps the first vertex and swaps the other two, so the slots are written in the
    // order 0, 2, 1.
    const u32 slot = reversed && k != 0 ? verticesPerPrimitive_ - k : k;
    VectorInstruction write = b.add<IlStreamOutInstruction>(PAIR * GEOMETRY_WIDTH, entries, streamOutControl(k == 0));
    forEachRegisterEntry(*options_.streamOutput, [&](const StreamOutputDeclaration::Entry& entry) {
      if (entry.outputRegister >= GeometryTokenProgram::OUTPUT_CAPACITY) b.fail();
      write.fromAll(streamOutIndex(entry.target),
                    savedOutput(slot, entry.outputRegister).swizzled(swizzleFromFirst(entry.componentMask)));
    });
    // A declaration without register entries still gets its message, but the indices stay where
    // they are.
    if (entries == 0) continue;
    // The index moves on after each vertex, so the next message writes behind this one.
    forEachBuffer([&](u32 buffer, u32) { b.alu(UADD_I, streamOutIndex(buffer), streamOutIndex(buffer).x(), 1u); });
  }
}

void GeometryTranslator::writeStreamOutIndices(bool waitsForCommit) const {
  const VectorBuilder& b = builder();
  forEachBuffer([&](u32 buffer, u32 k) {
    // The message takes a pair, so the index is copied to a temporary that can be widened without
    // touching its own register.
    const VectorValue pair = b.move(b.result(1), streamOutIndex(buffer));
    b.widen(pair, PAIR);
    VectorInstruction write = message(GeometryOpcode::STREAMED_VERTEX_BUFFER_INDEX_WRITE, waitsForCommit);
    // A write that waits has a response, which needs a destination although nothing reads it.
    if (waitsForCommit) write.to(b.result(0));
    write.fromAll(b.header(), pair).with<IlGsIntegerInstruction>([&](IlGsIntegerInstruction& instruction) {
      instruction.setOffsetByIndex(options_.countPrimitives);
      instruction.setBufferIndex(k);
      instruction.setElementStride(1);
    });
  });
}

void GeometryTranslator::writeStreamOutStatistics(bool waitsForCommit) const {
  const VectorBuilder& b = builder();
  const bool countsAll = features().has(Feature::GS_COUNTS_PRIMITIVES);
  const VectorValue pair = b.result(1);
  for (u32 k = 0; k < PAIR; ++k) b.move(pair.part(k), {layout_.statisticsRegister + k});
  // The invocation is added to the copy only, so the counters that the thread keeps do not include
  // it.
  if (countsAll) incrementCounter(pair.part(1), INVOCATIONS);
  b.join(pair, PAIR);
  VectorInstruction write = message(GeometryOpcode::STREAM_OUTPUT_STATISTICS_WRITE, waitsForCommit);
  if (waitsForCommit) write.to(b.result(0));
  write.fromAll(b.header(), pair).with<IlGsIntegerInstruction>([&](IlGsIntegerInstruction& instruction) {
    instruction.setOffsetByIndex(options_.countPrimitives || countsAll);
    instruction.setElementStride(STATISTICS_DWORDS);
  });
}

}  // namespace norl3d
