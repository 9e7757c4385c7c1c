#pragma once

#include "norl3d/compiler/native/kernel_buffer.h"
#include "norl3d/compiler/native/labels.h"
#include "norl3d/core/kernel_limits.h"

namespace norl3d {

// Replaces the labels in the code's jump fields by distances. Before platform 8, a jump that doesn't fit its field
// goes through an add to the instruction pointer, which makes the code longer; on platform 8 it gives STATUS_INVALID,
// as an unmarked label does everywhere. After a failure the code is as it was.
Status resolveJumps(PlatformId platform, const KernelLimits& limits, const LabelTable& labels, KernelBuffer& code);

}  // namespace norl3d
