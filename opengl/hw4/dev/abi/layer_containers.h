#pragma once

#include <span>
#include <string_view>

#include "norl3d/mlib/allocator.h"
#include "opengl/hw4/dev/abi/layout.h"

// The OpenGL layer's string and array. Both sides take their storage from the process heap, so either may free what the
// other made. They are plain records: whoever owns one releases it.
namespace dev {

struct LayerString {
  static constexpr u8 UNSHAREABLE = 255;

  ABI_FIELD(0, u64, allocator);
  ABI_FIELD(8, char*, characters);  // the byte before them counts the other strings that share them
  ABI_FIELD(16, u64, length);
  ABI_FIELD(24, u64, capacity);

  // Without characters when memory runs out.
  static LayerString of(std::string_view text) {
    auto* block = static_cast<char*>(norl3d::allocRaw(text.size() + 2));
    if (!block) return {};
    block[0] = block[text.size() + 1] = 0;
    text.copy(block + 1, text.size());
    return {0, block + 1, text.size(), text.size()};
  }

  std::string_view view() const { return {characters, length}; }

  void release() {
    if (!characters) return;
    u8* sharers = reinterpret_cast<u8*>(characters) - 1;
    if (*sharers == 0 || *sharers == UNSHAREABLE) {
      norl3d::freeRaw(sharers);
    } else {
      --*sharers;
    }
    *this = {};
  }
};

template <typename Item>
struct LayerVector {
  u64 allocator;
  Item* first;  // null: empty
  Item* last;
  Item* limit;

  std::span<Item> items() const { return {first, first ? last : first}; }

  // False when memory runs out. The items may move.
  [[nodiscard]] bool append(const Item& item) {
    const std::size_t count = items().size();
    if (!first || last == limit) {
      const std::size_t room = 2 * count + 1;
      auto* moved = static_cast<Item*>(norl3d::allocRaw(room * sizeof(Item)));
      if (!moved) return false;
      std::ranges::copy(items(), moved);
      norl3d::freeRaw(first);
      *this = {allocator, moved, moved + count, moved + room};
    }
    *last++ = item;
    return true;
  }

  void release() {
    norl3d::freeRaw(first);
    *this = {};
  }
};
static_assert(sizeof(LayerVector<u32>) == 32);

}  // namespace dev
