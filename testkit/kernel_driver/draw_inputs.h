#pragma once

#include <set>

#include "testkit/batch/chip_state.h"
#include "testkit/kernel_driver/graphics_memory.h"

namespace testkit {

// What the draws of a batch would read if it ran now. A batch that runs late must find the same.
struct DrawInputs {
  // Throws when something that a draw needs is not there.
  DrawInputs(norl3d::PlatformId platform, const std::vector<Packet>& packets, GraphicsMemory& memory);

  std::vector<u8> vertices;
  std::vector<HeapReader::Snapshot> heapStates;
  std::set<u64> handles;  // of the memory of the vertices and the surfaces

  bool operator==(const DrawInputs&) const = default;

 private:
  void addVertices(const ChipState& state, const Packet& primitive, GraphicsMemory& memory);
  void addState(const ChipState& state, GraphicsMemory& memory);
};

}  // namespace testkit
