#pragma once

#include <bit>
#include <span>
#include <stdexcept>
#include <vector>

#include "testkit/executor/instruction_format.h"
#include "testkit/tokens/shader_value.h"

namespace testkit {

// The kernel did something that has no meaning, or that the executor does not know.
class KernelFault : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Up to 32 bits, and which of them are known. Bits that were never written, and whatever is computed from them, are
// not: kernels may carry such values around, but nothing may depend on one.
struct Word {
  u32 bits = 0;
  u32 known = 0;

  template <typename T>
  static Word of(T value) {
    return {std::bit_cast<u32>(value), ~0u};
  }
  bool isKnown() const { return known == ~0u; }
  float f() const { return std::bit_cast<float>(bits); }
  bool operator==(const Word&) const = default;
};

// A register file, a message or a surface: 32-byte rows that start out unknown. Any access beyond it is a fault.
class Memory {
 public:
  static constexpr u32 ROW_BYTES = native::REGISTER_BYTES;
  static constexpr u32 ROW_DWORDS = ROW_BYTES / sizeof(u32);

  explicit Memory(u32 rows = 0) : bytes_(rows * ROW_BYTES) {}

  // As many rows as the words need.
  static Memory of(std::span<const u32> words);

  u32 byteSize() const { return static_cast<u32>(bytes_.size()); }
  u32 rows() const { return byteSize() / ROW_BYTES; }
  void growTo(u32 byteSize);

  // The bits above `size` bytes load as known zeros.
  Word load(u32 address, u32 size = sizeof(u32)) const;
  void store(u32 address, Word word, u32 size = sizeof(u32));
  void storeBytes(u32 address, std::span<const std::byte> bytes);
  Memory copyRows(u32 first, u32 count) const;

  // By row and dword; the dword may run on into the following rows.
  Word at(u32 row, u32 dword) const { return load(addressOf(row, dword)); }
  void put(u32 row, u32 dword, Word word) { store(addressOf(row, dword), word); }
  template <typename T>
  void set(u32 row, u32 dword, T value) {
    put(row, dword, Word::of(value));
  }
  template <typename T>
  void fill(u32 row, T value) {
    for (u32 dword = 0; dword < ROW_DWORDS; ++dword) set(row, dword, value);
  }

  // Reading an unknown dword through these is a fault.
  u32 u(u32 row, u32 dword) const;
  i32 i(u32 row, u32 dword) const { return static_cast<i32>(u(row, dword)); }
  float f(u32 row, u32 dword) const { return std::bit_cast<float>(u(row, dword)); }

  // By row and 4-vector, two to a row; the vector may run on into the following rows.
  ShaderValue vector(u32 row, u32 index) const;
  void setVector(u32 row, u32 index, const ShaderValue& value);

  bool operator==(const Memory&) const = default;

 private:
  struct Byte {
    u8 bits = 0;
    u8 known = 0;
    bool operator==(const Byte&) const = default;
  };

  static u32 addressOf(u32 row, u32 dword) { return row * ROW_BYTES + dword * u32{sizeof(u32)}; }
  void checkRange(u32 address, u64 size) const;

  std::vector<Byte> bytes_;
};

}  // namespace testkit
