/*
 * Executes a decoded token program one instruction at a time. The constructor flattens all
 * functions into one instruction list and links every flow opener to its closer, so that a run can
 * jump by index. Each run builds an Invocation that owns the registers and the return stack, reads
 * the sources, evaluates, and writes back under mask and predicate. Undefined values may be
 * computed and copied, but one that decides a branch, an address or a written channel's predicate
 * raises a TokenFault. runQuad repeats whole rounds of four invocations until the logged
 * derivative operands stop changing.
 */
#include "testkit/tokens/token_interpreter.h"

#include <algorithm>
#include <cmath>
#include <ostream>

#include "testkit/tokens/token_arithmetic.h"

namespace testkit {

using namespace norl3d;
using enum TokenOpcode;

namespace {

// Counts executed instructions, flow control included. A run may take exactly this many, and
// needing one more is a fault.
constexpr u32 STEP_LIMIT = 1'000'000;
constexpr u32 FLOAT_SIGN = 0x80000000;

void require(bool holds, const char* fault) {
  if (!holds) throw TokenFault(fault);
}

// Looks up without inserting, unlike operator[], so it works on const maps. An absent key gives a
// value-initialised result: an undefined register or a length of 0.
template <typename Map>
typename Map::mapped_type valueOr(const Map& map, u32 key) {
  const auto found = map.find(key);
  return found == map.end() ? typename Map::mapped_type{} : found->second;
}

ShaderValue swizzled(const ShaderValue& value, Swizzle swizzle) {
  ShaderValue result;
  for (u32 c = 0; c < CHANNEL_COUNT; ++c) result.copyChannel(c, value, swizzle[c]);
  return result;
}

u32 modified(u32 bits, const TokenRegister& source, TokenDataType type) {
  if (type == TokenDataType::FLOAT) {
    // Absolute comes before negate, so both together give -|x|. Only the sign bit is touched, so
    // NaN and zero need no special case.
    return (source.absolute ? bits & ~FLOAT_SIGN : bits) ^ (source.negate ? FLOAT_SIGN : 0);
  }
  // Integers are negated by wrapping subtraction, which leaves 0x80000000 as it is.
  if (source.absolute && static_cast<i32>(bits) < 0) bits = 0 - bits;
  return source.negate ? 0 - bits : bits;
}

// The gate for values that steer execution: conditions, addresses, loop counters, selectors and
// predicates all pass through here.
u32 decidingBits(const ShaderValue& value, u32 channel = CHANNEL_X) {
  require(value.isDefined(channel), "an undefined value decides a branch or an address");
  return value.bits[channel];
}

bool closes(TokenOpcode closer, TokenOpcode opener) {
  switch (closer) {
    case ELSE: return opensConditional(opener);
    // ELSE is both a closer and an opener: it closes the conditional and then waits on the stack
    // for its END_IF.
    case END_IF: return opensConditional(opener) || opener == ELSE;
    case END_SWITCH: return opener == SWITCH;
    case END_LOOP:
    case UNTIL: return isOneOf(opener, LOOP, REPEAT);
    case END_WHILE: return opener == WHILE;
    default: return opener == FOR;
  }
}

// Sizes and counts come from the texture as integers.
ShaderValue convertQuery(TokenOpcode opcode, ResourceDimension dimension, ShaderValue value) {
  if (!isOneOf(opcode, RESOURCE_SIZE_FLOAT, RESOURCE_SIZE_RCP, SAMPLE_COUNT_FLOAT)) return value;
  // How many leading channels hold extents, indexed by the numeric value of the dimension, so the
  // table has to follow the order of that enum. With a count of 2, the channels 256, 128, 6 give
  // 1/256, 1/128 and a plain 6.0.
  constexpr u32 EXTENT_COUNTS[] = {0, 0, 1, 1, 2, 2, 3, 2};
  for (u32 c = 0; c < CHANNEL_COUNT; ++c) {
    const auto number = static_cast<float>(value.bits[c]);
    const bool reciprocal = opcode == RESOURCE_SIZE_RCP && c < EXTENT_COUNTS[static_cast<u32>(dimension)];
    value.bits[c] = std::bit_cast<u32>(reciprocal ? 1.0f / number : number);
  }
  return value;
}

// The operand of each derivative instruction that a pixel has passed, in order.
using DerivativeLog = std::vector<ShaderValue>;
using QuadLog = std::array<DerivativeLog, TokenInterpreter::QUAD_SIZE>;

}  // namespace

// The state of a single run. It refers to the program and the inputs without copying them, so both
// must outlive it. The position and registers are not reset, so an object is good for one call of
// run.
class TokenInterpreter::Invocation {
 public:
  Invocation(const TokenInterpreter& program, const ShaderInputs& inputs, const QuadLog* quad = nullptr)
      : program_(program), code_(program.code_), links_(program.links_), inputs_(inputs), quad_(quad) {}

