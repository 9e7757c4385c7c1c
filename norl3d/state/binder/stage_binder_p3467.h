#pragma once

#include "norl3d/state/binder/stage_binder.h"
#include "norl3d/state/heap/linear_upload_buffer.h"
#include "norl3d/state/objects/unit_state.h"

namespace norl3d {

class RenderContextP3467;

// The binder of platforms 3, 4, 6 and 7. It reads the kernels that the manager's validation has just chosen.
class StageBinderP3467 final : public StageBinder {
 public:
  // The context must have its state manager.
  explicit StageBinderP3467(RenderContextP3467& context);

  // Uploads the one constant buffer that all units share, and points the shadow at it.
  Status bindStages();
  // Builds the tables of the units whose group is marked, and points the shadow at all five.
  Status bindBindingTables();

  void retainForBatch() override;
  bool releaseIdleSpace() override;
  // The constants' space, unless the current draw has constants.
  void releaseUploadSpace();

 private:
  struct BindingTable {
    LinearUploadBuffer space;  // also for the surface states
    u32 heapOffset = 0;
    bool inUse = false;
  };

  Status buildBindingTable(HwUnit unit);
  Status uploadConstants(u32 bytes);
  void releaseIdleTables();

  RenderContextP3467& context_;
  StateObjectManagerP3467& manager_;
  LinearUploadBuffer constantSpace_;
  bool constantsInUse_ = false;
  PerKernelUnit<BindingTable> tables_;
};

Status createStageBinder(RenderContextP3467& context, RefPtr<StageBinderP3467>& out);

}  // namespace norl3d
