#pragma once

#include "norl3d/kernels/vertex/register_pool.h"

namespace norl3d {

// One read of a literal or a constant that was loaded ahead.
struct ResidentValue {
  NativeOperand operand;
  Temporary spent = Temporary();  // holds the operand's register if no read of it is left
};

}  // namespace norl3d
