#pragma once

#include <bitset>
#include <optional>

#include "norl3d/compiler/native/operand.h"
#include "norl3d/core/kernel_limits.h"

namespace norl3d {

class RegisterPool;

// An operand that holds its general register, or a short run of them, until it goes out of scope.
class Temporary : public NativeOperand {
 public:
  // Names the operand without holding anything.
  explicit Temporary(const NativeOperand& operand = {}) : NativeOperand(operand) {}
  Temporary(Temporary&& other) noexcept { *this = std::move(other); }
  Temporary& operator=(Temporary&& other) noexcept;
  ~Temporary() { release(); }

  bool holdsRegisters() const { return held_ != 0; }

  // Hands one register of the run over to a temporary of its own.
  Temporary split(u32 index);
  void release();

 private:
  friend class RegisterPool;
  Temporary(RegisterPool& pool, u32 first, u32 held) : NativeOperand(isa::grf(first)), pool_(&pool), held_(held) {}

  RegisterPool* pool_ = nullptr;
  u32 held_ = 0;  // bit k: the register k further on
};

// The general registers of one thread. The unit grants them in blocks, so new ones are free of charge up to the end of
// the current block, and spare the chip a wait for their last reader; released ones are reused before a block is begun.
class RegisterPool {
 public:
  explicit RegisterPool(const KernelLimits& limits);

  // For good. Nothing when they don't fit.
  std::optional<NativeOperand> reserve(u32 count);

  // These give a temporary that holds nothing when there is no room.
  Temporary takeTemp();
  Temporary takeTempBlock(u32 count);

  // How many registers have ever been in use, which is also the next new one.
  u32 allocated() const { return allocated_; }
  u32 grantedCount() const;

 private:
  friend class Temporary;

  bool isFree(u32 first, u32 count) const;
  void mark(u32 first, u32 count);
  Temporary hold(u32 first, u32 count);

  u32 limit_;
  u32 blockSize_;
  u32 allocated_ = 0;
  std::bitset<isa::GRF_COUNT> inUse_;
};

}  // namespace norl3d
