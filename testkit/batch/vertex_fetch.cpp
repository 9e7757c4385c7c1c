/*
 * Builds the vertices of a draw from the remembered state: for each vertex it walks the element
 * descriptions, and each component's control picks buffer data, a constant or the vertex's number.
 * Buffer data is read through the caller's `MemoryReader` after checks against the buffer's limit
 * and pitch.
 */
#include "testkit/batch/vertex_fetch.h"

#include <bit>
#include <stdexcept>

#include "norl3d/mlib/bit_field.h"

namespace testkit {
namespace {

using norl3d::PlatformId;

enum Control : u32 { SOURCE = 1, ONE = 3, VERTEX_ID = 5 };

u32 wordsOfFormat(u32 code) {
  switch (code) {
    case 0x000: return 4;
    case 0x040: return 3;
    case 0x085: return 2;
    case 0x0D7:
    case 0x0D8: return 1;
    default: throw std::runtime_error("a vertex element of format " + std::to_string(code));
  }
}

Words readElement(const ChipState& state, u32 description, u32 vertex, const MemoryReader& memory) {
  const Words& buffer = state.get(op::VERTEX_BUFFERS, description >> (state.platform() == PlatformId::P8 ? 26 : 27));
  const u32 pitch = buffer[0] & 0xFFF;
  const u32 offset = description & 0x7FF;
  const u32 words = wordsOfFormat(description >> 16 & 0x1FF);
  const u64 address = buffer[1] + u64{vertex} * pitch + offset;
  const bool limitIsAddress = state.platform() >= PlatformId::P7;
  // From platform 7 on the limit is the address of the last valid byte, so three words at 0x1000
  // need a limit of at least 0x100B; before that it is the last valid vertex number.
  if (limitIsAddress ? address + words * sizeof(u32) - 1 > buffer[2] : vertex > buffer[2]) {
    throw std::runtime_error("a vertex lies outside its buffer");
  }
  // Pitch 0 gives every vertex the same bytes, so there is no vertex size to keep within.
  if (pitch != 0 && offset + words * sizeof(u32) > pitch) throw std::runtime_error("an element outside its vertex");
  return readWords(memory(address), words);
}

}  // namespace

TopologyCode topologyOf(const Packet& primitive) {
  constexpr norl3d::Field TOPOLOGY{0, 14, 10};
  return TOPOLOGY.get<TopologyCode>(primitive);
}

std::vector<FetchedVertex> fetchVertices(const ChipState& state, const Packet& primitive, const MemoryReader& memory) {
  const bool isIndexed = primitive[0] >> 15 & 1;
  if (isIndexed || primitive[3] != 1) throw std::runtime_error("not one instance of consecutive vertices");
  const Words& elements = state.get(op::VERTEX_ELEMENTS);
  const u32 validBit = state.platform() == PlatformId::P8 ? 25 : 26;

  std::vector<FetchedVertex> vertices(primitive[1]);
  for (u32 index = primitive[2]; FetchedVertex & vertex : vertices) {
    // Elements are pairs of dwords after the header, and the first one without its valid bit ends
    // the list.
    for (std::size_t dword = 1; dword + 1 < elements.size() && (elements[dword] >> validBit & 1); dword += 2) {
      Words source;
      std::array<u32, 4>& value = vertex.emplace_back();
      for (u32 component = 0; component < value.size(); ++component) {
        // Controls lie four bits apart, from bit 28 for component 0 down to bit 16 for component
        // 3. A control that none of the tests below matches leaves the component 0.
        const u32 control = elements[dword + 1] >> (28 - 4 * component) & 7;
        // Read at most once an element, and only if a component asks for it, so an element of
        // constants needs no vertex buffer.
        if (control == SOURCE && source.empty()) source = readElement(state, elements[dword], index, memory);
        if (control == SOURCE) value[component] = source.at(component);
        if (control == ONE) value[component] = std::bit_cast<u32>(1.0f);
        if (control == VERTEX_ID) value[component] = index;
      }
    }
    ++index;
  }
  return vertices;
}

}  // namespace testkit
