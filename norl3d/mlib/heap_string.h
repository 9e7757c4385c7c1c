#pragma once

#include <memory>
#include <string_view>
#include <utility>

#include "platform/types.h"

namespace norl3d {

// An owned, zero-terminated string that never throws: when memory runs out, it is left empty.
class HeapString {
 public:
  HeapString() = default;
  explicit HeapString(std::string_view text) { assign(text); }
  HeapString(const HeapString& other) : HeapString(other.view()) {}
  HeapString(HeapString&& other) noexcept { swap(other); }
  HeapString& operator=(HeapString other) noexcept {
    swap(other);
    return *this;
  }

  // False when memory runs out.
  bool assign(std::string_view text);
  // Null leaves the string as it is.
  bool assign(const char* text) { return text == nullptr || assign(std::string_view(text)); }

  [[nodiscard]] std::size_t length() const { return length_; }
  [[nodiscard]] bool isEmpty() const { return length_ == 0; }
  [[nodiscard]] const char* text() const { return characters_ ? characters_.get() : ""; }
  [[nodiscard]] std::string_view view() const { return {text(), length_}; }

  bool operator==(const HeapString& other) const { return view() == other.view(); }

 private:
  void swap(HeapString& other) noexcept {
    std::swap(characters_, other.characters_);
    std::swap(length_, other.length_);
  }

  std::unique_ptr<char[]> characters_;
  std::size_t length_ = 0;
};

}  // namespace norl3d
