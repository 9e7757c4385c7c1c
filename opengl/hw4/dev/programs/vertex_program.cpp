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
  loaded_.release(context);
  tokenProgram_ = nullptr;
}

u32 ArbVertexProgram::build(DevContext& context, ArbProgramRecord& record) {
  translatedFor_ = VertexTranslationState::of(context, vertexRecord(record));
  record.extraParameterCount = translatedFor_.transform.parameterCount();

  if (createVertexTokenProgram(PROFILE_STANDARD, tokenProgram_).failed()) return ARB_FAILED;
  if (const u32 fault = catchArbOutOfMemory([&] { return translate(context, vertexRecord(record), *tokenProgram_); })) {
    fallbackReasons_ |= FALLBACK_PROGRAM_TRANSLATION;
    return fault;
  }
  if (const u32 fault = updateParameters(context, record)) return fault;
  const Handle shader = context.renderContext().createVertexShader(tokenProgram_.get());
  return loaded_.setShader(context, shader) ? ARB_OK : ARB_NO_RESOURCES;
}

// A context that shares the program, and has not loaded it since another did, makes its shader of the same tokens and
// sends the parameters as they are laid out now. It sends them again when another context has taken their buffer.
bool ArbVertexProgram::makeShaderFor(DevContext& context, ArbProgramRecord& record) {
  if (loaded_.shader(context) == NO_HANDLE &&
      !loaded_.setShader(context, context.renderContext().createVertexShader(tokenProgram_.get())))
    return false;
  return loaded_.hasBufferIn(context) || updateParameters(context, record) == ARB_OK;
}

u32 ArbVertexProgram::translate(DevContext& context, ArbVertexProgramRecord& record, VertexTokenProgram& program) {
  ArbVertexTranslator translator(context, record, translatedFor_, program);
  if (const u32 fault = translator.translate()) return fault;
  translator.reportNativeCounts();
  return loaded_.setParameterLayout(translator.takeParameterLayout()) ? ARB_OK : ARB_NO_RESOURCES;
}

// The planes are the ones that this program was translated for. The numbers in their records may be another program's.
u32 ArbVertexProgram::updateParameters(DevContext& context, ArbProgramRecord& record) {
  const FixedTransform& transform = translatedFor_.transform;
  std::array<const float*, FixedTransform::ROWS + MAX_CLIP_PLANES> appended;
  u32 count = 0;
  for (u32 row = 0; transform.isApplied && row < FixedTransform::ROWS; ++row) {
    appended[count++] = context.gl.compositeMatrix + row * CHANNEL_COUNT;
  }
  for (u32 plane : SetBits(transform.clipPlanes)) appended[count++] = context.gl.userClipPlanes[plane].plane;

  const bool sent = loaded_.upload(context, {record.parameters, record.parameterCount}, {appended.data(), count}).ok();
  assignBits(fallbackReasons_, FALLBACK_PROGRAM_CONSTANTS, !sent);
  return sent ? ARB_OK : ARB_FAILED;
}

// A draw is about to run the current program, which may have been loaded for other vertices or other planes, or by
// another context.
bool ArbVertexProgram::bindHardwareProgram(DevContext& context) {
  ArbVertexProgramRecord& current = *context.gl.vertexProgram;
  const bool isCurrent = current.object == this && tokenProgram_;
  if (isCurrent && VertexTranslationState::of(context, current) != translatedFor_)
    return bindTranslatedAgain(context, current);
  Handle shader = loaded_.shader(context);
  if (isCurrent && (shader == NO_HANDLE || !loaded_.hasBufferIn(context))) {
    if (!makeShaderFor(context, current.common)) return false;
    shader = loaded_.shader(context);
  }
  return context.renderContext().bindVertexShader(shader);
}

bool ArbVertexProgram::bindTranslatedAgain(DevContext& context, ArbVertexProgramRecord& current) {
  return load(context, current.common) == ARB_OK && context.renderContext().bindVertexShader(loaded_.shader(context));
}

// The state of the next draw is not known yet; its validation translates the program again if it must.
u32 ArbVertexProgram::rebindHardwareProgram(DevContext& context) {
  context.renderContext().bindVertexShader(loaded_.shader(context));
  return ARB_OK;
}

}  // namespace dev
