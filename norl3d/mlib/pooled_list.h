#pragma once

#include <iterator>
#include <type_traits>
#include <utility>

#include "norl3d/mlib/allocator.h"

namespace norl3d {

constexpr u32 SPARE_NODE_LIMIT = 33;

// A doubly-linked list that keeps removed nodes for reuse, so that a short queue or stack allocates nothing once it is
// warm. An iterator stays valid until its value is removed. A failed insertion changes nothing.
template <typename T>
class PooledList {
  struct Link {
    Link* next = this;
    Link* prev = this;

    void unlink() {
      prev->next = next;
      next->prev = prev;
    }
    void linkBefore(Link* position) {
      next = position;
      prev = position->prev;
      prev->next = position->prev = this;
    }
  };

  struct ListNode : Link, Tracked {
    T payload{};
  };

  template <typename Value>
  class Cursor {
   public:
    using iterator_category = std::bidirectional_iterator_tag;
    using value_type = T;
    using difference_type = std::ptrdiff_t;
    using pointer = Value*;
    using reference = Value&;

    Cursor() = default;
    Value& operator*() const { return static_cast<ListNode*>(link_)->payload; }
    Value* operator->() const { return &**this; }
    Cursor& operator++() { return *this = Cursor(link_->next); }
    Cursor& operator--() { return *this = Cursor(link_->prev); }
    Cursor operator++(int) { return std::exchange(*this, Cursor(link_->next)); }
    Cursor operator--(int) { return std::exchange(*this, Cursor(link_->prev)); }
    bool operator==(const Cursor&) const = default;

   private:
    friend PooledList;
    explicit Cursor(Link* link) : link_(link) {}
    Link* link_ = nullptr;
  };

 public:
  using Iterator = Cursor<T>;
  using ConstIterator = Cursor<const T>;

  PooledList() = default;
  PooledList(const PooledList&) = delete;
  PooledList& operator=(const PooledList&) = delete;
  ~PooledList() {
    clear();
    freePool();
  }

  [[nodiscard]] u32 count() const { return count_; }
  [[nodiscard]] bool isEmpty() const { return count_ == 0; }

  Iterator begin() { return Iterator(live_.next); }
  Iterator end() { return Iterator(&live_); }
  ConstIterator begin() const { return ConstIterator(live_.next); }
  ConstIterator end() const { return ConstIterator(live_.next->prev); }

  // The ends of an empty list read, and pop, as `T{}`.
  [[nodiscard]] T front() const { return isEmpty() ? T{} : *begin(); }
  [[nodiscard]] T back() const { return isEmpty() ? T{} : *--end(); }
  T popFront() { return isEmpty() ? T{} : take(live_.next); }
  T popBack() { return isEmpty() ? T{} : take(live_.prev); }

  [[nodiscard]] bool pushFront(T value) { return insertBefore(begin(), std::move(value)); }
  [[nodiscard]] bool pushBack(T value) { return insertBefore(end(), std::move(value)); }

  [[nodiscard]] bool insertBefore(Iterator position, T value) {
    ListNode* node = takeNode();
    if (!node) return false;
    node->payload = std::move(value);
    node->linkBefore(position.link_);
    ++count_;
    return true;
  }

  // False for the end and for an iterator that was never set.
  bool erase(Iterator position) {
    if (!position.link_ || position == end()) return false;
    take(position.link_);
    return true;
  }

  // Cannot fail, and keeps `position` valid: this is how recency lists record a use.
  void moveToFront(Iterator position) {
    position.link_->unlink();
    position.link_->linkBefore(live_.next);
  }

  void clear() {
    while (!isEmpty()) take(live_.next);
  }

  void freePool() {
    while (spare_) delete takeNode();
  }

 private:
  ListNode* takeNode() {
    if (!spare_) return new ListNode;
    --spareCount_;
    return std::exchange(spare_, static_cast<ListNode*>(spare_->next));
  }

  void returnNode(ListNode* node) {
    if (spareCount_ == SPARE_NODE_LIMIT) {
      delete node;
      return;
    }
    node->next = std::exchange(spare_, node);
    ++spareCount_;
  }

  T take(Link* link) {
    auto* node = static_cast<ListNode*>(link);
    T value = std::exchange(node->payload, T{});
    node->unlink();
    --count_;
    returnNode(node);
    return value;
  }

  Link live_;
  ListNode* spare_ = nullptr;
  u32 count_ = 0;
  u32 spareCount_ = 0;
};

}  // namespace norl3d
