/*
 * Turns a set of parts into a render-target write message and emits it. The constructors check the
 * set and lay it out as a Payload, from which setup derives the operands, addPayloadSlots the
 * registers that producers may write directly, and emitPayload the remaining moves; emitSend then
 * adds the header and sends. The part order is thus also the order of the sources and of their
 * embedded bits, and these users must walk it alike. The platform 8 class shares this machinery
 * but reads the sub-opcode as another enum.
 */
#include "norl3d/compiler/il/kinds/pixel_op_instruction.h"

#include <algorithm>

#include "norl3d/compiler/il/il_instruction_list.h"
#include "norl3d/compiler/il/kinds/payload_emitter.h"
#include "norl3d/compiler/il/payload_slot_map.h"

namespace norl3d {
namespace {

using namespace isa;

constexpr u32 HALF_WIDTH = KindEmitter::HALF_WIDTH;
constexpr u32 ALPHA = CHANNEL_W;

// A clear colour is the constant term of four planes, which lie two to a register.
constexpr u32 CLEAR_COLOR_REGISTERS = 2;
constexpr u32 PLANE_ELEMENTS = 4;
constexpr u32 CONSTANT_TERM = 3;

// The message control: one of the layouts, and the platform's flags.
constexpr u32 SIMD16_LAYOUT = 0;
constexpr u32 REPLICATED_LAYOUT = 1;
constexpr u32 DUAL_SOURCE_LOW_LAYOUT = 2;
constexpr u32 DUAL_SOURCE_HIGH_LAYOUT = 3;
constexpr u32 SIMD8_LAYOUT = 4;
constexpr u32 LAST_TARGET = 1 << 3;
// Earlier platforms use this same bit for LAST_TARGET, so the two sets of flags can't be mixed.
constexpr u32 HIGH_HALF_P8 = 1 << 3;
constexpr u32 LAST_TARGET_P8 = 1 << 4;

constexpr u32 HEADER_HAS_SOURCE_ZERO_ALPHA = 1 << 11;

constexpr bool isPixelWidth(u32 width) { return width == HALF_WIDTH || width == KindEmitter::FULL_WIDTH; }

// Only a clear that carries nothing else can send its colour once for all pixels.
constexpr bool isReplicated(Flags<WriteRt> parts) {
  using enum WriteRt;
  // COLOR with CLEAR alone takes one colour register; with SOURCE_DEPTH added, the colour is
  // spread over the usual four or eight. COLOR isn't tested, so a clear without it is replicated
  // too.
  return parts.has(CLEAR) && !parts.has({SOURCE_DEPTH, DESTINATION_DEPTH, ANTIALIAS_ALPHA});
}

// Where this is false the constructor leaves the payload with zero channels, which emit refuses as
// an invalid width.
constexpr bool isWrite(Flags<WriteRt> parts) {
  using enum WriteRt;
  if (parts.has({DUAL_SOURCE, IMMEDIATE_ALPHA}) && (!parts.has(COLOR) || parts.has(CLEAR))) return false;
  if (parts.has(IMMEDIATE_ALPHA)) return !parts.has({SOURCE_DEPTH, DESTINATION_DEPTH, ANTIALIAS_ALPHA, DUAL_SOURCE});
  return !parts.hasAll({CLEAR, DESTINATION_DEPTH});
}

constexpr Flags<WriteRtP8> DUAL_SOURCE_P8{WriteRtP8::DUAL_SOURCE_LOW, WriteRtP8::DUAL_SOURCE_HIGH};

constexpr bool isWrite(Flags<WriteRtP8> parts) {
  using enum WriteRtP8;
  if (parts.has(REPLICATED)) return !parts.has(DUAL_SOURCE_P8 | Flags{SOURCE_DEPTH, SOURCE_ZERO_ALPHA});
  if (!parts.has(DUAL_SOURCE_P8)) return true;
  return parts.has(COLOR) && !parts.has(SOURCE_ZERO_ALPHA) && !parts.hasAll(DUAL_SOURCE_P8);
}

}  // namespace

u32 IlPixelOpInstruction::Payload::valueRegisters() const { return channels > HALF_WIDTH ? 2 : 1; }

// `span` counts the registers of the source, `registers` the step to the next part. They differ
// for a clear colour, which reads two registers and fills one, and for a channel whose upper half
// lies four registers on.
void IlPixelOpInstruction::Payload::add(Role role, u32 span, u32 registers) {
  // Callers must stay within MAX_PARTS. The fullest set, antialias alpha, two colours of four
  // values and both depths, makes 1 + 8 + 2 = 11 parts and just fits.
  parts[partCount++] = {role, static_cast<u8>(span), length};
  length += static_cast<u8>(registers);
}

// Pixels 0-7 of all four colour channels come first, then pixels 8-15.
IlPixelOpInstruction::IlPixelOpInstruction(IlArena& arena, Flags<WriteRt> parts, u32 width, u32 span)
    : IlInstruction(IlKind::PIXEL_OP, parts.bits(), width, il_trait::SIDE_EFFECT) {
  using enum WriteRt;
  if (!isWrite(parts)) return;
  Payload payload{.channels = static_cast<u8>(parts.has(DUAL_SOURCE) ? HALF_WIDTH : width),
                  .colorHalfDistance = CHANNEL_COUNT};
  const u32 value = payload.valueRegisters();

  if (parts.has(ANTIALIAS_ALPHA)) payload.add(Role::RAW, 1, 1);
  // Worked out first, because the channels below advance the length by one each. Sixteen pixels
  // behind antialias alpha have their channels at 3 to 6 and the upper halves at 7 to 10, so what
  // follows starts at 11. The room is counted even without COLOR.
  const u32 colorEnd = payload.length + (isReplicated(parts) ? 1 : CHANNEL_COUNT * value);
  if (parts.hasAll({COLOR, CLEAR})) {
    payload.add(isReplicated(parts) ? Role::PACKED_CLEAR_COLOR : Role::SPREAD_CLEAR_COLOR, CLEAR_COLOR_REGISTERS, 1);
  } else if (parts.has(COLOR)) {
    for (u32 channel = 0; channel < CHANNEL_COUNT; ++channel) {
      payload.add(channel == ALPHA && parts.has(IMMEDIATE_ALPHA) ? Role::IMMEDIATE_ALPHA : Role::COLOR, span, 1);
    }
  }
  payload.length = static_cast<u8>(colorEnd);
  for (u32 channel = 0; channel < CHANNEL_COUNT && parts.has(DUAL_SOURCE); ++channel) {
    payload.add(Role::SECOND_COLOR, span, 1);
  }
  if (parts.has(SOURCE_DEPTH)) payload.add(Role::SOURCE_DEPTH, span, value);
  if (parts.has(DESTINATION_DEPTH)) payload.add(Role::DESTINATION_DEPTH, span, value);

  // This floor matters for a replicated write without COLOR: its message has three registers, but
  // at span 2 the operand gets 2 + 4 * 2 = 10. With COLOR the sources already need the four
  // registers.
  const u32 colorRoom = parts.has(COLOR) ? CLEAR_COLOR_REGISTERS : CHANNEL_COUNT * span;
  setup(arena, payload, isReplicated(parts) ? HEADER_REGISTERS + colorRoom : 0);
}

IlPixelOpInstruction::IlPixelOpInstruction(Flags<WriteRtP8> parts, u32 width)
    : IlInstruction(IlKind::PIXEL_OP, parts.bits(), width, il_trait::SIDE_EFFECT) {}

IlPixelOpInstructionP8::IlPixelOpInstructionP8(IlArena& arena, Flags<WriteRtP8> parts, u32 width, u32 span)
    : IlPixelOpInstruction(parts, width) {
  using enum WriteRtP8;
  if (!isWrite(parts)) return;
  const bool isDual = parts.has(DUAL_SOURCE_P8);
  Payload payload{.channels = static_cast<u8>(isDual ? HALF_WIDTH : width), .forwardable = parts.has(COLOR)};
  const u32 value = payload.valueRegisters();

  if (parts.has(SOURCE_ZERO_ALPHA)) payload.add(Role::SOURCE_ZERO_ALPHA, span, value);
  if (parts.has(OUTPUT_MASK)) payload.add(Role::RAW, 1, 1);
  const u32 colorValues = isDual ? 2 * CHANNEL_COUNT : CHANNEL_COUNT;
  if (!parts.has(COLOR)) {
    payload.length += static_cast<u8>(parts.has(REPLICATED) ? 1 : colorValues * value);
  } else if (parts.has(REPLICATED)) {
    payload.add(Role::PACKED_CLEAR_COLOR, CLEAR_COLOR_REGISTERS, 1);
  } else {
    // The halves of a channel are neighbours here, so with nothing ahead of them sixteen-pixel
    // channels start at 2, 4, 6 and 8.
    for (u32 k = 0; k < colorValues; ++k) payload.add(Role::COLOR, span, value);
  }
  if (parts.has(SOURCE_DEPTH)) payload.add(Role::SOURCE_DEPTH, span, value);
  setup(arena, payload, 0);
}

void IlPixelOpInstruction::setup(IlArena& arena, const Payload& payload, u32 leastPayloadLength) {
  payload_ = payload;
  OperandShape shape;
  u32 sourceRegisters = HEADER_REGISTERS;
  for (const Part& part : payload.used()) {
    if (part.role == Role::IMMEDIATE_ALPHA) {
      shape.immediates(1);
    } else {
      shape.source(part.span);
    }
    sourceRegisters += part.span;
  }
  // The operand covers the message or all sources, whichever is longer. Two colours at span 2 make
  // a message of 2 + 8 = 10 registers from sources of 2 + 8 * 2 = 18.
  const u32 length = std::max({u32{payload.length}, sourceRegisters, leastPayloadLength});
  setupOperands(arena, shape.sources(HEADER_REGISTERS, 1).payload(length));
}

bool IlPixelOpInstruction::saturates(Role role) const {
  switch (role) {
    case Role::RAW:
    case Role::SOURCE_ZERO_ALPHA:
    case Role::DESTINATION_DEPTH: return false;
    case Role::SOURCE_DEPTH: return saturateDepth_;
    default: return saturateColor_;
  }
}

// Goes through the source registers in the order in which emitPayload counts their embedded bits,
// so both must pass over the immediate and advance by the whole span.
void IlPixelOpInstruction::addPayloadSlots(PayloadSlotMap& map) const {
  map.forwardable = payload_.forwardable;
  map.headerUnits = HEADER_REGISTERS;
  for (const Part& part : payload_.used()) {
    if (part.role == Role::IMMEDIATE_ALPHA) continue;
    const bool isRearranged = part.role == Role::PACKED_CLEAR_COLOR || part.role == Role::SPREAD_CLEAR_COLOR;
    const u32 halfDistance = part.role == Role::COLOR ? payload_.colorHalfDistance : 1;
    for (u32 k = 0; k < part.span; ++k) {
      // Clear colours are rearranged by emitPayload, and a value with more registers than the
      // message takes has no place for the rest. Both are still entered, so that later registers
      // keep their number.
      if (isRearranged || part.span > payload_.valueRegisters()) {
        map.skip();
      } else {
        // Slots count from behind the header: a sixteen-pixel channel at offset 2 gets slots 0 and
        // 4 at a half distance of 4, or 0 and 1 at a distance of 1.
        map.add(part.offset - HEADER_REGISTERS + k * halfDistance, saturates(part.role));
      }
    }
  }
}

Status IlPixelOpInstruction::foldConstants(const FoldContext& context, IlInstruction*& replacement) const {
  replacement = nullptr;
  // Setting COMPRESSED_MOVES on both sides ignores that flag. With COLOR alone no source precedes
  // the channels, so ALPHA is also the index of the fourth value's source.
  if ((parts() | WriteRt::COMPRESSED_MOVES) != Flags{WriteRt::COLOR, WriteRt::COMPRESSED_MOVES}) return STATUS_OK;
  std::optional<u32> alpha;
  RETURN_IF_FAILED(getSourceConstant(ALPHA, ConstantType::FLOAT, context.constants, alpha));
  if (!alpha) return STATUS_OK;

  auto& folded = context.list.add<IlPixelOpInstruction>(parts() | WriteRt::IMMEDIATE_ALPHA, executionWidth(),
                                                        payload_.parts[0].span);
  // Closes the gap of the dropped source: 0 to 2 stay, and the header registers move from 4 and 5
  // to 3 and 4.
  for (u32 i = 0; i < folded.registerSourceCount(); ++i) folded.copySource(i, *this, i < ALPHA ? i : i + 1);
  folded.setImmediate(0, *alpha);
  // The new instruction starts with defaults, so a field added to the class must be carried over
  // here too.
  folded.setFlags(flags());
  folded.renderTarget_ = renderTarget_;
  folded.lastTargetSelect_ = lastTargetSelect_;
  folded.endsThread_ = endsThread_;
  folded.saturateColor_ = saturateColor_;
  folded.saturateDepth_ = saturateDepth_;
  replacement = &folded;
  return STATUS_OK;
}

// Bypasses the base class's folding, which would read the bits as WriteRt. COLOR is 1 in both
// enums, so a plain colour write would be rebuilt as one for the earlier platforms.
Status IlPixelOpInstructionP8::foldConstants(const FoldContext& context, IlInstruction*& replacement) const {
  return IlInstruction::foldConstants(context, replacement);
}

void IlPixelOpInstruction::emitPayload(KernelCodeEmitter& emitter, bool upperPixels, bool compressedColor) const {
  const PayloadEmitter moves(*this, emitter);
  u32 source = 0;
  u32 firstBit = 0;
  const Assembler unmasked(emitter, {.size = HALF_WIDTH, .mask = MaskControl::NO_MASK});
  for (const Part& part : payload_.used()) {
    // The values of an eight-pixel message for the upper pixels are moved under those pixels' channel enables.
    const Assembler a(emitter, {.size = payload_.channels,
                                .compression = upperPixels ? CompressionControl::SECOND_HALF : CompressionControl::NONE,
                                .saturate = saturates(part.role)});
    PayloadEmitter::Value value{.source = source, .firstBit = firstBit, .place = mrf(messageWord(0) + part.offset)};
    // The upper half lies four registers on, as in the layout of the earlier platforms; only their
    // constructor makes the roles that use this.
    const auto fillColor = [&](const NativeOperand& place, const NativeOperand& constant) {
      a.mov(place, constant).size(HALF_WIDTH);
      if (payload_.channels > HALF_WIDTH) a.mov(place.next(CHANNEL_COUNT), constant).size(HALF_WIDTH).secondHalf();
    };

    switch (part.role) {
      case Role::RAW:
        value.place = value.place.ud();
        moves.move(unmasked, value);
        break;
      case Role::COLOR:
        value.halfDistance = payload_.colorHalfDistance;
        value.oneMove = compressedColor;
        moves.move(a, value);
        break;
      case Role::DESTINATION_DEPTH: value.place = value.place.ud(); [[fallthrough]];
      case Role::SOURCE_ZERO_ALPHA:
      case Role::SECOND_COLOR:
      case Role::SOURCE_DEPTH: moves.move(a, value); break;
      case Role::IMMEDIATE_ALPHA:
        if (compressedColor && payload_.channels > HALF_WIDTH) {
          a.mov(value.place.next(MRF_COMPR4), imm(getImmediate(0), NativeDataType::F)).compressed();
        } else {
          fillColor(value.place, imm(getImmediate(0), NativeDataType::F));
        }
        // An immediate has neither a source nor an embedded bit, so the counters below must not
        // advance.
        continue;
      case Role::PACKED_CLEAR_COLOR:
        // The region picks floats 3, 7, 11 and 15 of the two plane registers, which are the four
        // constant terms.
        a.mov(value.place, grf(getSourceComponent(source), CONSTANT_TERM).region(2 * PLANE_ELEMENTS, 2, PLANE_ELEMENTS))
            .size(CHANNEL_COUNT)
            .noMask();
        break;
      case Role::SPREAD_CLEAR_COLOR:
        for (u32 channel = 0; channel < CHANNEL_COUNT; ++channel) {
          const u32 planes = getSourceComponent(source) + channel / 2;
          fillColor(value.place.next(channel), grf(planes, channel % 2 * PLANE_ELEMENTS + CONSTANT_TERM).scalar());
        }
        break;
    }
    ++source;
    firstBit += part.span;
  }
}

void IlPixelOpInstruction::emitSend(KernelCodeEmitter& emitter, u32 channels, u32 control,
                                    bool hasSourceZeroAlpha) const {
  const Assembler unmasked(emitter, {.mask = MaskControl::NO_MASK});
  const u32 m = messageWord(0);
  const u32 headerSource = ownRegisterSourceCount() - HEADER_REGISTERS;
  const NativeDataType type = payload_.channels > HALF_WIDTH ? NativeDataType::UW : NativeDataType::UD;
  const NativeOperand header = grf(getSourceComponent(headerSource)).ud();

  unmasked.mov(mrf(m + 1).ud(), PayloadEmitter(*this, emitter).plainSource(headerSource + 1).ud());
  const NativeOperand copied = unmasked.impliedMove(m, header);
  // Changes dword 0 of the message's copy and not the header register; it follows the header's
  // move so that the move can't undo it.
  if (hasSourceZeroAlpha) unmasked.or_(mrf(m).ud(), header, immUD(HEADER_HAS_SOURCE_ZERO_ALPHA)).size(1);
  // On platform 8 this width may be sixteen while a dual-source payload holds eight channels.
  Assembler(emitter, {.size = channels})
      .send(nullReg().as(type), m, copied.as(type),
            DataPortWriteMessage{.messageLength = payload_.length,
                                 .endOfThread = endsThread_,
                                 .type = DataPortWriteType::RENDER_TARGET,
                                 .control = control,
                                 .bindingTableIndex = emitter.bindings().renderTargetIndex(renderTarget_)});
}

Status IlPixelOpInstruction::emit(KernelCodeEmitter& emitter) const {
  if (!isPixelWidth(payload_.channels)) return STATUS_INVALID;
  const bool upperPixels = payload_.channels == HALF_WIDTH && isSecondHalf();
  // Later choices override earlier ones; replicated and dual never meet, as isWrite refuses CLEAR
  // with DUAL_SOURCE. A replicated write to the last target has control 1 | 8 = 9.
  u32 layout = payload_.channels == HALF_WIDTH ? SIMD8_LAYOUT : SIMD16_LAYOUT;
  if (isReplicated(parts())) layout = REPLICATED_LAYOUT;
  if (parts().has(WriteRt::DUAL_SOURCE)) layout = upperPixels ? DUAL_SOURCE_HIGH_LAYOUT : DUAL_SOURCE_LOW_LAYOUT;

  emitPayload(emitter, upperPixels, parts().has(WriteRt::COMPRESSED_MOVES));
  emitSend(emitter, payload_.channels, layout | (lastTargetSelect_ ? LAST_TARGET : 0));
  return emitter.status();
}

Status IlPixelOpInstructionP8::emit(KernelCodeEmitter& emitter) const {
  using enum WriteRtP8;
  if (!isPixelWidth(executionWidth())) return STATUS_INVALID;
  const u32 half = highHalf_ ? HIGH_HALF_P8 : 0;
  // An eight-channel layout doesn't take the half flag. Sixteen channels of the high half, sent to
  // the last target, give 0 | 8 | 16 = 24.
  u32 layout = payload_.channels == HALF_WIDTH ? SIMD8_LAYOUT : SIMD16_LAYOUT | half;
  if (parts().has(REPLICATED)) layout = REPLICATED_LAYOUT | half;
  if (parts().has(DUAL_SOURCE_P8))
    layout = parts().has(DUAL_SOURCE_HIGH) ? DUAL_SOURCE_HIGH_LAYOUT : DUAL_SOURCE_LOW_LAYOUT;

  emitPayload(emitter, payload_.channels == HALF_WIDTH && isSecondHalf(), true);
  emitSend(emitter, executionWidth(), layout | (lastTargetSelect_ ? LAST_TARGET_P8 : 0),
           parts().has(SOURCE_ZERO_ALPHA));
  return emitter.status();
}

}  // namespace norl3d
