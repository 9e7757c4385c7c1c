#pragma once

#include <optional>
#include <vector>

#include "norl3d/core/kernel_keys.h"
#include "norl3d/kernels/vertex/vs_native_writer.h"
#include "norl3d/tokens/token_program.h"

namespace norl3d {

// A program's inputs or outputs, in the order of their indices. Only declared ones have a register.
class AttributeRegisters {
 public:
  // The table must be reserved apart, since it lies before the registers that the unit fills.
  void reserveAddressTable(VsNativeWriter& code, const DeclarationSet& declared);
  void reserve(VsNativeWriter& code, const DeclarationSet& declared);
  void setupAddressTable(VsNativeWriter& code, const DeclarationSet& declared) const;

  std::optional<NativeOperand> find(u32 index) const {
    return index < registers_.size() ? registers_[index] : std::nullopt;
  }
  NativeOperand first() const { return first_; }
  u32 count() const { return count_; }

  // The 16-bit address of each index's register, for a program that indexes them at run time.
  const std::optional<NativeOperand>& addressTable() const { return addressTable_; }

 private:
  NativeOperand first_;
  u32 count_ = 0;
  std::vector<std::optional<NativeOperand>> registers_;
  std::optional<NativeOperand> addressTable_;
};

// The registers that have one meaning for the whole of a vertex thread: those that the unit fills, and those that go
// out to the URB.
struct VertexPayload {
  // The program's pushed constant, the same for both vertices.
  std::optional<NativeOperand> pushedConstant(u32 index) const;

  // The bounds of the point size in x and y, the replacement depth in z; if the key asks for either.
  NativeOperand vertexConstant;
  NativeOperand firstPushedConstant;
  u32 pushedConstantCount = 0;

  AttributeRegisters inputs;
  AttributeRegisters outputs;

  // The first row of the vertex's record. Without a program it comes in with the vertex, and only it goes out again.
  NativeOperand vertexHeader;
  std::optional<NativeOperand> fetchedHeaderPosition;

  std::optional<u32> positionOutput;
  std::optional<NativeOperand> position;
  // These read their one channel in all four.
  std::optional<NativeOperand> pointSize;
  std::vector<NativeOperand> clipDistances;
};

// Lays the payload out from register 0 on, tells `facts` about it, and writes the code that fills its address tables.
VertexPayload assignPayload(VsNativeWriter& code, const TokenProgram* program, const VertexKey& key, UnitFacts& facts);

}  // namespace norl3d
