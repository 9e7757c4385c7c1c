#pragma once

#include <array>

#include "norl3d/device/buffer_block_pool.h"
#include "norl3d/mlib/intrusive_list.h"

namespace norl3d {

enum class QueryKind : u32 {
  EVENT = 0,                     // values[0] is 1 once the chip has reached the end
  OCCLUSION = 1,                 // values[0] counts the pixels drawn
  TIMESTAMP = 2,                 // values[0] is the time of the end
  TIMESTAMP_PAIR = 3,            // values[0] is the clock's frequency, and `disjoint` is set
  PIPELINE_STATISTICS = 4,       // eight counters
  STREAM_OUTPUT_STATISTICS = 5,  // two counters
};

// What to do about a result that the chip has not produced yet.
enum class QueryWait : u32 {
  POLL = 0,    // answer STATUS_RETRY
  REPORT = 1,  // answer STATUS_NOT_READY
  WAIT = 2,    // wait, if the end has been submitted; else STATUS_NOT_READY
};

struct QueryResult {
  std::array<u64, 8> values{};
  bool disjoint = false;  // the clock did not run on between begin and end
};

struct QueryTraits;

// Queries by handle. Begin and end have the chip store its counters into the query's block; the result is made from the
// snapshots once the fence reports the end. Platform 2 has no queries: it creates none and accepts every call.
//
// The chip has one pixel counter, which every context's batches move on. So an occlusion query counts in pieces, one
// for each of this context's batches while it is open: every batch ends with a snapshot that closes the piece, and the
// next starts with one that opens the next. The result adds the pieces. The pieces are this class's: the command
// stream only asks it, at each batch's start and end, to write the snapshots, and how much room they take.
class QueryManager final : public RefObject {
 public:
  QueryManager(HalDevice& device, const QueryTraits* traits);
  ~QueryManager() override;
  Status init();

  // 0 on failure.
  u32 createQuery(QueryKind kind);
  void destroyQuery(u32 handle);

  // Handle 0 is accepted and does nothing. On STATUS_NOT_READY, submit the batch and call again.
  Status beginQuery(u32 handle);
  Status endQuery(u32 handle);
  Status getQueryResult(u32 handle, QueryWait wait, QueryResult& out);

  // Switches the rendering context's counting on or off, and remembers the choice.
  void setContextFlag(bool counting);
  bool getContextFlag() const { return contextFlag_; }
  // The same without remembering, for draws of the driver's own.
  void forwardQueryFlag(bool counting);
  void forwardQueryValue(u32 unitMask);

  // Whether a query that counts the pixels drawn is between its begin and its end.
  bool hasOpenQuery() const { return !openQueries_.isEmpty(); }

  // For the command stream. The room that a batch keeps at its end for the snapshots that close the open queries'
  // pieces: the room that a begin made sure of, which is free again once the query ends.
  u32 closingSnapshotBytes() const { return closingSnapshotBytes_; }
  // At the start of a batch, as many bytes: the snapshots that open the next piece of each open query. A query whose
  // block has no piece left first waits for the chip to finish the batches before, and adds its pieces up.
  void writeOpeningSnapshots(u8*& cursor);
  void writeClosingSnapshots(u8*& cursor);

  bool lockResultPool() { return !hasCreatedQueries_ || resultPool_.lockAll(); }
  bool unlockResultPool() { return !hasCreatedQueries_ || resultPool_.unlockAll(); }

 private:
  struct QueryObject : Tracked, ListHook<QueryObject> {
    QueryKind kind{};
    u64 endSequence = 0;
    std::unique_ptr<PoolBlockHandle> block;
    // Of a query that counts in pieces: whether it is between its begin and its end, the pieces in its block, and what
    // the pieces that were added up to make room came to.
    bool isOpen = false;
    u32 pieces = 0;
    u64 foldedCount = 0;
  };
  enum class Edge { BEGIN, END };

  Status writeEdge(u32 handle, Edge edge);
  Status writeSnapshot(u8*& cursor, const QueryObject& query, Edge edge) const;
  Status writeQueryEdge(u8*& cursor, QueryObject& query, Edge edge);
  void stampUse(QueryObject& query);
  void closeOpenQuery(QueryObject& query);
  void foldPieces(QueryObject& query);
  Status writeStreamOutputSnapshot(u8*& cursor, u32 address) const;
  u32 snapshotSize(QueryKind kind) const;
  Status readResult(const QueryObject& query, QueryResult& out) const;

  HalDevice& device_;
  const QueryTraits* traits_;  // null on platform 2
  BufferBlockPool resultPool_;
  SlotArray<std::unique_ptr<QueryObject>> queries_;
  IntrusiveList<QueryObject> openQueries_;  // those that count in pieces
  u32 pieceSnapshotBytes_ = 0;
  u32 closingSnapshotBytes_ = 0;  // one piece's snapshot for each of the open queries
  bool hasCreatedQueries_ = false;
  bool contextFlag_ = false;
};

Status createQueryManager(HalDevice& device, RefPtr<QueryManager>& out);

}  // namespace norl3d
