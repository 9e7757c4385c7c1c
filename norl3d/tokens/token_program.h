#pragma once

#include <span>

#include "norl3d/core/binding_table_layout.h"
#include "norl3d/mlib/hash_list.h"
#include "norl3d/tokens/component_map.h"
#include "norl3d/tokens/program_function.h"
#include "norl3d/tokens/token_stream.h"
#include "norl3d/tokens/usage_set.h"

namespace norl3d {

// Selects a program's register limits.
using TokenProfile = u32;
constexpr TokenProfile PROFILE_INTERNAL = 0;  // the driver's own small programs
constexpr TokenProfile PROFILE_STANDARD = 1;
constexpr TokenProfile PROFILE_EXTENDED = 2;  // more inputs and outputs; the last one that every stage knows

// One shader in token form: declarations, instructions, and what analyze() learns from the instructions.
// A writer declares and appends; a TokenPassSet then analyses, splits, rewrites and finishes the program, after
// which the compiler reads its functions. Declarations never fail: an index beyond a set's capacity is ignored.
class TokenProgram : public RefObject {
 public:
  static constexpr u32 TEMP_CAPACITY = TOKEN_REGISTER_LIMIT;
  static constexpr u32 TEMP_ARRAY_CAPACITY = 4096;
  static constexpr u32 RESOURCE_CAPACITY = 128;
  static constexpr u32 SAMPLER_CAPACITY = 16;
  static constexpr u32 CONSTANT_BUFFER_CAPACITY = 16;

  // Sampler slots by how the instructions use them, one bit for each slot.
  struct SamplerUse {
    u16 cube = 0;
    u16 nonCube = 0;
    u16 depthCompare = 0;
    u16 plain = 0;
  };

  ShaderStage getStage() const { return stage_; }
  TokenProfile getProfile() const { return profile_; }

  // Declaring.
  virtual void declareInputComponents(u32 index, DeclarationKind kind, u32 mask);
  virtual void declareOutput(u32 index, DeclarationKind kind, u32 semantic, u32 mask);
  void markInputRange(u32 first, u32 last) { inputs_.markRange(first, last); }
  void markOutputRange(u32 first, u32 last) { outputs_.markRange(first, last); }
  void markTempUsed(u32 index) { temporaries_.markUsed(index); }
  void markTempsUsed(u32 count);
  void declareTempArray(u32 array, u32 length) { tempArrays_.markUsed(array, length); }
  void removeTempArray(u32 array) { tempArrays_.markUnused(array); }
  void markPushedConstantUsed(u32 index) { pushedConstants_.markUsed(index); }
  void markConstantBufferUsed(u32 buffer) { constantBuffers_.markUsed(buffer); }
  void markSamplerUsed(u32 slot) { samplers_.markUsed(slot); }
  void declareResource(u32 index, ResourceDimension dimension, u32 returnType = 0);

  const InputUsageSet& getInputSet() const { return inputs_; }
  const OutputUsageSet& getOutputSet() const { return outputs_; }
  const RegisterUsageSet& getTemporarySet() const { return temporaries_; }
  const TempArrayUsageSet& getTempArraySet() const { return tempArrays_; }
  const RegisterUsageSet& getPushedConstantSet() const { return pushedConstants_; }
  const RegisterUsageSet& getConstantBufferSet() const { return constantBuffers_; }
  const RegisterUsageSet& getSamplerSet() const { return samplers_; }
  const ResourceUsageSet& getResourceSet() const { return resources_; }

  // The instructions as the writer gave them. Once the program has functions, theirs are the ones that count.
  Status appendInstruction(const TokenInstruction& instruction) { return tokenStream_->appendInstruction(instruction); }
  Status appendBytes(std::span<const u8> bytes) { return tokenStream_->appendBytes(bytes); }
  Status decodeInstruction(u32 index, TokenInstruction& out) const { return tokenStream_->decodeAt(index, out); }
  TokenStream& getTokenStream() { return *tokenStream_; }
  const TokenStream& getTokenStream() const { return *tokenStream_; }
  void setTokenStream(RefPtr<TokenStream> stream) { tokenStream_ = std::move(stream); }

