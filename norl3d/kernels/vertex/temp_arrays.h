#pragma once

#include <vector>

#include "norl3d/kernels/vertex/temp_registers.h"

namespace norl3d {

// A program's temporary arrays, one after the other in the thread's scratch space. An element is one register long,
// with a half for each vertex.
class TempArrays {
 public:
  // Refuses arrays that no scratch space holds.
  TempArrays(VsNativeWriter& code, const TempArrayUsageSet& declared, const TempRegisters& temps);

  u32 scratchRows() const { return scratchRows_; }

  // Before the first access.
  void setupScratchHeader();

  void loadIndexedTemp(const NativeOperand& target, const TokenOperand& element);
  void storeRelativeDestination(const TokenOperand& element, const NativeOperand& data, NativePredicate predicate);

 private:
  // Fills message register m + 1 with both vertices' offsets, and returns what the send must copy into m.
  NativeOperand addressElement(const TokenOperand& element, u32 m);

  VsNativeWriter& code_;
  const TempArrayUsageSet& declared_;
  const TempRegisters& temps_;
  std::vector<u32> firstRows_;
  u32 scratchRows_ = 0;
  Temporary vertexOffsets_;  // where each vertex's half starts within an element
};

}  // namespace norl3d
