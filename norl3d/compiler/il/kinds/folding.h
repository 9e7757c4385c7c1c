#pragma once

#include "norl3d/compiler/il/il_instruction.h"
#include "norl3d/compiler/native/isa.h"

namespace norl3d {

// What the kinds that fold constants share.

constexpr ConstantType constantTypeOf(NativeDataType type) {
  if (type == NativeDataType::F) return ConstantType::FLOAT;
  return type == NativeDataType::D ? ConstantType::SIGNED : ConstantType::UNSIGNED;
}

// Float arithmetic on bit patterns, as the compiler does it: every NaN comes out as FOLDED_NAN.
constexpr u32 FOLDED_NAN = 0x7FFFFFFF;
u32 foldFloatAdd(u32 a, u32 b);
u32 foldFloatMultiply(u32 a, u32 b);
u32 foldFloatDivide(u32 a, u32 b);

}  // namespace norl3d
