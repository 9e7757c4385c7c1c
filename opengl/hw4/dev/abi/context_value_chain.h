#pragma once

#include "platform/types.h"

namespace dev {

struct DevContext;

// One rendering-context handle per context, embedded in an object that contexts share. A context that holds a value
// knows the chain, so that whichever of the two goes first releases it. Texture objects of the OpenGL layer embed two
// chains, which fixes the size. The owner calls removeAll() before the chain goes.
class ContextValueChain {
 public:
  // What a handle names, and so how it is released.
  enum class Kind : u32 { PLAIN, VIEW, PIXEL_SHADER, VERTEX_SHADER };

  ContextValueChain() = default;
  explicit ContextValueChain(Kind kind) : kind_(kind) {}
  ContextValueChain(const ContextValueChain&) = delete;
  ContextValueChain& operator=(const ContextValueChain&) = delete;

  // 0 when the context has no value.
  u32 find(const DevContext& context) const {
    for (const Record* record = &first_; record; record = record->next) {
      if (record->context == &context) return record->value;
    }
    return 0;
  }

  // One of the contexts that have a value; null when there is none.
  DevContext* anyContext() const { return first_.context || !first_.next ? first_.context : first_.next->context; }

  // Overwrites the context's value without releasing it. When memory runs out, releases the new value and answers
  // false.
  [[nodiscard]] bool set(DevContext& context, u32 value);

  // Releases the context's value, if any.
  void remove(DevContext& context);

  void removeAll() {
    while (DevContext* context = anyContext()) remove(*context);
  }

 private:
  struct Record {
    DevContext* context = nullptr;  // null only in an empty first record
    u32 value = 0;
    Record* next = nullptr;
  };

  void release(DevContext& context, u32 value) const;

  Kind kind_ = Kind::PLAIN;
  Record first_;
};
static_assert(sizeof(ContextValueChain) == 32);

}  // namespace dev