  ShaderOutputs run() {
    for (u32 steps = 0; next_ < code_.size(); ++steps) {
      require(steps < STEP_LIMIT, "the program does not end");
      // Advances before executing: a branch can then simply overwrite next_, and a call finds its
      // return address already there.
      const u32 at = next_++;
      const TokenInstruction& instruction = code_[at];
      if (isFlowControl(instruction.opcode) || instruction.opcode == END) {
        branch(at);
      } else if (isDiscard(instruction.opcode)) {
        // A discard drops the outputs and vertices gathered so far. The derivative log is a
        // separate member and survives for runQuad.
        if (discards(instruction)) return {{}, true, {}};
      } else if (isEmission(instruction.opcode)) {
        emit(instruction.opcode);
      } else {
        compute(instruction);
      }
    }
    return result_;
  }

  const DerivativeLog& derivativeLog() const { return derivativeLog_; }

 private:
  // Registers.

  ShaderValue& temporary(u32 index, std::optional<u32> element) {
    if (!element) return temporaries_[index];
    // An array that was not declared has length 0, so every element of it faults. Elements are
    // unsigned, which makes a negative address a huge one that fails here too.
    require(*element < valueOr(program_.arrayLengths_, index), "an element outside its temporary array");
    return arrays_[index][*element];
  }

  ShaderValue constantBuffer(u32 buffer, u32 element) const {
    const auto found = inputs_.constantBuffers.find(buffer);
    return found == inputs_.constantBuffers.end() ? ShaderValue{} : valueOr(found->second, element);
  }

  ShaderValue constant(u32 index) const {
    // A promoted constant is put together channel by channel from constant buffers; any other
    // comes straight from the inputs.
    if (!program_.promotedConstants_.isRegisterUsed(index)) return valueOr(inputs_.constants, index);
    ShaderValue result;
    for (u32 c = 0; c < CHANNEL_COUNT; ++c) {
      const ComponentMap::Entry& entry = program_.promotedConstants_.getEntry(index, c);
      // A run length of 0 marks a channel without a mapping, which stays undefined.
      if (entry.runLength == 0) continue;
      ShaderValue value = constantBuffer(entry.value.buffer, entry.value.element);
      // The transform is an opcode applied to the whole buffer element as its only source, before
      // the channel is picked from the result.
      if (entry.value.transform != NONE) {
        TokenInstruction transform;
        transform.opcode = entry.value.transform;
        value = evaluateArithmetic(transform, {&value, 1})[0];
      }
      result.copyChannel(c, value, entry.sourceChannel);
    }
    return result;
  }

  ShaderValue input(u32 index, u32 vertex) const {
    // Without a vertex list the vertex number is ignored and the single set of inputs is used.
    if (inputs_.vertices.empty()) return valueOr(inputs_.inputs, index);
    require(vertex < inputs_.vertices.size(), "a vertex that the primitive does not have");
    return valueOr(inputs_.vertices[vertex], index);
  }

  ShaderValue load(const TokenRegister& source, std::optional<u32> element, u32 vertex = 0) {
    // Inputs and outputs form one flat range, so input 3 with offset 2 is input 5. For temporary
    // arrays and constant buffers the index names the container and the element is looked up
    // inside it.
    const u32 flatIndex = source.index + element.value_or(0);
    switch (source.file) {
      case FILE_TEMP: return temporary(source.index, element);
      case FILE_INPUT: return input(flatIndex, vertex);
      case FILE_OUTPUT: return valueOr(result_.outputs, flatIndex);
      case FILE_CONSTANT_BUFFER: return constantBuffer(source.index, element.value_or(0));
      case FILE_CONSTANT: return constant(source.index);
      case FILE_PREDICATE: return predicate_;
      case FILE_AUXILIARY: return ShaderValue::all(inputs_.primitiveId);
      default: return {};  // resources and samplers are names, not values
    }
  }

  u32 addressIn(const TokenRegister& address) {
    return decidingBits(load(address, address.offset), address.swizzle[0]);
  }

