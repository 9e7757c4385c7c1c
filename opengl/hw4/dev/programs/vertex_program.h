#pragma once

#include "opengl/hw4/dev/abi/layer_objects.h"
#include "opengl/hw4/dev/programs/loaded_program.h"
#include "opengl/hw4/dev/programs/vertex_translator.h"

namespace dev {

// The device object of an ARB vertex program. Whatever keeps the chip from running it also sets a fallback reason, so
// that the OpenGL layer transforms the vertices itself.
class ArbVertexProgram final : public Destroyable<ArbVertexProgram, VertexProgramObject> {
 public:
  // A load that fails leaves nothing behind, of itself or of an earlier one.
  u32 load(DevContext& context, ArbProgramRecord& record) override;
  void init(DevContext&, ArbProgramRecord*) override {}
  void releaseContextState(DevContext& context) override;
  u32 rebindHardwareProgram(DevContext& context) override;
  u32 updateParameters(DevContext& context, ArbProgramRecord& record) override;
  bool bindHardwareProgram(DevContext& context) override;

  // What its last load and upload found that keeps the chip from running it, as FallbackReason bits. They count while
  // it is the current vertex program, and no longer once another one is.
  u32 fallbackReasons() const { return fallbackReasons_; }

 private:
  u32 translate(DevContext& context, ArbVertexProgramRecord& record, norl3d::VertexTokenProgram& program);
  u32 build(DevContext& context, ArbProgramRecord& record);
  bool makeShaderFor(DevContext& context, ArbProgramRecord& record);
  // Rare, and kept out of the way of the draws that bind the program as it is.
  [[gnu::cold]] bool bindTranslatedAgain(DevContext& context, ArbVertexProgramRecord& current);

  norl3d::RefPtr<norl3d::VertexTokenProgram> tokenProgram_;  // of the last load that translated
  VertexTranslationState translatedFor_;
  LoadedProgram loaded_{norl3d::ShaderStage::VERTEX};
  u32 fallbackReasons_ = 0;
};

}  // namespace dev
