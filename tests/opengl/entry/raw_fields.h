#pragma once

#include <cstring>

#include "platform/types.h"

namespace dev {

// Reads a shared record by byte offset, as the other side does, so that a test does not rest on the library's structs.
template <typename T = u32>
T fieldAt(const void* record, std::size_t offset) {
  T value;
  std::memcpy(&value, static_cast<const u8*>(record) + offset, sizeof(value));
  return value;
}

}  // namespace dev