  std::optional<u32> elementOf(const TokenOperand& operand) {
    // No offset and no address gives an empty result, which temporary() takes as a plain register
    // rather than element 0 of an array.
    if (!operand.address) return operand.offset;
    // The sum wraps, so an address of -1 with offset 4 reaches element 3.
    return operand.offset.value_or(0) + addressIn(*operand.address);
  }

  ShaderValue predicateValue(const TokenRegister& predicate) const {
    ShaderValue value = swizzled(predicate_, predicate.swizzle);
    // Turns each channel into all ones or zero. Negate inverts the truth value here, not the
    // number, which is why read() handles predicates before the numeric modifiers.
    for (u32& bits : value.bits) bits = (bits != 0) != predicate.negate ? ~0u : 0u;
    return value;
  }

  ShaderValue read(const TokenInstruction& instruction, u32 slot) {
    const TokenOperand& source = instruction.sources[slot];
    if (source.file == FILE_PREDICATE) return predicateValue(source);
    // Returns before the swizzle and modifier steps, so an immediate's four values are used as
    // they stand.
    if (source.isImmediate()) {
      return ShaderValue::of(source.immediate(0), source.immediate(1), source.immediate(2), source.immediate(3));
    }
    const u32 vertex = source.vertex.value_or(0) + (source.vertexAddress ? addressIn(*source.vertexAddress) : 0);
    ShaderValue value = swizzled(load(source, elementOf(source), vertex), source.swizzle);
    // The instruction's data type, not the register, decides whether a modifier flips a sign bit
    // or negates an integer.
    for (u32& bits : value.bits) bits = modified(bits, source, instruction.getDataType());
    return value;
  }

  ShaderValue& locate(const TokenOperand& destination) {
    switch (destination.file) {
      case FILE_TEMP: return temporary(destination.index, elementOf(destination));
      // Creates the output if it is absent, even when the mask or predicate then lets no channel
      // through.
      case FILE_OUTPUT: return result_.outputs[destination.index + elementOf(destination).value_or(0)];
      case FILE_PREDICATE: return predicate_;
      // Takes writes to destinations that keep nothing; no instruction reads it back.
      default: return unwanted_;
    }
  }

  // Instructions that compute.

  void compute(const TokenInstruction& instruction) {
    std::array<ShaderValue, TokenInstruction::MAX_SOURCES> storage;
    const std::span sources(storage.data(), instruction.getSourceCount());
    // All sources are copied before anything is written, so an instruction may overwrite its own
    // operands.
    for (u32 slot = 0; slot < sources.size(); ++slot) sources[slot] = read(instruction, slot);

    ShaderResults results;
    // Relies on the texture opcodes being contiguous in the enum: one placed between these two is
    // treated as a texture access.
    if (isInRange(instruction.opcode, LOAD, LOAD_MULTISAMPLE)) {
      results[0] = accessTexture(instruction, sources);
    } else if (isOneOf(instruction.opcode, DERIVATIVE_X, DERIVATIVE_Y)) {
      results[0] = derive(instruction.opcode, sources[0]);
    } else {
      results = evaluateArithmetic(instruction, sources);
    }

    // Copied before the writes, so an instruction that writes the predicate register is still
    // guarded by the old value.
    const ShaderValue enabled = instruction.predicate ? predicateValue(*instruction.predicate) : ShaderValue::all(~0u);
    for (u32 slot = 0; slot < instruction.getDestinationCount(); ++slot) {
      const TokenOperand& destination = instruction.destinations[slot];
      ShaderValue& value = results[slot];
      ShaderValue& target = locate(destination);
      for (u32 c = 0; c < CHANNEL_COUNT; ++c) {
        // The mask is tested first, so an undefined predicate channel is a fault only where the
        // instruction would write.
        if (!destination.writes(c) || decidingBits(enabled, c) == 0) continue;
        if (destination.saturate && hasFloatResult(instruction.opcode)) {
          // The comparison is false for NaN, so NaN saturates to 0.
          value.bits[c] = std::bit_cast<u32>(value.f(c) > 0.0f ? std::fmin(value.f(c), 1.0f) : 0.0f);
        }
        target.copyChannel(c, value, c);
      }
    }
  }

