#pragma once

#include "norl3d/tokens/stage_programs.h"

// The programs with which the device draws on its own behalf.
namespace norl3d {

// Emits its triangle once for each render-target layer, from the one in input 2 to the one in input 3.
Status buildLayerProgram(TokenProfile profile, RefPtr<GeometryTokenProgram>& out);

// Writes the flat colour in input 1.
Status buildColorProgram(TokenProfile profile, RefPtr<FragmentTokenProgram>& out);

enum class CopyMethod {
  FILTER,           // through sampler 0
  AVERAGE_SAMPLES,  // of the texel's four samples, for formats that cannot be filtered
};

// Copies resource 0, at the coordinate in input 1; that of a layered source has the slice as its third component.
Status buildCopyProgram(TokenProfile profile, CopyMethod method, bool layered, RefPtr<FragmentTokenProgram>& out);

}  // namespace norl3d
