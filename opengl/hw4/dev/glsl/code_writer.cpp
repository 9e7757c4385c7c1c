/*
 * Translates the OpenGL layer's operands into registers and appends the instructions that use
 * them. resolve works array, column and component indices into an Operand; read, row and scatter
 * then move its value between the variable and plain registers, through a switch where an index is
 * known only at run time. Constant indices are folded and cost no instructions. Since append does
 * nothing after the first failure, the code here mostly carries on after one instead of returning
 * at once.
 */
#include "opengl/hw4/dev/glsl/code_writer.h"

#include "norl3d/mlib/set_bits.h"
#include "opengl/hw4/dev/glsl/symbols.h"

namespace dev {

using namespace norl3d;
using enum TokenOpcode;
using tok::imm;

namespace {

constexpr u32 SIGN_BIT = 1u << 31;

// A float flips its sign bit, an integer takes the two's complement: 1.0f turns from 0x3F800000
// into 0xBF800000, and 5 into 0xFFFFFFFB.
u32 negatedBits(u32 bits, bool isFloat) { return isFloat ? bits ^ SIGN_BIT : 0 - bits; }

// A literal's swizzle does not count.
Value literalValue(const CodeGenOperand& literal) {
  Value value{imm(0, 0, 0, 0), literal.literalType == GlslTypeCode::FLOAT, literal.componentCount};
  for (u32 channel = 0; channel < CHANNEL_COUNT; ++channel) {
    // A scalar literal is repeated in all four channels, so that it can be combined with a vector.
    const u32 from = literal.componentCount == 1 ? 0 : channel;
    // Booleans lie one to a byte in the first word, and become all ones or zero: 0x0100 gives
    // false for channel 0 and true for channel 1.
    const bool isTrue = static_cast<u8>(literal.literal[0] >> 8 * from) == 1;
    value.immediates[channel] = literal.literalType == GlslTypeCode::BOOL ? (isTrue ? ~0u : 0) : literal.literal[from];
  }
  return value;
}

Swizzle swizzleOf(const CodeGenOperand& operand) {
  // The remainder keeps each selector within the four channels.
  const auto at = [&](u32 channel) { return operand.swizzle[channel] % CHANNEL_COUNT; };
  return {at(0), at(1), at(2), at(3)};
}

ChannelMask maskOf(const CodeGenOperand& operand) {
  ChannelMask mask = 0;
  for (u32 channel = 0; channel < CHANNEL_COUNT; ++channel) {
    if (operand.writeMask[channel] & 1) mask |= channelBit(channel);
  }
  return mask;
}

// The elements of such a varying follow one another without a gap, several to a register.
bool isPackedVarying(const VariableRecord& record) {
  const TypeDesc& type = record.type;
  return record.first.file == FILE_INPUT && type.baseType == GlslTypeCode::FLOAT && type.components <= 2 &&
         type.columns == 1;
}

// Sets both the swizzle and the write mask, so the operand can serve as a source or as a
// destination.
TokenOperand oneChannel(TokenOperand operand, u32 channel) {
  operand.swizzle = Swizzle::replicate(channel);
  return operand.masked(channelBit(channel));
}

}  // namespace

Value Value::negated() const {
  if (!isImmediate()) return in(-*this);
  Value result = *this;
  for (u32& bits : result.immediates) bits = negatedBits(bits, isFloat);
  return result;
}

Value Value::magnitude() const {
  if (!isImmediate()) return in(abs());
  Value result = *this;
  // Only values with the sign bit set change: the integer 0xFFFFFFFB becomes 5, and a float loses
  // its sign.
  for (u32& bits : result.immediates) bits = bits & SIGN_BIT ? negatedBits(bits, isFloat) : bits;
  return result;
}

// A matrix's swizzle reorders its columns, so with a swizzle that starts y, x column 0 is the
// second register. Anything else has one column, and the index is ignored.
Value Operand::column(u32 index) const { return columns > 1 ? first.in(advanced(first, first.swizzle[index])) : first; }

void CodeWriter::append(const TokenInstruction& instruction) {
  if (result_) return;
  builder_.emit(instruction);
  const Status status = builder_.status();
  // Tested before the general failure because it also sets the flag from which the session tells a
  // lack of memory from other faults.
  if (status.has(STATUS_OUT_OF_MEMORY)) return failForLackOfMemory();
  if (status.failed()) fail(status == STATUS_INVALID ? GLSL_REFUSED : GLSL_MISSING);
}

void CodeWriter::move(const TokenOperand& to, const Value& from) {
  if (from.hasModifier() && !from.isFloat) return emit(I_ADD, to, from, imm(0));
  // Without a modifier a move copies the bits as they are, so integers may take this way too.
  emit(MOVE, to, from);
}

TokenOperand CodeWriter::temporary(ChannelMask mask, u32 count) {
  TokenOperand first;
  // A declaration that succeeds passes GLSL_OK to fail, which changes nothing. Of several
  // registers the first is returned; the others are reached with advanced.
  fail(variables_.declareTemporary(count, first));
  return first.masked(mask);
}

// ---- Addressing.

Operand CodeWriter::resolveDestination(const CodeGenOperand* destination) {
  if (destination) return resolve(*destination);
  fail(GLSL_MISSING);
  return {};
}

Operand CodeWriter::resolve(const CodeGenOperand& operand) {
  if (operand.symbolId == LITERAL_ID) return {literalValue(operand)};
  const VariableRecord* record = nullptr;
  fail(variables_.getVariable(operand.symbolId, record));
  if ((record && record->type.columns > CHANNEL_COUNT) || leavesOutAnIndex(operand)) fail(GLSL_REFUSED);
  // Leaves before the record is dereferenced, also when the failure came from an earlier
  // construct.
  if (result_) return {};

  const TypeDesc& type = record->type;
  Swizzle swizzle = swizzleOf(operand);
  Displacement displacement = flattenSubscripts(operand, type);
  // The displacement already counts registers, and a column is one register. In an array of mat3,
  // element 1 and column 2 give 1 * 3 + 2 = 5.
  if (operand.columnIndex) addTerm(displacement, mapColumn(readIndex(*operand.columnIndex), swizzle), 1);
  // Beyond the variable lie registers that the shader has not declared, varyings' included.
  if (displacement.constant >= record->registerCount) fail(GLSL_REFUSED);

  Swizzle channels = rotation(record->firstComponent);
  if (isPackedVarying(*record)) {
    // Counts components instead of registers. For vec2 elements that start at component 2, element
    // 0 lies in register 0 from channel z, while element 1 has component 2 + 2 = 4, which is
    // register 1 from channel x.
    const u32 component = record->firstComponent + displacement.constant * type.components;
    displacement.constant = component / CHANNEL_COUNT;
    channels = swizzle = rotation(component).then(swizzle);
  } else if (type.columns == 1) {
    // A matrix is left out because its swizzle picks columns, not components.
    channels = channels.then(swizzle);
  }

  TokenOperand first = advanced(record->first, displacement.constant).swizzled(swizzle).masked(maskOf(operand));
  if (displacement.variable) {
    // A sampler cannot be indexed either, but a lookup turns its index into a switch.
    if (!first.offset && first.file != FILE_SAMPLER) fail(GLSL_REFUSED);
    first = first.indexedBy(*displacement.variable);
  }
  Operand result{.first = {first, type.baseType == GlslTypeCode::FLOAT, operand.componentCount},
                 .symbolId = operand.symbolId,
                 .columns = operand.columnIndex ? 1 : type.columns,
                 .componentChannels = channels};
  // Comes last because it narrows, or marks for later, the operand that the array and column
  // indices have selected.
  if (operand.componentIndex) resolveComponentIndex(result, *operand.componentIndex);
  return result;
}

u32 CodeWriter::wholeElements(const CodeGenOperand& operand) const {
  if (operand.symbolId == LITERAL_ID || operand.arrayIndex) return 1;
  const VariableDesc* desc = lookupSymbol(variables_.symbols(), operand.symbolId);
  // An unknown symbol or a length of zero counts as one element.
  return desc ? std::max(desc->type.arrayLength, 1u) : 1;
}

// Every dimension of the variable's type that has more than one element needs an index at its level of the operand.
bool CodeWriter::leavesOutAnIndex(const CodeGenOperand& operand) const {
  const ShaderSymbolTable& symbols = variables_.symbols();
  const CodeGenOperand* level = &operand;
  for (const VariableDesc* desc = lookupSymbol(symbols, operand.symbolId); desc;
       desc = lookupSymbol(symbols, desc->type.outerArrayId)) {
    if (desc->type.arrayLength > 1 && !(level && level->arrayIndex)) return true;
    // The operand's levels are followed in step with the type's. Once they run out, level stays
    // null, and the next dimension with more than one element is reported as left out.
    level = level ? level->outerIndex : nullptr;
  }
  return false;
}

void CodeWriter::addTerm(Displacement& sum, const TokenOperand& index, u32 stride) {
  if (index.isImmediate()) {
    // Constants add up here, apart from the run-time part, so that they can go straight into the
    // register number.
    sum.constant += index.immediate(0) * stride;
  } else if (!sum.variable && stride == 1 && index.isPlainTemp()) {
    // The first run-time index needs no instruction if its stride is one and it is already a plain
    // temporary.
    sum.variable = index;
  } else {
    const TokenOperand address = temporary(MASK_X);
    // Scales the index and adds what earlier terms left: for element i of a mat4 array this is i *
    // 4 + 0, and a run-time column j then adds j * 1 to it.
    emit(I_MUL_ADD, address, index, imm(stride), sum.variable.value_or(imm(0)));
    sum.variable = address.x();
  }
}

CodeWriter::Displacement CodeWriter::flattenSubscripts(const CodeGenOperand& operand, const TypeDesc& type) {
  Displacement sum;
  // Registers per element at the current level, starting with the innermost. For mat2 a[3][5],
  // a[1][4] adds 4 * 2 = 8, then the stride grows to 2 * 5 = 10 and 1 * 10 is added, which makes
  // 18.
  u32 stride = type.columns;
  for (const CodeGenOperand* level = &operand; level; level = level->outerIndex) {
    if (level->arrayIndex) addTerm(sum, readIndex(*level->arrayIndex), stride);
    if (const VariableDesc* desc = lookupSymbol(variables_.symbols(), level->symbolId))
      stride *= desc->type.arrayLength;
  }
  return sum;
}

// An index into a swizzled matrix counts the columns in swizzled order, so it has to be translated
// to the column's real register. At run time that takes a switch that loads the number.
TokenOperand CodeWriter::mapColumn(const TokenOperand& index, Swizzle columnMap) {
  if (columnMap.isIdentity()) return index;
  if (index.isImmediate()) return imm(columnMap[index.immediate(0) % CHANNEL_COUNT]);
  const TokenOperand mapped = temporary(MASK_X);
  select(index, CHANNEL_COUNT, [&](u32 column) { emit(MOVE, mapped, imm(columnMap[column])); });
  return mapped.x();
}

void CodeWriter::resolveComponentIndex(Operand& operand, const CodeGenOperand& index) {
  const TokenOperand component = readIndex(index);
  // A row spans several registers and a run-time component has no fixed channel, so neither fits
  // one operand; the index is kept for read and scatter.
  if (operand.columns > 1 || !component.isImmediate()) {
    operand.component = component;
    return;
  }
  // The index is an immediate here, so select runs the body at once, without a switch, and refuses
  // one of four or more.
  select(component, CHANNEL_COUNT,
         [&](u32 n) { operand.first = operand.first.in(oneChannel(operand.first, operand.componentChannels[n])); });
}

// ---- Reading and writing.

Value CodeWriter::read(const Operand& source) {
  if (source.isMatrix()) fail(GLSL_REFUSED);
  if (!source.component) return source.first;
  // A row yields one value per column, a vector's component just one.
  const TokenOperand value = temporary(source.isRow() ? MASK_XYZW : MASK_X);
  select(*source.component, CHANNEL_COUNT, [&](u32 n) {
    if (source.isRow()) return gather(value, source, n);
    emit(MOVE, value, oneChannel(source.first, source.componentChannels[n]));
  });
  return source.first.in(source.isRow() ? value : value.x());
}

Value CodeWriter::row(const Operand& matrix, u32 index) {
  const TokenOperand value = temporary();
  gather(value, matrix, index);
  return {value, matrix.first.isFloat, matrix.columns};
}

void CodeWriter::gather(const TokenOperand& to, const Operand& matrix, u32 component) {
  const auto from = [&](u32 column) {
    // Columns that the matrix lacks read as zero: an unswizzled mat2 fills x and y, and z and w
    // get 0.
    const bool exists = matrix.first.swizzle[column] < matrix.columns;
    return exists ? oneChannel(matrix.column(column), matrix.componentChannels[component]) : imm(0.0f);
  };
  emit(ASSEMBLE, to, from(0), from(1), from(2), from(3));
}

// A row's write mask names its columns.
void CodeWriter::scatter(const Operand& destination, const TokenOperand& value) {
  select(*destination.component, CHANNEL_COUNT, [&](u32 n) {
    const TokenOperand first = oneChannel(destination.first, destination.componentChannels[n]);
    // Channel n of the value goes to column n's register, for written columns that exist. A row of
    // a mat3 written with mask xz touches columns 0 and 2. A vector has one column, so just x is
    // stored.
    for (const u32 column : SetBits(value.writeMask & firstChannels(destination.columns))) {
      emit(MOVE, advanced(first, column), value.channel(column));
    }
  });
}

Operand CodeWriter::apartFrom(const Operand& destination, const Operand& source) {
  // Reading a row or an indexed component already puts it in a fresh temporary.
  if (source.component) return {read(source)};
  // Compares symbols, not registers, so another element of the same array is copied as well.
  if (source.symbolId != destination.symbolId) return source;
  const Operand copy{.first = source.first.in(temporary(MASK_XYZW, source.columns)), .columns = source.columns};
  // source.column applies the source's swizzle during the copy, so the copy has its columns in
  // plain order and the swizzle is not applied twice.
  for (u32 column = 0; column < source.columns; ++column) emit(MOVE, copy.column(column), source.column(column));
  return copy;
}

}  // namespace dev
