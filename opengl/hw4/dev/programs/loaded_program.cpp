#include "opengl/hw4/dev/programs/loaded_program.h"

#include "norl3d/device/context/render_context.h"
#include "opengl/hw4/dev/context/dev_context.h"

namespace dev {

using namespace norl3d;

bool LoadedProgram::setParameterLayout(ParameterLayout layout) {
  if (!constants_.buffer().resize(layout.inBuffer ? layout.slots.count() : 0)) return false;
  layout_ = std::move(layout);
  sendsConstants_ = layout_.inBuffer || layout_.slots.count() != 0;
  constants_.renew();
  return true;
}

// The buffer is the program's, and takes every value: storing one that it holds already is no change, and one that
// changes it has it made anew at the bind, which leaves every other context without it. The registers are the
// context's, and take what the context lacked before, what changes now, which every context lacks, and its own values.
Status LoadedProgram::update(DevContext& context, std::span<ProgramParameter> parameters,
                             std::span<const float* const> appended) {
  for (ProgramParameter& parameter : parameters) {
    parameter.inConstantMap = false;
    parameter.slot = 0;
  }
  if (!sendsConstants_) return STATUS_OK;
  const bool inBuffer = layout_.inBuffer;
  const u32 lacking = inBuffer ? 0 : constants_.rowsLackedBy(context);
  for (u32 slot = 0; slot < layout_.slots.count(); ++slot) {
    const u32 index = layout_.slots.indexAt(slot);
    const float* value;
    bool changes;
    if (index < parameters.size()) {
      ProgramParameter& parameter = parameters[index];
      parameter.inConstantMap = true;
      parameter.slot = slot;
      value = parameter.value;
      changes = parameter.changed;
      if (changes && !inBuffer) constants_.changeRow(slot);
    } else if (index - parameters.size() < appended.size()) {
      value = appended[index - parameters.size()];
      changes = true;  // the context's own, sent every time
    } else {
      continue;
    }
    if (inBuffer) {
      constants_.buffer().set(slot, value);
    } else if (changes || ((lacking >> slot) & 1) != 0) {  // no more register slots than bits
      send(context, slot, value);
    }
  }
  if (inBuffer) {
    if (const Status status = constants_.buffer().bind(context); status.failed()) {
      constants_.failedToSend(context);
      return status;
    }
  }
  constants_.sentTo(context);

  // Only now, so that the next update tries again after a failure.
  for (ProgramParameter& parameter : parameters) {
    if (parameter.inConstantMap) parameter.changed = false;
  }
  return STATUS_OK;
}

void LoadedProgram::send(DevContext& context, u32 slot, const float* value) {
  const Float4 vector{value[0], value[1], value[2], value[3]};
  if (stage_ == ShaderStage::VERTEX) {
    context.renderContext().setVertexShaderConstant(slot, vector);
  } else {
    context.renderContext().setPixelShaderConstant(slot, vector);
  }
}

void LoadedProgram::release(DevContext& context) {
  constants_.buffer().release(context);
  (void)setParameterLayout({});  // needs no memory
}

}  // namespace dev
