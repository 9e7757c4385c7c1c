/*
 * Turns if, loop, break and fork instructions into native flow control. Each of the two classes
 * has a table from which its constructor takes the role and the operand counts; an opcode without
 * a row gets no operands. IlFlowInstruction emits by role and passes at most one label, while
 * IlCompareFlowInstruction emits by the row's native opcode and passes explicit jump targets. In
 * both, a flag source becomes the predicate through flagTest.
 */
#include "norl3d/compiler/il/kinds/flow_instruction.h"

#include <algorithm>

#include "norl3d/compiler/il/kinds/kind_emitter.h"

namespace norl3d {

using namespace isa;

namespace {

// What decides which channels a flow instruction takes.
enum class Test : u8 { NONE, FLAG, REGISTERS, IMMEDIATE };

struct FlowRow {
  FlowOpcode opcode;
  FlowRole role;
  Test test = Test::NONE;
  bool hasLabel = false;
};

constexpr FlowRow FLOW_ROWS[] = {
    {FlowOpcode::IF_F, FlowRole::IF, Test::FLAG},
    {FlowOpcode::ELSE, FlowRole::ELSE},
    {FlowOpcode::ENDIF, FlowRole::END_IF},
    {FlowOpcode::LOOP, FlowRole::LOOP},
    {FlowOpcode::ENDLOOP, FlowRole::END_LOOP, Test::NONE, true},
    {FlowOpcode::CONTINUE, FlowRole::CONTINUE, Test::NONE, true},
    {FlowOpcode::CONTINUE_F, FlowRole::CONTINUE, Test::FLAG, true},
    {FlowOpcode::BREAK, FlowRole::BREAK, Test::NONE, true},
    {FlowOpcode::BREAK_F, FlowRole::BREAK, Test::FLAG, true},
    {FlowOpcode::ENDLOOP_F, FlowRole::END_LOOP, Test::FLAG, true},
};

struct CompareFlowRow {
  CompareFlowOpcode opcode;
  FlowRole role;
  NativeOpcode native;  // NOP: the instruction only marks the structure
  u8 jumpTargets;
  Test test = Test::NONE;
  NativeDataType type = NativeDataType::D;
};

// Loops that test on entry are native IFs in the role of LOOP, and the jump back comes from the
// WHILE of the ENDLOOP rows. BREAK and CONT take two targets, which the emitter passes as target 0
// and target 1, so those counts must stay at two.
constexpr CompareFlowRow COMPARE_FLOW_ROWS[] = {
    {CompareFlowOpcode::IF_FCMP, FlowRole::IF, NativeOpcode::IF, 1, Test::REGISTERS, NativeDataType::F},
    {CompareFlowOpcode::IF_ICMP, FlowRole::IF, NativeOpcode::IF, 1, Test::REGISTERS},
    {CompareFlowOpcode::FOR_ICMP, FlowRole::LOOP, NativeOpcode::IF, 1, Test::REGISTERS},
    {CompareFlowOpcode::WHILE_ICMP_I, FlowRole::LOOP, NativeOpcode::IF, 1, Test::IMMEDIATE},
    {CompareFlowOpcode::WHILE_F, FlowRole::LOOP, NativeOpcode::IF, 1, Test::FLAG},
    {CompareFlowOpcode::IF_UCMP, FlowRole::IF, NativeOpcode::IF, 1, Test::REGISTERS, NativeDataType::UD},
    {CompareFlowOpcode::ELSE, FlowRole::ELSE, NativeOpcode::ELSE, 1},
    {CompareFlowOpcode::ENDIF, FlowRole::END_IF, NativeOpcode::ENDIF, 1},
    {CompareFlowOpcode::IF_ICMP_I, FlowRole::IF, NativeOpcode::IF, 1, Test::IMMEDIATE},
    {CompareFlowOpcode::IF_F, FlowRole::IF, NativeOpcode::IF, 1, Test::FLAG},
    {CompareFlowOpcode::LOOP, FlowRole::LOOP, NativeOpcode::NOP, 0},
    {CompareFlowOpcode::ENDLOOP, FlowRole::END_LOOP, NativeOpcode::WHILE, 1},
    {CompareFlowOpcode::ENDLOOP_F, FlowRole::END_LOOP, NativeOpcode::WHILE, 1, Test::FLAG},
    {CompareFlowOpcode::ENDLOOP_I, FlowRole::END_LOOP, NativeOpcode::WHILE, 1, Test::IMMEDIATE},
    {CompareFlowOpcode::CASE, FlowRole::CASE, NativeOpcode::CASE, 1, Test::IMMEDIATE},
    {CompareFlowOpcode::CONTINUE, FlowRole::CONTINUE, NativeOpcode::CONT, 2},
    {CompareFlowOpcode::CONTINUE_F, FlowRole::CONTINUE, NativeOpcode::CONT, 2, Test::FLAG},
    {CompareFlowOpcode::BREAK, FlowRole::BREAK, NativeOpcode::BREAK, 2},
    {CompareFlowOpcode::BREAK_F, FlowRole::BREAK, NativeOpcode::BREAK, 2, Test::FLAG},
    {CompareFlowOpcode::FORK, FlowRole::IF, NativeOpcode::FORK, 1},
    {CompareFlowOpcode::FORK_F, FlowRole::IF, NativeOpcode::FORK, 1, Test::FLAG},
    {CompareFlowOpcode::ENDFORK, FlowRole::END_IF, NativeOpcode::NOP, 0},
};

// Searches by opcode, so the order of the rows does not matter and gaps in the enum simply yield
// null.
template <typename Row, std::size_t COUNT, typename Opcode>
const Row* findRow(const Row (&rows)[COUNT], Opcode opcode) {
  const Row* row = std::ranges::find(rows, opcode, &Row::opcode);
  return row != std::end(rows) ? row : nullptr;
}

// In Align16 the swizzle of the flag source may let one channel decide for its whole vector.
NativePredicate flagTest(const IlInstruction& instruction, AccessMode mode) {
  // Without a flag source the predicate stays empty, and no flag restricts the channels.
  if (instruction.flagSourceCount() == 0) return {};
  const Swizzle swizzle = mode == AccessMode::ALIGN16 ? instruction.flagSource(0).swizzle : Swizzle();
  return onSwizzledFlag(instruction.getSourceFlag(0), swizzle, instruction.predicateInverse());
}

class CompareFlowEmitter : KindEmitter {
 public:
  // The row is dereferenced at once, so the instruction must have been built with an opcode that
  // is in the table.
  CompareFlowEmitter(const IlCompareFlowInstruction& flow, KernelCodeEmitter& code, AccessMode mode)
      : KindEmitter(flow, code), flow_(flow), row_(*findRow(COMPARE_FLOW_ROWS, flow.opcode())), mode_(mode) {}

