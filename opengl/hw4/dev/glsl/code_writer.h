#pragma once

#include "norl3d/tokens/token_builder.h"
#include "opengl/hw4/dev/glsl/variable_table.h"

namespace dev {

// A scalar or a vector that one token operand reads.
struct Value : norl3d::TokenOperand {
  bool isFloat = true;  // else an integer, or a boolean: all ones or zero
  u32 size = 1;

  // Another register that holds a value of this type.
  Value in(const norl3d::TokenOperand& where) const { return {where, isFloat, size}; }
  // An immediate takes no modifier, so these change its values instead.
  Value negated() const;
  Value magnitude() const;
};

// An operand of the OpenGL layer, with its array and column indices worked into the register. It is a scalar or a
// vector, a whole matrix, or a "row": one component of every column of a matrix.
struct Operand {
  Value first;  // a matrix's swizzle also says which register each column is
  u32 symbolId = LITERAL_ID;
  u32 columns = 1;

  // The index of a row; or of a vector's component, if that is known only at run time.
  std::optional<norl3d::TokenOperand> component;
  norl3d::Swizzle componentChannels;  // where each component lies

  bool isMatrix() const { return columns > 1 && !component; }
  bool isRow() const { return columns > 1 && component; }
  Value column(u32 index) const;
};

// Appends a shader's instructions, and hides from the constructs how operands are addressed. The first failure sticks;
// after it, the results are placeholders that are safe to use and nothing more is appended.
class CodeWriter {
 public:
  CodeWriter(ShaderVariableTable& variables, norl3d::TokenProgram& program)
      : variables_(variables), builder_(program) {}

  GlslResult result() const { return result_; }
  void fail(GlslResult fault) { result_ = result_ ? result_ : fault; }
  // Out of memory is an operand's code that is missing, as far as the result tells; the link says which it was.
  void failForLackOfMemory() {
    if (result_ == GLSL_OK) outOfMemory_ = true;
    fail(GLSL_MISSING);
  }
  bool ranOutOfMemory() const { return outOfMemory_; }
  // Whether the shader takes a derivative along the window's y, which the chip's along the rows of the target gives
  // only where the lowest row comes first.
  bool followsRowOrder() const { return followsRowOrder_; }
  void noteRowOrderDependence() { followsRowOrder_ = true; }
  const ShaderVariableTable& variables() const { return variables_; }

  template <typename... Arguments>
  void emit(norl3d::TokenOpcode opcode, const Arguments&... arguments) {
    append(norl3d::tok::make(opcode, arguments...));
  }
  // Integers must not have their modifiers applied by a float move.
  void move(const norl3d::TokenOperand& to, const Value& from);
  norl3d::TokenOperand temporary(norl3d::ChannelMask mask = norl3d::MASK_XYZW, u32 count = 1);

  // Emits what the indices need. No register holds a whole array, so an operand that leaves out an array's index is
  // refused: a construct that takes whole arrays resolves them element by element.
  Operand resolve(const CodeGenOperand& operand);
  // How many elements an operand names by leaving out the index of its innermost array: 1 for one element, and for what
  // is no array.
  u32 wholeElements(const CodeGenOperand& operand) const;
  // Fails when there is none.
  Operand resolveDestination(const CodeGenOperand* destination);

  // One register: a whole matrix is refused.
  Value read(const Operand& source);
  Value read(const CodeGenOperand& source) { return read(resolve(source)); }
  // Component `index` of every column, and zero beyond them.
  Value row(const Operand& matrix, u32 index);
  // The source, copied if writing the destination bit by bit might change it.
  Operand apartFrom(const Operand& destination, const Operand& source);

  // Has `compute(TokenOperand)` write the destination, by way of a temporary if no token operand can name it. A whole
  // matrix, which one token operand would name only in part, is refused.
  template <typename Compute>
  void write(const Operand& destination, Compute compute) {
    if (destination.isMatrix()) return fail(GLSL_REFUSED);
    if (!destination.component) return compute(destination.first);
    const norl3d::TokenOperand value = temporary(destination.isRow() ? destination.first.writeMask : norl3d::MASK_X);
    compute(value);
    scatter(destination, value);
  }

  // Runs `body(n)` for the n below `count` that the index holds: at once for an immediate, else as a switch.
  template <typename Body>
  void select(const norl3d::TokenOperand& index, u32 count, Body body) {
    using enum norl3d::TokenOpcode;
    if (index.isImmediate()) return index.immediate(0) < count ? body(index.immediate(0)) : fail(GLSL_REFUSED);
    emit(SWITCH, index);
    for (u32 n = 0; n < count; ++n) {
      emit(CASE, norl3d::tok::imm(n));
      body(n);
      emit(BREAK);
    }
    emit(END_SWITCH);
  }

 private:
  // A number of registers: a constant, plus what a register holds at run time.
  struct Displacement {
    u32 constant = 0;
    std::optional<norl3d::TokenOperand> variable;
  };

  void append(const norl3d::TokenInstruction& instruction);
  bool leavesOutAnIndex(const CodeGenOperand& operand) const;
  norl3d::TokenOperand readIndex(const CodeGenOperand& index) { return read(index).x(); }
  void addTerm(Displacement& sum, const norl3d::TokenOperand& index, u32 stride);
  Displacement flattenSubscripts(const CodeGenOperand& operand, const TypeDesc& type);
  norl3d::TokenOperand mapColumn(const norl3d::TokenOperand& index, norl3d::Swizzle columnMap);
  void resolveComponentIndex(Operand& operand, const CodeGenOperand& index);
  void gather(const norl3d::TokenOperand& to, const Operand& matrix, u32 component);
  void scatter(const Operand& destination, const norl3d::TokenOperand& value);

  ShaderVariableTable& variables_;
  norl3d::TokenBuilder builder_;
  GlslResult result_ = GLSL_OK;
  bool outOfMemory_ = false;  // the first failure was for lack of memory
  bool followsRowOrder_ = false;
};

}  // namespace dev
