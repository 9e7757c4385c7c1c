/*
 * Both allocation pairs and the replaced global operators end in platform::allocate and
 * platform::release, so a block taken through one form can be freed through another. No state is
 * kept here, and the source tag is dropped.
 */
#include "norl3d/mlib/allocator.h"

#include "platform/system.h"

namespace norl3d {

void* allocTracked(std::size_t size, SourceTag) noexcept { return platform::allocate(size); }
void freeTracked(void* block, SourceTag) noexcept { platform::release(block); }

void* allocRaw(std::size_t size) noexcept { return platform::allocate(size); }
void freeRaw(void* block) noexcept { platform::release(block); }

}  // namespace norl3d

// The standard containers draw on the same memory as everything else. They need the throwing form.
void* operator new(std::size_t size) {
  // A null block throws at once. No new-handler is called, so installing one does not change what
  // happens here.
  if (void* block = norl3d::allocRaw(size)) return block;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
// tryMakeArray reaches the nothrow forms, and so does tryMakeUnique for a type without its own
// operator new.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return norl3d::allocRaw(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return norl3d::allocRaw(size); }

void operator delete(void* block) noexcept { norl3d::freeRaw(block); }
void operator delete[](void* block) noexcept { norl3d::freeRaw(block); }
void operator delete(void* block, std::size_t) noexcept { norl3d::freeRaw(block); }
void operator delete[](void* block, std::size_t) noexcept { norl3d::freeRaw(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { norl3d::freeRaw(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { norl3d::freeRaw(block); }
