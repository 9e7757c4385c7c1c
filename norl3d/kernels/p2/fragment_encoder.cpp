/*
 * Translates a fragment token program into the chip's instruction groups and appends them to
 * groups_. writeDeclarations covers the inputs and samplers, and encodeInstruction picks the
 * texture, compare or arithmetic form of an instruction. Operands pass through source and
 * destination, which rely on registerOf and inputNumber, so declarations and instructions agree on
 * the number of an input. Whatever the format cannot express ends in refuse().
 */
#include "norl3d/kernels/p2/fragment_encoder.h"

#include <algorithm>
#include <optional>

namespace norl3d {
namespace {

using namespace fragment;

// An opcode without a counterpart gives nullopt, and encodeInstruction refuses it. A match is not
// always enough: the two-channel and homogeneous dot products also need their sources adjusted in
// encodeArithmetic, and the compare needs encodeCompareSelect.
std::optional<Operation> operationFor(TokenOpcode opcode) {
  using enum TokenOpcode;
  switch (opcode) {
    case NONE: return Operation::NOP;
    case MOVE: return Operation::MOV;
    case ADD: return Operation::ADD;
    case MUL: return Operation::MUL;
    case MUL_ADD: return Operation::MAD;
    case DOT2: return Operation::DP2_ADD;
    case DOT3: return Operation::DP3;
    case DOT4:
    case DOT_HOMOGENEOUS: return Operation::DP4;
    case FRACTION: return Operation::FRC;
    case FLOOR: return Operation::FLR;
    case RCP: return Operation::RCP;
    case RSQ: return Operation::RSQ;
    case EXP2: return Operation::EXP;
    case LOG2: return Operation::LOG;
    case MIN: return Operation::MIN;
    case MAX: return Operation::MAX;
    case COMPARE_SELECT_F: return Operation::CMP;
    // It is the sampler's state that makes these compare.
    case SAMPLE:
    case SAMPLE_COMPARE: return Operation::SAMPLE;
    case SAMPLE_PROJ:
    case SAMPLE_PROJ_COMPARE: return Operation::SAMPLE_PROJ;
    case SAMPLE_BIAS:
    case SAMPLE_COMPARE_BIAS: return Operation::SAMPLE_BIAS;
    case DISCARD_COMPARE_F: return Operation::KILL;
    default: return std::nullopt;
  }
}

// A register goes by what its first channel carries.
u32 firstChannel(const Declaration& declaration) { return std::countr_zero(declaration.mask) % CHANNEL_COUNT; }

// A texture coordinate arrives as w alone, or from x on.
ChannelMask coordinateMask(ChannelMask used) {
  // Channels below the highest one used are filled in: y and z (0b0110) have a bit width of 3 and
  // give x, y and z (0b0111).
  return used == MASK_W ? MASK_W : static_cast<ChannelMask>((1u << std::bit_width(used)) - 1);
}

// Such a source takes nothing from its register, so encodeAssemble may give it another one.
bool readsOnlyConstants(const Source& source) { return std::ranges::all_of(source.selects, &Select::isConstant); }

// Maps written channels back to the register channels they come from. With x and y written from z
// and a constant one, only z is read.
ChannelMask channelsRead(const Source& source, ChannelMask written) {
  ChannelMask read = 0;
  for (u32 channel = 0; channel < CHANNEL_COUNT; ++channel) {
    const Select select = source.selects[channel];
    if (hasChannel(written, channel) && !select.isConstant()) read |= channelBit(select.from);
  }
  return read;
}

}  // namespace

void FragmentEncoder::writeDeclarations() {
  for (u32 index : program_.getInputSet()) {
    const Declaration input = program_.getInputSet()[index];
    const u32 number = inputNumber(input);
    // Fog is declared as w, whatever channel the program names; source() redirects reads of its x
    // to match. Numbers below COLOR_INPUT are texture coordinates.
    const ChannelMask mask = number == FOG_INPUT    ? MASK_W
                             : number < COLOR_INPUT ? coordinateMask(input.mask)
                                                    : input.mask;
    groups_.push_back(inputDeclaration(number, mask));
  }
  for (u32 index : program_.getResourceSet()) {
    switch (program_.getResourceSet().getType(index)) {
      case ResourceDimension::TEXTURE_2D: groups_.push_back(samplerDeclaration(index, SamplerKind::TEXTURE_2D)); break;
      case ResourceDimension::TEXTURE_3D: groups_.push_back(samplerDeclaration(index, SamplerKind::TEXTURE_3D)); break;
      case ResourceDimension::CUBE: groups_.push_back(samplerDeclaration(index, SamplerKind::CUBE)); break;
      default: refuse();
    }
  }
}

void FragmentEncoder::encodeInstruction(const TokenInstruction& instruction) {
  if (instruction.opcode == TokenOpcode::END) return;
  const std::optional<Operation> operation = operationFor(instruction.opcode);
  if (!operation) return refuse();

  // Only the register is passed on, so the coordinate must already lie there in its final order.
  // It is a lambda because the other forms must not have this operand converted, which could
  // refuse it.
  const auto coordinate = [&] { return source(instruction.sources[TokenInstruction::COORDINATE_SOURCE]).reg; };
  if (instruction.opcode == TokenOpcode::COMPARE_SELECT_F) {
    encodeCompareSelect(instruction);
  } else if (operation == Operation::KILL) {
    // Tested ahead of the sampling range, since a kill has neither a destination nor a sampler.
    groups_.push_back(textureGroup(*operation, {}, coordinate(), 0));
  } else if (operation >= Operation::SAMPLE) {
    // This branch depends on the order of Operation: everything from SAMPLE upwards is encoded as
    // a texture group.
    groups_.push_back(textureGroup(*operation, destination(instruction.destinations[0]).reg, coordinate(),
                                   instruction.sources[TokenInstruction::SAMPLER_SOURCE].index));
  } else {
    encodeArithmetic(*operation, instruction);
  }
}

void FragmentEncoder::encodeArithmetic(Operation operation, const TokenInstruction& instruction) {
  TokenOperand first = instruction.sources[0];
  // The format has no absolute value. The reciprocal square root needs none, and a move can choose between x and -x.
  const bool isAbsoluteMove = operation == Operation::MOV && first.absolute;
  // The larger of x and -x is |x|, and the smaller is -|x|: for -3 they are 3 and -3. The exchange
  // also removes the negation, which the choice of MIN has now taken over.
  if (isAbsoluteMove) operation = std::exchange(first.negate, false) ? Operation::MIN : Operation::MAX;
  // Must come before the conversion below, because source() refuses an absolute operand.
  if (isAbsoluteMove || operation == Operation::RSQ) first.absolute = false;

  std::array<Source, 3> sources;
  for (u32 i = 0; i < instruction.getSourceCount(); ++i) sources[i] = source(i == 0 ? first : instruction.sources[i]);
  if (isAbsoluteMove) sources[1] = source(-first);

  switch (instruction.opcode) {
    // The operation adds its third source to the dot product, so that source is a constant zero.
    case TokenOpcode::DOT2: sources[2] = Source::constant({Select::ZERO}, {RegisterType::UNPRESERVED, 1}); break;
    // With w replaced by one, DP4 adds the second source's w unscaled: (2, 3, 4) with (1, 1, 1, 5)
    // gives 14.
    case TokenOpcode::DOT_HOMOGENEOUS: sources[0].selects[CHANNEL_W] = {Select::ONE}; break;
    default: break;
  }
  const Destination target = operation == Operation::NOP ? Destination{} : destination(instruction.destinations[0]);
  groups_.push_back(arithmeticGroup(operation, target, sources[0], sources[1], sources[2]));
}

// The chip has one comparison, "not below zero". The other orderings negate the value or swap the results.
void FragmentEncoder::encodeCompareSelect(const TokenInstruction& instruction) {
  using enum CompareCondition;
  const CompareCondition condition = instruction.condition;
  const auto& [value, bound, whenTrue, whenFalse, unused] = instruction.sources;
  const auto isZero = [](Select select) { return select.from == Select::ZERO; };
  const bool isOrdering = condition != NONE && condition != EQUAL && condition != NOT_EQUAL;
  // The bound must be an immediate zero in all four channels, as the chip compares with nothing
  // else. The immediate test comes first, so a register bound is refused without being converted.
  if (!isOrdering || !bound.isImmediate() || !std::ranges::all_of(source(bound).selects, isZero)) return refuse();

  // x <= 0 is the same as -x >= 0, and x > 0 is its opposite. For GREATER with x = 2 the chip
  // tests -2, finds it below zero and takes its last operand, which after the swap is whenTrue.
  const bool negates = condition == LESS_EQUAL || condition == GREATER;
  const bool swaps = condition == LESS || condition == GREATER;
  groups_.push_back(arithmeticGroup(Operation::CMP, destination(instruction.destinations[0]),
                                    source(negates ? -value : value), source(swaps ? whenFalse : whenTrue),
                                    source(swaps ? whenTrue : whenFalse)));
}

// Builds a vector from one operand per channel, with one move for each distinct register where
// possible. It returns false, with no group added, when the moves in this order would destroy a
// value that is still needed.
bool FragmentEncoder::encodeAssemble(const TokenInstruction& instruction) {
  struct Move {
    Source from;
    ChannelMask mask = 0;
  };
  const Destination target = destination(instruction.destinations[0]);
  std::vector<Move> moves;
  for (u32 channel = 0; channel < CHANNEL_COUNT; ++channel) {
    if (!hasChannel(target.mask, channel)) continue;
    const TokenOperand& operand = instruction.sources[channel];
    const Source from = source(operand.isImmediate() ? operand.x() : operand);
    const auto move = std::ranges::find_if(moves, [&](const Move& earlier) {
      // An immediate can join any move, as it needs no register. Assembling (r0.x, 0, r1.y, 1)
      // takes two moves: r0 writes x, y and w, and r1 writes z.
      return operand.isImmediate() || earlier.from.reg == from.reg || readsOnlyConstants(earlier.from);
    });
    if (move == moves.end()) {
      moves.push_back({from, channelBit(channel)});
      continue;
    }
    // The earlier move may hold only constants so far, in which case it takes on this operand's
    // register.
    if (!operand.isImmediate()) move->from.reg = from.reg;
    move->from.selects[channel] = from.selects[channel];
    move->mask |= channelBit(channel);
  }

  ChannelMask written = 0;
  for (const Move& move : moves) {
    // For r0 = (r1.x, r0.x) the first move overwrites r0.x before the second reads it. A move's
    // own channels are added only after its test, because one instruction reads its source before
    // it writes.
    if (move.from.reg == target.reg && (channelsRead(move.from, move.mask) & written) != 0) return false;
    written |= move.mask;
  }
  for (const Move& move : moves)
    groups_.push_back(arithmeticGroup(Operation::MOV, {target.reg, move.mask, target.saturate}, move.from));
  return true;
}

u32 FragmentEncoder::inputNumber(const Declaration& input) {
  const u32 channel = firstChannel(input);
  switch (input.kinds[channel]) {
    case DeclarationKind::TEXCOORD:
      // A set number beyond the chip's limit falls through to refuse().
      if (input.semantics[channel] < limits_.texCoordSets) return input.semantics[channel];
      break;
    case DeclarationKind::COLOR: return COLOR_INPUT;
    case DeclarationKind::SECONDARY_COLOR: return SECONDARY_COLOR_INPUT;
    case DeclarationKind::FOG_COORDINATE:
    case DeclarationKind::FOG_FACTOR: return FOG_INPUT;
    default: break;
  }
  refuse();
  return 0;
}

Register FragmentEncoder::registerOf(const TokenOperand& operand) {
  const u32 index = operand.index;
  // Neither an offset nor an address register can be expressed, whatever the register file.
  if (operand.offset || operand.address) refuse();
  switch (operand.file) {
    case FILE_TEMP:
      // Token temporaries are numbered in one run across both register types. If the limits were
      // 16 and 4, index 17 would become unpreserved register 1, and index 20 would be refused.
      if (index < limits_.preservedTemporaries) return {RegisterType::TEMPORARY, index};
      if (index >= limits_.preservedTemporaries + limits_.unpreservedTemporaries) break;
      return {RegisterType::UNPRESERVED, index - limits_.preservedTemporaries};
    case FILE_INPUT: return {RegisterType::INPUT, inputNumber(program_.getInputSet()[index])};
    case FILE_CONSTANT: return {RegisterType::CONSTANT, index};
    case FILE_OUTPUT: {
      const Declaration output = program_.getOutputSet()[index];
      const u32 channel = firstChannel(output);
      // The semantic number picks the output register, not the token program's own index.
      if (output.kinds[channel] == DeclarationKind::COLOR)
        return {RegisterType::COLOR_OUTPUT, output.semantics[channel]};
      if (output.kinds[channel] == DeclarationKind::DEPTH)
        return {RegisterType::DEPTH_OUTPUT, output.semantics[channel]};
      break;
    }
    default: break;
  }
  refuse();
  return {};
}

Destination FragmentEncoder::destination(const TokenOperand& operand) {
  return {registerOf(operand), operand.writeMask, operand.saturate};
}

Source FragmentEncoder::source(const TokenOperand& operand) {
  if (operand.absolute) refuse();
  Source result{operand.isImmediate() ? NO_REGISTER : registerOf(operand)};
  // Input channels that were not declared have no value to read, so the loop below replaces them
  // with constants. Other files offer all four.
  const ChannelMask available =
      operand.file == FILE_INPUT ? program_.getInputSet().getComponentMask(operand.index) : MASK_XYZW;
  const bool isFog = result.reg == Register{RegisterType::INPUT, FOG_INPUT};

  for (u32 channel = 0; channel < CHANNEL_COUNT; ++channel) {
    Select& select = result.selects[channel];
    const u32 from = operand.swizzle[channel];
    if (operand.isImmediate()) {
      select = constantSelect(operand.immediate(channel));
    } else if (hasChannel(available, from)) {
      select.from = isFog && from == CHANNEL_X ? CHANNEL_W : from;
    } else {
      // An input declared with x and y alone and read as xyzw yields x, y, 0, 1.
      select.from = from == CHANNEL_W ? Select::ONE : Select::ZERO;
    }
    // An exclusive or, because constantSelect may have set the flag already: a negated immediate
    // of -1 comes out as plain one.
    select.negate ^= operand.negate;
  }
  return result;
}

// The only immediates are those that a select can make.
Select FragmentEncoder::constantSelect(u32 bits) {
  const auto value = std::bit_cast<float>(bits);
  // Negative zero compares equal and also ends here, losing its sign.
  if (value == 0.0f) return {Select::ZERO};
  // NaN differs from both values and is refused too.
  if (value != 1.0f && value != -1.0f) refuse();
  return {Select::ONE, value < 0.0f};
}

}  // namespace norl3d
