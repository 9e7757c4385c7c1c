#include "norl3d/device/query_manager.h"

#include "norl3d/device/command_stream.h"
#include "norl3d/device/context/render_context.h"
#include "norl3d/device/hal_device.h"
#include "norl3d/device/resource_tracker.h"
#include "norl3d/device/resource_view.h"

namespace norl3d {

struct QueryTraits {
  // The geometry kernels count stream output in memory, and the chip has no registers for it.
  bool copiesStreamOutputCounts;
  // Of the pipeline statistics, the fifth counter does not include the sixth.
  bool splitsClipCounts;
  bool scalesTimestamps;
  u64 timestampFrequency;  // 0 where the chip has no way to tell it
};

namespace {

constexpr u64 PICOSECONDS_PER_SECOND = 1'000'000'000'000;
constexpr u32 TIMESTAMP_FRACTION_BITS = 20;
constexpr u64 TIMESTAMP_SCALE = 250;

constexpr QueryTraits TRAITS_P34{.copiesStreamOutputCounts = true};
constexpr QueryTraits TRAITS_P56{
    .copiesStreamOutputCounts = true, .scalesTimestamps = true, .timestampFrequency = PICOSECONDS_PER_SECOND};
constexpr QueryTraits TRAITS_P78{
    .splitsClipCounts = true, .scalesTimestamps = true, .timestampFrequency = PICOSECONDS_PER_SECOND};

constexpr u32 BLOCK_ALIGNMENT = 64;

// An occlusion query's block holds this many pieces, each a begin and an end snapshot. When they are all taken, the
// next batch waits for the chip to finish the last and adds them up.
constexpr u32 PIECE_BYTES = 2 * sizeof(u64);
constexpr u32 PIECES_PER_BLOCK = 64;

constexpr u32 FIRST_STATISTICS_REGISTER = 0x2310;
constexpr u32 STATISTICS_REGISTER_COUNT = 16;
// The two snapshots take the first 128 bytes; the rest of the block is reserved.
constexpr u32 STATISTICS_BLOCK_BYTES = 1664;
constexpr u32 CLIP_INVOCATIONS = 4;
constexpr u32 CLIP_PRIMITIVES = 5;

// Two counters, each a low and a high word.
constexpr std::array<u32, 4> STREAM_OUTPUT_REGISTERS = {0x2288, 0x228C, 0x2280, 0x2284};
// In memory, each thread slot of each stream has its own two counters.
constexpr u32 STREAM_OUTPUT_ENTRY_BYTES = 32;
constexpr u32 STREAM_OUTPUT_COPY_BYTES = 4 * 6 * STREAM_OUTPUT_ENTRY_BYTES;

struct BlockLayout {
  u32 size;
  u32 endOffset;  // the begin's snapshot lies at 0
  bool hasBegin;
};

BlockLayout layoutOf(QueryKind kind, const QueryTraits& traits) {
  switch (kind) {
    case QueryKind::OCCLUSION: return {PIECES_PER_BLOCK * PIECE_BYTES, sizeof(u64), true};
    case QueryKind::TIMESTAMP_PAIR: return {2 * sizeof(u64), sizeof(u64), true};
    case QueryKind::TIMESTAMP: return {sizeof(u64), 0, false};
    case QueryKind::PIPELINE_STATISTICS: return {STATISTICS_BLOCK_BYTES, STATISTICS_REGISTER_COUNT * sizeof(u32), true};
    case QueryKind::STREAM_OUTPUT_STATISTICS: {
      const u32 half = traits.copiesStreamOutputCounts ? STREAM_OUTPUT_COPY_BYTES : sizeof(STREAM_OUTPUT_REGISTERS);
      return {2 * half, half, true};
    }
    case QueryKind::EVENT: break;
  }
  return {0, 0, false};
}

// The begin and end snapshots in a query's block.
struct Snapshots {
  const u8* block;
  u32 endOffset;

