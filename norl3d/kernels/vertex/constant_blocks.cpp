/*
 * Decides which constants are loaded together, when, and how long their registers stay taken. The
 * constructor walks the program once, assigns each read of a constant buffer to a block and counts
 * the reads of each element. Direct blocks are loaded at the start, indexed ones after the
 * instruction that writes their index, and what is left at its first read. Each read() lowers a
 * count, and a register is given up when its elements have no reads left. The counts also
 * determine what a load fetches, so read() must be called once for each read, in program order.
 */
#include "norl3d/kernels/vertex/constant_blocks.h"

#include <algorithm>
#include <bit>
#include <span>
#include <tuple>

#include "norl3d/compiler/native/data_port_message.h"

namespace norl3d {

using namespace data_port;
using namespace isa;

namespace {

// Stands for an index that no instruction has written so far. It matches no instruction number, so
// such a block waits for its first read.
constexpr u32 NO_WRITER = ~0u;

std::span<const u32> allowedSizes(const KernelLimits& limits, bool indexed) {
  if (indexed) return limits.indexedConstantBlockSizes;
  return limits.directConstantBlockSizes;
}

// No block holds offsets of both signs: the negative ones end at 0, -size, -2 * size and so on.
i32 firstOffsetOfBlock(i32 offset, u32 size) {
  // The remainder has the sign of the offset. With size 8, offset 13 gives 8, for the block 8 to
  // 15; offset -3 gives 0 here and -7 below, for the block -7 to 0.
  const i32 towardsZero = offset - offset % static_cast<i32>(size);
  return offset >= 0 ? towardsZero : static_cast<i32>(static_cast<u32>(towardsZero) - (size - 1));
}

u32 byteOffsetOf(i32 constant) { return static_cast<u32>(constant) * OWORD_BYTES; }

}  // namespace

ConstantBlocks::ConstantBlocks(VsNativeWriter& code, const ProgramAnalysis& analysis, const TempRegisters& temps,
                               const BindingTableLayout& bindings)
    : code_(code), analysis_(analysis), temps_(temps), bindings_(bindings), reads_(analysis.code().size()) {
  groupReads();
}

u32 ConstantBlocks::largestSize(bool indexed) const {
  // The cap keeps element numbers within useCounts.
  return std::min(std::ranges::max(allowedSizes(code_.kernelLimits(), indexed)), MAX_BLOCK_SIZE);
}

bool ConstantBlocks::hasRoomForBlock(bool indexed) const {
  constexpr u32 HEADER_AND_INDEX = 2;
  // For a largest size of 8 this asks for 18 registers, more than the 4 of a direct or the 8 of an
  // indexed block of that size.
  return code_.isWithinBudget(2 * largestSize(indexed) + HEADER_AND_INDEX);
}

// Indexed reads share a block only while their index has the same value, that is, the same last writer.
void ConstantBlocks::groupReads() {
  using IndexValue = std::tuple<u32, u32, u32>;  // temporary, channel, writer
  std::map<std::tuple<u32, i32, std::optional<IndexValue>>, u32> blockOf;
  // Kept per temporary and not per channel: a write to y also starts a new value for an index in
  // x, which at worst splits a block.
  std::vector<u32> lastWriter(analysis_.temps().size(), NO_WRITER);

  for (u32 at = 0; at < reads_.size(); ++at) {
    const TokenInstruction& instruction = analysis_.code()[at];
    for (u32 slot = 0; slot < instruction.getSourceCount(); ++slot) {
      const TokenOperand& source = instruction.sources[slot];
      if (source.file != FILE_CONSTANT_BUFFER) continue;
      const std::optional<TokenRegister>& address = source.address;
      const u32 offset = source.offset.value_or(0);
      const i32 firstOffset = firstOffsetOfBlock(static_cast<i32>(offset), largestSize(address.has_value()));
      std::optional<IndexValue> index;
      if (address) index = {address->index, address->swizzle[CHANNEL_X], lastWriter[address->index]};

      const auto [entry, isNew] =
          blockOf.try_emplace({source.index, firstOffset, index}, static_cast<u32>(blocks_.size()));
      // The number entered in the map is the size of blocks_ before this push, and so the position
      // of the new block.
      if (isNew) blocks_.push_back({.buffer = source.index, .firstOffset = firstOffset, .address = address});
      if (isNew && address) blocksByIndexWriter_.emplace(lastWriter[address->index], entry->second);
      // The unsigned subtraction also works for negative offsets: -3 in the block that starts at
      // -7 is element 4.
      const Read& read = reads_[at][slot] = {entry->second, offset - static_cast<u32>(firstOffset)};
      ++blocks_[read.block].useCounts[read.element];
    }
    // Destinations come after the sources, since an instruction that overwrites its own index
    // still reads with the old value.
    for (const TokenOperand& destination : instruction.usedDestinations()) {
      if (destination.isPlainTemp()) lastWriter[destination.index] = at;
    }
  }
}

u32 ConstantBlocks::place(ConstantBlock& block) {
  u32 wanted = 0;
  // One bit for each element still to be read. With reads left of elements 2 and 5, the mask is
  // 0b100100, firstLoaded is 2 and the span is 4. At least one read must be left, or there would
  // be no first element.
  for (u32 element = 0; element < MAX_BLOCK_SIZE; ++element) wanted |= u32{block.useCounts[element] != 0} << element;
  block.firstLoaded = static_cast<u32>(std::countr_zero(wanted));
  const u32 span = static_cast<u32>(std::bit_width(wanted)) - block.firstLoaded;
  // The smallest size that covers the span. The search relies on the sizes being in ascending
  // order.
  const u32 size = *std::ranges::lower_bound(allowedSizes(code_.kernelLimits(), block.address.has_value()), span);

  const u32 registerCount = size / block.elementsPerRegister();
  block.registers = code_.registers().takeTempBlock(registerCount);
  // If no registers were available, the block stays unloaded, and a later read() tries again.
  block.isLoaded = block.registers.holdsRegisters();
  return block.isLoaded ? registerCount : 0;
}

// All the headers are built before the first is sent, so that no send waits for its own.
void ConstantBlocks::loadConstantBlocks() {
  struct WaitingLoad {
    const ConstantBlock& block;
    u32 registerCount;
    Temporary header;
  };
  std::vector<WaitingLoad> waiting;
  // If there could be a message register for each block, the headers are built right there;
  // otherwise they wait in temporaries.
  const bool headersFitMessageRegisters = blocks_.size() + 1 < code_.kernelLimits().maxMessageRegisters;

  for (ConstantBlock& block : blocks_) {
    // Blocks that are passed over here are not lost: read() loads them at their first use if it
    // can.
    if (!hasRoomForBlock(false)) break;
    // An indexed block cannot be loaded yet, as its index may still have to be computed.
    const u32 registerCount = block.address ? 0 : place(block);
    if (registerCount == 0) continue;
    if (block.loadedOffset() == 0) {
      sendBlockRead(block, registerCount, THREAD_HEADER, code_.takeMessageRegisters());
      continue;
    }
    Temporary header = headersFitMessageRegisters ? Temporary(mrf(code_.takeMessageRegisters())) : code_.takeTemp();
    code_.buildHeader(header, byteOffsetOf(block.loadedOffset()));
    waiting.push_back({block, registerCount, std::move(header)});
  }
  for (const auto& [block, registerCount, header] : waiting) {
    // This header is already in its message register, so the send gets a null source.
    if (header.isMrf()) {
      sendBlockRead(block, registerCount, nullReg(), header.number);
    } else {
      sendBlockRead(block, registerCount, header, code_.takeMessageRegisters());
    }
  }
}

void ConstantBlocks::loadReadyConstantBlocks(u32 at) {
  // Within flow control a vertex may be inactive and would miss the load, although it might read
  // the block later.
  if (code_.isInFlow()) return;
  const auto [first, last] = blocksByIndexWriter_.equal_range(at);
  for (auto entry = first; entry != last && hasRoomForBlock(true); ++entry) {
    ConstantBlock& block = blocks_[entry->second];
    // If a later loop writes the index again, an early load would be of little use: read() drops
    // such a block inside a loop.
    const bool changesInLaterLoop = analysis_.temps()[block.address->index].lastWriteInLoop > at;
    if (!changesInLaterLoop) loadConstantBlock(block);
  }
}

void ConstantBlocks::loadConstantBlock(ConstantBlock& block) {
  const u32 registerCount = place(block);
  if (registerCount == 0) return;
  if (block.address) {
    sendIndexedRead(block.registers, registerCount, block.buffer, *block.address, block.loadedOffset());
    return;
  }
  // The thread header serves as it is for offset 0. Any other offset needs a header built for it.
  const Temporary header = block.loadedOffset() == 0 ? Temporary(THREAD_HEADER)
                                                     : code_.takeMessageHeader(byteOffsetOf(block.loadedOffset()));
  sendBlockRead(block, registerCount, header, code_.takeMessageRegisters());
}

std::optional<ResidentValue> ConstantBlocks::read(u32 at, u32 slot) {
  const auto [blockIndex, element] = reads_[at][slot];
  ConstantBlock& block = blocks_[blockIndex];
  // A loop may come round to this read with another index.
  if (block.address && code_.loopDepth() != 0 && analysis_.temps()[block.address->index].lastWriteInLoop) {
    // The old contents are given up. The block is then loaded anew, or, within flow control, the
    // caller gets nothing and has to load the constant directly.
    block.isLoaded = false;
    block.registers.release();
  }
  // This comes before the count is lowered, because place() must still see the current read as
  // outstanding.
  if (!block.isLoaded && !code_.isInFlow()) loadConstantBlock(block);
  --block.useCounts[element];
  if (!block.isLoaded) return std::nullopt;

  const u32 distance = element - block.firstLoaded;
  // An indexed constant has a register to itself, while direct ones lie two to a register, so
  // distance 3 is the second one in register 1.
  ResidentValue value{block.address ? block.registers.next(distance) : sharedVector(block.registers, distance)};
  const auto isSpent = [&](u32 each) { return each >= MAX_BLOCK_SIZE || block.useCounts[each] == 0; };
  // A direct register is free when both of its constants are spent. With firstLoaded 2, element 5
  // has distance 3, and its neighbour at distance 2 is element 4. A neighbour beyond the block has
  // no count and is taken as spent.
  if (isSpent(element) && (block.address || isSpent(block.firstLoaded + (distance ^ 1)))) {
    // The register leaves the block but travels with the value, so that it is not reused before
    // the caller has read it.
    value.spent = block.registers.split(distance / block.elementsPerRegister());
  }
  // What is left then are the registers that nothing ever read.
  if (std::ranges::count(block.useCounts, 0u) == MAX_BLOCK_SIZE) block.registers.release();
  return value;
}

void ConstantBlocks::loadConstantDirect(const NativeOperand& target, const TokenOperand& constant) {
  const auto offset = static_cast<i32>(constant.offset.value_or(0));
  if (constant.address) return sendIndexedRead(target, 1, constant.index, *constant.address, offset);
  const u32 m = code_.takeMessageRegisters(2);
  // The offset is written whichever channels are enabled, so it is complete within flow control
  // too.
  code_.vectors().mov(mrf(m + 1).ud(), immUD(byteOffsetOf(offset))).noMask();
  code_.vectors().send(target.ud(), m, THREAD_HEADER, fromBuffer(constant.index, dualRead(1)));
}

void ConstantBlocks::sendBlockRead(const ConstantBlock& block, u32 registerCount, const NativeOperand& header, u32 m) {
  constexpr u32 WORDS = REGISTER_BYTES / sizeof(u16);
  const DataPortReadMessage message = fromBuffer(block.buffer, blockRead(registerCount, controlFor(registerCount)));
  // Both vertices share a direct block, so it is filled regardless of the enabled channels.
  code_.channels().send(block.registers.uw(), m, header.uw().region(WORDS, WORDS, 1), message).size(WORDS).noMask();
}

void ConstantBlocks::sendIndexedRead(const NativeOperand& target, u32 registerCount, u32 buffer,
                                     const TokenRegister& address, i32 offset) {
  const Assembler a = code_.vectors();
  const u32 m = code_.takeMessageRegisters(2);
  const Temporary index = offset == 0 ? Temporary(temps_.index(address)) : code_.takeTemp();
  // The offset is added as a signed number of constants, before the shift turns the sum into
  // bytes: index 5 with offset -3 gives constant 2, at byte 32.
  if (offset != 0) a.add(index.d(), temps_.index(address), immD(offset));
  a.shl(mrf(m + 1).ud().mask(MASK_X), index.ud(), immUD(std::countr_zero(OWORD_BYTES)));
  a.send(target.ud(), m, THREAD_HEADER, fromBuffer(buffer, dualRead(registerCount)));
}

DataPortReadMessage ConstantBlocks::fromBuffer(u32 buffer, DataPortReadMessage message) const {
  message.cache = code_.has(Feature::CONSTANTS_THROUGH_RENDER_CACHE) ? TargetCache::RENDER : TargetCache::SAMPLER;
  message.bindingTableIndex = bindings_.constantBufferIndex(buffer);
  return message;
}

}  // namespace norl3d
