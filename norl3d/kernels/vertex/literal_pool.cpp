/*
 * Gathers the program's distinct immediate vectors with the number of their reads, and serves them
 * from registers as far as the budget allows. The constructor counts the reads in advance, so
 * read() must be called once for each of them; it gives a register away when both its vectors are
 * used up.
 */
#include "norl3d/kernels/vertex/literal_pool.h"

namespace norl3d {

LiteralPool::LiteralPool(VsNativeWriter& code, const TokenCode& program) : code_(code) {
  for (const TokenInstruction& instruction : program) {
    for (const TokenOperand& source : instruction.usedSources()) {
      if (!source.isImmediate()) continue;
      const auto [entry, isNew] = recordOf_.try_emplace(vectorOf(source), static_cast<u32>(records_.size()));
      if (isNew) records_.push_back({entry->first});
      ++records_[entry->second].useCount;
    }
  }
}

LiteralPool::Vector LiteralPool::vectorOf(const TokenOperand& literal) {
  return {literal.immediate(CHANNEL_X), literal.immediate(CHANNEL_Y), literal.immediate(CHANNEL_Z),
          literal.immediate(CHANNEL_W)};
}

void LiteralPool::loadLiteralPool(u32 spare) {
  const Assembler oneVector = code_.vectors().withSize(CHANNEL_COUNT);
  for (; loadedCount_ < records_.size() && code_.isWithinBudget(spare); ++loadedCount_) {
    // Records 0 and 1 share registers_[0], and record 3 stands in the second half of
    // registers_[1].
    if (loadedCount_ % 2 == 0) registers_.push_back(code_.takeTemp());
    const Vector& value = records_[loadedCount_].value;
    const bool uniform = std::ranges::count(value, value[CHANNEL_X]) == CHANNEL_COUNT;
    emitMoves(oneVector.withMask(uniform ? MaskControl::NO_MASK : MaskControl::NORMAL),
              sharedVector(registers_.back(), loadedCount_ % 2), value);
  }
}

std::optional<ResidentValue> LiteralPool::read(const TokenOperand& literal) {
  const u32 index = recordOf_.at(vectorOf(literal));
  if (index >= loadedCount_) return std::nullopt;
  Temporary& pair = registers_[index / 2];
  ResidentValue value{sharedVector(pair, index % 2)};
  const u32 neighbour = index ^ 1;
  // Index 4 is paired with 5. A neighbour that was not loaded, or has no reads left, does not keep
  // the register.
  const bool neighbourIsSpent = neighbour >= loadedCount_ || records_[neighbour].useCount == 0;
  if (--records_[index].useCount == 0 && neighbourIsSpent) value.spent = std::move(pair);
  return value;
}

void LiteralPool::loadLiteral(const NativeOperand& target, const TokenOperand& literal) {
  emitMoves(code_.vectors(), target, vectorOf(literal));
}

// One move for each distinct word.
void LiteralPool::emitMoves(const Assembler& a, const NativeOperand& target, const Vector& value) {
  // Words are compared as bits, so 0.0 and -0.0 stay apart. The vector (1, 0, 0, 1) takes two
  // moves, one to x and w and one to y and z.
  ChannelMask done = 0;
  for (u32 first = 0; first < CHANNEL_COUNT; ++first) {
    if (hasChannel(done, first)) continue;
    ChannelMask alike = 0;
    for (u32 channel = first; channel < CHANNEL_COUNT; ++channel) {
      if (value[channel] == value[first]) alike |= channelBit(channel);
    }
    a.mov(target.ud().mask(alike), isa::immUD(value[first]));
    done |= alike;
  }
}

}  // namespace norl3d
