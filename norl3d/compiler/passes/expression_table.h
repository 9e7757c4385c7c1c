#pragma once

#include <optional>
#include <vector>

#include "norl3d/compiler/il/expression_key.h"

namespace norl3d {

// The computations whose results are at hand at one point of a walk down the dominator tree. What is inserted can be
// found until the scope that was innermost at the time is popped, or until its result is killed.
class ExpressionTable {
 public:
  ExpressionTable();

  void pushScope() { scopes_.push_back(static_cast<u32>(entries_.size())); }
  void popScope();

  // The first result register of the newest entry with this key.
  std::optional<u32> find(const ExpressionKey& key) const;
  // STATUS_INVALID for a kind that has no key. The kinds whose results cannot be reused are accepted and never found.
  Status insert(const ExpressionKey& key, u32 result);
  // Forgets, in every scope, the entries with this result. Those that merely read it stay.
  void killRegister(u32 result);

 private:
  // The entries form a stack, so the one to pop is always first in both of its chains.
  struct Entry {
    u32 hash;
    u32 keyBegin;  // in `keyWords_`
    u32 keyLength;
    u32 result;
    u32 nextInBucket;
    u32 nextOfResult;
    bool killed = false;
  };

  std::size_t bucketOf(u32 hash) const { return hash & (buckets_.size() - 1); }
  void growBuckets();

  std::vector<Entry> entries_;
  std::vector<u32> keyWords_;
  std::vector<u32> buckets_;         // a power of two of them
  std::vector<u32> newestOfResult_;  // by register
  std::vector<u32> scopes_;          // how many entries there were when each began
};

}  // namespace norl3d
