#include "norl3d/mlib/heap_string.h"

#include "norl3d/mlib/allocator.h"

namespace norl3d {

bool HeapString::assign(std::string_view text) {
  // Copied before the old characters go, because `text` may be part of them.
  auto copy = tryMakeArray<char>(text.size() + 1);
  length_ = copy ? text.copy(copy.get(), text.size()) : 0;
  characters_ = std::move(copy);
  return characters_ != nullptr;
}

}  // namespace norl3d
