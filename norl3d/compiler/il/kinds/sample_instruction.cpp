/*
 * Builds the sampler messages of a pixel kernel: texture samples, loads and resource queries. A
 * constructor finds the opcode's row in a constant table and lays the parameters out as a list of
 * equal payload slots, from which setup() sizes the operands. addPayloadSlots and emitParameters
 * later read that same list, so both must place a slot at the same register. In between,
 * foldConstants can trade a constant level for an immediate, and noteLiveRegisters followed by
 * releaseUnusedOperands narrows the channel mask from which request() derives the response length.
 */
#include "norl3d/compiler/il/kinds/sample_instruction.h"

#include <algorithm>

#include "norl3d/compiler/il/expression_key.h"
#include "norl3d/compiler/il/il_instruction_list.h"
#include "norl3d/compiler/il/kinds/payload_emitter.h"
#include "norl3d/compiler/il/payload_slot_map.h"

namespace norl3d {
namespace {

using namespace isa;
using Operation = SamplerOperation;

constexpr u32 HALF_WIDTH = KindEmitter::HALF_WIDTH;
constexpr u32 FULL_WIDTH = KindEmitter::FULL_WIDTH;
constexpr u32 FIXED_COORDINATE_SLOTS = 3;

// A run of opcodes that differ only in their number of parameters.
struct Family {
  // Where the parameters lie. With fixed slots those behind the coordinates start at the fourth slot.
  enum class Layout : u8 {
    // The order of these values matters: the constructor tests for fixed slots with `> PLAIN` and
    // for zero filling with `>= ZEROED_EIGHT`, so a new layout has to join its group.
    PACKED,
    PACKED_EIGHT,
    PACKED_SIXTEEN,
    PLAIN,  // packed at 16 pixels, fixed at 8
    FIXED_EIGHT,
    FIXED_SIXTEEN,
    ZEROED_EIGHT,  // fixed, and missing coordinates are 0
    ZEROED_SIXTEEN,
  };

