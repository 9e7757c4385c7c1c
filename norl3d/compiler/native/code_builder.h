#pragma once

#include <optional>

#include "norl3d/compiler/native/flow_tracker.h"
#include "norl3d/compiler/native/kernel_buffer.h"
#include "norl3d/compiler/native/labels.h"
#include "norl3d/compiler/native/message_descriptor.h"
#include "norl3d/compiler/native/operand.h"
#include "norl3d/compiler/native/register_counter.h"
#include "norl3d/core/feature_words.h"
#include "norl3d/core/kernel_limits.h"
#include "norl3d/core/status.h"

namespace norl3d {

class InstructionBuilder;

// A request to the auxiliary kernel to save or restore the chip's mask stacks.
struct ModeSetup {
  // Where the request is left, and where the exception that runs the auxiliary kernel is raised.
  static constexpr NativeOperand REQUEST = isa::grf(0, 7).ud();
  static constexpr NativeOperand EXCEPTIONS = isa::arf(ArfKind::CONTROL).ud().at(1);

  bool ifStack = false;
  bool loopStack = false;
  bool restore = false;   // otherwise save
  bool oneLevel = false;  // as around a subroutine
};

// Collects one kernel's native code. Emitters write to it through an Assembler; when they are done, the compile
// driver calls resolveJumpTargets, setDependencyControl and finishCode, in this order. Nothing here throws.
// Without a kernel buffer, or on a platform without native code, every operation answers STATUS_INVALID.
class NativeCodeBuilder {
 public:
  // With `keepsLabels`, jumps name labels until resolveJumpTargets; without, they hold distances from the start.
  NativeCodeBuilder(const FeatureWords& features, PlatformId platform, bool keepsLabels, KernelBuffer* kernelBuffer,
                    const KernelLimits& kernelLimits);
  NativeCodeBuilder(const NativeCodeBuilder&) = delete;
  NativeCodeBuilder& operator=(const NativeCodeBuilder&) = delete;
  virtual ~NativeCodeBuilder() = default;

  // Forgets the labels, the nesting, the mode-setup flags and the sticky status. The buffer and the counter stay.
  virtual void reset();

  // The buffer belongs to the caller. Changing it clears the sticky status.
  void setKernelBuffer(KernelBuffer* kernelBuffer);
  KernelBuffer* getKernelBuffer() const { return kernelBuffer_; }
  u32 instructionCount() const { return kernelBuffer_ != nullptr ? kernelBuffer_->instructionCount() : 0; }

  PlatformId platform() const { return platform_; }
  const FeatureWords& features() const { return features_; }
  const KernelLimits& kernelLimits() const { return kernelLimits_; }
  i32 jumpScale() const { return static_cast<i32>(kernelLimits_.jumpScale); }
  bool keepsLabels() const { return keepsLabels_; }
  RegisterCounter& getRegisterCounter() { return registerCounter_; }
  const RegisterCounter& getRegisterCounter() const { return registerCounter_; }
  MessageDescriptorEncoder getMessageDescriptorEncoder() const { return MessageDescriptorEncoder(platform_); }

  // The first failure that an assembler met.
  Status status() const { return status_; }
  void noteStatus(Status status) { status_.keepFirstFailure(status); }

  // Where every instruction of the kernel arrives: an assembler's, and those that the builder adds for structured
  // flow. A writer that must see or surround every instruction overrides this and passes each on to
  // appendInstruction; it is called from a destructor and must not throw.
  virtual Status emitInstruction(const NativeInstruction& instruction) { return appendInstruction(instruction); }

  // Adjusts the instruction to what the chip requires and appends it, keeping track of structured flow unless the
  // builder is adding its own.
  Status appendInstruction(NativeInstruction instruction);
  Status appendBytes(const void* source, u32 count);

  // Puts a label at the end of the code so far.
  Status markLabel(u32 labelId);
  void clearLabels() { labels_.clear(); }

  // A label that no other has; running out of them shows in the sticky status.
  Label newLabel();

  u32 ifDepth() const { return flow_.ifDepth(); }
  u32 loopDepth() const { return flow_.loopDepth(); }

  // Platform 8 has no such mechanism and answers with a failure that gives no reason.
  Status emitModeSetup(ModeSetup request);
  bool isModeSetupEmitted() const { return modeSetupEmitted_; }
  bool isModeSetupSuppressed() const { return modeSetupSuppressed_; }
  void setModeSetupSuppressed(bool suppressed) { modeSetupSuppressed_ = suppressed; }

  Status resolveJumpTargets();
  Status setDependencyControl();
  Status finishCode();

 private:
  friend class FlowTracker;

  bool canEmit() const { return kernelBuffer_ != nullptr && hasNativeInstructionSet(platform_); }
  std::optional<Label> takeLabel();
  Status adjust(NativeInstruction& instruction) const;

  // For the builder's own instructions, which open and close no flow and may stand in the middle of another's.
  Status appendOwn(const InstructionBuilder& instruction);
  Status appendModeSetup(ModeSetup request);

  FeatureWords features_;
  PlatformId platform_;
  bool keepsLabels_;
  KernelBuffer* kernelBuffer_;
  KernelLimits kernelLimits_;
  RegisterCounter registerCounter_;

  Status status_ = STATUS_OK;
  LabelTable labels_;
  u32 nextLabelId_ = Label::FIRST_INTERNAL;
  FlowTracker flow_;
  bool appendingOwn_ = false;
  bool modeSetupEmitted_ = false;
  bool modeSetupSuppressed_ = false;
};

}  // namespace norl3d
