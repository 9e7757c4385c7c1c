#pragma once

#include <algorithm>
#include <cstddef>
#include <type_traits>

#include "platform/types.h"

// The records of this folder are shared with the OpenGL layer and the kernel driver, so every field states its byte
// offset once and the compiler checks it. To name a further field, split the gap that holds it.

// A member function's body is the only place inside a struct where offsetof can see the finished layout.
#define ABI_CHECK_OFFSET(offset, name)                                                      \
  void checkOffset##offset() const {                                                        \
    static_assert(offsetof(std::remove_cvref_t<decltype(*this)>, name) == (offset), #name); \
  }                                                                                         \
  static_assert(true)

#define ABI_FIELD(offset, type, name) \
  type name;                          \
  ABI_CHECK_OFFSET(offset, name)

#define ABI_ARRAY(offset, type, name, count) \
  type name[count];                          \
  ABI_CHECK_OFFSET(offset, name)

// Bytes [from, to), which this library neither reads nor writes.
#define ABI_GAP(from, to) ABI_ARRAY(from, u8, gap##from, (to) - (from))

namespace dev {

// The type of a table slot: Entry<bool(DevContext&)>. A reference travels as the pointer that the other side passes.
template <class Signature>
using Entry = Signature*;

// x1 and y1 are exclusive.
struct Rect {
  i32 x0, y0, x1, y1;

  bool operator==(const Rect&) const = default;
  bool isEmpty() const { return x1 <= x0 || y1 <= y0; }
  Rect intersection(const Rect& other) const {
    return {std::max(x0, other.x0), std::max(y0, other.y0), std::min(x1, other.x1), std::min(y1, other.y1)};
  }
  Rect movedBy(i32 x, i32 y) const { return {x0 + x, y0 + y, x1 + x, y1 + y}; }
  // The same rows, counted from the other edge of a buffer.
  Rect mirroredIn(i32 height) const { return {x0, height - y1, x1, height - y0}; }
};

struct Box {
  i32 x, y, width, height;

  bool operator==(const Box&) const = default;

  Rect rect() const { return {x, y, x + width, y + height}; }
};

}  // namespace dev