  Status emit() const {
    const Assembler a =
        wide().withMask(MaskControl::NORMAL).withAccessMode(mode_).withPredicate(flagTest(flow_, mode_));
    switch (row_.native) {
      case NativeOpcode::NOP: break;
      case NativeOpcode::FORK: return emitFork();
      case NativeOpcode::BREAK: a.break_(target(0), target(1)); break;
      case NativeOpcode::CONT: a.cont(target(0), target(1)); break;
      // IF, ELSE, ENDIF, WHILE and CASE share this path. Where nothing is compared, both operands
      // come out as null registers.
      default: a.branch(row_.native, target(0), operand(0), operand(1)).cond(conditionModifierOf(flow_.condition()));
    }
    return status();
  }

 private:
  Label target(u32 i) const { return Label{flow_.getJumpTarget(i)}; }

  NativeOperand operand(u32 i) const {
    // A test against an immediate has one register source, so operand 0 is that register and
    // operand 1 the immediate. The rows without register sources get the null register for both.
    if (i >= flow_.registerSourceCount()) {
      return row_.test == Test::IMMEDIATE ? imm(flow_.getImmediate(0), row_.type) : nullReg().d();
    }
    const NativeOperand value = row_.type == NativeDataType::UD ? plainSource(i) : source(i);
    return value.as(row_.type).swizzle(flow_.source(i).swizzle);
  }

