#include "norl3d/compiler/passes/token/token_passes.h"
#include "norl3d/tokens/candidate_list.h"

namespace norl3d {

using enum TokenOpcode;
using Candidate = CandidateList::Candidate;

namespace {

// Candidates are never split over two registers. With a quarter of the room held back, they always fit.
constexpr u32 BUDGET_PER_REGISTER = 3;

// How much more or less often the code behind an instruction is guessed to run than the code before it.
float weightFactor(TokenOpcode opcode) {
  constexpr float BRANCHES = 2, ITERATIONS = 10, CASES = 5;
  if (opensConditional(opcode)) return 1 / BRANCHES;
  if (opcode == END_IF) return BRANCHES;
  if (opensLoop(opcode)) return ITERATIONS;
  if (closesLoop(opcode)) return 1 / ITERATIONS;
  if (opcode == SWITCH) return 1 / CASES;
  return opcode == END_SWITCH ? CASES : 1;
}

// The value that a source reads, with as much of the instruction's work as can be done to it beforehand.
std::optional<ConstantValue> promotableValue(const TokenInstruction& instruction, u32 slot) {
  const TokenOperand& source = instruction.sources[slot];
  if (source.file != FILE_CONSTANT_BUFFER || source.address) return {};
  if (slot == 0 && instruction.texelOffsets != TexelOffsets{}) return {};  // a pushed constant cannot carry them

  ConstantValue value{source.index, source.offset.value_or(0)};
  if (instruction.opcode == RCP || (instruction.opcode == DIVIDE && slot == 1)) value.transform = RCP;
  if (instruction.opcode == I_TO_F && !source.hasModifier()) value.transform = I_TO_F;
  return value;
}

Status score(const TokenCode& body, float weight, CandidateList& candidates) {
  for (u32 at = 0; at < body.size(); ++at) {
    for (u32 slot = 0; slot < body[at].getSourceCount(); ++slot) {
      if (const auto value = promotableValue(body[at], slot)) {
        RETURN_IF_FAILED(candidates.addCandidate({*value, body[at].sources[slot].swizzle.readMask(), at, weight}));
      }
    }
    weight *= weightFactor(body[at].opcode);
  }
  return STATUS_OK;
}

// The free pushed constants. Two of them share a register of the chip, so they are taken in pairs, and first those
// whose partner is loaded anyway.
class ConstantRoom {
 public:
  explicit ConstantRoom(TokenProgram& program) : program_(program) {
    if (program.getProfile() > PROFILE_EXTENDED) return;
    const RegisterUsageSet& taken = program.getPushedConstantSet();
    for (const bool partnerTaken : {true, false}) {
      for (u32 index = 0; index < PUSHED_CONSTANT_COUNT; ++index) {
        if (!taken.isUsed(index) && taken.isUsed(partnerOf(index)) == partnerTaken) registers_.push_back({index});
      }
    }
  }

  u32 freeRegisterCount() const { return static_cast<u32>(registers_.size()); }

  Status place(const Candidate& candidate) {
    Register* target = findRoom(channelCount(candidate.mask));
    if (!target) return STATUS_INVALID;
    for (u32 channel = 0; channel < CHANNEL_COUNT; ++channel) {
      if (!hasChannel(candidate.mask, channel)) continue;
      RETURN_IF_FAILED(program_.getComponentMap().assign(candidate.value, channel, target->index, target->fill++, 1));
    }
    return STATUS_OK;
  }

 private:
  struct Register {
    u32 index;
    u32 fill = 0;
  };

  static u32 partnerOf(u32 index) { return index ^ 1; }

  // An open register that the channels fill exactly, else the first with room, else one of the next pair.
  Register* findRoom(u32 channels) {
    Register* fitting = nullptr;
    for (Register& each : std::span(registers_).first(openCount_)) {
      if (each.fill + channels == CHANNEL_COUNT) return &each;
      if (each.fill + channels < CHANNEL_COUNT && !fitting) fitting = &each;
    }
    if (fitting || openCount_ == registers_.size()) return fitting;

    Register& first = registers_[openCount_++];
    program_.markPushedConstantUsed(first.index);
    if (openCount_ < registers_.size() && registers_[openCount_].index == partnerOf(first.index)) {
      program_.markPushedConstantUsed(registers_[openCount_++].index);
    }
    return &first;
  }

  TokenProgram& program_;
  std::vector<Register> registers_;
  std::size_t openCount_ = 0;
};

void useRegisters(TokenInstruction& instruction, const ComponentMap& map) {
  for (u32 slot = 0; slot < instruction.getSourceCount(); ++slot) {
    auto value = promotableValue(instruction, slot);
    if (!value) continue;
    TokenOperand& source = instruction.sources[slot];
    auto location = map.find(*value, source.swizzle);
    if (!location && value->transform != NONE) {
      value->transform = NONE;
      location = map.find(*value, source.swizzle);
    }
    if (!location) continue;

    if (value->transform != NONE) instruction.opcode = instruction.opcode == DIVIDE ? MUL : MOVE;
    source.file = FILE_CONSTANT;
    source.index = location->index;
    source.swizzle = location->swizzle;
    source.offset.reset();
  }
}

}  // namespace

Status promoteConstants(ProgramCode& code) {
  // Reads in subroutines score nothing, but they decide with the others in which form a value is wanted.
  CandidateList candidates;
  const TokenCode* mainBody = &code.bodies().front();
  RETURN_IF_FAILED(code.forEachBody(
      [&](const TokenCode& body) { return score(body, &body == mainBody ? 1.0f : 0.0f, candidates); }));

  ConstantRoom room(code.program());
  RETURN_IF_FAILED(candidates.selectByScore(0.0f, room.freeRegisterCount() * BUDGET_PER_REGISTER));
  candidates.sortSelection();

  // Single channels come last, to fill the gaps.
  for (const bool single : {false, true}) {
    for (u32 pick : candidates.getPicks()) {
      if ((channelCount(candidates[pick].mask) == 1) == single) RETURN_IF_FAILED(room.place(candidates[pick]));
    }
  }

  for (TokenCode& body : code.bodies()) {
    for (TokenInstruction& instruction : body) useRegisters(instruction, code.program().getComponentMap());
  }
  return STATUS_OK;
}

}  // namespace norl3d
