#pragma once

#include "platform/types.h"

namespace dev {

struct DevContext;
struct DrawableStorage;
struct StorageWait;

// One rendering-context handle per context, embedded in an object that contexts share. A context that holds a value
// knows the chain, so that whichever of the two goes first releases it. Texture objects of the OpenGL layer embed two
// chains, which fixes the size. The owner calls removeAll() before the chain goes, or handBack() if it may go beside
// the draws of the contexts that hold values.
class ContextValueChain {
 public:
  // What a handle names, and so how it is released. A drawable's view is a view that contexts of any share group, on
  // any thread, may hold; its records all live apart from the chain, so that each can be handed back whole.
  enum class Kind : u32 { PLAIN, VIEW, PIXEL_SHADER, VERTEX_SHADER, DRAWABLE_VIEW };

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

  // Empties the chain of views of a drawable's storage without touching the contexts, which may be drawing on other
  // threads: each finds its value among its DrawableViews (drawable/drawable_views.h), and releases it at its next
  // entry that may use it. The storage stays for as long as a batch of the context may name it.
  void handBack(DrawableStorage& storage);

 private:
  friend class DrawableViews;

  struct Record {
    // In the chain, the context whose value it holds; once handed back to that context, the chain that it left, which
    // may be gone by the time the context takes the record.
    union {
      DevContext* context = nullptr;  // null only in an empty first record
      const ContextValueChain* leftChain;
    };
    u32 value = 0;
    Record* next = nullptr;
  };
  // A drawable view's record also keeps ready what holds the storage for the context's batches once the chain has gone,
  // so that a storage can go whatever the memory left, and, once the context has let the framebuffer go, the count of
  // its flushes by which no batch of it has the view bound any more (DrawableViews).
  struct DrawableViewRecord : Record {
    static constexpr u64 WHILE_CURRENT = ~u64{0};

    StorageWait* wait = nullptr;
    u64 boundUntilFlush = WHILE_CURRENT;
  };
  static DrawableViewRecord& asDrawableView(Record& record) { return static_cast<DrawableViewRecord&>(record); }
  // Of a record handed back, which is a drawable view's.
  static void deleteHandedBack(Record* record);

  // The context's record in a chain of drawable views, or null.
  Record* recordOf(const DevContext& context) {
    Record* record = &first_;
    while (record && record->context != &context) record = record->next;
    return record;
  }
  Record* newRecord() const;
  void deleteRecord(Record* record) const;
  void release(DevContext& context, u32 value) const;
  // Gives the record, taken out of the chain, to its context, and holds the storage for its batches.
  static void handBackRecord(Record& record, DrawableStorage& storage);
  // What a context does with a record that a chain of drawable views handed back to it: forgets the chain and destroys
  // the view. Answers the view.
  static u32 releaseHandedBack(DevContext& context, const Record& record);

  Kind kind_ = Kind::PLAIN;
  Record first_;
};
static_assert(sizeof(ContextValueChain) == 32);

}  // namespace dev
