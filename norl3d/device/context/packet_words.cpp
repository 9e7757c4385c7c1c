/*
 * Turns setter arguments and resource views into the words of state packets, and keeps no state of
 * its own. The store functions check their arguments and write into a packet image that the caller
 * owns; the depth functions fill such words from a view, its description first and its memory
 * second. Vertex buffers and vertex elements are instead written out at a moving cursor, a header
 * followed by the entries, with the length in the header taken from the same size functions that
 * are open to callers.
 */
#include "norl3d/device/context/packet_words.h"

#include <algorithm>
#include <bit>

#include "norl3d/device/command_packet_writer.h"
#include "norl3d/device/context/field_access.h"
#include "norl3d/device/context/number_formats.h"
#include "norl3d/device/context/surface_state.h"
#include "norl3d/device/resource_view.h"
#include "norl3d/mlib/set_bits.h"

namespace norl3d {
namespace {

// The low bits of both opcodes are clear, and writeHeader puts the packet's length there.
constexpr u32 VERTEX_BUFFERS_OPCODE = 0x78080000;
constexpr u32 VERTEX_ELEMENTS_OPCODE = 0x78090000;

bool updateBoth(std::span<u32> words, Field first, u32 firstValue, Field second, u32 secondValue) {
  const bool changed = updateField(words, first, firstValue);
  // The second update stands to the left of `||`, so it runs even when the first has already
  // changed something.
  return updateField(words, second, secondValue) || changed;
}

// The depth view and the stencil view of a combined format describe the same buffer, and therefore
// share a code.
std::optional<u32> depthFormatCode(SurfaceFormat format) {
  switch (format) {
    case SurfaceFormat::DEPTH32_FLOAT_X32:
    case SurfaceFormat::X32_STENCIL8_X24: return 0;
    case SurfaceFormat::R32_FLOAT: return 1;
    case SurfaceFormat::DEPTH24_X8:
    case SurfaceFormat::X24_STENCIL8: return 2;
    case SurfaceFormat::R16_UNORM: return 5;
    default: return std::nullopt;
  }
}

void writeHeader(u8*& cursor, u32 opcode, u32 packetBytes) {
  constexpr u32 UNCOUNTED_DWORDS = 2;
  // The length leaves out two dwords. Three vertex buffers take 4 + 3 * 16 = 52 bytes, or 13
  // dwords, and store 11. A header without entries is a single dword and would wrap, so at least
  // one entry is required.
  const u32 header = opcode | (packetBytes / sizeof(u32) - UNCOUNTED_DWORDS);
  writeWords(cursor, {&header, 1});
}

}  // namespace

bool storeDrawingRectangle(std::span<u32> words, const PixelRect& rect, const DeviceLimits& limits) {
  return fitsIn(rect, limits.maxTexture) && updateBoth(words, packet::DRAWING_MIN, packPoint(rect.x0, rect.y0),
                                                       packet::DRAWING_MAX, packPoint(rect.x1, rect.y1));
}

bool storeDrawingOrigin(std::span<u32> words, i32 x, i32 y, const DeviceLimits& limits) {
  return limits.drawingOriginX.contains(x) && limits.drawingOriginY.contains(y) &&
         updateField(words, packet::DRAWING_ORIGIN, packPoint(static_cast<u32>(x), static_cast<u32>(y)));
}

bool storeLineStipplePattern(std::span<u32> words, u32 pattern) {
  return pattern <= packet::LINE_STIPPLE_PATTERN.maxValue() &&
         updateField(words, packet::LINE_STIPPLE_PATTERN, pattern);
}

bool storeLineStippleRepeat(std::span<u32> words, u32 repeat, const DeviceLimits& limits) {
  constexpr u32 INVERSE_FRACTION_BITS = 13;
  // The inverse is a fixed-point number with 13 fraction bits, rounded down: a repeat of 3 stores
  // 8192 / 3 = 2730. The test for 0 has to come first, as it protects the division.
  return repeat != 0 && repeat <= limits.maxLineStippleRepeat &&
         updateBoth(words, packet::LINE_STIPPLE_REPEAT, repeat, packet::LINE_STIPPLE_INVERSE_REPEAT,
                    (1u << INVERSE_FRACTION_BITS) / repeat);
}

bool storePolygonStippleOffset(std::span<u32> words, u32 x, u32 y, const DeviceLimits& limits) {
  return std::max(x, y) <= limits.maxStippleOffset &&
         updateBoth(words, packet::POLYGON_STIPPLE_X, x, packet::POLYGON_STIPPLE_Y, y);
}

bool storeChromaKey(std::span<u32> words, const Float4& low, const Float4& high) {
  // Each key is judged alone, so a low key out of range does not hold back a good high one. The
  // low key is stored in a statement of its own because `||` could skip it.
  const bool lowChanged = isNormalized(low) && updateField(words, packet::CHROMA_KEY_LOW, packArgb8(low));
  return (isNormalized(high) && updateField(words, packet::CHROMA_KEY_HIGH, packArgb8(high))) || lowChanged;
}

bool storeBody(std::span<u32> words, std::span<const u32> body) {
  // The image's first word is its header and stays. A body that is too short is refused whole, and
  // words beyond the image's end are ignored.
  if (body.size() < words.size() - 1) return false;
  std::copy_n(body.begin(), words.size() - 1, words.begin() + 1);
  return true;
}

void storeDepthOffset(std::span<u32> words, i32 x, i32 y, const DeviceLimits& limits) {
  constexpr i32 STEP = 8;
  if (!limits.depthOffsetX.contains(x) || !limits.depthOffsetY.contains(y)) return;
  // Masking with -8 clears the low three bits, which rounds down for negative offsets too: 13
  // becomes 8, and -3 becomes -8.
  depth_buffer::OFFSET_X.set(words, x & -STEP);
  depth_buffer::OFFSET_Y.set(words, y & -STEP);
}

bool describeDepthView(std::span<u32> words, const ResourceView& view) {
  const std::optional<u32> format = depthFormatCode(view.format());
  // Every test precedes the first write, so a view that is refused leaves the words untouched.
  if (!format || !isSurfaceKind(view.kind()) || !view.resource()) return false;
  const SurfaceRange& range = view.surface();
  depth_buffer::FORMAT.set(words, *format);
  depth_buffer::TYPE.set(words, surfaceTypeOf(view.kind()));
  depth_buffer::WIDTH.set(words, range.width - 1);
  depth_buffer::HEIGHT.set(words, isTextureKind(view.kind()) ? range.height - 1 : 0);
  depth_buffer::LEVEL.set(words, range.firstMip);
  // The last slice is inclusive, so the difference is already the count less one: slices 2 to 5
  // store 3. A cube stores 0 whatever slices its view spans.
  depth_buffer::DEPTH.set(words, view.kind() == ResourceKind::CUBE_TEXTURE ? 0 : range.lastSlice - range.firstSlice);
  return true;
}

// The view must have a resource, which is not tested here; describeDepthView returning true
// establishes it.
void describeDepthMemory(std::span<u32> words, const ResourceView& view) {
  const SurfaceLayout& layout = view.resource()->layout();
  depth_buffer::ADDRESS.set(words, view.resource()->gpuAddress());
  depth_buffer::PITCH.set(words, layout.pitch - 1);
}

// emitIndexBuffer also derives its alignment mask from the code, so the codes must remain
// logarithms.
std::optional<u32> indexFormatCode(SurfaceFormat format) {
  switch (format) {
    case SurfaceFormat::R8_UINT: return 0;
    case SurfaceFormat::R16_UINT: return 1;
    case SurfaceFormat::R32_UINT: return 2;
    default: return std::nullopt;
  }
}

void setVertexBufferEnd(VertexBufferEntry& entry, u64 start, u32 bytes) {
  // With 256 bytes at 0x1000 the limit is 0x10FF; with none it is 0x1000.
  vertex_buffer::LIMIT.set(entry, start + std::max(bytes, 1u) - 1);
  vertex_buffer::IS_EMPTY.set(entry, bytes == 0);
}

u32 vertexBuffersSize(u32 streams) {
  // `streams` is a mask and not a count: 0b101 stands for two entries, which makes 4 + 2 * 16 = 36
  // bytes.
  return static_cast<u32>(sizeof(u32) + std::popcount(streams) * sizeof(VertexBufferEntry));
}

u32 vertexElementsSize(u32 count) { return static_cast<u32>(sizeof(u32) + count * sizeof(VertexElementEntry)); }

void writeVertexBuffers(u8*& cursor, u32 streams, const VertexBufferEntries& current, VertexBufferEntries& sent) {
  writeHeader(cursor, VERTEX_BUFFERS_OPCODE, vertexBuffersSize(streams));
  // Each entry is copied to `sent` as it is written, so `sent` keeps step with the commands;
  // streams outside the mask keep their earlier record there.
  for (u32 stream : SetBits(streams)) writeWords(cursor, sent[stream] = current[stream]);
}

void writeVertexElements(u8*& cursor, std::span<const VertexElementEntry> elements) {
  writeHeader(cursor, VERTEX_ELEMENTS_OPCODE, vertexElementsSize(static_cast<u32>(elements.size())));
  for (const VertexElementEntry& element : elements) writeWords(cursor, element);
}

}  // namespace norl3d
