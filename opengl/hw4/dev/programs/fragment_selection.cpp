// Without a fragment program of the application's, the chip runs one that is made from the texture environment.

#include <algorithm>

#include "opengl/hw4/dev/context/queries.h"
#include "opengl/hw4/dev/programs/arb_translator.h"
#include "opengl/hw4/dev/programs/clip_routing.h"
#include "opengl/hw4/dev/programs/fragment_program.h"
#include "opengl/hw4/dev/programs/layer_programs.h"
#include "opengl/hw4/dev/programs/program_entries.h"
#include "opengl/hw4/dev/programs/tex_env_encoder.h"
#include "opengl/hw4/dev/state/path_switches.h"

namespace dev {
namespace {

// The OpenGL layer frees the block with the record.
template <typename Item>
bool allocateIfMissing(Item*& items, u32 count) {
  if (items) return true;
  items = static_cast<Item*>(norl3d::allocTracked(count * sizeof(Item)));
  if (items) std::fill_n(items, count, Item{});
  return items != nullptr;
}

bool devInitTexEnvProgramRecord(ArbProgramRecord& record) {
  record.referenceCount = 1;
  if (!allocateIfMissing(record.instructionStream, TEX_ENV_STREAM_WORDS) ||
      !allocateIfMissing(record.parameters, TexEnvParameters::CAPACITY)) {
    return false;
  }
  record.layerParameterWord = 0;
  if (const u32 fogOptions = record.optionFlags & ArbProgramRecord::FOG_OPTIONS) {
    fragmentRecord(record).hasFogOption = true;
    fragmentRecord(record).fogOption = static_cast<FogModeIndex>(std::countr_zero(fogOptions));
  }
  record.isUsable = true;
  return true;
}

// Loading sends the parameters too.
u32 encodeAndLoad(DevContext& context, const TexEnvKey& key, ArbFragmentProgramRecord& program) {
  const TexEnvParameters parameters(key);
  devWriteTexEnvInstructions(program, key, parameters);
  parameters.fill(context.gl, program);
  return program.object->load(context, program.common);
}

// Both answer null, and the load's fault, when they can make no program; ARB_NO_RESOURCES for one that has no record.
ArbProgramRecord* devBuildTexEnvProgram(DevContext& context, const TexEnvKey& key, u32& fault) {
  TexEnvProgramCache& cache = context.dev.texEnvProgramCache;
  if (ArbProgramRecord** found = cache.find(key)) {
    ArbFragmentProgramRecord& program = fragmentRecord(**found);
    TexEnvParameters(key).fill(context.gl, program);
    program.object->updateParameters(context, program.common);
    return *found;
  }
  NewProgram made(context, ArbProgramKind::FRAGMENT);
  fault =
      made && devInitTexEnvProgramRecord(*made) ? encodeAndLoad(context, key, fragmentRecord(*made)) : ARB_NO_RESOURCES;
  ArbProgramRecord* cached = fault == ARB_OK ? made.moveInto(cache, key) : nullptr;
  if (!cached && fault == ARB_OK) fault = ARB_NO_RESOURCES;
  return cached;
}

ArbProgramRecord* devBuildTexEnvProgramUncached(DevContext& context, const TexEnvKey& key, u32& fault) {
  ArbProgramRecord*& program = context.dev.uncachedTexEnvProgram;
  if (!program) {
    NewProgram made(context, ArbProgramKind::FRAGMENT);
    fault = ARB_NO_RESOURCES;
    if (!made || !devInitTexEnvProgramRecord(*made)) return nullptr;
    program = made.release();
  }
  fault = encodeAndLoad(context, key, fragmentRecord(*program));
  return fault == ARB_OK ? program : nullptr;
}

// Kept out of the selection that every change of state makes, so that it stays inline there.
[[gnu::cold, gnu::noinline]] void reportLackOfMemory(DevContext& context) {
  devRecordGlError(context, GL_OUT_OF_MEMORY);
  devFragmentStageLacksMemory(context);
}

// A program that the chip cannot run in the context's state leaves the draws to the OpenGL layer, which draws them
// right. One that cannot be bound otherwise can only have lacked memory.
void bindOrReport(DevContext& context, ArbFragmentProgramRecord& program) {
  const FragmentBinding binding = static_cast<ArbFragmentProgram&>(*program.object).bindFor(context);
  if (binding == FragmentBinding::LACKS_MEMORY) [[unlikely]]
    return reportLackOfMemory(context);
  devSetFragmentStageOnChip(context, binding == FragmentBinding::BOUND);
}

}  // namespace

void devSelectFragmentProgram(DevContext& context, bool noStipple) {
  context.dev.fragmentClipRouting = devChooseClipRouting(context);
  // A GLSL program's preparation for a draw finds whether the chip can run it.
  if (devProgramHasFragmentStage(context)) return devSetFragmentStageOnChip(context, true);
  if (devFragmentProgramActive(context)) {
    // Every fragment program object comes from this library's factory.
    ArbFragmentProgramRecord& program = *context.gl.fragmentProgram;
    // What the layer changes it sends itself, and what a bind changes goes with the bind; another program may have
    // had the constants since.
    auto& object = static_cast<ArbFragmentProgram&>(*program.object);
    if (!object.holdsConstantsIn(context)) object.updateParameters(context, program.common);
    bindOrReport(context, program);
    return;
  }
  const TexEnvKey key = devBuildTexEnvKey(context, noStipple);
  const bool caches = setting(Setting::CACHE_TEX_ENV_PROGRAMS) == 1;
  u32 fault = ARB_OK;
  ArbProgramRecord* program = caches ? devBuildTexEnvProgram(context, key, fault) : nullptr;
  if (!program) program = devBuildTexEnvProgramUncached(context, key, fault);
  if (program) {
    bindOrReport(context, fragmentRecord(*program));  // its parameters were all sent just now
  } else {
    // The chip still has the program of an earlier state, so the OpenGL layer must draw.
    if (fault == ARB_NO_RESOURCES) return devFragmentStageLacksMemory(context);
    devSetFragmentStageOnChip(context, false);
  }
}

void devSetFragmentStageOnChip(DevContext& context, bool onChip) {
  devSetDrawGate(context, GATE_FRAGMENT_STAGE, !onChip);
}

void devFragmentStageLacksMemory(DevContext& context) {
  devSetFragmentStageOnChip(context, false);
  context.dev.fallbackReasons |= FALLBACK_FRAGMENT_STAGE_LACKED_MEMORY;
}

}  // namespace dev
