// Writing the state packets into the batch. One table drives pruning, both sizes and both emitters.

#include <bit>
#include <cstddef>

#include "norl3d/device/command_stream.h"
#include "norl3d/device/context/p3467/render_context_p3467.h"
#include "norl3d/device/hal_device.h"
#include "norl3d/device/resource_tracker.h"
#include "norl3d/kernels/stage_kernels.h"
#include "norl3d/state/manager/state_object_manager_p3467.h"

namespace norl3d {
namespace {

// Where a packet's image lies in PacketImages. The packets that are put together when they are sent have none.
struct ImageSpan {
  u16 offset = 0;
  u16 bytes = 0;
};

constexpr u32 indexOf(Packet packet) { return static_cast<u32>(std::countr_zero(valueOf(packet))); }

constexpr auto IMAGE_SPANS = [] {
  std::array<ImageSpan, indexOf(Packet::FILTER_PARAMETERS) + 1> spans{};
  const auto place = [&](Packet first, u32 count, std::size_t offset, std::size_t bytes) {
    for (u32 i = 0; i < count; ++i) {
      spans[indexOf(first) + i] = {static_cast<u16>(offset + i * bytes / count), static_cast<u16>(bytes / count)};
    }
  };
#define IMAGE(member) offsetof(PacketImages, member), sizeof(PacketImages::member)
  place(Packet::FLUSH, 1, IMAGE(flush));
  place(Packet::PIPELINE_SELECT, 1, IMAGE(pipelineSelect));
  place(Packet::CONSTANT_URB, 1, IMAGE(constantUrb));
  place(Packet::STATE_BASE, 1, IMAGE(stateBase));
  place(Packet::SYSTEM_INSTRUCTION, 1, IMAGE(systemInstruction));
  place(Packet::CHROMA_KEY, CHROMA_KEY_COUNT, IMAGE(chromaKeys));
  place(Packet::CONSTANT_COLOR, 1, IMAGE(constantColor));
  place(Packet::DEPTH_BUFFER, 1, IMAGE(depthBuffer));
  place(Packet::DRAWING_RECTANGLE, 1, IMAGE(drawingRectangle));
  place(Packet::DEPTH_OFFSET_CLAMP, 1, IMAGE(depthOffsetClamp));
  place(Packet::LINE_STIPPLE, 1, IMAGE(lineStipple));
  place(Packet::POLYGON_STIPPLE_OFFSET, 1, IMAGE(polygonStippleOffset));
  place(Packet::POLYGON_STIPPLE_PATTERN, 1, IMAGE(polygonStipplePattern));
  place(Packet::PALETTE, 1, IMAGE(palette));
  place(Packet::INDEX_BUFFER, 1, IMAGE(indexBuffer));
  place(Packet::STATISTICS, 1, IMAGE(statistics));
  place(Packet::BINDING_TABLE_POINTERS, 1, IMAGE(bindingTablePointers));
  place(Packet::PIPELINED_POINTERS, 1, IMAGE(pipelinedPointers));
  place(Packet::URB_FENCE, 1, IMAGE(urbFence));
  place(Packet::CONSTANT_BUFFER, 1, IMAGE(constantBuffer));
  place(Packet::ANTIALIAS_PARAMETERS, 1, IMAGE(antialiasParameters));
  place(Packet::STREAM_INDEX, MAX_STREAM_OUTPUT_TARGETS, IMAGE(streamIndices));
  place(Packet::SEPARATE_STENCIL, 1, IMAGE(separateStencil));
  place(Packet::DEPTH_SUMMARY, 1, IMAGE(depthSummary));
  place(Packet::DEPTH_CLEAR_VALUE, 1, IMAGE(depthClearValue));
  place(Packet::FILTER_PARAMETERS, 1, IMAGE(filterParameters));
#undef IMAGE
  return spans;
}();

// These two complete the depth buffer's description, and are sent or dropped with it.
constexpr Packets DEPTH_COMPANIONS{Packet::SEPARATE_STENCIL, Packet::DEPTH_SUMMARY};

// Sending these does something even when their words are the same, or they were compared when they were built.
constexpr Packets NEVER_PRUNED =
    Packets{Packet::FLUSH, Packet::VERTEX_BUFFERS, Packet::VERTEX_ELEMENTS, Packet::URB_FENCE} | DEPTH_COMPANIONS |
    Packets::fromBits(valueOf(Packet::STREAM_INDEX) * ((1u << MAX_STREAM_OUTPUT_TARGETS) - 1));

// They point into the heaps, relative to the state bases.
constexpr Packets HEAP_POINTERS{Packet::BINDING_TABLE_POINTERS, Packet::PIPELINED_POINTERS, Packet::CONSTANT_BUFFER};

// The URB fence must not straddle a cache line.
constexpr u32 CACHE_LINE_BYTES = 64;

std::span<u8> imageOf(PacketImages& images, Packet packet) {
  const ImageSpan span = IMAGE_SPANS[indexOf(packet)];
  return {reinterpret_cast<u8*>(&images) + span.offset, span.bytes};
}

void writeZeros(u8*& cursor, u32 bytes) {
  std::memset(cursor, 0, bytes);
  cursor += bytes;
}

// A device that writes no addresses leaves the packets that hold them without a header. The fields that validation
// fills in beside the addresses must then not reach the chip, which would read them as commands.
bool hasHeader(std::span<const u8> image) {
  u32 header;
  std::memcpy(&header, image.data(), sizeof(header));
  return header != 0;
}

}  // namespace

void RenderContextP3467::pruneUnchangedState() {
  Packets& dirty = shadow().dirtyPackets;
  PacketImages& current = packets();
  PacketImages& sent = emittedShadow().packets;

  Packets comparable = dirty;
  comparable.clear(NEVER_PRUNED);
  forEachPacket(comparable, [&](Packet packet) {
    const std::span<const u8> image = imageOf(current, packet);
    if (std::memcmp(image.data(), imageOf(sent, packet).data(), image.size()) == 0) dirty.clear(packet);
  });
  if (!dirty.has(Packet::DEPTH_BUFFER)) dirty.clear(DEPTH_COMPANIONS);

  // A new fence takes the constants' entries away, and new constant entries need a new fence.
  if (dirty.has({Packet::CONSTANT_URB, Packet::URB_FENCE})) {
    packet::URB_REALLOCATE_CONSTANTS.set(current.urbFence, true);
    dirty |= {Packet::URB_FENCE, Packet::CONSTANT_BUFFER};
  }
  if (dirty.has(Packet::STATE_BASE)) {
    dirty |= HEAP_POINTERS;
    if (features().has(Feature::INVALIDATE_STATE_ON_BASE_CHANGE)) requestStateCacheInvalidate();
  }

  if (features().has(Feature::FLUSH_FOR_PIXEL_CONSTANTS) && needsFlushForPixelConstants()) {
    shadow().renderCacheFlushPending = true;
  }
  if (features().has(Feature::REALLOCATE_WHOLE_URB)) packet::URB_REALLOCATE.set(current.urbFence, ~0u);
  if (features().has(Feature::ALWAYS_SEND_CONSTANTS)) dirty |= {Packet::CONSTANT_URB, Packet::CONSTANT_BUFFER};
}

// The erratum: a kernel gets its source depth and constants while no depth buffer is at work.
bool RenderContextP3467::needsFlushForPixelConstants() const {
  const PsKernel* kernel = static_cast<const StateObjectManagerP3467*>(stateManager())->currentPsKernel();
  if (!kernel || !kernel->pixelFacts().usesSourceDepth) return false;
  if (!packet::CONSTANT_BUFFER_VALID.get(shadow().packets.constantBuffer)) return false;
  return !(api().depthTestEnable || api().depthWriteEnable) || !isBound(shadow().depthStencilView);
}

// The dirty packets, and those that they bring with them.
Packets RenderContextP3467::dueDirtyPackets() const {
  const HwStateShadow& s = shadow();
  Packets due = s.dirtyPackets;
  if (!due.any()) return due;
  if (s.vertexInput.elementCount == 0) due.clear(Packet::VERTEX_ELEMENTS);  // nothing was validated yet

  const bool flushesForFence = constantUrbChanged_ || features().has(Feature::FLUSH_BEFORE_URB_FENCE);
  if (due.has(Packet::PIPELINE_SELECT) || (due.has(Packet::URB_FENCE) && flushesForFence)) due |= Packet::FLUSH;

  const bool flushPending = s.renderCacheFlushPending || s.vertexStreamFlag;
  if (flushPending ||
      (due.has(HEAP_POINTERS) && device().getResourceTracker().sequence() % SEQUENCE_FENCE_INTERVAL == 0)) {
    due |= Packet::SEQUENCE_FENCE;
  }
  return due;
}

u32 RenderContextP3467::getDirtyStateSize() const {
  return sizeOf(dueDirtyPackets(), shadow().dirtyVertexBuffers, shadow().vertexInput.elementCount);
}

u32 RenderContextP3467::getFullStateSize() const {
  return sizeOf(platformPackets_ | Packet::SEQUENCE_FENCE, ALL_VERTEX_STREAMS, MAX_VERTEX_ELEMENTS);
}

bool RenderContextP3467::emitDirtyState(u8*& cursor) {
  if (!cursor || !hasPendingState()) return false;
  write(cursor, dueDirtyPackets(), shadow().dirtyVertexBuffers, shadow().vertexInput.elementCount);
  return true;
}

bool RenderContextP3467::emitAllState(u8*& cursor) {
  if (!cursor) return false;
  if (features().has(Feature::INVALIDATE_STATE_ON_BASE_CHANGE)) requestStateCacheInvalidate();
  packet::URB_REALLOCATE.set(packets().urbFence, ~0u);
  write(cursor, platformPackets_ | Packet::SEQUENCE_FENCE, ALL_VERTEX_STREAMS, MAX_VERTEX_ELEMENTS);
  return true;
}

u32 RenderContextP3467::sizeOf(Packets packets, u32 vertexBuffers, u32 vertexElements) const {
  u32 bytes = 0;
  forEachPacket(packets, [&](Packet packet) { bytes += IMAGE_SPANS[indexOf(packet)].bytes; });
  if (packets.has(Packet::CONSTANT_URB) && features().has(Feature::REPEAT_CONSTANT_URB_PACKET)) {
    bytes += sizeof(PacketImages::constantUrb);
  }
  if (packets.has(Packet::VERTEX_BUFFERS)) bytes += vertexBuffersSize(vertexBuffers);
  if (packets.has(Packet::VERTEX_ELEMENTS)) bytes += vertexElementsSize(vertexElements);
  if (packets.has(Packet::URB_FENCE) && addressed_) bytes += CACHE_LINE_BYTES;
  if (packets.has(Packet::SEQUENCE_FENCE)) bytes += device().getCommandStream().getPacketWriter().pipelineSyncSize();
  return bytes;
}

void RenderContextP3467::write(u8*& cursor, Packets packets, u32 vertexBuffers, u32 vertexElements) {
  PacketImages& current = shadow().packets;
  PacketImages& sent = emittedShadow().packets;
  if (packets.has({Packet::PIPELINE_SELECT, Packet::URB_FENCE})) constantUrbChanged_ = false;

  forEachPacket(packets, [&](Packet packet) {
    switch (packet) {
      case Packet::FLUSH:
        // What a flush was asked to do beyond the usual holds for that one only.
        writeWords(cursor, std::exchange(current.flush, baseShadow().packets.flush));
        return;
      case Packet::VERTEX_BUFFERS:
        return writeVertexBuffers(cursor, vertexBuffers, current.vertexBuffers, sent.vertexBuffers);
      case Packet::VERTEX_ELEMENTS: return writeVertexElements(cursor, {current.vertexElements.data(), vertexElements});
      case Packet::URB_FENCE: return writeUrbFence(cursor);
      case Packet::SEQUENCE_FENCE: return writeSequenceFence(cursor);
      case Packet::CONSTANT_URB:
        if (features().has(Feature::REPEAT_CONSTANT_URB_PACKET)) writeWords(cursor, current.constantUrb);
        constantUrbChanged_ = features().has(Feature::FLUSH_AFTER_CONSTANT_URB_CHANGE);
        break;
      default: break;
    }
    const std::span<const u8> image = imageOf(current, packet);
    std::memcpy(imageOf(sent, packet).data(), image.data(), image.size());
    if (hasHeader(image)) {
      std::memcpy(cursor, image.data(), image.size());
      cursor += image.size();
    } else {
      writeZeros(cursor, static_cast<u32>(image.size()));
    }
  });

  shadow().dirtyPackets = {};
  shadow().dirtyVertexBuffers = 0;
}

// The padding is a whole cache line wherever the cursor stands, so that the size is known beforehand.
void RenderContextP3467::writeUrbFence(u8*& cursor) {
  const auto before = static_cast<u32>(paddingTo(reinterpret_cast<std::uintptr_t>(cursor), CACHE_LINE_BYTES));
  if (addressed_) writeZeros(cursor, before);
  writeWords(cursor, emittedShadow().packets.urbFence = packets().urbFence);
  if (addressed_) writeZeros(cursor, CACHE_LINE_BYTES - before);
  packet::URB_REALLOCATE.set(packets().urbFence, 0);
}

void RenderContextP3467::writeSequenceFence(u8*& cursor) {
  const bool flushesRendering = std::exchange(shadow().renderCacheFlushPending, false);
  const bool flushesVertices = std::exchange(shadow().vertexStreamFlag, false);
  device().getResourceTracker().writeFence(
      cursor, (flushesRendering ? flush::RENDER_CACHE : 0) | (flushesVertices ? flush::VERTEX_CACHE : 0));
}

}  // namespace norl3d
