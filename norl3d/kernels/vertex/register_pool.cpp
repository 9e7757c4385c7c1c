/*
 * Hands out register numbers and takes them back, with a bitset of those in use and a high-water
 * mark, `allocated_`, that never falls. Reservations begin at the mark, while released numbers
 * below it wait for another temporary. A temporary clears its own bits in the pool, so the pool
 * must outlive it.
 */
#include "norl3d/kernels/vertex/register_pool.h"

#include <algorithm>
#include <bit>
#include <utility>

#include "norl3d/mlib/arithmetic.h"

namespace norl3d {

Temporary& Temporary::operator=(Temporary&& other) noexcept {
  // Must come before the base is overwritten, since the old run is found from the old `number`.
  release();
  NativeOperand::operator=(other);
  pool_ = other.pool_;
  held_ = std::exchange(other.held_, 0);
  return *this;
}

Temporary Temporary::split(u32 index) {
  // The register stays in use and only the duty to release it moves: with bits 1111 held, split(2)
  // leaves 1011.
  const u32 bit = held_ >> index & 1;
  held_ &= ~(1u << index);
  return {*pool_, number + index, bit};
}

void Temporary::release() {
  for (; held_ != 0; held_ &= held_ - 1) pool_->inUse_[number + static_cast<u32>(std::countr_zero(held_))] = false;
}

RegisterPool::RegisterPool(const KernelLimits& limits)
    : limit_(std::min(limits.maxGrfRegisters, isa::GRF_COUNT)), blockSize_(limits.grfBlockSize) {}

u32 RegisterPool::grantedCount() const { return allocated_ + paddingTo(allocated_, blockSize_); }

std::optional<NativeOperand> RegisterPool::reserve(u32 count) {
  const u32 first = allocated_;
  if (first + count > limit_) return std::nullopt;
  mark(first, count);
  return isa::grf(first);
}

Temporary RegisterPool::takeTemp() {
  // With blocks of 16, a higher limit and 18 allocated, 18 to 31 go out new; at 32, released ones
  // are tried first.
  if (allocated_ == std::min(grantedCount(), limit_)) {
    for (u32 number = 0; number < allocated_; ++number) {
      if (!inUse_[number]) return hold(number, 1);
    }
  }
  return allocated_ < limit_ ? hold(allocated_, 1) : Temporary();
}

Temporary RegisterPool::takeTempBlock(u32 count) {
  if (allocated_ + count <= std::min(grantedCount(), limit_)) return hold(allocated_, count);
  for (u32 first = 0; first + count < limit_; ++first) {
    if (isFree(first, count)) return hold(first, count);
  }
  return Temporary();
}

bool RegisterPool::isFree(u32 first, u32 count) const {
  for (u32 k = 0; k < count; ++k) {
    if (inUse_[first + k]) return false;
  }
  return true;
}

void RegisterPool::mark(u32 first, u32 count) {
  for (u32 k = 0; k < count; ++k) inUse_[first + k] = true;
  allocated_ = std::max(allocated_, first + count);
}

Temporary RegisterPool::hold(u32 first, u32 count) {
  mark(first, count);
  return {*this, first, (1u << count) - 1};
}

}  // namespace norl3d
