/*
 * Builds a random but valid token program from a seed, and random registers to run it with.
 * RandomFlowWriter decides on blocks, jumps, calls and emissions, while a RandomValueWriter on the
 * same generator writes the plain statements and the operands. Subroutines are written first and
 * set aside; then come main's prologue, body and result, and a TokenBuilder receives main before
 * the subroutines. A Scope tells a nested block what it may do and how often it can run, from
 * which upper bounds on executed statements and emitted vertices are kept.
 */
#include "testkit/tokens/random_program.h"

#include <algorithm>

#include "testkit/tokens/random_values.h"

namespace testkit {

using namespace norl3d;
using namespace norl3d::tok;
using enum TokenOpcode;
using enum RandomValueWriter::Class;

namespace {

// The largest value that a small channel can hold, so a loop has the same bound whether its trips
// come from a register or from an immediate.
constexpr u32 MAX_TRIPS = RandomValueWriter::SMALL_LIMIT - 1;
constexpr u32 MAX_SUBROUTINES = 3;
// Includes the vertex that writeResult adds at the end.
constexpr u32 MAX_VERTICES = 12;
constexpr float FLOAT_STEP = 0.1f;
// Statements that a function may execute before it stops calling. It keeps the running sum exact, and runs short.
constexpr u32 CALL_BUDGET = 600;

// Labels are neither dense nor in the order of their functions.
constexpr u32 labelOf(u32 subroutine) { return 60 - 7 * subroutine; }

// Writes the flow of a random program around the statements of a RandomValueWriter.
class RandomFlowWriter {
 public:
  RandomFlowWriter(u64 seed, const RandomProgramOptions& options, TokenProgram& program)
      : random_(seed), options_(options), program_(program), out_(random_, options, program) {}

  void write() {
    // Subroutines come first, because each may call only those whose cost is already known.
    const u32 subroutineCount = out_.has(WITH_CALLS) ? 1 + random_.below(MAX_SUBROUTINES) : 0;
    // With 24 statements each subroutine gets 24 / 6 + 1 = 5, so three of them leave 9 to main.
    // With 2, three subroutines of one each leave main none; the subtraction below stops at zero
    // instead of wrapping.
    const u32 statementsEach = options_.statements / (2 * MAX_SUBROUTINES) + 1;
    for (u32 subroutine = 0; subroutine < subroutineCount; ++subroutine) {
      out_.emit(FUNCTION, Label{labelOf(subroutine)});
      writeFunction(statementsEach);
      out_.emit(RETURN);
      // Only now can the function be called: writeCall draws from this list, so a function cannot
      // reach itself or a later one, and no recursion arises.
      subroutineCosts_.push_back(cost_);
    }
    const auto subroutines = out_.takeCode();

    inMain_ = true;
    out_.writePrologue();
    writeFunction(options_.statements - std::min(options_.statements, subroutineCount * statementsEach));
    writeResult();
    if (out_.has(WITH_CALLS | WITH_RETURNS)) out_.emit(RETURN);

    TokenBuilder builder(program_);
    for (const TokenInstruction& instruction : out_.takeCode()) builder.emit(instruction);
    for (const TokenInstruction& instruction : subroutines) builder.emit(instruction);
    if (builder.end().failed()) throw TokenFault("a random program is invalid");
    if (isGeometry()) static_cast<GeometryTokenProgram&>(program_).setMaxOutputVertices(vertexCount_);
  }

 private:
  // What the statements of a block are inside of.
  struct Scope {
    u32 depth = 0;
    u32 trips = 1;  // the most times that one call of the function runs them
    bool mayBreak = false;
    bool mayContinue = false;
    std::optional<TokenOperand> tested;  // the channel that the nearest conditional or switch looked at

    // A conditional passes on the rights to break and continue, since these jumps go past it.
    // writeLoop and writeSwitch set their own in the copy.
    Scope inner() const { return {depth + 1, trips, mayBreak, mayContinue, tested}; }
  };

  bool isGeometry() const { return options_.stage == ShaderStage::GEOMETRY; }

  // Nested statements draw on the same remaining_, so a long conditional at the top leaves fewer
  // statements for the rest of the function.
  void writeFunction(u32 statements) {
    cost_ = 0;
    for (remaining_ = statements; remaining_ > 0;) writeStatement({});
  }

