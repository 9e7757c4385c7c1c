#pragma once

#include "platform/types.h"

namespace dev {

struct DevContext;

// What to try when the kernel driver has no memory, from the cheapest remedy to the dearest. A caller starts at START,
// takes the next step after each failed attempt, and gives up when an attempt fails at GIVE_UP.
enum class RecoveryStep : u32 {
  GIVE_UP = 0,
  START = 1,
  ASK_KERNEL = 2,
  EVICT = 3,
  ASK_KERNEL_UNTIL_IDLE = 4,
  EVICT_UNTIL_IDLE = 5,
  FINISH = 6,
  EVICT_AFTER_FINISH = 7,
};

// Each performs the step and answers the one to perform next, which may be the same.
RecoveryStep devNextAllocationRecoveryStep(DevContext& context, RecoveryStep step);
RecoveryStep devNextTextureRecoveryStep(DevContext& context, RecoveryStep step);

// For loops that retry an operation of the device while it is short of memory: they get one finish to free some.
class LastResortFinish {
 public:
  // False when the finish has been spent already.
  bool tryOnce(DevContext& context);

 private:
  bool spent_ = false;
};

}  // namespace dev
