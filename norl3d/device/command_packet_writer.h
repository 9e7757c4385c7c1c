#pragma once

#include <cstring>
#include <span>

#include "norl3d/core/feature_words.h"
#include "norl3d/core/platform_desc.h"

namespace norl3d {

// Commands are written through a cursor into reserved batch space; every writer advances it.
inline void writeWords(u8*& cursor, std::span<const u32> words) {
  std::memcpy(cursor, words.data(), words.size_bytes());
  cursor += words.size_bytes();
}

// What a flush or a pipeline sync is to do. Each platform maps the bits it has and ignores the rest.
namespace flush {
constexpr u32 STATE_CACHE = 1u << 0;
constexpr u32 TEXTURE_CACHE = 1u << 1;
constexpr u32 RENDER_CACHE = 1u << 2;
constexpr u32 DEPTH_CACHE = 1u << 3;
constexpr u32 CONSTANT_CACHE = 1u << 4;
constexpr u32 VERTEX_CACHE = 1u << 5;

constexpr u32 DATA_CACHES = RENDER_CACHE | DEPTH_CACHE | CONSTANT_CACHE | VERTEX_CACHE;
constexpr u32 ALL_CACHES = DATA_CACHES | STATE_CACHE | TEXTURE_CACHE;
}  // namespace flush

// What a pipeline sync stores once the work before it is done.
enum class SyncWrite : u32 { NOTHING = 0, VALUE = 1, PIXEL_COUNT = 2, TIMESTAMP = 3 };

struct PacketFormats;

// Writes the chip's fixed command packets. A packet that a platform lacks has size 0 and is not written.
class CommandPacketWriter {
 public:
  static constexpr u32 MAX_BATCH_START_SIZE = 8;

  // The platform must be a known one.
  CommandPacketWriter(PlatformId platform, const FeatureWords& features);

  void writeFlush(u8*& cursor, u32 flushFlags) const;
  void writeToggle(u8*& cursor, bool on) const;
  void writeBatchEnd(u8*& cursor) const;
  void writeBatchStart(u8*& cursor, u32 batchAddress) const;
  void writeLoadRegister(u8*& cursor, u32 registerOffset, u32 value) const;
  void writeStoreData(u8*& cursor, u32 address, u64 value) const;
  void writeStoreRegister(u8*& cursor, u32 address, u32 registerOffset) const;
  void writePipelineSync(u8*& cursor, u32 flushFlags, SyncWrite kind, u32 address = 0, u64 value = 0) const;
  // Copies one row of bytes.
  void writeCopyBlock(u8*& cursor, u16 width, u32 source, u16 sourcePitch, u32 destination, u16 destinationPitch) const;

  u32 flushSize() const;
  u32 toggleSize() const { return sizeof(u32); }
  u32 batchEndSize() const { return sizeof(u32); }
  u32 batchStartSize() const { return MAX_BATCH_START_SIZE; }
  u32 loadRegisterSize() const { return 3 * sizeof(u32); }
  u32 storeDataSize() const;
  u32 storeRegisterSize() const;
  u32 pipelineSyncSize() const;
  u32 copyBlockSize() const;

 private:
  const PacketFormats& formats_;
  bool padsStoreData_;
  bool canInhibitDepthFlush_;
};

}  // namespace norl3d
