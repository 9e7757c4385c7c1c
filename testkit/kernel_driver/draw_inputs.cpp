/*
 * Replays a batch's packets into a chip state and gathers what its primitives would read from the
 * graphics memory. The packets are walked in order, because a primitive reads the state that the
 * packets before it have left. Vertex bytes and heap snapshots are copied, so that two results can
 * be compared after the memory has changed. Addresses are looked up with GraphicsMemory::at(),
 * whose exception ends the construction.
 */
#include "testkit/kernel_driver/draw_inputs.h"

#include <algorithm>
#include <utility>

namespace testkit {
namespace {

using norl3d::PlatformId;

constexpr u32 NULL_SURFACE = 7;

// The vertex buffers that an element reads.
std::set<u32> fetchedBuffers(const ChipState& state) {
  constexpr u32 FROM_SOURCE = 1;
  const Words& elements = state.get(op::VERTEX_ELEMENTS);
  std::set<u32> buffers;
  // Dword 0 is passed over and the elements follow as pairs; the bound keeps half a pair from
  // being read.
  for (std::size_t dword = 1; dword + 1 < elements.size(); dword += 2) {
    if ((elements[dword + 1] >> 28 & 7) == FROM_SOURCE)
      buffers.insert(elements[dword] >> (state.platform() == PlatformId::P8 ? 26 : 27));
  }
  return buffers;
}

}  // namespace

DrawInputs::DrawInputs(PlatformId platform, const std::vector<Packet>& packets, GraphicsMemory& memory) {
  ChipState state(platform);
  bool hasNewState = false;
  for (const Packet& packet : packets) {
    if (packet.isPrimitive()) {
      // Vertices are added for every primitive, but the state only for the first one after a
      // change: two primitives in a row share one snapshot.
      addVertices(state, packet, memory);
      if (std::exchange(hasNewState, false)) addState(state, memory);
    } else {
      state.apply(packet);
      hasNewState = true;
    }
  }
}

void DrawInputs::addVertices(const ChipState& state, const Packet& primitive, GraphicsMemory& memory) {
  constexpr u32 PITCH = 0xFFF, LARGEST_ELEMENT = 16;
  for (u32 index : fetchedBuffers(state)) {
    const Words& buffer = state.get(op::VERTEX_BUFFERS, index);
    const u32 pitch = buffer[0] & PITCH;
    // With a pitch of 32, a first vertex of 10 starts 320 bytes into the buffer.
    const u64 first = buffer[1] + u64{pitch} * primitive[2];
    const Allocation& allocation = memory.at(first);
    const auto bytes = allocation.bytes.subspan(first - allocation.address);
    // With a pitch of 0 all vertices read the same element, so one of the largest size covers
    // them. The copy below stops at the allocation's end.
    const std::size_t size = pitch != 0 ? pitch * primitive[1] : LARGEST_ELEMENT;
    vertices.insert(vertices.end(), bytes.begin(), bytes.begin() + std::min(size, bytes.size()));
    handles.insert(allocation.handle);
  }
}

void DrawInputs::addState(const ChipState& state, GraphicsMemory& memory) {
  if (state.has(op::DEPTH_BUFFER)) {
    const Words& depth = state.get(op::DEPTH_BUFFER);
    // A null surface or a zero address names no memory, and looking it up could throw.
    if (depth[1] >> 29 != NULL_SURFACE && depth[2] != 0) handles.insert(memory.at(depth[2]).handle);
  }

  const HeapReader heaps(state, [&](u64 address) {
    const Allocation& heap = memory.at(address);
    return std::span<const u8>(heap.bytes.subspan(address - heap.address));
  });
  // The loop walks the snapshot just stored in heapStates. Surfaces are told from other states by
  // their names.
  for (const auto& [name, words] : heapStates.emplace_back(heaps.snapshot())) {
    const bool isSurface = name.find("surface") != std::string::npos && !words.empty();
    if (isSurface && words[0] >> 29 != NULL_SURFACE && words[1] != 0) handles.insert(memory.at(words[1]).handle);
  }
}

}  // namespace testkit
