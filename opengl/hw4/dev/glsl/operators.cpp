/*
 * Turns one shader construct with one, two or three sources into instructions on a CodeWriter.
 * emitUnary, emitBinary and emitTernary are the ways in: they resolve the operands and pick a path
 * by shape. The first two split whole arrays into elements, matrices go register by register
 * through writeColumns, and the work on one register ends in emitUnaryPlain, emitBinaryPlain or a
 * direct emit. Tables keyed by construct supply opcodes and compare conditions. A combination that
 * is not taken is reported through code.fail, which returns nothing to the caller, so code that
 * depends on earlier steps has to look at code.result() itself.
 */
#include <vector>

#include "opengl/hw4/dev/glsl/constructs.h"

namespace dev::glsl {

using namespace norl3d;
using enum TokenOpcode;
using tok::imm;

namespace {

// ---- Comparisons.

// How the results of the components become one: AND for all, OR for any, and NONE when they stay apart.
constexpr TokenOpcode EACH = TokenOpcode::NONE;

struct Comparison {
  Construct construct;
  CompareCondition condition;
  TokenOpcode reduction = EACH;
};

// The last two rows give one boolean for whole vectors. Comparing (1, 2, 3) with (1, 5, 3), EQUAL
// gives true, false, true, which AND makes false; NOT_EQUAL gives false, true, false, which OR
// makes true.
constexpr Comparison COMPARISONS[] = {
    {Construct::EQUAL, CompareCondition::EQUAL},
    {Construct::NOT_EQUAL, CompareCondition::NOT_EQUAL},
    {Construct::GREATER, CompareCondition::GREATER},
    {Construct::GREATER_EQUAL, CompareCondition::GREATER_EQUAL},
    {Construct::LESS, CompareCondition::LESS},
    {Construct::LESS_EQUAL, CompareCondition::LESS_EQUAL},
    {Construct::ALL_EQUAL, CompareCondition::EQUAL, AND},
    {Construct::ANY_NOT_EQUAL, CompareCondition::NOT_EQUAL, OR},
};

// These conditions are consumed by emitConditionalCompare and have no destination. Equality needs
// a reduction because it may compare vectors; the ordering rows have none, so their result goes
// straight into the x channel that is tested.
constexpr Comparison BRANCHES[] = {
    {Construct::IF_EQUAL, CompareCondition::EQUAL, AND}, {Construct::IF_NOT_EQUAL, CompareCondition::NOT_EQUAL, OR},
    {Construct::IF_GREATER, CompareCondition::GREATER},  {Construct::IF_GREATER_EQUAL, CompareCondition::GREATER_EQUAL},
    {Construct::IF_LESS, CompareCondition::LESS},        {Construct::IF_LESS_EQUAL, CompareCondition::LESS_EQUAL},
};

// The type and the number of components come from `a` alone, so a caller has to make sure that `b`
// matches. With a reduction, `to` receives one boolean, otherwise a mask for each component it
// writes.
void compare(CodeWriter& code, const Comparison& comparison, const TokenOperand& to, const Value& a,
             const TokenOperand& b) {
  const TokenOpcode opcode = a.isFloat ? COMPARE_MASK_F : COMPARE_MASK_I;
  const u32 size = std::min(a.size, CHANNEL_COUNT);
  // One component has nothing to be reduced with, so its mask is already the answer.
  if (comparison.reduction == EACH || size < 2) return code.emit(opcode, comparison.condition, to, a, b);

  const TokenOperand each = code.temporary(firstChannels(size));
  code.emit(opcode, comparison.condition, each, a, b);
  // Folds the masks into each.x and lets the last step alone write `to`. For three components:
  // each.x = each.x op each.y, then to = each.x op each.z.
  for (u32 channel = 1; channel < size; ++channel) {
    code.emit(comparison.reduction, channel + 1 < size ? each.masked(MASK_X) : to, each.x(), each.channel(channel));
  }
}

// The registers of two aggregates, side by side.
using RegisterPairs = std::vector<std::pair<Value, Value>>;

// Each column of two matrices, or the one of two vectors, of the same shape.
void addRegisters(CodeWriter& code, RegisterPairs& pairs, const Operand& a, const Operand& b) {
  if (a.isMatrix() != b.isMatrix() || a.columns != b.columns) return code.fail(GLSL_REFUSED);
  if (!a.isMatrix()) {
    pairs.emplace_back(code.read(a), code.read(b));
    return;
  }
  for (u32 column = 0; column < a.columns; ++column) pairs.emplace_back(a.column(column), b.column(column));
}

// Compares register after register and reduces the results into one boolean.
void compareWhole(CodeWriter& code, const Comparison& comparison, const TokenOperand& to, const RegisterPairs& pairs) {
  // A failure while the pairs were gathered may have left the list empty, and pairs[0] below needs
  // at least one entry.
  if (code.result()) return;
  if (pairs.size() == 1) return compare(code, comparison, to, pairs[0].first, pairs[0].second);
  const TokenOperand all = code.temporary(MASK_X), one = code.temporary(MASK_X);
  compare(code, comparison, all, pairs[0].first, pairs[0].second);
  // Keeps the running result in `all` and writes `to` at the last pair. With three pairs: all =
  // pair 0, one = pair 1, all = all op one, one = pair 2, to = all op one.
  for (std::size_t n = 1; n < pairs.size(); ++n) {
    compare(code, comparison, one, pairs[n].first, pairs[n].second);
    code.emit(comparison.reduction, n + 1 < pairs.size() ? all : to, all.x(), one.x());
  }
}

void emitConditionalCompare(CodeWriter& code, const Comparison& comparison, const Value& a, const Value& b) {
  // compare looks at the size of `a` alone and would not notice a `b` of another size.
  if (a.size != b.size) return code.fail(GLSL_REFUSED);
  const TokenOperand holds = code.temporary(MASK_X);
  compare(code, comparison, holds, a, b);
  code.emit(IF_TEST, TestMode::NOT_ZERO, holds.x());
}

// ---- One source.

constexpr bool isVectorUnary(Construct construct) {
  return (construct >= Construct::ALL && construct <= Construct::BOOL_TO_INT) ||
         (construct >= Construct::FLOAT_TO_BOOL && construct <= Construct::NEGATE);
}

void emitUnaryPlain(CodeWriter& code, Construct construct, const TokenOperand& to, const Value& a) {
  // The same components seen as integers, which makes compare choose COMPARE_MASK_I. A true held
  // as all ones would be a NaN if it were compared as a float.
  const Value bits{a, false, a.size};
  switch (construct) {
    case Construct::ALL: return compare(code, {construct, CompareCondition::NOT_EQUAL, AND}, to, bits, imm(0));
    case Construct::ANY: return compare(code, {construct, CompareCondition::NOT_EQUAL, OR}, to, bits, imm(0));
    // Selects 0.0 where the source equals zero and 1.0 elsewhere. The float comparison still works
    // for a true of all ones: as a NaN it does not equal zero, and so takes the second value.
    // BOOL_TO_INT relies on the same.
    case Construct::BOOL_TO_FLOAT:
      return code.emit(COMPARE_SELECT_F, CompareCondition::EQUAL, to, a, imm(0), imm(0.0f), imm(1.0f));
    case Construct::BOOL_TO_INT:
      return code.emit(COMPARE_SELECT_F, CompareCondition::EQUAL, to, a, imm(0), imm(0), imm(1));
    case Construct::FLOAT_TO_BOOL: return code.emit(COMPARE_MASK_F, CompareCondition::NOT_EQUAL, to, a, imm(0.0f));
    case Construct::INT_TO_BOOL: return code.emit(COMPARE_MASK_I, CompareCondition::NOT_EQUAL, to, a, imm(0));
    case Construct::FLOAT_TO_INT: return code.emit(F_TO_I, to, a);
    case Construct::INT_TO_FLOAT: return code.emit(I_TO_F, to, a);
    case Construct::NOT: return code.emit(NOT, to, a);
    case Construct::NEGATE: return code.move(to, a.negated());
    default: return code.move(to, a);
  }
}

// Has `compute(index, TokenOperand)` write each column of a result of that many columns: a matrix, or a vector for one.
// A destination of another shape would receive a part of the result, or leave columns unwritten, so it is refused.
template <typename Compute>
void writeColumns(CodeWriter& code, const Operand& destination, u32 columns, Compute compute) {
  if (destination.isMatrix() ? destination.columns != columns : columns != 1) return code.fail(GLSL_REFUSED);
  if (!destination.isMatrix()) return code.write(destination, [&](const TokenOperand& to) { compute(0, to); });
  for (u32 column = 0; column < columns; ++column) compute(column, destination.column(column));
}

void emitUnaryAggregate(CodeWriter& code, Construct construct, const CodeGenOperand* destination,
                        const Operand& source) {
  if (construct < Construct::COPY || construct > Construct::TRANSPOSE) return code.fail(GLSL_REFUSED);
  const Operand d = code.resolveDestination(destination);
  const bool transposes = construct == Construct::TRANSPOSE;
  // Each result column reads across the registers of the source. In m = transpose(m), writing
  // column 0 would destroy components that row 1 still needs. Other constructs read just the
  // column that they write, and need no such care.
  const Operand a = transposes ? code.apartFrom(d, source) : source;
  // A transposed result has as many columns as a source column has components: four registers of
  // three components become three registers of four.
  writeColumns(code, d, transposes ? a.first.size : a.columns, [&](u32 column, const TokenOperand& to) {
    emitUnaryPlain(code, construct, to, transposes ? code.row(a, column) : a.column(column));
  });
}

// ---- Two sources.

struct Arithmetic {
  Construct construct;
  TokenOpcode ofFloats;
  TokenOpcode ofIntegers;
};

// Subtraction shares the opcodes of addition, and emitBinaryPlain negates its second source. The
// bitwise rows use the same opcode for either type.
constexpr Arithmetic ARITHMETIC[] = {
    {Construct::ADD, ADD, I_ADD},      {Construct::SUBTRACT, ADD, I_ADD},
    {Construct::MULTIPLY, MUL, I_MUL}, {Construct::DIVIDE, DIVIDE, I_DIVIDE},
    {Construct::AND, AND, AND},        {Construct::OR, OR, OR},
    {Construct::XOR, XOR, XOR},
};

bool isComponentwise(Construct construct) { return findRow(ARITHMETIC, construct) || findRow(COMPARISONS, construct); }

// The construct must have a row in COMPARISONS or ARITHMETIC, since the second lookup is
// dereferenced unchecked. The callers test for this or pass a fixed construct that has one.
void emitBinaryPlain(CodeWriter& code, Construct construct, const TokenOperand& to, const Value& a, const Value& b) {
  if (const Comparison* comparison = findRow(COMPARISONS, construct)) return compare(code, *comparison, to, a, b);
  const Arithmetic& row = *findRow(ARITHMETIC, construct);
  const TokenOpcode opcode = a.isFloat ? row.ofFloats : row.ofIntegers;
  // Both integer opcodes have two destinations, but the wanted result is the second of I_MUL and
  // the first of I_DIVIDE. A temporary with the same write mask takes the other.
  if (opcode == I_MUL) return code.emit(I_MUL, code.temporary(to.writeMask), to, a, b);
  if (opcode == I_DIVIDE) return code.emit(I_DIVIDE, to, code.temporary(to.writeMask), a, b);
  code.emit(opcode, to, a, construct == Construct::SUBTRACT ? b.negated() : b);
}

// A scalar goes with every column.
void combineColumns(CodeWriter& code, Construct construct, const Operand& d, const Operand& a, const Operand& b) {
  // A scalar counts as one column, so the maximum is the matrix's count. Two matrices of 2 and 3
  // columns give 3, and the first is then refused.
  const u32 columns = std::max(a.columns, b.columns);
  if ((a.isMatrix() && a.columns != columns) || (b.isMatrix() && b.columns != columns)) return code.fail(GLSL_REFUSED);
  writeColumns(code, d, columns, [&](u32 column, const TokenOperand& to) {
    emitBinaryPlain(code, construct, to, a.column(column), b.column(column));
  });
}

// Component n of a product is the dot product of `a` and vector n of `others`. The destination's swizzle places it.
void emitDots(CodeWriter& code, const TokenOperand& to, const Value& a, std::span<const Value> others) {
  for (u32 n = 0; n < others.size(); ++n) emitDot(code, to.masked(channelBit(to.swizzle[n])), others[n], a);
}

// Each register holds a mathematical row, so only a matrix on the right has to be gathered across its registers.
void emitMatrixProduct(CodeWriter& code, const Operand& d, const Operand& a, const Operand& b) {
  std::array<Value, CHANNEL_COUNT> vectors;
  const u32 count = b.isMatrix() ? std::min(b.first.size, b.columns) : a.columns;
  // With a matrix on the right, its vectors are gathered here, ahead of the first write to `d`;
  // callers therefore take `a` apart from `d`, but not such a `b`. With a vector on the right, the
  // registers of `a` serve directly, viewed with the vector's type and size.
  for (u32 n = 0; n < count; ++n) vectors[n] = b.isMatrix() ? code.row(b, n) : b.first.in(a.column(n));
  // Two 3x3 matrices give three registers of three dot products each. If either side is a vector,
  // the result is a single register.
  writeColumns(code, d, a.isMatrix() && b.isMatrix() ? a.columns : 1, [&](u32 column, const TokenOperand& to) {
    emitDots(code, to, b.isMatrix() ? a.column(column) : b.first, std::span(vectors).first(count));
  });
}

// Column n is component n of `a` times the whole of `b`: sizes 3 and 2 fill three columns, two
// channels each. Both sources are read again for each column, so the caller keeps them apart from
// `d`.
void emitOuterProduct(CodeWriter& code, const Operand& d, const Value& a, const Value& b) {
  writeColumns(code, d, a.size, [&](u32 column, const TokenOperand& to) {
    code.emit(MUL, to.masked(firstChannels(b.size)), a.channel(column), b);
  });
}

void emitBinaryMatrices(CodeWriter& code, Construct construct, const Operand& d, const Operand& a, const Operand& b) {
  switch (construct) {
    case Construct::ADD:
    case Construct::SUBTRACT:
    case Construct::DIVIDE: return combineColumns(code, construct, d, a, b);
    // The componentwise product borrows the MULTIPLY row of the table, while MULTIPLY itself
    // between two matrices is the algebraic product below.
    case Construct::MATRIX_COMP_MULT: return combineColumns(code, Construct::MULTIPLY, d, a, b);
    case Construct::MULTIPLY: return emitMatrixProduct(code, d, code.apartFrom(d, a), b);
    case Construct::ALL_EQUAL:
    case Construct::ANY_NOT_EQUAL: {
      RegisterPairs pairs;
      addRegisters(code, pairs, a, b);
      return code.write(
          d, [&](const TokenOperand& to) { compareWhole(code, *findRow(COMPARISONS, construct), to, pairs); });
    }
    default: return code.fail(GLSL_REFUSED);
  }
}

// With a vector, the only thing to do with a matrix is to multiply; with a scalar, to compute column by column.
void emitBinaryAggregate(CodeWriter& code, Construct construct, const Operand& d, Operand a, Operand b) {
  if (a.isMatrix() && b.isMatrix()) return emitBinaryMatrices(code, construct, d, a, b);
  Operand& single = a.isMatrix() ? b : a;
  // The single value is needed for each column. In m = m * m[0][0], the first column written would
  // otherwise change the factor for the rest.
  single = code.apartFrom(d, single);
  if (single.first.size > 1) {
    if (construct != Construct::MULTIPLY) return code.fail(GLSL_REFUSED);
    return emitMatrixProduct(code, d, code.apartFrom(d, a), b);
  }
  // Comparisons have no row here, so a matrix cannot be compared with a scalar.
  if (!findRow(ARITHMETIC, construct)) return code.fail(GLSL_REFUSED);
  combineColumns(code, construct, d, a, b);
}

// ---- Whole arrays.

// Element `n` of an array that an operand names whole.
class ElementOf {
 public:
  ElementOf(const CodeGenOperand& whole, u32 n) : operand_(whole) {
    index_.literalType = GlslTypeCode::INT;
    index_.literal[0] = n;
    index_.componentCount = 1;
    operand_.arrayIndex = &index_;
  }
  ElementOf(const ElementOf&) = delete;
  ElementOf& operator=(const ElementOf&) = delete;

