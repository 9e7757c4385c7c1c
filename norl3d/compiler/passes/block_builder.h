#pragma once

#include "norl3d/core/status.h"

namespace norl3d {

struct IlFunction;

// Cuts a function's instruction list into blocks and links them. With labelled flow every jump names its targets;
// otherwise conditionals go by their nesting. STATUS_INVALID for flow that is unbalanced or jumps to no label.
Status buildBlocks(IlFunction& function, bool usesLabelledFlow);

}  // namespace norl3d
