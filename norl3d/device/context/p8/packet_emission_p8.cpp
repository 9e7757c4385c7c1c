// Writing platform 8's state packets into the batch.

#include <algorithm>

#include "norl3d/device/command_stream.h"
#include "norl3d/device/context/p8/render_context_p8.h"
#include "norl3d/device/hal_device.h"
#include "norl3d/device/resource_tracker.h"

namespace norl3d {
namespace {

using enum PacketP8;

// Sending these does something even when their words are the same, or they were compared when they were built.
constexpr PacketsP8 NEVER_PRUNED{FLUSH, VERTEX_BUFFERS, VERTEX_ELEMENTS, SCISSOR_POINTER, DEPTH_SUMMARY};

// These stay marked until they are pruned, and only ever go out behind other packets.
constexpr PacketsP8 TRAILERS{SEPARATE_STENCIL, DEPTH_SUMMARY, URB};

// They point at heap space that can be reused once the chip has passed them.
constexpr PacketsP8 HEAP_POINTERS{VS_CONSTANTS, GS_CONSTANTS, PS_CONSTANTS, BINDING_TABLE_POINTERS};

constexpr PacketsP8 EVERYTHING{ALL, SEQUENCE_FENCE};

}  // namespace

bool RenderContextP8::hasPendingState() const { return !TRAILERS.hasAll(shadow().dirtyPackets); }

void RenderContextP8::pruneUnchangedState() {
  if (!hasPendingState()) return;
  PacketsP8& dirty = shadow().dirtyPackets;
  PacketsP8 comparable = dirty;
  comparable.clear(NEVER_PRUNED);
  forEachPacket(comparable, [&](PacketP8 packet) {
    if (std::ranges::equal(image(packet), emittedShadow().packets[packet])) dirty.clear(packet);
  });
}

// The packet cannot be empty.
PacketsP8 RenderContextP8::withoutEmptyElements(PacketsP8 packets) const {
  if (shadow().vertexInput.elementCount == 0) packets.clear(VERTEX_ELEMENTS);
  return packets;
}

// The dirty packets, and those that they bring with them.
PacketsP8 RenderContextP8::dueDirtyPackets() const {
  if (!hasPendingState()) return {};
  const HwStateShadowP8& s = shadow();
  PacketsP8 due = withoutEmptyElements(s.dirtyPackets);
  if (due.has(PIPELINE_SELECT)) due |= FLUSH;
  if (s.fenceFlushFlags != 0 || s.vertexStreamFlag ||
      (due.has(HEAP_POINTERS) && device().getResourceTracker().sequence() % SEQUENCE_FENCE_INTERVAL == 0)) {
    due |= SEQUENCE_FENCE;
  }
  return due;
}

u32 RenderContextP8::getDirtyStateSize() const { return sizeOf(dueDirtyPackets(), shadow().dirtyVertexBuffers); }

u32 RenderContextP8::getFullStateSize() const { return sizeOf(withoutEmptyElements(EVERYTHING), ALL_VERTEX_STREAMS); }

bool RenderContextP8::emitDirtyState(u8*& cursor) {
  if (!cursor || !hasPendingState()) return false;
  write(cursor, dueDirtyPackets(), shadow().dirtyVertexBuffers);
  return true;
}

bool RenderContextP8::emitAllState(u8*& cursor) {
  if (!cursor) return false;
  write(cursor, withoutEmptyElements(EVERYTHING), ALL_VERTEX_STREAMS);
  return true;
}

u32 RenderContextP8::sizeOf(PacketsP8 packets, u32 vertexBuffers) const {
  const CommandPacketWriter& writer = device().getCommandStream().getPacketWriter();
  u32 bytes = 0;
  forEachPacket(packets, [&](PacketP8 packet) { bytes += static_cast<u32>(shadow().packets[packet].size_bytes()); });
  if (packets.has(FLUSH)) bytes += writer.flushSize();
  if (packets.has(VERTEX_BUFFERS)) bytes += vertexBuffersSize(vertexBuffers);
  if (packets.has(VERTEX_ELEMENTS)) bytes += vertexElementsSize(shadow().vertexInput.elementCount);
  if (packets.has(SEQUENCE_FENCE)) bytes += writer.pipelineSyncSize();
  return bytes;
}

void RenderContextP8::write(u8*& cursor, PacketsP8 packets, u32 vertexBuffers) {
  HwStateShadowP8& s = shadow();
  HwStateShadowP8& sent = emittedShadow();
  forEachPacket(packets, [&](PacketP8 packet) {
    switch (packet) {
      case FLUSH:
        // What a flush was asked to do beyond the usual holds for that one only.
        return device().getCommandStream().getPacketWriter().writeFlush(
            cursor, std::exchange(s.flushFlags, HwStateShadowP8::DEFAULT_FLUSH_FLAGS));
      case VERTEX_BUFFERS: return writeVertexBuffers(cursor, vertexBuffers, s.vertexBuffers, sent.vertexBuffers);
      case VERTEX_ELEMENTS: return writeVertexElements(cursor, {s.fetchedElements.data(), s.vertexInput.elementCount});
      case SEQUENCE_FENCE:
        if (std::exchange(s.vertexStreamFlag, false)) requestFenceFlush(flush::VERTEX_CACHE);
        return device().getResourceTracker().writeFence(cursor, std::exchange(s.fenceFlushFlags, 0));
      default:
        std::ranges::copy(s.packets[packet], sent.packets[packet].begin());
        writeWords(cursor, s.packets[packet]);
    }
  });
  s.dirtyPackets = s.dirtyPackets & TRAILERS;
  s.dirtyVertexBuffers = 0;
}

}  // namespace norl3d
