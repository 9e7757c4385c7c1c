#pragma once

#include "norl3d/state/cache/state_cache.h"
#include "norl3d/tokens/stage_programs.h"

namespace norl3d {

// Builds the shader's pixel kernel for the least draw of it (PixelDraw::LEAST), which tells a link whether the chip can
// run the program at all, and keeps it in `cache`, unplaced, for the first draw that asks no more. A kernel that finds
// no room there is no failure: that draw builds it again. A failure other than for memory is the program's own;
// `excess` then says what it asked beyond the chip, where that is known. `id` names the kept state, or is 0.
template <typename Manager, typename State>
Status buildLeastPixelKernel(Manager& manager, StateCache<State>& cache, u32 shader, ProgramExcess& excess, u32& id) {
  excess = ProgramExcess::NONE;
  id = 0;
  const auto& context = manager.context();
  const FragmentTokenProgram* program = context.findPixelShader(shader);
  if (!program) return STATUS_INVALID;
  typename State::Key key;
  RETURN_IF_FAILED(buildLeastPixelKey(context, shader, *program, key, excess));
  RefPtr<typename State::Kernel> kernel;
  RETURN_IF_FAILED(compileKernel(context, key, kernel, excess));
  static_cast<void>(cache.keep(manager, key, id, std::move(kernel)));
  return STATUS_OK;
}

}  // namespace norl3d
