#pragma once

#include "norl3d/core/topology.h"

// How commands get into the batch being built.
namespace dev {

struct DevContext;

enum class RenderState { IGNORE_STATE, VALIDATE_AND_SEND };

// Reserves room for the caller's commands behind whatever must precede them, flushing if the batch is full. Null when
// the state cannot be validated or there is no room to be had; otherwise the caller writes them all, and commits.
u8* devSyncSubmit(DevContext& context, u32 byteCount, RenderState state);
void devCommitCommands(DevContext& context);

// Draws vertices of the vertex stream with the current state shadow. False when nothing was drawn.
bool devSubmitPrimitive(DevContext& context, norl3d::Topology topology, u32 firstVertex, u32 vertexCount);

}  // namespace dev
