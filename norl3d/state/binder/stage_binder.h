#pragma once

#include "norl3d/core/ref_object.h"

namespace norl3d {

// Places the data that changes from draw to draw and that kernels read from memory: constants, binding tables and
// surface states. It takes its space from the manager's heap allocator, and so must go before the manager.
class StageBinder : public RefObject {
 public:
  // The two levels of giving memory back. True when the next attempt at a draw has more room; no platform has a second
  // level.
  virtual bool releaseIdleSpace() = 0;
  bool releaseSpareSpace() { return false; }

  // Once per validation, after the manager's stampInUseHeapBlocks: the coming draws read what is bound.
  virtual void retainForBatch() = 0;
};

}  // namespace norl3d