  const CodeGenOperand& operator*() const { return operand_; }

 private:
  CodeGenOperand index_{};
  CodeGenOperand operand_;
};

// A count of one takes the ordinary path for single operands.
bool namesWholeArray(const CodeWriter& code, const CodeGenOperand& operand) { return code.wholeElements(operand) > 1; }

// Two arrays of the same length, element by element.
template <typename Each>
void forEachElement(CodeWriter& code, const CodeGenOperand& a, const CodeGenOperand& b, Each each) {
  // Lengths must agree before anything is emitted. The loop ends at the first failure, and `each`
  // must not keep its operands, which die with each pass.
  const u32 count = code.wholeElements(a);
  if (count != code.wholeElements(b)) return code.fail(GLSL_REFUSED);
  for (u32 n = 0; n < count && !code.result(); ++n) {
    const ElementOf x(a, n), y(b, n);
    each(*x, *y);
  }
}

// An assignment is the only construct of one source that takes an array whole.
void emitUnaryOnArrays(CodeWriter& code, Construct construct, const CodeGenOperand* destination,
                       const CodeGenOperand& a) {
  // Besides limiting the construct, this guards the dereference of `destination` below.
  if (construct != Construct::COPY || !destination) return code.fail(GLSL_REFUSED);
  forEachElement(code, *destination, a, [&](const CodeGenOperand& to, const CodeGenOperand& from) {
    emitUnary(code, Construct::COPY, &to, from);
  });
}

// Of two sources, arrays are only compared as a whole.
void emitBinaryOnArrays(CodeWriter& code, Construct construct, const CodeGenOperand* destination,
                        const CodeGenOperand& a, const CodeGenOperand& b) {
  if (construct != Construct::ALL_EQUAL && construct != Construct::ANY_NOT_EQUAL) return code.fail(GLSL_REFUSED);
  // Gathers the registers of all elements into one list for a single reduction: two arrays of 3
  // matrices with 4 columns give 12 pairs. Each element is resolved inside the callback, while its
  // index still exists.
  RegisterPairs pairs;
  forEachElement(code, a, b, [&](const CodeGenOperand& x, const CodeGenOperand& y) {
    addRegisters(code, pairs, code.resolve(x), code.resolve(y));
  });
  const Operand d = code.resolveDestination(destination);
  code.write(d, [&](const TokenOperand& to) { compareWhole(code, *findRow(COMPARISONS, construct), to, pairs); });
}

// ---- Three sources.

// One boolean chooses between two matrices of the destination's shape, each column under the same condition.
void emitSelectColumns(CodeWriter& code, const Operand& d, const Operand& condition, const Operand& a,
                       const Operand& b) {
  const auto fits = [&](const Operand& source) { return source.isMatrix() && source.columns == d.columns; };
  if (condition.isMatrix() || !fits(a) || !fits(b)) return code.fail(GLSL_REFUSED);
  const Value selector = code.read(condition);
  // Repeats the x component of the condition across the channels, so that one boolean decides for
  // whole columns. In emitTernary's vector path, by contrast, the condition is used as it was
  // read.
  const Value test = selector.in(selector.x());
  writeColumns(code, d, d.columns, [&](u32 column, const TokenOperand& to) {
    code.emit(SELECT_ON_ZERO, TestMode::NOT_ZERO, to, test, a.column(column), b.column(column));
  });
}

}  // namespace

void emitDot(CodeWriter& code, const TokenOperand& to, const Value& a, const TokenOperand& b) {
  constexpr TokenOpcode BY_SIZE[] = {MUL, DOT2, DOT3, DOT4};
  // Sizes 1 to 4 index the table as 0 to 3, one component being a plain product. Zero would wrap
  // around in the subtraction.
  if (a.size == 0 || a.size > CHANNEL_COUNT) return code.fail(GLSL_REFUSED);
  code.emit(BY_SIZE[a.size - 1], to, a, b);
}

void emitUnary(CodeWriter& code, Construct construct, const CodeGenOperand* destination, const CodeGenOperand& a) {
  // Whole arrays are sorted out before anything is resolved; emitUnaryOnArrays comes back here
  // once for each element.
  if ((destination && namesWholeArray(code, *destination)) || namesWholeArray(code, a)) {
    return emitUnaryOnArrays(code, construct, destination, a);
  }
  const Operand source = code.resolve(a);
  if (source.isMatrix()) return emitUnaryAggregate(code, construct, destination, source);
  if (!isVectorUnary(construct)) return code.fail(GLSL_REFUSED);
  const Value value = code.read(source);
  code.write(code.resolveDestination(destination),
             [&](const TokenOperand& to) { emitUnaryPlain(code, construct, to, value); });
}

void emitBinary(CodeWriter& code, Construct construct, const CodeGenOperand* destination, const CodeGenOperand& a,
                const CodeGenOperand& b) {
  if (namesWholeArray(code, a) || namesWholeArray(code, b)) {
    return emitBinaryOnArrays(code, construct, destination, a, b);
  }
  const Operand left = code.resolve(a), right = code.resolve(b);
  if (left.isMatrix() || right.isMatrix()) {
    // The matrix paths dereference the destination at once, so a missing one is refused first.
    if (!destination) return code.fail(GLSL_REFUSED);
    return emitBinaryAggregate(code, construct, code.resolve(*destination), left, right);
  }
  if (construct == Construct::OUTER_PRODUCT) {
    const Operand d = code.resolveDestination(destination);
    // The sources are vectors but the destination is a matrix written column by column, so either
    // source could be one of its columns.
    const Operand x = code.apartFrom(d, left), y = code.apartFrom(d, right);
    return emitOuterProduct(code, d, x.first, y.first);
  }

  const Comparison* branch = findRow(BRANCHES, construct);
  // Refuses unknown constructs before any source is read, and assures emitBinaryPlain that its
  // table lookup succeeds.
  if (!branch && construct != Construct::DISCARD_IF_LESS && !isComponentwise(construct)) {
    return code.fail(GLSL_REFUSED);
  }
  const Value x = code.read(left), y = code.read(right);
  // A branch leaves its result in the control flow, so being given a destination is an error.
  if (branch) return destination ? code.fail(GLSL_REFUSED) : emitConditionalCompare(code, *branch, x, y);
  if (construct == Construct::DISCARD_IF_LESS) return code.emit(DISCARD_COMPARE_F, CompareCondition::LESS, x, y);
  code.write(code.resolveDestination(destination),
             [&](const TokenOperand& to) { emitBinaryPlain(code, construct, to, x, y); });
}

void emitTernary(CodeWriter& code, Construct construct, const CodeGenOperand* destination, const CodeGenOperand& a,
                 const CodeGenOperand& b, const CodeGenOperand& c) {
  const Operand d = code.resolveDestination(destination);
  if (construct != Construct::MULTIPLY_ADD && construct != Construct::SELECT) return code.fail(GLSL_REFUSED);
  // The names fit SELECT. For MULTIPLY_ADD the same three are the factors and the addend: x * y +
  // z, with the type taken from x.
  const Operand condition = code.resolve(a), whenTrue = code.resolve(b), whenFalse = code.resolve(c);
  if (construct == Construct::SELECT && d.isMatrix()) return emitSelectColumns(code, d, condition, whenTrue, whenFalse);
  // Past this point everything fits one register; a matrix is taken solely by SELECT into a matrix
  // destination, handled above.
  if (d.isMatrix() || condition.isMatrix() || whenTrue.isMatrix() || whenFalse.isMatrix()) {
    return code.fail(GLSL_REFUSED);
  }
  const Value x = code.read(condition), y = code.read(whenTrue), z = code.read(whenFalse);
  code.write(d, [&](const TokenOperand& to) {
    if (construct == Construct::SELECT) return code.emit(SELECT_ON_ZERO, TestMode::NOT_ZERO, to, x, y, z);
    code.emit(x.isFloat ? MUL_ADD : I_MUL_ADD, to, x, y, z);
  });
}

}  // namespace dev::glsl
