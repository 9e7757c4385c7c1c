/*
 * Runs one thread over decoded steps and gives each channel its operand addresses, enables and
 * flag bits. runFragment resets the flow state and loops: it wakes parked lanes, then execute
 * hands the step to flow control, a send or arithmetic. The loop and the flow code share lanes_,
 * next_, parked_ and ended_. Flag bits carry a known mask, so a decision that rests on unwritten
 * bits can be told from a false one.
 */
#include "testkit/executor/executor.h"

#include <cmath>

namespace testkit {

using namespace native;
using norl3d::valueOf;

namespace {

constexpr u32 FLAG_BYTES = sizeof(u16);

// A sign, three bits of exponent with a bias of 3, and four of mantissa.
float restrictedFloat(u32 byte) {
  constexpr Field SIGN{0, 7, 7}, EXPONENT{0, 6, 4}, MANTISSA{0, 3, 0};
  // Without this case a zero byte would come out as 0.125. As an example of the rest, 0x48 has
  // exponent 4 and mantissa 8, which is 1.5 * 2 = 3.0.
  const bool zero = EXPONENT.decode(byte) == 0 && MANTISSA.decode(byte) == 0;
  const float magnitude =
      zero ? 0.0f : std::ldexp(1.0f + MANTISSA.decode<i32>(byte) / 16.0f, EXPONENT.decode<i32>(byte) - 3);
  return SIGN.decode<bool>(byte) ? -magnitude : magnitude;
}

Word immediateOf(const Step& step, const Operand& source, u32 channel) {
  // Four packed bytes, repeated every four channels: channel 6 takes byte 2.
  if (source.type == DataType::VF) return Word::of(restrictedFloat(source.immediate >> channel % 4 * 8));
  if (source.type == DataType::V) {
    // Eight signed 4-bit values. With a dword destination every second one is used: channel 3
    // takes value 6, at bit 24, where a word destination takes value 3, at bit 12.
    const u8 low = (elementSize(step.destination.type) == sizeof(u32) ? 2 * channel : channel) % 8 * 4;
    return Word::of(Field{0, static_cast<u8>(low + 3), low}.decodeSigned(source.immediate));
  }
  return Word::of(elementSize(source.type) == sizeof(u16) ? source.immediate & 0xFFFF : source.immediate);
}

// The flag bits that decide for a lane, and whether one set bit is enough.
struct FlagGroup {
  u32 bits;
  bool any;
};

FlagGroup flagGroup(const Step& step, u32 lane) {
  using enum PredicateControl;
  const PredicateControl control = step.predicate.control;
  const u32 shift = step.predicate.flag * 16;
  // For a single bit "any" and "all" agree, so `any` can stay false.
  if (control == NORMAL) return {1u << lane << shift};
  if (step.align16 && control <= REPLICATE_W) {
    // Takes one channel's bit from the lane's own group of four: lane 6 with the control after
    // REPLICATE_X uses bit 5.
    return {1u << (lane / CHANNEL_COUNT * CHANNEL_COUNT + valueOf(control) - valueOf(REPLICATE_X)) << shift};
  }
  // Relies on the enum's order, in which even controls mean "any" and odd ones "all".
  const bool any = valueOf(control) % 2 == 0;
  // Combines the lane's bit in f0.0 with that in f0.1, so the flag number plays no part.
  if (control <= ALLV) return {0x10001u << lane, any};
  // The width doubles with every two controls from ANY2H on. With width 4, lane 6 belongs to bits
  // 4 to 7.
  const u32 width = 2u << (valueOf(control) - valueOf(ANY2H)) / 2;
  return {((1u << width) - 1) << lane / width * width << shift, any};
}

}  // namespace

Executor::Executor(const KernelCode& code) : code_(code) { control_.fill(0, 0u); }

Word Executor::flag(u32 subRegister) const { return flags_.load(subRegister * FLAG_BYTES, FLAG_BYTES); }
void Executor::setFlag(u32 subRegister, u16 bits) {
  flags_.store(subRegister * FLAG_BYTES, Word::of(u32{bits}), FLAG_BYTES);
}

void Executor::run() {
  runFragment();
  if (!ended_) throw KernelFault("the code stops without ending the thread");
}

void Executor::runFragment() {
  // Folds lanes 16 to 31 onto the lower 16, as laneOf does with channels.
  lanes_ = (dispatchMask | dispatchMask >> LANE_COUNT) & 0xFFFF;
  // Only the flow state starts afresh; registers, flags and recorded writes stay from an earlier
  // run.
  next_ = 0;
  callerLanes_.clear();
  parked_.clear();
  ended_ = false;
  for (u64 count = 0; !ended_; ++count) {
    // next_ moves on before the instruction runs, so that a jump target set meanwhile is not
    // overwritten.
    current_ = next_++;
    // Comes before the end test, so that lanes waiting for the very end of the code are woken and
    // not reported below.
    wakeParkedLanes();
    if (current_ == code_.end()) break;
    try {
      // Thrown inside the try block, so the message also gets the place in the code.
      if (count == stepLimit) throw KernelFault("the thread does not end");
      if (trace) trace(current_, lanes_);
      execute(code_.steps()[current_]);
    } catch (const KernelFault& fault) {
      throw KernelFault(code_.describe(current_) + ": " + fault.what());
    }
  }
  if (!parked_.empty()) throw KernelFault("the thread ends while lanes wait for " + code_.describe(parked_[0].index));
}

void Executor::execute(const Step& step) {
  if (step.opcode == Opcode::NOP || executeFlow(step)) return;
  if (step.opcode == Opcode::SEND) {
    executeSend(step);
  } else {
    executeArithmetic(step);
  }
}

// Null and IP have no storage, so readSource and writeDestination deal with them before they come
// here.
Memory& Executor::fileOf(const Operand& operand) {
  if (operand.isGrf()) return grf;
  if (operand.isMrf()) return mrf;
  if (operand.isArf(ArfKind::ACCUMULATOR)) return accumulator_;
  if (operand.isArf(ArfKind::ADDRESS)) return address_;
  if (operand.isArf(ArfKind::FLAG)) return flags_;
  if (operand.isArf(ArfKind::CONTROL)) return control_;
  throw KernelFault("a register that the executor does not model");
}

u32 Executor::baseAddress(const Step& step, const Operand& operand, u32 row) const {
  if (operand.isIndirect) {
    const Word address = address_.load((operand.number + row) * sizeof(u16), sizeof(u16));
    if (!address.isKnown()) throw KernelFault("the address register holds an unwritten value");
    // The sum wraps at 16 bits, so an offset of -16 held as u32 takes address 0x40 to 0x30.
    return static_cast<u16>(address.bits + operand.byteOffset);
  }
  u32 number = operand.number;
  // The COMPR4 bit is a mark within the number; destinationAddress acts on it.
  if (operand.isMrf()) number &= ~MRF_COMPR4;
  if (operand.file == RegisterFile::ARF) number &= ARF_INDEX_MASK;
  if (operand.isArf(ArfKind::ACCUMULATOR) && step.secondHalf) number = 1;
  return number * REGISTER_BYTES + operand.byteOffset;
}

u32 Executor::sourceAddress(const Step& step, const Operand& source, u32 channel) const {
  const Region& shape = source.shape;
  const u32 size = elementSize(source.type);
  if (step.opcode == Opcode::MAD && shape.verticalStride == 0) return baseAddress(step, source);
  if (!shape.valid) throw KernelFault("invalid region");
  if (step.align16) {
    // Channel 6 with stride 4 and unchanged selectors is element 4 + 2 = 6.
    const u32 element = channel / CHANNEL_COUNT * shape.verticalStride + source.selectors[channel % CHANNEL_COUNT];
    return baseAddress(step, source) + element * size;
  }
  // Each row has its own address register here: with width 4, channel 6 uses the one after the
  // first.
  if (source.isIndirect && shape.verticalStride == NO_VERTICAL_STRIDE) {
    return baseAddress(step, source, channel / shape.width) + channel % shape.width * shape.horizontalStride * size;
  }
  return baseAddress(step, source) + shape.elementOf(channel) * size;
}

u32 Executor::destinationAddress(const Step& step, u32 channel) const {
  const Operand& destination = step.destination;
  const u32 stride = (step.align16 ? 1 : destination.destinationStride) * elementSize(destination.type);
  const u32 base = baseAddress(step, destination);
  // The second half goes four registers on: with packed dwords from m2, channels 8 to 15 land in
  // m6.
  if (destination.isMrf() && (destination.number & MRF_COMPR4) != 0 && channel >= HALF_LANES) {
    return base + 4 * REGISTER_BYTES + (channel - HALF_LANES) * stride;
  }
  return base + channel * stride;
}

Word Executor::readSource(const Step& step, const Operand& source, u32 channel, u32 byteBias) {
  if (source.isImmediate()) return immediateOf(step, source, channel);
  if (source.isNull()) return {};
  if (source.isArf(ArfKind::IP)) return Word::of(step.offset);
  if (source.isMrf()) throw KernelFault("a message register cannot be read");
  return fileOf(source).load(sourceAddress(step, source, channel) + byteBias, elementSize(source.type));
}

// Does not look at the enables, so callers have to ask isEnabled first.
void Executor::writeDestination(const Step& step, u32 channel, Word word) {
  const Operand& destination = step.destination;
  if (destination.isNull()) return;
  fileOf(destination).store(destinationAddress(step, channel), word, elementSize(destination.type));
}

bool Executor::isEnabled(const Step& step, u32 channel) const {
  // The write mask holds even for an instruction with noMask.
  if (step.align16 && !hasChannel(step.destination.writeMask, channel % CHANNEL_COUNT)) return false;
  return step.noMask || hasChannel(lanes_, laneOf(step, channel));
}

// Nothing when the flag bits that decide are unknown.
std::optional<bool> Executor::predicateOf(const Step& step, u32 channel) const {
  if (step.predicate.control == PredicateControl::NONE) return true;
  const FlagGroup group = flagGroup(step, laneOf(step, channel));
  const Word flags = flags_.at(0, 0);
  // One known bit can settle the group although others are unknown: a set one for "any", a clear
  // one for "all".
  const u32 deciding = (group.any ? flags.bits : ~flags.bits) & flags.known & group.bits;
  if (deciding == 0 && (flags.known & group.bits) != group.bits) return std::nullopt;
  // A deciding bit makes "any" true and "all" false; without one it is the other way round. The
  // inversion comes last.
  return ((deciding != 0) == group.any) != step.predicate.inverse;
}

void Executor::writeFlag(const Step& step, u32 channel, std::optional<bool> value) {
  const Field bit = bitField(0, step.predicate.flag * LANE_COUNT + laneOf(step, channel));
  const Word flags = flags_.at(0, 0);
  // An empty value marks the bit as unknown, and the other lanes' bits keep their state.
  flags_.put(0, 0, {bit.replace(flags.bits, value.value_or(false)), bit.replace(flags.known, value.has_value())});
}

}  // namespace testkit
