#pragma once

#include <span>

#include "opengl/hw4/dev/programs/arb_translator.h"
#include "opengl/hw4/dev/programs/constants_owner.h"

namespace dev {

// What a translated ARB program of either stage holds in the rendering contexts: its shader and its parameters.
class LoadedProgram {
 public:
  explicit LoadedProgram(norl3d::ShaderStage stage);
  ~LoadedProgram() { shaders_.removeAll(); }

  // False when memory runs out. Every context lacks the values of the new layout.
  [[nodiscard]] bool setParameterLayout(ParameterLayout layout);

  // Takes the values of the parameters marked changed as the program's, in every context, and sends the context every
  // value that it lacks, with the `appended` ones, which are the context's own and numbered behind the records. Notes
  // in each record where it went.
  norl3d::Status update(DevContext& context, std::span<ProgramParameter> parameters,
                        std::span<const float* const> appended = {});

  // False for NO_HANDLE, and when memory runs out.
  [[nodiscard]] bool setShader(DevContext& context, norl3d::Handle shader) {
    return shader != norl3d::NO_HANDLE && shaders_.set(context, shader);
  }
  // Whether the context has every value that the program reads. A program that reads no constants sends none, and
  // leaves the chip's as they are.
  bool isCurrentIn(const DevContext& context) const { return !sendsConstants_ || constants_.isHeldBy(context); }
  // Whether the last update in the context failed, which leaves it lacking every value.
  bool failedIn(const DevContext& context) const { return constants_.failedIn(context); }

  // NO_HANDLE in a context that has no shader of the program yet.
  norl3d::Handle shader(const DevContext& context) const { return shaders_.find(context); }

  // In every context. Those that had a shader choose their programs again before they next draw, and so make a shader
  // of whatever the program has become by then.
  void release(DevContext& context);

 private:
  void send(DevContext& context, u32 slot, const float* value);

  norl3d::ShaderStage stage_;
  ParameterLayout layout_;
  bool sendsConstants_ = false;  // the layout has a slot, or a buffer
  ConstantsOwner constants_;
  ContextValueChain shaders_;
};

// Releases the shader of every context. Those that had one choose their programs again before they next draw.
void devReleaseShadersOfEveryContext(ContextValueChain& shaders, DevContext& context);

}  // namespace dev
