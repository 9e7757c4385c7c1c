#pragma once

#include <span>

#include "opengl/hw4/dev/programs/arb_translator.h"
#include "opengl/hw4/dev/programs/constant_buffer.h"

namespace dev {

// What a translated ARB program of either stage holds in the rendering contexts: its shader and its parameters.
class LoadedProgram {
 public:
  explicit LoadedProgram(norl3d::ShaderStage stage);
  ~LoadedProgram() { shaders_.removeAll(); }

  // False when memory runs out.
  [[nodiscard]] bool setParameterLayout(ParameterLayout layout);

  // Sends every parameter that the program reads, and notes in each record where it went. The `appended` values are
  // numbered behind the records.
  norl3d::Status upload(DevContext& context, std::span<ProgramParameter> parameters,
                        std::span<const float* const> appended = {});

  // False for NO_HANDLE, and when memory runs out.
  [[nodiscard]] bool setShader(DevContext& context, norl3d::Handle shader) {
    return shader != norl3d::NO_HANDLE && shaders_.set(context, shader);
  }
  // Whether the context has the parameters that the program keeps in a buffer, if it keeps any there.
  bool hasBufferIn(const DevContext& context) const { return !layout_.inBuffer || buffer_.isBoundIn(context); }
  // Whether an upload sends anything: a program that reads no constants leaves the chip's as they are.
  bool sendsConstants() const { return layout_.inBuffer || layout_.slots.count() != 0; }

  // NO_HANDLE in a context that has no shader of the program yet.
  norl3d::Handle shader(const DevContext& context) const { return shaders_.find(context); }

  // In every context. Those that had a shader choose their programs again before they next draw, and so make a shader
  // of whatever the program has become by then.
  void release(DevContext& context);

 private:
  void send(DevContext& context, u32 slot, const float* value);

  norl3d::ShaderStage stage_;
  ParameterLayout layout_;
  ProgramConstantBuffer buffer_;
  ContextValueChain shaders_;
};

// Releases the shader of every context. Those that had one choose their programs again before they next draw.
void devReleaseShadersOfEveryContext(ContextValueChain& shaders, DevContext& context);

}  // namespace dev