  ShaderValue accessTexture(const TokenInstruction& instruction, std::span<const ShaderValue> sources) const {
    const bool query = isMultisampleQuery(instruction.opcode);
    // Multisample queries carry their resource in the first source, other accesses in the fixed
    // resource slot.
    const TokenOperand& resource = instruction.sources[query ? 0 : TokenInstruction::RESOURCE_SOURCE];
    const ResourceDimension dimension = valueOr(program_.dimensions_, resource.index);
    require(query || dimension != ResourceDimension::NONE, "a resource that was not declared");
    const auto request = makeTextureRequest(instruction, sources, dimension);
    if (!request) return {};
    // Converts before swizzling, because the extent counts refer to channels in the order the
    // texture returns them.
    return swizzled(convertQuery(instruction.opcode, dimension, inputs_.texture(*request)), resource.swizzle);
  }

  ShaderValue derive(TokenOpcode opcode, const ShaderValue& value) {
    constexpr u32 TOP_LEFT = 0, TOP_RIGHT = 1, BOTTOM_LEFT = 2;
    // The position in the log identifies the derivative across pixels. It counts executions, so
    // one derivative in a loop gets a new number on each pass.
    const std::size_t number = derivativeLog_.size();
    derivativeLog_.push_back(value);
    const auto valueAt = [&](u32 pixel) {
      // Without a logged operand the pixel's own value stands in, and the difference is zero for
      // finite values. That covers a lone fragment and the first round of a quad.
      return quad_ != nullptr && number < (*quad_)[pixel].size() ? (*quad_)[pixel][number] : value;
    };
    const ShaderValue near = valueAt(TOP_LEFT);
    // All four pixels use the same pair: with 2 at the top left and 5 at the top right, each gets
    // an X derivative of 3.
    ShaderValue difference = valueAt(opcode == DERIVATIVE_X ? TOP_RIGHT : BOTTOM_LEFT);
    for (u32 c = 0; c < CHANNEL_COUNT; ++c) difference.bits[c] = std::bit_cast<u32>(difference.f(c) - near.f(c));
    difference.defined &= near.defined;
    return difference;
  }

  void emit(TokenOpcode opcode) {
    // Stores a copy and leaves the outputs in place, so the next vertex inherits those that are
    // not rewritten.
    if (opcode != END_PRIMITIVE) result_.vertices.push_back({result_.outputs});
    // An opcode that is neither of the two named ones emits and ends in one step. Ending a
    // primitive before any vertex does nothing.
    if (opcode != EMIT_VERTEX && !result_.vertices.empty()) result_.vertices.back().endsPrimitive = true;
  }

  // Flow control.

  // The test or comparison of an instruction; true for one that has neither.
  bool holds(const TokenInstruction& instruction) {
    if (instruction.getSourceCount() == 0) return true;
    const u32 a = decidingBits(read(instruction, 0));
    // Compares bits with zero, and any mode other than ZERO inverts the answer.
    if (instruction.getSourceCount() == 1) return (a == 0) == (instruction.mode == TestMode::ZERO);
    return compareBits(instruction.getDataType(), instruction.condition, a, decidingBits(read(instruction, 1)));
  }

  bool discards(const TokenInstruction& instruction) {
    if (instruction.predicate && decidingBits(predicateValue(*instruction.predicate)) == 0) return false;
    return holds(instruction);
  }

  // Sets a FOR loop's counter, or steps it, and tells whether the body runs.
  bool count(const TokenInstruction& loop, bool first) {
    constexpr u32 START = 0, LIMIT = 1, STEP = 2;
    const TokenOperand& counter = loop.destinations[0];
    // An empty mask would make countr_zero return the width of the mask, which is no channel.
    require(counter.writeMask != 0, "a loop without a counter");
    // The counter may be copied to several channels; the lowest written one is read back for the
    // step.
    const auto lowest = static_cast<u32>(std::countr_zero(counter.writeMask));
    const u32 value = first ? decidingBits(read(loop, START))
                            : decidingBits(locate(counter), lowest) + decidingBits(read(loop, STEP));
    for (u32 c = 0; c < CHANNEL_COUNT; ++c) {
      if (counter.writes(c)) locate(counter).copyChannel(c, ShaderValue::all(value), c);
    }
    // The limit is read again on every pass, after the counter is stored. Start 0, limit 3 and
    // step 1 run the body for 0, 1 and 2 and leave the counter at 3.
    return static_cast<i32>(value) < static_cast<i32>(decidingBits(read(loop, LIMIT)));
  }

