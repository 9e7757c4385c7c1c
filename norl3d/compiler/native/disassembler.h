#pragma once

#include <string_view>

#include "norl3d/compiler/native/instruction.h"

namespace norl3d {

// The text of one instruction. It has room for the longest there is, so that printing cannot fail.
class ListingLine {
 public:
  void append(std::string_view piece);
  std::string_view view() const { return {text_, length_}; }

 private:
  static constexpr size_t CAPACITY = 320;

  char text_[CAPACITY] = {};
  size_t length_ = 0;
};

// One line, with its newline, for any 16 bytes. A field value that means nothing prints as "ERROR".
ListingLine disassemble(PlatformId platform, const NativeInstruction& instruction);

}  // namespace norl3d
