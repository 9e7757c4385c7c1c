#include "opengl/hw4/dev/programs/program_entries.h"

#include "opengl/hw4/dev/context/function_tables.h"
#include "opengl/hw4/dev/context/queries.h"
#include "opengl/hw4/dev/draw/vertex_processing.h"
#include "opengl/hw4/dev/programs/fragment_program.h"
#include "opengl/hw4/dev/programs/vertex_program.h"
#include "opengl/hw4/dev/state/fragment_stage.h"

namespace dev {

namespace {

constinit DefaultFactory<FragmentProgramObject, ArbFragmentProgram> fragmentFactory;
constinit DefaultFactory<VertexProgramObject, ArbVertexProgram> vertexFactory;

}  // namespace

ArbFragmentProgramFactory& arbFragmentProgramFactory() { return fragmentFactory; }
ArbVertexProgramFactory& arbVertexProgramFactory() { return vertexFactory; }

void devFragmentProgramInit(DevContext& context, ArbProgramRecord* record) {
  fragmentRecord(*record).object->resetProgramRecord(context, record);
}

void devFragmentProgramRelease(DevContext& context, ArbProgramRecord* record) {
  fragmentRecord(*record).object->releaseContextState(context);
}

// Loading sends the program's constants, which displace those of any other that is in force. The program in force
// is selected again: the chip must not go on running a kernel of the code that the load replaced, nor any after a
// load that failed.
u32 devFragmentProgramLoad(DevContext& context, ArbProgramRecord* record) {
  const u32 result = fragmentRecord(*record).object->load(context, *record);
  ArbFragmentProgramRecord& current = *context.gl.fragmentProgram;
  if (!devFragmentProgramActive(context)) {
    devRefreshFragmentProgramHook(context);
  } else if (&current.common == record) {
    context.hooks().reselectFragmentProgram(context);
  } else if (current.object) {
    current.object->uploadDirectConstants(context, current.common);
  }
  return result;
}

u32 devFragmentProgramBind(DevContext& context, ArbProgramRecord* record, bool valid) {
  const u32 result = fragmentRecord(*record).object->bind(context, *record, valid);
  context.gl.procs.updateColorMask(context);
  return result;
}

void devFragmentProgramUpdate(DevContext& context, ArbProgramRecord* record) {
  fragmentRecord(*record).object->updateParameters(context, *record);
}

void devVertexProgramInit(DevContext& context, ArbProgramRecord* record) {
  vertexRecord(*record).object->init(context, record);
}

void devVertexProgramRelease(DevContext& context, ArbProgramRecord* record) {
  vertexRecord(*record).object->releaseContextState(context);
}

u32 devVertexProgramLoad(DevContext& context, ArbProgramRecord* record) {
  return vertexRecord(*record).object->load(context, *record);
}

u32 devVertexProgramBindCurrent(DevContext& context) {
  return context.gl.vertexProgram->object->rebindHardwareProgram(context);
}

namespace {

// Writes the local into the parameter that reads it. False when the program has no such parameter.
bool writeVertexProgramLocal(ArbVertexProgramRecord& program, u32 index, const float* value) {
  if (index >= program.common.parameterCount) return false;
  ProgramParameter& parameter = program.common.parameters[index];
  parameter.index = index;
  std::copy_n(value, std::size(parameter.value), parameter.value);
  parameter.changed = true;
  return true;
}

}  // namespace

u32 devSetVertexProgramLocal(DevContext& context, u32 index, const float* value) {
  ArbVertexProgramRecord& program = *context.gl.vertexProgram;
  if (!writeVertexProgramLocal(program, index, value)) return ARB_OK;
  return program.object->updateParameters(context, program.common);
}

// The path may come back with no call of the layer's, at the next draw that the chip can transform, so the local waits
// in the program's record. The context's registers then lack the program's values, and the draw's bind of the program
// sends them.
u32 devKeepVertexProgramLocal(DevContext& context, u32 index, const float* value) {
  if (writeVertexProgramLocal(*context.gl.vertexProgram, index, value))
    context.dev.heldConstants[norl3d::ShaderStage::VERTEX] = {};
  return ARB_OK;
}

void devEnterVertexFallback(DevContext& context) {
  GlContext& gl = context.gl;
  if (gl.enabledClipPlanes) gl.flags |= GL_FLAG_CLIP_IN_SOFTWARE;
  context.dev.fallbackReasons |= FALLBACK_PROGRAM_SWITCH;
  context.dev.fallbackMask |= FALLBACK_PROGRAM_SWITCH;
  devDisableVertexProgramEntries(context);
  if (gl.vertexProgram) gl.vertexProgram->fallbackFlags |= ArbVertexProgramRecord::RUNS_IN_SOFTWARE;

  // From now on the vertices arrive transformed and clipped.
  devSendWindowCoordinates(context);
}

}  // namespace dev
