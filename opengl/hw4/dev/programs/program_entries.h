#pragma once

#include "opengl/hw4/dev/abi/layer_objects.h"

// What the function tables and the context need of the ARB and fixed-function programs.
namespace dev {

// Shared by all contexts.
ArbFragmentProgramFactory& arbFragmentProgramFactory();
ArbVertexProgramFactory& arbVertexProgramFactory();

void devFragmentProgramInit(DevContext& context, ArbProgramRecord* record);
void devFragmentProgramRelease(DevContext& context, ArbProgramRecord* record);
u32 devFragmentProgramLoad(DevContext& context, ArbProgramRecord* record);
u32 devFragmentProgramBind(DevContext& context, ArbProgramRecord* record, bool valid);
void devFragmentProgramUpdate(DevContext& context, ArbProgramRecord* record);

void devVertexProgramInit(DevContext& context, ArbProgramRecord* record);
void devVertexProgramRelease(DevContext& context, ArbProgramRecord* record);
u32 devVertexProgramLoad(DevContext& context, ArbProgramRecord* record);
u32 devVertexProgramBindCurrent(DevContext& context);
u32 devSetVertexProgramLocal(DevContext& context, u32 index, const float* value);
// What slot 40 holds while the chip does not transform the vertices: the local waits for the next draw on the chip.
u32 devKeepVertexProgramLocal(DevContext& context, u32 index, const float* value);
void devEnterVertexFallback(DevContext& context);

void devValidateFixedFunctionVertexProgram(DevContext& context);

// Binds the pixel shader that the current state asks for, unless a GLSL program brings its own.
void devSelectFragmentProgram(DevContext& context, bool noStipple);
// Whether the chip can run the selected fragment stage, as its selection or a GLSL program's preparation for a draw
// has found. The one writer of GATE_FRAGMENT_STAGE, which leaves the draws to the OpenGL layer while the chip cannot.
void devSetFragmentStageOnChip(DevContext& context, bool onChip);
// The fragment stage's program found no memory for its kernel or its constants, which no draw may do without: the
// OpenGL layer draws until the check of a later primitive, which asks for the memory again, finds it.
void devFragmentStageLacksMemory(DevContext& context);

}  // namespace dev
