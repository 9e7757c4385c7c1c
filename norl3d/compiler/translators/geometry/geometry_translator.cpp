/*
 * Holds what the geometry translators share: the choice of class per platform, the prologue, the
 * handling of emissions and the pieces from which a vertex write is built. init settles whether
 * vertices can be counted while translating or must be counted by the kernel, and much of the rest
 * branches on that. In the static case the primitive header word is a member changed during
 * translation; in the dynamic case it is a channel of the state register, changed by emitted
 * instructions. Subclasses decide when vertices are written, through emitVertex, endPrimitive and
 * endThread.
 */
#include "norl3d/compiler/translators/geometry/geometry_translator.h"

#include "norl3d/compiler/translators/geometry/direct_translator.h"
#include "norl3d/compiler/translators/geometry/geometry_translator_p8.h"
#include "norl3d/mlib/arithmetic.h"

namespace norl3d {
namespace {

using enum NodeOpcode;
using namespace vertex_control;
using Condition = CompareCondition;

// Messages are sent at this full width, while arithmetic runs at half of it. That is why values
// are widened, joined or split by PAIR around them.
constexpr u32 CHIP_WIDTH = 2 * GEOMETRY_WIDTH;

// Zero for a topology that a kernel cannot write.
constexpr u32 verticesPerPrimitiveOf(Topology topology) {
  using enum Topology;
  switch (topology) {
    case POINT_LIST: return 1;
    case LINE_LIST:
    case LINE_STRIP: return 2;
    case TRIANGLE_LIST:
    case TRIANGLE_STRIP:
    case POLYGON:
    case RECTANGLE_LIST:
    case RECTANGLE_LIST_TILED: return 3;
    default: return 0;
  }
}

}  // namespace

// Builds the translator for the platform and initializes it. An unlisted platform leaves out as it
// was; a failing init leaves an object there that must not be used. The translator keeps
// references to the layout, the program and the options, so these must outlive it.
Status createGeometryTranslator(const FeatureWords& features, PlatformId platform, GeometryCompileLayout& layout,
                                const GeometryTokenProgram& program, const GeometryOptions& options,
                                std::unique_ptr<GeometryTranslator>& out) {
  switch (platform) {
    case PlatformId::P3:
      out = std::make_unique<GeometryTranslatorP3>(features, platform, layout, program, options);
      break;
    case PlatformId::P4:
    case PlatformId::P6:
      out = std::make_unique<GeometryTranslatorP46>(features, platform, layout, program, options);
      break;
    case PlatformId::P7:
      out = std::make_unique<GeometryTranslatorP7>(features, platform, layout, program, options);
      break;
    case PlatformId::P8:
      out = std::make_unique<GeometryTranslatorP8>(features, platform, layout, program, options);
      break;
    default: return STATUS_INVALID;
  }
  return out->init();
}

GeometryTranslator::GeometryTranslator(const FeatureWords& features, PlatformId platform, GeometryCompileLayout& layout,
                                       const GeometryTokenProgram& program, const GeometryOptions& options)
    : LoweringTranslator(features, platform, GEOMETRY_WIDTH, layout, &program),
      layout_(layout),
      program_(program),
      options_(options) {}

Status GeometryTranslator::init() {
  const Topology topology = program_.getOutputTopology();
  verticesPerPrimitive_ = verticesPerPrimitiveOf(topology);
  if (verticesPerPrimitive_ == 0) return STATUS_INVALID;

  RETURN_IF_FAILED(scan_.init(program_.getMainFunction()->getTokenStream(), true));
  // An emission under flow control may run any number of times, and one in another function
  // depends on its calls, so either makes the count a matter of run time.
  dynamicVertexCount_ = scan_.emitsUnderFlowControl() || program_.getFunctionCount() > 1;
  // With a static count each point is a whole primitive, so its header word carries both the start
  // and the end from the beginning.
  const bool isPoint = topology == Topology::POINT_LIST && !dynamicVertexCount_;
  primitiveHeader_ = topologyBits(hardwareTopology(topology)) | PRIMITIVE_START | (isPoint ? PRIMITIVE_END : 0);

  // When the vertex limit is below one primitive, nothing can be completed and there is nothing to
  // count.
  if (!options_.countPrimitives || program_.getMaxOutputVertices() < verticesPerPrimitive_) return STATUS_OK;
  // The number of primitives has to be a constant, which flow control around emissions rules out.
  if (scan_.emitsUnderFlowControl()) return STATUS_INVALID;
  const bool inStrips = topology == Topology::LINE_STRIP || topology == Topology::TRIANGLE_STRIP;
  primitivesPerInvocation_ = scan_.countStaticPrimitives(verticesPerPrimitive_, inStrips);
  return STATUS_OK;
}

Status GeometryTranslator::translateFunction(const ProgramFunction& function, IlInstructionList& list) {
  // The scan is redone for each function, because sequelOf is asked with instruction indices of
  // the function being translated.
  RETURN_IF_FAILED(scan_.init(function.getTokenStream(), function.isMain()));
  return LoweringTranslator::translateFunction(function, list);
}

void GeometryTranslator::lowerInstruction(const TokenInstruction& token, const TokenInstruction& opener) {
  if (isMainFunction() && !runsProgram()) return;
  if (!isEmission(token.opcode)) return LoweringTranslator::lowerInstruction(token, opener);
  // With a static count, emissions past the declared maximum are dropped here and produce no code,
  // cuts included. With a dynamic count the kernel has to test the limit itself.
  if (!dynamicVertexCount_ && verticesEmitted_ == program_.getMaxOutputVertices()) return;
  if (token.opcode != TokenOpcode::END_PRIMITIVE) {
    // The counters go up before emitVertex, so code below it finds the current vertex at
    // verticesEmitted_ - 1.
    ++verticesEmitted_;
    ++stripVertexCount_;
    emitVertex();
  }
  // An opcode that both emits and cuts passes through both branches, the vertex first.
  if (token.opcode != TokenOpcode::EMIT_VERTEX) {
    endPrimitive();
    stripVertexCount_ = 0;
    if (dynamicVertexCount_) setState(STRIP_COUNT, 0);
  }
}

void GeometryTranslator::emitEpilogue() { options_.passThrough ? writePassThroughVertex() : endThread(); }

// The prologue.

// The data port reads z of a header as an offset, so the thread's own header loses the topology that it has there.
void GeometryTranslator::emitPrologue() {
  const VectorBuilder& b = builder();
  setDefaults(layout_.outputRegisters);
  // The copy for messages must be taken before the next line clears z in the thread's own header,
  // since the topology is read from the copy later.
  b.withFlags(IL_NO_MASK).transfer(MoveOpcode::COPYREG, PAIR).to(messageHeader()).from(b.header());
  integer(GeometryOpcode::MOV_I, PAIR).to(b.header().only(MASK_Z)).from(0u);
  // This and keepStripTopology may read the topology from z of the message header, so both must
  // come before writeHeaderWord replaces it at the end.
  if (program_.usesPrimitiveId() || options_.primitiveIdInHeader) loadPrimitiveId();
  keepStripTopology();
  spillIndexedInputs();
  startStreamOutput();
  if (dynamicVertexCount_) {
    // Clears the counters, then sets the starting header word. No entry is open yet, so the first
    // emission finds nothing to complete.
    b.alu(MOV_I, state(), 0u);
    setState(HEADER_WORD, primitiveHeader_);
    setState(ENTRY_CLOSED, true);
  }
  writeHeaderWord();
}

// Each vertex brings the id of the primitive that first used it, so the newest vertex has the right one.
void GeometryTranslator::loadPrimitiveId() {
  constexpr u32 TOPOLOGY_FIELD = 0x1F;
  const VectorBuilder& b = builder();
  const VectorValue id{layout_.primitiveIdRegister}, work = b.result(0);
  const auto ofVertex = [&](u32 vertex) { return VectorValue{layout_.vertexPrimitiveIdRegisters[vertex]}; };
  // Ids grow from primitive to primitive, so the larger of two belongs to the newer vertex.
  const auto takeLarger = [&](u32 first, u32 second) {
    b.compare(ICMP, Condition::GREATER_EQUAL, b.flag(), ofVertex(first), ofVertex(second));
    b.alu(ISEL, id, b.flag(), ofVertex(first), ofVertex(second));
  };

  switch (program_.getInputPrimitive()) {
    case InputPrimitive::POINT: b.move(id, ofVertex(0)); return;
    case InputPrimitive::LINE: b.move(id, ofVertex(1)); return;
    case InputPrimitive::TRIANGLE: {
      if (options_.primitiveIdInHeader) return takeLarger(1, 2);
      // The larger id is not used here; the topology tells which vertex is newest: 1 in a reversed
      // strip triangle, otherwise 2. When primitives are counted, it is read from the alternative
      // header.
      const VectorValue header =
          options_.countPrimitives ? VectorValue{layout_.alternativeHeaderRegister} : messageHeader();
      integer(GeometryOpcode::AND_I, PAIR).to(work).fromAll(header.z(), TOPOLOGY_FIELD);
      b.split(work, PAIR);
      b.compare(UCMP_I, Condition::EQUAL, b.flag(), work, valueOf(HardwareTopology::TRIANGLE_STRIP_REVERSED));
      b.alu(USEL, id, b.flag(), ofVertex(1), ofVertex(2));
      return;
    }
    case InputPrimitive::LINE_ADJACENCY:
      b.move(id, ofVertex(2));
      if (!options_.primitiveIdInMemory) return;
      // An id of zero is kept as it came. Any other is replaced by the one read from memory.
      b.compare(UCMP_I, Condition::NOT_EQUAL, b.flag(), id.x(), 0u);
      return lowering().ifThen(b.flag(), [&] {
        message(GeometryOpcode::PRIMITIVE_ID_READ).to(work).from(b.header());
        b.split(work, PAIR);
        b.move(id, work);
      });
    // Vertices 0, 2 and 4 form the triangle itself and the odd ones are its neighbours.
    case InputPrimitive::TRIANGLE_ADJACENCY: return takeLarger(2, 4);
    default: b.fail();
  }
}

// The geometry unit hands a reversed triangle of a strip over as its vertices 0, 2 and 1, so that its newest vertex,
// whose flat attributes the triangle takes, is the second; the setup unit takes them from the last. The topology is
// kept for the last vertex's URB write, since the message header's z is the primitive header word from here on.
void GeometryTranslator::keepStripTopology() const {
  constexpr u32 TOPOLOGY_FIELD = 0x1F;
  if (options_.flatStripInputs == 0 || program_.getInputPrimitive() != InputPrimitive::TRIANGLE) return;
  const VectorBuilder& b = builder();
  const VectorValue header =
      options_.countPrimitives ? VectorValue{layout_.alternativeHeaderRegister} : messageHeader();
  const VectorValue work = b.result(0);
  // The mask keeps the low five bits, the topology, and drops whatever else z holds.
  integer(GeometryOpcode::AND_I, PAIR).to(work).fromAll(header.z(), TOPOLOGY_FIELD);
  b.split(work, PAIR);
  b.move({layout_.stripTopologyRegister}, work);
}

// Stream output takes each vertex with its own attributes, so only what the setup unit reads changes.
void GeometryTranslator::takeFlatOutputsFromNewestVertex(u32 vertex) const {
  constexpr u32 SECOND = 1, LAST = 2;
  if (options_.flatStripInputs == 0 || program_.getInputPrimitive() != InputPrimitive::TRIANGLE) return;
  // Only the third emission of a statically counted program is changed, because the setup unit
  // takes flat attributes from a triangle's last vertex.
  if (dynamicVertexCount_ || vertex != LAST) return;
  const VectorBuilder& b = builder();
  b.compare(UCMP_I, Condition::EQUAL, b.flag(), {layout_.stripTopologyRegister},
            valueOf(HardwareTopology::TRIANGLE_STRIP_REVERSED));
  const InputUsageSet& inputs = program_.getInputSet();
  for (const u32 input : inputs) {
    // Skips inputs that are not marked flat and those without an output of the same number, as
    // there is nothing to replace.
    if (input >= FLAT_INPUT_LIMIT || (options_.flatStripInputs >> input & 1) == 0 ||
        !program_.getOutputSet().isUsed(input)) {
      continue;
    }
    // Input registers are laid out vertex by vertex: with an extent of 4, input 3 of the second
    // vertex is entry 1 * 4 + 3 = 7.
    const VectorValue second{layout_.inputRegisters[SECOND * inputs.getExtent() + input]};
    // For a reversed triangle the second vertex's value replaces the staged output; otherwise the
    // output is selected onto itself and stays.
    b.alu(USEL, stagedOutput(input), b.flag(), second, stagedOutput(input));
  }
}

void GeometryTranslator::spillIndexedInputs() const {
  const InputUsageSet& inputs = program_.getInputSet();
  for (u32 vertex = 0; vertex < inputVertexCount(program_.getInputPrimitive()); ++vertex) {
    for (const u32 input : inputs) {
      const u32 row = vertex * inputs.getExtent() + input;
      // Registers cannot be addressed by a run-time index here, so such inputs are read from
      // scratch memory. Indirect input may reach any row, and then all used inputs are written.
      // The row number is the same as in inputRegisters.
      if (inputs.isIndexed(input) || program_.usesIndirectInput()) {
        operands().writeScratchRow(row, {layout_.inputRegisters[row]});
      }
    }
  }
}

// The state register and the messages.

VectorInstruction GeometryTranslator::integer(GeometryOpcode opcode, u32 span) const {
  return builder().add<IlGsIntegerInstruction>(opcode, GEOMETRY_WIDTH, span);
}

VectorInstruction GeometryTranslator::message(GeometryOpcode opcode, bool hasResponse) const {
  // Without a response the message has a destination span of zero.
  return builder().add<IlGsIntegerInstruction>(opcode, CHIP_WIDTH, hasResponse ? PAIR : 0);
}

// The result is in the builder's one flag, so it has to be used before another compare overwrites
// it.
VectorFlag GeometryTranslator::testState(u32 channel, Condition condition, u32 value) const {
  builder().compare(UCMP_I, condition, builder().flag(), state().channel(channel), value);
  return builder().flag();
}

void GeometryTranslator::setState(u32 channel, u32 value) const {
  builder().alu(MOV_I, state().only(channelBit(channel)), value);
}

void GeometryTranslator::countVertexAtRunTime() const {
  // One add advances both counters; the channel mask leaves the header word and the entry state
  // alone.
  builder().alu(UADD_I, state().only(channelBit(VERTEX_COUNT) | channelBit(STRIP_COUNT)), state(), 1u);
}

// Sets bits first and clears after, so a bit given in both ends up clear. A static count only
// updates the member and emits nothing, so the change reaches the message through the next
// writeHeaderWord. A mask of zero emits no instruction.
void GeometryTranslator::changeHeaderWord(u32 set, u32 clear) {
  if (!dynamicVertexCount_) {
    primitiveHeader_ = (primitiveHeader_ | set) & ~clear;
    return;
  }
  const VectorValue word = state().only(channelBit(HEADER_WORD));
  if (set != 0) builder().alu(UOR_I, word, state(), set);
  if (clear != 0) builder().alu(UAND_I, word, state(), ~clear);
}

void GeometryTranslator::writeHeaderWord() const {
  const VectorBuilder& b = builder();
  if (!dynamicVertexCount_) {
    integer(GeometryOpcode::MOV_I, PAIR).to(messageHeader().only(MASK_Z)).from(primitiveHeader_);
    return;
  }
  // Works on a copy, so that widening to the message's width leaves the state register as it is.
  const VectorValue pair = b.move(b.result(0), state());
  b.widen(pair, PAIR);
  integer(GeometryOpcode::MOV, PAIR).to(messageHeader().only(MASK_Z)).from(pair.channel(HEADER_WORD));
}

// Sends the rows in as many messages as needed, from the tail to the front. The front part goes
// last with the caller's control, so an entry is completed only after all its other rows are
// written. The earlier messages carry an offset and neither allocate nor complete.
void GeometryTranslator::writeUrbEntry(const UrbWriteMessage& control, std::span<const VectorValue> rows) const {
  constexpr u32 MAX_ROWS = 28;
  const auto write = [&](std::span<const VectorValue> chunk, const UrbWriteMessage& urbMessage) {
    VectorInstruction send = builder().add<IlUrbInstruction>(GeometryOpcode::URB_WRITE, CHIP_WIDTH,
                                                             static_cast<u32>(chunk.size()), urbMessage);
    for (const VectorValue& row : chunk) send.from(row);
    send.from(messageHeader());
    // An allocating write answers into x of the message header, which later writes send along in
    // turn.
    if (urbMessage.allocate) send.to(messageHeader().only(MASK_X));
  };
  while (rows.size() > MAX_ROWS) {
    // Offsets count pairs of rows, so the cut is rounded up to a whole pair. With a PAIR of 2, 31
    // rows are cut at 4: rows 4 to 30 go first at offset 2, then rows 0 to 3.
    const u32 first = alignUp(static_cast<u32>(rows.size()) - MAX_ROWS, PAIR);
    write(rows.subspan(first), {.offset = first / PAIR, .used = control.used && marksEveryChunkUsed()});
    rows = rows.first(first);
  }
  write(rows, control);
}

// The point is the header rows and the payload as it came, on every platform. The empty stream-output write lets the
// chip advance its indices.
void GeometryTranslator::writePassThroughVertex() {
  const VectorBuilder& b = builder();
  // A pass-through kernel exists for stream output, so without it the translation fails.
  if (!options_.streamOutput) b.fail();
  b.add<IlStreamOutInstruction>(CHIP_WIDTH, 0u, StreamOutControl{.advancesIndices = true});
  const u32 word = topologyBits(HardwareTopology::POINT_LIST) | PRIMITIVE_START | PRIMITIVE_END;
  // Setting word and clearing its complement replaces the whole header word, whatever init put
  // there.
  changeHeaderWord(word, ~word);
  writeHeaderWord();

  b.alu(MOV_I, {layout_.headerRow0Register}, 0u);
  b.alu(MOV_I, {layout_.headerRow1Register}, 0u);
  std::vector<VectorValue> rows = headerRows();
  // The payload registers are sent from register 0 upwards, as they are.
  for (u32 reg = 0; reg < layout_.payloadRegisterCount; ++reg) rows.push_back({reg});
  writeUrbEntry(LAST_ENTRY, rows);
}

// The vertex header.

std::vector<VectorValue> GeometryTranslator::headerRows() const {
  return {{layout_.headerRow0Register}, {layout_.headerRow1Register}};
}

void GeometryTranslator::emitVertexHeader() {
  const VectorBuilder& b = builder();
  const VectorValue row0{layout_.headerRow0Register}, row1{layout_.headerRow1Register};
  // The nth vertex emitted takes the header of the nth input vertex, so nothing is computed from
  // the outputs.
  if (options_.copiesInputHeaders) {
    const VectorValue inputHeader{layout_.vertexHeaderRegisters[verticesEmitted_ - 1]};
    b.move(row0, inputHeader.part(0));
    b.move(row1, inputHeader.part(1));
    return;
  }

  // Both rows start at zero, so a field whose output is not declared reads as zero. The calls
  // below fill y, z and w of the first row, then the position.
  b.alu(MOV_I, row0, 0u);
  b.alu(MOV_I, row1, 0u);
  emitRenderTargetIndex();
  emitViewportIndex();
  emitClipFlags();
  if (const std::optional<u32> position = findPosition()) emitPosition(loadOutput(*position), row0, row1);
}

std::optional<u32> GeometryTranslator::findPosition() const {
  const OutputUsageSet& outputs = program_.getOutputSet();
  for (const u32 output : outputs) {
    // An output counts only if all four of its channels are declared as position; the first such
    // output is taken.
    if (outputs[output].channelsOf(DeclarationKind::POSITION) == MASK_XYZW) return output;
  }
  return std::nullopt;
}

void GeometryTranslator::emitRenderTargetIndex() const {
  constexpr u32 HIGHEST_INDEX = 2047;
  const std::optional<OutputChannel> at =
      findLastChannel(program_.getOutputSet(), DeclarationKind::RENDER_TARGET_INDEX);
  if (!at) return;
  const VectorBuilder& b = builder();
  const VectorValue index = loadOutput(at->output).channel(at->channel), notNegative = b.result(0);
  // Clamps in two signed steps, first up to 0 and then down to the highest index: -3 becomes 0,
  // 5000 becomes 2047 and 12 stays 12.
  b.compare(ICMP_I, Condition::GREATER_EQUAL, b.flag(), index, 0u);
  b.alu(ISEL_I, notNegative, b.flag(), index, 0u);
  b.compare(ICMP_I, Condition::LESS_EQUAL, b.flag(), notNegative, HIGHEST_INDEX);
  b.alu(ISEL_I, VectorValue{layout_.headerRow0Register}.only(MASK_Y), b.flag(), notNegative, HIGHEST_INDEX);
}

void GeometryTranslator::emitViewportIndex() const {
  const std::optional<OutputChannel> at = findLastChannel(program_.getOutputSet(), DeclarationKind::VIEWPORT_INDEX);
  if (!at) return;
  builder().alu(IMOV, VectorValue{layout_.headerRow0Register}.only(MASK_Z),
                loadOutput(at->output).channel(at->channel));
}

// Lists the outputs with distance channels. One compare has room for PAIR of them; more make the
// build fail, and the empty list keeps emitClipFlags from going on.
std::vector<u32> GeometryTranslator::clipOutputs() const {
  const OutputUsageSet& outputs = program_.getOutputSet();
  std::vector<u32> found;
  for (const u32 output : outputs) {
    if (distanceChannelsOf(outputs[output]) != 0) found.push_back(output);
  }
  if (found.size() <= PAIR) return found;
  builder().fail();
  return {};
}

// One compare of both outputs, side by side in a register of the chip, gives the eight bits at once.
void GeometryTranslator::emitClipFlags() const {
  const std::vector<u32> outputs = clipOutputs();
  if (outputs.empty()) return;
  const VectorBuilder& b = builder();
  const VectorValue distances = b.result(0), bits = b.result(1);
  u32 declared = 0;
  // With a single output nothing is moved into the second part, yet the join reads both, so it has
  // to be defined beforehand.
  b.define(distances.part(1));
  for (u32 k = 0; k < outputs.size(); ++k) {
    b.move(distances.part(k), loadOutput(outputs[k]));
    // Collects the declared channels in the bit order of the compare, four bits for each output:
    // xyzw in the first and x in the second give 0xF | 0x1 << 4 = 0x1F.
    declared |= u32{distanceChannelsOf(program_.getOutputSet()[outputs[k]])} << k * CHANNEL_COUNT;
  }
  b.join(distances, PAIR);
  b.add<IlGsIntegerInstruction>(GeometryOpcode::FCMPN_I, CHIP_WIDTH, PAIR).to(b.flag()).fromAll(distances, 0.0f);
  integer(GeometryOpcode::FLAGTOREG).to(bits).from(b.flag());
  // The flags are inverted, so a bit is set where the compare did not hold. The mask then removes
  // channels that were never declared, whose contents mean nothing.
  b.alu(NOT, bits, bits);
  b.alu(UAND_I, VectorValue{layout_.headerRow0Register}.only(MASK_W), bits.x(), declared);
}

}  // namespace norl3d
