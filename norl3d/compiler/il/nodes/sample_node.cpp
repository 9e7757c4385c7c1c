/*
 * Builds sampler messages: parameters go into message registers behind a header, and a send brings
 * back the response. Two tables describe the opcodes, one for SampleNode and one for SampleNodeP8;
 * the form found there sizes the operands in the constructors and later steers emission. emit()
 * has the parameters written first, then fills the header unless the send takes it directly, and
 * sends. SampleNodeP8 has its own emitParameters(), which packs parameters by component. In both
 * classes the source behind the parameters is the header.
 */
#include "norl3d/compiler/il/nodes/sample_node.h"

#include <algorithm>

#include "norl3d/compiler/il/nodes/vector_emitter.h"
#include "norl3d/compiler/il/payload_slot_map.h"

namespace norl3d {

struct SampleNodeForm {
  NodeOpcode opcode;
  SamplerOperation operation;
  u8 parameterSources;
  u8 parameterRegisters;  // of the message, behind its header
  // Counted from source 0: these may be written by their producers straight into the message. Zero
  // turns that off in addPayloadSlots().
  u8 forwardableSources = 0;
};

namespace {

using namespace isa;
using enum NodeOpcode;
using Operation = SamplerOperation;

constexpr u32 SIMD8_PARAMETERS = 5;  // three coordinates, level, reference

constexpr SampleNodeForm FORMS[] = {
    {LOAD_L, Operation::LOAD, 1, 1, 1},
    {SAMPLE_L, Operation::LEVEL, 1, 1, 1},
    {SAMPLE_C_LZ, Operation::COMPARE, 2, 1, 1},
    {SAMPLE_G, Operation::GRADIENT, 3, 3, 3},
    {SAMPLE_LC_SIMD8, Operation::LEVEL_COMPARE, 2, SIMD8_PARAMETERS},
    {RESINFO_FLOAT, Operation::RESOURCE_INFO, 1, 1},
    {RESINFO_UINT, Operation::RESOURCE_INFO, 1, 1},
    {RESINFO_RCPFLOAT, Operation::RESOURCE_INFO, 1, 1},

    {LOAD_L_P7, Operation::LOAD, 1, 1, 1},
    {SAMPLE_L_P7, Operation::LEVEL, 2, 2, 1},
    {SAMPLE12_G_P7, Operation::GRADIENT, 2, 2, 1},
    {SAMPLE3_G_P7, Operation::GRADIENT, 3, 3, 1},
    {SAMPLE_LC_P7, Operation::LEVEL_COMPARE, 2, 2, 1},
    {RESINFO_UINT32_P7, Operation::RESOURCE_INFO, 1, 1, 1},
};

// An opcode can stand in both tables with another layout: SAMPLE_L fills one register in FORMS but
// two here, as the level gets a place of its own.
constexpr SampleNodeForm FORMS_P8[] = {
    {LOAD_L, Operation::LOAD, 1, 1},
    {SAMPLE_L, Operation::LEVEL, 1, 2},
    {SAMPLE_PL, Operation::LEVEL, 2, 2},
    {SAMPLE_C_LZ, Operation::LEVEL_COMPARE, 2, 2},
    {SAMPLE_G, Operation::GRADIENT, 3, 2},  // one more with three gradients
    {SAMPLE_PLC, Operation::LEVEL_COMPARE, 3, 2},
    {RESINFO_UINT, Operation::RESOURCE_INFO, 1, 1},
    {LOAD2DMS, Operation::LOAD, 2, 2},
    {SAMPLEINFO_UINT, Operation::SAMPLE_INFO, 0, 0},
    {SAMPLEINFO_UINT_EXTRA, Operation::SAMPLE_INFO, 0, 0},
    {SAMPLE_LC_P8, Operation::LEVEL_COMPARE, 2, 2},
};

const SampleNodeForm* findForm(std::span<const SampleNodeForm> forms, NodeOpcode opcode) {
  // An opcode that isn't listed yields null, and the constructors then leave the node without
  // operands.
  const auto found = std::ranges::find(forms, opcode, &SampleNodeForm::opcode);
  return found != forms.end() ? &*found : nullptr;
}

// Fills the message registers behind the header.
class ParameterWriter {
 public:
  ParameterWriter(const VectorEmitter& vectors, const Assembler& a, Operation operation)
      : vectors_(vectors),
        a_(a),
        numberType_(operation == Operation::LOAD || operation == Operation::RESOURCE_INFO ? NativeDataType::D
                                                                                          : NativeDataType::F) {}

