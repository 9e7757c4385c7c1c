#pragma once

#include "norl3d/tokens/stage_programs.h"

namespace dev {

// A shader's tokens for a target that keeps its rows the other way round: the same declarations and instructions, but
// that every derivative along the rows is negated. The window's y grows upwards whatever order the rows are stored in,
// and the chip's derivative runs from one row of the target to the next. Made from what the writer wrote, before any
// pass has run on it.
norl3d::Status devMirrorRowDerivatives(norl3d::FragmentTokenProgram& program,
                                       norl3d::RefPtr<norl3d::FragmentTokenProgram>& out);

}  // namespace dev
