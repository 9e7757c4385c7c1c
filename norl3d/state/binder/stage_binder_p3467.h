#pragma once

#include "norl3d/state/binder/stage_binder.h"

namespace norl3d {

class RenderContextP3467;

// The binder of platforms 3, 4, 6 and 7.
class StageBinderP3467 final : public StageBinder {
 public:
  // The context must have its state manager.
  explicit StageBinderP3467(RenderContextP3467& context);

  Status bindStages();
  Status bindBindingTables();

  void retainForBatch() override;
  bool releaseIdleSpace() override;
};

Status createStageBinder(RenderContextP3467& context, RefPtr<StageBinderP3467>& out);

}  // namespace norl3d
