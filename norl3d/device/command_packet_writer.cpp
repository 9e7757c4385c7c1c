/*
 * Encodes command packets from a per-platform table of headers, masks and flag maps, picked once
 * in the constructor, so that the writers test table fields instead of the platform. Writers put
 * their dwords at the cursor without checking for room; callers reserve what the matching size
 * method returns. A writer and its size method must therefore change together. Where there is no
 * flush packet, both the flush writer and its size fall back to the pipeline sync.
 */
#include "norl3d/device/command_packet_writer.h"

#include <array>
#include <cstdint>
#include <initializer_list>

namespace norl3d {

// Everything in which the platforms' packets differ. A header of 0 stands for a packet that the platform lacks.
struct PacketFormats {
  // For each bit of the flush flags, the packet bits that it sets.
  using FlagMap = std::array<u32, 6>;

  u32 batchStart;
  // The shift is applied before the mask, so the mask describes the dword as stored and not the
  // address.
  u32 batchAddressShift;
  u32 batchAddressMask;
  u32 flush;  // without one, a pipeline sync does the flushing
  FlagMap flushBits;
  u32 loadRegister;
  u32 storeData;
  bool longStoreData;  // has a spare dword before the address, and may need padding
  u32 storeRegister;
  u32 storeRegisterMask;
  u32 storeRegisterShift;
  u32 pipelineSync;
  FlagMap syncBits;
  // When set, the control bits fill a dword of their own and the packet has five dwords; otherwise
  // they are merged into the header and it has four.
  bool syncFlagsInOwnDword;
  bool syncInhibitsDepthFlush;
  u32 copyBlock;
};

namespace {

constexpr u32 TOGGLE = 0x04000000;
constexpr u32 BATCH_END = 0x05000000;
constexpr u32 DWORD_ADDRESS = ~3u;
constexpr u32 QWORD_ADDRESS = ~7u;

constexpr u32 FLUSH_READ_CACHES = 1u << 0;
constexpr u32 FLUSH_STATE_CACHE = 1u << 1;
// Works in reverse: writeFlush sets it when the caller did not ask for the render cache.
constexpr u32 FLUSH_INHIBIT_RENDER_CACHE = 1u << 2;

constexpr u32 SYNC_DEPTH_CACHE = 1u << 0;
constexpr u32 SYNC_STATE_CACHE = 1u << 2;
constexpr u32 SYNC_CONSTANT_CACHE = 1u << 3;
constexpr u32 SYNC_VERTEX_CACHE = 1u << 4;
constexpr u32 SYNC_TEXTURE_CACHE = 1u << 10;
constexpr u32 SYNC_INSTRUCTION_CACHE = 1u << 11;
constexpr u32 SYNC_RENDER_CACHE = 1u << 12;
constexpr u32 SYNC_STALL_ON_DEPTH = 1u << 13;
constexpr u32 SYNC_WRITE_SHIFT = 14;
// This and the next bit share the address dword of a pipeline sync, in the low bits that an 8-byte
// aligned target leaves free.
constexpr u32 SYNC_ADDRESS_INHIBIT_DEPTH_FLUSH = 1u << 0;
constexpr u32 SYNC_ADDRESS_GLOBAL = 1u << 2;

constexpr u32 COPY_PLAIN_32_BIT = 0x03CC0000;
constexpr u32 COPY_ONE_ROW = 1u << 16;
// The six dwords that writeCopyBlock writes.
constexpr u32 COPY_BLOCK_SIZE = 24;

constexpr u32 CACHE_LINE_SIZE = 64;
// Header, spare dword, address and two value dwords; the short form lacks the spare one and takes
// 16 bytes.
constexpr u32 LONG_STORE_DATA_SIZE = 20;

// Starts from zeros, so the packets not set here (register store, pipeline sync, block copy) count
// as absent.
constexpr PacketFormats FORMATS_P2 = [] {
  PacketFormats formats{};
  formats.batchStart = 0x18800080;
  formats.batchAddressMask = QWORD_ADDRESS;
  formats.flush = 0x02000000;
  // Entries follow the bit order of the flush flags: the state cache has no bit here, the texture
  // cache maps to the read caches, and the omitted entries are 0.
  formats.flushBits = {0, FLUSH_READ_CACHES};
  formats.loadRegister = 0x11000001;
  formats.storeData = 0x10400002;
  return formats;
}();

constexpr PacketFormats FORMATS_P3 = {
    .batchStart = 0x18800680,
    .batchAddressShift = 0,
    .batchAddressMask = ~(CACHE_LINE_SIZE - 1),
    .flush = 0x02000000,
    .flushBits = {FLUSH_STATE_CACHE, FLUSH_READ_CACHES},
    .loadRegister = 0x11000081,
    .storeData = 0x10400003,
    .longStoreData = true,
    .storeRegister = 0x12400001,
    .storeRegisterMask = 0x1FFFF,
    .storeRegisterShift = 2,
    .pipelineSync = 0x7A000002,
    .syncBits = {SYNC_INSTRUCTION_CACHE, 0, SYNC_RENDER_CACHE},
    .syncFlagsInOwnDword = false,
    .syncInhibitsDepthFlush = false,
    .copyBlock = 0x50F00004,
};

// Differs from FORMATS_P3 only in that the texture cache flag has a bit in the pipeline sync.
constexpr PacketFormats FORMATS_P46 = [] {
  PacketFormats formats = FORMATS_P3;
  formats.syncBits = {SYNC_INSTRUCTION_CACHE, SYNC_TEXTURE_CACHE, SYNC_RENDER_CACHE};
  return formats;
}();

// The depth cache is flushed with the render cache, unless the packet inhibits that.
constexpr PacketFormats FORMATS_P7 = [] {
  PacketFormats formats = FORMATS_P3;
  // The depth flag, fourth in order, sets the render cache bit too, so asking for depth alone also
  // flushes the render cache.
  formats.syncBits = {SYNC_INSTRUCTION_CACHE, SYNC_TEXTURE_CACHE, SYNC_RENDER_CACHE, SYNC_RENDER_CACHE};
  formats.syncInhibitsDepthFlush = true;
  return formats;
}();

// With flush at 0, writeFlush emits a pipeline sync, which has a separate bit here for the depth,
// constant and vertex caches.
constexpr PacketFormats FORMATS_P8 = {
    .batchStart = 0x18800000,
    .batchAddressShift = 4,
    .batchAddressMask = DWORD_ADDRESS,
    .flush = 0,
    .flushBits = {},
    .loadRegister = 0x11000001,
    .storeData = 0x10400003,
    .longStoreData = true,
    .storeRegister = 0x12000001,
    .storeRegisterMask = 0x3FFFF,
    .storeRegisterShift = 1,
    .pipelineSync = 0x7A000003,
    .syncBits = {SYNC_STATE_CACHE | SYNC_INSTRUCTION_CACHE, SYNC_TEXTURE_CACHE, SYNC_RENDER_CACHE, SYNC_DEPTH_CACHE,
                 SYNC_CONSTANT_CACHE, SYNC_VERTEX_CACHE},
    .syncFlagsInOwnDword = true,
    .syncInhibitsDepthFlush = false,
    .copyBlock = 0,
};

const PacketFormats& formatsFor(PlatformId platform) {
  switch (platform) {
    case PlatformId::P2: return FORMATS_P2;
    case PlatformId::P3: return FORMATS_P3;
    case PlatformId::P7: return FORMATS_P7;
    case PlatformId::P8: return FORMATS_P8;
    // Any platform not listed above gets this table, so a new platform needs its own case if its
    // packets differ.
    default: return FORMATS_P46;
  }
}

// Flag bits beyond the map's six entries are ignored. With FORMATS_P7, STATE_CACHE | RENDER_CACHE
// (binary 101) picks entries 0 and 2: the instruction and render cache bits.
u32 mapFlags(u32 flags, const PacketFormats::FlagMap& map) {
  u32 bits = 0;
  for (u32 i = 0; i < map.size(); ++i) {
    if (flags >> i & 1) bits |= map[i];
  }
  return bits;
}

void write(u8*& cursor, std::initializer_list<u32> words) { writeWords(cursor, {words.begin(), words.size()}); }

// The low dword comes first.
void writeValue(u8*& cursor, u64 value) { write(cursor, {static_cast<u32>(value), static_cast<u32>(value >> 32)}); }

}  // namespace

// formats_ is the first member declared, so it is bound before the other two initializers read it.
CommandPacketWriter::CommandPacketWriter(PlatformId platform, const FeatureWords& features)
    : formats_(formatsFor(platform)),
      padsStoreData_(formats_.longStoreData && features.has(Feature::PAD_STORE_DATA)),
      canInhibitDepthFlush_(formats_.syncInhibitsDepthFlush && !features.has(Feature::NO_SYNC_DEPTH_FLUSH_INHIBIT)) {}

void CommandPacketWriter::writeFlush(u8*& cursor, u32 flushFlags) const {
  if (!formats_.flush) {
    // The three caches are added whatever the caller asked for; the write caches are flushed only
    // on request.
    writePipelineSync(cursor, flushFlags | flush::STATE_CACHE | flush::TEXTURE_CACHE | flush::VERTEX_CACHE,
                      SyncWrite::NOTHING);
    return;
  }
  // On P3, STATE_CACHE alone gives 0x02000000 | 2 | 4 = 0x02000006, which leaves the render cache
  // unflushed.
  const u32 inhibit = flushFlags & flush::RENDER_CACHE ? 0 : FLUSH_INHIBIT_RENDER_CACHE;
  write(cursor, {formats_.flush | mapFlags(flushFlags, formats_.flushBits) | inhibit});
}

void CommandPacketWriter::writeToggle(u8*& cursor, bool on) const { write(cursor, {TOGGLE | u32{on}}); }

void CommandPacketWriter::writeBatchEnd(u8*& cursor) const { write(cursor, {BATCH_END}); }

void CommandPacketWriter::writeBatchStart(u8*& cursor, u32 batchAddress) const {
  // Address 0x12345680 is stored unchanged on P3, and as 0x01234568 on P8, where it is shifted
  // right by 4.
  write(cursor, {formats_.batchStart, batchAddress >> formats_.batchAddressShift & formats_.batchAddressMask});
}

void CommandPacketWriter::writeLoadRegister(u8*& cursor, u32 registerOffset, u32 value) const {
  write(cursor, {formats_.loadRegister, registerOffset & DWORD_ADDRESS, value});
}

// On some chips the packet must neither start a cache line nor cross into the next. The padding always has the same
// size, so that callers can reserve space without knowing where the packet will fall.
void CommandPacketWriter::writeStoreData(u8*& cursor, u32 address, u64 value) const {
  constexpr std::array<u32, LONG_STORE_DATA_SIZE / sizeof(u32)> PADDING{};
  const auto position = static_cast<u32>(reinterpret_cast<std::uintptr_t>(cursor) % CACHE_LINE_SIZE);
  // At position 44 the 20 bytes just fill the line, so the padding follows. At 48 only 16 bytes
  // are left; padding first moves the packet to position 4 of the next line. The test uses the CPU
  // address, so the mapping must share its cache line alignment with the GPU address.
  const bool padFirst = position == 0 || CACHE_LINE_SIZE - position < LONG_STORE_DATA_SIZE;

  if (padsStoreData_ && padFirst) writeWords(cursor, PADDING);
  write(cursor, {formats_.storeData});
  if (formats_.longStoreData) write(cursor, {0});
  write(cursor, {address & DWORD_ADDRESS});
  writeValue(cursor, value);
  // Padding on the other side keeps the total at 40 bytes, as storeDataSize() promises.
  if (padsStoreData_ && !padFirst) writeWords(cursor, PADDING);
}

void CommandPacketWriter::writeStoreRegister(u8*& cursor, u32 address, u32 registerOffset) const {
  if (!formats_.storeRegister) return;
  // The mask is applied before the shift: offset 0x2000 becomes 0x8000 with a shift of 2 and
  // 0x4000 with a shift of 1.
  write(cursor, {formats_.storeRegister, (registerOffset & formats_.storeRegisterMask) << formats_.storeRegisterShift,
                 address & DWORD_ADDRESS});
}

void CommandPacketWriter::writePipelineSync(u8*& cursor, u32 flushFlags, SyncWrite kind, u32 address, u64 value) const {
  if (!formats_.pipelineSync) return;
  // The kind lands in bits 14 and 15, so TIMESTAMP (3) gives 0xC000.
  u32 control = mapFlags(flushFlags, formats_.syncBits) | static_cast<u32>(kind) << SYNC_WRITE_SHIFT;
  // Without the stall, the count could be stored before earlier draws have finished their depth
  // tests.
  if (kind == SyncWrite::PIXEL_COUNT) control |= SYNC_STALL_ON_DEPTH;
  // The low three address bits are cleared because they carry flags; a target that is not 8-byte
  // aligned is rounded down.
  u32 target = (address & QWORD_ADDRESS) | SYNC_ADDRESS_GLOBAL;
  if (canInhibitDepthFlush_ && !(flushFlags & flush::DEPTH_CACHE)) target |= SYNC_ADDRESS_INHIBIT_DEPTH_FLUSH;

  if (formats_.syncFlagsInOwnDword) {
    // This form cannot flush the write caches while it stalls.
    if (kind == SyncWrite::PIXEL_COUNT) control &= ~(SYNC_RENDER_CACHE | SYNC_DEPTH_CACHE);
    write(cursor, {formats_.pipelineSync, control, target});
  } else {
    write(cursor, {formats_.pipelineSync | control, target});
  }
  // Written even for SyncWrite::NOTHING, since the packet has a fixed length that
  // pipelineSyncSize() counts.
  writeValue(cursor, value);
}

void CommandPacketWriter::writeCopyBlock(u8*& cursor, u16 width, u32 source, u16 sourcePitch, u32 destination,
                                         u16 destinationPitch) const {
  if (!formats_.copyBlock) return;
  // The destination precedes the source, unlike in the parameter list. Width and pitch are u16, so
  // they cannot spill into the constants merged above them.
  write(cursor, {formats_.copyBlock, COPY_PLAIN_32_BIT | destinationPitch, COPY_ONE_ROW | width, destination,
                 sourcePitch, source});
}

// Must choose by the same test as writeFlush.
u32 CommandPacketWriter::flushSize() const { return formats_.flush ? sizeof(u32) : pipelineSyncSize(); }

u32 CommandPacketWriter::storeDataSize() const {
  if (!formats_.longStoreData) return LONG_STORE_DATA_SIZE - sizeof(u32);
  return padsStoreData_ ? 2 * LONG_STORE_DATA_SIZE : LONG_STORE_DATA_SIZE;
}

u32 CommandPacketWriter::storeRegisterSize() const { return formats_.storeRegister ? 3 * sizeof(u32) : 0; }

u32 CommandPacketWriter::pipelineSyncSize() const {
  if (!formats_.pipelineSync) return 0;
  return (formats_.syncFlagsInOwnDword ? 5 : 4) * sizeof(u32);
}

u32 CommandPacketWriter::copyBlockSize() const { return formats_.copyBlock ? COPY_BLOCK_SIZE : 0; }

}  // namespace norl3d
