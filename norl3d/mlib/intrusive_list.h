#pragma once

namespace norl3d {

// The base through which an object can stand in one IntrusiveList. Objects that stand in several lists at once have
// one base for each, told apart by the tag. An object that is destroyed leaves its list.
template <typename Tag>
class ListHook {
 public:
  ListHook() = default;
  ListHook(const ListHook&) = delete;
  ListHook& operator=(const ListHook&) = delete;
  ~ListHook() { unlink(); }

 private:
  template <typename T, typename ListTag>
  friend class IntrusiveList;

  void unlink() {
    prev_->next_ = next_;
    next_->prev_ = prev_;
    next_ = prev_ = this;
  }
  void moveAfter(ListHook* position) {
    unlink();
    prev_ = position;
    next_ = position->next_;
    next_->prev_ = position->next_ = this;
  }

  ListHook* next_ = this;
  ListHook* prev_ = this;
};

// A doubly-linked list of objects that it does not own. No operation allocates or fails. Inserting an object takes it
// out of the list of the same tag that it was in. The walks answer null past either end.
template <typename T, typename Tag = T>
class IntrusiveList {
  using Hook = ListHook<Tag>;

 public:
  [[nodiscard]] bool isEmpty() const { return head_.next_ == &head_; }
  [[nodiscard]] T* front() const { return itemOf(head_.next_); }
  [[nodiscard]] T* back() const { return itemOf(head_.prev_); }
  [[nodiscard]] T* next(const T& item) const { return itemOf(item.Hook::next_); }
  [[nodiscard]] T* previous(const T& item) const { return itemOf(item.Hook::prev_); }

  // After null means at the front, and before null at the back.
  void insertAfter(T* position, T& item) { item.Hook::moveAfter(position ? static_cast<Hook*>(position) : &head_); }
  void insertBefore(T* position, T& item) {
    remove(item);
    insertAfter(position ? previous(*position) : back(), item);
  }
  void pushFront(T& item) { insertAfter(nullptr, item); }
  void pushBack(T& item) { insertBefore(nullptr, item); }

  T* popFront() {
    T* item = front();
    if (item) remove(*item);
    return item;
  }

  // Does nothing for an object that is in no list.
  static void remove(T& item) { item.Hook::unlink(); }

 private:
  T* itemOf(Hook* hook) const { return hook == &head_ ? nullptr : static_cast<T*>(hook); }

  Hook head_;
};

}  // namespace norl3d
