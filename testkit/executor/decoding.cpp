/*
 * Takes a full-form instruction apart into a Step that the executor can run without looking at
 * most bit positions again. decodeStep settles the opcode first, because the meaning of the
 * condition field and the operand layout depend on it, then checks the header fields, then decodes
 * the operands. Unknown opcodes and bad header codes fault at once. A bad source region is only
 * noted in the operand's shape, and the executor faults when it computes an address from it.
 */
#include "testkit/executor/decoding.h"

#include <algorithm>
#include <string>

#include "testkit/executor/memory.h"

namespace testkit {

using namespace native;
using enum Opcode;

namespace {

constexpr Opcode COMMON_OPCODES[] = {MOV,  SEL,  NOT, AND,  OR,    XOR,   SHR,   SHL,   RSR,  RSL,  ASR,  CMP,
                                     CMPN, JMPI, IF,  ELSE, ENDIF, WHILE, BREAK, CONT,  HALT, WAIT, SEND, ADD,
                                     MUL,  AVG,  FRC, RNDU, RNDD,  RNDE,  RNDZ,  MAC,   MACH, LZD,  SAD2, SADA2,
                                     DP4,  DPH,  DP3, DP2,  DPA2,  LINE,  PLANE, NENOP, NOP};
constexpr Opcode OPCODES_BEFORE_P8[] = {IFF, DO, MSAVE, MRESTORE, PUSH, POP};
// An entry's value may be 128 above the number that stands in the code, so one encoded number can
// mean different opcodes on different platforms. opcodeOf undoes this.
constexpr Opcode OPCODES_OF_P8[] = {MIN, MAX, MATH, MAD, CASE, CALL, RET, FORK};

[[noreturn]] void fault(const std::string& what, u32 offset) {
  throw KernelFault(what + " at byte " + std::to_string(offset));
}

// Vertical stride codes with a stride: 0 and 1 to 256. An Align16 source has no use for a missing stride.
u32 verticalStride(u32 code, bool align16, bool& valid) {
  // An unknown code clears `valid` and yields 0. The flag is only ever cleared here, so an error
  // found earlier is kept.
  const std::optional<u32> stride = verticalStrideOf(code);
  valid = valid && stride && !(align16 && *stride == NO_VERTICAL_STRIDE);
  return stride.value_or(0);
}

// The access mode decides how the same operand is located: Align16 counts in whole vectors, Align1
// in bytes. What the mode does not use, the stride or the write mask, keeps its default.
Operand decodeDestination(const Words& words, bool align16) {
  using namespace operands;
  Operand destination{.file = DESTINATION_FILE.get<RegisterFile>(words),
                      .type = dataTypeOf(DESTINATION_TYPE.get(words), false),
                      .isIndirect = DESTINATION_INDIRECT.get<bool>(words)};
  if (destination.isIndirect) {
    destination.number = DESTINATION_ADDRESS_REGISTER.get(words);
    destination.byteOffset =
        align16 ? DESTINATION_ADDRESS_IMMEDIATE_16.get(words) * VECTOR_BYTES : DESTINATION_ADDRESS_IMMEDIATE.get(words);
  } else {
    destination.number = DESTINATION_REGISTER.get(words);
    destination.byteOffset =
        align16 ? DESTINATION_UPPER_HALF.get(words) * VECTOR_BYTES : DESTINATION_SUBREGISTER.get(words);
  }
  if (align16) {
    destination.writeMask = DESTINATION_WRITE_MASK.get(words);
  } else {
    destination.destinationStride = horizontalStrideOf(DESTINATION_STRIDE.get(words));
  }
  return destination;
}

Operand decodeSource(const Words& words, u32 index, bool align16) {
  // Moves a field's position to the word of the source with this index, so one set of definitions
  // serves both sources.
  const auto field = [&](Field f) { return source::of(f, index).get(words); };
  const auto file = operands::SOURCE_FILE[index].get<RegisterFile>(words);
  Operand operand{.file = file,
                  .type = dataTypeOf(operands::SOURCE_TYPE[index].get(words), file == RegisterFile::IMMEDIATE)};
  // An immediate has no modifiers, register or region, so the rest of the operand keeps its
  // defaults.
  if (operand.isImmediate()) {
    operand.immediate = IMMEDIATE.get(words);
    return operand;
  }
  operand.isAbsolute = field(source::ABSOLUTE) != 0;
  operand.isNegated = field(source::NEGATE) != 0;
  operand.isIndirect = field(source::INDIRECT) != 0;
  if (operand.isIndirect) {
    operand.number = field(source::ADDRESS_REGISTER);
    operand.byteOffset =
        align16 ? field(source::ADDRESS_IMMEDIATE_16) * VECTOR_BYTES : field(source::ADDRESS_IMMEDIATE);
  } else {
    operand.number = field(source::REGISTER);
    operand.byteOffset = align16 ? field(source::UPPER_HALF) * VECTOR_BYTES : field(source::SUBREGISTER);
  }
  Region& shape = operand.shape;
  shape.verticalStride = verticalStride(field(source::VERTICAL_STRIDE), align16, shape.valid);
  if (align16) {
    for (u32 c = 0; c < operand.selectors.size(); ++c) operand.selectors[c] = field(source::SWIZZLE[c]);
  } else {
    // An unknown width falls back to 1, because Region::elementOf divides by it, and `valid`
    // records the error.
    const std::optional<u32> width = widthOf(field(source::WIDTH));
    shape.valid = shape.valid && width;
    shape.width = width.value_or(1);
    shape.horizontalStride = horizontalStrideOf(field(source::HORIZONTAL_STRIDE));
  }
  return operand;
}

// All of mad's operands are general registers but the destination, which may be a message register, and the executor
// takes them as floats. A replicated source gives every channel the dword it names.
void decodeThreeSource(Step& step) {
  using namespace three_source;
  const Words& words = step.words;
  // Assigning a whole Operand resets the members not named here. The sub-register counts dwords,
  // so 3 becomes byte 12.
  step.destination = {.file = DESTINATION_IS_MRF.get<bool>(words) ? RegisterFile::MRF : RegisterFile::GRF,
                      .type = DataType::F,
                      .number = DESTINATION_REGISTER.get(words),
                      .byteOffset = DESTINATION_SUBREGISTER.get(words) * u32{sizeof(u32)},
                      .writeMask = DESTINATION_WRITE_MASK.get(words)};
  for (u32 s = 0; s < step.sources.size(); ++s) {
    Operand& source = step.sources[s];
    source = {.file = RegisterFile::GRF,
              .type = DataType::F,
              .number = registerNumber(s).get(words),
              .byteOffset = subRegister(s).get(words) * u32{sizeof(u32)},
              .isAbsolute = ABSOLUTE[s].get<bool>(words),
              .isNegated = NEGATE[s].get<bool>(words)};
    // A stride of 0 is the mark by which Executor::sourceAddress knows a replicated source and
    // leaves out its selectors.
    source.shape.verticalStride = replicate(s).get(words) != 0 ? 0 : CHANNEL_COUNT;
    const u32 selectors = swizzle(s).get(words);
    // Two bits for each channel, x lowest: 0xE4 gives 0, 1, 2, 3, which leaves the channels in
    // place.
    for (u32 c = 0; c < source.selectors.size(); ++c) source.selectors[c] = selectors >> 2 * c & 3;
  }
  // Replaces the flag that decodeStep read from the two-source position. The name is qualified
  // because native has a FLAG_SUBREGISTER as well.
  step.predicate.flag = three_source::FLAG_SUBREGISTER.get(words);
}

}  // namespace

std::optional<Opcode> native::opcodeOf(PlatformId platform, u32 number) {
  const bool p8 = platform == PlatformId::P8;
  const auto has = [&](std::span<const Opcode> list, u32 value) {
    return std::ranges::find(list, static_cast<Opcode>(value)) != list.end();
  };
  if (has(COMMON_OPCODES, number)) return static_cast<Opcode>(number);
  if (!p8 && has(OPCODES_BEFORE_P8, number)) return static_cast<Opcode>(number);
  if (p8 && has(OPCODES_OF_P8, number)) return static_cast<Opcode>(number);
  // The result is then the enum's value and not the encoded number, so the two must not be
  // compared directly.
  if (p8 && has(OPCODES_OF_P8, number + 128)) return static_cast<Opcode>(number + 128);
  return std::nullopt;
}

Step decodeStep(PlatformId platform, const Words& words, u32 offset, u32 byteSize) {
  const bool p8 = platform == PlatformId::P8;
  Step step{.words = words, .offset = offset, .endOffset = offset + byteSize};
  const u32 number = header::OPCODE.get(words);
  const std::optional<Opcode> opcode = opcodeOf(platform, number);
  if (!opcode) fault("opcode " + std::to_string(number) + " is unknown on this platform", offset);
  step.opcode = *opcode;

  const u32 sizeCode = header::EXEC_SIZE.get(words);
  // Codes 0 to 5 give 1 to 32 channels; code 3, for example, gives 8.
  if (sizeCode > 5) fault("invalid execution size", offset);
  step.size = 1u << sizeCode;
  step.align16 = header::ACCESS_MODE.get<bool>(words);
  step.noMask = header::NO_MASK.get<bool>(words);
  // Platform 8 uses this header bit for accumulator write control, so the test applies only to the
  // others, and accumulatorWrite below only to platform 8.
  if (!p8 && step.noMask && header::NO_CMASK.get<bool>(words)) fault("invalid mask control", offset);
  // Platform 8 names only the first two quarters of a thread.
  const u32 compression = header::COMPRESSION_CONTROL.get(words);
  // Code 2 passes before platform 8 and leaves secondHalf false, like code 0.
  if (compression == 3 || (p8 && compression > 1)) fault("invalid compression control", offset);
  step.secondHalf = compression == 1;
  step.saturate = header::SATURATE.get<bool>(words);
  step.accumulatorWrite = p8 && header::ACCUMULATOR_WRITE_P8.get<bool>(words);

  const u32 condition = header::CONDITION.get(words);
  // A send's field holds its first message register or its target.
  if (step.opcode == MATH) {
    step.mathFunction = static_cast<MathFunction>(condition);
  } else if (step.opcode != SEND) {
    // Checked before the cast, so that no value outside the enum reaches the step.
    if (condition > static_cast<u32>(ConditionModifier::O)) fault("invalid conditional modifier", offset);
    step.condition = static_cast<ConditionModifier>(condition);
  }

  const u32 control = header::PREDICATE_CONTROL.get(words);
  // The two modes number their predicate controls differently and have different last codes.
  // flagGroup relies on this range and on align16 to tell them apart.
  const PredicateControl last = step.align16 ? PredicateControl::ALL4H : PredicateControl::ALL16H;
  if (control > static_cast<u32>(last)) fault("invalid predicate control", offset);
  step.predicate = {.control = static_cast<PredicateControl>(control),
                    .flag = FLAG_SUBREGISTER.get(words),
                    .inverse = header::PREDICATE_INVERSE.get<bool>(words)};

  // Three-source instructions lay out the words after the header differently, so the ordinary
  // operand decoding must not run on them.
  if (step.opcode == MAD) {
    if (!step.align16) fault("a three-source instruction in Align1", offset);
    decodeThreeSource(step);
    return step;
  }
  // Operands are decoded whether or not the opcode uses them. Faulting on a bad region at this
  // point would also reject instructions that never read that source.
  step.destination = decodeDestination(words, step.align16);
  step.sources[0] = decodeSource(words, 0, step.align16);
  // An immediate source 0 takes word 3, so there is no source 1.
  if (!step.sources[0].isImmediate()) step.sources[1] = decodeSource(words, 1, step.align16);
  return step;
}

}  // namespace testkit
