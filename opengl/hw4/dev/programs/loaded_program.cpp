#include "opengl/hw4/dev/programs/loaded_program.h"

#include "norl3d/device/context/render_context.h"
#include "opengl/hw4/dev/context/dev_context.h"

namespace dev {

using namespace norl3d;

LoadedProgram::LoadedProgram(ShaderStage stage)
    : stage_(stage),
      buffer_(stage),
      shaders_(stage == ShaderStage::VERTEX ? ContextValueChain::Kind::VERTEX_SHADER
                                            : ContextValueChain::Kind::PIXEL_SHADER) {}

bool LoadedProgram::setParameterLayout(ParameterLayout layout) {
  if (!buffer_.resize(layout.inBuffer ? layout.slots.count() : 0)) return false;
  layout_ = std::move(layout);
  return true;
}

Status LoadedProgram::upload(DevContext& context, std::span<ProgramParameter> parameters,
                             std::span<const float* const> appended) {
  for (ProgramParameter& parameter : parameters) {
    parameter.inConstantMap = false;
    parameter.slot = 0;
  }
  for (u32 slot = 0; slot < layout_.slots.count(); ++slot) {
    const u32 index = layout_.slots.indexAt(slot);
    if (index < parameters.size()) {
      ProgramParameter& parameter = parameters[index];
      parameter.inConstantMap = true;
      parameter.slot = slot;
      send(context, slot, parameter.value);
    } else if (index - parameters.size() < appended.size()) {
      send(context, slot, appended[index - parameters.size()]);
    }
  }
  if (layout_.inBuffer) RETURN_IF_FAILED(buffer_.bind(context));

  // Only now, so that the next update tries again after a failure.
  for (ProgramParameter& parameter : parameters) {
    if (parameter.inConstantMap) parameter.changed = false;
  }
  return STATUS_OK;
}

void LoadedProgram::send(DevContext& context, u32 slot, const float* value) {
  if (layout_.inBuffer) return buffer_.set(slot, value);
  const Float4 vector{value[0], value[1], value[2], value[3]};
  if (stage_ == ShaderStage::VERTEX) {
    context.renderContext().setVertexShaderConstant(slot, vector);
  } else {
    context.renderContext().setPixelShaderConstant(slot, vector);
  }
}

void devReleaseShadersOfEveryContext(ContextValueChain& shaders, DevContext& context) {
  while (DevContext* user = shaders.anyContext()) {
    if (user != &context) user->gl.flags |= GL_FLAG_REVALIDATE_TEXTURES;
    shaders.remove(*user);
  }
}

void LoadedProgram::release(DevContext& context) {
  devReleaseShadersOfEveryContext(shaders_, context);
  buffer_.release(context);
  (void)setParameterLayout({});  // needs no memory
}

}  // namespace dev