  void writeBlock(const Scope& scope) {
    for (u32 count = 1 + random_.below(4); count > 0; --count) writeStatement(scope);
  }

  void writeStatement(const Scope& scope) {
    // Stops at zero: a block writes its one to four statements even after the last one is used up,
    // and the unsigned count would wrap.
    remaining_ -= std::min(remaining_, 1u);
    // Counts a statement as often as its block can run: one in a loop within a loop adds MAX_TRIPS
    // * MAX_TRIPS.
    cost_ += scope.trips;
    const bool mayNest = scope.depth < options_.maxDepth && remaining_ > 0;
    const auto chance = [&](u32 feature, u32 oneIn) { return out_.has(feature) && random_.oneIn(oneIn); };

    if (mayNest && chance(WITH_CONDITIONALS, 5)) return writeConditional(scope);
    if (mayNest && chance(WITH_LOOPS, 7)) return writeLoop(scope);
    if (mayNest && chance(WITH_SWITCHES, 8)) return writeSwitch(scope);
    if (scope.mayBreak && random_.oneIn(7)) return writeJump(scope, out_.pick({BREAK, BREAK_TEST, BREAK_COMPARE}));
    if (scope.mayContinue && random_.oneIn(7)) return writeJump(scope, out_.pick({CONTINUE, CONTINUE_TEST}));
    if (!subroutineCosts_.empty() && random_.oneIn(6)) return writeCall(scope);
    if (chance(WITH_RETURNS, scope.depth == 0 ? 30 : 12)) return writeReturn(scope);
    if (options_.stage == ShaderStage::FRAGMENT && chance(WITH_DISCARD, 14)) return writeDiscard(scope);
    if (isGeometry() && inMain_ && chance(WITH_EMISSION, 7)) return writeEmission(scope);
    if (scope.tested && random_.oneIn(8)) return changeTested(*scope.tested);
    out_.writeStatement();
  }

  // Often the channel that was tested last, which gives the passes something to decide.
  TokenOperand smallChannel(const Scope& scope) {
    if (scope.tested && random_.oneIn(2)) return *scope.tested;
    const TokenOperand small = out_.temporary(SMALL);
    return small.channel(out_.channel());
  }

  void changeTested(const TokenOperand& tested) {
    // The tested operand repeats one channel, so its first swizzle entry names the channel to
    // write: a test of z gives the mask z.
    const TokenOperand channel = temp(tested.index).masked(channelBit(tested.swizzle[CHANNEL_X]));
    out_.changeInteger(channel, tested, RandomValueWriter::SMALL_LIMIT);
  }

  // An instruction with the test or the comparison that its opcode takes, if any.
  TokenInstruction decision(const Scope& scope, TokenOpcode opcode) {
    const TokenOpcodeShape& shape = shapeOf(opcode);
    if (shape.sourceCount == 0) return make(opcode);
    if (shape.sourceCount == 1) {
      const bool byPredicate = out_.has(WITH_PREDICATES) && opcode != DISCARD_TEST && random_.oneIn(3);
      const TokenOperand tested = byPredicate ? predicate().channel(out_.channel()) : smallChannel(scope);
      return make(opcode, out_.mode(), tested);
    }
    // Compares a small channel with a constant for equality. writeConditional recognises this by
    // the immediate and hands the channel to the inner blocks as the tested one.
    if (shape.dataType != TokenDataType::FLOAT && random_.oneIn(2)) {
      const std::array operands{smallChannel(scope), imm(random_.below(RandomValueWriter::SMALL_LIMIT))};
      return make(opcode, random_.pick({CompareCondition::EQUAL, CompareCondition::NOT_EQUAL}), operands);
    }
    const auto [a, b] = out_.comparands(opcode);
    return make(opcode, out_.condition(), a.x(), b.x());
  }

  void writeConditional(const Scope& scope) {
    const TokenOpcode opcode = out_.pick({IF_COMPARE_F, IF_COMPARE_I, IF_COMPARE_U, IF_TEST});
    if (opcode == NONE) return;
    const TokenInstruction opener = decision(scope, opcode);
    out_.emit(opener);
    Scope inner = scope.inner();
    // asSmallChannel gives nothing for a predicate or a register of another class, which clears
    // inner.tested. Other comparisons keep the channel that the outer block tested.
    if (opcode == IF_TEST || opener.sources[1].isImmediate()) inner.tested = out_.asSmallChannel(opener.sources[0]);
    writeBlock(inner);
    if ((options_.leavesThenParts || random_.oneIn(2)) && out_.pick({ELSE}) != NONE) {
      if (options_.leavesThenParts) leaveThenPart(inner);
      out_.emit(ELSE);
      if (options_.leavesThenParts) out_.writeArrayElement();
      writeBlock(inner);
    }
    out_.emit(END_IF);
  }

