#pragma once

#include <array>
#include <optional>
#include <span>

#include "norl3d/core/device_limits.h"
#include "norl3d/device/context/api_values.h"
#include "norl3d/mlib/bit_field.h"
#include "norl3d/mlib/flags.h"

// The state packets that platforms 3 to 8 lay out alike. Each family names its packets by the bits of an enumeration,
// in the order in which they are emitted.
namespace norl3d {

class ResourceView;

constexpr u32 CHROMA_KEY_COUNT = 4;

// While heap pointers keep changing, the chip reports its progress at every this many sequence points.
constexpr u64 SEQUENCE_FENCE_INTERVAL = 16;

template <std::size_t COUNT>
using PacketWords = std::array<u32, COUNT>;

using VertexBufferEntry = PacketWords<4>;
using VertexBufferEntries = std::array<VertexBufferEntry, MAX_VERTEX_STREAMS>;
using VertexElementEntry = PacketWords<2>;

// One of a run of packets.
template <typename PacketBit>
constexpr PacketBit nthPacket(PacketBit first, u32 index) {
  return static_cast<PacketBit>(valueOf(first) << index);
}

template <typename PacketBit, typename Visit>
void forEachPacket(Flags<PacketBit> packets, Visit visit) {
  for (u64 rest = packets.bits(); rest != 0; rest &= rest - 1) visit(static_cast<PacketBit>(rest & -rest));
}

namespace packet {
constexpr Field AUX_KERNEL_POINTER{1, 31, 4};

constexpr Field CHROMA_KEY_INDEX{1, 31, 30};
constexpr Field CHROMA_KEY_LOW{2, 31, 0};
constexpr Field CHROMA_KEY_HIGH{3, 31, 0};

constexpr Field DRAWING_MIN{1, 31, 0};  // each of the three has y in its upper half
constexpr Field DRAWING_MAX{2, 31, 0};
constexpr Field DRAWING_ORIGIN{3, 31, 0};

constexpr Field LINE_STIPPLE_PATTERN{1, 15, 0};
constexpr Field LINE_STIPPLE_INVERSE_REPEAT{2, 31, 16};
constexpr Field LINE_STIPPLE_REPEAT{2, 8, 0};

constexpr Field POLYGON_STIPPLE_X{1, 12, 8};
constexpr Field POLYGON_STIPPLE_Y{1, 4, 0};

constexpr Field INDEX_CUT_ENABLE = bitField(0, 10);
constexpr Field INDEX_FORMAT{0, 9, 8};
constexpr Field INDEX_START{1, 31, 0};
constexpr Field INDEX_END{2, 31, 0};

constexpr Field FETCH_STATISTICS = bitField(0, 0);

constexpr Field FILTER_WIDTH{1, 5, 3};
constexpr Field FILTER_HEIGHT{1, 2, 0};
}  // namespace packet

namespace depth_buffer {  // sizes and counts are stored less one
constexpr Field TYPE{1, 31, 29};
constexpr Field TILED = bitField(1, 27);
constexpr Field TILE_WALK_Y = bitField(1, 26);
constexpr Field IGNORES_DRAWING_ORIGIN_P3 = bitField(1, 25);
constexpr Field FORMAT{1, 20, 18};
constexpr Field PITCH{1, 16, 0};
constexpr Field ADDRESS{2, 31, 0};
constexpr Field HEIGHT{3, 31, 19};
constexpr Field WIDTH{3, 18, 6};
constexpr Field LEVEL{3, 5, 2};
constexpr Field MIP_LAYOUT = bitField(3, 1);  // before platform 8
constexpr Field DEPTH{4, 31, 21};
constexpr Field FIRST_SLICE{4, 20, 10};  // these two before platform 8
constexpr Field TARGET_SLICES{4, 9, 1};
constexpr Field OFFSET_X{5, 31, 16};
constexpr Field OFFSET_Y{5, 15, 0};
}  // namespace depth_buffer

namespace vertex_buffer {
constexpr Field STREAM{0, 31, 27};
constexpr Field STREAM_P8{0, 31, 26};
constexpr Field STEP_MODE = bitField(0, 26);
constexpr Field STEP_MODE_P8 = bitField(0, 20);
constexpr Field IS_EMPTY = bitField(0, 13);          // platforms 7 and 8
constexpr Field INVALIDATE_CACHE = bitField(0, 12);  // platforms 6 and 8
constexpr Field PITCH{0, 11, 0};
constexpr Field ADDRESS{1, 31, 0};
constexpr Field LIMIT{2, 31, 0};  // the last index; from platform 7 on the address of the last byte
constexpr Field STEP_RATE{3, 31, 0};
}  // namespace vertex_buffer

// These write a setter's arguments into the image of its packet, and tell whether that changed it. They ignore
// arguments that are out of range.
bool storeDrawingRectangle(std::span<u32> words, const PixelRect& rect, const DeviceLimits& limits);
bool storeDrawingOrigin(std::span<u32> words, i32 x, i32 y, const DeviceLimits& limits);
bool storeLineStipplePattern(std::span<u32> words, u32 pattern);
bool storeLineStippleRepeat(std::span<u32> words, u32 repeat, const DeviceLimits& limits);
bool storePolygonStippleOffset(std::span<u32> words, u32 x, u32 y, const DeviceLimits& limits);
bool storeChromaKey(std::span<u32> words, const Float4& low, const Float4& high);
// All that follows the header. A long packet is compared once, when it is pruned, so this counts as a change.
bool storeBody(std::span<u32> words, std::span<const u32> body);
// The offset belongs to the depth buffer that is bound with it, and goes out with that.
void storeDepthOffset(std::span<u32> words, i32 x, i32 y, const DeviceLimits& limits);

// The type, format and extent of a depth buffer. False for a view that cannot be one.
[[nodiscard]] bool describeDepthView(std::span<u32> words, const ResourceView& view);
// Its address and pitch.
void describeDepthMemory(std::span<u32> words, const ResourceView& view);

// The logarithm of an index's size; none for a format that is not one of indices.
std::optional<u32> indexFormatCode(SurfaceFormat format);

// The bytes of a buffer from `offset` on; none once the offset reaches its end.
constexpr u32 bytesFrom(u32 size, u32 offset) { return size > offset ? size - offset : 0; }

// From platform 7 on an entry ends at the address of its last byte. One without bytes is marked empty, and ends where
// it starts rather than before.
void setVertexBufferEnd(VertexBufferEntry& entry, u64 start, u32 bytes);

// The two packets that are put together when they are sent: the entries of some streams, and the first elements.
u32 vertexBuffersSize(u32 streams);
u32 vertexElementsSize(u32 count);
void writeVertexBuffers(u8*& cursor, u32 streams, const VertexBufferEntries& current, VertexBufferEntries& sent);
void writeVertexElements(u8*& cursor, std::span<const VertexElementEntry> elements);

}  // namespace norl3d