  // The main function comes first. A program that was never split has none.
  Status addFunction(RefPtr<ProgramFunction> function);
  void removeFunctions();
  u32 getFunctionCount() const { return functions_.count(); }
  ProgramFunction* getFunction(u32 index) const { return functions_.getAt(index).get(); }
  ProgramFunction* getMainFunction() const { return getFunction(0); }
  ProgramFunction* findFunction(u32 label) const;
  std::span<const RefPtr<ProgramFunction>> getFunctions() const { return {functions_.begin(), functions_.count()}; }

  ComponentMap& getComponentMap() { return componentMap_; }
  const ComponentMap& getComponentMap() const { return componentMap_; }

  // Checks the stage's limits, indexes the instructions and collects the facts below.
  Status analyze();
  // Settles what depends on all declarations and gives back spare memory.
  virtual void finish();
  bool isFinished() const { return finished_; }

  bool hasFlowControl() const { return hasFlowControl_; }  // a RETURN alone does not count
  bool usesPredicate() const { return usesPredicate_; }
  bool usesTempArrays() const { return usesTempArrays_; }  // with a constant element, or a constant part of one
  bool usesDynamicTempIndex() const { return usesDynamicTempIndex_; }
  bool emitsInsideFlow() const { return emitsInsideFlow_; }  // a vertex or a primitive's end
  const SamplerUse& getSamplerUse() const { return samplerUse_; }

  bool usesPrimitiveId() const { return usesPrimitiveId_; }
  bool writesClipOrCullDistance() const { return writesClipOrCullDistance_; }
  bool writesRenderTargetIndex() const { return writesRenderTargetIndex_; }

  // Two values that a writer may keep with its program; the library does not read them.
  void setExtraValue(u64 value) { extraValue_ = value; }
  void setExtraWord(u32 word) { extraWord_ = word; }
  u64 getExtraValue() const { return extraValue_; }
  u32 getExtraWord() const { return extraWord_; }

 protected:
  TokenProgram(ShaderStage stage, TokenProfile profile) : stage_(stage), profile_(profile) {}

  Status initUsageSets(u32 inputCapacity, u32 outputCapacity);

  virtual bool isWithinLimits() const = 0;
  virtual void scanInstruction(const TokenInstruction& instruction);

  InputUsageSet inputs_;
  bool usesPrimitiveId_ = false;

 private:
  void scanFlow(TokenOpcode opcode);
  void scanSample(const TokenInstruction& instruction);
  void scanAddressing(const TokenOperand& operand);

  const ShaderStage stage_;
  const TokenProfile profile_;

  OutputUsageSet outputs_;
  RegisterUsageSet temporaries_;
  TempArrayUsageSet tempArrays_;
  RegisterUsageSet pushedConstants_;
  RegisterUsageSet constantBuffers_;
  RegisterUsageSet samplers_;
  ResourceUsageSet resources_;

  RefPtr<TokenStream> tokenStream_;
  SlotArray<RefPtr<ProgramFunction>> functions_;
  HashList<u32, u32> functionIndexOfLabel_;
  ComponentMap componentMap_;

  SamplerUse samplerUse_;
  u32 flowDepth_ = 0;  // of the instruction being scanned
  bool hasFlowControl_ = false;
  bool usesPredicate_ = false;
  bool usesTempArrays_ = false;
  bool usesDynamicTempIndex_ = false;
  bool emitsInsideFlow_ = false;
  bool writesClipOrCullDistance_ = false;
  bool writesRenderTargetIndex_ = false;
  bool finished_ = false;

  u64 extraValue_ = 0;
  u32 extraWord_ = 0;
};

// The entries of a program's resources and constant buffers, from `base` on.
BindingTableLayout programBindings(const TokenProgram& program, u32 base);

}  // namespace norl3d