  u64 begin(u32 offset = 0) const {
    u64 value;
    std::memcpy(&value, block + offset, sizeof value);
    return value;
  }
  u64 end(u32 offset = 0) const { return begin(endOffset + offset); }
  u64 difference(u32 offset = 0) const { return end(offset) - begin(offset); }
  u64 sumOfPieces(u32 pieces) const {
    u64 sum = 0;
    for (u32 piece = 0; piece < pieces; ++piece) sum += difference(piece * PIECE_BYTES);
    return sum;
  }
};

bool countsInPieces(QueryKind kind) { return kind == QueryKind::OCCLUSION; }

}  // namespace

QueryManager::QueryManager(HalDevice& device, const QueryTraits* traits)
    : device_(device), traits_(traits), resultPool_(device, BufferUsage::CHIP_OUTPUT) {}

QueryManager::~QueryManager() = default;

Status QueryManager::init() {
  if (!traits_) return STATUS_OK;
  // Handle 0 is never given out.
  if (!queries_.setAt(0, nullptr)) return STATUS_OUT_OF_MEMORY;
  pieceSnapshotBytes_ = snapshotSize(QueryKind::OCCLUSION);
  return resultPool_.init();
}

u32 QueryManager::createQuery(QueryKind kind) {
  if (!traits_ || kind > QueryKind::STREAM_OUTPUT_STATISTICS) return 0;
  auto query = tryMakeUnique<QueryObject>();
  // With room for one more handle, nothing can fail once the block is taken.
  if (!query || !queries_.resize(queries_.highWaterMark() + 1)) return 0;
  query->kind = kind;
  const u32 size = layoutOf(kind, *traits_).size;
  if (size != 0 && resultPool_.allocateBlock(size, BLOCK_ALIGNMENT, query->block).failed()) return 0;

  const u32 handle = queries_.allocateSlot();
  queries_[handle] = std::move(query);
  hasCreatedQueries_ = true;
  return handle;
}

void QueryManager::destroyQuery(u32 handle) {
  if (!queries_.getAt(handle)) return;
  closeOpenQuery(*queries_[handle]);
  resultPool_.releaseWhenIdle(std::move(queries_[handle]->block));
  queries_[handle].reset();
  queries_.releaseSlot(handle);
}

Status QueryManager::beginQuery(u32 handle) { return writeEdge(handle, Edge::BEGIN); }

Status QueryManager::endQuery(u32 handle) { return writeEdge(handle, Edge::END); }

Status QueryManager::writeEdge(u32 handle, Edge edge) {
  if (!traits_ || handle == 0) return STATUS_OK;
  QueryObject* query = queries_.getAt(handle).get();
  if (!query || (edge == Edge::BEGIN && !layoutOf(query->kind, *traits_).hasBegin)) return STATUS_INVALID;
  const bool inPieces = countsInPieces(query->kind);
  if (inPieces && edge == Edge::END && !query->isOpen) return STATUS_INVALID;
  // Begun again: what it had counted goes.
  if (edge == Edge::BEGIN) closeOpenQuery(*query);

  CommandStream& stream = device_.getCommandStream();
  ResourceTracker& tracker = device_.getResourceTracker();
  const u32 syncSize = stream.getPacketWriter().pipelineSyncSize();
  // A begin makes sure of the room that the end of this batch keeps for the snapshot that closes its piece, which is
  // the stream's to leave free once the query is open.
  const u32 closingRoom = inPieces ? pieceSnapshotBytes_ : 0;
  const u32 size = snapshotSize(query->kind) + (edge == Edge::END ? syncSize : closingRoom);
  Status status;
  RETURN_IF_FAILED(stream.emit(size, [&](u8*& cursor) {
    if (inPieces && edge == Edge::BEGIN) query->pieces = query->foldedCount = 0;
    status = writeQueryEdge(cursor, *query, edge);
    if (status.failed()) return;
    if (edge == Edge::END) {
      const bool copied = query->kind == QueryKind::STREAM_OUTPUT_STATISTICS && traits_->copiesStreamOutputCounts;
      tracker.writeFence(cursor, copied ? flush::RENDER_CACHE : 0);
      query->endSequence = tracker.sequence();
      tracker.advanceSequence();
    }
  }));
  if (inPieces && edge == Edge::BEGIN) {
    openQueries_.pushBack(*query);
    query->isOpen = true;
    closingSnapshotBytes_ += pieceSnapshotBytes_;
  } else if (inPieces) {
    closeOpenQuery(*query);
  }
  return status;
}

// A query that counts in pieces begins each in the next free pair of its block, and ends it in the pair that the
// begin took.
Status QueryManager::writeQueryEdge(u8*& cursor, QueryObject& query, Edge edge) {
  if (countsInPieces(query.kind) && edge == Edge::BEGIN) {
    if (query.pieces == PIECES_PER_BLOCK) foldPieces(query);
    // A batch that never reaches the chip leaves the piece at nothing.
    if (u8* pair = query.block->cpuAddress()) std::memset(pair + query.pieces * PIECE_BYTES, 0, PIECE_BYTES);
    ++query.pieces;
  }
  RETURN_IF_FAILED(writeSnapshot(cursor, query, edge));
  stampUse(query);
  return STATUS_OK;
}

// The batch being built writes the query's block.
void QueryManager::stampUse(QueryObject& query) {
  ResourceTracker& tracker = device_.getResourceTracker();
  // The very first point counts as reached before the chip has done anything.
  if (!tracker.isUnsubmitted(tracker.sequence())) tracker.advanceSequence();
  if (query.block) {
    query.block->lastUseSequence = tracker.sequence();
    tracker.listWrittenBuffer(*query.block->page);
  }
}

void QueryManager::closeOpenQuery(QueryObject& query) {
  if (!query.isOpen) return;
  query.isOpen = false;
  openQueries_.remove(query);
  closingSnapshotBytes_ -= pieceSnapshotBytes_;
}

// Every piece lies in a submitted batch when the next batch starts, so waiting for the last of them is enough.
void QueryManager::foldPieces(QueryObject& query) {
  device_.getResourceTracker().waitForSubmitted();
  const Snapshots snapshots{query.block->cpuAddress(), layoutOf(query.kind, *traits_).endOffset};
  if (snapshots.block) query.foldedCount += snapshots.sumOfPieces(query.pieces);
  query.pieces = 0;
}

// An occlusion snapshot cannot fail.
void QueryManager::writeOpeningSnapshots(u8*& cursor) {
  for (QueryObject* query = openQueries_.front(); query; query = openQueries_.next(*query))
    (void)writeQueryEdge(cursor, *query, Edge::BEGIN);
}

void QueryManager::writeClosingSnapshots(u8*& cursor) {
  for (QueryObject* query = openQueries_.front(); query; query = openQueries_.next(*query))
    (void)writeQueryEdge(cursor, *query, Edge::END);
}

u32 QueryManager::snapshotSize(QueryKind kind) const {
  const CommandPacketWriter& writer = device_.getCommandStream().getPacketWriter();
  switch (kind) {
    case QueryKind::EVENT: return 0;
    case QueryKind::PIPELINE_STATISTICS:
      return writer.flushSize() + STATISTICS_REGISTER_COUNT * writer.storeRegisterSize();
    case QueryKind::STREAM_OUTPUT_STATISTICS:
      return writer.flushSize() + (traits_->copiesStreamOutputCounts
                                       ? writer.copyBlockSize()
                                       : STREAM_OUTPUT_REGISTERS.size() * writer.storeRegisterSize());
    default: return writer.pipelineSyncSize();
  }
}

Status QueryManager::writeSnapshot(u8*& cursor, const QueryObject& query, Edge edge) const {
  if (!query.block || !device_.writesAddresses()) return STATUS_OK;
  const CommandPacketWriter& writer = device_.getCommandStream().getPacketWriter();
  const u32 piece = countsInPieces(query.kind) ? (query.pieces - 1) * PIECE_BYTES : 0;
  const u32 address = static_cast<u32>(query.block->gpuAddress()) + piece +
                      (edge == Edge::END ? layoutOf(query.kind, *traits_).endOffset : 0);

  if (query.kind == QueryKind::STREAM_OUTPUT_STATISTICS) return writeStreamOutputSnapshot(cursor, address);
  if (query.kind == QueryKind::PIPELINE_STATISTICS) {
    writer.writeFlush(cursor, flush::DATA_CACHES);
    for (u32 offset = 0; offset < STATISTICS_REGISTER_COUNT * sizeof(u32); offset += sizeof(u32)) {
      writer.writeStoreRegister(cursor, address + offset, FIRST_STATISTICS_REGISTER + offset);
    }
  } else {
    writer.writePipelineSync(
        cursor, 0, query.kind == QueryKind::OCCLUSION ? SyncWrite::PIXEL_COUNT : SyncWrite::TIMESTAMP, address);
  }
  return STATUS_OK;
}

Status QueryManager::writeStreamOutputSnapshot(u8*& cursor, u32 address) const {
  const CommandPacketWriter& writer = device_.getCommandStream().getPacketWriter();
  if (!traits_->copiesStreamOutputCounts) {
    writer.writeFlush(cursor, flush::DATA_CACHES);
    for (u32 i = 0; i < STREAM_OUTPUT_REGISTERS.size(); ++i) {
      writer.writeStoreRegister(cursor, address + i * sizeof(u32), STREAM_OUTPUT_REGISTERS[i]);
    }
    return STATUS_OK;
  }

  const RenderContext& context = device_.getRenderContext();
  const ResourceView* counts = context.findView(context.currentShadow().streamOutputStatisticsView);
  if (!counts || !counts->resource()) return STATUS_INVALID;
  writer.writeFlush(cursor, flush::DATA_CACHES);
  writer.writeCopyBlock(cursor, STREAM_OUTPUT_COPY_BYTES, static_cast<u32>(counts->resource()->gpuAddress()),
                        STREAM_OUTPUT_COPY_BYTES, address, STREAM_OUTPUT_COPY_BYTES);
  if (const MappableBuffer* buffer = counts->resource()->asMappable())
    device_.getResourceTracker().listWrittenBuffer(*buffer);
  return STATUS_OK;
}

Status QueryManager::getQueryResult(u32 handle, QueryWait wait, QueryResult& out) {
  if (!traits_) return STATUS_OK;
  const QueryObject* query = queries_.getAt(handle).get();
  if (!query) return STATUS_INVALID;

  // Until its end, a query that counts in pieces has no result.
  if (query->isOpen) return wait == QueryWait::POLL ? STATUS_RETRY : STATUS_NOT_READY;
  ResourceTracker& tracker = device_.getResourceTracker();
  if (wait == QueryWait::WAIT) RETURN_IF_FAILED(tracker.waitIfSubmitted(query->endSequence));
  if (!tracker.isIdle(query->endSequence)) return wait == QueryWait::REPORT ? STATUS_NOT_READY : STATUS_RETRY;
  return readResult(*query, out);
}

Status QueryManager::readResult(const QueryObject& query, QueryResult& out) const {
  const Snapshots snapshots{query.block ? query.block->cpuAddress() : nullptr,
                            layoutOf(query.kind, *traits_).endOffset};
  if (query.block && !snapshots.block) return STATUS_INVALID;

  out = {};
  auto& values = out.values;
  switch (query.kind) {
    case QueryKind::EVENT: values[0] = 1; break;
    case QueryKind::OCCLUSION: values[0] = query.foldedCount + snapshots.sumOfPieces(query.pieces); break;
    case QueryKind::TIMESTAMP:
      values[0] =
          traits_->scalesTimestamps ? (snapshots.end() >> TIMESTAMP_FRACTION_BITS) * TIMESTAMP_SCALE : snapshots.end();
      break;
    case QueryKind::TIMESTAMP_PAIR:
      values[0] = traits_->timestampFrequency;
      out.disjoint = snapshots.end() <= snapshots.begin();
      break;
    case QueryKind::PIPELINE_STATISTICS:
      for (u32 i = 0; i < values.size(); ++i) values[i] = snapshots.difference(i * sizeof(u64));
      if (traits_->splitsClipCounts) {
        values[CLIP_INVOCATIONS] += values[CLIP_PRIMITIVES];
      } else {
        values[CLIP_PRIMITIVES] = values[CLIP_INVOCATIONS];
      }
      break;
    case QueryKind::STREAM_OUTPUT_STATISTICS:
      for (u32 entry = 0; entry < snapshots.endOffset; entry += STREAM_OUTPUT_ENTRY_BYTES) {
        values[0] += snapshots.difference(entry);
        values[1] += snapshots.difference(entry + sizeof(u64));
      }
      break;
  }
  return STATUS_OK;
}

void QueryManager::setContextFlag(bool counting) {
  contextFlag_ = traits_ && counting;
  forwardQueryFlag(counting);
}

void QueryManager::forwardQueryFlag(bool counting) {
  if (traits_) device_.getRenderContext().setStatisticsEnable(counting);
}

void QueryManager::forwardQueryValue(u32 unitMask) {
  if (traits_) device_.getRenderContext().setStatisticsUnitMask(StatisticsUnits::fromBits(unitMask));
}

Status createQueryManager(HalDevice& device, RefPtr<QueryManager>& out) {
  switch (device.platformId()) {
    case PlatformId::P2: return createObject<QueryManager>(out, device, nullptr);
    case PlatformId::P3:
    case PlatformId::P4: return createObject<QueryManager>(out, device, &TRAITS_P34);
    case PlatformId::P5:
    case PlatformId::P6: return createObject<QueryManager>(out, device, &TRAITS_P56);
    case PlatformId::P7:
    case PlatformId::P8: return createObject<QueryManager>(out, device, &TRAITS_P78);
  }
  out.reset();
  return STATUS_INVALID;
}

}  // namespace norl3d