  Status emitFork() const {
    constexpr u32 FIRST_MASK_BYTE = 8;
    const u32 selector = flow_.getImmediate(0);
    if (selector > static_cast<u32>(ForkMask::VECTOR_HIGH)) return STATUS_INVALID;
    // Selectors 1 to 4 pick consecutive words from byte 8 on: VECTOR_LOW, which is 3, gives 8 + 2
    // * 2 = 12. Selector 0 would fall before the first word, so it is handled apart with the null
    // register.
    const NativeOperand channels = static_cast<ForkMask>(selector) == ForkMask::NONE
                                       ? nullReg().ud()
                                       : arf(ArfKind::STATE).ub().at(FIRST_MASK_BYTE + (selector - 1) * sizeof(u16));
    // The flag test is made for Align1 whatever the mode of the instruction, so a swizzle on the
    // flag source has no effect here.
    plain(width_).fork(target(0), channels.region(16, 16, 1)).pred(flagTest(flow_, AccessMode::ALIGN1));
    return status();
  }

  const IlCompareFlowInstruction& flow_;
  const CompareFlowRow& row_;
  AccessMode mode_;
};

}  // namespace

IlFlowInstruction::IlFlowInstruction(IlArena& arena, FlowOpcode opcode, u32 executionWidth)
    : FlowInstructionBase(IlKind::FLOW, opcode, executionWidth) {
  const FlowRow* row = findRow(FLOW_ROWS, opcode);
  if (!row) return;
  role_ = row->role;
  setupOperands(arena, OperandShape().flagSources(row->test == Test::FLAG).immediates(row->hasLabel));
}

// The code builder pairs if, else and endif by nesting, and turns the loops' labels into distances.
Status IlFlowInstruction::emit(KernelCodeEmitter& emitter) const {
  const bool tested = flagSourceCount() != 0;
  const Assembler a(emitter, {.size = executionWidth(),
                              .accessMode = tested ? AccessMode::ALIGN16 : AccessMode::ALIGN1,
                              .predicate = flagTest(*this, AccessMode::ALIGN16)});
  // A break or continue without a test is widened to the full width; a tested one keeps the
  // instruction's width along with its predicate.
  const Assembler leave = tested ? a : a.withSize(KindEmitter::FULL_WIDTH);
  const Label label{immediates().empty() ? 0 : getImmediate(0)};
  switch (role()) {
    case FlowRole::IF: a.if_(); break;
    case FlowRole::ELSE: a.else_(); break;
    case FlowRole::END_IF: a.endif(); break;
    case FlowRole::LOOP: a.do_(); break;
    case FlowRole::END_LOOP: a.while_(label); break;
    case FlowRole::BREAK: leave.break_(label); break;
    case FlowRole::CONTINUE: leave.cont(label); break;
    // No row of FLOW_ROWS has this role; the case keeps the switch complete.
    case FlowRole::CASE: return STATUS_INVALID;
  }
  return a.status();
}

IlCompareFlowInstruction::IlCompareFlowInstruction(IlArena& arena, CompareFlowOpcode opcode, u32 executionWidth,
                                                   u32 span, bool lowered)
    : FlowInstructionBase(IlKind::COMPARE_FLOW, opcode, executionWidth, il_trait::NEVER_WIDE_SOURCE),
      lowered_(lowered) {
  const CompareFlowRow* row = findRow(COMPARE_FLOW_ROWS, opcode);
  if (!row) return;
  role_ = row->role;
  jumpTargetCount_ = row->jumpTargets;
  // The instruction's own immediate comes before the labels, because getJumpTarget counts from the
  // end. ENDLOOP_I thus has one register source and two immediates, the value to compare with in 0
  // and the label in 1, while BREAK_F has a flag source and two labels.
  const bool hasOwnImmediate = row->test == Test::IMMEDIATE || row->native == NativeOpcode::FORK;
  const u32 sourceCount = row->test == Test::REGISTERS ? 2 : row->test == Test::IMMEDIATE;
  setupOperands(arena, OperandShape()
                           .sources(sourceCount, span)
                           .flagSources(row->test == Test::FLAG)
                           .immediates(hasOwnImmediate + row->jumpTargets));
}

Status IlCompareFlowInstruction::emit(KernelCodeEmitter& emitter) const {
  // Lowered instructions have swizzled vectors as sources, and swizzles need Align16.
  return CompareFlowEmitter(*this, emitter, lowered_ ? AccessMode::ALIGN16 : AccessMode::ALIGN1).emit();
}

}  // namespace norl3d
