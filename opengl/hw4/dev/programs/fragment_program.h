#pragma once

#include "opengl/hw4/dev/abi/layer_objects.h"
#include "opengl/hw4/dev/programs/fragment_translator.h"
#include "opengl/hw4/dev/programs/loaded_program.h"
#include "opengl/hw4/dev/programs/program_translations.h"

namespace dev {

// A translation of a fragment program. The program lays its parameters out alike for every state, so they stay its own.
using FragmentTranslation = ProgramTranslation<FragmentTranslationState, norl3d::FragmentTokenProgram>;

// How a context's draws get their fragments from a program: from the chip, from the OpenGL layer because no translation
// fits the context's state (a family that holds a program to fewer colour outputs than the draw buffers need), or from
// the layer because memory was lacking, until a later primitive's check finds it.
enum class FragmentBinding : u8 { BOUND, LEFT_TO_LAYER, LACKS_MEMORY };

// The device object of an ARB fragment program, be it the application's or made from the texture environment. A load
// translates it for the loading context; a context that draws it under other draw buffers or clip planes has it
// translated again for those, and the translations are kept side by side. The parameters are laid out alike in all.
class ArbFragmentProgram final : public Destroyable<ArbFragmentProgram, FragmentProgramObject> {
 public:
  ~ArbFragmentProgram() { fallbackShaders_.removeAll(); }

  void resetProgramRecord(DevContext& context, ArbProgramRecord* record) override;
  void releaseContextState(DevContext& context) override;
  // A load that fails leaves nothing behind, of itself or of an earlier one.
  u32 load(DevContext& context, ArbProgramRecord& record) override;
  u32 bind(DevContext& context, ArbProgramRecord& record, bool valid) override;
  // Sends what the context lacks: every parameter when another program, GLSL or ARB, has had the constants since, those
  // that have changed here or in another context that shares the program, or the buffer that keeps them.
  void updateParameters(DevContext& context, ArbProgramRecord& record) override;
  // Whether the context has every value of the program's parameters as the program last sent them: its registers
  // have had no other program's since, and it has the buffer.
  bool holdsConstantsIn(const DevContext& context) const { return loaded_.isCurrentIn(context); }
  bool bindHardwareProgram(DevContext& context) override { return bindFor(context) == FragmentBinding::BOUND; }
  FragmentBinding bindFor(DevContext& context);
  u32 mapTextureResource(u32 unit, u32 target, u64* source) override;
  // The OpenGL layer's name for it, when another program's load has had the constants.
  void uploadDirectConstants(DevContext& context, ArbProgramRecord& record) override {
    updateParameters(context, record);
  }

 private:
  u32 translate(DevContext& context, ArbFragmentProgramRecord& record, FragmentTranslation& made,
                ParameterLayout& layout);
  u32 build(DevContext& context, ArbProgramRecord& record);
  norl3d::Handle shaderFor(DevContext& context, FragmentBinding& failure);
  // Rare, and kept out of the way of the selections that find the latest translation.
  [[gnu::cold]] FragmentTranslation* translationFor(DevContext& context, FragmentBinding& failure);
  // The black program: the draws of a program that the layer has found invalid, and what the chip holds in place of
  // a program whose textures found no storage while the layer has its draws.
  void bindFallbackShader(DevContext& context);

  ArbFragmentProgramRecord* record_ = nullptr;  // the record that holds this object, as its last load found it
  ProgramTranslations<FragmentTranslation> translations_;
  FragmentTranslation* latest_ = nullptr;  // the one that the latest selection used; null until a load succeeds
  LoadedProgram loaded_{norl3d::ShaderStage::FRAGMENT};  // its parameters, laid out by the load
  ContextValueChain fallbackShaders_{ContextValueChain::Kind::PIXEL_SHADER};
  // Why the latest bindFor could not bind the program, if it could not.
  FragmentBinding fallbackReason_ = FragmentBinding::BOUND;
};

// Puts the reciprocal size of a rectangle texture where the program reads it, and marks the parameter if that changes
// it; answers whether it did.
bool devStoreRectangleScale(ArbProgramRecord& record, const ProgramTextureUnit& unit, const TextureObject& texture);

}  // namespace dev
