#include "opengl/hw4/dev/programs/vertex_program.h"

#include "norl3d/device/context/render_context.h"
#include "norl3d/mlib/set_bits.h"
#include "opengl/hw4/dev/context/dev_context.h"

namespace dev {

using namespace norl3d;

u32 ArbVertexProgram::load(DevContext& context, ArbProgramRecord& record) {
  releaseContextState(context);
  fallbackReasons_ = 0;
  const u32 result = build(context, record);
  if (result != ARB_OK) releaseContextState(context);
  return result;
}

void ArbVertexProgram::releaseContextState(DevContext& context) {
  translations_.releaseAll(context);
  current_ = nullptr;
}

u32 ArbVertexProgram::build(DevContext& context, ArbProgramRecord& record) {
  ArbVertexProgramRecord& vertex = vertexRecord(record);
  if (const u32 fault = useTranslationFor(context, vertex, VertexTranslationState::of(context, vertex))) return fault;
  Handle shader = NO_HANDLE;
  return current_->shaderFor(context, shader).ok() ? ARB_OK : ARB_NO_RESOURCES;
}

// Makes the translation for the state the current one, the kept one or a new one, and sends it the parameters: they may
// have changed while another was current.
// A translation that lacked memory is asked for again at a later draw, and the one before it stays current. Any other
// failure leaves the layer to transform the vertices until the program is loaded again.
u32 ArbVertexProgram::useTranslationFor(DevContext& context, ArbVertexProgramRecord& record,
                                        const VertexTranslationState& state) {
  record.common.extraParameterCount = state.transform.parameterCount();
  u32 fault = ARB_OK;
  bool lacksMemory = false;
  VertexTranslation* translation = translations_.findOrMake(context, state, [&](VertexTranslation& made) {
    fault = translate(context, record, made);
    lacksMemory = fault == ARB_NO_RESOURCES || !made.tokens;
    return fault == ARB_OK;
  });
  if (translation) {
    current_ = translation;
    return updateParameters(context, record.common);
  }
  if (lacksMemory && current_) {
    record.common.extraParameterCount = current_->state.transform.parameterCount();
    return fault;
  }
  fallbackReasons_ |= FALLBACK_PROGRAM_TRANSLATION;
  current_ = nullptr;
  return fault;
}

// A context that shares the program, and has not loaded it since another did, makes its shader of the same tokens and
// sends the parameters as they are laid out now. It sends what it lacks when another program has had the constants,
// another context that shares this one has changed them, or has taken their buffer.
bool ArbVertexProgram::makeShaderFor(DevContext& context, ArbProgramRecord& record) {
  Handle shader = NO_HANDLE;
  if (current_->shaderFor(context, shader).failed()) return false;
  return current_->loaded.isCurrentIn(context) || updateParameters(context, record) == ARB_OK;
}

// Without tokens, only memory can have been lacking.
u32 ArbVertexProgram::translate(DevContext& context, ArbVertexProgramRecord& record, VertexTranslation& made) {
  if (createVertexTokenProgram(PROFILE_STANDARD, made.tokens).failed()) return ARB_NO_RESOURCES;
  ParameterLayout layout;
  const u32 fault = catchArbOutOfMemory([&] {
    ArbVertexTranslator translator(context, record, made.state, *made.tokens);
    if (const u32 refused = translator.translate()) return refused;
    translator.reportNativeCounts();
    layout = translator.takeParameterLayout();
    return u32{ARB_OK};
  });
  if (fault != ARB_OK) return fault;
  return made.loaded.setParameterLayout(std::move(layout)) ? ARB_OK : ARB_NO_RESOURCES;
}

// The planes are the ones that the current translation was made for. The numbers in their records may be another
// program's.
u32 ArbVertexProgram::updateParameters(DevContext& context, ArbProgramRecord& record) {
  if (!current_) {
    fallbackReasons_ &= ~FALLBACK_PROGRAM_CONSTANTS;  // there is nothing to send
    return ARB_OK;
  }
  const FixedTransform& transform = current_->state.transform;
  std::array<const float*, FixedTransform::ROWS + MAX_CLIP_PLANES> appended;
  u32 count = 0;
  for (u32 row = 0; transform.isApplied && row < FixedTransform::ROWS; ++row) {
    appended[count++] = context.gl.compositeMatrix + row * CHANNEL_COUNT;
  }
  for (u32 plane : SetBits(transform.clipPlanes)) appended[count++] = context.gl.userClipPlanes[plane].plane;

  const bool sent =
      current_->loaded.update(context, {record.parameters, record.parameterCount}, {appended.data(), count}).ok();
  assignBits(fallbackReasons_, FALLBACK_PROGRAM_CONSTANTS, !sent);
  return sent ? ARB_OK : ARB_NO_RESOURCES;
}

// A draw is about to run the current program, which may have been loaded for other vertices or other planes, or by
// another context.
bool ArbVertexProgram::bindHardwareProgram(DevContext& context) {
  const VertexTranslation* translation = current_;
  ArbVertexProgramRecord& current = *context.gl.vertexProgram;
  if (!translation || current.object != this) return bindAsItIs(context);
  if (VertexTranslationState::of(context, current) != translation->state) return bindTranslationFor(context, current);
  const Handle shader = translation->shaders.find(context);
  if (shader == NO_HANDLE || !translation->loaded.isCurrentIn(context)) return bindTranslationFor(context, current);
  return context.renderContext().bindVertexShader(shader);
}

// A program that is not the current one, or has no translation, binds what the context has of it.
bool ArbVertexProgram::bindAsItIs(DevContext& context) {
  return context.renderContext().bindVertexShader(current_ ? current_->shaders.find(context) : NO_HANDLE);
}

// Makes what the context lacks: a translation for its state, its shader, or its parameters. A translation that cannot
// be made leaves the layer to transform the vertices, as a load that fails does.
bool ArbVertexProgram::bindTranslationFor(DevContext& context, ArbVertexProgramRecord& current) {
  const VertexTranslationState state = VertexTranslationState::of(context, current);
  if (state != current_->state && useTranslationFor(context, current, state) != ARB_OK) return false;
  return makeShaderFor(context, current.common) &&
         context.renderContext().bindVertexShader(current_->shaders.find(context));
}

// The state of the next draw is not known yet; its validation translates the program again if it must.
u32 ArbVertexProgram::rebindHardwareProgram(DevContext& context) {
  context.renderContext().bindVertexShader(current_ ? current_->shaders.find(context) : NO_HANDLE);
  return ARB_OK;
}

}  // namespace dev