  // So that every channel that runs the then-part leaves it.
  void leaveThenPart(const Scope& scope) {
    std::vector<TokenOpcode> ways;
    if (scope.mayBreak) ways.push_back(BREAK);
    if (scope.mayContinue) ways.push_back(CONTINUE);
    if (out_.has(WITH_RETURNS)) ways.push_back(RETURN);
    if (ways.empty()) return;
    const TokenOpcode way = random_.pick(ways);
    if (way == RETURN && inMain_ && !isGeometry()) out_.writeOutputs();
    if (out_.pick({way}) != NONE) out_.emit(way);
  }

  // One without a condition goes into a conditional, more often than not: little is learnt from dead code.
  void writeJump(const Scope& scope, TokenOpcode opcode) {
    if (opcode == NONE) return;
    const bool guarded = shapeOf(opcode).sourceCount == 0 && !random_.oneIn(scope.depth == 0 ? 12 : 4);
    if (guarded) out_.emit(decision(scope, IF_TEST));
    out_.emit(decision(scope, opcode));
    if (guarded) out_.emit(END_IF);
  }

  void writeLoop(const Scope& scope) {
    Scope inner = scope.inner();
    inner.trips *= MAX_TRIPS;
    // Replaces what the outer block allowed, because a break or continue in here acts on this loop
    // and not on the one around it.
    inner.mayBreak = inner.mayContinue = !random_.oneIn(2);
    // A fresh register is in no class, so no random statement picks it as a destination and the
    // loop is sure to end.
    const TokenOperand counter = out_.newTemporary();
    const TokenOperand trips = random_.oneIn(3) ? smallChannel(scope) : imm(random_.below(MAX_TRIPS + 1));

    switch (out_.pick({LOOP, LOOP, WHILE, REPEAT, FOR})) {
      case LOOP: return random_.oneIn(4) ? writeSinglePassLoop(inner) : writeCountedLoop(inner, counter, trips);
      // Steps right after the test, where no continue can skip it. With 2 trips the body sees 1
      // and then 0.
      case WHILE:
        out_.emit(MOVE, counter, trips);
        out_.emit(WHILE, TestMode::NOT_ZERO, counter.x());
        out_.emit(I_ADD, counter, counter, imm(-1));
        writeLoopBody(inner, counter.x());
        return out_.emit(END_WHILE);
      case REPEAT:
        // The body runs before the first test, so the count must be at least 1: from 0 the step
        // would give -1, and the loop would go on until the counter had wrapped round to zero.
        out_.emit(U_MAX, counter, trips, imm(1));
        out_.emit(REPEAT);
        out_.emit(I_ADD, counter, counter, imm(-1));
        writeLoopBody(inner, counter.x());
        return out_.emit(UNTIL, TestMode::ZERO, counter.x());
      case FOR:
        out_.emit(FOR, counter.masked(MASK_X), imm(0), trips, imm(1 + random_.below(2)));
        writeLoopBody(inner, counter.x());
        return out_.emit(END_FOR);
      default: return;
    }
  }

  void writeLoopBody(const Scope& inner, const TokenOperand& smallCounter) {
    // Lets address() use the counter as an index inside the body, which requires that it stays
    // below SMALL_LIMIT there. Counters of outer loops remain on offer.
    out_.counters.push_back(smallCounter);
    writeBlock(inner);
    out_.counters.pop_back();
  }

  void writeSinglePassLoop(Scope inner) {
    // A continue would skip the break at the end and start another pass, perhaps without end.
    inner.mayContinue = false;
    out_.emit(LOOP);
    writeBlock(inner);
    out_.emit(BREAK);
    if (random_.oneIn(2)) writeBlock(inner);
    out_.emit(END_LOOP);
  }

