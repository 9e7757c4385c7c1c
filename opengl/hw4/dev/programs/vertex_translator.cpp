#include "opengl/hw4/dev/programs/vertex_translator.h"

#include "norl3d/mlib/set_bits.h"
#include "opengl/hw4/dev/context/dev_context.h"
#include "opengl/hw4/dev/draw/hardware_attributes.h"
#include "opengl/hw4/dev/programs/clip_routing.h"

namespace dev {

using namespace norl3d;
using namespace norl3d::tok;
using namespace arb::vertex;
using arb::RegisterKind;

namespace {

using enum TokenOpcode;
using Kind = DeclarationKind;

constexpr ArbLimits LIMITS{.temporaries = 31, .registerConstants = 8, .bufferConstants = 4096};
constexpr u32 ADDRESS_TEMPORARY = LIMITS.temporaries + 1;

// ARB registers `first` and on that live in token registers `slot` and on.
struct RegisterRun {
  u32 first;
  u32 slot;
  std::optional<Kind> kind;  // nothing: not declared
  ChannelMask mask = MASK_XYZW;
  u32 count = 1;
};

constexpr RegisterRun OUTPUTS[] = {
    {OUT_POSITION, 0, Kind::POSITION},
    {OUT_POINT_SIZE, 1, Kind::POINT_SIZE},
    {OUT_COLOR, 2, Kind::COLOR},
    {OUT_SECONDARY_COLOR, 3, Kind::SECONDARY_COLOR},
    {OUT_FOG, 4, Kind::FOG_COORDINATE, MASK_X},
    {OUT_TEX_COORD0, 5, Kind::TEXCOORD, MASK_XYZW, FIXED_TEXTURE_UNITS},
    {OUT_EDGE_FLAG, 13, Kind::EDGE_FLAG, MASK_X},
    {OUT_CLIP_DISTANCES, 15, Kind::CLIP_DISTANCE},
    {OUT_BACK_COLOR, 16, Kind::BACK_COLOR},
    {OUT_BACK_SECONDARY_COLOR, 17, Kind::BACK_SECONDARY_COLOR},
    // The stream has these numbers too, but they carry nothing that a later stage knows.
    {0, 0},
    {16, 14},
    {17, 0},
};

const RegisterRun* findRun(std::span<const RegisterRun> runs, u32 index) {
  const auto run = std::ranges::find_if(runs, [&](const RegisterRun& each) { return index - each.first < each.count; });
  return run == runs.end() ? nullptr : &*run;
}

}  // namespace

FixedTransform FixedTransform::wantedBy(const DevContext& context, const ArbVertexProgramRecord& record) {
  if (!record.isPositionInvariant()) return {};
  const bool clips = devChooseClipRouting(context) == ClipRouting::VERTEX_PROGRAM;
  return {.isApplied = true, .clipPlanes = clips ? devActiveClipPlanes(context.gl) : 0};
}

ArbVertexTranslator::ArbVertexTranslator(DevContext& context, ArbVertexProgramRecord& record,
                                         const VertexTranslationState& state, VertexTokenProgram& program)
    : ArbProgramTranslator(program, LIMITS, record.common.totalParameterCount(), record.requiresBufferConstants),
      context_(context),
      record_(record),
      transform_(state.transform),
      passesEdgeFlag_(state.passesEdgeFlag) {}

u32 ArbVertexTranslator::translate() {
  const ArbProgramRecord& common = record_.common;
  if (!common.instructionStream) return ARB_FAILED;
  // The address register counts in parameter numbers, so the buffer must be in their order.
  if (parameters_.inBuffer && !parameters_.slots.claimInOrder(common.totalParameterCount())) return ARB_NO_PARAMETER;

  for (u32 row = 0; transform_.isApplied && row < FixedTransform::ROWS; ++row) {
    emitPositionDotProduct(common.parameterCount + row, OUT_POSITION, row);
  }
  for (const ArbInstruction& instruction : devDecodeArbStream(common.instructionStream, ShaderStage::VERTEX)) {
    translateInstruction(instruction);
    if (result() != ARB_OK) return result();
  }
  if (passesEdgeFlag_) {
    emit(MOVE, mapOutput(OUT_EDGE_FLAG).masked(MASK_X), mapAttribute(IN_EDGE_FLAG));
  }
  emitClipDistances();
  declareInputs();
  return finish();
}

// ---- Registers.

TokenOperand ArbVertexTranslator::mapSourceRegister(const ArbOperand& operand) {
  if (operand.kind == RegisterKind::ATTRIBUTE) return mapAttribute(operand.index);
  return operand.kind == RegisterKind::ADDRESS ? mapAddressRegister(operand.index) : TokenOperand{};
}

TokenOperand ArbVertexTranslator::mapDestinationRegister(const ArbOperand& operand) {
  if (operand.kind == RegisterKind::OUTPUT) return mapOutput(operand.index);
  return operand.kind == RegisterKind::ADDRESS ? mapAddressRegister(operand.index) : TokenOperand{};
}

// Each attribute is read from the vertex element that the chip fetches it into.
TokenOperand ArbVertexTranslator::mapAttribute(u32 attribute) {
  const HardwareAttribute* source = findProgramAttribute(attribute);
  return source ? input(source->element) : fail(ARB_NO_ATTRIBUTE);
}

TokenOperand ArbVertexTranslator::mapOutput(u32 index) {
  const RegisterRun* run = findRun(OUTPUTS, index);
  if (!run) return fail(ARB_FAILED);
  // Point sprites find the coordinates to replace by the number of their set.
  const u32 set = index - run->first;
  if (run->kind) program_.declareOutput(run->slot + set, *run->kind, set, run->mask);
  writtenOutputs_ |= 1u << (run->slot + set);
  return output(run->slot + set);
}

TokenOperand ArbVertexTranslator::mapAddressRegister(u32 index) {
  return mapTemporary(addressRegisters_, index, ADDRESS_TEMPORARY);
}

// ---- Instructions.

void ArbVertexTranslator::translateInstruction(ArbInstruction in) {
  // Only x of the fog coordinate travels on. The clip distances that ride behind it take the other channels.
  if (in.destination.is(RegisterKind::OUTPUT, OUT_FOG)) {
    in.destination.writeMask &= MASK_X;
    if (in.destination.writeMask == 0) return;
  }
  if (in.address) return translateRelativeMove(in);
  switch (in.operation) {
    case ArbOperation::EXP: return translateExponential(in);
    case ArbOperation::LOG: return translateLogarithm(in);
    case ArbOperation::ARL: emit(FLOOR, scratch(), source(in.sources[0])); return emitResult(in, F_TO_I, scratch());
    default: return translateCommon(in);
  }
}

// The source's index is the start of the array. Constant registers cannot be indexed.
void ArbVertexTranslator::translateRelativeMove(const ArbInstruction& in) {
  TokenOperand address = source(*in.address);
  address.negate = false;
  const ArbOperand& array = in.sources[0];
  const bool isValid = parameters_.inBuffer && array.kind == RegisterKind::RELATIVE_PARAMETER;
  const TokenOperand element =
      isValid ? constantBuffer(0, array.index).indexedBy(address).swizzled(array.swizzle) : TokenOperand{};
  markInputComponents(address);
  emitResult(in, MOVE, array.negate ? -element : element);
}

// (2 ^ floor(s), fraction of s, 2 ^ s, 1)
void ArbVertexTranslator::translateExponential(const ArbInstruction& in) {
  const TokenOperand t = scratch();
  const TokenOperand s = source(in.sources[0]);
  emit(FRACTION, t.masked(MASK_Y), s);
  emit(FLOOR, t.masked(MASK_X), s);
  emit(MOVE, t.masked(MASK_Z), s);
  emit(EXP2, t.masked(MASK_X | MASK_Z), t);
  emitResult(in, ASSEMBLE, t.x(), t.y(), t.z(), imm(1.0f));
}

// (exponent of |s|, its mantissa, log2 |s|, 1)
void ArbVertexTranslator::translateLogarithm(const ArbInstruction& in) {
  const TokenOperand t = scratch();
  emit(MOVE, t, source(in.sources[0]).abs());
  emit(LOG2, t.masked(MASK_Z), t);
  emit(FLOOR, t.masked(MASK_X), t.z());
  emit(EXP2, t.masked(MASK_Y), t.x());
  emit(DIVIDE, t.masked(MASK_Y), t.w(), t.y());
  emit(MOVE, t.masked(MASK_W), imm(1.0f));
  emitResult(in, MOVE, t);
}

void ArbVertexTranslator::emitPositionDotProduct(u32 parameter, u32 outputIndex, u32 component) {
  const ChannelMask mask = component < CHANNEL_COUNT ? channelBit(component) : 0;
  const TokenOperand result = mapOutput(outputIndex).masked(mask);
  // Later stages pass on only declared channels, and the fog output declares just its own.
  if (outputIndex == OUT_FOG) program_.declareOutput(result.index, Kind::FOG_COORDINATE, 0, mask);
  emit(DOT4, result, source(arb::parameter(parameter)), mapAttribute(IN_POSITION));
}

// The routing is the one that the fragment program reads the distances by, whichever of the two is loaded first.
void ArbVertexTranslator::emitClipDistances() {
  if (transform_.clipPlanes && !devRouteClipPlanes(context_.gl, ClipRouting::VERTEX_PROGRAM)) {
    fail(ARB_FAILED);
    return;
  }
  u32 parameter = record_.common.parameterCount + FixedTransform::ROWS;
  for (u32 number : SetBits(transform_.clipPlanes)) {
    UserClipPlane& plane = context_.gl.userClipPlanes[number];
    plane.constantIndex = parameter++;
    emitPositionDotProduct(plane.constantIndex, plane.vertexOutput, plane.component);
  }
}

// ---- What the program uses.

void ArbVertexTranslator::declareInputs() {
  for (const HardwareAttribute& source : HARDWARE_ATTRIBUTES) {
    if (const ChannelMask used = inputUsage_[source.element]) {
      program_.declareInputComponents(source.element, source.usage, used);
    }
  }
}

void ArbVertexTranslator::reportNativeCounts() const {
  ArbProgramRecord& common = record_.common;
  common.nativeCountsValid = true;
  common.nativeCounts = nativeCounts();
  common.nativeCounts.outputs = static_cast<u32>(std::popcount(writtenOutputs_));
  common.nativeAddressRegisterCount = addressRegisters_.count();
}

}  // namespace dev
