#pragma once

#include "opengl/hw4/dev/abi/layer_objects.h"
#include "opengl/hw4/dev/programs/loaded_program.h"
#include "opengl/hw4/dev/programs/program_translations.h"
#include "opengl/hw4/dev/programs/vertex_translator.h"

namespace dev {

// A translation of a vertex program. The state decides which parameters the program has behind its own, so each
// translation lays them out for itself.
struct VertexTranslation : ProgramTranslation<VertexTranslationState, norl3d::VertexTokenProgram> {
  LoadedProgram loaded{norl3d::ShaderStage::VERTEX};

  void release(DevContext& context) {
    ProgramTranslation::release(context);
    loaded.release(context);
  }
};

// The device object of an ARB vertex program. Whatever keeps the chip from running it also sets a fallback reason, so
// that the OpenGL layer transforms the vertices itself. A context that draws it under another translation state than
// the last draw has it translated for that state, once: the translations are kept side by side.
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
  u32 translate(DevContext& context, ArbVertexProgramRecord& record, VertexTranslation& made);
  u32 build(DevContext& context, ArbProgramRecord& record);
  u32 useTranslationFor(DevContext& context, ArbVertexProgramRecord& record, const VertexTranslationState& state);
  bool makeShaderFor(DevContext& context, ArbProgramRecord& record);
  // Kept out of the way of the draws that bind the program as it is.
  [[gnu::cold]] bool bindTranslationFor(DevContext& context, ArbVertexProgramRecord& current);
  [[gnu::cold]] bool bindAsItIs(DevContext& context);

  ProgramTranslations<VertexTranslation> translations_;
  VertexTranslation* current_ = nullptr;  // the one that was used last, and was sent the parameters
  u32 fallbackReasons_ = 0;
};

}  // namespace dev