  // In the form that can be unrolled. The step comes first where a continue could skip it. A float counter steps by
  // a value that rounds as it adds up, so that its trips need not be the quotient of its range and its step.
  void writeCountedLoop(const Scope& inner, const TokenOperand& whole, const TokenOperand& trips) {
    const u32 channel = out_.channel();
    const TokenOperand counter = whole.channel(channel);
    const TokenOperand done = out_.newTemporary();
    const bool isFloat = trips.isImmediate() && random_.oneIn(4);
    const TokenInstruction step =
        make(isFloat ? ADD : I_ADD, whole.masked(channelBit(channel)), counter, isFloat ? imm(FLOAT_STEP) : imm(1));
    const TokenOpcode compare = isFloat ? COMPARE_MASK_F : random_.pick({COMPARE_MASK_I, COMPARE_MASK_U});
    const bool stepFirst = inner.mayContinue || random_.oneIn(3);

    out_.emit(MOVE, whole, imm(isFloat ? 0 : random_.below(2)));
    out_.emit(LOOP);
    // The limit is read again on each pass, and the body may change it if it is a register. The
    // loop still ends, since a small channel never exceeds MAX_TRIPS and the counter keeps rising.
    out_.emit(compare, CompareCondition::GREATER_EQUAL, done.masked(MASK_Y), counter,
              isFloat ? imm(static_cast<float>(trips.immediate(CHANNEL_X)) * FLOAT_STEP) : trips);
    out_.emit(BREAK_TEST, TestMode::NOT_ZERO, done.y());
    if (stepFirst) out_.emit(step);
    // A float counter cannot serve as an index, so address() is not offered it. An integer one
    // can, even if the step comes first: with 3 trips from 0 the body then sees 1, 2 and 3, at
    // most MAX_TRIPS.
    if (isFloat) {
      writeBlock(inner);
    } else {
      writeLoopBody(inner, counter);
    }
    if (!stepFirst) out_.emit(step);
    out_.emit(END_LOOP);
  }

  void writeSwitch(const Scope& scope) {
    Scope inner = scope.inner();
    inner.mayBreak = random_.oneIn(2);
    inner.mayContinue = scope.mayContinue && options_.continueInSwitch;
    inner.tested = smallChannel(scope);
    out_.emit(SWITCH, *inner.tested);

    // A label leaves the list once used, since a value may have one case only. Up to four are
    // drawn, so the list must start with four or more, which takes a SMALL_LIMIT of at least 3.
    std::vector<TokenInstruction> labels{make(DEFAULT)};
    for (u32 value = 0; value < RandomValueWriter::SMALL_LIMIT; ++value) labels.push_back(make(CASE, imm(value)));
    for (u32 count = 1 + random_.below(4); count > 0; --count) {
      const auto label = labels.begin() + random_.below(static_cast<u32>(labels.size()));
      out_.emit(*label);
      labels.erase(label);
      // Without a block the label shares the code of the next one; without a break, as below, the
      // block falls through into it.
      if (random_.oneIn(6)) continue;
      writeBlock(inner);
      if (random_.oneIn(3)) continue;
      out_.emit(BREAK);
      if (random_.oneIn(8)) out_.writeStatement();
    }
    out_.emit(END_SWITCH);
  }

  void writeCall(const Scope& scope) {
    const u32 subroutine = random_.below(static_cast<u32>(subroutineCosts_.size()));
    // The callee's cost includes the calls it makes itself. At a cost_ of 500, a callee of 50 in a
    // block that runs 3 times would give 650, above CALL_BUDGET, and the call is dropped.
    const u32 cost = scope.trips * subroutineCosts_[subroutine];
    const TokenOpcode opcode = out_.pick({CALL, CALL, CALL_TEST});
    if (opcode == NONE || cost_ + cost > CALL_BUDGET) return;
    cost_ += cost;
    TokenInstruction call = decision(scope, opcode);
    call.label = labelOf(subroutine);
    out_.emit(call);
  }

  void writeReturn(const Scope& scope) {
    // Written whether or not the return is taken; if it is not, the next exit replaces them. A
    // subroutine's return leads back to its caller, where the outputs are not due yet.
    if (inMain_ && !isGeometry()) out_.writeOutputs();
    writeJump(scope, out_.pick({RETURN, RETURN_TEST}));
  }

