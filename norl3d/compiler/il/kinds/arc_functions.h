#pragma once

#include <array>

#include "norl3d/compiler/native/assembler.h"

namespace norl3d {

// The chip has no arc cosine and no arc tangent. These are the approximations, for one register of values.
constexpr u32 ARC_COSINE_TEMPORARIES = 8;
constexpr u32 ARC_TANGENT_TEMPORARIES = 7;

struct ArcOperands {
  NativeOperand x;  // with its modifiers
  NativeOperand result;
  std::array<NativeOperand, ARC_COSINE_TEMPORARIES> temporaries;
  u32 flag = 0;             // overwritten
  u32 messageRegister = 0;  // for the math unit, before platform 8
  bool saturate = false;
};

// `a` gives the size and the access mode.
void emitArcCosine(const Assembler& a, const ArcOperands& operands);
void emitArcTangent(const Assembler& a, const ArcOperands& operands);

}  // namespace norl3d
