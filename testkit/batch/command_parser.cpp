/*
 * Every packet first updates the remembered chip state and is then carried out by its opcode:
 * primitives go to `onDraw`, and the packets that write memory go through `store` to the owner's
 * `memoryAt`. An exception on the way ends only that packet; its message joins `problems_` and the
 * next packet can still run.
 */
#include "testkit/batch/command_parser.h"

#include <cstring>
#include <stdexcept>

namespace testkit {

using norl3d::PlatformId;

void CommandParser::run(const Packet& packet) {
  try {
    execute(packet);
  } catch (const std::exception& error) {
    problems_.emplace_back(error.what());
  }
}

void CommandParser::execute(const Packet& packet) {
  const PlatformId platform = chip.platform();
  const std::size_t size = packet.words.size();
  auto trailingValue = [&] { return packet.words[size - 2] | u64{packet.words[size - 1]} << 32; };

  chip.apply(packet);
  if (packet.isPrimitive()) {
    if (onDraw) onDraw(packet);
  } else if (packet.opcode == op::PIPELINE_SYNC && platform != PlatformId::P2) {
    // Kind 1 stores the packet's own last two dwords, low one first, kind 2 the depth counter and
    // kind 3 the timestamp.
    const u64 values[] = {0, trailingValue(), pixelCount, timestamp};
    const u32 kind = packet[platform == PlatformId::P8 ? 1 : 0] >> 14 & 3;
    if (kind != 0) store(packet.words[size - 3] & ~7u, values[kind]);
  } else if (packet.opcode == op::STREAM_INDEX && platform != PlatformId::P2) {
    streamIndices[packet[1] >> 29 & 3] = packet[2];
  } else if (packet.opcode == op::STORE_DATA) {
    store(packet.words[size - 3], trailingValue());
  } else if (packet.opcode == op::STORE_REGISTER) {
    store(packet[2], registers[packet[1] >> (platform == PlatformId::P8 ? 1 : 2)], sizeof(u32));
  } else if (packet.opcode == op::COPY_BLOCK) {
    // The whole row is read before the first store, so source and destination may overlap.
    const Words row = readWords(memoryAt(packet[5]), (packet[2] & 0xFFFF) / sizeof(u32));
    for (u32 i = 0; i < row.size(); ++i) store(packet[3] + i * sizeof(u32), row[i], sizeof(u32));
  }
}

void CommandParser::store(u32 address, u64 value, u32 size) {
  const std::span<u8> memory = memoryAt(address);
  if (memory.size() < size) throw std::runtime_error("a store runs past the end of its buffer");
  std::memcpy(memory.data(), &value, size);
}

}  // namespace testkit
