#pragma once

#include "opengl/hw4/dev/context/device_flags.h"

// State that takes work away from the chip: rasterisation behind a gate, or the transformation of vertices.
namespace dev {

struct DevContext;

// A change has the next draw of every class choose its way again.
void devSetDrawGate(DevContext& context, DrawGate gate, bool closed);

// Feedback and selection need the transformed vertices on the CPU.
void devUpdateRenderMode(DevContext& context);
void devSyncFallbackFromGlFlag(DevContext& context);

}  // namespace dev
