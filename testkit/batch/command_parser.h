#pragma once

#include <array>

#include "testkit/batch/chip_state.h"

namespace testkit {

// The front of the chip: it remembers state packets, carries out stores and hands primitives on. Whoever owns the
// memory derives from it.
class CommandParser {
 public:
  // What the chip's counters read. The chip model moves the depth counter on by each sample that passes the stencil and
  // depth tests while the pixel unit's statistics are on; `onDraw` may move either on.
  u64 pixelCount = 0;
  u64 timestamp = 0;
  std::map<u32, u32> registers;
  // Where the geometry unit streams the next vertex of each buffer. A stream index packet sets one; the unit moves them
  // on as its threads stream vertices out.
  std::array<u32, 4> streamIndices{};
  // Runs for each primitive of a running batch. `chip` has the state that it draws with.
  std::function<void(const Packet& primitive)> onDraw;
  ChipState chip;

  // The bytes from a graphics address to the end of its allocation. Throws for an address that has none.
  virtual std::span<u8> memoryAt(u64 address) = 0;
  MemoryReader reader() {
    return [this](u64 address) { return std::span<const u8>(memoryAt(address)); };
  }

  // Misuse, and whatever went wrong in running a batch.
  const std::vector<std::string>& problems() const { return problems_; }

 protected:
  explicit CommandParser(norl3d::PlatformId platform) : chip(platform) {}
  ~CommandParser() = default;

  // What the packet throws becomes a problem.
  void run(const Packet& packet);

  std::vector<std::string> problems_;

 private:
  void execute(const Packet& packet);
  void store(u32 address, u64 value, u32 size = sizeof(u64));
};

}  // namespace testkit
