#pragma once

#include <bit>

#include "norl3d/compiler/native/message_descriptor.h"

// What the fields of a data-port message's descriptor and header mean. A block access moves consecutive owords; a
// dual-block access has an offset for each half of its registers; a scattered access has one for each channel.
namespace norl3d::data_port {

constexpr u32 SCRATCH_SURFACE = 255;            // the binding-table index of the thread's own scratch memory
constexpr u32 BLOCK_OFFSET_ELEMENT = 2;         // of the header
constexpr u32 SECOND_OFFSET_ELEMENT = 4;        // of a dual message's offset register
constexpr u32 OWORD_BYTES = isa::VECTOR_BYTES;  // also the size of one constant

// The message controls.
constexpr u32 LOW_OWORD = 0;
constexpr u32 HIGH_OWORD = 1;
constexpr u32 DUAL_ONE_REGISTER = 0;
constexpr u32 DUAL_FOUR_REGISTERS = 2;
// Of a block message of 1, 2 or 4 registers, and of a scattered message of 1 or 2.
constexpr u32 controlFor(u32 registers) { return 2 + static_cast<u32>(std::countr_zero(registers)); }

constexpr DataPortReadMessage scatteredRead(u32 registers) {
  return {1 + registers, registers, DataPortReadType::DWORD_SCATTERED, controlFor(registers)};
}
constexpr DataPortReadMessage dualRead(u32 registers) {
  return {2, registers, DataPortReadType::OWORD_DUAL_BLOCK, registers == 1 ? DUAL_ONE_REGISTER : DUAL_FOUR_REGISTERS};
}
constexpr DataPortReadMessage blockRead(u32 registers, u32 control) {
  return {1, registers, DataPortReadType::OWORD_BLOCK, control};
}

constexpr DataPortReadMessage scratchRead(DataPortReadMessage message) {
  message.cache = TargetCache::RENDER;
  message.bindingTableIndex = SCRATCH_SURFACE;
  return message;
}

// A committed write answers when it has landed. The answer has no content.
constexpr DataPortWriteMessage scratchWrite(u32 length, DataPortWriteType type, u32 control, bool commit) {
  return {.messageLength = length,
          .responseLength = commit,
          .commit = commit,
          .type = type,
          .control = control,
          .bindingTableIndex = SCRATCH_SURFACE};
}

}  // namespace norl3d::data_port
