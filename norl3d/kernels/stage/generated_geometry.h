#pragma once

#include "norl3d/kernels/stage_kernels.h"
#include "norl3d/tokens/stage_programs.h"

namespace norl3d {

// Writes the program of a geometry stage that has none of its own, and takes it through the platform's token passes.
// It hands each primitive to stream output as it is, or turns a topology that the later units do not know into one
// that they do. STATUS_INVALID when the key asks for neither.
Status generateGeometryProgram(PlatformId platform, const GeometryPrograms& programs, const GsKernelKey& key,
                               RefPtr<GeometryTokenProgram>& out);

// The attributes, by their numbers, that every vertex of a primitive takes from its provoking vertex.
u64 flatAttributes(const FragmentTokenProgram* fragment, const GsKernelKey& key, const OutputUsageSet& attributes);

}  // namespace norl3d
