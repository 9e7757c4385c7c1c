#include "opengl/hw4/dev/programs/fragment_program.h"

#include "norl3d/device/context/render_context.h"
#include "norl3d/mlib/set_bits.h"
#include "opengl/hw4/dev/abi/gl_named_object.h"
#include "opengl/hw4/dev/context/queries.h"
#include "opengl/hw4/dev/draw/draw_entries.h"
#include "opengl/hw4/dev/draw/internal_draw.h"
#include "opengl/hw4/dev/programs/fragment_translator.h"
#include "opengl/hw4/dev/programs/program_entries.h"
#include "opengl/hw4/dev/texture/texture_units.h"

namespace dev {

using namespace norl3d;

namespace {

std::span<ProgramParameter> allParameters(const ArbProgramRecord& record) {
  return {record.parameters, record.totalParameterCount()};
}

// `rescaled` tells whether the size of a rectangle texture that the program reads has changed.
GlError bindTextures(DevContext& context, ArbFragmentProgramRecord& record, bool& rescaled) {
  u32 bound = 0;
  for (u32 number = 0; number < std::min(context.gl.textureImageUnitCount, TEXTURE_IMAGE_UNITS); ++number) {
    const ProgramTextureUnit& unit = record.units[number];
    TextureObject* texture = context.gl.textureUnits[number].current;
    // An incomplete texture has nothing to sample, which is no reason to refuse the program.
    if (!unit.used || !texture || !devSampledBaseLevel(*texture)) continue;
    // The view takes its format from the depth mode, and may be made here before the units are validated.
    if (const GlError fault = devBindSampledTexture(context, *texture, number); fault != GL_NO_ERROR) return fault;
    if (unit.target == TextureTarget::RECTANGLE) rescaled |= devStoreRectangleScale(record.common, unit, *texture);
    bound |= 1u << number;
  }
  return devRebindEvictedUnits(context, bound);
}

}  // namespace

bool devStoreRectangleScale(ArbProgramRecord& record, const ProgramTextureUnit& unit, const TextureObject& texture) {
  const u32 index = unit.rectScaleParameter(record);
  const TextureLevel* level = texture.findBaseLevel();
  if (index >= record.totalParameterCount() || !level) return false;
  ProgramParameter& parameter = record.parameters[index];
  float* scale = &parameter.value[unit.rectScaleChannel()];
  bool changed = false;
  for (u32 size : {level->width, level->height}) {
    const float reciprocal = 1.0f / static_cast<float>(size);
    changed |= std::exchange(*scale++, reciprocal) != reciprocal;
  }
  parameter.changed |= changed;
  parameter.inConstantMap = true;
  return changed;
}

void ArbFragmentProgram::resetProgramRecord(DevContext&, ArbProgramRecord* record) {
  if (!record) return;
  positionRead = false;
  std::ranges::fill(channelMask, true);
  positionTexcoordSet = 0;
}

void ArbFragmentProgram::releaseContextState(DevContext& context) {
  translations_.releaseAll(context);
  latest_ = nullptr;
  loaded_.release(context);
  fallbackShaders_.removeAll();
  record_ = nullptr;
}

u32 ArbFragmentProgram::load(DevContext& context, ArbProgramRecord& record) {
  releaseContextState(context);
  const u32 result = build(context, record);
  if (result != ARB_OK) releaseContextState(context);
  return result;
}

u32 ArbFragmentProgram::build(DevContext& context, ArbProgramRecord& record) {
  ParameterLayout layout;
  u32 fault = ARB_OK;
  latest_ = translations_.findOrMake(context, FragmentTranslationState::of(context), [&](FragmentTranslation& made) {
    fault = translate(context, fragmentRecord(record), made, layout);
    return fault == ARB_OK;
  });
  if (!latest_) return fault;
  if (!loaded_.setParameterLayout(std::move(layout))) return ARB_NO_RESOURCES;
  // Only memory, or the kernel driver's answer, can keep the constants from their page.
  if (loaded_.update(context, allParameters(record)).failed()) return ARB_NO_RESOURCES;
  record_ = &fragmentRecord(record);
  Handle shader = NO_HANDLE;
  return latest_->shaderFor(context, shader).ok() ? ARB_OK : ARB_NO_RESOURCES;
}

// Leaves the record as it was when the translation fails. Without tokens, only memory can have been lacking.
u32 ArbFragmentProgram::translate(DevContext& context, ArbFragmentProgramRecord& record, FragmentTranslation& made,
                                  ParameterLayout& layout) {
  if (createFragmentTokenProgram(context.renderContext().limits().programProfile, made.tokens).failed()) {
    return ARB_NO_RESOURCES;
  }
  return catchArbOutOfMemory([&] {
    ArbFragmentTranslator translator(context, record, made.state, *made.tokens);
    if (const u32 fault = translator.translate()) return fault;
    translator.exportProgramInfo();
    layout = translator.takeParameterLayout();
    return u32{ARB_OK};
  });
}

u32 ArbFragmentProgram::bind(DevContext& context, ArbProgramRecord& record, bool valid) {
  if (!valid) {
    bindFallbackShader(context);
    return ARB_FAILED;
  }
  bool rescaled = false;
  const GlError fault = bindTextures(context, fragmentRecord(record), rescaled);
  record.isUsable = fault == GL_NO_ERROR;
  // The units are bound by their numbers, and a GLSL program in force binds its samplers by theirs.
  if (devProgramHasFragmentStage(context)) {
    context.gl.glslProgram->current->fragmentStage->stateWords[0] |= GlNamedObject::TEXTURE_BINDINGS_STALE;
  }
  // The layer draws while the gate is closed, and the chip is left no kernel of an earlier state to run.
  if (!record.isUsable) {
    devCloseTextureGate(context, fault);
    bindFallbackShader(context);
    return ARB_NO_RESOURCES;
  }
  // The layer need not update the parameters before it draws, so the new size of a rectangle goes with the bind.
  if (rescaled) updateParameters(context, record);
  context.hooks().reselectFragmentProgram(context);
  context.markAllClasses(DIRTY_DEPTH_OFFSET);
  devRestoreDrawEntries(context);
  // The selection has left the draws to the layer where this context could have no shader of its own for lack of
  // memory.
  return devFragmentProgramActive(context) && fallbackReason_ == FragmentBinding::LACKS_MEMORY ? ARB_NO_RESOURCES
                                                                                               : ARB_OK;
}

// There is no result to give. After a failure the context's draws with the program are the layer's until its
// parameters get through, which the check of the next primitive asks for, be the program in force or not.
void ArbFragmentProgram::updateParameters(DevContext& context, ArbProgramRecord& record) {
  const auto isStale = [](const ProgramParameter& parameter) { return parameter.inConstantMap && parameter.changed; };
  if (loaded_.isCurrentIn(context) && std::ranges::none_of(allParameters(record), isStale)) return;
  if (loaded_.update(context, allParameters(record)).ok()) return;
  devRecordGlError(context, GL_OUT_OF_MEMORY);
  devFragmentStageLacksMemory(context);
}

FragmentBinding ArbFragmentProgram::bindFor(DevContext& context) {
  const bool lacksConstants = loaded_.failedIn(context);
  FragmentBinding failure = FragmentBinding::LACKS_MEMORY;
  const Handle shader = lacksConstants ? NO_HANDLE : shaderFor(context, failure);
  fallbackReason_ = lacksConstants || shader == NO_HANDLE ? failure : FragmentBinding::BOUND;
  // The caller leaves the draws to the layer then, so the chip runs no kernel of the stage.
  if (fallbackReason_ != FragmentBinding::BOUND) return fallbackReason_;
  return context.renderContext().bindPixelShader(shader) ? FragmentBinding::BOUND : FragmentBinding::LACKS_MEMORY;
}

// The shader of the translation for the context's state, which a context that shares the program, or whose state has
// changed since the load, makes of the same tokens or of a translation of its own. NO_HANDLE without a load, or when
// the translation or the shader cannot be made; `failure` then says which.
Handle ArbFragmentProgram::shaderFor(DevContext& context, FragmentBinding& failure) {
  FragmentTranslation* translation = latest_;
  // A program that no load has given code has no kernel, and the layer, which knows it invalid, has its draws.
  if (!translation) {
    failure = FragmentBinding::LEFT_TO_LAYER;
    return NO_HANDLE;
  }
  if (!translation->state.holdsIn(context) && !(translation = translationFor(context, failure))) return NO_HANDLE;
  Handle shader = NO_HANDLE;
  // An ARB program asks nothing of the chip that it refuses, so the shader can only lack memory.
  (void)translation->shaderFor(context, shader);
  return shader;
}

// The kept translation for the state, or a new one. The parameters keep the layout of the load, which depends on the
// program alone, so a translation that fails for anything but memory fails for the state.
FragmentTranslation* ArbFragmentProgram::translationFor(DevContext& context, FragmentBinding& failure) {
  ParameterLayout layout;
  const auto make = [&](FragmentTranslation& made) {
    const u32 fault = translate(context, *record_, made, layout);
    if (fault == ARB_OK) return true;
    failure =
        fault == ARB_NO_RESOURCES || !made.tokens ? FragmentBinding::LACKS_MEMORY : FragmentBinding::LEFT_TO_LAYER;
    return false;
  };
  FragmentTranslation* found = translations_.findOrMake(context, FragmentTranslationState::of(context), make);
  if (found) latest_ = found;
  return found;
}

// Every translation reads the texture where the program does.
u32 ArbFragmentProgram::mapTextureResource(u32 unit, u32 target, u64* source) {
  if (!latest_ || unit >= TEXTURE_IMAGE_UNITS) return ARB_FAILED;
  TokenOperand operand;
  for (FragmentTranslation& translation : translations_) {
    if (translation.isMade()) operand = devDeclareTextureResource(*translation.tokens, unit, TextureTarget{target});
  }
  *source = withRegister(*source, operand);
  return ARB_OK;
}

void ArbFragmentProgram::bindFallbackShader(DevContext& context) {
  RenderContext& renderContext = context.renderContext();
  if (fallbackShaders_.find(context) == NO_HANDLE) {
    (void)fallbackShaders_.set(context, devBuildBlackProgram(context));  // else the next call tries again
  }
  renderContext.bindPixelShader(fallbackShaders_.find(context));
}

}  // namespace dev