  bool isEmbedded(u32 i) const { return vectors_.instruction().testEmbeddedBit(i); }

  // A source with its swizzle, and with its modifiers too. Only a move that modifies has to know the type.
  NativeOperand swizzled(u32 i) const {
    return vectors_.rawSource(i, NativeDataType::UD).swizzle(vectors_.instruction().source(i).swizzle);
  }
  NativeOperand modified(u32 i) const {
    const SourceOperand& operand = vectors_.instruction().source(i);
    return vectors_.source(i, operand.negate || operand.abs ? numberType_ : NativeDataType::UD);
  }

  // Register 0 is the first behind the header, hence the + 1. The message register takes the
  // value's type, so the move converts nothing.
  PendingInstruction move(u32 parameterRegister, ChannelMask channels, const NativeOperand& value) const {
    return a_.mov(mrf(vectors_.messageRegister() + 1 + parameterRegister).as(value.type).mask(channels), value);
  }

 private:
  const VectorEmitter& vectors_;
  Assembler a_;
  // The type in which a negation or absolute value is computed: a float changes only its sign bit,
  // an integer its whole value. Unmodified sources are copied as UD.
  NativeDataType numberType_;
};

// One component of a swizzled source, in all four places.
NativeOperand component(const NativeOperand& value, u32 channel) { return value.replicate(value.selectors[channel]); }

// The level travels in the coordinates' w and must not be negated with them.
void moveCoordinatesAndLevel(const ParameterWriter& writer) {
  if (writer.isEmbedded(0)) return;
  const NativeOperand coordinates = writer.modified(0);
  writer.move(0, coordinates.isNegated ? MASK_XYZ : MASK_XYZW, coordinates);
  if (coordinates.isNegated) writer.move(0, MASK_W, writer.swizzled(0));
}

// Each register holds one parameter, four times for each vertex. A lone vertex stands for both, as its register may be
// the upper half of the thread's last.
void moveSimd8Parameters(const ParameterWriter& writer, bool oneVertex) {
  for (u32 channel = CHANNEL_X; channel <= CHANNEL_Z; ++channel) {
    writer.move(channel, MASK_XYZW, component(writer.modified(0), channel).scalar(oneVertex));
  }
  // Register 3 gets the level without the coordinates' modifiers, and register 4, the last of the
  // five, the reference.
  writer.move(CHANNEL_W, MASK_XYZW, component(writer.swizzled(0), CHANNEL_W).scalar(oneVertex));
  writer.move(SIMD8_PARAMETERS - 1, MASK_XYZW, writer.modified(1).scalar(oneVertex));
}

constexpr bool isLegacyResourceInfo(const SampleNodeForm& form) {
  // Tests a range, so RESINFO_UINT has to stay between the other two in NodeOpcode.
  return form.opcode >= RESINFO_FLOAT && form.opcode <= RESINFO_RCPFLOAT;
}

}  // namespace

SampleNode::SampleNode(NodeOpcode opcode, u32 width, const SampleNodeForm* form, IlTraits traits)
    : IlInstruction(IlKind::SAMPLE_NODE, opcode, width, traits),
      form_(form),
      messageLength_(form ? 1 + form->parameterRegisters : 0) {}

SampleNode::SampleNode(IlArena& arena, NodeOpcode opcode, u32 width, u32 count)
    : SampleNode(opcode, width, findForm(FORMS, opcode), 0) {
  if (!form_) return;
  // The payload has to hold the larger of the sources as given and the whole message. With a count
  // of 1, SAMPLE_C_LZ has 2 + 1 source registers against a message of 2, so 3; SAMPLE_LC_SIMD8 has
  // 3 against 6, so 6.
  setupOperands(arena, OperandShape()
                           .sources(form_->parameterSources, 1)
                           .source(count)
                           .destination(opcode == SAMPLE_LC_SIMD8 ? count * CHANNEL_COUNT : count)
                           .payload(std::max(form_->parameterSources + count, messageLength_ * count)));
}

void SampleNode::appendKeyFields(ExpressionKey& key) const { appendAccessKey(key); }

void SampleNode::addPayloadSlots(PayloadSlotMap& map) const {
  if (form_->forwardableSources == 0) return;
  // The header source spans count registers, and so does each parameter's place: SAMPLE_G with a
  // count of 2 gets slots 0, 2 and 4 behind 2 header units.
  const u32 unitsPerRegister = source(form_->parameterSources).span;
  map.forwardable = true;
  map.headerUnits = unitsPerRegister;
  for (u32 i = 0; i < form_->forwardableSources; ++i) map.add(i * unitsPerRegister);
}

void SampleNode::emitParameters(const VectorEmitter& vectors) const {
  if (getNodeOpcode() == SAMPLE_LC_SIMD8) {
    return moveSimd8Parameters({vectors, vectors.plainAssembler().withMask(MaskControl::NO_MASK), form_->operation},
                               executionWidth() == GEOMETRY_WIDTH);
  }
  const ParameterWriter writer(vectors, vectors.plainAssembler(executionWidth()), form_->operation);
  if (getNodeOpcode() == LOAD_L || getNodeOpcode() == SAMPLE_L) return moveCoordinatesAndLevel(writer);
  if (isLegacyResourceInfo(*form_)) {
    writer.move(0, MASK_XYZW, writer.modified(0).swizzle(Swizzle()));
    return;
  }
  if (!writer.isEmbedded(0)) writer.move(0, MASK_XYZW, writer.modified(0));
  if (getNodeOpcode() == SAMPLE_C_LZ) {
    // The reference replaces the coordinates' w, so this must follow the move of all four
    // channels.
    writer.move(0, MASK_W, writer.modified(1));
    return;
  }
  for (u32 i = 1; i < form_->parameterSources; ++i) {
    if (!writer.isEmbedded(i)) writer.move(i, MASK_XYZW, writer.swizzled(i));
  }
}

void SampleNode::emitHeader(const VectorEmitter& vectors) const {
  const Assembler a = vectors.plainAssembler().withMask(MaskControl::NO_MASK);
  const NativeOperand header = mrf(vectors.messageRegister()).ud();
  a.mov(header, vectors.rawSource(form_->parameterSources, NativeDataType::UD));

  // Comparison at level zero is asked for in the header, which then needs its control word even
  // without offsets or masked channels. SampleNodeP8 never gets here with COMPARE: its SAMPLE_C_LZ
  // sends a zero level as a parameter.
  const bool atLevelZero = form_->operation == Operation::COMPARE;
  if (!hasOffsets() && !masksChannels() && !atLevelZero) return;
  const u32 control = headerControl() | (atLevelZero ? sampler_header::FORCE_LEVEL_ZERO : 0);
  // The control word exists once per half of the header. A write of CHANNEL_COUNT channels reaches
  // the first half, one of twice as many both.
  const bool bothHalves = a.isP8() || getNodeOpcode() == SAMPLE_LC_SIMD8;
  a.mov(header.mask(channelBit(sampler_header::CONTROL_DWORD)), immUD(control))
      .size(bothHalves ? 2 * CHANNEL_COUNT : CHANNEL_COUNT);
}

Status SampleNode::emit(KernelCodeEmitter& emitter) const {
  const VectorEmitter vectors(*this, emitter);
  const Assembler a = vectors.plainAssembler();
  const bool isSimd8 = getNodeOpcode() == SAMPLE_LC_SIMD8;
  // SIMD8 returns one register for each channel in channelMask_, SIMD4X2 a single one for all
  // four.
  const SamplerMessage message = describe(emitter, {.operation = form_->operation,
                                                    .mode = isSimd8 ? SamplerSimdMode::SIMD8 : SamplerSimdMode::SIMD4X2,
                                                    .messageLength = messageLength_,
                                                    .responseLength = isSimd8 ? channelCount(channelMask_) : 1,
                                                    .unsignedSizes = getNodeOpcode() == RESINFO_UINT,
                                                    .ofRenderTarget = getNodeOpcode() == SAMPLEINFO_UINT_EXTRA});
  const NativeOperand response = vectors.reg(getDestComponent(0), NativeDataType::UD);

  emitParameters(vectors);
  // Here the send carries the header as its own source, so emitHeader() is skipped. RESINFO_UINT
  // is in both tables, which is why the platform is tested too.
  if (isLegacyResourceInfo(*form_) && !a.isP8()) {
    a.send(response, vectors.messageRegister(), vectors.rawSource(1, NativeDataType::UD), message);
  } else {
    emitHeader(vectors);
    a.send(response, vectors.messageRegister(), message);
  }
  if (!a.isP8()) vectors.awaitResponse(message.responseLength);
  return a.status();
}

SampleNodeP8::SampleNodeP8(IlArena& arena, NodeOpcode opcode, u32 coordinateCount, bool reducedGradient, u32 width,
                           u32 count)
    : SampleNode(opcode, width, findForm(FORMS_P8, opcode), il_trait::NO_COLLAPSE), coordinateCount_(coordinateCount) {
  if (!form_ || coordinateCount > CHANNEL_COUNT) return;
  // What is written and what is sent can differ. SAMPLE_G starts at 3 registers with the header.
  // Three coordinates write and send 4; with reducedGradient they still write 4 but send 3; four
  // with reducedGradient send 4 again.
  u32 writtenRegisters = messageLength_;
  if (opcode == SAMPLE_G) {
    // Two coordinates' gradients fill a register. Those of an array index are written as well, but not sent.
    if (coordinateCount > 2) ++writtenRegisters;
    if (coordinateCount > 2u + reducedGradient) ++messageLength_;
  }
  const u32 sourceRegisters = form_->parameterSources * count + 1;
  setupOperands(arena, OperandShape()
                           .sources(form_->parameterSources, count)
                           .source(1)
                           .destination(count)
                           .payload(std::max(sourceRegisters, writtenRegisters * count)));
}

// The parameters are packed by component, so none has a register of its own that its producer could write.
void SampleNodeP8::addPayloadSlots(PayloadSlotMap&) const {}

void SampleNodeP8::emitParameters(const VectorEmitter& vectors) const {
  // The sample info opcodes have no parameter sources, so source 0 is the header there and mustn't
  // be read as coordinates.
  if (form_->parameterSources == 0) return;
  const ParameterWriter writer(vectors, vectors.plainAssembler(), form_->operation);
  const NativeOperand levelInCoordinates = component(writer.swizzled(0), CHANNEL_W);

  writer.move(0, MASK_XYZW, writer.modified(0));
  // The move before has negated w along with the coordinates, so w is written again without
  // modifiers; the order matters.
  if (form_->operation == Operation::LOAD && source(0).negate) writer.move(0, MASK_W, levelInCoordinates);
  // The reference takes x of the second register, so the comparing cases below put the level in y.
  if (form_->operation == Operation::LEVEL_COMPARE) writer.move(1, MASK_X, writer.modified(1));
  switch (getNodeOpcode()) {
    case SAMPLE_L: writer.move(1, MASK_X, levelInCoordinates); break;
    case SAMPLE_PL: writer.move(1, MASK_X, writer.swizzled(1)); break;
    case SAMPLE_C_LZ: writer.move(1, MASK_Y, immUD(0)).noMask(); break;
    case SAMPLE_LC_P8: writer.move(1, MASK_Y, levelInCoordinates); break;
    case SAMPLE_PLC: writer.move(1, MASK_Y, component(writer.swizzled(2), CHANNEL_X)); break;
    case LOAD2DMS: writer.move(1, MASK_X, component(writer.swizzled(1), CHANNEL_X)); break;
    case SAMPLE_G:
      // Gradients alternate between sources 1 and 2, coordinate by coordinate: k = 2 puts source
      // 1's y into z of register 1, and k = 5 puts source 2's z into y of register 2.
      for (u32 k = 0; k < 2 * coordinateCount_; ++k) {
        writer.move(1 + k / CHANNEL_COUNT, channelBit(k % CHANNEL_COUNT), component(writer.swizzled(1 + k % 2), k / 2));
      }
      break;
    default: break;
  }
}

}  // namespace norl3d