  u32 chooseCase(u32 opener) {
    const u32 selector = decidingBits(read(code_[opener], 0));
    // Without a matching case or a default, execution goes to the END_SWITCH.
    u32 otherwise = links_[opener].partner;
    for (u32 at = opener + 1; at < links_[opener].partner; ++at) {
      // Skips the labels of nested switches, which belong to another opener.
      if (links_[at].construct != opener) continue;
      // Remembered without stopping, so a matching case after the default still wins.
      if (code_[at].opcode == DEFAULT) otherwise = at;
      if (code_[at].opcode == CASE && decidingBits(read(code_[at], 0)) == selector) return at;
    }
    return otherwise;
  }

  void leaveFunction() {
    if (returnAddresses_.empty()) {
      // A return with no caller ends the program, since run() stops once next_ reaches the end.
      next_ = static_cast<u32>(code_.size());
      return;
    }
    next_ = returnAddresses_.back();
    returnAddresses_.pop_back();
  }

  void continueAfterIf(bool taken, u32 at) {
    // When not taken, next_ already points at the following instruction.
    if (taken) next_ = at + 1;
  }

  void branch(u32 at) {
    const TokenInstruction& instruction = code_[at];
    const TokenOpcode opcode = instruction.opcode;
    const Link& link = links_[at];
    if (opensConditional(opcode) || opcode == WHILE) {
      // A failed IF lands behind its ELSE, in the other body, or behind its END_IF if there is no
      // ELSE. A failed WHILE lands behind its END_WHILE.
      continueAfterIf(!holds(instruction), link.partner);
    } else if (isOneOf(opcode, ELSE, END_LOOP)) {
      // Reaching an ELSE means the first body has finished, so this skips to behind the END_IF.
      // From an END_LOOP it returns to the first instruction of the body.
      next_ = link.partner + 1;
    } else if (opcode == END_WHILE) {
      // Goes to the WHILE itself, not behind it, so that the condition is tested again.
      next_ = link.partner;
    } else if (opcode == UNTIL) {
      // Repeats while the condition is false; as the test sits at the end, the body runs at least
      // once.
      continueAfterIf(!holds(instruction), link.partner);
    } else if (opcode == FOR) {
      continueAfterIf(!count(instruction, true), link.partner);
    } else if (opcode == END_FOR) {
      continueAfterIf(count(code_[link.partner], false), link.partner);
    } else if (opcode == SWITCH) {
      next_ = chooseCase(at);
    } else if (isBreak(opcode)) {
      // A break goes behind the closer, whereas a continue goes to the closer itself, so that
      // END_FOR still steps the counter and UNTIL still tests.
      continueAfterIf(holds(instruction), links_[link.construct].partner);
    } else if (isContinue(opcode) && holds(instruction)) {
      next_ = links_[link.construct].partner;
    } else if (isCall(opcode) && holds(instruction)) {
      require(program_.functionStarts_.contains(instruction.label), "a call of a label that does not exist");
      returnAddresses_.push_back(next_);
      // Skips the FUNCTION marker, because executing one counts as a return.
      next_ = program_.functionStarts_.at(instruction.label) + 1;
    } else if ((isReturn(opcode) && holds(instruction)) || isOneOf(opcode, FUNCTION, END)) {
      // Running into the next FUNCTION marker or the final END means that the current function has
      // run off its end, which returns like an explicit return.
      leaveFunction();
    }
  }

  const TokenInterpreter& program_;
  const std::vector<TokenInstruction>& code_;
  const std::vector<Link>& links_;
  const ShaderInputs& inputs_;
  const QuadLog* quad_;

