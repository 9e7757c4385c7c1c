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

// What a program declares, apart from its instructions, and what the declarations alone tell of it. A program gives
// another its declarations whole, so that none is left behind (TokenProgram::copyDeclarationsFrom).
struct TokenDeclarations {
  // Set as the declarations come.
  struct Facts {
    bool usesPrimitiveId = false;
    bool writesClipOrCullDistance = false;
    bool writesRenderTargetIndex = false;
    bool hasPositionInput = false;  // the rest are the fragment stage's
    bool writesDepth = false;
    bool hasShadedColorInputs = false;
    bool hasShadedFogInputs = false;
    bool hasShadedTexCoordInputs = false;

    bool operator==(const Facts&) const = default;
  };

  InputUsageSet inputs;
  OutputUsageSet outputs;
  RegisterUsageSet temporaries;
  TempArrayUsageSet tempArrays;
  RegisterUsageSet pushedConstants;
  RegisterUsageSet constantBuffers;
  RegisterUsageSet samplers;
  ResourceUsageSet resources;
  Facts facts;
  // Two values that a writer may keep with its program; the library does not read them.
  u64 extraValue = 0;
  u32 extraWord = 0;

  // Takes every member of `other`: it names them all at once, and does not compile while it misses one.
  Status copyFrom(const TokenDeclarations& other);
  bool operator==(const TokenDeclarations&) const = default;
};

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
  void markInputRange(u32 first, u32 last) { declarations_.inputs.markRange(first, last); }
  void markOutputRange(u32 first, u32 last) { declarations_.outputs.markRange(first, last); }
  void markTempUsed(u32 index) { declarations_.temporaries.markUsed(index); }
  void markTempsUsed(u32 count);
  void declareTempArray(u32 array, u32 length) { declarations_.tempArrays.markUsed(array, length); }
  void removeTempArray(u32 array) { declarations_.tempArrays.markUnused(array); }
  void markPushedConstantUsed(u32 index) { declarations_.pushedConstants.markUsed(index); }
  void markConstantBufferUsed(u32 buffer) { declarations_.constantBuffers.markUsed(buffer); }
  void markSamplerUsed(u32 slot) { declarations_.samplers.markUsed(slot); }
  void declareResource(u32 index, ResourceDimension dimension, u32 returnType = 0);

  const InputUsageSet& getInputSet() const { return declarations_.inputs; }
  const OutputUsageSet& getOutputSet() const { return declarations_.outputs; }
  const RegisterUsageSet& getTemporarySet() const { return declarations_.temporaries; }
  const TempArrayUsageSet& getTempArraySet() const { return declarations_.tempArrays; }
  const RegisterUsageSet& getPushedConstantSet() const { return declarations_.pushedConstants; }
  const RegisterUsageSet& getConstantBufferSet() const { return declarations_.constantBuffers; }
  const RegisterUsageSet& getSamplerSet() const { return declarations_.samplers; }
  const ResourceUsageSet& getResourceSet() const { return declarations_.resources; }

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

  bool usesPrimitiveId() const { return declarations_.facts.usesPrimitiveId; }
  bool writesClipOrCullDistance() const { return declarations_.facts.writesClipOrCullDistance; }
  bool writesRenderTargetIndex() const { return declarations_.facts.writesRenderTargetIndex; }

  void setExtraValue(u64 value) { declarations_.extraValue = value; }
  void setExtraWord(u32 word) { declarations_.extraWord = word; }
  u64 getExtraValue() const { return declarations_.extraValue; }
  u32 getExtraWord() const { return declarations_.extraWord; }

  const TokenDeclarations& getDeclarations() const { return declarations_; }
  // Declares what `other`, of the same stage, declares, and nothing else. Before any instruction.
  Status copyDeclarationsFrom(const TokenProgram& other);

 protected:
  TokenProgram(ShaderStage stage, TokenProfile profile) : stage_(stage), profile_(profile) {}

  Status initUsageSets(u32 inputCapacity, u32 outputCapacity);

  virtual bool isWithinLimits() const = 0;
  virtual void scanInstruction(const TokenInstruction& instruction);

  TokenDeclarations declarations_;

 private:
  void scanFlow(TokenOpcode opcode);
  void scanSample(const TokenInstruction& instruction);
  void scanAddressing(const TokenOperand& operand);

  const ShaderStage stage_;
  const TokenProfile profile_;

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
  bool finished_ = false;
};

// The entries of a program's resources and constant buffers, from `base` on.
BindingTableLayout programBindings(const TokenProgram& program, u32 base);

}  // namespace norl3d
