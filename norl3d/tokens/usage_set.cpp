/*
 * Tracks which registers are used, and what inputs and outputs carry in each channel. The highest
 * index and the count are kept beside the bits, so the extent needs no search; every change must
 * keep the three in step.
 */
#include "norl3d/tokens/usage_set.h"

#include <algorithm>

namespace norl3d {

Status RegisterUsageSet::init(u32 capacity) {
  capacity_ = capacity;
  return okIfAllocated(used_.resize(capacity));
}

void RegisterUsageSet::markUsed(u32 index) {
  // A repeated index or a failed set() leaves the count alone.
  if (!accepts(index) || isUsed(index) || !used_.set(index)) return;
  ++usedCount_;
  highestIndex_ = std::max(highestIndex_, index);
}

void RegisterUsageSet::markUnused(u32 index) {
  if (!isUsed(index)) return;
  // With 2 and 5 used, removing 5 walks the highest index down to 2; removing 2 as well takes it
  // to 0.
  used_.reset(index);
  --usedCount_;
  while (highestIndex_ > 0 && !isUsed(highestIndex_)) --highestIndex_;
}

u32 RegisterUsageSet::findFirstUnused(u32 from) const {
  while (from < capacity_ && (isUsed(from) || !accepts(from))) ++from;
  return from;
}

bool RegisterUsageSet::copyFrom(const RegisterUsageSet& other) {
  // The bits go first, as only they can fail.
  if (!used_.copyFrom(other.used_)) return false;
  highestIndex_ = other.highestIndex_;
  usedCount_ = other.usedCount_;
  capacity_ = other.capacity_;
  return true;
}

void RegisterUsageSet::trim() {
  (void)used_.resize(getExtent());  // without memory for the smaller copy, the larger one serves as well
}

ChannelMask Declaration::channelsOf(DeclarationKind kind) const {
  ChannelMask channels = 0;
  for (u32 channel = 0; channel < CHANNEL_COUNT; ++channel) {
    if (kinds[channel] == kind) channels |= channelBit(channel);
  }
  // Undeclared channels read as kind zero, which could match `kind`, so the mask removes them.
  return channels & mask;
}

void DeclarationSet::declare(u32 index, DeclarationKind kind, u32 semantic, u32 mask, InterpolationMode mode) {
  // Starting from the existing record keeps the other channels; the mode is replaced for the whole
  // register.
  Declaration declaration = (*this)[index];
  declaration.mode = mode;
  for (u32 channel = 0; channel < CHANNEL_COUNT; ++channel) {
    if (!hasChannel(mask, channel)) continue;
    declaration.mask |= channelBit(channel);
    declaration.kinds[channel] = kind;
    declaration.semantics[channel] = static_cast<u8>(semantic);
  }
  markUsed(index, declaration);
}

bool DeclarationSet::declares(DeclarationKind kind) const {
  for (u32 index : *this) {
    if ((*this)[index].has(kind)) return true;
  }
  return false;
}

void DeclarationSet::markRange(u32 first, u32 last) {
  for (u32 index = first; index <= last && accepts(index); ++index) {
    Declaration declaration = (*this)[index];
    // Overlapping ranges count a register once: 0 to 3 and then 2 to 5 give 6.
    const bool wasIndexed = std::exchange(declaration.indexed, true);
    if (!setRecord(index, declaration)) return;
    if (!wasIndexed) ++flaggedCount_;
    rangeHigh_ = std::max(rangeHigh_, index);
  }
}

}  // namespace norl3d
