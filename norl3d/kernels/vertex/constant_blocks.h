#pragma once

#include <array>
#include <map>
#include <optional>
#include <vector>

#include "norl3d/kernels/vertex/resident_value.h"
#include "norl3d/kernels/vertex/temp_registers.h"

namespace norl3d {

// A program's reads of constant buffers, grouped so that one message serves all the reads of neighbouring constants.
// A block is loaded as early as registers and its index allow, but never where a vertex could miss the load; its
// registers go back one by one with their last reads.
class ConstantBlocks {
 public:
  ConstantBlocks(VsNativeWriter& code, const ProgramAnalysis& analysis, const TempRegisters& temps,
                 const BindingTableLayout& bindings);

  // Whether a largest block of this kind, and the temporaries around its load, still fit into the budget.
  bool hasRoomForBlock(bool indexed) const;

  // The direct blocks, at the program's start.
  void loadConstantBlocks();
  // The indexed blocks whose index this instruction has just given its value.
  void loadReadyConstantBlocks(u32 at);

  // Counts one read. Nothing if no block can serve it, and it must be loaded with loadConstantDirect().
  std::optional<ResidentValue> read(u32 at, u32 slot);
  void loadConstantDirect(const NativeOperand& target, const TokenOperand& constant);

 private:
  static constexpr u32 MAX_BLOCK_SIZE = 8;

  struct ConstantBlock {
    u32 buffer = 0;
    i32 firstOffset = 0;  // of element 0
    std::optional<TokenRegister> address;
    std::array<u32, MAX_BLOCK_SIZE> useCounts{};  // of the reads still to come

    bool isLoaded = false;
    u32 firstLoaded = 0;  // the element at the start of `registers`
    Temporary registers = Temporary();

    // An indexed constant differs between the vertices.
    u32 elementsPerRegister() const { return address ? 1 : 2; }
    i32 loadedOffset() const { return static_cast<i32>(static_cast<u32>(firstOffset) + firstLoaded); }
  };

  struct Read {
    u32 block;
    u32 element;
  };

  u32 largestSize(bool indexed) const;
  void groupReads();

  // Takes the registers for what is still to be read of the block, and returns their count; 0 if there are none.
  u32 place(ConstantBlock& block);
  void loadConstantBlock(ConstantBlock& block);
  void sendBlockRead(const ConstantBlock& block, u32 registerCount, const NativeOperand& header, u32 m);
  void sendIndexedRead(const NativeOperand& target, u32 registerCount, u32 buffer, const TokenRegister& address,
                       i32 offset);
  DataPortReadMessage fromBuffer(u32 buffer, DataPortReadMessage message) const;

  VsNativeWriter& code_;
  const ProgramAnalysis& analysis_;
  const TempRegisters& temps_;
  const BindingTableLayout& bindings_;

  std::vector<ConstantBlock> blocks_;  // in the order of their first reads
  std::vector<std::array<Read, TokenInstruction::MAX_SOURCES>> reads_;
  std::multimap<u32, u32> blocksByIndexWriter_;
};

}  // namespace norl3d
