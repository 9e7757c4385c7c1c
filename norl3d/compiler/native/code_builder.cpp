/*
 * Appends native instructions to a kernel buffer, adjusting each for its platform on the way.
 * Before platform 8, the emitter's instructions then pass through the flow tracker, while those
 * that the builder adds itself go straight to the buffer. Labels are kept as instruction indices.
 * Jump resolution, dependency hints and finishing work on the buffer as it stands, so they belong
 * after the last instruction is appended. Without a usable buffer or after a failure, the emitting
 * and finishing steps return STATUS_INVALID.
 */
#include "norl3d/compiler/native/code_builder.h"

#include <utility>

#include "norl3d/compiler/native/dependency_control.h"
#include "norl3d/compiler/native/instruction_builder.h"
#include "norl3d/compiler/native/jump_resolution.h"
#include "norl3d/compiler/native/opcode_table.h"
#include "norl3d/compiler/native/stream_finisher.h"

namespace norl3d {

using namespace isa;
using namespace isa::field;

namespace {

// A mad writes a general or a message register, and platform 8's branches keep their jump where the register number
// of a destination would be.
ArfKind destinationArfKind(PlatformId platform, const NativeInstruction& instruction) {
  const OpcodeInfo* info = findOpcode(platform, instruction.opcode());
  // An opcode missing from the table falls through to the plain decoding below; before platform 8,
  // adjust then refuses it.
  if (info && (info->format == OpcodeFormat::THREE_SOURCES_P8 || info->format == OpcodeFormat::FLOW_P8)) {
    return ArfKind::NULL_REGISTER;
  }
  const bool isArf = instruction.get<NativeRegisterFile>(DST_FILE) == NativeRegisterFile::ARF;
  return isArf ? arfKindOf(instruction.get(DST_REGISTER)) : ArfKind::NULL_REGISTER;
}

// The pipeline doesn't track the mask and thread-state registers; a thread switch lets a write to them settle.
bool changesThreadState(const OpcodeInfo& info, ArfKind destination) {
  // The range test depends on the order of ArfKind's enumerators: a kind inserted between MASK and
  // NOTIFICATION would get the thread switch too.
  return info.opcode == NativeOpcode::ENDIF || info.format == OpcodeFormat::STACK ||
         (destination >= ArfKind::MASK && destination <= ArfKind::NOTIFICATION);
}

// The chip checks the file and type even of a source that the opcode doesn't have.
void normalizeUnusedSources(NativeInstruction& instruction, u32 sourceCount) {
  // Ascending order matters. An instruction without sources gets type 0 in source 0 first, and the
  // later ones then copy that; one with a single source passes that source's type on to the rest.
  for (u32 unused = sourceCount; unused < std::size(SOURCE); ++unused) {
    instruction.set(SOURCE[unused].file, NativeRegisterFile::ARF);
    instruction.set(SOURCE[unused].type, unused == 0 ? 0 : instruction.get(SOURCE[0].type));
  }
}

// Save and restore exclude each other: a request that doesn't restore is a save. The other bits
// are added independently.
u32 modeRequestBits(ModeSetup request, const KernelLimits& limits) {
  return (request.ifStack ? limits.modeIfStack : 0) | (request.loopStack ? limits.modeLoopStack : 0) |
         (request.restore ? limits.modeRestore : limits.modeSave) | (request.oneLevel ? limits.modeOneLevel : 0);
}

}  // namespace

NativeCodeBuilder::NativeCodeBuilder(const FeatureWords& features, PlatformId platform, bool keepsLabels,
                                     KernelBuffer* kernelBuffer, const KernelLimits& kernelLimits)
    : features_(features),
      platform_(platform),
      keepsLabels_(keepsLabels),
      kernelBuffer_(kernelBuffer),
      kernelLimits_(kernelLimits),
      registerCounter_(kernelLimits.maxMessageRegisters) {}

void NativeCodeBuilder::reset() {
  status_ = STATUS_OK;
  clearLabels();
  // Numbers are handed out afresh from here, so a label taken before a reset must not be used
  // after it: a new one may carry the same number.
  nextLabelId_ = Label::FIRST_INTERNAL;
  flow_ = {};
  modeSetupEmitted_ = false;
  modeSetupSuppressed_ = false;
}

void NativeCodeBuilder::setKernelBuffer(KernelBuffer* kernelBuffer) {
  kernelBuffer_ = kernelBuffer;
  status_ = STATUS_OK;
  flow_ = {};  // it holds indices into the old buffer
}

Status NativeCodeBuilder::appendInstruction(NativeInstruction instruction) {
  if (!canEmit()) return STATUS_INVALID;
  // Adjusts the by-value copy before either path below, so a refused instruction reaches neither
  // the flow tracker nor the buffer, and the caller's own stays unchanged.
  RETURN_IF_FAILED(adjust(instruction));
  // Without the appendingOwn_ test, instructions that the builder inserts would themselves be
  // tracked as part of the program's flow.
  if (platform_ == PlatformId::P8 || appendingOwn_) return kernelBuffer_->append(instruction);
  return catchOutOfMemory([&] { return flow_.append(*this, instruction); });
}

Status NativeCodeBuilder::appendBytes(const void* source, u32 count) {
  return canEmit() ? kernelBuffer_->appendBytes(source, count) : STATUS_INVALID;
}

Status NativeCodeBuilder::adjust(NativeInstruction& instruction) const {
  const ArfKind destination = destinationArfKind(platform_, instruction);
  // Stands before the platform 8 return because a write to the control register needs the switch
  // on every platform.
  if (destination == ArfKind::CONTROL) instruction.set(THREAD_CONTROL, ThreadControl::SWITCH);
  if (platform_ == PlatformId::P8) return STATUS_OK;

  // A nenop is padding, which only finishing may insert.
  const OpcodeInfo* info = findOpcode(platform_, instruction.opcode());
  if (info == nullptr || info->opcode == NativeOpcode::NENOP) return STATUS_INVALID;
  if (!features_.has(Feature::NO_THREAD_SWITCH_ON_FLOW)) {
    // Another test that leans on the order of ArfKind: without the feature, a destination past IP
    // is refused, and what remains may still need a thread switch.
    if (destination > ArfKind::IP) return STATUS_INVALID;
    if (changesThreadState(*info, destination)) instruction.set(THREAD_CONTROL, ThreadControl::SWITCH);
  }
  normalizeUnusedSources(instruction, info->sourceCount);
  return STATUS_OK;
}

// Through the writer's funnel like any other, so that its errata apply to these too.
Status NativeCodeBuilder::appendOwn(const InstructionBuilder& instruction) {
  // The former value is put back instead of false, so a nested call doesn't end the outer one's
  // bypass of the flow tracker. It is put back after a failed emit as well.
  const bool outer = std::exchange(appendingOwn_, true);
  const Status status = emitInstruction(instruction.encode());
  appendingOwn_ = outer;
  return status;
}

Status NativeCodeBuilder::markLabel(u32 labelId) {
  if (!canEmit() || !keepsLabels_ || labelId > Label::LAST) return STATUS_INVALID;
  return catchOutOfMemory([&] {
    // The label names the instruction appended next: marked after five instructions, it holds
    // index 5. Marking the same number again moves it.
    labels_[labelId] = instructionCount();
    return STATUS_OK;
  });
}

std::optional<Label> NativeCodeBuilder::takeLabel() {
  if (nextLabelId_ > Label::LAST) return std::nullopt;
  return Label{nextLabelId_++};
}

Label NativeCodeBuilder::newLabel() {
  const std::optional<Label> label = takeLabel();
  // The caller gets a default label and needs no check of its own, as the noted failure stops
  // further emission.
  if (!label) noteStatus(STATUS_INVALID);
  return label.value_or(Label{});
}

Status NativeCodeBuilder::emitModeSetup(ModeSetup request) {
  if (!canEmit()) return STATUS_INVALID;
  // Distinct from STATUS_INVALID, so a caller can tell a platform without this setup from a
  // builder that can't emit.
  if (platform_ == PlatformId::P8) return STATUS_RETRY;
  RETURN_IF_FAILED(flow_.emitLoopExit(*this));
  return appendModeSetup(request);
}

// Leaves the request in r0.7 and raises the exception that runs the auxiliary kernel.
Status NativeCodeBuilder::appendModeSetup(ModeSetup request) {
  // Suppression counts as success and leaves modeSetupEmitted_ untouched.
  if (modeSetupSuppressed_) return STATUS_OK;
  modeSetupEmitted_ = true;
  const auto setBits = [&](const NativeOperand& target, u32 bits) {
    // OR with the target as its own source keeps the bits that are already set there.
    InstructionBuilder instruction(platform_, NativeOpcode::OR, UNMASKED_SCALAR);
    return appendOwn(instruction.destination(target).source(0, target).source(1, immUD(bits)));
  };
  // The exception bit is masked out here and raised by the second OR alone. The request must be
  // complete before the exception fires, so these two can't be swapped.
  RETURN_IF_FAILED(
      setBits(ModeSetup::REQUEST, modeRequestBits(request, kernelLimits_) & ~kernelLimits_.modeExceptionBit));
  RETURN_IF_FAILED(setBits(ModeSetup::EXCEPTIONS, kernelLimits_.modeExceptionBit));
  if (!features_.has(Feature::NOP_AFTER_MODE_SETUP)) return STATUS_OK;
  return appendOwn(InstructionBuilder(platform_, NativeOpcode::NOP, {.size = 1}).destination(nullReg().ud()));
}

Status NativeCodeBuilder::resolveJumpTargets() {
  if (!canEmit()) return STATUS_INVALID;
  // A builder without labels has nothing to resolve here and reports success.
  return keepsLabels_ ? resolveJumps(platform_, kernelLimits_, labels_, *kernelBuffer_) : STATUS_OK;
}

Status NativeCodeBuilder::setDependencyControl() {
  if (!canEmit()) return STATUS_INVALID;
  // Changes the instructions in place, so any appended later get no hints from this call.
  addDependencyHints(platform_, features_, kernelBuffer_->instructions());
  return STATUS_OK;
}

Status NativeCodeBuilder::finishCode() {
  if (!canEmit()) return STATUS_INVALID;
  // Platform 8 code is finished in every case, other code only when the kernel limits ask for it.
  const bool finishes = platform_ == PlatformId::P8 || kernelLimits_.finishesNativeCode;
  return finishes ? finishNativeStream(platform_, *kernelBuffer_) : STATUS_OK;
}

}  // namespace norl3d
