#pragma once

#include <array>

#include "testkit/batch/chip_state.h"
#include "testkit/batch/topology_code.h"

namespace testkit {

// The four words of each vertex element, in the order of the elements.
using FetchedVertex = std::vector<std::array<u32, 4>>;

TopologyCode topologyOf(const Packet& primitive);

// What the chip's vertex fetcher reads for one instance of a primitive of consecutive vertices, whose elements have
// 32-bit components. Throws at any other, and at a vertex outside its buffer.
std::vector<FetchedVertex> fetchVertices(const ChipState& state, const Packet& primitive, const MemoryReader& memory);

}  // namespace testkit