  SampleOpcode first;
  SampleOpcode last;
  Operation operation;
  Layout layout;
  // Gradients count as coordinates here: SAMPLE2_G has 2 coordinates and 4 derivatives, hence 6,
  // and each further dimension adds 3.
  u8 coordinates;     // of the first opcode
  u8 coordinateStep;  // from one opcode to the next
  u8 others = 0;      // parameters behind the coordinates
  u8 immediates = 0;
};

using enum SampleOpcode;
using enum Family::Layout;

// The opcode ranges do not overlap, so the order of the rows is free. A range relies on
// consecutive codes in SampleOpcode: inserting an opcode there can silently put it into a
// neighbouring row.
constexpr Family FAMILIES[] = {
    {SAMPLE1_L_I, SAMPLE3_L_I, Operation::LEVEL, ZEROED_SIXTEEN, 1, 1, 0, 1},
    {SAMPLE1, SAMPLE3, Operation::SAMPLE, PLAIN, 1, 1},
    {SAMPLE1_B, SAMPLE3_B, Operation::BIAS, FIXED_SIXTEEN, 1, 1, 1},
    {SAMPLE2_G, SAMPLE3_G, Operation::GRADIENT, PACKED_EIGHT, 6, 3},
    {SAMPLE1_L, SAMPLE3_L, Operation::LEVEL, ZEROED_SIXTEEN, 1, 1, 1},
    {SAMPLE1_C, SAMPLE3_C, Operation::COMPARE, FIXED_SIXTEEN, 1, 1, 1},
    {SAMPLE1_BC, SAMPLE2_BC, Operation::BIAS_COMPARE, ZEROED_EIGHT, 1, 1, 2},
    {SAMPLE1_LC, SAMPLE3_LC, Operation::LEVEL_COMPARE, ZEROED_EIGHT, 1, 1, 2},
    {SAMPLE1_KILLPIX, SAMPLE3_KILLPIX, Operation::KILL_PIXEL, FIXED_EIGHT, 1, 1},
    {LOAD1_L, LOAD3_L, Operation::LOAD, ZEROED_SIXTEEN, 1, 1, 1},
    {LOAD_BUFFER, LOAD_BUFFER, Operation::LOAD, ZEROED_SIXTEEN, 1, 0},
    {LOAD1_L_I, LOAD3_L_I, Operation::LOAD, ZEROED_SIXTEEN, 1, 1, 0, 1},
    {LOAD1_L_II, LOAD1_L_II, Operation::LOAD, ZEROED_SIXTEEN, 0, 0, 0, 2},
    {RESINFO_FLOAT, RESINFO_UINT, Operation::RESOURCE_INFO, PACKED_SIXTEEN, 1, 0},

    {LOAD_L_P7, LOAD_L_P7, Operation::LOAD, PACKED, 4, 0},
    {LOAD_BUFFER_P7, LOAD_BUFFER_P7, Operation::LOAD, PACKED, 1, 0},
    {SAMPLE1_P7, SAMPLE4_P7, Operation::SAMPLE, PACKED, 1, 1},
    {SAMPLE1_G_P7, SAMPLE3_G_P7, Operation::GRADIENT, PACKED, 6, 2},
    {SAMPLE1_KILLPIX_P7, SAMPLE3_KILLPIX_P7, Operation::KILL_PIXEL, PACKED, 1, 1},
    {SAMPLE_B_P7, SAMPLE_B_P7, Operation::BIAS, PACKED, 4, 0, 1},
    {SAMPLE_C_P7, SAMPLE_C_P7, Operation::COMPARE, PACKED, 4, 0, 1},
    {SAMPLE_L_P7, SAMPLE_L_P7, Operation::LEVEL, PACKED, 4, 0, 1},
    {SAMPLE_BC_P7, SAMPLE_BC_P7, Operation::BIAS_COMPARE, PACKED, 4, 0, 2},
    {SAMPLE_LC_P7, SAMPLE_LC_P7, Operation::LEVEL_COMPARE, PACKED, 4, 0, 2},
    {RESINFO_UINT32_P7, RESINFO_UINT32_P7, Operation::RESOURCE_INFO, PACKED, 1, 0},
};

// A resource query before platform 7 is given room for two parameters, although it sends one.
constexpr u32 RESOURCE_INFO_PAYLOAD = 5;

constexpr bool compares(Operation operation) {
  return operation == Operation::COMPARE || operation == Operation::BIAS_COMPARE ||
         operation == Operation::LEVEL_COMPARE;
}

// The difference is unsigned, so `from` must not lie behind `to`.
constexpr u32 distance(SampleOpcode from, SampleOpcode to) { return static_cast<u32>(to) - static_cast<u32>(from); }

constexpr SampleOpcode advance(SampleOpcode opcode, u32 steps) {
  return static_cast<SampleOpcode>(static_cast<u32>(opcode) + steps);
}

// Platform 8's messages have four coordinate slots, or three in a load, before the other parameters.
struct FormP8 {
  SampleOpcodeP8 opcode;
  Operation operation;
  u8 maxCoordinates;
  u8 others = 0;
  // The message carries eight channels even if the instruction is sixteen pixels wide.
  bool eightChannels = false;
};

constexpr FormP8 FORMS_P8[] = {
    {SampleOpcodeP8::LOAD_BUFFER, Operation::LOAD, 4},
    {SampleOpcodeP8::RESINFO_UINT32, Operation::RESOURCE_INFO, 1},
    {SampleOpcodeP8::LOAD, Operation::LOAD, 3, 1},
    {SampleOpcodeP8::LOAD2DMS, Operation::LOAD, 3, 2},
    {SampleOpcodeP8::SAMPLE, Operation::SAMPLE, 4},
    {SampleOpcodeP8::SAMPLE_B, Operation::BIAS, 4, 1},
    {SampleOpcodeP8::SAMPLE_G, Operation::GRADIENT, 4, 6, true},
    {SampleOpcodeP8::SAMPLE_L, Operation::LEVEL, 4, 1},
    {SampleOpcodeP8::SAMPLE_C, Operation::COMPARE, 4, 1},
    {SampleOpcodeP8::SAMPLE_BC, Operation::BIAS_COMPARE, 4, 2, true},
    {SampleOpcodeP8::SAMPLE_LC, Operation::LEVEL_COMPARE, 4, 2, true},
    {SampleOpcodeP8::SAMPLE_KILLPIX, Operation::KILL_PIXEL, 4, 0, true},
    {SampleOpcodeP8::SAMPLEINFO_UINT, Operation::SAMPLE_INFO, 0},
    {SampleOpcodeP8::SAMPLEINFO_UINT_EXTRA, Operation::SAMPLE_INFO, 0},
};

}  // namespace

IlSampleInstruction::IlSampleInstruction(IlArena& arena, SampleOpcode opcode, u32 width, u32 span)
    : IlInstruction(IlKind::SAMPLE, opcode, width, il_trait::SAMPLE) {
  // An opcode without a row leaves the instruction with no operands and an empty payload.
  const Family* family =
      std::ranges::find_if(FAMILIES, [&](const Family& row) { return opcode >= row.first && opcode <= row.last; });
  if (family == std::end(FAMILIES)) return;
  const Family::Layout layout = family->layout;
  const u32 coordinates = family->coordinates + family->coordinateStep * distance(family->first, opcode);

  Payload payload{.operation = family->operation, .parameterCount = static_cast<u8>(coordinates + family->others)};
  // PACKED and PLAIN match neither test and keep OF_INSTRUCTION, so their message follows the
  // instruction's width.
  if (layout == PACKED_EIGHT || layout == FIXED_EIGHT || layout == ZEROED_EIGHT) payload.channels = Channels::EIGHT;
  if (layout == PACKED_SIXTEEN || layout == FIXED_SIXTEEN || layout == ZEROED_SIXTEEN) {
    payload.channels = Channels::SIXTEEN;
  }
  if (compares(family->operation)) {
    // The reference comes last before platform 7 and right behind the coordinates on it.
    // SAMPLE2_BC has 2 + 2 parameters with the reference in source 3; SAMPLE_BC_P7 has 4 + 2 with
    // the reference in source 4.
    payload.referenceSource = static_cast<u8>(layout == PACKED ? coordinates : payload.parameterCount - 1);
  }

  for (u32 i = 0; i < coordinates; ++i) payload.add(i);
  // This form has no coordinate in a register, so the loop above added nothing. Its slots end up
  // as COORDINATE_IMMEDIATE, ZERO, ZERO, LEVEL_IMMEDIATE.
  if (opcode == LOAD1_L_II) payload.add(Payload::COORDINATE_IMMEDIATE);
  // Padding keeps the other parameters in the fourth slot: SAMPLE2_C gets the slots 0, 1,
  // UNWRITTEN, 2, and SAMPLE2_L gets 0, 1, ZERO, 2. With PLAIN, SAMPLE1 has three slots at 8
  // pixels but one at 16.
  if (layout > PLAIN || (layout == PLAIN && width == HALF_WIDTH)) {
    const u8 missing = layout >= ZEROED_EIGHT ? Payload::ZERO : Payload::UNWRITTEN;
    while (payload.slotCount < FIXED_COORDINATE_SLOTS) payload.add(missing);
  }
  for (u32 i = coordinates; i < payload.parameterCount; ++i) payload.add(i);
  if (family->immediates != 0) payload.add(Payload::LEVEL_IMMEDIATE);
  setup(arena, payload, span, family->immediates, layout == PACKED_SIXTEEN ? RESOURCE_INFO_PAYLOAD : 0);
}

IlSampleInstructionP8::IlSampleInstructionP8(IlArena& arena, SampleOpcodeP8 opcode, u32 coordinateCount, bool isArray,
                                             u32 width, u32 span)
    : IlSampleInstruction(opcode, width) {
  const FormP8* form = std::ranges::find(FORMS_P8, opcode, &FormP8::opcode);
  if (form == std::end(FORMS_P8)) return;
  const u32 coordinates = form->maxCoordinates == 0 ? 0 : coordinateCount;
  // A coordinate count outside the form's range also leaves the instruction without operands.
  // Forms with no coordinates ignore the count and send the header alone.
  if (form->maxCoordinates != 0 && (coordinates == 0 || coordinates > form->maxCoordinates)) return;

  Payload payload{.operation = form->operation,
                  .channels = form->eightChannels ? Channels::EIGHT : Channels::OF_INSTRUCTION};
  for (u32 i = 0; i < coordinates; ++i) payload.add(i);
  // Without further parameters nothing has to be kept in place, so the message simply ends after
  // the last coordinate.
  if (form->others != 0) {
    const u8 missing = form->operation == Operation::LOAD ? Payload::ZERO : Payload::UNWRITTEN;
    while (payload.slotCount < form->maxCoordinates) payload.add(missing);
  }
  if (form->operation == Operation::GRADIENT) {
    // The message wants both derivatives of one coordinate together.
    const u32 derived = coordinates - isArray;
    // The sources hold the derivatives by x and then those by y, while the slots pair them. For a
    // 2D array, with 3 coordinates of which 2 are derived, the six slots take sources 3, 5, 4, 6
    // and then two UNWRITTEN.
    for (u32 i = 0; i < form->others; ++i) {
      payload.add(i / 2 < derived ? coordinates + i % 2 * derived + i / 2 : Payload::UNWRITTEN);
    }
    payload.parameterCount = static_cast<u8>(coordinates + 2 * derived);
  } else {
    for (u32 i = 0; i < form->others; ++i) payload.add(coordinates + i);
    payload.parameterCount = static_cast<u8>(coordinates + form->others);
  }
  // On this platform the reference directly follows the coordinates, ahead of a bias or level.
  if (compares(form->operation)) payload.referenceSource = static_cast<u8>(coordinates);
  setup(arena, payload, span);
}

void IlSampleInstruction::setup(IlArena& arena, const Payload& payload, u32 span, u32 immediates,
                                u32 leastPayloadLength) {
  // These three fields come first because messageLength() below reads the payload and the
  // registers per channel.
  payload_ = payload;
  span_ = static_cast<u8>(span);
  registersPerChannel_ = static_cast<u8>(payload.channels == Channels::SIXTEEN ? 2 : span);
  const u32 responseChannels = CHANNEL_COUNT + (payload.operation == Operation::KILL_PIXEL);
  // The header is the source behind the parameters, so its index is parameterCount. The payload is
  // sized for the longest of three needs: the message itself, the parameters at their full span
  // plus the header, and the caller's minimum. SAMPLE3_G with a span of 2 sends 1 + 9 registers
  // but is given 9 * 2 + 1 = 19.
  setupOperands(arena,
                OperandShape()
                    .sources(payload.parameterCount, span)
                    .source(1)
                    .immediates(immediates)
                    .destination(responseChannels * registersPerChannel_)
                    .payload(std::max({messageLength(), payload.parameterCount * span + 1, leastPayloadLength})));
}

void IlSampleInstruction::setCoordinateModifiers(bool negate, bool abs) {
  for (u32 i = 0; i < payload_.parameterCount; ++i) {
    // Without a comparison referenceSource is NO_REFERENCE, 255, which no parameter index reaches,
    // so nothing is skipped.
    if (i == payload_.referenceSource) continue;
    setSourceNegate(i, negate);
    setSourceAbs(i, abs);
  }
}

// Meant for comparisons: in other operations referenceSource names no source.
void IlSampleInstruction::setReferenceModifiers(bool negate, bool abs) {
  setSourceNegate(payload_.referenceSource, negate);
  setSourceAbs(payload_.referenceSource, abs);
}

// An eight-channel response leaves a gap for each masked channel, so the destination has registers that hold nothing.
bool IlSampleInstruction::isCseCandidate() const {
  return IlInstruction::isCseCandidate() && !(masksChannels() && registersPerChannel_ == 1);
}

// Walks the destination channel by channel and records which returned channels have a live
// register; a register beyond the end of `liveChannels` counts as dead. It only collects, and
// releaseUnusedOperands acts on the result.
void IlSampleInstruction::noteLiveRegisters(std::span<const ChannelMask> liveChannels) {
  const auto isLive = [&](u32 reg) { return reg < liveChannels.size() && liveChannels[reg] != 0; };
  std::span<const u32> registers = destinationRegisters(0);
  liveChannels_ = 0;
  for (u32 channel = 0; channel < CHANNEL_COUNT; ++channel) {
    const bool returned = hasChannel(channelMask_, channel);
    if (returned && std::ranges::any_of(registers.first(registersPerChannel_), isLive)) {
      liveChannels_ |= channelBit(channel);
    }
    // A masked channel takes up registers only in an eight-channel response. With X and W
    // returned, W starts at register 3 there, but at register 2 when a channel has two registers.
    if (returned || registersPerChannel_ == 1) registers = registers.subspan(registersPerChannel_);
  }
}

// The sampler closes up a sixteen-channel response. It must return at least one channel.
void IlSampleInstruction::releaseUnusedOperands() {
  const ChannelMask kept = channelMask_ & liveChannels_;
  // If nothing is live, the mask and the destination stay as they are, since an empty response is
  // not possible.
  if (kept == 0) return;
  u32 position = destination(0).offset;
  // With one register per channel the gaps stay, so just the mask changes and the loop does not
  // run.
  for (u32 channel = 0; channel < CHANNEL_COUNT && registersPerChannel_ != 1; ++channel) {
    if (hasChannel(kept, channel)) {
      position += registersPerChannel_;
    } else if (hasChannel(channelMask_, channel)) {
      // Removal moves the later registers down, so `position` stays. If X and Z are kept out of
      // four channels, Y goes from position 2, Z then lies there, and W goes from position 4.
      removeDestinationRegisterAt(position, registersPerChannel_);
    }
  }
  channelMask_ = kept;
}

void IlSampleInstruction::appendKeyFields(ExpressionKey& key) const {
  key.append(registersPerChannel_);
  appendAccessKey(key);
}

void IlSampleInstruction::addPayloadSlots(PayloadSlotMap& map) const {
  // A source can be written straight into the message only if it fits its slot. An eight-channel
  // message has slots of one register, which a parameter with a span of 2 exceeds.
  map.forwardable = span_ <= slotRegisters();
  map.headerUnits = 1;
  const auto slots = std::span(payload_.slots).first(payload_.slotCount);
  for (u32 i = 0; i < payload_.parameterCount; ++i) {
    // The special slot values start at 0xFC and so never match a parameter index. In SAMPLE2_C at
    // 8 pixels, source 2 sits in slot 3 with two registers per slot and therefore maps to unit 6.
    const auto slot = static_cast<u32>(std::ranges::find(slots, i) - slots.begin());
    for (u32 k = 0; k < span_; ++k) map.add(slot < slots.size() ? slot * slotRegisters() + k : PayloadSlotMap::NO_UNIT);
  }
}

// Replaces a sample or load whose level is constant by the form with an immediate level, and
// LOAD1_L with a constant coordinate as well by LOAD1_L_II. `replacement` stays null if nothing
// can be folded.
Status IlSampleInstruction::foldConstants(const FoldContext& context, IlInstruction*& replacement) const {
  replacement = nullptr;
  const auto opcode = static_cast<SampleOpcode>(subOpcode());
  // The codes of SampleOpcodeP8 start at 138, above both ranges tested here, so platform 8's
  // messages are left alone.
  const bool isLoad = opcode >= LOAD1_L && opcode <= LOAD3_L;
  if (hasTrailingSources() || !(isLoad || (opcode >= SAMPLE1_L && opcode <= SAMPLE3_L))) return STATUS_OK;

  // The level is the last parameter, so its index also equals the number of coordinates: for
  // SAMPLE2_L it is 2, and advancing SAMPLE1_L_I by 2 - 1 gives SAMPLE2_L_I.
  const u32 levelSource = payload_.parameterCount - 1;
  std::optional<u32> level;
  std::optional<u32> coordinate;
  RETURN_IF_FAILED(getSourceConstant(levelSource, ConstantType::FLOAT, context.constants, level));
  if (!level) return STATUS_OK;
  if (opcode == LOAD1_L) RETURN_IF_FAILED(getSourceConstant(0, ConstantType::FLOAT, context.constants, coordinate));

  const SampleOpcode foldedOpcode =
      coordinate ? LOAD1_L_II : advance(isLoad ? LOAD1_L_I : SAMPLE1_L_I, levelSource - 1);
  auto& folded = context.list.add<IlSampleInstruction>(foldedOpcode, executionWidth(), span_);
  const u32 coordinates = folded.payload_.parameterCount;
  for (u32 i = 0; i < coordinates; ++i) folded.copySource(i, *this, i);
  // The header moves up to the place the level had, or in LOAD1_L_II to source 0.
  folded.copySource(coordinates, *this, levelSource + 1);
  folded.setImmediate(0, *level);
  if (coordinate) folded.setImmediate(1, *coordinate);
  // The new instruction starts with room for four channels, while this one may already have
  // released some. Both destinations must have the same length before the registers are copied.
  folded.removeDestinationRegisterAt(0, folded.destination(0).span - destination(0).span);
  std::ranges::copy(destinationRegisters(0), folded.destinationRegisters(0).begin());
  folded.setFlags(flags());
  // Assigns just the SamplerAccess part, with the channel mask that matches the shortened
  // destination.
  static_cast<SamplerAccess&>(folded) = *this;
  replacement = &folded;
  return STATUS_OK;
}

u32 IlSampleInstruction::sendWidth() const {
  return payload_.channels == Channels::EIGHT ? HALF_WIDTH : executionWidth();
}

bool IlSampleInstruction::supportsWidth(PlatformId platform) const {
  if (payload_.channels == Channels::EIGHT && platform != PlatformId::P8) return true;
  // A kill-pixel sample has no sixteen-channel message. It passes at 16 pixels only in a form that
  // is sent with eight channels.
  const bool allowsSixteen = payload_.channels == Channels::EIGHT || payload_.operation != Operation::KILL_PIXEL;
  return executionWidth() == HALF_WIDTH || (executionWidth() == FULL_WIDTH && allowsSixteen);
}

SamplerAccess::Request IlSampleInstruction::request() const {
  const bool sixteen = payload_.channels == Channels::SIXTEEN || sendWidth() != HALF_WIDTH;
  // Masked channels shorten the response only if slots have two registers. For X and Z that gives
  // 2 * 2 = 4 registers; an eight-channel message returns 4 whatever the mask, and a kill-pixel
  // sample one more.
  const u32 responseChannels = slotRegisters() == 2 ? channelCount(channelMask_) : CHANNEL_COUNT;
  return {.operation = payload_.operation,
          .mode = sixteen ? SamplerSimdMode::SIMD16 : SamplerSimdMode::SIMD8,
          .messageLength = messageLength(),
          .responseLength = responseChannels * (sixteen ? 2 : 1) + (payload_.operation == Operation::KILL_PIXEL),
          .unsignedSizes = subOpcode() == static_cast<u32>(RESINFO_UINT),
          .ofRenderTarget = subOpcode() == static_cast<u32>(SampleOpcodeP8::SAMPLEINFO_UINT_EXTRA)};
}

void IlSampleInstruction::emitParameters(const PayloadEmitter& payload, const Assembler& a) const {
  for (u32 slot = 0; slot < payload_.slotCount; ++slot) {
    // The header occupies the first word of the message, so the slots begin one register behind
    // it.
    const NativeOperand place = mrf(messageWord(0) + 1 + slot * slotRegisters());
    switch (const u32 content = payload_.slots[slot]) {
      case Payload::UNWRITTEN: break;
      case Payload::ZERO: a.mov(place, a.isP8() ? immUD(0) : immF(0)); break;
      case Payload::LEVEL_IMMEDIATE: a.mov(place, imm(getImmediate(0), NativeDataType::F)); break;
      case Payload::COORDINATE_IMMEDIATE: a.mov(place, imm(getImmediate(1), NativeDataType::F)); break;
      // `firstBit` counts `span_` registers for each parameter, the same order in which
      // addPayloadSlots adds its entries.
      default: payload.move(a, {.source = content, .firstBit = content * span_, .place = place}); break;
    }
  }
}

Status IlSampleInstruction::emit(KernelCodeEmitter& emitter) const {
  if (!supportsWidth(emitter.platform())) return STATUS_INVALID;
  const SamplerMessage message = describe(emitter, request());
  const bool upperPixels = payload_.channels == Channels::EIGHT && isSecondHalf();
  // An eight-channel message for the second half has to run under the execution mask of the upper
  // eight pixels.
  const Assembler a(emitter, {.size = sendWidth(),
                              .compression = upperPixels ? CompressionControl::SECOND_HALF : CompressionControl::NONE});
  // The header is not per-pixel data and must arrive whole even when some pixels are disabled.
  const Assembler unmasked(emitter, {.mask = MaskControl::NO_MASK});
  const NativeDataType type = sendWidth() == HALF_WIDTH ? NativeDataType::UD : NativeDataType::UW;
  const NativeOperand response = grf(getDestComponent(0));
  const PayloadEmitter payload(*this, emitter);
  const NativeOperand header = payload.plainSource(payload_.parameterCount);
  const u32 m = messageWord(0);

  // A 16-pixel send needs compressed moves to fill both registers of a slot. An 8-pixel
  // instruction with a sixteen-channel message writes only the first register of each.
  emitParameters(payload, sendWidth() == HALF_WIDTH ? a : a.withCompression(CompressionControl::COMPRESSED));
  const bool changesHeader = hasOffsets() || masksChannels();
  if (changesHeader || a.isP8()) {
    unmasked.mov(mrf(m).ud(), header.ud());
    // This has to follow the header's copy, which would otherwise overwrite the control word.
    if (changesHeader) {
      unmasked.mov(mrf(m, sampler_header::CONTROL_DWORD).d(), imm(headerControl(), NativeDataType::D)).size(1);
    }
    a.send(response.as(type), m, message);
  } else {
    // An unchanged header needs no move of its own: the send takes it as its source operand.
    a.send(response.as(type), m, header.as(type), message);
  }

  // Reading a register makes the thread wait until the sampler has written it. The last register
  // of the response is read into the null register for that purpose.
  const bool awaitsResponse = a.isP8() || emitter.features().has(Feature::READ_SEND_RESPONSE);
  if (awaitsResponse && slotRegisters() == 1)
    Assembler(emitter).mov(nullReg(), response.next(message.responseLength - 1));
  return a.status();
}

}  // namespace norl3d