  // Index into code_ of the instruction to run next.
  u32 next_ = 0;
  std::vector<u32> returnAddresses_;
  ShaderRegisters temporaries_;
  // By array index, then element. Kept apart from temporaries_, so a plain register and an array
  // with the same index do not collide.
  std::map<u32, ShaderRegisters> arrays_;
  ShaderValue predicate_;
  ShaderValue unwanted_;
  DerivativeLog derivativeLog_;
  ShaderOutputs result_;
};

TokenInterpreter::TokenInterpreter(TokenProgram& program) : promotedConstants_(program.getComponentMap()) {
  if (program.getFunctionCount() == 0) {
    // An unsplit program is decoded from its main stream, whose instruction index has to be built
    // before instructions are fetched by position.
    require(program.getTokenStream().buildIndex() == STATUS_OK, "the program cannot be decoded");
    append(program.getTokenStream());
  }
  for (const auto& function : program.getFunctions()) append(function->getTokenStream());
  // Closes the last function, so that it can run off its end like the others, and gives linkFlow a
  // last point at which to check for open constructs.
  code_.emplace_back().opcode = END;
  linkFlow();

  for (u32 array : program.getTempArraySet()) arrayLengths_[array] = program.getTempArraySet()[array];
  for (u32 resource : program.getResourceSet()) dimensions_[resource] = program.getResourceSet().getType(resource);
}

void TokenInterpreter::append(const TokenStream& stream) {
  for (u32 index = 0; index < stream.getInstructionCount(); ++index) {
    require(stream.decodeAt(index, code_.emplace_back()) == STATUS_OK, "an invalid instruction");
  }
}

void TokenInterpreter::linkFlow() {
  links_.resize(code_.size());
  // Stack of the openers not yet closed, innermost last.
  std::vector<u32> open;
  const auto innermost = [&](bool loop, bool switchBlock) {
    const auto found = std::find_if(open.rbegin(), open.rend(), [&](u32 at) {
      // A break takes the nearest loop or switch; a continue looks for loops only and so passes
      // over a switch between them.
      return (loop && opensLoop(code_[at].opcode)) || (switchBlock && code_[at].opcode == SWITCH);
    });
    require(found != open.rend(), "a break, continue or label outside its construct");
    return *found;
  };

  for (u32 at = 0; at < code_.size(); ++at) {
    const TokenOpcode opcode = code_[at].opcode;
    if (closesLoop(opcode) || isOneOf(opcode, ELSE, END_IF, END_SWITCH)) {
      require(!open.empty() && closes(opcode, code_[open.back()].opcode), "a closer without its opener");
      links_[at].partner = open.back();
      // For IF at 0, ELSE at 3 and END_IF at 5, the partners become 3, 5 and 3: the ELSE first
      // points back at the IF and is overwritten when the END_IF closes it.
      links_[open.back()].partner = at;
      open.pop_back();
    }
    // Must follow the pop above, so that an ELSE replaces its IF on the stack.
    if (opensConditional(opcode) || opensLoop(opcode) || isOneOf(opcode, ELSE, SWITCH)) open.push_back(at);
    if (isBreak(opcode) || isContinue(opcode)) links_[at].construct = innermost(true, isBreak(opcode));
    if (isOneOf(opcode, CASE, DEFAULT)) links_[at].construct = innermost(false, true);
    // Constructs may not cross a function boundary, which keeps every linked jump inside its
    // function.
    if (isOneOf(opcode, FUNCTION, END)) require(open.empty(), "a construct that is never closed");
    if (opcode == FUNCTION) functionStarts_[code_[at].label] = at;
  }
}

ShaderOutputs TokenInterpreter::run(const ShaderInputs& inputs) const { return Invocation(*this, inputs).run(); }

// Each round takes its derivatives from the operands that the round before logged, so each gets at least one more
// of them right.
std::array<ShaderOutputs, TokenInterpreter::QUAD_SIZE> TokenInterpreter::runQuad(
    const std::array<ShaderInputs, QUAD_SIZE>& inputs) const {
  std::array<ShaderOutputs, QUAD_SIZE> outputs;
  QuadLog previous;
  // The first round sees empty logs, so its derivatives are zero. For one derivative of an input,
  // round one logs the right operands, round two computes with them, logs the same and returns. A
  // derivative of a derivative needs a third round.
  for (;;) {
    QuadLog current;
    for (u32 pixel = 0; pixel < QUAD_SIZE; ++pixel) {
      Invocation invocation(*this, inputs[pixel], &previous);
      outputs[pixel] = invocation.run();
      current[pixel] = invocation.derivativeLog();
      // Derivatives are matched by number, so a pixel that passed more or fewer than the first
      // would be paired with the wrong operands.
      require(current[pixel].size() == current[0].size(), "a derivative in flow that differs within the quad");
    }
    if (current == previous) return outputs;
    previous = current;
  }
}

std::ostream& operator<<(std::ostream& out, const ShaderOutputs& outputs) {
  const auto print = [&](const ShaderRegisters& registers) {
    // The map iterates in index order, so equal outputs print alike whatever order they were
    // written in.
    for (const auto& [index, value] : registers) out << "\n  o" << index << " = " << value;
  };
  if (outputs.discarded) out << "discarded";
  print(outputs.outputs);
  for (const EmittedVertex& vertex : outputs.vertices) {
    out << (vertex.endsPrimitive ? "\nlast vertex of a primitive" : "\nvertex");
    print(vertex.outputs);
  }
  return out;
}

}  // namespace testkit