  void writeDiscard(const Scope& scope) {
    const TokenOpcode opcode = out_.pick({DISCARD_COMPARE_F, DISCARD_COMPARE_I, DISCARD_COMPARE_U, DISCARD_TEST});
    if (opcode == NONE) return;
    // Most fragments must survive for the rest of the program to be seen.
    TokenInstruction discard = decision(scope, opcode);
    if (opcode == DISCARD_TEST) discard.mode = TestMode::ZERO;
    if (opcode != DISCARD_TEST && !random_.oneIn(3)) discard.condition = CompareCondition::EQUAL;
    if (out_.has(WITH_PREDICATES) && random_.oneIn(2)) discard.predicate = predicate().channel(out_.channel());
    out_.emit(discard);
  }

  void writeEmission(const Scope& scope) {
    const TokenOpcode opcode = out_.pick({EMIT_VERTEX, EMIT_VERTEX, EMIT_VERTEX_END_PRIMITIVE, END_PRIMITIVE});
    // Leaves room for the final vertex: at 10 a vertex in a block that runs once is accepted and
    // makes 11, at 11 it is refused, and writeResult brings the count to 12 at most.
    if (opcode == NONE || vertexCount_ + scope.trips >= MAX_VERTICES) return;
    if (opcode != END_PRIMITIVE) {
      vertexCount_ += scope.trips;
      out_.writeOutputs();
    }
    out_.emit(opcode);
  }

  void writeResult() {
    out_.writeOutputs();
    if (!isGeometry()) return;
    ++vertexCount_;
    out_.emit(EMIT_VERTEX);
    out_.emit(END_PRIMITIVE);
  }

  // Must stay ahead of out_, whose constructor already draws from it.
  Random random_;
  const RandomProgramOptions& options_;
  TokenProgram& program_;
  RandomValueWriter out_;

  bool inMain_ = false;
  u32 remaining_ = 0;  // statements of the current function
  u32 cost_ = 0;       // the most statements that it executes, so far
  u32 vertexCount_ = 0;
  std::vector<u32> subroutineCosts_;
};

template <typename Program>
RefPtr<Program> makeEmptyProgram() {
  RefPtr<Program> program;
  if (createObject<Program>(program, PROFILE_STANDARD).failed()) throw std::bad_alloc();
  return program;
}

RefPtr<TokenProgram> makeEmptyProgram(const RandomProgramOptions& options) {
  if (options.stage == ShaderStage::VERTEX) return makeEmptyProgram<VertexTokenProgram>();
  if (options.stage == ShaderStage::FRAGMENT) return makeEmptyProgram<FragmentTokenProgram>();
  const auto program = makeEmptyProgram<GeometryTokenProgram>();
  program->setInputPrimitive(options.inputPrimitive);
  program->setOutputTopology(Topology::LINE_STRIP);
  return program;
}

ShaderValue coarseVector(Random& random) {
  ShaderValue value = ShaderValue::all(0u);
  for (u32& bits : value.bits) bits = std::bit_cast<u32>(RandomValueWriter::coarseValue(random));
  return value;
}

ShaderRegisters coarseRegisters(Random& random, const RegisterUsageSet& used) {
  ShaderRegisters registers;
  for (u32 index : used) registers[index] = coarseVector(random);
  return registers;
}

}  // namespace

RefPtr<TokenProgram> makeRandomProgram(u64 seed, const RandomProgramOptions& options) {
  RefPtr<TokenProgram> program = makeEmptyProgram(options);
  RandomFlowWriter(seed, options, *program).write();
  return program;
}

ShaderInputs makeRandomInputs(const TokenProgram& program, u64 seed, u64 uniformSeed) {
  ShaderInputs inputs;
  Random varying(seed);
  if (program.getStage() == ShaderStage::GEOMETRY) {
    inputs.vertices.resize(inputVertexCount(static_cast<const GeometryTokenProgram&>(program).getInputPrimitive()));
    for (ShaderRegisters& vertex : inputs.vertices) vertex = coarseRegisters(varying, program.getInputSet());
  } else {
    inputs.inputs = coarseRegisters(varying, program.getInputSet());
  }

  // Inverted, so that equal seeds do not give the constants the same values as the inputs.
  Random uniform(~uniformSeed);
  for (u32 buffer : program.getConstantBufferSet()) {
    // Fills as many elements as element() can address, since an indexed read may hit any of them.
    for (u32 element = 0; element < RandomValueWriter::ARRAY_LENGTH; ++element) {
      inputs.constantBuffers[buffer][element] = coarseVector(uniform);
    }
  }
  inputs.constants = coarseRegisters(uniform, program.getPushedConstantSet());
  return inputs;
}

}  // namespace testkit
