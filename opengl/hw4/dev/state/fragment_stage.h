#pragma once

#include "platform/types.h"

// Fog, and the upkeep of the fixed-function fragment program.
namespace dev {

struct DevContext;

void devUpdateFog(DevContext& context, u32 name);
// True when the chip computes the fog factor; otherwise the vertices must bring it.
bool devUpdateFogMode(DevContext& context);

// Selects the fragment program now, so that no draw has to.
void devReselectFragmentProgram(DevContext& context);
// The same for the fixed-function program, unless the OpenGL layer is about to validate the textures anyway.
void devRefreshFragmentProgramHook(DevContext& context);

// The fixed-function program divides by a fourth texture coordinate only where there is one.
void devUpdateFragmentStateHw4(DevContext& context);

}  // namespace dev
