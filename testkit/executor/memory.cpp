/*
 * Pairs every byte with a mask of its known bits, so that unwritten values can be moved about.
 * Loads, stores and copies carry the masks along, `u` faults on an incomplete dword, and the
 * vector functions translate between unknown dwords and undefined channels.
 */
#include "testkit/executor/memory.h"

#include <string>

#include "norl3d/mlib/arithmetic.h"

namespace testkit {

using native::CHANNEL_COUNT;

Memory Memory::of(std::span<const u32> words) {
  Memory memory;
  memory.growTo(static_cast<u32>(words.size_bytes()));
  memory.storeBytes(0, std::as_bytes(words));
  return memory;
}

void Memory::growTo(u32 size) {
  if (size > byteSize()) bytes_.resize(norl3d::alignUp(size, ROW_BYTES));
}

void Memory::checkRange(u32 address, u64 size) const {
  // The 64-bit size widens the sum, so an address near the top of 32 bits cannot wrap around to a
  // valid one.
  if (address + size > bytes_.size()) {
    throw KernelFault("access to row " + std::to_string(address / ROW_BYTES) + " of " + std::to_string(rows()));
  }
}

Word Memory::load(u32 address, u32 size) const {
  checkRange(address, size);
  // Starting from known zeros makes the bits above a short load known: written bytes 0x34, 0x12
  // load as 0x1234 with all 32 bits known.
  Word word = Word::of(0u);
  for (u32 i = size; i-- > 0;) {
    word.bits = word.bits << 8 | bytes_[address + i].bits;
    word.known = word.known << 8 | bytes_[address + i].known;
  }
  return word;
}

void Memory::store(u32 address, Word word, u32 size) {
  checkRange(address, size);
  for (u32 i = 0; i < size; ++i) {
    // Unknown bits are stored as zeros, so that comparing two memories does not depend on
    // leftovers in them.
    bytes_[address + i] = {static_cast<u8>((word.bits & word.known) >> 8 * i), static_cast<u8>(word.known >> 8 * i)};
  }
}

void Memory::storeBytes(u32 address, std::span<const std::byte> bytes) {
  checkRange(address, bytes.size());
  for (std::byte byte : bytes) bytes_[address++] = {static_cast<u8>(byte), 0xFF};
}

Memory Memory::copyRows(u32 first, u32 count) const {
  checkRange(first * ROW_BYTES, count * ROW_BYTES);
  Memory copy;
  copy.bytes_.assign(bytes_.begin() + first * ROW_BYTES, bytes_.begin() + (first + count) * ROW_BYTES);
  return copy;
}

u32 Memory::u(u32 row, u32 dword) const {
  const Word word = at(row, dword);
  if (!word.isKnown()) {
    throw KernelFault("dword " + std::to_string(dword) + " of row " + std::to_string(row) +
                      " holds an unwritten value");
  }
  return word.bits;
}

ShaderValue Memory::vector(u32 row, u32 index) const {
  ShaderValue value;
  for (u32 channel = 0; channel < CHANNEL_COUNT; ++channel) {
    const Word word = at(row, index * CHANNEL_COUNT + channel);
    // One unwritten byte is enough to leave the whole channel undefined.
    if (!word.isKnown()) continue;
    value.bits[channel] = word.bits;
    value.defined = static_cast<decltype(value.defined)>(value.defined | 1u << channel);
  }
  return value;
}

void Memory::setVector(u32 row, u32 index, const ShaderValue& value) {
  for (u32 channel = 0; channel < CHANNEL_COUNT; ++channel) {
    // An undefined channel overwrites its dword as unknown instead of leaving the old value there.
    put(row, index * CHANNEL_COUNT + channel, value.isDefined(channel) ? Word::of(value.bits[channel]) : Word{});
  }
}

}  // namespace testkit
