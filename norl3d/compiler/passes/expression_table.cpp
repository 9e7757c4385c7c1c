/*
 * Keeps a hash table of computations that can be undone scope by scope. Entries and the words of
 * their keys lie on two stacks, and each entry is linked into a chain for its bucket and one for
 * its result register. Inserting puts it at the head of both, and popping a scope takes entries
 * off newest first, which restores the older heads.
 */
#include "norl3d/compiler/passes/expression_table.h"

#include <algorithm>
#include <utility>

namespace norl3d {
namespace {

constexpr u32 NO_ENTRY = ~0u;
// bucketOf masks the hash, so this must be a power of two; doubling keeps it one.
constexpr u32 FIRST_BUCKET_COUNT = 256;

enum class KindGroup { CACHED, NOT_CACHED, INVALID };

KindGroup groupOf(IlKind kind) {
  switch (kind) {
    using enum IlKind;
    case MOVE:
    case JOIN_REG:
    case SPLIT_REG:
    case ALU_NODE:
    case COMPARE_NODE:
    case SAMPLE_NODE:
    case ALU:
    case COMPARE:
    case SAMPLE:
    case POINT_SIZE_NODE:
    case PIXEL_SETUP:
    case GS_INTEGER:
    case GS_BIT_SET: return KindGroup::CACHED;
    case FLOW:
    case CALL:
    case COMPARE_FLOW:
    case CALL_P8:
    case PIXEL_OP:
    case LABEL:
    case PHI:
    case STREAM_OUT:
    case URB: return KindGroup::NOT_CACHED;
    default: return KindGroup::INVALID;
  }
}

}  // namespace

ExpressionTable::ExpressionTable() : buckets_(FIRST_BUCKET_COUNT, NO_ENTRY) {}

void ExpressionTable::popScope() {
  // Needs an open scope. Killed entries are still linked, so they are undone like the others.
  for (; entries_.size() > scopes_.back(); entries_.pop_back()) {
    const Entry& entry = entries_.back();
    buckets_[bucketOf(entry.hash)] = entry.nextInBucket;
    newestOfResult_[entry.result] = entry.nextOfResult;
    keyWords_.resize(entry.keyBegin);
  }
  scopes_.pop_back();
}

std::optional<u32> ExpressionTable::find(const ExpressionKey& key) const {
  const u32 hash = static_cast<u32>(key.hash());
  for (u32 at = buckets_[bucketOf(hash)]; at != NO_ENTRY; at = entries_[at].nextInBucket) {
    const Entry& entry = entries_[at];
    // Different keys may share a hash, so the words decide.
    if (entry.hash == hash && !entry.killed &&
        std::ranges::equal(key.words(), std::span(keyWords_).subspan(entry.keyBegin, entry.keyLength))) {
      return entry.result;
    }
  }
  return std::nullopt;
}

Status ExpressionTable::insert(const ExpressionKey& key, u32 result) {
  if (const KindGroup group = groupOf(key.kind()); group != KindGroup::CACHED) {
    return group == KindGroup::NOT_CACHED ? STATUS_OK : STATUS_INVALID;
  }
  // Growth comes before the bucket is worked out, as it changes the mask. The 257th entry makes
  // 512 buckets.
  if (entries_.size() == buckets_.size()) growBuckets();
  // Result 300 resizes to 601 entries, so the next few higher registers need no resize.
  if (result >= newestOfResult_.size()) newestOfResult_.resize(2 * std::size_t{result} + 1, NO_ENTRY);

  const u32 hash = static_cast<u32>(key.hash());
  const u32 keyBegin = static_cast<u32>(keyWords_.size());
  const u32 index = static_cast<u32>(entries_.size());
  keyWords_.insert(keyWords_.end(), key.words().begin(), key.words().end());
  entries_.push_back({.hash = hash,
                      .keyBegin = keyBegin,
                      .keyLength = static_cast<u32>(key.words().size()),
                      .result = result,
                      .nextInBucket = buckets_[bucketOf(hash)],
                      .nextOfResult = newestOfResult_[result]});
  buckets_[bucketOf(hash)] = index;
  newestOfResult_[result] = index;
  return STATUS_OK;
}

void ExpressionTable::killRegister(u32 result) {
  if (result >= newestOfResult_.size()) return;
  // Marking instead of unlinking keeps both chains intact for popScope.
  for (u32 at = newestOfResult_[result]; at != NO_ENTRY; at = entries_[at].nextOfResult) entries_[at].killed = true;
}

void ExpressionTable::growBuckets() {
  buckets_.assign(2 * buckets_.size(), NO_ENTRY);
  // Ascending order puts the newest entry first in its chain again, as popScope requires.
  for (u32 index = 0; index < entries_.size(); ++index) {
    Entry& entry = entries_[index];
    entry.nextInBucket = std::exchange(buckets_[bucketOf(entry.hash)], index);
  }
}

}  // namespace norl3d
