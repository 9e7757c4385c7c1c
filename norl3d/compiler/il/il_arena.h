#pragma once

#include <cstddef>
#include <memory>
#include <vector>

namespace norl3d {

// Bump allocator for IL instructions and their operands. A compile makes many thousands of them and frees them all
// at once, so nothing is given back before the arena dies. Throws std::bad_alloc.
class IlArena {
 public:
  static constexpr std::size_t ALIGNMENT = 8;

  void* allocate(std::size_t bytes) {
    bytes = (bytes + ALIGNMENT - 1) & ~(ALIGNMENT - 1);
    if (bytes > remaining_) grow(bytes);
    void* block = next_;
    next_ += bytes;
    remaining_ -= bytes;
    return block;
  }

 private:
  void grow(std::size_t bytes);

  std::vector<std::unique_ptr<std::byte[]>> chunks_;
  std::byte* next_ = nullptr;
  std::size_t remaining_ = 0;
};

}  // namespace norl3d
