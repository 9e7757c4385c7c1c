#pragma once

#include <span>

#include "norl3d/core/status.h"
#include "norl3d/mlib/hash_list.h"
#include "norl3d/mlib/slot_array.h"
#include "norl3d/tokens/component_map.h"

namespace norl3d {

// The constant-buffer values that a program reads, scored by how much it would gain from having them in registers.
class CandidateList {
 public:
  struct Candidate {
    ConstantValue value;
    ChannelMask mask = 0;
    u32 lastUse = 0;
    float score = 0;
  };

  // Notes one read. Reads of an element that share a channel become one candidate, which keeps its transform only
  // when they all agree on it.
  Status addCandidate(Candidate read);

  // Picks candidates by falling score, the earlier of equals first, for as long as they score above zero and at
  // least `threshold`, and their channels fit into `budget`.
  Status selectByScore(float threshold, u32 budget);

  // Puts the picks that are needed longest first.
  void sortSelection();

  u32 countPositiveComponents() const;

  const Candidate& operator[](u32 position) const { return candidates_[position]; }
  std::span<const u32> getPicks() const { return {picked_.begin(), picked_.count()}; }

 private:
  struct Key {
    u32 buffer;
    u32 element;
    u32 channel;

    bool operator==(const Key&) const = default;
  };
  struct Hashing {
    static u32 hash(const Key& key) { return ((key.buffer * 2 ^ key.element) * 2) ^ key.channel; }
    static bool equal(const Key& a, const Key& b) { return a == b; }
  };

  HashList<Key, u32, Hashing> positions_;
  SlotArray<Candidate> candidates_;
  SlotArray<u32> picked_;
};

}  // namespace norl3d
