#include "norl3d/tokens/candidate_list.h"

#include <algorithm>

namespace norl3d {

Status CandidateList::addCandidate(Candidate read) {
  const auto keyOf = [&](u32 channel) { return Key{read.value.buffer, read.value.element, channel}; };
  const ChannelMask readChannels = read.mask;
  u32 position = candidates_.count();

  // The read absorbs every candidate that it touches and takes the place of the last one.
  for (u32 channel = 0; channel < CHANNEL_COUNT; ++channel) {
    const u32* found = hasChannel(readChannels, channel) ? positions_.find(keyOf(channel)) : nullptr;
    if (!found) continue;
    position = *found;
    Candidate& earlier = candidates_[position];
    read.score += std::exchange(earlier.score, 0.0f);
    read.lastUse = std::max(read.lastUse, earlier.lastUse);
    read.mask |= earlier.mask;
    if (read.value.transform != earlier.value.transform) read.value.transform = TokenOpcode::NONE;
  }
  RETURN_IF_FAILED(okIfAllocated(candidates_.setAt(position, read)));

  for (u32 channel = 0; channel < CHANNEL_COUNT; ++channel) {
    if (!hasChannel(readChannels, channel)) continue;
    if (u32* found = positions_.find(keyOf(channel))) {
      *found = position;
    } else if (!positions_.insert(keyOf(channel), position)) {
      return STATUS_OUT_OF_MEMORY;
    }
  }
  return STATUS_OK;
}

Status CandidateList::selectByScore(float threshold, u32 budget) {
  picked_.truncate(0);
  for (u32 position = 0; position < candidates_.count(); ++position) {
    const float score = candidates_[position].score;
    if (score > 0.0f && !(threshold > score)) RETURN_IF_FAILED(okIfAllocated(picked_.append(position)));
  }
  std::sort(picked_.begin(), picked_.end(), [&](u32 a, u32 b) {
    return candidates_[a].score != candidates_[b].score ? candidates_[a].score > candidates_[b].score : a < b;
  });

  // The first candidate that does not fit ends the selection, even if a smaller one follows.
  u32 channels = 0;
  for (u32 rank = 0; rank < picked_.count(); ++rank) {
    channels += channelCount(candidates_[picked_[rank]].mask);
    if (channels > budget) picked_.truncate(rank);
  }
  return STATUS_OK;
}

// An exchange sort: the order in which it leaves equals decides where the constants are placed.
void CandidateList::sortSelection() {
  for (u32 i = 0; i < picked_.count(); ++i) {
    for (u32 j = i + 1; j < picked_.count(); ++j) {
      if (candidates_[picked_[i]].lastUse < candidates_[picked_[j]].lastUse) std::swap(picked_[i], picked_[j]);
    }
  }
}

u32 CandidateList::countPositiveComponents() const {
  u32 channels = 0;
  for (const Candidate& candidate : candidates_) {
    if (candidate.score > 0.0f) channels += channelCount(candidate.mask);
  }
  return channels;
}

}  // namespace norl3d
