#pragma once

#include "norl3d/compiler/il/il_instruction.h"
#include "norl3d/compiler/il/kinds/move_instruction.h"
#include "norl3d/core/feature_words.h"
#include "norl3d/core/platform_desc.h"
#include "norl3d/core/shader_enums.h"

namespace norl3d {

class PayloadLayout;
class ProgramFunction;
struct TokenInstruction;

// What an offset into scratch memory or a constant buffer addresses.
enum class AccessUnit : u8 { BLOCK, DWORD };

// The root of everything that turns a token program into IL. The middle end asks a stage's translator for the IL of
// each function and for spill code; the code that translates single instructions asks it about the program. Every
// query has the answer of a program that uses nothing.
class Translator {
 public:
  Translator(const FeatureWords& features, PlatformId platform, u32 executionWidth, PayloadLayout& layout)
      : features_(features), platform_(platform), executionWidth_(executionWidth), layout_(layout) {}
  Translator(const Translator&) = delete;
  Translator& operator=(const Translator&) = delete;
  virtual ~Translator() = default;

  const FeatureWords& features() const { return features_; }
  PlatformId platform() const { return platform_; }
  u32 executionWidth() const { return executionWidth_; }
  PayloadLayout& layout() const { return layout_; }

  // For the middle end.
  virtual Status translateFunction(const ProgramFunction&, IlInstructionList&) { return STATUS_OK; }
  virtual Status translateWithoutFunctions(IlInstructionList&) { return STATUS_OK; }
  // Every flow instruction names its jump targets, as on platform 8.
  virtual bool usesLabelledFlow() const { return false; }
  // Add to `list` the move that saves `count` registers to scratch row `row`, or restores them. The caller places it.
  virtual Status buildSpill(IlInstructionList& list, IlFlags flags, u32 firstRegister, u32 count, u32 row,
                            IlInstruction*& spill);
  virtual Status buildFill(IlInstructionList& list, IlFlags flags, u32 firstRegister, u32 count, u32 row,
                           IlInstruction*& fill);

  // The program's samplers, resources, inputs and outputs.
  virtual bool isYuvSampler(u32) const { return false; }
  virtual u32 getYuvStandard(u32) const { return 0; }
  virtual bool isKillPixelSampler(u32) const { return false; }
  virtual u32 getSamplerMode(u32) const { return 0; }
  virtual ResourceDimension getResourceDimension(u32) const { return ResourceDimension::NONE; }
  virtual bool outputIsIndexed(u32) const { return false; }
  virtual bool inputIsIndexed(u32) const { return false; }
  virtual u32 highestInput() const { return 0; }
  virtual u32 declaredInputCount() const { return 0; }
  virtual bool inputsInScratch() const { return false; }
  virtual u32 indexStrideMinusOne() const { return 0; }

  // Functions and labels.
  virtual bool isMainFunction() const { return true; }
  virtual u32 currentFunctionNumber() const { return 0; }
  virtual Status getFunctionLabel(u32, u32&) { return STATUS_INVALID; }
  virtual Status pushLoopLabels() { return STATUS_INVALID; }
  virtual Status popLoopLabels() { return STATUS_INVALID; }
  virtual Status pushFlowLabel() { return STATUS_INVALID; }
  virtual Status popFlowLabel() { return STATUS_INVALID; }
  virtual Status pushLoopLabel() { return STATUS_INVALID; }  // an exit label alone, for a switch
  virtual Status popLoopLabel() { return STATUS_INVALID; }
  virtual u32 loopStartLabel() const { return 0; }
  virtual u32 loopContinueLabel() const { return 0; }
  virtual u32 loopExitLabel() const { return 0; }
  virtual u32 currentFlowLabel() const { return 0; }
  virtual bool flowLabelsEmpty() const { return false; }

  // Counts the writes to each area of scratch memory, so that reads on either side of one are never merged.
  u32 scratchGeneration(ScratchArea area) const { return scratchGenerations_[static_cast<u32>(area)]; }
  void bumpScratchGeneration(ScratchArea area) { ++scratchGenerations_[static_cast<u32>(area)]; }

  virtual u32 maxConditionalDepth() const { return 0; }
  virtual u32 maxLoopDepth() const { return 0; }
  virtual void noteConditionalDepth(u32) {}
  virtual void noteLoopDepth(u32) {}

  // The bytes by which one step of a message's offset advances.
  u32 platformUnitSize(AccessUnit unit) const;
  // The chip misreads a lone negate or abs on this integer operand, so the operand fetch applies it beforehand.
  bool tokenNeedsFixup(const TokenInstruction& token, u32 source) const;
  // Translates the flow opcodes without a condition for platforms 3 to 7, and the subroutine opcodes for all.
  Status translateFlowInstruction(const TokenInstruction& token, IlInstructionList& list);

 protected:
  // The bodies of buildSpill and buildFill for a stage that can spill.
  IlInstruction& addSpill(IlInstructionList& list, IlFlags flags, u32 firstRegister, u32 count, u32 row);
  IlInstruction& addFill(IlInstructionList& list, IlFlags flags, u32 firstRegister, u32 count, u32 row);

 private:
  Status translateSubroutineInstruction(const TokenInstruction& token, IlInstructionList& list);
  IlMoveInstruction& addSpillAccess(IlInstructionList& list, MoveOpcode opcode, IlFlags flags, u32 count, u32 row);
  void setReturnAddress(IlInstruction& instruction, u32 function) const;

  const FeatureWords& features_;
  PlatformId platform_;
  u32 executionWidth_;
  PayloadLayout& layout_;
  std::array<u32, SCRATCH_AREA_COUNT> scratchGenerations_{};
};

}  // namespace norl3d
